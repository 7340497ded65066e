/*
 * Carries an upper protocol's byte stream inside WebSocket frames. Once the lower stream connects,
 * an HTTP upgrade goes out; its completion either reports the transport connected (ModeMeter) or
 * sends CONNECT, and then the gateway's text answer does so. From there outgoing bytes leave as
 * binary frames, and incoming binary payloads go into m_readBuffer, from which requestData serves
 * the upper protocol. Both base classes take part in the connection events, so the overrides pass
 * each one to the stream side first and then to the WebSocket side.
 */
#include "GWTransport.h"

#include "BWMProtocol.h"
#include "Exception/Exception.h"
#include "Log/Log.h"
#include "NetSettings.h"
#include "Utils/Buffer.h"

#include <cstring>

namespace kvx {

namespace {
// Compared without the terminating NUL: sizeof is 10, so a matching payload has exactly 9 bytes.
const char ConnectedAnswer[] = "CONNECTED";
const char ForwardMyIp[] = "FORWARD_MY_IP";
} // namespace

GWTransport::GWTransport(boost::asio::io_context& ctx, Protocols::IProtocol* upper,
                         const std::string& forwardTarget, const std::string& basePath,
                         const std::string& gatewayAddress, unsigned mode)
    : ASIO::IOTransport(ctx, "GWTransport", upper), Protocols::WEBSocket(InitialBufferSize,
                                                                         MaxFrameSize),
      m_forwardTarget(forwardTarget), m_basePath(basePath), m_gatewayAddress(gatewayAddress),
      m_mode(mode), m_readBuffer(this) {
  VXLOG(Log::MA2, "GWTransport::GWTransport(%p) [%s, %s%s, %s, mode %u]", static_cast<void*>(this),
        m_gatewayAddress.c_str(), m_basePath.c_str(), mode == ModeMeter ? "bwm.gw" : "tcp.gw",
        m_forwardTarget.c_str(), mode);
}

GWTransport::~GWTransport() {
  VXLOG(Log::MA2, "GWTransport::~GWTransport(%p)", static_cast<void*>(this));
}

void GWTransport::requestData(void* data, unsigned size) {
  m_readBuffer.requestData(data, size);
}

void GWTransport::sendBinary(const void* data, unsigned size) {
  sendFrame(true, OpBinary, data, size);
}

// Takes ownership: the buffer is destroyed whether the frame was sent or sendBinary threw, so the
// caller must not touch it afterwards. Null is ignored.
void GWTransport::sendBuffer(Utils::IBuffer* buffer) {
  if (!buffer) return;
  try {
    sendBinary(buffer->bufferData(), buffer->bufferSize());
  } catch (...) {
    buffer->destroyBuffer();
    throw;
  }
  buffer->destroyBuffer();
}

void GWTransport::sendRaw(const void* data, unsigned size, unsigned) {
  sendBinary(data, size);
}

void GWTransport::sendText(const std::string& text) {
  sendFrame(true, OpText, text.data(), static_cast<unsigned>(text.size()));
}

// With no lower stream there is nobody to shake hands with, so only the stream side is closed.
void GWTransport::close() {
  if (!lowerStream) {
    ASIO::IOTransport::close();
    return;
  }
  // The closing handshake may close the lower stream, which drops lowerStream.
  boost::shared_ptr<ASIO::IOStream> lower = lowerStream;
  doCloseWS(lower.get());
}

void GWTransport::onConnected(ASIO::IOStream* lower) {
  ASIO::IOTransport::onConnected(lower);
  Protocols::WEBSocket::onConnected(lower);
  // Plain concatenation, so the base path must bring its own trailing slash: "/a/" gives
  // "/a/tcp.gw", while "/a" would give "/atcp.gw".
  std::string path = m_basePath + (m_mode == ModeMeter ? "bwm.gw" : "tcp.gw");
  sendHTTPRequest(path.c_str(), m_gatewayAddress.c_str());
  // Small frames should leave at once instead of waiting to be merged with later ones.
  lower->setNoDelay(true);
  const NetSettings& cfg = NetSettings::current();
  lower->setIOTimeOut(cfg.gwIoTimeoutSec, cfg.gwIoTimeoutSteps);
}

// Once connected, the idle policy is the base class's. Before that a ping is sent only with the
// WebSocket open, since no frame may precede the end of the upgrade.
bool GWTransport::onIOIdle(int readTicksLeft, int writeTicksLeft) {
  unsigned s = state.load();
  if (s == Connected || s == Flushing)
    return ASIO::IOTransport::onIOIdle(readTicksLeft, writeTicksLeft);
  // Waiting for the gateway's answer: ping once half of the time-out (two
  // of its four steps) has passed without a write.
  if (writeTicksLeft <= 2 && wsState == WsOpen) sendFrame(true, OpPing, nullptr, 0);
  return false;
}

void GWTransport::onAllBuffersWriten(ASIO::IOStream* lower) {
  ASIO::IOTransport::onAllBuffersWriten(lower);
  Protocols::WEBSocket::onAllBuffersWriten(lower);
}

void GWTransport::onError(ASIO::IOStream* lower, unsigned op, const ASIO::Error& error) {
  ASIO::IOTransport::onError(lower, op, error);
  Protocols::WEBSocket::onError(lower, op, error);
}

void GWTransport::onHandShakeCompleted() {
  if (m_mode == ModeMeter) {
    iosOnConnected();
    return;
  }
  sendText("CONNECT " + m_forwardTarget);
}

// Continuation frames carry no type of their own, so the first fragment's opcode is remembered.
// Binary fragments with FIN 0, 0, 1 are all handled as OpBinary, and the last one resets
// m_fragmentOpcode to 0.
void GWTransport::onFrameData(unsigned opcode, void* data, unsigned length) {
  // A fragmented data message: its continuations carry its opcode.
  if (opcode == OpText || opcode == OpBinary)
    m_fragmentOpcode = frameFin ? 0 : opcode;
  else if (opcode == OpContinuation && m_fragmentOpcode) {
    unsigned first = m_fragmentOpcode;
    if (frameFin) m_fragmentOpcode = 0;
    // In the tunnel modes a text continuation keeps OpContinuation and is dropped by the default
    // branch below.
    if (first == OpBinary || m_mode == ModeMeter) opcode = first;
  }

  if (m_mode == ModeMeter) {
    if (opcode != OpText && opcode != OpBinary) {
      VXLOG(Log::PNC, "GWTransport[%p] drop unknown frame type %u", static_cast<void*>(this),
            opcode);
      return;
    }
    // A tunnel that lost the connector's race has no meter on it.
    if (BWMProtocol* meter = dynamic_cast<BWMProtocol*>(protocol))
      meter->onWSFrameData(opcode, data, length);
    return;
  }

  switch (opcode) {
  case OpText:
    if (length == sizeof(ConnectedAnswer) - 1 && std::memcmp(data, ConnectedAnswer, length) == 0) {
      // Sent before the upper protocol learns of the connection, so it precedes whatever that
      // protocol writes first.
      if (m_mode == ModeServer) sendText(ForwardMyIp);
      iosOnConnected();
      return;
    }
    // This has to throw: no break follows, and returning would run into the binary case. The
    // explicit length is needed because the payload need not end in NUL.
    Exception::raisef("GWTransport[%p]. Receive bad command [%.*s] from WSGW server",
                      static_cast<void*>(this), static_cast<int>(length),
                      static_cast<const char*>(data));
  case OpBinary:
    m_readBuffer.onNewData(data, length);
    return;
  default:
    VXLOG(Log::PNC, "GWTransport[%p] drop unknown frame type %u", static_cast<void*>(this), opcode);
    return;
  }
}

} // namespace kvx
