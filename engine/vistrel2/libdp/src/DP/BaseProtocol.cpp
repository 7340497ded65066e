/*
 * Runs the basic DP link: it makes packets from received headers, applies the common ones, keeps
 * an idle link alive and measures round-trip times. A received header goes to createPacket(), and
 * the finished packet to onGetPacket(), which verifies it and passes it to applyPacket(). Failures
 * on this path become read errors on the link rather than escaping as exceptions. ping() and the
 * Pong case share the gate and the outstanding flag, so one ping is in flight at a time.
 */
#include "DP/BaseProtocol.h"

#include "ASIO/IOStream.h"
#include "DP/BasePackets.h"
#include "DP/PacketFactory.h"
#include "Exception/Exception.h"
#include "Log/Log.h"
#include "Utils/HRClock.h"

#include <exception>

namespace DP {

namespace {
uint64_t hrClockMs() {
  return Utils::HRClock::msec64();
}
} // namespace

BaseProtocol::Clock BaseProtocol::defaultClock() {
  return &hrClockMs;
}

// The gate starts at 1, so ping() sends nothing until it has been brought down to 0.
BaseProtocol::BaseProtocol(const char* name)
    : Protocols::LPProtocol(Packets::BasePacket::HEADER_SIZE), m_name(name), m_rttMin(0),
      m_rttAvg(0), m_rttMax(0), m_rttLast(0), m_rttFirst(0), m_ring(new unsigned[RTT_RING_SIZE]()),
      m_ringSum(0), m_samples(0), m_pingGate(1), m_pingOutstanding(false), m_clock(defaultClock()) {
  setMaxPacketSize(Packets::BasePacket::MAX_PACKET_SIZE);
}

BaseProtocol::~BaseProtocol() {
  delete[] m_ring;
}

void BaseProtocol::onConnected(ASIO::IOStream* s) {
  Protocols::LPProtocol::onConnected(s);
  s->setIOTimeOut(IO_TIMEOUT_SEC, IO_TIMEOUT_TICKS);
}

bool BaseProtocol::onIOIdle(int readTicksLeft, int writeTicksLeft) {
  // Sends a KeepAlive while up to two ticks remain before the write timeout. The packet is shared
  // and ignores release, so no reference is added.
  if (writeTicksLeft <= 2 && stream) {
    if (Packets::KeepAlive* k = Packets::KeepAlive::instance()) stream->sendBuffer(k);
  }
  return Protocols::LPProtocol::onIOIdle(readTicksLeft, writeTicksLeft);
}

void BaseProtocol::raiseError(unsigned op, const ASIO::Error& error) {
  // Errors reported after the stream has closed are dropped.
  if (stream && stream->isClosed()) return;
  Protocols::LPProtocol::raiseError(op, error);
}

Protocols::LPPacket* BaseProtocol::createPacket(const char* header) {
  const unsigned size = getLE32(reinterpret_cast<const uint8_t*>(header));
  const unsigned type = getLE32(reinterpret_cast<const uint8_t*>(header) + 4);
  Packets::BasePacket* p = nullptr;
  try {
    p = createPacket(type, size);
  } catch (const std::exception& e) {
    // A size the class cannot have (the factories check the least size).
    VXLOG(Log::WRN, "%s: %s", m_name, e.what());
    p = nullptr;
  }
  if (!p) {
    raiseReadError("%s: Can't create packet with size %i and type %i (0x%08x)", m_name,
                   static_cast<int>(size), static_cast<int>(type), type);
    return nullptr;
  }
  // The packet object must have exactly the announced length. A mismatched one has not been handed
  // over yet, so it is released here.
  if (p->bufferSize() != size) {
    raiseReadError("%s: Size of created packet is %u (type 0x%08x) but requested %u", m_name,
                   p->bufferSize(), type, size);
    p->destroyBuffer();
    return nullptr;
  }
  return p;
}

Packets::BasePacket* BaseProtocol::createPacket(unsigned type, unsigned size) {
  return Packets::createBasePacket(type, size);
}

bool BaseProtocol::onGetPacket(Protocols::LPPacket* lp) {
  // Every packet the framing hands over was made by createPacket above.
  Packets::BasePacket* packet = static_cast<Packets::BasePacket*>(lp);
  // Read before the try block so that the handlers can name the type; a packet too short for a
  // header reports 0.
  const unsigned type = packet->bufferSize() >= 8 ? packet->type() : 0;
  try {
    packet->verifyPacket();
    return applyPacket(packet);
  } catch (const Exception& e) {
    raiseReadError("%s in %s::onGetPacket(0x%04X) - %s", e.name(), m_name, type, e.what());
  } catch (const std::exception& e) {
    raiseReadError("std::exception in %s::onGetPacket(0x%04X) - %s", m_name, type, e.what());
  } catch (...) {
    raiseReadError("Unknown exception in %s::onGetPacket(0x%04X)", m_name, type);
  }
  // A failed packet also returns true; the failure is reported through raiseReadError().
  return true;
}

bool BaseProtocol::applyPacket(Packets::BasePacket* packet) {
  switch (packet->type()) {
  case Packets::KeepAlive::TYPE:
    break;
  case Packets::Bye::TYPE:
    VXLOG(Log::INF, "Receive BYE packet, close connection ...");
    if (stream) stream->close();
    break;
  case Packets::Ping::TYPE:
    // Echoes the sender's own time, so the two clocks need not agree.
    sendDPPacket(new Packets::Pong(static_cast<Packets::Ping*>(packet)->time()));
    break;
  case Packets::Pong::TYPE: {
    // An unrequested Pong would lower the gate once too often and feed a meaningless time into the
    // statistics.
    if (!m_pingOutstanding) {
      VXLOG(Log::WRN, "%s: PONG without PING ignored", m_name);
      break;
    }
    m_pingOutstanding = false;
    --m_pingGate;
    // Unsigned 32-bit subtraction survives a wrap of the clock: sent at 0xFFFFFFF0 and answered at
    // 0x10 gives 32 ms.
    const uint32_t rtt = nowMs() - static_cast<Packets::Pong*>(packet)->time();
    onPong(rtt);
    break;
  }
  default:
    // Ready lands here too, so a derived protocol has to handle it and its own types before
    // falling back to this method.
    Exception::raisef("%s: Unknown how to apply packet %u (0x%08x)", m_name, packet->type(),
                      packet->type());
  }
  return true;
}

void BaseProtocol::onPong(unsigned rtt) {
  const unsigned slot = m_samples % RTT_RING_SIZE;
  // Once the ring is full, the slot holds the oldest sample, which leaves the sum before being
  // overwritten. The average thus covers the last RTT_RING_SIZE samples, while minimum and maximum
  // cover the whole link.
  if (m_samples >= RTT_RING_SIZE) m_ringSum -= m_ring[slot];
  m_ring[slot] = rtt;
  m_ringSum += rtt;
  ++m_samples;
  // Counted after the increment, so n is at least 1: samples 10 and 20 give 30 / 2 = 15.
  const unsigned n = m_samples < RTT_RING_SIZE ? m_samples : RTT_RING_SIZE;
  m_rttAvg = static_cast<unsigned>(m_ringSum / n);
  m_rttLast = rtt;
  // The first sample sets the minimum directly, since the initial 0 would never be undercut.
  if (m_samples == 1) {
    m_rttMin = m_rttMax = m_rttFirst = rtt;
    return;
  }
  if (rtt < m_rttMin) m_rttMin = rtt;
  if (rtt > m_rttMax) m_rttMax = rtt;
}

void BaseProtocol::ping() {
  if (m_pingGate != 0 || !stream) return;
  // Gate and flag are set before sending, so the answer finds them in place.
  m_pingGate = 1;
  m_pingOutstanding = true;
  sendDPPacket(new Packets::Ping(nowMs()));
}

void BaseProtocol::bye() {
  if (!stream) return;
  if (Packets::Bye* b = Packets::Bye::instance()) stream->sendBuffer(b);
}

void BaseProtocol::sendDPPacket(Packets::BasePacket* packet) {
  sendPacket(packet);
}

} // namespace DP
