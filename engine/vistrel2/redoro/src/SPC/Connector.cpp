/*
 * Keeps one service session going over a series of connections. connect() writes the hello and
 * doConnect() builds the transport stack; onWelcome() then stores the session id and key, which
 * resumeUrl() puts into the address of later attempts. After a loss, reconnectTimer paces the
 * attempts and lostTimer limits the whole outage, after which the client is told the server is
 * lost. Decoded service records arrive in the on methods, which post them to the client, history
 * or chat list, or hand them directly to NetClient. connection and protocol must be cleared
 * together, as dropConnection() does.
 */
#include "SPC/Connector.h"

#include "ASIO/BaseHTTPLoader.h"
#include "ASIO/ClientConnection.h"
#include "ASIO/HTTPLogMask.h"
#include "ASIO/HTTPProxyTransport.h"
#include "Exception/Exception.h"
#include "Log/Log.h"
#include "Protocols/HTTP/URL.h"
#include "SPC/AChatList.h"
#include "SPC/AClient.h"
#include "SPC/AHistory.h"
#include "SPC/NetClient.h"
#include "SPC/Protocol.h"
#include "SSL/SSLEngine.h"
#include "SSL/SSLTransport.h"
#include "Utils/Version.h"

#include <boost/bind/bind.hpp>

#include <cstdio>
#include <exception>

namespace SPC {

namespace {

// Keeps the unreserved URL characters and writes any other byte as two hex digits: "a/b" becomes
// "a%2Fb", as '/' is 0x2F. The loop variable is unsigned so that bytes from 0x80 up give a table
// index of 8 to 15 rather than a negative one.
std::string percentEncode(const std::string& v) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : v) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

} // namespace

std::string defaultUserAgent() {
  char buf[96];
  snprintf(buf, sizeof buf, "RedORO %u.%u.%u on %s", RedOROVersion.majorNumber(),
           RedOROVersion.minorNumber(), RedOROVersion.buildNumber(), "LINUX");
  return buf;
}

Connector::Connector(NetClient* nc)
    : netClient(nc), protocol(nullptr), session(true, this), ioTimeoutSec(0), lostTimeoutSec(0),
      reconnectTimer(new ASIO::Timer(nc->ioContext), RefCounting::Adopt),
      lostTimer(new ASIO::Timer(nc->ioContext), RefCounting::Adopt) {}

// The timer handlers are bound to the bare this pointer, so the timers are stopped first. The
// protocol is cut off from the client before its connection is asked to close, because that close
// finishes later. Connections still in their closing handshake are held weakly and are closed only
// if they still exist.
Connector::~Connector() {
  reconnectTimer->stop();
  lostTimer->stop();
  if (protocol) protocol->resetNC();
  protocol = nullptr;
  if (connection) connection->postClose(true);
  for (const auto& c : closing)
    if (boost::shared_ptr<ASIO::ClientConnection> s = c.lock()) s->postClose(true);
  // The session must not keep pointing at a stream of ours.
  session.reset();
}

// The writer's buffer starts with room reserved for the frame header, so only a size above
// HeaderArea means that a command is waiting; otherwise no empty frame is sent.
void Connector::flush() {
  if (session.getWriter()->text.size() > XFL::BaseFrameWriter::HeaderArea)
    session.getWriter()->doFlush();
}

// Lets go of the connection without closing it, so callers that want it closed ask for that first.
// protocol is a bare pointer into the connection's transport stack and must not be kept after it.
void Connector::dropConnection() {
  connection.reset();
  protocol = nullptr;
}

// Starts a new session, never a resume. The old connection is closed before session.reset(), so
// its bye is written to the old session and not in front of the new hello. With sessionId empty, a
// loss before the welcome is reported as a lost server instead of being retried. The limits of 16
// and 40 seconds hold until a welcome brings others.
void Connector::connect(const ConnectInfo& info) {
  if (connection) close();
  reconnectTimer->stop();
  lostTimer->stop();
  session.reset();
  sessionId.clear();
  sessionKey.clear();
  ioTimeoutSec = 16;
  lostTimeoutSec = 40;
  SPP::HelloCmd hello;
  hello.version = 0x10002;
  hello.myName = info.myName;
  hello.subscriptionId = info.subscriptionId;
  hello.subscriptionToken = info.subscriptionToken;
  hello.app = info.app;
  hello.ua = info.ua.empty() ? defaultUserAgent() : info.ua;
  try {
    session.frameWriter().writeHello(hello);
  } catch (const Exception& e) {
    // Without its hello the service would not know the session: no attempt.
    VXLOG(Log::FLT, "SPC::Connector %s", e.what());
    NCInternal::io_onError(netClient, 1, 1, e.what());
    NCInternal::io_setState(netClient, AClient::Disconnected);
    return;
  }
  flush();
  serverUrl = info.url;
  doConnect(serverUrl);
}

// Builds the stack from the top down: the protocol, then TLS if the scheme asks for it, then the
// proxy tunnel if a proxy is set, and the socket connection underneath. An exception on the way is
// reported and ends in io_onServerLost() at once, on a reconnect attempt too, without waiting for
// lostTimer.
void Connector::doConnect(const std::string& url) {
  try {
    Protocols::HTTP::URL u(url);
    if (u.host.length() == 0) Exception::raisef("no host in URL");
    const std::string host = u.host.str();
    const bool tls = isSecureScheme(url);
    // The unique_ptr owns the protocol until the TLS transport has been created, so a null
    // transport, which raises, still frees it. After release() the stack is responsible for it,
    // and raw only remembers where it is.
    std::unique_ptr<Protocol> p(new Protocol(netClient, u));
    Protocols::IProtocol* top = p.get();
    Protocol* raw = p.get();
    if (tls) {
      // The certificate is checked against the bare host name; a URL that
      // asks for TLS never falls back to a connection in clear.
      SSLTransport* t =
          SSLEngine::instance()->createClientTransport(netClient->ioContext, top, host.c_str());
      if (!t) Exception::raisef("TLS transport cannot be created");
      p.release();
      top = t;
    } else {
      p.release();
    }
    const ASIO::BaseHTTPLoader::ProxyInfo proxy = ASIO::BaseHTTPLoader::DefaultProxy();
    if (proxy.isSet()) {
      VXLOG(Log::DBG, "SPC:: use HTTP proxy [%s]:[%u] for connection", proxy.host.c_str(),
            proxy.port);
      ASIO::HTTPProxyTransport* tunnel = new ASIO::HTTPProxyTransport(netClient->ioContext, top);
      tunnel->targetHost = host;
      tunnel->targetPort = u.connectPort();
      top = tunnel;
    }
    // A protocol that is being replaced is detached first, so that the end of its connection is
    // not taken for a loss of the new one.
    if (protocol) protocol->resetNC();
    connection.reset(new ASIO::ClientConnection(netClient->ioContext, top, "ClientConnection"));
    protocol = raw;
    // With a proxy the socket goes to the proxy's host and port, and the real target is known only
    // to the tunnel set up above.
    if (proxy.isSet())
      connection->connect2all(proxy.host, static_cast<int>(proxy.port), 30);
    else
      connection->connect2all(host, static_cast<int>(u.connectPort()), 30);
    NCInternal::io_setState(netClient, AClient::Connecting);
  } catch (const std::exception& e) {
    VXLOG(Log::FLT, "SPC::Connector fail start connection to url [%s]: %s",
          ASIO::HTTPLogMask::maskURL(url).c_str(), e.what());
    NCInternal::io_onError(netClient, 1, 1, e.what());
    netClient->io_onServerLost();
  }
}

// The protocol is detached before anything is closed, so a wanted close does not come back as a
// lost connection and start a reconnect. The bye is written and flushed before the session is
// taken off the connection.
void Connector::close() {
  if (connection && protocol) protocol->resetNC();
  session.frameWriter().writeBye(nullptr);
  flush();
  if (connection && protocol && protocol->wsState == Protocols::WEBSocket::WsOpen) {
    // The server must get the bye. Closing the socket at once would lose it
    // whenever input is still unread there (the server's acks): the kernel
    // then resets the connection and drops what it has not sent yet. So the
    // connection lives on by itself through the closing handshake, reading
    // and dropping what still comes, until the server closes or the wait
    // is over.
    session.connection.reset();
    protocol->tryShutDown();
    // Held weakly so that the timer does not prolong the connection's life: if the server closes
    // first, lock() yields nothing and the handler does nothing.
    boost::weak_ptr<ASIO::ClientConnection> c = connection;
    ASIO::Timer::SetTimeout(netClient->ioContext, CloseWaitMs, [c] {
      if (boost::shared_ptr<ASIO::ClientConnection> s = c.lock()) s->postClose(true);
    });
    // Entries whose connection has gone are removed before a new one is added, so repeated
    // connects and closes do not pile them up. erase() returns the next position, so i advances
    // only when an entry is kept.
    for (auto i = closing.begin(); i != closing.end();)
      i = i->expired() ? closing.erase(i) : i + 1;
    closing.push_back(c);
  } else {
    session.doCloseWS();
    if (connection) connection->postClose(true);
  }
  dropConnection();
  reconnectTimer->stop();
  lostTimer->stop();
}

// Ends the closing handshakes without waiting for the timer. The list is swapped out first, so the
// loop runs over a private copy whatever close() sets off, and closing is already empty.
void Connector::abortClosing() {
  std::vector<boost::weak_ptr<ASIO::ClientConnection>> list;
  list.swap(closing);
  for (const auto& c : list)
    if (boost::shared_ptr<ASIO::ClientConnection> s = c.lock()) s->close();
}

// Applies to the current connection only: the value is not stored in ioTimeoutSec.
void Connector::setSessionIOTimeout(unsigned seconds) {
  if (!connection) {
    VXLOG(Log::PNC, "SPC::NetClient[%p] fail to set IO timout, connection not found",
          static_cast<void*>(netClient));
    return;
  }
  connection->setIOTimeOut(seconds, 3);
}

// After a resume the number may already be registered, and then the client is Ready at once; on a
// first connect that has to wait for the registration. Stopping lostTimer ends the outage, so the
// next loss gets the full time again. The result tells the caller whether the connection is still
// wanted.
bool Connector::onConnected() {
  if (netClient->connectWanted && netClient->numberReady)
    NCInternal::io_setState(netClient, AClient::Ready);
  lostTimer->stop();
  return netClient->connectWanted;
}

void Connector::onConnectionClosed(Protocol* p) {
  if (!netClient->connectWanted) return;
  // A connection replaced meanwhile says nothing about the current one.
  if (connection && p != protocol) return;
  dropConnection();
  // Without a session id no welcome has come, so there is nothing to resume and the loss is final.
  if (sessionId.empty()) {
    netClient->io_onServerLost();
    return;
  }
  NCInternal::io_setState(netClient, AClient::Reconnecting);
  reconnectTimer->oneShot(1500, boost::bind(&Connector::onReconnectTimer, this));
  // The timer is started at the first loss and left alone by later failures, so it measures the
  // whole outage. With the initial 40 seconds, attempts follow each failure after 1.5 seconds
  // until 40 seconds from the first loss have passed.
  if (!lostTimer->isActive()) {
    VXLOG(Log::DBG, "Start lost timer %u sec", lostTimeoutSec);
    lostTimer->oneShot(lostTimeoutSec * 1000, boost::bind(&Connector::onLostTimer, this));
  }
}

// Adds the session's credentials to the query: an address without a '?' gets "?sid=...&key=...",
// one that already has a query gets "&sid=...&key=...". Both values are encoded, since a '&' or
// '=' inside them would otherwise split the query.
std::string Connector::resumeUrl() const {
  std::string url = serverUrl;
  url += serverUrl.find('?') == std::string::npos ? '?' : '&';
  url += "sid=" + percentEncode(sessionId) + "&key=" + percentEncode(sessionKey);
  return url;
}

void Connector::onReconnectTimer() {
  doConnect(resumeUrl());
}

// An attempt may still be under way when the time is up. Its protocol is detached before the
// close, so that its end does not schedule another reconnect after the loss has been reported.
void Connector::onLostTimer() {
  reconnectTimer->stop();
  lostTimer->stop();
  if (connection) {
    if (protocol) protocol->resetNC();
    connection->postClose(true);
  }
  dropConnection();
  netClient->io_onServerLost();
}

// Once the id is stored, a dropped connection leads to a reconnect instead of a lost server. A new
// server URL does not move the current connection; it is used from the next attempt on. Zero for
// either timeout keeps the present value. NetClient is told last, when all of this is in place.
void Connector::onWelcome(const SPP::WelcomeCmd& w) {
  sessionId = w.sid;
  sessionKey = w.key;
  if (!w.myURL.empty() && w.myURL != serverUrl) {
    // Only the step from TLS to a connection in clear is refused; a change from clear to TLS, or
    // within the same kind, is accepted.
    if (isSecureScheme(serverUrl) && !isSecureScheme(w.myURL)) {
      VXLOG(Log::WRN, "SPC::Connector ignore server URL [%s] without TLS",
            ASIO::HTTPLogMask::maskURL(w.myURL).c_str());
    } else {
      VXLOG(Log::EVT, "SPC::Connector change server URL from [%s] to [%s]",
            ASIO::HTTPLogMask::maskURL(serverUrl).c_str(),
            ASIO::HTTPLogMask::maskURL(w.myURL).c_str());
      serverUrl = w.myURL;
    }
  }
  if (w.ioTimeout) {
    VXLOG(Log::EVT, "SPC::Connector set connection IO timeout to %u", w.ioTimeout);
    ioTimeoutSec = w.ioTimeout;
    if (connection) connection->setIOTimeOut(ioTimeoutSec, 3);
  }
  if (w.sessionWaitTime) {
    VXLOG(Log::EVT, "SPC::Connector set reconnect timeout to %u", w.sessionWaitTime);
    lostTimeoutSec = w.sessionWaitTime;
  }
  netClient->io_onWelcome(w);
}

// The address is only passed on to the client; the present connection and serverUrl stay as they
// are. The lambda holds its own copy of the string, so it does not depend on the caller's
// reference.
void Connector::onRefer(const std::string& url) {
  VXLOG(Log::INF, "SPC:: receive refer request to url [%s]",
        ASIO::HTTPLogMask::maskURL(url).c_str());
  netClient->postToClient([url](AClient* c) { c->onRefer(url); });
}

void Connector::onRegistered(const std::string& phone) {
  netClient->io_onRegistered(phone);
}

void Connector::onReady(const std::string& phone) {
  netClient->postToClient([phone](AClient* c) { c->onReadyReceived(phone); });
}

void Connector::onSubscriptionChanged() {
  netClient->postToClient([](AClient* c) { c->onSubscriptionChanged(); });
}

void Connector::onACKReceived() {
  netClient->postToClient([](AClient* c) { c->onACKReceived(); });
}

// The service has ended the session, so both timers are stopped and no resume is attempted. If the
// session cannot close the WebSocket itself, the connection is closed directly.
void Connector::onBye(const std::string& reason) {
  if (!netClient->connectWanted) return;
  netClient->io_onBye(reason);
  if (!session.doCloseWS() && connection) connection->postClose(true);
  dropConnection();
  reconnectTimer->stop();
  lostTimer->stop();
}

void Connector::onDevice(const SPP::DeviceInfo& d) {
  // The initialiser goes by position, so it must follow the order of the fields in the client's
  // DeviceInfo.
  DeviceInfo info{d.appId, d.appUID, d.stdToken, d.voipToken};
  netClient->postToClient([info](AClient* c) { c->onDeviceUpdated(info); });
}

void Connector::onHistoryItem(const SPP::HistoryItem& item) {
  netClient->postToHistory([item](AHistory* h) { h->addItem(item); });
}

// Takes the same route as the items themselves, so the history gets the end of a page through the
// queue that brought its entries.
void Connector::onHistoryLoadStatus(uint32_t count, uint64_t lastMTime) {
  netClient->postToHistory(
      [count, lastMTime](AHistory* h) { h->historyListEnd(count, lastMTime); });
}

void Connector::onCHIMarkOld(uint64_t id) {
  netClient->postToHistory([id](AHistory* h) { h->markOldItem(id); });
}

void Connector::onCHIDelete(uint64_t id) {
  netClient->postToHistory([id](AHistory* h) { h->delItem(id); });
}

void Connector::onCHIClear(uint64_t mtime) {
  netClient->postToHistory([mtime](AHistory* h) { h->clearItems(mtime); });
}

void Connector::onVoiceMail(const SPP::VoiceMail& vm) {
  netClient->postToHistory([vm](AHistory* h) { h->addVoiceMail(vm); });
}

void Connector::onVoiceMailListEnd(uint32_t count, uint32_t mtime) {
  netClient->postToHistory([count, mtime](AHistory* h) { h->voiceMailListEnd(count, mtime); });
}

void Connector::onVMMarkOld(const std::string& id) {
  netClient->postToHistory([id](AHistory* h) { h->markOldVoiceMail(id); });
}

void Connector::onVMDelete(const std::string& id) {
  netClient->postToHistory([id](AHistory* h) { h->delVoiceMail(id); });
}

void Connector::onRecording(const SPP::Recording& rec) {
  netClient->postToHistory([rec](AHistory* h) { h->addRecording(rec); });
}

void Connector::onRecListEnd(uint32_t count, uint32_t mtime) {
  netClient->postToHistory([count, mtime](AHistory* h) { h->recListEnd(count, mtime); });
}

void Connector::onRecDelete(const std::string& id) {
  netClient->postToHistory([id](AHistory* h) { h->delRecording(id); });
}

void Connector::onChat(const std::string& remote, uint32_t lastTime) {
  netClient->postToChatList(
      [remote, lastTime](AChatList* l) { l->tryAddNewChat(remote, lastTime); });
}

void Connector::onChatListEnd(uint32_t count, uint32_t lastTime) {
  netClient->postToChatList([count, lastTime](AChatList* l) { l->onChatListEnd(count, lastTime); });
}

// The waiting tasks see the message first, so a deletion can be completed by its confirmation. The
// chat list gets every message as well, whether or not a task recognised it.
void Connector::onSMS(const SPP::SMSMessage& msg) {
  netClient->io_onSMSTasks(msg);
  netClient->postToChatList([msg](AChatList* l) { l->processSMSMessage(msg); });
}

void Connector::onChatHistoryEnd(const std::string& remote, uint32_t count, uint32_t lastTime) {
  netClient->postToChatList(
      [remote, count, lastTime](AChatList* l) { l->onChatHistoryEnd(remote, count, lastTime); });
}

// Calls, like lookup responses and registrations, go straight to NetClient instead of being posted
// to one of the client-side objects.
void Connector::onCall(const SPP::CallInfo& info) {
  netClient->io_onCall(info);
}

void Connector::onNumberLookupResponse(const SPP::LookupResponse& resp) {
  netClient->io_onNumberLookupResponse(resp);
}

} // namespace SPC
