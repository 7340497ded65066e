#pragma once

// The one stream connection of a chat client to the chat server: builds it
// (TCP, TCP with StartTLS, or a URL connection with TLS and an HTTP proxy
// followed by an upgrade request), logs in once it is up, sends packets,
// keeps the requests that wait for answers (by packet cookie), and turns
// connection failures into error reports. Everything runs on the client's
// chat io_context, except the cookie counter, which request constructors on
// other threads draw from.

#include "UCC/Client.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

namespace ASIO {
class IOStream;
}
namespace Utils {
class IBuffer;
}
namespace UCP {
namespace PKT {
class BasePacket;
}
} // namespace UCP

namespace UCC {

class BaseRequest;
class Protocol;

class Transport {
public:
  // Idle periods (seconds) supervised in quarters.
  static constexpr unsigned CONNECT_TIMEOUT = 20;
  static constexpr unsigned SESSION_TIMEOUT = 240;
  static constexpr unsigned TIMEOUT_TICKS = 4;
  static constexpr unsigned DEFAULT_PORT = 5222;
  // Sent unchanged as the upgrade request's key on every connection.
  static const char* const s_webSocketKey;

  explicit Transport(ClientImpl* client);
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  void connect(const ConnectionInfo& info);
  void close();
  // Takes the caller's reference on the buffer. `now`: the write starts at
  // once instead of after the current handler (a request's one packet).
  void send(Utils::IBuffer* buffer, bool now = false);
  void ping();
  // The table owns the request from now on.
  void addRequest(BaseRequest* request);
  void onResponse(UCP::PKT::BasePacket* packet);
  // The stream is up (and upgraded or raised to TLS): logs in.
  void onConnected();
  void onClosed();
  void onAuthSuccess(ContactInfo* contact);
  void setCurrentSessionTimeout(unsigned seconds);
  void replaceConnection(ASIO::IOStream* stream);
  void resetConnection();
  void raiseError(uint32_t level, uint32_t code, const std::string& text);
  void onError(Error* error);
  // Closes the stream from the io_context (no Bye).
  void closeConnection();
  // Closes the stream at once on the calling thread (no Bye), for a loop
  // that no longer runs: the stream and its protocol are let go.
  void closeNow();

  uint32_t nextCookie() { return m_cookies.fetch_add(1, std::memory_order_relaxed) + 1; }
  const ConnectionInfo& settings() const { return m_info; }
  ASIO::IOStream* currentStream() const { return m_stream; }
  size_t pendingRequests() const { return m_requests.size(); }
  // Called by the protocol when the stream it sends through changes.
  void setStream(ASIO::IOStream* stream) { m_stream = stream; }
  // The link is encrypted end to end (TLS scheme, or StartTLS done).
  void setSecureLink() { m_secureLink = true; }
  bool isSecureLink() const { return m_secureLink; }
  bool isCurrentProtocol(const Protocol* protocol) const { return protocol == m_protocol; }

private:
  void abortRequests(bool callErrors);

  ClientImpl* m_client;
  // The stream the protocol sends through, and the lowest stream of the
  // connection, which keeps the whole chain alive.
  ASIO::IOStream* m_stream;
  boost::shared_ptr<ASIO::IOStream> m_connection;
  Protocol* m_protocol;
  std::atomic<uint32_t> m_cookies;
  std::map<uint32_t, BaseRequest*> m_requests;
  ConnectionInfo m_info;
  // The host the login goes to (URL host or host), for the plain-login rule.
  std::string m_targetHost;
  bool m_secureLink;
};

} // namespace UCC
