/*
 * Turns the type and total size of a received header into an empty packet object ready for its
 * body. The control and peer factories try their own types first and hand the rest to the base
 * factory, which ends the search with null. Variable-length packets are sized from the announced
 * size, whereas fixed ones ignore it beyond the common range check.
 */
#include "DP/PacketFactory.h"

#include "DP/BasePackets.h"
#include "DP/ControlPackets.h"
#include "DP/P2PPackets.h"
#include "DP/SessionPackets.h"
#include "Exception/Exception.h"

namespace DP {
namespace Packets {

namespace {

// The lower bound also protects the later subtractions of HEADER_SIZE, which are unsigned and
// would wrap for a smaller size.
bool sizeAllowed(unsigned size) {
  return size >= BasePacket::HEADER_SIZE && size <= BasePacket::MAX_PACKET_SIZE;
}

// Guards types whose fixed part must be present before a payload length can be computed. It raises
// instead of returning null, so callers have to handle both outcomes.
void requireSize(unsigned size, unsigned least, const char* className) {
  if (size < least) Exception::raisef("Incorrect size (%u) for %s packet", size, className);
}

} // namespace

BasePacket* createBasePacket(unsigned type, unsigned size) {
  if (!sizeAllowed(size)) return nullptr;
  switch (type) {
  case KeepAlive::TYPE:
    // KeepAlive, Ready and Bye hand out a shared object, unlike the cases below that allocate a
    // new one on each call. A caller must not treat the result as its private copy.
    return KeepAlive::instance();
  case Ready::TYPE:
    return Ready::instance();
  case Bye::TYPE:
    return Bye::instance();
  case Ping::TYPE:
    return new Ping();
  case Pong::TYPE:
    return new Pong();
  case StartTLS::TYPE:
    return new StartTLS();
  default:
    return nullptr;
  }
}

BasePacket* createControlPacket(unsigned type, unsigned size) {
  if (!sizeAllowed(size)) return nullptr;
  // Total size minus the header; a packet announced with 60 bytes gets a body of 52.
  const unsigned body = size - BasePacket::HEADER_SIZE;
  switch (type) {
  case Hello::TYPE:
    return new Hello(body);
  case CnfJoin::TYPE:
    return new CnfJoin(body);
  case NodeInfo::TYPE:
    return new NodeInfo(body);
  case Welcome::TYPE:
    return new Welcome();
  case CnfJoined::TYPE:
    return new CnfJoined(body);
  case CnfLeave::TYPE:
    return new CnfLeave();
  case CnfKicked::TYPE:
    return new CnfKicked();
  case HelloDeclined::TYPE:
    return new HelloDeclined(body);
  case CnfDeclined::TYPE:
    return new CnfDeclined(body);
  case StrmStart::TYPE:
    return new StrmStart(body);
  case StrmStarted::TYPE:
    return new StrmStarted(body);
  case StrmJoined::TYPE:
    return new StrmJoined();
  case StrmStoped::TYPE:
    return new StrmStoped();
  case StrmInfo::TYPE:
    return new StrmInfo(body);
  case StrmDeclined::TYPE:
    return new StrmDeclined(body);
  case N2NInfo::TYPE:
    return new N2NInfo();
  case ClientIP::TYPE:
    return new ClientIP();
  default:
    // Types common to all links, such as Ping, are resolved here; a type unknown there as well
    // yields null.
    return createBasePacket(type, size);
  }
}

BasePacket* createP2PPacket(unsigned type, unsigned size) {
  if (!sizeAllowed(size)) return nullptr;
  switch (type) {
  case P2PHello::TYPE:
    return new P2PHello();
  case P2PWelcome::TYPE:
    return new P2PWelcome();
  case P2PStrmData::TYPE:
    // Must come before the subtraction: a size of 20 passes sizeAllowed, but 20 - 24 would wrap to
    // a huge payload. A size of 100 gives 76 payload bytes, left unfilled because data is null.
    requireSize(size, P2PStrmData::PAYLOAD_OFFSET, "P2PStrmData");
    return new P2PStrmData(size - P2PStrmData::PAYLOAD_OFFSET, nullptr);
  case P2PStrmSubscribe::TYPE:
    return new P2PStrmSubscribe();
  case P2PStrmUnSubscribe::TYPE:
    return new P2PStrmUnSubscribe();
  case P2PStrmSubscribed::TYPE:
    return new P2PStrmSubscribed();
  case P2PStrmDataAck::TYPE:
    return new P2PStrmDataAck();
  case P2PStrmDecline::TYPE:
    return new P2PStrmDecline();
  case P2PStrmPing::TYPE:
    return new P2PStrmPing();
  case P2PStrmPong::TYPE:
    return new P2PStrmPong();
  case P2PStrmStat::TYPE:
    return new P2PStrmStat(size - BasePacket::HEADER_SIZE);
  case P2PLimitsInfo::TYPE:
    return new P2PLimitsInfo();
  case P2PNodeData::TYPE:
    requireSize(size, P2PNodeData::PAYLOAD_OFFSET, "P2PNodeData");
    return new P2PNodeData(size - P2PNodeData::PAYLOAD_OFFSET, nullptr);
  case P2PDCNodeData::TYPE:
    // The least size is 12: 8 header bytes and the 4-byte conference id. The constructor takes the
    // whole body size, so only the header is subtracted.
    requireSize(size, BasePacket::HEADER_SIZE + P2PDCNodeData::FIXED_SIZE, "P2PDCNodeData");
    return new P2PDCNodeData(size - BasePacket::HEADER_SIZE);
  case P2PStrmRData::TYPE:
    requireSize(size, P2PStrmRData::PAYLOAD_OFFSET, "P2PStrmRData");
    return new P2PStrmRData(size - P2PStrmRData::PAYLOAD_OFFSET, nullptr);
  case P2PStrmRDataAck::TYPE:
    return new P2PStrmRDataAck();
  default:
    return createBasePacket(type, size);
  }
}

} // namespace Packets
} // namespace DP
