/*
 * Creates a packet object from a received header and later passes that object to the member
 * function registered for its type. Both steps index a table by type number after a range check,
 * and raise an exception when the number is too large or the slot is empty. The factories are
 * entered by a function that static initialisation registers with Utils::SOM, so packets can be
 * created only once that function has run.
 */
#include "UCP/BaseProtocol.h"

#include "Exception/Exception.h"
#include "Log/Log.h"
#include "UCP/PKT/Packets.h"
#include "Utils/SOM.h"

namespace UCP {

// Static storage starts out null, so a type that nobody registers is recognised by its empty slot.
// The extra element gives MAX_PACKET_TYPE itself a slot.
BaseProtocol::PacketFactory BaseProtocol::s_packetFactory[MAX_PACKET_TYPE + 1];
BaseProtocol::PacketProcessor BaseProtocol::s_packetProcessor[MAX_PACKET_TYPE + 1];

namespace {
const bool s_registered =
    Utils::SOM::instance()->addStaticConstructor(&BaseProtocol::s_class_constructor, 10);
}

// A received type needs a line here, or createPacketFor raises for it.
void BaseProtocol::s_class_constructor() {
  using namespace PKT;
  s_packetFactory[PT_OK] = &Ok::create;
  s_packetFactory[PT_ERROR] = &Error::create;
  s_packetFactory[PT_PING] = &Ping::create;
  s_packetFactory[PT_CLIENT_STATUS] = &ClientStatus::create;
  s_packetFactory[PT_CLIENT_OFF] = &ClientOff::create;
  s_packetFactory[PT_ROSTER_ITEMS] = &RosterItems::create;
  s_packetFactory[PT_PCHAT_LAUNCH] = &PChatLaunch::create;
  s_packetFactory[PT_ROOM_LAUNCH] = &RoomLaunch::create;
  s_packetFactory[PT_ROOM_JOIN] = &RoomJoin::create;
  s_packetFactory[PT_ROOM_KICK] = &RoomKick::create;
  s_packetFactory[PT_ROOM_LEAVE] = &RoomLeave::create;
  s_packetFactory[PT_ROOM_UPDATE] = &RoomUpdate::create;
  s_packetFactory[PT_CHAT_MESSAGE] = &ChatMessage::create;
  s_packetFactory[PT_NOTIFY_MESSAGE] = &NotifyMessage::create;
  s_packetFactory[PT_CNF_INVITE] = &CnfInvite::create;
  s_packetFactory[PT_GUEST_JOINED] = &GuestJoined::create;
  s_packetFactory[PT_MESSAGE_READ_STATUS] = &MessageReadStatus::create;
  s_packetFactory[PT_USER_DATA] = &UserData::create;
  s_packetFactory[PT_MESSAGE_USER_DATA] = &MessageUserData::create;
  s_packetFactory[PT_PERSONAL_NOTIFICATION] = &PersonalNotification::create;
  s_packetFactory[PT_CHAT_CONFIG] = &ChatConfig::create;
  s_packetFactory[PT_CHAT_INFO] = &ChatInfo::create;
  s_packetFactory[PT_MESSAGE_DELIVERY_STATUS] = &MessageDeliveryStatus::create;
  s_packetFactory[PT_LOOKUP_REQUEST] = &LookupRequest::create;
}

BaseProtocol::BaseProtocol() : Protocols::LPProtocol(HEADER_SIZE) {
  (void)s_registered;
}

PKT::BasePacket* BaseProtocol::createPacketFor(const void* owner, const char* header) {
  const PacketHeader h(header);
  // The type comes straight from the header, so it is compared with the table size before it is
  // used as an index.
  PacketFactory f = h.type <= MAX_PACKET_TYPE ? s_packetFactory[h.type] : nullptr;
  if (!f)
    Exception::raisef("Protocol[%p] unsupported command type 0x%06X (size: %u)", owner, h.type,
                      h.size);
  return f(header);
}

Protocols::LPPacket* BaseProtocol::createPacket(const char* header) {
  // The protocol pointer serves only to identify the connection in the error text.
  return createPacketFor(this, header);
}

bool BaseProtocol::onGetPacket(Protocols::LPPacket* lp) {
  // The cast relies on the packet having come from createPacket, which returns nothing but
  // BasePacket objects.
  PKT::BasePacket* packet = static_cast<PKT::BasePacket*>(lp);
  const uint32_t type = packet->type();
  // Having a factory does not imply having a processor, so this table is checked separately.
  PacketProcessor proc = type <= MAX_PACKET_TYPE ? s_packetProcessor[type] : nullptr;
  if (!proc)
    Exception::raisef("Protocol[%p] no packet processor for 0x%06X (size: %u)",
                      static_cast<void*>(this), type, packet->packetSize());
  VXLOG(Log::DG2, "Protocol[%p] process packet %u, %u (%08X)", static_cast<void*>(this), type,
        packet->cookie(), packet->flags());
  (this->*proc)(packet);
  return true;
}

} // namespace UCP
