/*
 * Runs the client side of the WebSocket upgrade and reports its outcome to the signalling channel
 * as a redirect, a failed handshake, a ready connection or a close. A counted reference keeps the
 * channel alive from construction until dropChannel, and a second one covers calls during which
 * the first may go. Once a failure or close is reported, m_channel is null, so later callbacks
 * have nobody to notify. The channel's session gets the stream only after the channel has accepted
 * the connection.
 */
#include "WS2SIP.h"

#include "ASIO/IOStream.h"
#include "Log/Log.h"
#include "Protocols/WSResponse.h"
#include "WS2SIP/Misc.h"
#include "WS2SIPChannel.h"

#include <exception>
#include <stdexcept>

namespace kvx {

namespace {

// Keeps the channel alive while a call into it runs.
class ChannelCall {
public:
  explicit ChannelCall(WS2SIPChannel* c) : m_channel(c) {
    if (m_channel) m_channel->retainChannel();
  }
  ~ChannelCall() {
    if (m_channel) m_channel->releaseChannel();
  }
  ChannelCall(const ChannelCall&) = delete;
  ChannelCall& operator=(const ChannelCall&) = delete;

private:
  WS2SIPChannel* m_channel;
};

// Statuses 301, 302, 303, 307 and 308 are followed; a 304, for instance, goes on to
// response.verify() instead.
bool isRedirect(unsigned status) {
  return status >= 301 && status <= 308 && status != 304 && status != 305 && status != 306;
}

} // namespace

WS2SIP::WS2SIP(WS2SIPChannel* channel, const std::string& resource, const std::string& host)
    : XFL::WSProtocol(InitialBuffer, MaxBuffer), m_channel(channel), m_resource(resource),
      m_host(host), m_session(nullptr) {
  if (m_channel) m_channel->retainChannel();
}

WS2SIP::~WS2SIP() {
  dropChannel();
}

// The pointers are cleared before the release, which may destroy the channel. A second call finds
// null and releases nothing, so the destructor can follow onClose.
void WS2SIP::dropChannel() {
  WS2SIPChannel* c = m_channel;
  m_channel = nullptr;
  m_session = nullptr;
  session = nullptr;
  if (c) c->releaseChannel();
}

void WS2SIP::onConnected(ASIO::IOStream* s) {
  XFL::WSProtocol::onConnected(s);
  sendHTTPRequest(m_resource.c_str(), m_host.c_str());
}

void WS2SIP::verifyHTTPResponse(void* data, unsigned size) {
  try {
    Protocols::WSResponse response;
    if (!requestKey.empty())
      response.expectedAccept = Protocols::WSResponse::getAcceptKey(requestKey);
    response.parseResponse(data, size);
    if (isRedirect(response.status)) {
      if (response.location.empty())
        throw std::runtime_error("Redirect found, but location is empty");
      if (m_channel) {
        ChannelCall call(m_channel);
        // A refused address makes onRedirect throw; the handler below then drops the channel and
        // rethrows.
        m_channel->onRedirect(response.location);
      }
      // This connection carries nothing more; the channel connects anew.
      flags |= HandshakeHeld;
      return;
    }
    response.verify();
  } catch (const std::exception& e) {
    VXLOG(Log::FLT, "Bad HTTP Response from WS2SIP Server %s", e.what());
    if (m_channel) {
      WS2SIPChannel* c = m_channel;
      ChannelCall call(c);
      // Reported once: the close that follows the error is not reported
      // again as the end of a ready connection.
      dropChannel();
      c->onWSConnectionClosed(stream, false);
    }
    throw;
  }
}

void WS2SIP::onHandShakeCompleted() {
  XFL::WSProtocol::onHandShakeCompleted();
  if (!m_channel) {
    VXLOG(Log::FLT, "WS2SIP::onHandShakeCompleted() - not have assigned channel");
    return;
  }
  ChannelCall call(m_channel);
  if (!m_channel->onWSConnectionReady(stream)) return;
  if (!m_channel) return; // the channel let go of this connection meanwhile
  m_session = m_channel->ws2sipSession();
  if (m_session && session != m_session) {
    session = m_session;
    if (stream) m_session->attachConnection(stream);
  }
}

void WS2SIP::onClose(ASIO::IOStream* s) {
  XFL::WSProtocol::onClose(s);
  if (!m_channel) return;
  WS2SIPChannel* c = m_channel;
  ChannelCall call(c);
  dropChannel();
  c->onWSConnectionClosed(s, true);
}

bool WS2SIP::onIOIdle(int op, int count) {
  // Idle counts up to 3 send an acknowledgement; from 4 on the base class alone handles the
  // silence.
  if (count <= KeepAliveCount && wsState == WsOpen && m_session) m_session->sendACK();
  return XFL::WSProtocol::onIOIdle(op, count);
}

} // namespace kvx
