#pragma once

// The work of the chat-client fuzz target, shared with the test that replays
// its seed corpus: a stream of packets goes, one by one, through the client's
// handlers (packets the server sends on its own) or, for answers, through the
// login, recent-chats and chat-load readers, on a client that keeps a roster
// and no connection. Malformed input must end in an Exception.

#include "Exception/Exception.h"
#include "UCC/ChatImpl.h"
#include "UCC/ClientImpl.h"
#include "UCC/LoginRequest.h"
#include "UCC/Protocol.h"
#include "UCC/Requests.h"
#include "UCC/Roster.h"
#include "UCP/BaseProtocol.h"
#include "UCP/PKT/Packets.h"
#include "UCP/Records.h"
#include "Utils/SOM.h"

#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vxfuzz {

// Takes every event and keeps nothing.
class NullUccListener : public UCC::Client::Listener {
public:
  void uccStateChanged(UCC::ConnectionState) override {}
  void uccError(UCC::Error*) override {}
  void uccUserData(uint32_t, uint64_t, const void*, uint32_t) override {}
  void uccUserDataProgress(uint32_t, UCC::ProgressStatus&) override {}
  void uccOnPersonalInvite(const UCC::PersonalInviteInfo&) override {}
  void loadChatProgress(uint32_t, UCC::ProgressStatus&) override {}
  void uccStartRoomProgress(uint32_t, UCC::ProgressStatus&) override {}
  void uccRoomJoinProgress(uint32_t, UCC::ProgressStatus&) override {}
  void uccRoomKickProgress(uint32_t, UCC::ProgressStatus&) override {}
  void uccRoomLeaveProgress(uint32_t, UCC::ProgressStatus&) override {}
  void uccRoomSubjectProgress(uint32_t, UCC::ProgressStatus&) override {}
  void uccRoomUpdated(const UCC::RoomUpdateInfo&) override {}
  void uccRoomJoined(const UCC::RoomJoinInfo&) override {}
  void uccRoomKick(const UCC::RoomKickInfo&) override {}
  void uccChatGuestJoined(const UCC::GuestJoinLeaveInfo&) override {}
  void uccChatGuestLeave(const UCC::GuestJoinLeaveInfo&) override {}
  void uccChatMessageProgress(uint32_t, UCC::ProgressStatus&) override {}
  void uccConfInviteProgress(uint32_t, UCC::ProgressStatus&) override {}
  void uccMessageUserDataProgress(uint32_t, UCC::ProgressStatus&) override {}
  void uccNotification(RefObj::Ptr<UCC::ChatNotification>) override {}
  void uccChatMessage(RefObj::Ptr<UCC::ChatMessage>) override {}
  void uccMessageUserData(RefObj::Ptr<UCC::MessageUserData>) override {}
  void uccMRS(UCC::MRSNotification&) override {}
  void uccMDS(UCC::MDSNotification&) override {}
  void uccChatConfig(const UCP::ChatID&, uint32_t) override {}
  void uccChatInfo(const UCP::ChatID&, uint32_t) override {}
  void uccConfInvite(UCC::ConfInvite::Ptr) override {}
  void uccOnPhoneNumberLookupResponse(const UCC::PhoneNumberLookupResponse&) override {}
  void uccHistoryProgress(uint32_t, uint32_t, UCC::ProgressStatus&) override {}
  void uccRecentChatsProgress(uint32_t, UCC::ProgressStatus&, uint32_t) override {}
};

struct UccFuzzClient {
  UccFuzzClient()
      : client(new UCC::ClientImpl(io, new NullUccListener, true), RefCounting::Adopt),
        protocol(client.get(), false) {}
  boost::asio::io_context io;
  UCC::ClientImpl::Ptr client;
  UCC::Protocol protocol;
};

// One answer through the three readers, each on a request of its own.
inline void uccReadAnswer(UCC::ClientImpl* c, UCP::PKT::BasePacket* p) {
  using namespace UCC;
  UCP::ELoginInfo li;
  BaseRequest* requests[] = {
      new LoginRequest(c, li),
      new UCC::HistoryRequest(c, UCP::PKT::HistoryRequest::recent(0, 10, 0), 1, 0),
      new ChatLoadRequest(c, new UCP::PKT::PChatLaunch(2, 0xFFFFFFFFu), 2),
  };
  for (size_t i = 0; i < 3; ++i) {
    try {
      requests[i]->onResponse(p);
    } catch (const Exception&) {
      for (size_t j = i; j < 3; ++j)
        requests[j]->destroyRequest();
      throw;
    }
    requests[i]->destroyRequest();
  }
}

inline bool uccClientFuzzOne(const uint8_t* data, size_t size, int* whole = nullptr) {
  static UccFuzzClient* f = (Utils::SOM::instance()->initAll(), new UccFuzzClient);
  UCC::ClientImpl* c = f->client.get();
  size_t at = 0;
  while (size - at >= UCP::HEADER_SIZE) {
    const UCP::PacketHeader h(data + at);
    if (h.size < UCP::HEADER_SIZE || h.size > size - at) break;
    UCP::PKT::BasePacket* p = nullptr;
    try {
      p = UCP::BaseProtocol::createPacketFor(nullptr, reinterpret_cast<const char*>(data + at));
      std::memcpy(p->data() + UCP::HEADER_SIZE, data + at + UCP::HEADER_SIZE,
                  h.size - UCP::HEADER_SIZE);
      if (p->hasFlag(UCP::PF_RESPONSE))
        uccReadAnswer(c, p);
      else
        f->protocol.BaseProtocol::onGetPacket(p);
      if (whole) ++*whole;
    } catch (const Exception&) {
    }
    if (p) p->release();
    at += h.size;
  }
  // The next input starts from a fresh session.
  c->setState(UCC::CS_DISCONNECTED);
  c->chatManager->reset();
  c->roster->reset();
  UCC::RosterEvent e;
  while (c->roster->any_popEvent(e)) {
  }
  f->io.restart();
  f->io.poll();
  return true;
}

} // namespace vxfuzz
