#pragma once

// What the WS2SIP connection protocol reaches of its signalling channel: the
// channel's counted reference, its redirect, ready and closed handlers, and
// its WS2SIP session. The WebSocket signalling channel derives from it.

#include <string>

namespace ASIO {
class IOStream;
}
namespace WS2SIP {
class Session;
}

namespace kvx {

class WS2SIPChannel {
public:
  virtual ~WS2SIPChannel() = default;

  // The channel's reference count: the protocol holds one reference while
  // it is bound, and one more around each call into the channel.
  virtual void retainChannel() = 0;
  virtual void releaseChannel() = 0;

  // The border controller redirects the upgrade to `url`.
  virtual void onRedirect(const std::string& url) = 0;
  // The upgrade succeeded; true accepts the connection.
  virtual bool onWSConnectionReady(ASIO::IOStream* stream) = 0;
  // The connection closed; `ready` is false when it failed before it was
  // ready.
  virtual void onWSConnectionClosed(ASIO::IOStream* stream, bool ready) = 0;
  // The session the accepted connection carries.
  virtual ::WS2SIP::Session* ws2sipSession() = 0;
};

} // namespace kvx
