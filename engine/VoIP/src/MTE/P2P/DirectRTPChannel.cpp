#include "MTE/P2P/DirectRTPChannel.h"
#include "Utils/ThreadAnnotations.h"

#include "Log/Log.h"
#include "MTE/Clock.h"
#include "MTE/P2P/DirectRTPTransport.h"
#include "Utils/strutils.h"

#include <cstring>

namespace kvx {
namespace MTE {
namespace P2P {

namespace udp = boost::asio::ip;

// ---- UDPSocket ------------------------------------------------------------

DirectRTPChannel::UDPSocket::UDPSocket(boost::asio::io_context& io, DirectRTPChannel* channel)
    : AUDPSocket(io), m_channel(channel) {}

void DirectRTPChannel::UDPSocket::close() {
  AUDPSocket::close();
  m_channel.reset();
}

uint32_t DirectRTPChannel::UDPSocket::localIP4() const {
  const auto ep = localEndpoint();
  return !ep.address().is_v4() || ep.address().is_unspecified() ? 0
                                                                : ep.address().to_v4().to_uint();
}

void DirectRTPChannel::UDPSocket::onReceived(const void* data, unsigned length,
                                             const udp::udp::endpoint* sender, int64_t arrivalUs) {
  if (m_channel && sender) m_channel->onPacket(data, length, *sender, arrivalUs);
}

// ---- DirectRTPChannel -----------------------------------------------------

DirectRTPChannel::DirectRTPChannel(DirectRTPTransport* transport, unsigned type, const char* name)
    : ARTPChannel(type, name), m_transport(transport), m_io(transport->ioService()),
      m_lastChange(Clock::nowMs()) {
  m_socket = RefObj::Ptr<UDPSocket>(new UDPSocket(m_io, this), RefCounting::Adopt);
}

DirectRTPChannel::~DirectRTPChannel() = default;

RefObj::Ptr<DirectRTPChannel::UDPSocket> DirectRTPChannel::socket() const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  return m_socket;
}

udp::udp::endpoint DirectRTPChannel::peerEndpoint() const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  return m_peer;
}

void DirectRTPChannel::setPeerEndpoint(uint32_t ip4, uint32_t port) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  m_peer = udp::udp::endpoint(udp::address_v4(ip4), static_cast<unsigned short>(port));
}

void DirectRTPChannel::touch() {
  m_lastChange = Clock::nowMs();
}

void DirectRTPChannel::setStatus(Status s) {
  const Status old = status();
  if (old == s) return;
  VXLOG(Log::DBG, "MTE::P2P DirectRTPChannel[%p, %s]::setStatus(%i) - old status %i", this, name(),
        static_cast<int>(s), static_cast<int>(old));
  storeStatus(s);
  if (m_transport) m_transport->onChannelStatusChanged(this);
  if (s != ESTABLISHED && m_activeOnPeer) {
    VXLOG(Log::DBG, "MTE::P2P DirectRTPChannel[%p, %s] reset ActiveOnPeer mark", this, name());
    m_activeOnPeer = false;
  }
  touch();
}

void DirectRTPChannel::fixUp() {
  bool possible = isStarted() && m_transport && m_transport->isStarted();
  if (possible) {
    const auto& peer = m_transport->peerInfo();
    possible = peer.id != 0 && peer.strm != 0 && !peer.sec.empty();
  }
  if (possible) {
    const RefObj::Ptr<UDPSocket> s = socket();
    possible = s && s->isOpen() && m_own && m_peerCandidate;
  }
  if (possible) {
    if (status() == DOWN) setStatus(PENDING);
  } else if (status() != DOWN) {
    setStatus(DOWN);
  }
  sendPing();
}

bool DirectRTPChannel::sendPacket(const void* data, unsigned length) {
  RefObj::Ptr<UDPSocket> s;
  udp::udp::endpoint to;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    s = m_socket;
    to = m_peer;
  }
  return s && to.port() != 0 && s->sendTo(data, static_cast<int>(length), to);
}

void DirectRTPChannel::countPingResult(bool ok) {
  if (!isActive() || !m_transport) return;
  RTPStats& st = m_transport->stats();
  if (ok) {
    RTPStats::inc(st.rtp.sent);
    RTPStats::inc(st.rtp.ping);
  } else {
    RTPStats::inc(st.rtp.sentFail);
  }
}

void DirectRTPChannel::sendPing() {
  if (status() == DOWN || !m_transport || peerEndpoint().port() == 0) return;
  const auto& own = m_transport->ownInfo();
  const auto& peer = m_transport->peerInfo();
  PingPacket p;
  std::memset(&p, 0, sizeof p);
  p.type = 1;
  p.const1 = p.const2 = 1;
  p.flags = isActive() ? PingPacket::FlagActive : 0;
  p.senderId = own.id;
  p.senderKey = own.key;
  p.senderStrm = own.strm;
  p.senderCandidate = m_own ? m_own->id : 0;
  p.receiverId = peer.id;
  p.receiverKey = peer.key;
  p.receiverStrm = peer.strm;
  p.receiverCandidate = m_peerCandidate ? m_peerCandidate->id : 0;
  m_transport->stats().saveLocalStats(&p);
  p.sendTime = Clock::nowMs();
  countPingResult(sendPacket(&p, sizeof p));
}

bool DirectRTPChannel::check(const char* what, const uint32_t* values, bool own) const {
  const auto& info = own ? m_transport->ownInfo() : m_transport->peerInfo();
  const ICECandidatePtr& c = own ? m_own : m_peerCandidate;
  if (!c) {
    VXLOG(Log::FLT,
          "MTE::P2P decline P2P ping packet, bad %s ([%u, %u, %u, (nil)] vs [%u, %u, %u, %u])",
          what, info.id, info.key, info.strm, values[0], values[1], values[2], values[3]);
    return false;
  }
  if (info.id != values[0] || info.key != values[1] || info.strm != values[2] ||
      c->id != values[3]) {
    VXLOG(Log::FLT,
          "MTE::P2P decline P2P ping packet, bad %s ([%u, %u, %u, %u] vs [%u, %u, %u, %u])", what,
          info.id, info.key, info.strm, c->id, values[0], values[1], values[2], values[3]);
    return false;
  }
  return true;
}

void DirectRTPChannel::onPacket(const void* data, unsigned length, const udp::udp::endpoint& from,
                                int64_t arrivalUs) {
  if (!m_transport) return;
  if (from != peerEndpoint() && !acceptsFrom(from)) return;
  RTPStats& st = m_transport->stats();
  if (length <= 7) {
    VXLOG(Log::FLT, "MTE::P2P::DirectRTPChannel[%p] too small UDP packet %u", this, length);
    RTPStats::inc(st.rtp.recvFail);
    return;
  }
  const unsigned char* b = static_cast<const unsigned char*>(data);
  uint32_t first, type;
  std::memcpy(&first, b, 4);
  std::memcpy(&type, b + 4, 4);
  if (first != 0) {
    const unsigned pt = b[1];
    if (pt == 192 || (pt >= 200 && pt <= 207))
      m_transport->onIncommingRTCP(data, static_cast<int>(length), arrivalUs);
    else
      m_transport->onIncommingRTP(data, static_cast<int>(length), arrivalUs);
    return;
  }
  if (type == 1 && length == sizeof(PingPacket)) {
    PingPacket p;
    std::memcpy(&p, data, sizeof p);
    const bool pong = (p.flags & PingPacket::FlagPong) != 0;
    const uint32_t sender[4] = {p.senderId, p.senderKey, p.senderStrm, p.senderCandidate};
    const uint32_t receiver[4] = {p.receiverId, p.receiverKey, p.receiverStrm, p.receiverCandidate};
    bool accepted;
    if (pong)
      accepted = check("PONG Sender", sender, true) && check("PONG Receiver", receiver, false);
    else
      accepted = check("PING Receiver", receiver, true) && check("PING Sender", sender, false);
    if (!accepted) return;
    if (pong)
      onPong(p);
    else
      onPing(p);
    const bool mark = (p.flags & PingPacket::FlagActive) != 0;
    if (mark != m_activeOnPeer) {
      m_activeOnPeer = mark;
      touch();
      VXLOG(Log::DBG, "MTE::P2P::DirectRTPChannel[%p] set ActiveOnPeer mark to %s", this,
            mark ? "TRUE" : "FALSE");
      if (mark && !isStarted() && m_transport) m_transport->onChannelStatusChanged(this);
    }
    return;
  }
  if (type == 2 && length == sizeof(STUNPacket)) {
    STUNPacket s;
    std::memcpy(&s, data, sizeof s);
    onSTUNResponse(s);
    return;
  }
  RTPStats::inc(st.rtp.recvFail);
  VXLOG(Log::FLT, "MTE::P2P::DirectRTPChannel[%p] bad command packet type %u size %u", this, type,
        length);
}

void DirectRTPChannel::onPing(PingPacket& p) {
  RTPStats& st = m_transport->stats();
  if (isActive()) {
    RTPStats::inc(st.rtp.recv);
    st.onP2PPing(&p, -1);
    p.flags = PingPacket::FlagPong | PingPacket::FlagActive;
  } else {
    p.flags = PingPacket::FlagPong;
  }
  const uint32_t peerFlags = p.flags;
  st.saveLocalStats(&p);
  const bool ok = sendPacket(&p, sizeof p);
  p.flags = peerFlags;
  if (status() == PENDING) {
    VXLOG(Log::DBG, "MTE::P2P::DirectRTPChannel[%p] receive PING on pending channel, send PING now",
          this);
    sendPing();
  }
  countPingResult(ok);
}

void DirectRTPChannel::onPong(PingPacket& p) {
  const uint32_t now = Clock::nowMs();
  m_lastPong = now;
  const uint32_t rtt = now - p.sendTime;
  const unsigned slot = m_rttCount % RTTRing;
  ++m_rttCount;
  m_rttSum += rtt;
  if (m_rttCount > RTTRing) {
    m_rttSum -= m_ring[slot];
    m_rttAvg = m_rttSum / RTTRing;
  } else {
    m_rttAvg = m_rttSum / m_rttCount;
  }
  m_ring[slot] = rtt;
  m_rttLast = rtt;
  if (m_rttCount == 1) {
    m_rttMin = m_rttMax = rtt;
  } else {
    if (rtt < m_rttMin) m_rttMin = rtt;
    if (rtt > m_rttMax) m_rttMax = rtt;
  }
  if (status() == PENDING) {
    VXLOG(Log::DBG,
          "MTE::P2P:: DirectRTPChannel[%p] receive PONG on pending channel, swich to ESTABLISHED "
          "(RTT: %u)",
          this, rtt);
    setStatus(ESTABLISHED);
  }
  if (isActive()) {
    RTPStats::inc(m_transport->stats().rtp.recv);
    m_transport->stats().onP2PPing(&p, static_cast<int>(rtt));
  }
}

void DirectRTPChannel::onTimer() {
  sendPing();
  if (status() == ESTABLISHED) {
    const uint32_t since = Clock::nowMs() - m_lastPong;
    if (since > 2000) {
      VXLOG(Log::FLT,
            "MTE::P2P DirectRTPChannel[%p] last PONG received more then %u msec ago, switch to "
            "pending ...",
            this, since);
      setStatus(PENDING);
    }
  }
}

void DirectRTPChannel::onPeerInfoChanged() {
  fixUp();
  sendPing();
  sendPing();
}

bool DirectRTPChannel::addCandidate(const ICECandidatePtr&, const ICECandidatePtr&) {
  return false;
}

bool DirectRTPChannel::takePeerCandidate(uint32_t type, const ICECandidatePtr& fresh,
                                         const ICECandidatePtr& replaced) {
  if (!fresh || fresh->type != type) return false;
  const ICECandidatePtr old = m_peerCandidate;
  if (old && old != replaced && m_transport) m_transport->delPeerICECandidate(old);
  m_peerCandidate = fresh;
  onPeerCandidateUpdated();
  return true;
}

void DirectRTPChannel::onPeerCandidateUpdated() {
  if (m_peerCandidate) setPeerEndpoint(m_peerCandidate->ip4, m_peerCandidate->port);
  fixUp();
  sendPing();
  sendPing();
}

bool DirectRTPChannel::compareActiveChannelCandidate(ARTPChannel* bestChannel) {
  auto* best = static_cast<DirectRTPChannel*>(bestChannel);
  if (!best || best->status() != ESTABLISHED) return isActive() || status() == ESTABLISHED;
  if (status() != ESTABLISHED || best == this) return false;
  const uint32_t now = Clock::nowMs();
  if (now - m_lastChange <= 5000 || now - best->m_lastChange <= 5000) return isActive();
  uint32_t a = m_rttAvg;
  if (!isActive()) a = a + a / 6 + 5;
  uint32_t b = best->m_rttAvg;
  if (!best->isActive()) b = b + a / 6 + 5;
  return a < b;
}

bool DirectRTPChannel::isNeedStartForSelectedActiveChannel(ARTPChannel* activeChannel) {
  auto* active = static_cast<DirectRTPChannel*>(activeChannel);
  if (!active || active->status() != ESTABLISHED || active == this) return true;
  if (isActive() || m_activeOnPeer) return true;
  const uint32_t now = Clock::nowMs();
  if (now - m_lastChange < 30000) return true;
  return now - active->m_lastChange < 30000;
}

void DirectRTPChannel::start(int index) {
  ARTPChannel::start(index);
  touch();
}

void DirectRTPChannel::stop() {
  ARTPChannel::stop();
  fixUp();
}

void DirectRTPChannel::activate() {
  ARTPChannel::activate();
  touch();
}

void DirectRTPChannel::deactivate() {
  ARTPChannel::deactivate();
  touch();
}

void DirectRTPChannel::close() {
  ARTPChannel::close();
  m_transport = nullptr;
  RefObj::Ptr<UDPSocket> s = socket();
  if (s) s->close();
}

void DirectRTPChannel::resetCandidates() {
  m_own.reset();
  m_peerCandidate.reset();
}

void DirectRTPChannel::resetP2P() {
  resetCandidates();
  RefObj::Ptr<UDPSocket> old;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    old = m_socket;
    m_socket = RefObj::Ptr<UDPSocket>(new UDPSocket(m_io, this), RefCounting::Adopt);
    m_peer = udp::udp::endpoint(udp::address_v4(), 0);
  }
  if (old) old->close();
}

bool DirectRTPChannel::webrtc_sendRTP(const void* data, unsigned length) {
  return sendPacket(data, length);
}

bool DirectRTPChannel::webrtc_sendRTCP(const void* data, unsigned length) {
  return sendPacket(data, length);
}

bool DirectRTPChannel::sendRTP(const void* data, unsigned length) {
  return sendPacket(data, length);
}

bool DirectRTPChannel::sendRTCP(const void* data, unsigned length) {
  return sendPacket(data, length);
}

void DirectRTPChannel::dumpInfo(std::string& out) const {
  Utils::strcatf(out,
                 "%s started: %s, state: %s, active: %s, active on peer: %s, ping: %u/%u/%u/%u, "
                 "age: %u sec",
                 name(), isStarted() ? "YES" : "NO", statusName(status()),
                 isActive() ? "YES" : "NO", m_activeOnPeer ? "YES" : "NO", m_rttMax, m_rttAvg,
                 m_rttMin, m_rttLast, (Clock::nowMs() - m_lastChange) / 1000);
}

} // namespace P2P
} // namespace MTE
} // namespace kvx
