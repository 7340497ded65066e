#include "MTE/DualRTPTransport.h"

#include "Log/Log.h"
#include "MTE/MTEDebugPlugin.h"
#include "MTE/P2B/BridgeRTPTransport.h"
#include "MTE/P2P/DirectRTPTransport.h"
#include "MTE/RTFilterPlugin.h"
#include "RTFilter.h"
#include "VoIPSession.h"

namespace kvx {
namespace MTE {

DualRTPTransport::WEBRTCTransport::~WEBRTCTransport() = default;

bool DualRTPTransport::WEBRTCTransport::SendRtp(const uint8_t* packet, size_t length,
                                                const webrtc::PacketOptions& options) {
  webrtc::Transport* t = (usePeer() && m_direct) ? m_direct : m_bridge;
  return t->SendRtp(packet, length, options);
}

bool DualRTPTransport::WEBRTCTransport::SendRtcp(const uint8_t* packet, size_t length) {
  webrtc::Transport* t = (usePeer() && m_direct) ? m_direct : m_bridge;
  return t->SendRtcp(packet, length);
}

DualRTPTransport::DualRTPTransport(boost::asio::io_context& io,
                                   const boost::shared_ptr<VoIPSession>& session,
                                   RTPAgent* b2pAgent, RTPAgent* p2pAgent, int media)
    : m_io(io), m_session(session) {
  VXLOG(Log::MA1,
        "MTE::DualRTPTransport[%p]::DualRTPTransport(media: %i, b2pAgent: %p, p2pAgent: %p)", this,
        media, static_cast<void*>(b2pAgent), static_cast<void*>(p2pAgent));
  m_bridge = RefObj::Ptr<P2B::BridgeRTPTransport>(
      new P2B::BridgeRTPTransport(io, session, b2pAgent, media), RefCounting::Adopt);
  if (p2pAgent) {
    m_direct = RefObj::Ptr<P2P::DirectRTPTransport>(
        new P2P::DirectRTPTransport(io, session, p2pAgent, media), RefCounting::Adopt);
    m_plugin = rtFilterPlugin(media, session.get());
    if (m_plugin) m_plugin->any_addTransport(this);
    m_bridge->setP2PStats(m_direct->statsPtr());
  }
  m_webrtc.reset(new WEBRTCTransport(m_bridge->webrtcTransport(),
                                     m_direct ? m_direct->webrtcTransport() : nullptr));
  if (MTEDebugPlugin* p = MTEDebugPlugin::s_instance) p->addDualTransport(this);
}

DualRTPTransport::~DualRTPTransport() {
  VXLOG(Log::MA1, "MTE::DualRTPTransport[%p]::~DualRTPTransport()", this);
  if (MTEDebugPlugin* p = MTEDebugPlugin::s_instance) p->delDualTransport(this);
  m_webrtc.reset();
}

bool DualRTPTransport::closed() const {
  return m_bridge->isClosed();
}

bool DualRTPTransport::isP2PStarted() const {
  return m_direct && m_direct->isStarted();
}

RTFilterPlugin* DualRTPTransport::rtFilterPlugin(int media, VoIPSession* session) {
  if (media != 1 && media != 8) {
    VXLOG(Log::PNC, "No MTE::RT filter plugin for media %i", media);
    return nullptr;
  }
  return session ? session->rtFilter().mtePlugin(media) : nullptr;
}

void DualRTPTransport::startP2P() {
  if (closed()) {
    VXLOG(Log::WRN, "MTE:: DualRTPTransport[%p] ignore startP2P for closed transport", this);
    return;
  }
  if (!m_direct) {
    VXLOG(Log::PNC, "MTE::DualRTPTransport[%p] not have a P2P transport", this);
    return;
  }
  if (isP2PStarted()) {
    VXLOG(Log::PNC, "MTE::DualRTPTransport[%p] P2P transport already started", this);
    return;
  }
  m_direct->start(m_plugin);
}

void DualRTPTransport::stopP2P() {
  if (closed()) {
    VXLOG(Log::WRN, "MTE:: DualRTPTransport[%p] ignore stopP2P for closed transport", this);
    return;
  }
  if (!m_direct) return;
  selectP2P(false);
  if (isP2PStarted())
    m_direct->stop();
  else
    VXLOG(Log::DBG, "MTE:: DualRTPTransport[%p] P2P transport already stoped", this);
}

void DualRTPTransport::selectP2P(bool usePeer) {
  if (closed()) {
    VXLOG(Log::WRN, "MTE:: DualRTPTransport[%p] ignore selectP2P for closed transport", this);
    return;
  }
  if (!m_direct) return;
  m_bridge->setSelected(!usePeer);
  m_direct->setSelected(usePeer);
  m_webrtc->setUsePeer(usePeer);
}

void DualRTPTransport::setP2PPeerInfo(unsigned, const std::string& info) {
  if (closed()) {
    VXLOG(Log::WRN, "MTE:: DualRTPTransport[%p] ignore peer info for closed transport", this);
    return;
  }
  if (!m_direct) {
    VXLOG(Log::PNC, "MTE:: DualRTPTransport[%p] not have P2P part", this);
    return;
  }
  m_direct->setPeerInfo(info);
}

void DualRTPTransport::addP2PICE(const std::string& candidate) {
  if (closed()) {
    VXLOG(Log::WRN, "MTE:: DualRTPTransport[%p] ignore peer ice for closed transport", this);
    return;
  }
  if (!m_direct) {
    VXLOG(Log::PNC, "MTE:: DualRTPTransport[%p] not have P2P part", this);
    return;
  }
  m_direct->addPeerICECandidate(candidate);
}

void DualRTPTransport::close() {
  if (MTEDebugPlugin* p = MTEDebugPlugin::s_instance) p->delDualTransport(this);
  m_bridge->close();
  if (m_direct) {
    m_direct->close();
    if (m_plugin) m_plugin->any_delTransport(this);
    m_plugin.reset();
  }
}

} // namespace MTE
} // namespace kvx
