/*
 * Keeps one call's signalling going over successive WebSocket connections to the border
 * controller. doConnect builds the protocol stack and starts an attempt; the connection protocol
 * calls back with ready, redirect or closed, and m_state decides whether a loss leads to a new
 * attempt or to the end. Commands go through the frame writer of a WS2SIP session that outlives
 * single connections, and the id and key from the welcome let a later connection take up the same
 * session. Timer handlers hold weak references, so a pending timer does not keep the channel
 * alive. StateClosed is reached through terminateChannel, which tells the SIP engine.
 */
#include "WSChannel.h"
#include "Utils/ThreadAnnotations.h"

#include "ASIO/ClientConnection.h"
#include "ASIO/HTTPLogMask.h"
#include "ASIO/HTTPProxyTransport.h"
#include "ASIO/Timer.h"
#include "Exception/Exception.h"
#include "Log/Log.h"
#include "Log/SecretMask.h"
#include "Protocols/HTTP/URL.h"
#include "SBCInfo.h"
#include "SIPEngine.h"
#include "SSL/SSLEngine.h"
#include "SSL/SSLTransport.h"
#include "Utils/HRClock.h"
#include "Utils/functions.h"
#include "Utils/strutils.h"
#include "VoIPService.h"
#include "VoIPSession.h"
#include "WS2SIP.h"
#include "WSCDebugPlugin.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/weak_ptr.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>

namespace kvx {

namespace {

// The cut to 32 bits makes the value wrap about every 49.7 days. Code that needs an elapsed time
// must take the unsigned difference, as connectAfterRedirect does, which stays right across one
// wrap.
uint32_t nowMs() {
  return static_cast<uint32_t>(Utils::HRClock::msec64());
}

// 0: a scheme the channel does not speak; 1: plain (ws, http); 2: secure
// (wss, https).
int schemeKind(const std::string& url) {
  const size_t colon = url.find(':');
  if (colon == std::string::npos) return 0;
  const std::string scheme = url.substr(0, colon);
  if (!strcasecmp(scheme.c_str(), "wss") || !strcasecmp(scheme.c_str(), "https")) return 2;
  if (!strcasecmp(scheme.c_str(), "ws") || !strcasecmp(scheme.c_str(), "http")) return 1;
  return 0;
}

// Why the channel may not move from `from` to `to`, or "" when it may.
std::string refusedMove(const std::string& from, const std::string& to) {
  const int kind = schemeKind(to);
  if (!kind) return "unsupported scheme";
  // The session key travels in the URL, so a move from wss to ws would send it unencrypted. The
  // opposite move, from ws to wss, is allowed.
  if (schemeKind(from) == 2 && kind != 2) return "secure to plain";
  // The URL object is built just to see whether the address parses, so that a malformed one is
  // refused before it replaces the current base URL.
  try {
    Protocols::HTTP::URL check(to);
  } catch (const std::exception& e) {
    return e.what();
  }
  return std::string();
}

// The digit check comes first because strtoul also accepts leading blanks and a sign, and would
// turn "-1" into a huge number. "4294967295" is accepted, "4294967296" is not, and `out` stays
// untouched on failure.
bool parseDecimal(const char* text, uint32_t& out) {
  if (!text || !*text) return false;
  for (const char* p = text; *p; ++p)
    if (*p < '0' || *p > '9') return false;
  errno = 0;
  const unsigned long v = strtoul(text, nullptr, 10);
  if (errno || v > 0xFFFFFFFFul) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

} // namespace

// Overwriting the last 32 bits with 0:1:0:1 gives the text an ending of known length whatever the
// address was. Where zero runs are shortened, 64:ff9b::c000:221 becomes 64:ff9b::1:1 and is
// returned as "64:ff9b::".
std::string WSChannel::ipv6Prefix(const uint8_t address[16]) {
  uint8_t bytes[16];
  memcpy(bytes, address, 16);
  bytes[12] = 0;
  bytes[13] = 1;
  bytes[14] = 0;
  bytes[15] = 1;
  char text[64];
  Utils::ip62str(text, bytes);
  std::string out(text);
  // The last two groups read "1:1": cut them to leave the colon.
  if (out.size() >= 3) out.resize(out.size() - 3);
  return out;
}

WSChannel::WSChannel(const SIPNotice& start)
    : VoIPChannel(start), m_io(SIPEngine::instance()->ioService()), m_ws2sip(true, this),
      m_resume(false), m_state(StateCreated), m_lastConnect(0),
      m_backoff(m_settings.reconnectSpacingMs), m_redirects(0), m_retains(0),
      m_debugRegistered(false) {
  m_reconnectDelayTimer = makeTimer();
  m_reconnectDeadlineTimer = makeTimer();
  m_retryTimer = makeTimer();
  m_info.deserialize(start.attribute("info"));
  // The record is shared with the VoIP session when there is one. It may then carry values from an
  // earlier channel, which is why the gateway URL and the IPv6 prefix are emptied below.
  if (session()) m_sbc = session()->sbcInfo();
  if (!m_sbc) m_sbc = RefObj::Ptr<SBCInfo>(new SBCInfo(), RefCounting::Adopt);
  m_sbc->setGwURL(std::string());
  m_sbc->setIpv6Prefix(std::string());
  m_sbc->setSid(m_info.sessionId);
  // A nonzero session id means that an existing session is taken over: m_resume makes the first
  // connection ask for mode=replace and the first invite carry a REFRESH. With id 0 the
  // environment may supply the pair instead, and a WS_SID of 0 still starts a new session.
  if (m_info.sessionId) {
    m_sbc->setKey(m_info.key);
    m_resume = true;
  } else {
    const char* sid = getenv("WS_SID");
    const char* key = getenv("WS_KEY");
    if (sid && key) {
      uint32_t s = 0, k = 0;
      if (parseDecimal(sid, s) && parseDecimal(key, k)) {
        // The key is a credential of the WS2SIP session: never logged.
        VXLOG(Log::INF, "Use WS_SID=[%s] and WS_KEY=[***] env vars", sid);
        m_sbc->setSid(s);
        m_sbc->setKey(k);
        m_resume = s != 0;
      } else {
        VXLOG(Log::WRN, "Ignore WS_SID/WS_KEY env vars: not decimal numbers");
      }
    }
  }
  if (WSCDebugPlugin* p = WSCDebugPlugin::s_instance) {
    p->addChannel(this);
    m_debugRegistered = true;
  }
}

WSChannel::~WSChannel() {
  unregisterDebug();
  m_reconnectDelayTimer->stop();
  m_reconnectDeadlineTimer->stop();
  m_retryTimer->stop();
  stopQueueTimers();
  if (m_connection) m_connection->postClose(true);
}

// Reached from closeChannel, terminateChannel and the destructor; the flag lets just the first
// call through to the plugin. s_instance is read again because the plugin may have been destroyed
// since the channel registered.
void WSChannel::unregisterDebug() {
  if (!m_debugRegistered) return;
  m_debugRegistered = false;
  if (WSCDebugPlugin* p = WSCDebugPlugin::s_instance) p->delChannel(this);
}

RefObj::Ptr<ASIO::Timer> WSChannel::makeTimer() {
  return RefObj::Ptr<ASIO::Timer>(new ASIO::Timer(m_io), RefCounting::Adopt);
}

std::string WSChannel::baseURL() const {
  Utils::LockGuard<Utils::Mutex> lock(m_infoMutex);
  return m_info.sbcURL;
}

void WSChannel::setBaseURL(const std::string& url) {
  Utils::LockGuard<Utils::Mutex> lock(m_infoMutex);
  m_info.sbcURL = url;
}

void WSChannel::dumpInfo(std::string& out) const {
  std::string number, base;
  {
    // The debug console calls this from outside the channel, so both strings are copied under the
    // lock that setBaseURL takes, and formatted after it is released.
    Utils::LockGuard<Utils::Mutex> lock(m_infoMutex);
    number = m_info.toNumber;
    base = m_info.sbcURL;
  }
  Utils::strcatf(out, "WS Channel %p to:[%s], sid:%u, sbc:%s", static_cast<const void*>(this),
                 Log::maskDestination(number).c_str(), m_sbc->sid(),
                 ASIO::HTTPLogMask::maskURL(base).c_str());
}

// The short form looks like "App_1.0/linux" and goes into the hello; the full form adds " (VOIP
// 1.2.3)" and goes into the upgrade request. Without a running service the name and version are
// left empty.
std::string WSChannel::userAgent(bool full) const {
  VoIPService* s = VoIPService::current();
  std::string ua = s ? s->getAppName() + "_" + s->getAppVersion() + "/" + s->getOSName()
                     : std::string("_/linux");
  if (full) {
    const Utils::Version v = VoIPService::version();
    Utils::strcatf(ua, " (VOIP %i.%i.%i)", v.majorNumber(), v.minorNumber(),
                   static_cast<int>(v.buildNumber()));
  }
  return ua;
}

// --- connection ------------------------------------------------------------------

void WSChannel::doConnect(bool first) {
  std::string url = baseURL();
  const uint32_t sid = m_sbc->sid();
  // A known session is addressed by id and key, so sid 7 with key 42 appends "ws2sip.7?key=42".
  // Nothing is put in between: the base URL has to bring its own trailing separator.
  if (sid)
    Utils::strcatf(url, "ws2sip.%u?key=%u", sid, m_sbc->key());
  else
    url += "ws2sip.new";
  // m_resume is set only together with a nonzero session id, so the URL already has its "?" and
  // "&" is the right separator. A redirect before the first invite repeats the parameter, as
  // sendInvite is what clears the flag.
  if (first && m_resume) url += "&mode=replace";
  const std::string masked = ASIO::HTTPLogMask::maskURL(url);

  Protocols::HTTP::URL u(url);
  const int kind = schemeKind(url);
  if (!kind) Exception::raisef("Unsupported scheme in SBC URL '%s'", masked.c_str());
  const bool secure = kind == 2;
  const std::string host = u.host.str();
  const unsigned port = u.connectPort();

  VoIPService* service = VoIPService::current();
  const std::string proxy =
      service && service->proxyUsageEnabled() ? service->proxyAddress() : std::string();
  if (!proxy.empty())
    VXLOG(Log::INF, "Try call to [%s] via [%s]", masked.c_str(), proxy.c_str());
  else
    VXLOG(Log::INF, "Try call to [%s]", masked.c_str());

  std::string connectHost = host;
  unsigned connectPort = port;
  if (!proxy.empty()) {
    // "proxy:3128" gives port 3128 and a bare "proxy" gives port 80. A port that is not a number,
    // is 0 or exceeds 65535 raises before anything is built.
    const size_t colon = proxy.find(':', 1);
    connectHost = proxy.substr(0, colon);
    connectPort = 80;
    if (colon != std::string::npos) {
      uint32_t p = 0;
      if (!parseDecimal(proxy.c_str() + colon + 1, p) || p == 0 || p > 65535)
        Exception::raisef("Bad proxy address [%s]", proxy.c_str());
      connectPort = p;
    }
  }

  std::string hostHeader;
  u.generateHostValue(hostHeader);
  std::string path = u.path.str();
  if (path.empty() || path[0] != '/') path.insert(path.begin(), '/');

  // The stack is built from the top down: WS2SIP, then TLS for a secure URL, then the proxy tunnel
  // next to the socket. The unique_ptr keeps the protocol until a TLS transport has been created
  // for it, so a failure there deletes the protocol and thereby returns its reference to the
  // channel.
  std::unique_ptr<WS2SIP> proto(new WS2SIP(this, path, hostHeader));
  proto->userAgent = userAgent(true);
  Protocols::IProtocol* top = proto.get();
  if (secure) {
    // The certificate is checked against the controller's host name.
    SSLTransport* t = SSLEngine::instance()->createClientTransport(m_io, top, host.c_str());
    if (!t) Exception::raisef("TLS transport cannot be created");
    proto.release();
    top = t;
  } else {
    proto.release();
  }
  if (!proxy.empty()) {
    ASIO::HTTPProxyTransport* tunnel = new ASIO::HTTPProxyTransport(m_io, top);
    tunnel->targetHost = host;
    tunnel->targetPort = port;
    top = tunnel;
  }
  // The start of the attempt is what counts for spacing, both in tryReconnect and in
  // connectAfterRedirect, however long the attempt then takes.
  m_lastConnect = nowMs();
  m_connection.reset(new ASIO::ClientConnection(m_io, top, "ClientConnection"));
  m_connection->setIOTimeOut(m_settings.ioTimeoutSec, m_settings.ioTimeoutSteps);
  m_connection->connect2all(connectHost, static_cast<int>(connectPort),
                            m_settings.connectTimeoutSec);
  // Set last, so a step that raises leaves the old state for the caller to act on.
  m_state = first ? StateConnecting : StateReconnecting;
}

void WSChannel::startCall(const SIPNotice& start) {
  doConnect(true);
  VoIPChannel::startCall(start);
  VoIPClient::CallInfo info;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_infoMutex);
    info = m_info;
  }
  ::WS2SIP::HelloCmd hello;
  hello.version = ::WS2SIP::Version9;
  hello.toNumber = info.toNumber;
  hello.userName = info.userName;
  hello.userEmail = info.userEmail;
  hello.userNumber = info.userNumber;
  hello.userToken = info.userToken;
  hello.ua = userAgent(false);
  hello.rtp = true;
  hello.chat = static_cast<int32_t>(info.chatMode);
  // Written without a flush, since the connection is still being made; the hello waits in the
  // writer and leaves with what is sent next.
  m_ws2sip.frameWriter().writeHello(hello);
}

bool WSChannel::onWSConnectionReady(ASIO::IOStream* stream) {
  // An upgrade can still succeed after the call has ended. Returning false keeps the protocol from
  // attaching the session to that stream.
  if (m_state == StateClosing || m_state == StateClosed) {
    VXLOG(Log::PNC, "WSChannel::onWSConnectionReady() - channel already in state %i", m_state);
    if (stream) stream->postClose(true);
    return false;
  }
  const bool back = m_state == StateReconnecting;
  m_state = StateConnected;
  if (back && session()) session()->linkChanged(true);
  // One address family is recorded and the other emptied, so after a reconnect over a different
  // network the record does not mix values of two connections.
  if (m_connection && m_connection->isIPv6()) {
    VXLOG(Log::INF, "WSChannel connected via IPv6");
    ASIO::IPv6Addr remote;
    m_connection->remoteIPv6(remote);
    const std::string prefix = ipv6Prefix(remote.bytes);
    VXLOG(Log::INF, "WSChannel connected via IPv6 [%s]", prefix.c_str());
    m_sbc->setIpv6Prefix(prefix);
    m_sbc->setLocalIPv4(std::string());
  } else if (m_connection) {
    VXLOG(Log::INF, "WSChannel connected via IPv4");
    char text[16];
    snprintf(text, sizeof(text), "%08X", m_connection->localIp4());
    m_sbc->setLocalIPv4(text);
    m_sbc->setIpv6Prefix(std::string());
  }
  // The connection protocol attaches the stream to the WS2SIP session when
  // this returns: what is written now waits in the session's queue and
  // leaves then, the hello and the first invite in one frame.
  setTransportReady(true);
  flush();
  // The outage is over: its deadline must not end the call later, and the next outage starts with
  // a fresh backoff.
  m_reconnectDeadlineTimer->stop();
  m_backoff.reset();
  return true;
}

void WSChannel::onWSConnectionClosed(ASIO::IOStream* stream, bool recoverable) {
  // The stream may be the connection itself or a layer on top of it, so its lowest stream is
  // compared too. A late close from a connection that a redirect or terminateChannel has already
  // let go matches neither and must not disturb the current one.
  const bool current = stream && m_connection &&
                       (stream == m_connection.get() || stream->llIOStream() == m_connection.get());
  if (!current) {
    if (m_connection)
      VXLOG(Log::WRN, "WSChannel::onWSConnectionClosed(%p (ll: %p)) - current connection is %p",
            static_cast<void*>(stream), static_cast<void*>(stream ? stream->llIOStream() : nullptr),
            static_cast<void*>(m_connection.get()));
    return;
  }
  setTransportReady(false);
  // The stream is still in its own call: let it go afterwards.
  boost::shared_ptr<ASIO::ClientConnection> gone;
  gone.swap(m_connection);
  boost::asio::post(m_io, [gone] {});
  if (m_ws2sip.getConnection().get() == stream) m_ws2sip.detachConnection(stream);
  // A failed handshake arrives here as not recoverable and ends the channel in whatever state it
  // is, even during a reconnect.
  if (!recoverable) {
    terminateChannel();
    return;
  }
  // A loss while connected arms the deadline and falls through to the first attempt. A loss while
  // reconnecting goes straight to the next attempt without arming it again, so the deadline runs
  // from the start of the outage. Before the first connection, or once closing has begun, a loss
  // ends the channel.
  switch (m_state) {
  case StateConnecting:
  case StateClosing:
    terminateChannel();
    break;
  case StateConnected: {
    boost::weak_ptr<WSChannel> weak = shared_from_this();
    m_reconnectDeadlineTimer->oneShot(m_settings.reconnectDeadlineMs, [weak] {
      if (auto c = weak.lock()) c->iosReconnectTimer();
    });
    // Said once an outage: the attempts that follow fail or succeed quietly.
    if (session()) session()->linkChanged(false);
    [[fallthrough]];
  }
  case StateReconnecting:
    m_state = StateWaitReconnect;
    tryReconnect();
    break;
  case StateClosed:
    break;
  default:
    VXLOG(Log::PNC, "WSChannel::onWSConnectionClosed() - unsuportet conection state %i", m_state);
    break;
  }
}

void WSChannel::tryReconnect() {
  // The delay timer may fire after the channel was terminated, and must not open a connection
  // then.
  if (m_state != StateWaitReconnect) {
    VXLOG(Log::INF, "Ignore tryReconnect for state %i", m_state);
    return;
  }
  const uint32_t wait = m_backoff.waitMs(m_lastConnect, nowMs());
  if (wait == 0) {
    try {
      // Counted before doConnect, so an attempt that raises is counted as well.
      m_backoff.attempted();
      doConnect(false);
    } catch (const std::exception& e) {
      VXLOG(Log::FLT, "WSChannel[%p] reconnect failed: %s", static_cast<void*>(this), e.what());
      terminateChannel();
    }
    return;
  }
  VXLOG(Log::INF, "Try reconnect in %u msec", wait);
  boost::weak_ptr<WSChannel> weak = shared_from_this();
  m_reconnectDelayTimer->oneShot(wait, [weak] {
    if (auto c = weak.lock()) c->tryReconnect();
  });
}

void WSChannel::iosReconnectTimer() {
  // The check matters when the connection came back while this handler was already on its way.
  if (m_state != StateConnected) terminateChannel();
}

void WSChannel::onRedirect(const std::string& url) {
  const std::string current = baseURL();
  if (m_state == StateClosing || m_state == StateClosed) {
    // The call is over: following would hand the session's key to the new
    // address.
    VXLOG(Log::WRN, "WSChannel[%p] ignores a redirect to [%s] in state %i",
          static_cast<void*>(this), ASIO::HTTPLogMask::maskURL(url).c_str(), m_state);
    return;
  }
  VXLOG(Log::INF, "VOIP:: Redirect to new SBC URL [%s] from [%s]",
        ASIO::HTTPLogMask::maskURL(url).c_str(), ASIO::HTTPLogMask::maskURL(current).c_str());
  std::string refused;
  // The order matters: a redirect to the same URL is refused without being counted, and the
  // increment happens before the comparison, so a maximum of 3 allows three redirects and refuses
  // the fourth.
  if (url == current)
    refused = "Try redirect to same URL";
  else if (++m_redirects > m_settings.maxRedirects)
    refused = "Too many redirects in a row";
  else {
    const std::string why = refusedMove(current, url);
    if (!why.empty()) refused = "Redirect refused (" + why + ")";
  }
  if (!refused.empty()) {
    VXLOG(Log::FLT, "WSChannel[%p] %s", static_cast<void*>(this), refused.c_str());
    // The channel is closed before the raise. The exception passes through
    // WS2SIP::verifyHTTPResponse, which reports a failed connection to a channel that by then is
    // already in StateClosed.
    terminateChannel();
    Exception::raise(refused);
  }
  // Once m_connection is empty, the close of the old connection no longer counts as current in
  // onWSConnectionClosed and cannot end the call. The last reference is released by a posted
  // handler because this code runs inside that connection's own call.
  if (m_connection) {
    if (m_ws2sip.getConnection()) m_ws2sip.detachConnection(m_ws2sip.getConnection().get());
    m_connection->postClose(true);
    boost::shared_ptr<ASIO::ClientConnection> gone;
    gone.swap(m_connection);
    boost::asio::post(m_io, [gone] {});
  }
  setTransportReady(false);
  setBaseURL(url);
  m_state = StateConnecting;
  connectAfterRedirect();
}

void WSChannel::connectAfterRedirect() {
  // Also entered from the delay timer: by then the channel may have been closed, or an attempt may
  // already be running.
  if (m_state != StateConnecting || m_connection) return;
  // Attempts start the reconnect spacing apart, redirected or not: a
  // controller that accepts and redirects at once cannot make a storm.
  const uint32_t elapsed = nowMs() - m_lastConnect;
  if (elapsed < m_settings.reconnectSpacingMs) {
    // With a spacing of 1000 ms and an attempt begun 300 ms ago, the wait is 700 ms.
    const uint32_t wait = m_settings.reconnectSpacingMs - elapsed;
    VXLOG(Log::INF, "Try redirected connection in %u msec", wait);
    boost::weak_ptr<WSChannel> weak = shared_from_this();
    m_reconnectDelayTimer->oneShot(wait, [weak] {
      if (auto c = weak.lock()) c->connectAfterRedirect();
    });
    return;
  }
  try {
    // Passing true keeps StateConnecting and, for a session being taken over, mode=replace. Errors
    // are caught here because a timer handler has no caller that could deal with them.
    doConnect(true);
  } catch (const std::exception& e) {
    VXLOG(Log::FLT, "WSChannel[%p] redirect failed: %s", static_cast<void*>(this), e.what());
    terminateChannel();
  }
}

// --- welcome and incoming commands -----------------------------------------------

void WSChannel::setWS2SIPSessionId(unsigned id) {
  // Zero stands for "not set yet". The same id may be set again, as happens when a resumed session
  // is welcomed, but a different one raises.
  const uint32_t current = m_sbc->sid();
  if (current && current != id)
    Exception::raisef("WSChannel::setWS2SIPSessionId() - try set %u but current id is %u", id,
                      current);
  m_sbc->setSid(id);
}

void WSChannel::setWS2SIPSessionKey(unsigned key) {
  const uint32_t current = m_sbc->key();
  if (current && current != key)
    Exception::raisef("WSChannel::setWS2SIPSessionKey() - try set %u but current key is %u", key,
                      current);
  m_sbc->setKey(key);
}

void WSChannel::onWelcome(const ::WS2SIP::WelcomeCmd& cmd) {
  // Both are checked before either is stored.
  const uint32_t sid = m_sbc->sid();
  if (sid && sid != cmd.sid)
    Exception::raisef("WSChannel::setWS2SIPSessionId() - try set %u but current id is %u", cmd.sid,
                      sid);
  // The key setter raises before it stores anything, and the id has been compared above, so a
  // mismatch in either leaves both as they were.
  setWS2SIPSessionKey(cmd.key);
  setWS2SIPSessionId(cmd.sid);
  m_sbc->setVersion(cmd.version);
  m_sbc->setRtpKey(cmd.rtpKey);
  const std::string base = baseURL();
  // The new address takes effect at the next doConnect; the present connection stays. A refused
  // address costs just a warning, and the call goes on with the old one.
  if (!cmd.sbcURL.empty() && cmd.sbcURL != base) {
    const std::string why = refusedMove(base, cmd.sbcURL);
    if (!why.empty()) {
      VXLOG(Log::WRN, "WSChannel[%p] - ignore base URL '%s' (%s), keep '%s'",
            static_cast<void*>(this), ASIO::HTTPLogMask::maskURL(cmd.sbcURL).c_str(), why.c_str(),
            ASIO::HTTPLogMask::maskURL(base).c_str());
    } else {
      VXLOG(Log::INF, "WSChannel[%p] - change base URL from '%s' to '%s'", static_cast<void*>(this),
            ASIO::HTTPLogMask::maskURL(base).c_str(),
            ASIO::HTTPLogMask::maskURL(cmd.sbcURL).c_str());
      setBaseURL(cmd.sbcURL);
    }
  }
  m_sbc->setGwURL(cmd.gwURL);
  m_sbc->setVqr(cmd.vqr);
  m_sbc->setWelcomeTime(nowMs());
  m_sbc->setStun(cmd.stun);
}

void WSChannel::onResponse(int status, const std::string& body) {
  const int head = headType();
  // A response names no request, so it is matched by what is in progress: the head of the queue
  // must be busy and of a type that sends an invite. Anything else is logged and dropped.
  if (!isBusy() || (head != SIPNotice::TypeStart && head != SIPNotice::TypeSetMedia &&
                    head != SIPNotice::TypeHold)) {
    VXLOG(Log::FLT, "WSChannel::onResponse() - response %i without an invite in progress", status);
    return;
  }
  stopInviteDeadline();
  switch (status) {
  case 200: {
    // Read before the answer is applied: the 200 that makes the call active clears the redirect
    // count, while a 200 to a later hold or media change leaves it alone.
    const bool established = callState() == VoIPClient::ST_Active;
    try {
      onSDPAnswer(MediaParams::paramsFromSDPOffer(body, localMedia()));
    } catch (const std::exception& e) {
      onInviteFailed(e.what());
    }
    // A new attempt may be redirected again as often as the first.
    if (!established && callState() == VoIPClient::ST_Active) m_redirects = 0;
    break;
  }
  case 180:
    // The comparison relies on the order of the state values; a late 180 cannot take an active
    // call back to ringing.
    if (callState() < VoIPClient::ST_Active) setCallState(VoIPClient::ST_Ringing);
    break;
  case 491: {
    VXLOG(Log::EVT, "Receive 491 on invite response, repeat last notice in 1-2 seconds");
    // The busy mark must go first, or the queue would still be waiting for an answer when the
    // retry timer calls fixUpNotices.
    clearBusy();
    const unsigned delay = retryDelayMs(m_settings, nowMs());
    VXLOG(Log::INF, "WSChannel[%p] sends the refused request again in %u ms",
          static_cast<void*>(this), delay);
    boost::weak_ptr<WSChannel> weak = shared_from_this();
    m_retryTimer->oneShot(delay, [weak] {
      if (auto c = weak.lock()) c->fixUpNotices();
    });
    break;
  }
  default:
    VXLOG(Log::FLT, "WSChannel::onResponse() - bad response status %i", status);
    onInviteFailed("status " + std::to_string(status));
    break;
  }
}

// The clock's remainder serves as jitter, so two sides whose invites collided are unlikely to
// collide again. With base 1000, spread 1000 and clock 123456 the delay is 1456 ms. A spread of 0
// is taken as 1, which avoids dividing by zero and gives the bare base.
unsigned WSChannel::retryDelayMs(const SignallingSettings& settings, uint32_t nowMs) {
  const unsigned spread = settings.retrySpreadMs ? settings.retrySpreadMs : 1;
  return settings.retryBaseMs + nowMs % spread;
}

void WSChannel::onInvite(const std::string& sdp) {
  // An offer that cannot be parsed or applied is logged and goes no further, so the exception does
  // not reach the code that reads commands.
  try {
    onSDPOffer(MediaParams::paramsFromSDPOffer(sdp, localMedia()));
  } catch (const std::exception& e) {
    VXLOG(Log::FLT, "WSChannel[%p] re-invite refused: %s", static_cast<void*>(this), e.what());
  }
}

void WSChannel::onMessage(const std::string& text) {
  VoIPChannel::onMessage(text);
}

void WSChannel::onChatMessage(const ::WS2SIP::ChatMessage& cmd) {
  VoIPClient::ChatMessage chat;
  chat.from = cmd.fromSID;
  chat.to = cmd.toSID;
  chat.text = cmd.text;
  chat.meta = cmd.meta;
  VoIPChannel::onChatMessage(chat);
}

void WSChannel::onStoped(const std::string& reason) {
  VXLOG(Log::INF, "Receive STOPED with reason '%s'", reason.c_str());
  // Reported right away, because closing an attached connection finishes only when
  // onWSConnectionClosed is called.
  setCallState(VoIPClient::ST_Disconnecting);
  closeChannel();
}

void WSChannel::onConnectionReplaced() {
  VXLOG(Log::INF, "Receive REPLACED ");
  setCallState(VoIPClient::ST_Disconnecting);
  closeChannel();
}

void WSChannel::onHello(const ::WS2SIP::HelloCmd& cmd) {
  VXLOG(Log::PNC, "Server sent HELLO ??? [%s, %s, %s]", cmd.userName.c_str(), cmd.userEmail.c_str(),
        Log::maskDestination(cmd.toNumber).c_str());
}

void WSChannel::onDTMF(const std::string& event) {
  VXLOG(Log::PNC, "Bridge send DTMF [%s]", event.c_str());
}

void WSChannel::onASNMode(bool) {
  VXLOG(Log::PNC, "Bridge send ASN mode");
}

// --- sending ----------------------------------------------------------------------

void WSChannel::flush() {
  // The writer's buffer begins with space reserved for the frame header; a text no longer than
  // that holds no command, and flushing it would send an empty frame.
  if (m_ws2sip.frameWriter().text.size() > XFL::BaseFrameWriter::HeaderArea)
    m_ws2sip.frameWriter().doFlush();
}

void WSChannel::sendInvite(const boost::shared_ptr<MediaParams>& params) {
  m_ws2sip.frameWriter().writeInvite(params->sdpOffer());
  // The refresh request follows the first invite in the same flush, and clearing the flag keeps
  // later invites from repeating it.
  if (m_resume) {
    m_ws2sip.frameWriter().writeMessage("REFRESH 0");
    m_resume = false;
  }
  flush();
}

void WSChannel::sendResponse(const boost::shared_ptr<MediaParams>& params) {
  m_ws2sip.frameWriter().writeResponse(200, params->sdpOffer());
  flush();
}

void WSChannel::sendMessage(const std::string& text) {
  m_ws2sip.frameWriter().writeMessage(text);
  flush();
}

void WSChannel::sendVQR(const std::string& report) {
  m_ws2sip.frameWriter().writeVQR(report);
  flush();
}

void WSChannel::sendChatMessage(const VoIPClient::ChatMessage& chat) {
  ::WS2SIP::ChatMessage cmd;
  cmd.fromSID = chat.from;
  cmd.toSID = chat.to;
  cmd.text = chat.text;
  cmd.meta = chat.meta;
  m_ws2sip.frameWriter().writeChatMessage(cmd);
  flush();
}

bool WSChannel::sendStopAndClose() {
  // False tells terminateChannel that no stream is attached to the session, so a connection still
  // being made has to be closed directly. Otherwise the stop command is flushed before the
  // WebSocket close, after which nothing more could be sent.
  if (!m_ws2sip.getConnection()) return false;
  m_ws2sip.frameWriter().writeStop("bye");
  flush();
  m_ws2sip.doCloseWS();
  return true;
}

void WSChannel::closeChannel() {
  if (m_state == StateClosed) return;
  unregisterDebug();
  if (!m_ws2sip.getConnection()) {
    terminateChannel();
    return;
  }
  try {
    // Set before sending, so that a close reported from now on is taken as the end of the call and
    // not as an outage. onWSConnectionClosed then completes the work through terminateChannel.
    m_state = StateClosing;
    sendStopAndClose();
  } catch (const std::exception& e) {
    VXLOG(Log::FLT, "Exception on close WSChannel: %s", e.what());
    terminateChannel();
  }
}

void WSChannel::terminateChannel() {
  // A failed connection, a timer and a closing call can each lead here; the first to finish does
  // the work and later calls return.
  if (m_state == StateClosed) return;
  unregisterDebug();
  try {
    if (!sendStopAndClose() && m_connection) {
      boost::shared_ptr<ASIO::ClientConnection> attempt;
      // Taken out of m_connection before it is closed, so its close report is not treated as that
      // of the current connection.
      attempt.swap(m_connection);
      attempt->postClose(true);
      boost::asio::post(m_io, [attempt] {});
    }
  } catch (const std::exception& e) {
    VXLOG(Log::FLT, "Exception on terminate WSChannel: %s", e.what());
  }
  m_state = StateClosed;
  setCallState(VoIPClient::ST_Disconnecting);
  m_reconnectDeadlineTimer->stop();
  m_reconnectDelayTimer->stop();
  m_retryTimer->stop();
  stopQueueTimers();
  // The engine may drop its reference during the call below; this one keeps the object alive until
  // the function returns. The method must therefore not be called from the destructor, where
  // shared_from_this throws.
  boost::shared_ptr<WSChannel> self = shared_from_this();
  SIPEngine::instance()->onWSChannelClosed(session().get(), this);
}

// --- the connection protocol's reference -------------------------------------------

void WSChannel::retainChannel() {
  // The first retain stores a strong reference to the channel in itself, which turns the count
  // into shared ownership. It needs an owning shared_ptr to exist already, so no connection can be
  // made in the constructor.
  if (m_retains++ == 0) m_retainedSelf = shared_from_this();
}

void WSChannel::releaseChannel() {
  // A bound protocol accounts for 1 and a call in progress makes it 2. When the protocol lets go
  // during that call the count falls to 1, and the channel lives until the call's own release
  // brings it to 0.
  if (--m_retains > 0) return;
  // May be the last reference: nothing of this object is used after it.
  boost::shared_ptr<WSChannel> last;
  last.swap(m_retainedSelf);
}

} // namespace kvx
