#pragma once

// The work of the chat-wire fuzz target, shared with the test that replays
// its seed corpus. The input is a stream of packets back to back, as the
// connection reads it: each header goes through the packet factory, the body
// is copied in, the entries are walked with the iterator and the packet's
// record reader runs. Malformed input must end in an Exception, never in a
// read past the packet. ucpPacketFuzzOne() returns false when an invariant
// broke; `whole` counts packets read without an exception.

#include "Exception/Exception.h"
#include "UCP/BaseProtocol.h"
#include "UCP/PKT/Packets.h"
#include "UCP/Records.h"
#include "Utils/SOM.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace vxfuzz {

inline bool ucpReadRecords(UCP::PKT::BasePacket* p) {
  using namespace UCP;
  using namespace UCP::PKT;
  switch (p->type()) {
  case PT_ERROR: {
    KVStr kv;
    static_cast<Error*>(p)->parse(kv);
    break;
  }
  case PT_CLIENT_STATUS: {
    KVStruct kv;
    static_cast<ClientStatus*>(p)->parse(kv);
    break;
  }
  case PT_ROOM_UPDATE: {
    std::string s;
    static_cast<RoomUpdate*>(p)->parse(s);
    break;
  }
  case PT_CHAT_MESSAGE: {
    EChatMessage m;
    m.load(*static_cast<AMessage*>(p));
    if (DataRecords(m.reactions, 12).count() * 12 > m.reactions.length()) return false;
    EChatTransaction t;
    t.load(*static_cast<AMessage*>(p));
    break;
  }
  case PT_CNF_INVITE: {
    EConfInvite c;
    c.load(*static_cast<KVPacket*>(p));
    break;
  }
  case PT_MESSAGE_USER_DATA: {
    Utils::EString s;
    static_cast<MessageUserData*>(p)->parse(s);
    break;
  }
  case PT_GUEST_JOINED: {
    GuestInfo g;
    g.loadInfo(*static_cast<KVPacket*>(p));
    break;
  }
  case PT_USER_DATA: {
    UserData* u = static_cast<UserData*>(p);
    if (u->payload().length() + 40 != u->size()) return false;
    break;
  }
  case PT_ROSTER_ITEMS:
  case PT_LOOKUP_REQUEST: {
    // Device record and chat-id records read through the same entries.
    EDeviceInfo d;
    d.load(*static_cast<KVPacket*>(p));
    KVPacket::Iterator it = static_cast<KVPacket*>(p)->begin();
    ChatID id;
    while (it.isValid())
      ResolveRequest::readChatId(it, id);
    break;
  }
  case PT_OK: {
    KVPacket* kv = static_cast<KVPacket*>(p);
    kv->kvFindEStr(KN_DESCRIPTION);
    kv->kvFindU32(KN_TIMEOUT, 0);
    kv->kvLastU64(KN_TIME);
    break;
  }
  default:
    break;
  }
  return true;
}

inline bool ucpPacketFuzzOne(const uint8_t* data, size_t size, int* whole = nullptr) {
  static const bool tables = (Utils::SOM::instance()->initAll(), true);
  (void)tables;
  size_t at = 0;
  while (size - at >= UCP::HEADER_SIZE) {
    const UCP::PacketHeader h(data + at);
    if (h.size < UCP::HEADER_SIZE || h.size > size - at) return true;
    UCP::PKT::BasePacket* p = nullptr;
    try {
      p = UCP::BaseProtocol::createPacketFor(nullptr, reinterpret_cast<const char*>(data + at));
      if (p->size() != h.size || p->packetSize() != h.size) {
        p->release();
        return false;
      }
      std::memcpy(p->data() + UCP::HEADER_SIZE, data + at + UCP::HEADER_SIZE,
                  h.size - UCP::HEADER_SIZE);
      if (h.type != UCP::PT_PING && h.type != UCP::PT_CLIENT_OFF && h.type != UCP::PT_ROOM_JOIN &&
          h.type != UCP::PT_ROOM_KICK && h.type != UCP::PT_ROOM_LEAVE &&
          h.type != UCP::PT_MESSAGE_READ_STATUS && h.type != UCP::PT_USER_DATA) {
        const UCP::PKT::KVPacket* kv = static_cast<UCP::PKT::KVPacket*>(p);
        for (UCP::PKT::KVPacket::Iterator it = kv->begin(); it.isValid(); it.next()) {
          if (it.remain() > kv->size()) {
            p->release();
            return false;
          }
        }
      }
      const bool ok = ucpReadRecords(p);
      p->release();
      if (!ok) return false;
      if (whole) ++*whole;
    } catch (const Exception&) {
      if (p) p->release();
    }
    at += h.size;
  }
  return true;
}

} // namespace vxfuzz
