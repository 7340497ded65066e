/*
 * Builds the client's connection as a chain of streams, logs in over it and matches answers to
 * waiting requests. connect stacks the protocol, TLS for a secure URL and a proxy tunnel onto one
 * socket connection; onConnected then sends the login, and onAuthSuccess marks the session
 * established. Requests sit in a table keyed by cookie from addRequest until onResponse finishes
 * them or a close aborts them. send writes to m_stream while m_connection owns the chain, so
 * resetConnection clears both together.
 */
#include "UCC/Transport.h"

#include "ASIO/BaseHTTPLoader.h"
#include "ASIO/ClientConnection.h"
#include "ASIO/HTTPProxyTransport.h"
#include "ASIO/LoopbackHost.h"
#include "Log/Log.h"
#include "Protocols/HTTP/URL.h"
#include "SSL/SSLEngine.h"
#include "SSL/SSLTransport.h"
#include "UCC/BaseRequest.h"
#include "UCC/ClientImpl.h"
#include "UCC/LoginRequest.h"
#include "UCC/Protocol.h"
#include "UCP/PKT/Packets.h"
#include "UCP/Records.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <strings.h>

#include <memory>

namespace UCC {

using namespace UCP;
using namespace UCP::PKT;

const char* const Transport::s_webSocketKey = "dmlzdHJlbC1jaGF0LWtleQ==";

namespace {

// The length is compared first, so strncasecmp reads just the scheme's characters and a longer
// word cannot match by its prefix: "wss" passes, "http" with its 4 characters does not.
bool isTLSScheme(const Utils::EString& scheme) {
  return (scheme.length() == 5 && strncasecmp(scheme.data(), "HTTPS", 5) == 0) ||
         (scheme.length() == 3 && strncasecmp(scheme.data(), "WSS", 3) == 0);
}

} // namespace

Transport::Transport(ClientImpl* client)
    : m_client(client), m_stream(nullptr), m_protocol(nullptr), m_cookies(0), m_secureLink(false) {}

Transport::~Transport() {
  if (m_protocol) m_protocol->detach();
  if (m_connection) m_connection->postClose(true);
  // Destroyed without abort or onRequestFinished, unlike in abortRequests, so this loop makes no
  // listener calls.
  for (auto& r : m_requests)
    r.second->destroyRequest();
}

void Transport::connect(const ConnectionInfo& info) {
  VXLOG(Log::DBG, "UCC::Transport connect ...");
  resetConnection();
  boost::asio::io_context& ctx = m_client->getIOContext();
  m_info = info;
  m_secureLink = false;
  Protocol* protocol = new Protocol(m_client, false);
  Protocols::IProtocol* top = protocol;
  std::string host;
  unsigned port = 0;
  // A failure is kept as text instead of leaving connect early, so the protocol allocated above
  // still gets its owning ClientConnection; that connection is then closed at the end.
  std::string failure;
  try {
    if (!m_info.url.empty()) {
      Protocols::HTTP::URL url(m_info.url);
      host = url.host.str();
      // The Host header names the port; TLS gets the bare host for the
      // server name and the certificate check.
      protocol->wsHost.clear();
      url.generateHostValue(protocol->wsHost);
      protocol->wsPath = url.path.length() ? url.path.str() : std::string("/");
      port = url.connectPort();
      if (isTLSScheme(url.scheme)) {
        top = SSLEngine::instance()->createClientTransport(ctx, top, host.c_str());
        m_secureLink = true;
      }
    } else {
      VXLOG(Log::PNC, "UCC::Transport OLD style connection used");
      if (m_info.port == 0) m_info.port = DEFAULT_PORT;
      host = m_info.host;
      port = m_info.port;
    }
  } catch (const std::exception& e) {
    failure = e.what();
  }
  m_targetHost = host;
  std::string connectHost = host;
  unsigned connectPort = port;
  if (failure.empty() && !m_info.url.empty()) {
    const ASIO::BaseHTTPLoader::ProxyInfo proxy = ASIO::BaseHTTPLoader::DefaultProxy();
    if (proxy.isSet()) {
      VXLOG(Log::DBG, "UCC:: use HTTP proxy [%s]:[%u] for connection", proxy.host.c_str(),
            proxy.port);
      // The tunnel goes below TLS, so the proxy relays encrypted bytes. For a wss URL to host h,
      // port 443, and a proxy p on 3128, the socket connects to p:3128 and the tunnel's target is
      // h:443.
      ASIO::HTTPProxyTransport* tunnel = new ASIO::HTTPProxyTransport(ctx, top);
      tunnel->targetHost = host;
      tunnel->targetPort = port;
      top = tunnel;
      connectHost = proxy.host;
      connectPort = proxy.port;
    }
  }
  ASIO::ClientConnection* connection = new ASIO::ClientConnection(ctx, top, "ClientConnection");
  m_connection.reset(connection);
  m_protocol = protocol;
  connection->setIOTimeOut(CONNECT_TIMEOUT, TIMEOUT_TICKS);
  // Set before connect is tried, so an error raised from here on is reported as a failure to
  // connect.
  m_client->setState(CS_CONNECTING);
  if (failure.empty()) {
    try {
      connection->connect(connectHost, static_cast<int>(connectPort), 0);
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }
  if (!failure.empty()) {
    VXLOG(Log::PNC, "UCC::Transport fail start connection: %s", failure.c_str());
    m_connection->postClose(true);
  }
}

void Transport::close() {
  VXLOG(Log::DBG, "UCC::Transport close ...");
  if (!m_connection) return;
  const unsigned s = m_connection->getState();
  // A Bye needs a stream that is up; its CloseAfterSend flag leaves the close to the stream once
  // the packet is out. In other states the socket is closed straight away.
  if (!m_stream || (s != ASIO::IOStream::Connected && s != ASIO::IOStream::Flushing)) {
    VXLOG(Log::DBG, "UCC::Transport not connected, close the socket now");
    m_connection->postClose(true);
    return;
  }
  Bye* bye = new Bye();
  bye->setBufferFlags(Utils::IBuffer::CloseAfterSend);
  send(bye);
}

void Transport::closeConnection() {
  if (m_connection) m_connection->postClose(true);
}

void Transport::closeNow() {
  if (m_connection) {
    // Held: the close ends in onClosed, which lets the transport's reference go.
    const boost::shared_ptr<ASIO::IOStream> connection = m_connection;
    connection->close();
  }
  resetConnection();
}

void Transport::send(Utils::IBuffer* buffer, bool now) {
  if (!m_stream) {
    VXLOG(Log::PNC, "Drop send out data, transport not connected");
    // The caller's reference was handed over, so a dropped buffer has to be released here or it
    // would leak.
    buffer->destroyBuffer();
    return;
  }
  m_stream->sendBuffer(buffer);
  if (now) m_stream->sendQueuedNow();
}

void Transport::ping() {
  Ping* p = new Ping();
  p->setPingFlags(Ping::ASK);
  send(p);
}

void Transport::addRequest(BaseRequest* request) {
  const uint32_t cookie = request->cookie();
  auto it = m_requests.find(cookie);
  if (it != m_requests.end()) {
    // A reused cookie replaces the old entry; the pointer check keeps a request added twice from
    // being destroyed while it stays in the table.
    if (it->second != request) it->second->destroyRequest();
    it->second = request;
  } else {
    m_requests.emplace(cookie, request);
  }
  m_client->getListener()->onRequestStarted(cookie);
}

void Transport::onResponse(BasePacket* packet) {
  const uint32_t cookie = packet->cookie();
  auto it = m_requests.find(cookie);
  if (it == m_requests.end()) {
    VXLOG(Log::PNC, "UCC:: Request %u not found", cookie);
    return;
  }
  BaseRequest* request = it->second;
  // False leaves the request in the table, so later packets with the same cookie still reach it.
  if (!request->onResponse(packet)) return;
  // The answer's handling may have emptied the table already.
  it = m_requests.find(cookie);
  if (it == m_requests.end() || it->second != request) return;
  m_requests.erase(it);
  request->destroyRequest();
  m_client->getListener()->onRequestFinished(cookie);
}

void Transport::onConnected() {
  const bool loopback = ASIO::isLoopbackHostName(m_targetHost);
  // The refusal comes before the switch to CS_CONNECTED, so raiseError reports a failed connection
  // and not a failed login. A loopback host or allowPlainLogin lets an unencrypted login through.
  if (!m_secureLink && !loopback && !m_info.allowPlainLogin) {
    // The Login carries the password: never in clear to another machine.
    VXLOG(Log::FLT, "UCC:: Login to %s refused on a link without TLS", m_targetHost.c_str());
    raiseError(EL_CONNECTION, ERR_NOT_SET,
               "Login refused: the link to the chat server is not encrypted (TLS is off)");
    closeConnection();
    return;
  }
  m_client->setState(CS_CONNECTED);
  ELoginInfo li;
  li.loginFlag = m_info.loginFlag;
  li.loginParam = m_info.loginExtra;
  li.login = m_info.login;
  li.password = m_info.password;
  li.device.appId = m_info.device.appId;
  li.device.appUID = m_info.device.appUID;
  li.device.stdToken = m_info.device.stdToken;
  li.device.voipToken = m_info.device.voipToken;
  LoginRequest* request = new LoginRequest(m_client, li);
  m_client->addUserDataRequest(static_cast<KVPacket*>(request->packet));
  // send uses up one reference and the request keeps its packet, so a second reference is needed.
  request->packet->addRef();
  send(request->packet);
  addRequest(request);
}

void Transport::onClosed() {
  ClientImpl::Ptr hold(m_client);
  // The empty handler carries a reference, so the client outlives this call even if a callback
  // below drops the last other one.
  boost::asio::post(m_client->getIOContext(), [hold] {});
  m_client->onTransportDisconnected();
  // Waiting requests hear abort here; the pass inside resetConnection then removes, without abort,
  // whatever was started meanwhile.
  abortRequests(true);
  resetConnection();
}

void Transport::abortRequests(bool callErrors) {
  // Taken out first: a callback may start new requests.
  std::map<uint32_t, BaseRequest*> requests;
  requests.swap(m_requests);
  for (auto& r : requests) {
    if (callErrors) r.second->abort();
    r.second->destroyRequest();
    m_client->getListener()->onRequestFinished(r.first);
  }
}

void Transport::onAuthSuccess(ContactInfo* contact) {
  m_client->setMyInfo(contact);
  m_client->setState(CS_ESTABLISHED);
  m_client->sendStatus();
}

void Transport::setCurrentSessionTimeout(unsigned seconds) {
  if (!m_stream) {
    VXLOG(Log::PNC, "UCC:: Can't set transport IO Timeout to %u sec", seconds);
    return;
  }
  m_stream->setIOTimeOut(seconds, TIMEOUT_TICKS);
}

void Transport::replaceConnection(ASIO::IOStream* stream) {
  m_stream = stream;
}

void Transport::resetConnection() {
  if (m_connection) {
    if (m_protocol) m_protocol->detach();
    m_connection->postClose(true);
    // The stream owns the protocol and goes with its last reference.
    m_connection.reset();
  }
  m_stream = nullptr;
  m_protocol = nullptr;
  abortRequests(false);
}

void Transport::raiseError(uint32_t level, uint32_t code, const std::string& text) {
  // The client's state picks category and wording: connecting gives EC_CONNECT, connected but not
  // yet logged in EC_AUTH, the default EC_LOST. An error must therefore be raised before the state
  // is changed; for a disconnected client it is just logged.
  const ConnectionState s = m_client->getState();
  if (s == CS_DISCONNECTED) {
    VXLOG(Log::WRN, "UCC:: Ignore error 0x%X '%s; for disconnected client", code, text.c_str());
    return;
  }
  RefObj::Ptr<Error> error(new Error(level), RefCounting::Adopt);
  error->code = code;
  error->details = text;
  switch (s) {
  case CS_CONNECTING:
    error->message = "Can't connect to chat server.";
    error->category = EC_CONNECT;
    break;
  case CS_CONNECTED:
    error->message = "Authentication failed.";
    error->category = EC_AUTH;
    break;
  default:
    error->message = "Connection with chat server lost.";
    error->category = EC_LOST;
    break;
  }
  onError(error.get());
}

void Transport::onError(Error* error) {
  m_client->getListener()->uccError(error);
}

} // namespace UCC
