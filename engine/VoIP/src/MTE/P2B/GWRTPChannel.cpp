#include "MTE/P2B/GWRTPChannel.h"

#include "ASIO/ClientConnection.h"
#include "ASIO/HTTPProxyTransport.h"
#include "Exception/Exception.h"
#include "Log/Log.h"
#include "MTE/Clock.h"
#include "MTE/P2B/BridgeRTPTransport.h"
#include "Protocols/HTTP/URL.h"
#include "SBCInfo.h"
#include "SSL/SSLEngine.h"
#include "SSL/SSLTransport.h"
#include "Utils/Buffer.h"
#include "Utils/strutils.h"
#include "VoIPService.h"
#include "VoIPSession.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <strings.h>

namespace kvx {
namespace MTE {
namespace P2B {

// ---- RTPGWProtocol ----------------------------------------------------------

RTPGWProtocol::RTPGWProtocol(GWRTPChannel* channel, const std::string& path,
                             const std::string& host)
    : Protocols::WEBSocket(1400, 32768), m_path(path), m_host(host), m_channel(channel) {
  VXLOG(Log::MA1, "MTE::RTPGWProtocol[%p]::RTPGWProtocol(%p)", this, static_cast<void*>(channel));
}

RTPGWProtocol::~RTPGWProtocol() {
  VXLOG(Log::MA1, "MTE::RTPGWProtocol[%p]::~RTPGWProtocol()", this);
}

void RTPGWProtocol::onConnected(ASIO::IOStream* s) {
  const Settings& cfg = Settings::current();
  s->setIOTimeOut(cfg.gwIdleTimeoutSec, cfg.gwIdleSteps);
  Protocols::WEBSocket::onConnected(s);
  s->setNoDelay(true);
  if (!m_channel) {
    VXLOG(Log::WRN, "MTE:: RTPGWProtocol connected but channel is NULL");
    return;
  }
  sendHTTPRequest(m_path.c_str(), m_host.c_str());
}

void RTPGWProtocol::onHandShakeCompleted() {
  if (!m_channel || !m_channel->transport()) {
    VXLOG(Log::WRN, "MTE:: RTPGWProtocol ready but channel is NULL");
    return;
  }
  std::string text;
  Utils::strcatf(text, "SETDST %s:%u", m_channel->transport()->dstHost().c_str(),
                 m_channel->transport()->dstPort());
  sendText(text.c_str());
}

void RTPGWProtocol::onFrameData(unsigned opcode, void* data, unsigned length) {
  if (!m_channel) {
    VXLOG(Log::DBG, "MTE::RTPGWProtocol[%p] ignore WS frame %u", this, opcode);
    return;
  }
  switch (opcode) {
  case OpText: {
    Utils::EString text(static_cast<const char*>(data), length);
    onCommand(text);
    break;
  }
  case 3:
    m_channel->onPacket(data, static_cast<int>(length), false);
    break;
  case 4:
    m_channel->onPacket(data, static_cast<int>(length), true);
    break;
  case OpClose:
  case OpPing:
  case OpPong:
    // Control frames are the WebSocket layer's.
    break;
  default:
    VXLOG(Log::PNC, "MTE::RTPGWProtocol[%p] unknown frame data type=%u", this, opcode);
    break;
  }
}

void RTPGWProtocol::onCommand(Utils::EString& text) {
  VXLOG(Log::DBG, "MTE::RTPGWProtocol[%p] command [%.*s]", this, static_cast<int>(text.size()),
        text.data());
  if (text == Utils::EString("READY") && m_channel) m_channel->onConnectionReady(this);
}

void RTPGWProtocol::doActivate() {
  sendText("ACTIVATE");
}

void RTPGWProtocol::doDeactivate() {
  sendText("DEACTIVATE");
}

void RTPGWProtocol::sendText(const char* text) {
  sendFrame(true, OpText, text, static_cast<unsigned>(std::strlen(text)));
}

void RTPGWProtocol::onClose(ASIO::IOStream* s) {
  Protocols::WEBSocket::onClose(s);
  if (GWRTPChannel* ch = m_channel) {
    m_channel = nullptr;
    ch->onConnectionClosed();
  }
}

void RTPGWProtocol::doShutdown(ASIO::IOStream* s) {
  m_channel = nullptr;
  if (!s) s = stream;
  if (s && !s->isClosed()) doCloseWS(s);
}

// ---- GWRTPChannel -----------------------------------------------------------

GWRTPChannel::GWRTPChannel(BridgeRTPTransport* transport, unsigned type, bool proxy)
    : BridgeRTPChannel(transport, type, proxy ? "PROXY_GW" : "DIRECT_GW"), m_proxy(proxy),
      m_io(transport->ioService()) {
  VXLOG(Log::MA1, "MTE::GWRTPChannel[%p]::GWRTPChannel()", this);
}

GWRTPChannel::~GWRTPChannel() {
  VXLOG(Log::MA1, "MTE::GWRTPChannel[%p]::~GWRTPChannel()", this);
}

std::string GWRTPChannel::gatewayURL() const {
  std::string base;
  uint32_t sid = 0;
  BridgeRTPTransport* t = transport();
  if (t && t->session()) {
    if (RefObj::Ptr<SBCInfo> sbc = t->session()->sbcInfo()) {
      base = sbc->gwURL();
      sid = sbc->sid();
    }
  }
  Utils::strcatf(base, "rtp.gw?ses=%u&strm=%u&ch=%u", sid, t ? t->stats().id : 0u,
                 m_proxy ? 2u : 1u);
  return base;
}

void GWRTPChannel::start(int startIndex) {
  BridgeRTPChannel::start(startIndex);
  m_countdown = 2 * startIndex;
  if (m_countdown == 0) {
    VXLOG(Log::DBG, "MTE::GWRTPChannel[%p, type:%i] start now", this, static_cast<int>(type()));
    doStart();
  } else {
    VXLOG(Log::DBG, "MTE::GWRTPChannel[%p, type:%i] start in %i ticks", this,
          static_cast<int>(type()), m_countdown);
  }
}

void GWRTPChannel::stop() {
  BridgeRTPChannel::stop();
  resetConnection();
  setStatus(DOWN);
}

void GWRTPChannel::close() {
  BridgeRTPChannel::close();
  resetConnection();
  setStatus(DOWN);
}

void GWRTPChannel::onTimer() {
  if (m_countdown <= 0) return;
  if (--m_countdown == 0) {
    VXLOG(Log::DBG, "MTE::GWRTPChannel[%p, type:%i] start by timer", this,
          static_cast<int>(type()));
    doStart();
  }
}

void GWRTPChannel::failStart(const char* error) {
  setStatus(DOWN);
  m_countdown = Settings::current().gwRetryTicks;
  VXLOG(Log::PNC,
        "MTE::GWRTPChannel[%p] fail start channel with error [%s], retry in 20 seconds ...", this,
        error);
}

void GWRTPChannel::doStart() {
  resetConnection();
  if (!transport()) return;
  VoIPService* service = VoIPService::current();
  const std::string proxyAddress = service ? service->proxyAddress() : std::string();
  if (m_proxy && proxyAddress.empty()) {
    setStatus(DOWN);
    m_countdown = Settings::current().gwRetryTicks;
    VXLOG(Log::DBG,
          "MTE::GWRTPChannel[%p] require a proxy, but proxy not found, retry in 20 seconds ...",
          this);
    return;
  }
  try {
    const Protocols::HTTP::URL url(gatewayURL());
    const std::string host = url.host.str();
    const unsigned port = url.connectPort();
    std::string path = url.path.str();
    if (path.empty() || path[0] != '/') path.insert(path.begin(), '/');
    const std::string scheme = url.scheme.str();
    const bool tls =
        strcasecmp(scheme.c_str(), "https") == 0 || strcasecmp(scheme.c_str(), "wss") == 0;

    std::string targetHost = host;
    unsigned targetPort = port;
    std::string proxyHost;
    unsigned proxyPort = 0;
    if (m_proxy) {
      const size_t colon = proxyAddress.find(':');
      if (colon == std::string::npos)
        Exception::raisef("Requested vector element %u but size is %u", 1u, 1u);
      proxyHost = proxyAddress.substr(0, colon);
      proxyPort = static_cast<unsigned>(std::stoul(proxyAddress.substr(colon + 1)));
    }

    RTPGWProtocol* protocol = new RTPGWProtocol(this, path, host);
    Protocols::IProtocol* top = protocol;
    if (tls) {
      try {
        top = SSLEngine::instance()->createClientTransport(m_io, protocol, host.c_str());
      } catch (...) {
        delete protocol;
        throw;
      }
    }
    if (m_proxy) {
      ASIO::HTTPProxyTransport* tunnel = new ASIO::HTTPProxyTransport(m_io, top);
      tunnel->targetHost = host;
      tunnel->targetPort = port;
      top = tunnel;
      targetHost = proxyHost;
      targetPort = proxyPort;
    }
    boost::shared_ptr<ASIO::ClientConnection> c(
        new ASIO::ClientConnection(m_io, top, "ClientConnection"));
    m_connection = c;
    m_protocol = protocol;
    c->connect2all(targetHost, static_cast<int>(targetPort),
                   Settings::current().gwConnectTimeoutSec);
    setStatus(PENDING);
  } catch (const std::exception& e) {
    resetConnection();
    failStart(e.what());
  }
}

void GWRTPChannel::resetConnection() {
  if (!m_connection) return;
  m_gateway.store(nullptr, std::memory_order_release);
  RTPGWProtocol* p = m_protocol;
  m_protocol = nullptr;
  boost::shared_ptr<ASIO::ClientConnection> c;
  c.swap(m_connection);
  // An open WebSocket closes with its handshake; anything earlier (resolving,
  // connecting, the proxy tunnel, TLS, the upgrade) has nothing to say
  // goodbye with and is closed outright.
  const bool open = p && p->wsState == Protocols::WEBSocket::WsOpen && p->stream;
  if (p) p->doShutdown(nullptr);
  if (!open && !c->isClosed()) c->close();
}

void GWRTPChannel::onConnectionReady(RTPGWProtocol* protocol) {
  if (protocol != m_protocol) return;
  m_gateway.store(protocol, std::memory_order_release);
  setStatus(ESTABLISHED);
}

void GWRTPChannel::onConnectionClosed() {
  if (!isStarted()) return;
  VXLOG(Log::FLT, "MTE::GWRTPChannel[%p] lost connection, retry in 500ms", this);
  // The protocol has closed and let go of this channel already.
  m_protocol = nullptr;
  resetConnection();
  m_connection.reset();
  m_gateway.store(nullptr, std::memory_order_release);
  setStatus(DOWN);
  m_countdown = Settings::current().gwLostRetryTicks;
}

void GWRTPChannel::activate() {
  BridgeRTPChannel::activate();
  if (RTPGWProtocol* p = m_gateway.load(std::memory_order_acquire)) p->doActivate();
}

void GWRTPChannel::deactivate() {
  BridgeRTPChannel::deactivate();
  if (RTPGWProtocol* p = m_gateway.load(std::memory_order_acquire)) p->doDeactivate();
}

namespace {

Utils::Buffer* buildFrame(const void* data, unsigned length, unsigned opcode) {
  Utils::Buffer* b = new Utils::Buffer();
  try {
    b->reserve(length + 14);
    Protocols::WEBSocket::createFrame(b, true, opcode, true, data, length);
  } catch (...) {
    b->destroyBuffer();
    throw;
  }
  return b;
}

} // namespace

bool GWRTPChannel::postFrame(const void* data, unsigned length, unsigned opcode) {
  if (!isGatewayReady()) return false;
  Utils::Buffer* frame;
  try {
    frame = buildFrame(data, length, opcode);
  } catch (const std::exception&) {
    return false;
  }
  RefObj::Ptr<GWRTPChannel> self(this);
  boost::asio::post(m_io, [self, frame] { self->sendFrame(frame); });
  return true;
}

void GWRTPChannel::sendFrame(Utils::Buffer* frame) {
  RTPGWProtocol* p = m_gateway.load(std::memory_order_acquire);
  if (p && p == m_protocol && p->stream && !p->stream->isClosed()) {
    p->stream->sendBuffer(frame);
    return;
  }
  VXLOG(Log::WRN, "MTE::GWRTPChannel[%p] drop frame", this);
  frame->destroyBuffer();
}

bool GWRTPChannel::queueFrame(const void* data, unsigned length, unsigned opcode) {
  RTPGWProtocol* p = m_gateway.load(std::memory_order_acquire);
  if (!p || !p->stream || p->stream->isClosed()) return false;
  p->stream->sendBuffer(buildFrame(data, length, opcode));
  return true;
}

bool GWRTPChannel::webrtc_sendRTP(const void* data, unsigned length) {
  return postFrame(data, length, 3);
}

bool GWRTPChannel::webrtc_sendRTCP(const void* data, unsigned length) {
  return postFrame(data, length, 4);
}

bool GWRTPChannel::sendRTP(const void* data, unsigned length) {
  return queueFrame(data, length, 3);
}

bool GWRTPChannel::sendRTCP(const void* data, unsigned length) {
  return queueFrame(data, length, 4);
}

} // namespace P2B
} // namespace MTE
} // namespace kvx
