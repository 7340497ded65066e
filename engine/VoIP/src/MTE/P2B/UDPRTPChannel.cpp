#include "MTE/P2B/UDPRTPChannel.h"

#include "Log/Log.h"
#include "MTE/Clock.h"
#include "MTE/P2B/BridgeRTPTransport.h"
#include "SBCInfo.h"
#include "Utils/ThreadAnnotations.h"
#include "VoIPSession.h"

namespace kvx {
namespace MTE {
namespace P2B {

UDPRTPChannel::UDPSocket::UDPSocket(boost::asio::io_context& io, UDPRTPChannel* channel, bool rtcp)
    : AUDPSocket(io), m_rtcp(rtcp), m_channel(channel) {}

bool UDPRTPChannel::UDPSocket::connect(const std::string& host, unsigned port, unsigned media) {
  RefObj::Ptr<SBCInfo> sbc;
  if (m_channel && m_channel->transport() && m_channel->transport()->session())
    sbc = m_channel->transport()->session()->sbcInfo();
  return AUDPSocket::connect(host, port, sbc.get(), media == 1, true);
}

void UDPRTPChannel::UDPSocket::close() {
  AUDPSocket::close();
  m_channel.reset();
}

void UDPRTPChannel::UDPSocket::onReceived(const void* data, unsigned length,
                                          const boost::asio::ip::udp::endpoint*,
                                          int64_t arrivalUs) {
  if (m_channel) m_channel->onPacket(data, static_cast<int>(length), m_rtcp, arrivalUs);
}

UDPRTPChannel::UDPRTPChannel(BridgeRTPTransport* transport, unsigned type)
    : BridgeRTPChannel(transport, type, "UDP"), m_io(transport->ioService()) {
  VXLOG(Log::MA1, "MTE::UDPRTPChannel[%p]::UDPRTPChannel()", this);
  m_rtp = RefObj::Ptr<UDPSocket>(new UDPSocket(m_io, this, false), RefCounting::Adopt);
  m_rtcp = RefObj::Ptr<UDPSocket>(new UDPSocket(m_io, this, true), RefCounting::Adopt);
}

UDPRTPChannel::~UDPRTPChannel() {
  VXLOG(Log::MA1, "MTE::UDPRTPChannel[%p]::~UDPRTPChannel()", this);
}

bool UDPRTPChannel::compareActiveChannelCandidate(ARTPChannel* candidate) {
  if (!candidate) return true;
  return ARTPChannel::compareActiveChannelCandidate(candidate);
}

RefObj::Ptr<UDPRTPChannel::UDPSocket> UDPRTPChannel::rtpSocket() const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  return m_rtp;
}

RefObj::Ptr<UDPRTPChannel::UDPSocket> UDPRTPChannel::rtcpSocket() const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  return m_rtcp;
}

RefObj::Ptr<UDPRTPChannel::UDPSocket> UDPRTPChannel::replace(bool rtcp,
                                                             const RefObj::Ptr<UDPSocket>& fresh) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  RefObj::Ptr<UDPSocket>& slot = rtcp ? m_rtcp : m_rtp;
  RefObj::Ptr<UDPSocket> old = slot;
  slot = fresh;
  return old;
}

void UDPRTPChannel::doReconnect() {
  BridgeRTPTransport* t = transport();
  if (!t) return;
  for (int i = 0; i < 2; ++i) {
    const bool rtcp = i == 1;
    RefObj::Ptr<UDPSocket> fresh(new UDPSocket(m_io, this, rtcp), RefCounting::Adopt);
    fresh->connect(t->dstHost(), t->dstPort() + (rtcp ? 1 : 0), static_cast<unsigned>(t->media()));
    const RefObj::Ptr<UDPSocket> old = replace(rtcp, fresh);
    if (old) old->close();
    fresh->start();
  }
  restartPathWatch();
  setStatus(PENDING);
}

void UDPRTPChannel::onTransportDSTChanged() {
  doReconnect();
}

void UDPRTPChannel::onTimer() {
  const Settings& cfg = Settings::current();
  const uint32_t now = Clock::nowMs();
  const RefObj::Ptr<UDPSocket> rtp = rtpSocket();
  if (rtp && rtp->balance() < cfg.socketErrorLimit) {
    VXLOG(Log::FLT, "MTE::UDPRTPChannel[%p] too much errors on UDP sockets, restart ...", this);
    doReconnect();
    return;
  }
  // The watch may come after the thread was held up elsewhere (another
  // task of its loop, a loaded machine): what arrived meanwhile still waits
  // in the sockets, read right after this tick. Nothing is lost then.
  const RefObj::Ptr<UDPSocket> rtcp = rtcpSocket();
  if ((rtp && rtp->unread() > 0) || (rtcp && rtcp->unread() > 0)) {
    VXLOG(Log::DBG, "MTE::UDPRTPChannel[%p] datagrams wait to be read: nothing judged lost", this);
    return;
  }
  const uint32_t sincePacket = now - lastPacketTime();
  if (sincePacket > cfg.streamLostMs) {
    VXLOG(Log::FLT, "MTE::UDPRTPChannel[%p] stream lost on %u msec, restart ...", this,
          sincePacket);
    doReconnect();
    return;
  }
  const uint32_t sincePing = now - lastPingTime();
  if (sincePing > cfg.pingLossMs) {
    VXLOG(Log::FLT, "MTE::UDPRTPChannel[%p] stream lost ping on %u msec, set state to pending ...",
          this, sincePing);
    setLastPingTime(now);
    clearInitialPings();
    setStatus(PENDING);
  }
}

void UDPRTPChannel::close() {
  BridgeRTPChannel::close();
  RefObj::Ptr<UDPSocket> rtp, rtcp;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    rtp = m_rtp;
    rtcp = m_rtcp;
  }
  if (rtp) rtp->close();
  if (rtcp) rtcp->close();
}

bool UDPRTPChannel::webrtc_sendRTP(const void* data, unsigned length) {
  const RefObj::Ptr<UDPSocket> s = rtpSocket();
  return s && s->send(data, static_cast<int>(length));
}

bool UDPRTPChannel::webrtc_sendRTCP(const void* data, unsigned length) {
  const RefObj::Ptr<UDPSocket> s = rtcpSocket();
  return s && s->send(data, static_cast<int>(length));
}

bool UDPRTPChannel::sendRTP(const void* data, unsigned length) {
  return webrtc_sendRTP(data, length);
}

bool UDPRTPChannel::sendRTCP(const void* data, unsigned length) {
  return webrtc_sendRTCP(data, length);
}

} // namespace P2B
} // namespace MTE
} // namespace kvx
