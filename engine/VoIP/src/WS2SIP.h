#pragma once

// The protocol on one WebSocket connection from the client to the session
// border controller: sends the upgrade request for the channel's WS2SIP
// address, hands redirects to the channel, tells it when the connection is
// ready or closed, attaches the channel's WS2SIP session, and keeps the link
// alive with XFL acknowledgements while it is idle. One per connection
// attempt; owned by the connection stack.

#include "XFL/WSProtocol.h"

#include <string>

namespace WS2SIP {
class Session;
}

namespace kvx {

class WS2SIPChannel;

class WS2SIP : public XFL::WSProtocol {
public:
  static constexpr unsigned InitialBuffer = 2048;
  static constexpr unsigned MaxBuffer = 1048576;
  // Idle counts at which an acknowledgement keeps the link alive.
  static constexpr int KeepAliveCount = 3;

  // resource: path and query of the WS2SIP address; host: its host name.
  WS2SIP(WS2SIPChannel* channel, const std::string& resource, const std::string& host);
  ~WS2SIP() override;

  void onConnected(ASIO::IOStream* stream) override;
  void verifyHTTPResponse(void* data, unsigned size) override;
  void onHandShakeCompleted() override;
  void onClose(ASIO::IOStream* stream) override;
  bool onIOIdle(int op, int count) override;

  WS2SIPChannel* channel() const { return m_channel; }
  ::WS2SIP::Session* ws2sipSession() const { return m_session; }

private:
  // Lets go of the channel's reference and the session.
  void dropChannel();

  WS2SIPChannel* m_channel;
  std::string m_resource;
  std::string m_host;
  ::WS2SIP::Session* m_session;
};

} // namespace kvx
