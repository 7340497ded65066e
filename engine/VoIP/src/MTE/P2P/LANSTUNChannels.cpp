#include "MTE/P2P/LANSTUNChannels.h"

#include "Log/Log.h"
#include "MTE/P2P/DirectRTPTransport.h"
#include "SBCInfo.h"
#include "VoIPSession.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kvx {
namespace MTE {
namespace P2P {

namespace {

std::string localAddressText(DirectRTPTransport* t) {
  if (!t || !t->session()) return std::string();
  const RefObj::Ptr<SBCInfo> sbc = t->session()->sbcInfo();
  return sbc ? sbc->localIPv4() : std::string();
}

// The dotted text part by part: the digits of each part, a missing or
// non-numeric part 0.
uint32_t dotted(const char* text) {
  uint32_t out = 0;
  const char* p = text;
  for (int i = 0; i < 4; ++i) {
    uint32_t part = 0;
    while (*p >= '0' && *p <= '9')
      part = part * 10 + static_cast<uint32_t>(*p++ - '0');
    while (*p && *p != '.')
      ++p;
    if (*p == '.') ++p;
    out = (out << 8) | (part & 0xFF);
  }
  return out;
}

std::string dottedText(uint32_t ip) {
  char buf[20];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF,
                ip & 0xFF);
  return buf;
}

} // namespace

// ---- LAN ----------------------------------------------------------------

LANRTPChannel::LANRTPChannel(DirectRTPTransport* transport)
    : DirectRTPChannel(transport, ARTPChannel::TypeLAN, "LAN") {}

void LANRTPChannel::start(int index) {
  DirectRTPChannel::start(index);
  if (!ownCandidate()) {
    const std::string local = localAddressText(transport());
    if (local.empty()) {
      VXLOG(Log::WRN, "MTE::P2P::LANRTPChannel::start() local IP is empty");
    } else {
      const RefObj::Ptr<UDPSocket> s = socket();
      if (s && !s->isOpen() && s->bind(transport()->media() == 1)) {
        syncCandidate();
        s->start();
      }
    }
  }
  syncCandidate();
  fixUp();
}

void LANRTPChannel::onTimer() {
  DirectRTPChannel::onTimer();
  if (isStarted()) syncCandidate();
}

void LANRTPChannel::syncCandidate() {
  const std::string local = localAddressText(transport());
  const RefObj::Ptr<UDPSocket> s = socket();
  if (local.empty() || !s || !s->isOpen()) return;
  uint32_t ip = static_cast<uint32_t>(std::strtoul(local.c_str(), nullptr, 16));
  const uint32_t port = s->localPort();
  if (const char* forced = std::getenv("VX_P2P_LOCAL_IP")) {
    VXLOG(Log::WRN,
          "MTE::P2P replace local IP [%s] to [%s] by VX_P2P_LOCAL_IP environment variable",
          dottedText(ip).c_str(), forced);
    ip = dotted(forced);
  }
  const ICECandidatePtr own = ownCandidate();
  if (own && own->ip4 == ip && own->port == port) return;
  if (own) {
    VXLOG(Log::DBG, "MTE::P2P::LANRTPChannel[%p] My ICE candidate changed, update it ...", this);
    transport()->delMyICECandidate(own);
  }
  ICECandidatePtr fresh(new ICECandidate(ICECandidate::TypeLAN, ip, port), RefCounting::Adopt);
  setOwnCandidate(fresh);
  transport()->addMyICECandidate(fresh);
}

bool LANRTPChannel::addCandidate(const ICECandidatePtr& fresh, const ICECandidatePtr& replaced) {
  return takePeerCandidate(ICECandidate::TypeLAN, fresh, replaced);
}

// ---- STUN ---------------------------------------------------------------

STUNRTPChannel::STUNRTPChannel(DirectRTPTransport* transport)
    : DirectRTPChannel(transport, ARTPChannel::TypeSTUN, "STUN") {}

void STUNRTPChannel::start(int index) {
  DirectRTPChannel::start(index);
  DirectRTPTransport* t = transport();
  if (!t || t->stunPort() == 0) {
    VXLOG(Log::WRN, "MTE::P2P::STUNRTPChannel[%p] STUN address unknown, skip STUN channel", this);
    return;
  }
  try {
    const RefObj::Ptr<UDPSocket> s = socket();
    if (s && !s->isOpen() && s->bind(t->media() == 1)) {
      m_server = boost::asio::ip::udp::endpoint(boost::asio::ip::make_address_v4(t->stunHost()),
                                                static_cast<unsigned short>(t->stunPort()));
      s->start();
      sendSTUN();
      sendSTUN();
    }
  } catch (const std::exception& e) {
    VXLOG(Log::PNC, "MTE::P2P::STUNRTPChannel[%p] fail start channel: %s", this, e.what());
  }
}

void STUNRTPChannel::sendSTUN() {
  if (m_server.port() == 0 || !transport()) return;
  const auto& own = transport()->ownInfo();
  STUNPacket p;
  std::memset(&p, 0, sizeof p);
  p.type = 2;
  p.const1 = 1;
  p.id = own.id;
  p.key = own.key;
  p.strm = own.strm;
  const RefObj::Ptr<UDPSocket> s = socket();
  if (s) s->sendTo(&p, sizeof p, m_server);
}

void STUNRTPChannel::onTimer() {
  DirectRTPChannel::onTimer();
  if (status() == ESTABLISHED) return;
  if (m_countdown > 0) {
    --m_countdown;
    return;
  }
  sendSTUN();
  m_countdown = peerEndpoint().port() != 0 ? 1 : 0;
}

void STUNRTPChannel::onSTUNResponse(const STUNPacket& p) {
  DirectRTPTransport* t = transport();
  if (!t) return;
  const auto& own = t->ownInfo();
  if (p.id != own.id || p.key != own.key || p.strm != own.strm || p.reserved != 0) {
    VXLOG(Log::FLT, "MTE::P2P:: decline STUN response ([%u, %u, %u, %u] vs [%u, %u, %u, %u])",
          own.id, own.key, own.strm, 0u, p.id, p.key, p.strm, p.reserved);
    return;
  }
  const ICECandidatePtr old = ownCandidate();
  if (old && old->ip4 == p.mappedIp4 && old->port == p.mappedPort) return;
  if (old) {
    VXLOG(Log::DBG, "MTE::P2P::STUNRTPChannel[%p] My ICE candidate changed, update it ...", this);
    t->delMyICECandidate(old);
  } else {
    VXLOG(Log::DBG, "MTE::P2P::STUNRTPChannel[%p] receive STUN response %08X:%u", this, p.mappedIp4,
          p.mappedPort);
  }
  ICECandidatePtr fresh(new ICECandidate(ICECandidate::TypeSTUN, p.mappedIp4, p.mappedPort),
                        RefCounting::Adopt);
  setOwnCandidate(fresh);
  t->addMyICECandidate(fresh);
  fixUp();
}

bool STUNRTPChannel::addCandidate(const ICECandidatePtr& fresh, const ICECandidatePtr& replaced) {
  return takePeerCandidate(ICECandidate::TypeSTUN, fresh, replaced);
}

} // namespace P2P
} // namespace MTE
} // namespace kvx
