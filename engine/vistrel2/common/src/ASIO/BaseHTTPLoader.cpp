/*
 * Loads one HTTP resource over a connection that it builds itself, optionally through TLS and a
 * proxy. run() may begin the TCP connect on the caller's thread; iosRun() then stacks the protocol
 * layers on the event loop, onConnected() sends the request, and onDataReceived() takes the
 * response out of the shared recvBuffer: first the header, then a body that ends by length, by
 * last chunk or by an orderly close. The state field steers each step, and values from 100 up
 * count as finished. The loader is reference counted: queued handlers and running timers hold it,
 * and so does the connection until destroyProtocol().
 */
#include "ASIO/BaseHTTPLoader.h"

#include "ASIO/ClientConnection.h"
#include "ASIO/HTTPLogMask.h"
#include "ASIO/HTTPProxyTransport.h"
#include "ASIO/LoopbackHost.h"
#include "ASIO/Timer.h"
#include "Exception/Exception.h"
#include "Log/Log.h"
#include "Protocols/HTTP/Header.h"
#include "Protocols/HTTP/Lengths.h"
#include "Protocols/HTTP/URL.h"
#include "SSL/SSLEngine.h"
#include "SSL/SSLTransport.h"
#include "Utils/ThreadAffinity.h"
#include "Utils/ThreadAnnotations.h"
#include "Utils/strutils.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include <strings.h>

#include <atomic>
#include <cstring>
#include <memory>

namespace ASIO {

namespace {

// The proxy holds a string, so reading or replacing it needs this lock; the time-out below is a
// single number and an atomic is enough.
Utils::Mutex s_defaultProxyMutex;
BaseHTTPLoader::ProxyInfo s_defaultProxy VX_GUARDED_BY(s_defaultProxyMutex);
// Each loader copies this value in its constructor, so a change reaches loaders built later and
// leaves existing ones as they are.
std::atomic<unsigned> s_defaultHeaderTimeoutMs{BaseHTTPLoader::DefaultResponseHeaderTimeoutMs};

// The view carries its own length, so lengths are compared first and strncasecmp stays within it:
// "https" does not match "http". An empty word matches an empty view without touching its data
// pointer.
bool equalsIC(const Utils::EString& s, const char* word) {
  const size_t n = strlen(word);
  return s.length() == n && (n == 0 || strncasecmp(s.data(), word, n) == 0);
}

bool isSecureScheme(const Utils::EString& scheme) {
  return equalsIC(scheme, "https") || equalsIC(scheme, "wss");
}

// Folds A to Z by hand, so the result does not depend on the process locale.
std::string lower(const Utils::EString& s) {
  std::string out = s.str();
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// "scheme://host:port", lower case, with the effective port.
std::string originOf(const Protocols::HTTP::URL& u) {
  std::string scheme = lower(u.scheme);
  if (scheme == "wss") scheme = "https";
  if (scheme == "ws") scheme = "http";
  return scheme + "://" + lower(u.host) + ":" + std::to_string(u.connectPort());
}

// A clean end of the peer's data (FIN), as opposed to a reset or a time-out.
bool isCleanEOF(const Error& error) {
  // The number of asio's eof belongs to asio's own error category and equals an unrelated errno
  // value in the system category. The message text is compared as well to tell the two apart.
  static const std::string eofText = boost::system::error_code(boost::asio::error::eof).message();
  return error.isSystem() && error.code() == boost::asio::error::eof && error.message() == eofText;
}

// The loop variable is unsigned, so bytes from 0x80 up, as in UTF-8 text, are not taken for
// negative values below 0x20.
bool hasControlChars(const std::string& s, bool spacesToo) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F || (spacesToo && c == ' ')) return true;
  return false;
}

} // namespace

// ---- ResponseHdr ----

BaseHTTPLoader::ResponseHdr::ResponseHdr()
    : loader(nullptr), contentLength(0), chunked(false), hasContentLength(false) {}

BaseHTTPLoader::ResponseHdr::~ResponseHdr() = default;

void BaseHTTPLoader::ResponseHdr::applyFirstLine(Utils::EString& line) {
  Protocols::HTTP::Response::applyFirstLine(line);
  if (loader) loader->onResponseStatusLine(line, status, reason);
}

// The hook sees the entry before it is checked. A value refused below raises, and
// checkResponseHeader() turns that into a ServerError.
void BaseHTTPLoader::ResponseHdr::addParam(Utils::EString& name, Utils::EString& value) {
  if (loader) loader->onResponseHeaderEntry(name, value);
  if (equalsIC(name, "content-length")) {
    uint64_t v = 0;
    if (!Protocols::HTTP::parseContentLength(value, v))
      Exception::raisef("Bad Content-Length [%.*s]",
                        static_cast<int>(value.length() > 64 ? 64 : value.length()), value.data());
    // Two different lengths leave the body's end in doubt.
    if (hasContentLength && v != contentLength)
      Exception::raisef("Conflicting Content-Length values %lu and %lu",
                        static_cast<unsigned long>(contentLength), static_cast<unsigned long>(v));
    // A repeated field with the same value passes: 10 and 10 is accepted, while 10 and 12 has
    // raised above.
    contentLength = v;
    hasContentLength = true;
  } else if (equalsIC(name, "transfer-encoding")) {
    // The comparison is exact apart from letter case, so a list such as "gzip, chunked" raises
    // instead of handing over a body that would still be encoded.
    if (!equalsIC(value, "chunked"))
      Exception::raisef("Unsuported transfer encoding [%.*s]", static_cast<int>(value.length()),
                        value.data());
    chunked = true;
  } else if (equalsIC(name, "content-type")) {
    contentTypeText = value.str();
    contentTypeValue = Protocols::HTTP::EContentType();
    // Parsing works on the member copy and not on the view passed in, whose bytes in the receive
    // buffer are shifted or overwritten later.
    Utils::EString text(contentTypeText);
    contentTypeValue.parse(text);
  } else if (equalsIC(name, "location")) {
    location = value.str();
  }
}

// Lets one header object serve the next response after doRestart(). firstLinePending must go back
// to true because doParse() uses it to notice a header without a status line. The loader pointer
// stays.
void BaseHTTPLoader::ResponseHdr::reset() {
  firstLinePending = true;
  status = 0;
  reason.clear();
  reasonText.clear();
  contentLength = 0;
  chunked = false;
  hasContentLength = false;
  location.clear();
  contentTypeText.clear();
  contentTypeValue = Protocols::HTTP::EContentType();
}

void BaseHTTPLoader::ResponseHdr::doParse(const void* data, unsigned size) {
  loadData(data, size);
  if (firstLinePending) Exception::raise("Empty HTTP response header");
  reasonText = reason.str();
  // The reason view points into the receive buffer, which moves on.
  reason.clear();
  // A chunked body ends with its last chunk whatever a length field says.
  if (chunked) {
    // Without this, "Content-Length: 0" beside a chunked body would make responseHasNoBody() end
    // the load before the first chunk.
    hasContentLength = false;
    contentLength = 0;
  }
}

// ---- construction and configuration ----

BaseHTTPLoader::BaseHTTPLoader(boost::asio::io_context& ioContext_, unsigned growStep)
    : proxy(DefaultProxy()), secretURL(false), ioTimeoutSec(0),
      responseHeaderTimeoutMs(s_defaultHeaderTimeoutMs.load()), loadTimeoutMs(0), verifyHost(true),
      earlyRequest(false), requestType(Protocols::HTTP::Get), url(nullptr), state(Idle),
      connectionHeader("close"), ioContext(ioContext_), recvBuffer(0), progressive(false),
      skipBytes(0), responseHeader(nullptr), bodyReceived(0), chunkLeft(0), chunkLineKept(0),
      traceBodyReads(true), maxBufferedBody(512u << 20), rawTail(0), m_originHttps(false),
      m_credentialsAllowed(true), m_redirects(0), m_earlyBuilt(false), m_earlySent(0),
      m_earlyConn(nullptr) {
  VXLOG(Log::MA1, "BaseHTTPLoader::BaseHTTPLoader(%p)", static_cast<void*>(this));
  // The step is both the least free room that onConnected() provides for the first read and the
  // smallest enlargement made in onDataReceived().
  recvBuffer.setGrowStep(growStep);
}

BaseHTTPLoader::~BaseHTTPLoader() {
  VXLOG(Log::MA1, "BaseHTTPLoader::~BaseHTTPLoader(%p)", static_cast<void*>(this));
  // No deadline is armed here: an armed one holds the loader.
  delete responseHeader;
  // Both objects are owned through plain pointers and may be null here, when no URL was set or the
  // loader was not run.
  delete url;
}

void BaseHTTPLoader::SetDefaultResponseHeaderTimeoutMs(unsigned ms) {
  s_defaultHeaderTimeoutMs.store(ms);
}

unsigned BaseHTTPLoader::DefaultResponseHeaderTimeoutMsValue() {
  return s_defaultHeaderTimeoutMs.load();
}

void BaseHTTPLoader::setURL(const std::string& text) {
  if (url)
    Exception::raisef("BaseHTTPLoader[%p] Can't set URL [%s]. URL already assigned: [%s]",
                      static_cast<void*>(this), urlTextForLog(text).c_str(), urlForLog().c_str());
  // A line break in the target would split the request line.
  if (hasControlChars(text, false))
    Exception::raisef("Malformed URL '%s'", urlTextForLog(text).c_str());
  // If the URL constructor raises, url stays null and another setURL() call is still possible.
  url = new Protocols::HTTP::URL(text);
  // Redirects leave m_origin alone. A redirect from A to B and back to A therefore sets
  // m_credentialsAllowed to false at B and to true again at A.
  m_origin = originOf(*url);
  m_originHttps = isSecureScheme(url->scheme);
  m_credentialsAllowed = true;
  m_redirects = 0;
}

bool BaseHTTPLoader::parseProxyAddr(const std::string& address, ProxyInfo& p) {
  // The first ':' with at least one character before it.
  const size_t colon = address.find(':', 1);
  if (address.empty() || colon == std::string::npos || colon + 1 >= address.size()) return false;
  p.host = address.substr(0, colon);
  p.port =
      Utils::EString(address.data() + colon + 1, static_cast<unsigned>(address.size() - colon - 1))
          .toUnsigned();
  return true;
}

void BaseHTTPLoader::setProxyAddr(const std::string& address) {
  // Parsing into a temporary keeps the current proxy when the address is malformed.
  ProxyInfo p;
  if (!parseProxyAddr(address, p))
    Exception::raisef("BaseHTTPLoader[%p] - malformend proxy address [%s]",
                      static_cast<void*>(this), address.c_str());
  proxy = p;
}

// Turns the request into a form POST. A 301 or 302 redirect and resetHTTPLoader() both turn it
// back into a GET without a body.
void BaseHTTPLoader::setPostData(const std::string& data) {
  requestType = Protocols::HTTP::Post;
  body = data;
  contentType = "application/x-www-form-urlencoded";
}

void BaseHTTPLoader::SetDefaultProxy(const ProxyInfo& p) {
  Utils::LockGuard<Utils::Mutex> lock(s_defaultProxyMutex);
  s_defaultProxy = p;
}

void BaseHTTPLoader::SetDefaultProxyAddr(const std::string& address) {
  ProxyInfo p;
  if (!parseProxyAddr(address, p)) {
    // Unlike setProxyAddr(), a malformed address is logged and not raised, and the earlier default
    // stays in force.
    VXLOG(Log::PNC, "BaseHTTPLoader - malformend default proxy address [%s]", address.c_str());
    return;
  }
  SetDefaultProxy(p);
}

BaseHTTPLoader::ProxyInfo BaseHTTPLoader::DefaultProxy() {
  Utils::LockGuard<Utils::Mutex> lock(s_defaultProxyMutex);
  // Returns a copy made under the lock, so the caller keeps no reference to the shared value.
  return s_defaultProxy;
}

const char* BaseHTTPLoader::ert2str(unsigned type) {
  switch (type) {
  case NetworkError:
    return "network";
  case ServerError:
    return "server";
  default:
    return "unknown";
  }
}

std::string BaseHTTPLoader::urlForLog() const {
  return url ? urlTextForLog(url->url) : std::string();
}

std::string BaseHTTPLoader::urlTextForLog(const std::string& text) const {
  if (!secretURL) return HTTPLogMask::maskURL(text);
  const size_t slashes = text.find("//");
  const size_t end = slashes == std::string::npos ? 0 : text.find_first_of("/?#", slashes + 2);
  return HTTPLogMask::maskURL(text.substr(0, end == std::string::npos ? text.size() : end)) +
         "/***";
}

// ---- running ----

void BaseHTTPLoader::run() {
  if (!url)
    Exception::raisef("Can't run BaseHTTPLoader[%p] without a URL", static_cast<void*>(this));
  if (state != Idle)
    Exception::raisef("Can't run BaseHTTPLoader[%p] twice", static_cast<void*>(this));
  // Set before anything is queued, so a second run() raises at once and iosRun() can tell whether
  // a close or reset came in between.
  state = Connecting;
  // The TCP connect to an address literal needs nothing from the loop: it is
  // made here, on the thread that starts the request (on loopback the whole
  // handshake runs inside the call), and the connection on the loop goes on
  // with its outcome. Requests started from several threads then connect in
  // parallel instead of one after the other on the loop.
  if (!endpointCheck)
    m_early = proxy.isSet()
                  ? EarlyConnect::start(proxy.host, static_cast<int>(proxy.port))
                  : EarlyConnect::start(url->host.str(), static_cast<int>(url->connectPort()));
  // The request can go out early only on a direct, unencrypted connection that is already up: TLS
  // needs its handshake first, and a proxy connection is left to the loop.
  if (earlyRequest && m_early && m_early->established() && !proxy.isSet() &&
      !isSecureScheme(url->scheme)) {
    try {
      // Here generateRequestHdr() and completeRequestBuf() run on the caller's thread, and on a
      // first run before responseHeader exists. An override must not rely on either.
      buildRequest(m_earlyRequest);
      m_earlyBuilt = true;
      // The socket may take just part of the request. The count is kept so that sendRequest() can
      // send the rest.
      m_earlySent = m_early->write(m_earlyRequest.data(), m_earlyRequest.size());
    } catch (const std::exception&) {
      // Built again on the loop, where the failure is reported.
      m_earlyRequest.clear();
      m_earlyBuilt = false;
    }
  }
  // The captured pointer keeps the loader alive until the handler has run. dispatch() runs it at
  // once when run() is called on the loop's thread, so hooks may be called before run() returns.
  RefObj::Ptr<BaseHTTPLoader> self(this);
  boost::asio::dispatch(ioContext, [self] { self->iosRun(); });
}

void BaseHTTPLoader::close() {
  RefObj::Ptr<BaseHTTPLoader> self(this);
  boost::asio::dispatch(ioContext, [self] { self->iosClose(); });
}

void BaseHTTPLoader::iosRun() {
  VX_DCHECK_ON(ioContext);
  VXLOG(Log::EVT, "BaseHTTPLoader[%p] - load URL: %s [proxy: %s:%u]", static_cast<void*>(this),
        urlForLog().c_str(), proxy.host.c_str(), proxy.port);
  // Made once and reused by restarts; resetHTTPLoader() deletes it, after which
  // onResponseHeaderCreated() is called again on the next run.
  if (!responseHeader) {
    responseHeader = createResponseHeader();
    onResponseHeaderCreated();
  }
  // Closed (or reset) while the start was queued.
  if (state != Connecting) {
    m_early.reset();
    return;
  }
  // Armed before the connection starts, so the limit covers name look-up, connecting and the TLS
  // handshake as well as the wait for the server.
  armResponseHeaderDeadline();
  // The timer is made just once per load: a redirect comes through here again, finds it present,
  // and gets no fresh allowance for the whole load.
  if (loadTimeoutMs && !m_loadTimer) {
    m_loadTimer = RefObj::Ptr<Timer>(new Timer(ioContext), RefCounting::Adopt);
    RefObj::Ptr<BaseHTTPLoader> self(this);
    m_loadTimer->oneShot(loadTimeoutMs, [self] { self->onDeadline(true); });
  }
  // This reference belongs to the connection. It is given back by destroyProtocol(), by
  // doRestart() when it detaches the old connection, or below when no connection came to exist.
  addRef();
  try {
    doStartConnection(this);
    m_early.reset();
  } catch (const std::exception& e) {
    m_early.reset();
    // A refused endpoint or a TLS set-up failure raises before connection is set, so no connection
    // will call destroyProtocol(). The handler that called iosRun() still holds the loader, so
    // this release does not destroy it.
    if (!connection) release();
    raiseLoadError(NetworkError, -1, e.what());
    return;
  }
  // run() changed the state without telling the hook, on the caller's thread; the report is made
  // here on the loop. It is left out if connecting has already moved the state on.
  if (state == Connecting) onStateChanged();
}

void BaseHTTPLoader::iosClose() {
  VX_DCHECK_ON(ioContext);
  stopDeadlines();
  // A load that already ended as Completed or Failed keeps that state; Closed marks one that was
  // stopped before its end.
  if (state < 100) {
    state = Closed;
    onStateChanged();
  }
  if (connection) {
    VXLOG(Log::WRN, "Close HTTP loader %p with active connection", static_cast<void*>(this));
    // The member is emptied before close(), because close() may call onClose() on this loader. It
    // then finds no connection to let go, and the local pointer keeps the object alive during the
    // call.
    boost::shared_ptr<IOStream> c;
    c.swap(connection);
    c->close();
  }
}

void BaseHTTPLoader::setState(unsigned s) {
  state = s;
  if (s >= 100) stopDeadlines();
  onStateChanged();
}

void BaseHTTPLoader::armResponseHeaderDeadline() {
  if (!responseHeaderTimeoutMs) return;
  // The steady clock is used so that a change of the system's wall-clock time does not move the
  // deadline.
  m_headerDeadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(responseHeaderTimeoutMs);
  if (!m_headerTimer) m_headerTimer = RefObj::Ptr<Timer>(new Timer(ioContext), RefCounting::Adopt);
  // A wait already running ends before the new deadline and then waits for
  // the rest (onDeadline): moving the deadline on, as every request written
  // out does, costs no cancel and no new wait.
  if (m_headerTimer->isActive()) return;
  RefObj::Ptr<BaseHTTPLoader> self(this);
  m_headerTimer->oneShot(responseHeaderTimeoutMs, [self] { self->onDeadline(false); });
}

// The timers' callbacks hold the loader: stopping them lets it go.
void BaseHTTPLoader::stopDeadlines() {
  if (m_headerTimer) m_headerTimer->stop();
  if (m_loadTimer) m_loadTimer->stop();
}

void BaseHTTPLoader::onDeadline(bool wholeLoad) {
  // The header limit no longer matters once the body is arriving; the whole-load limit applies
  // until the load is finished.
  if (state >= 100 || (!wholeLoad && state >= ReceivingBody)) return;
  if (!wholeLoad) {
    // With a limit of 30000 ms armed at 0 s and moved on at 5 s, the timer fires at 30 s, finds 5
    // s left and waits 5000 ms more.
    const std::chrono::steady_clock::duration left =
        m_headerDeadline - std::chrono::steady_clock::now();
    if (left > std::chrono::steady_clock::duration::zero()) {
      RefObj::Ptr<BaseHTTPLoader> self(this);
      // Rounding up keeps a remainder below one millisecond from becoming a wait of 0: 0.4 ms
      // waits 1 ms.
      m_headerTimer->oneShot(
          static_cast<unsigned>(std::chrono::ceil<std::chrono::milliseconds>(left).count()),
          [self] { self->onDeadline(false); });
      return;
    }
  }
  VXLOG(Log::WRN, "BaseHTTPLoader[%p] %s not complete within %u ms", static_cast<void*>(this),
        wholeLoad ? "load" : "response header",
        wholeLoad ? loadTimeoutMs : responseHeaderTimeoutMs);
  raiseLoadError(NetworkError, 110, "IO Timeout");
}

// The test for a running timer keeps a late report of written data from starting a deadline that
// was stopped or is switched off.
void BaseHTTPLoader::onAllBuffersWriten(IOStream*) {
  // A request body that takes long to go out is no reason to fail: the
  // server's time starts when it has all of it.
  if (state < ReceivingBody && m_headerTimer && m_headerTimer->isActive())
    armResponseHeaderDeadline();
}

void BaseHTTPLoader::raiseLoadError(unsigned type, int code, const char* text) {
  if (state >= 100) return;
  // The hook runs before the state changes, so it can still see in which phase the load failed.
  // The check above lets the first failure win: errors that follow from closing the connection are
  // not reported again.
  onExError(type, code, text);
  state = Failed;
  onStateChanged();
  iosClose();
}

void BaseHTTPLoader::resetHTTPLoader() {
  stopDeadlines();
  // iosRun() arms the whole-load timer when this pointer is null, so dropping it gives the next
  // load its own limit. Proxy, time-outs and other settings survive the reset.
  m_loadTimer.reset();
  requestType = Protocols::HTTP::Get;
  state = Idle;
  skipBytes = 0;
  bodyReceived = 0;
  chunkLeft = 0;
  chunkLineKept = 0;
  rawTail = 0;
  if (connection) {
    VXLOG(Log::WRN, "Reset HTTP loader %p with active connection", static_cast<void*>(this));
    Protocols::IProtocol* p = connection->protocol;
    // The link is cut before the close, so the old connection has no protocol to call while the
    // loader is being reused for another request.
    connection->protocol = nullptr;
    if (p) p->postDestroyProtocol(connection->ioService());
    connection->postClose(true);
    connection.reset();
  }
  stream = nullptr;
  body.clear();
  contentType.clear();
  recvBuffer.clear();
  delete url;
  url = nullptr;
  delete responseHeader;
  responseHeader = nullptr;
  m_origin.clear();
  m_credentialsAllowed = true;
  m_redirects = 0;
}

// ---- hooks ----

void BaseHTTPLoader::generateRequestHdr(std::string& out, long contentLength) {
  std::string line;
  if (isSecureScheme(url->scheme) || (proxy.host.empty() && proxy.port == 0))
    url->generateRequestLine(requestType, line);
  else {
    // Through a proxy a plain request names the whole URL, but never its
    // fragment.
    Protocols::HTTP::URL::getRequestPrefix(requestType, line);
    line.append(url->url, 0, url->url.find('#'));
    line += " HTTP/1.1\r\n";
  }
  out += line;
  url->generateHostLine(out);
  out += "Pragma: no-cache\r\nCache-Control: no-cache\r\nUser-Agent: Zelq HTTP loader\r\n";
  const bool bodyMethod = requestType == Protocols::HTTP::Post ||
                          requestType == Protocols::HTTP::Put ||
                          requestType == Protocols::HTTP::Patch;
  // POST, PUT and PATCH state their length even when it is 0, so the server does not have to guess
  // whether a body follows. Other methods state it when there is a body, and a negative length
  // writes no length line.
  if ((bodyMethod && contentLength >= 0) || contentLength >= 1) {
    if (!contentType.empty())
      Utils::strcatf(out, "Content-Type: %s\r\nContent-Length: %li\r\n", contentType.c_str(),
                     contentLength);
    else
      Utils::strcatf(out, "Content-Length: %li\r\n", contentLength);
  }
}

void BaseHTTPLoader::completeRequestBuf(std::string& out) {
  if (connectionHeader) {
    out += "Connection: ";
    out += connectionHeader;
    out += "\r\n";
  }
  // The blank line ends the header, so a header line added by an override has to be in the text
  // before this point. generateRequestHdr() leaves the block open for that.
  out += "\r\n";
  out += body;
}

BaseHTTPLoader::ResponseHdr* BaseHTTPLoader::createResponseHeader() {
  return new ResponseHdr();
}

void BaseHTTPLoader::onResponseHeaderCreated() {}

void BaseHTTPLoader::onResponseStatusLine(const Utils::EString&, unsigned, const Utils::EString&) {}

void BaseHTTPLoader::onResponseHeaderEntry(const Utils::EString&, const Utils::EString&) {}

// Called when responseHeader->loader is set. Returning false makes checkResponseHeader() discard
// this header. A hook that has called doRestart(false) returns false so that the next request goes
// out on the same connection.
bool BaseHTTPLoader::onResponseHeaderParsed() {
  return true;
}

void BaseHTTPLoader::doStartConnection(Protocols::IProtocol* top) {
  const bool useProxy = proxy.isSet();
  if (endpointCheck && useProxy) {
    const std::string host = url->host.str();
    boost::asio::ip::address literal;
    const bool allowed = hostAddressLiteral(host, literal)
                             ? endpointCheck(boost::asio::ip::tcp::endpoint(
                                   literal, static_cast<unsigned short>(url->connectPort())))
                             : hostMayBePublic(host);
    if (!allowed) Exception::raisef("Connection to [%s] not allowed", urlForLog().c_str());
  }
  if (isSecureScheme(url->scheme)) {
    const std::string hostName = url->host.str();
    const char* expected = hostName.c_str();
    if (!verifyHost) {
      // Switching the checks off is for local test servers only: a remote
      // host is always checked.
      if (isLoopbackHostName(hostName))
        expected = nullptr;
      else
        VXLOG(Log::WRN, "BaseHTTPLoader[%p] host verification stays on for remote host [%s]",
              static_cast<void*>(this), hostName.c_str());
    }
    SSLTransport* tls = SSLEngine::instance()->createClientTransport(ioContext, top, expected);
    // The stack is built from the top down: each new layer takes the previous one as its upper
    // protocol, ending as loader, TLS, tunnel, TCP connection.
    top = tls;
    if (useProxy) {
      HTTPProxyTransport* tunnel = new HTTPProxyTransport(ioContext, top);
      tunnel->targetHost = hostName;
      tunnel->targetPort = url->connectPort();
      top = tunnel;
    }
  }
  boost::shared_ptr<ClientConnection> c(new ClientConnection(ioContext, top, "ClientConnection"));
  // Stored before the calls below, since iosRun() looks at this member after a raise to decide
  // whether the connection or iosRun() itself gives back the reference.
  connection = c;
  // run() makes no early connect when a check is set, so no attempt is begun before the check is
  // in place.
  if (endpointCheck && !useProxy) c->setEndpointCheck(endpointCheck);
  if (ioTimeoutSec != 0) c->setIOTimeOut(ioTimeoutSec, 4);
  if (m_early) {
    // Not an owning pointer. It is kept for sendRequest(), which compares it with the stream to
    // learn whether the early bytes went out on this connection.
    m_earlyConn = c.get();
    c->useEarly(std::move(m_early));
  }
  if (useProxy)
    c->connect(proxy.host, static_cast<int>(proxy.port), 0);
  else
    c->connect(url->host.str(), static_cast<int>(url->connectPort()), 0);
}

void BaseHTTPLoader::doCloseConnection(IOStream* s) {
  if (s) s->close();
}

void BaseHTTPLoader::doRestart(bool newConnection) {
  if (!newConnection) {
    // The current response's body is dropped as it arrives; only a body of
    // known length can be skipped on a connection that goes on.
    if (responseHeader->chunked || !responseHeader->hasContentLength ||
        responseHeader->contentLength > 0xFFFFFFFFull)
      Exception::raise("Can't reuse the connection after a response without Content-Length");
    // The length is saved before the header is reset. It fits the unsigned counter because longer
    // bodies have raised above.
    skipBytes = static_cast<unsigned>(responseHeader->contentLength);
    // Nothing is sent here: onDataReceived() sends the next request once it has dropped the
    // current header and finds this state.
    state = SendingRequest;
    onStateChanged();
    responseHeader->reset();
    return;
  }
  state = Connecting;
  onStateChanged();
  // A request built by run() belongs to the first connection only.
  m_earlyBuilt = false;
  m_earlyRequest.clear();
  m_earlyConn = nullptr;
  responseHeader->reset();
  recvBuffer.clear();
  skipBytes = 0;
  bodyReceived = 0;
  chunkLeft = 0;
  chunkLineKept = 0;
  rawTail = 0;
  RefObj::Ptr<BaseHTTPLoader> self(this);
  // Posted and not dispatched: iosRun() must run after the old connection is detached below,
  // otherwise the new connection would be the one swapped out and closed.
  boost::asio::post(ioContext, [self] { self->iosRun(); });
  if (connection) {
    boost::shared_ptr<IOStream> old;
    old.swap(connection);
    IOStream* top = stream ? stream : old->hlIOStream();
    // The loader is taken off whichever stream sits directly beneath it, so closing the old stack
    // brings no onClose() to a loader that is already starting again. The release() below stands
    // in for the missing destroyProtocol().
    if (top && top->protocol == static_cast<Protocols::IProtocol*>(this)) top->protocol = nullptr;
    stream = nullptr;
    old->close();
    // The old connection will not call destroyProtocol any more.
    release();
  }
}

void BaseHTTPLoader::buildRequest(std::string& out) {
  generateRequestHdr(out, static_cast<long>(body.size()));
  completeRequestBuf(out);
  if (Log::Logger::isEnabled(Log::IO2)) {
    // The masked copy is made just when this log level is on, and the text to be sent stays
    // unchanged.
    std::string masked = HTTPLogMask::maskHeaderBlock(out.data(), out.size());
    if (secretURL) {
      // "METHOD target HTTP/1.1": the target goes.
      const size_t sp1 = masked.find(' ');
      const size_t sp2 = sp1 == std::string::npos ? sp1 : masked.find(' ', sp1 + 1);
      if (sp2 != std::string::npos) masked.replace(sp1 + 1, sp2 - sp1 - 1, "/***");
    }
    Log::Logger::_sPrintf(Log::IO2, __FILE__, __LINE__, "BaseHTTPLoader [%p] send request:\n%s",
                          static_cast<void*>(this), masked.c_str());
  }
}

void BaseHTTPLoader::sendRequest() {
  if (!stream) Exception::raise("BaseHTTPLoader: no stream to send the request on");
  // Owned here until sendBuffer() takes it over, because building the request can raise.
  std::unique_ptr<Utils::StrBuffer> t(new Utils::StrBuffer());
  if (m_earlyBuilt) {
    // Built by run(); what went out on the early socket is not sent again,
    // and only on that socket did it go out.
    const bool onEarly = m_earlyConn && stream == m_earlyConn && m_earlyConn->onEarlySocket();
    // If 120 of 300 bytes went out early, the remaining 180 are sent now. If the connection ended
    // up on another socket, the count is 0 and the whole request is sent.
    const size_t sent = onEarly ? m_earlySent : 0;
    // Cleared at once, so a later request on the same connection is built afresh.
    m_earlyBuilt = false;
    m_earlyConn = nullptr;
    std::string request;
    request.swap(m_earlyRequest);
    if (sent >= request.size()) return;
    t->str().assign(request, sent, std::string::npos);
  } else {
    buildRequest(t->str());
  }
  stream->sendBuffer(t.release());
}

// Returns true when a body or the end of the load follows, and false when the header is to be
// ignored or a restart is under way. Refusals are raised and reported by checkResponseHeader().
bool BaseHTTPLoader::parseResponse(const void* data, unsigned size) {
  responseHeader->doParse(data, size);
  const unsigned status = responseHeader->status;
  VXLOG(Log::DBG, "BaseHTTPLoader[%p] received HTTP response %u [%s]", static_cast<void*>(this),
        status, responseHeader->reasonText.c_str());
  if (responseHeader->loader && !onResponseHeaderParsed()) return false;
  if (status == 301 || status == 302) {
    if (!onRedirectReceived())
      Exception::raisef("Bad HTTP response status %u [%s]", status,
                        responseHeader->reasonText.c_str());
    // The counter is raised before the test, so MaxRedirects redirects are followed and the next
    // one fails.
    if (++m_redirects > MaxRedirects) Exception::raisef("Too many redirects (%u)", MaxRedirects);
    const std::string& location = responseHeader->location;
    // Spaces are refused here too, because the address goes into the next request line, where a
    // space separates the target from the protocol version.
    if (hasControlChars(location, true))
      Exception::raisef("Malformed URL '%s'", urlTextForLog(location).c_str());
    // Held apart from url until the checks have passed, so a refused redirect leaves the current
    // URL in place for the error log.
    std::unique_ptr<Protocols::HTTP::URL> next(new Protocols::HTTP::URL(location));
    const Utils::EString& scheme = next->scheme;
    if (!equalsIC(scheme, "http") && !equalsIC(scheme, "https") && !equalsIC(scheme, "ws") &&
        !equalsIC(scheme, "wss"))
      Exception::raisef("Unsupported redirect location '%s'", urlTextForLog(location).c_str());
    // The new request is a plain GET, so a body meant for the first address is not sent on to the
    // second.
    requestType = Protocols::HTTP::Get;
    body.clear();
    contentType.clear();
    VXLOG(Log::INF, "BaseHTTPLoader[%p] redirected to: %s", static_cast<void*>(this),
          urlTextForLog(location).c_str());
    // Credentials belong to the first origin: not to another one, and
    // never in clear after a step down from https.
    m_credentialsAllowed = originOf(*next) == m_origin;
    delete url;
    url = next.release();
    doRestart(true);
    return false;
  }
  if (!onFinalResponseReceived())
    Exception::raisef("Bad HTTP response status %u [%s]", status,
                      responseHeader->reasonText.c_str());
  if (responseHasNoBody()) return true;
  prepareDataBuffer();
  if (!responseHeader->hasContentLength && !responseHeader->chunked)
    VXLOG(Log::WRN, "Content length not found in response, and transfer encoding not chunked");
  return true;
}

bool BaseHTTPLoader::responseHasNoBody() const {
  // The answer to HEAD may state the length that a GET would deliver although no body follows, so
  // the method is looked at and not just the length.
  const unsigned status = responseHeader->status;
  return status == 204 || status == 304 || requestType == Protocols::HTTP::Head ||
         (responseHeader->hasContentLength && responseHeader->contentLength == 0);
}

void BaseHTTPLoader::prepareDataBuffer() {
  if (!responseHeader->hasContentLength) return;
  uint64_t want = responseHeader->contentLength;
  if (!progressive && want > maxBufferedBody)
    Exception::raisef("Response body too large (%lu bytes)", static_cast<unsigned long>(want));
  // The buffer still holds the header, which is dropped afterwards.
  const uint64_t cap = progressive ? MaxProgressivePresize : MaxPresize;
  // Caps what is reserved on the strength of a header alone. A longer body still fits, as
  // onDataReceived() enlarges the buffer while data arrives.
  if (want > cap) want = cap;
  want += recvBuffer.size();
  // This may move the buffer, so views into the header must not be used after it.
  if (want > recvBuffer.capacity()) recvBuffer.reserve(static_cast<unsigned>(want));
}

// The argument counts new body bytes. They end rawTail bytes before the end of recvBuffer, since
// in a chunked body undecoded input may lie behind them.
void BaseHTTPLoader::doProcessNewData(unsigned) {}

void BaseHTTPLoader::onStateChanged() {
  VXLOG(Log::INF, "BaseHTTPLoader[%p] state changed to %u", static_cast<void*>(this), state);
}

void BaseHTTPLoader::onError(const char* text) {
  VXLOG(Log::FLT, "BaseHTTPLoader[%p] can't load URL [%s]: %s", static_cast<void*>(this),
        urlForLog().c_str(), text);
}

void BaseHTTPLoader::onExError(unsigned, int, const char* text) {
  onError(text);
}

bool BaseHTTPLoader::onRedirectReceived() {
  return true;
}

bool BaseHTTPLoader::onFinalResponseReceived() {
  return responseHeader->status >= 200 && responseHeader->status <= 299;
}

// ---- protocol side ----

void BaseHTTPLoader::onConnected(IOStream* s) {
  Protocols::IProtocol::onConnected(s);
  s->readMode = IOStream::ReadSome;
  state = SendingRequest;
  onStateChanged();
  // The hook may have closed the loader, in which case no request may go out.
  if (state != SendingRequest) return;
  try {
    sendRequest();
  } catch (const std::exception& e) {
    raiseLoadError(NetworkError, -1, e.what());
    return;
  }
  // Reads go straight into the free end of recvBuffer, so there must be room before the first one
  // is requested.
  if (recvBuffer.capacity() - recvBuffer.size() < recvBuffer.growStep())
    recvBuffer.reserve(recvBuffer.size() + recvBuffer.growStep());
  s->requestData(recvBuffer.data() + recvBuffer.size(), recvBuffer.capacity() - recvBuffer.size());
  // requestData() may already have delivered data or an error, so the state is moved on just if it
  // is still the one set above.
  if (state == SendingRequest) {
    state = WaitingResponse;
    onStateChanged();
  }
}

// On entry data and len describe the bytes just read; on a true return they name the place and
// room for the next read. False means that this stream is to read no further for the loader.
bool BaseHTTPLoader::onDataReceived(IOStream* s, void*& data, unsigned long& len) {
  if (state != ReceivingBody || traceBodyReads)
    VXLOG(Log::DBG, "BaseHTTPLoader[%p] received %u bytes", static_cast<void*>(this),
          static_cast<unsigned>(len));
  if (state >= 100) return false;
  const unsigned room = recvBuffer.capacity() - recvBuffer.size();
  if (len > room || (len > 0 && data != recvBuffer.data() + recvBuffer.size()))
    Exception::raisef("BaseHTTPLoader[%p] %lu bytes outside the receive buffer",
                      static_cast<void*>(this), len);
  // The bytes already lie at the end of the buffer, so just its size is moved.
  recvBuffer.resizeMutableBuffer(recvBuffer.size() + static_cast<unsigned>(len));
  unsigned n = static_cast<unsigned>(len);
  // One read can hold the rest of a skipped body, a header and the start of a body. Each pass
  // takes one of these, until the body handler has run or a pass changes nothing.
  for (;;) {
    const unsigned sizeBefore = recvBuffer.size();
    const unsigned stateBefore = state;
    if (skipBytes > 0) {
      if (skipBytes >= recvBuffer.size()) {
        skipBytes -= recvBuffer.size();
        recvBuffer.clear();
        VXLOG(Log::DBG, "BaseHTTPLoader[%p] skip %u bytes", static_cast<void*>(this), sizeBefore);
        break;
      }
      VXLOG(Log::DBG, "BaseHTTPLoader[%p] skip %u bytes", static_cast<void*>(this), skipBytes);
      // With 100 bytes to skip and 150 in the buffer, 50 remain, and the next pass treats them as
      // the start of the new header.
      recvBuffer.lshift(skipBytes);
      skipBytes = 0;
      n = recvBuffer.size();
    } else if (state == WaitingResponse) {
      if (!checkResponseHeader()) return false;
      // The header is gone, so what is left in the buffer is body data that no handler has counted
      // yet.
      n = recvBuffer.size();
    } else if (state == ReceivingBody) {
      const bool more = responseHeader->chunked ? onNewData_chunked(n) : onNewData_plain(n);
      if (!more) return false;
      break;
    } else
      break;
    // A restart on a new connection took the loader off this stream.
    if (stream != s) return false;
    // An unchanged size and state mean that the header is still incomplete and more input is
    // needed.
    if (recvBuffer.size() == 0 || (recvBuffer.size() == sizeBefore && state == stateBefore)) break;
  }
  if (stream != s || state >= 100) return false;
  if (recvBuffer.size() >= recvBuffer.capacity()) {
    // Grow by the step, and by a quarter of a large buffer so that a long
    // body is not copied over and over.
    unsigned step = recvBuffer.capacity() / 4;
    // With a grow step of 4096, a capacity of 65536 grows by 16384, while 8192 grows by 4096
    // because its quarter is just 2048.
    if (step < recvBuffer.growStep()) step = recvBuffer.growStep();
    recvBuffer.reserve(recvBuffer.capacity() + step);
  }
  // Worked out after the buffer may have been enlarged, because that can change its address.
  data = recvBuffer.data() + recvBuffer.size();
  len = recvBuffer.capacity() - recvBuffer.size();
  // Reached after doRestart(false). Part of the old body may still be on its way; skipBytes
  // removes it before the next header is looked for.
  if (state == SendingRequest) {
    sendRequest();
    if (state == SendingRequest) {
      state = WaitingResponse;
      onStateChanged();
    }
  }
  return true;
}

// Returns false when this stream is to be read no further, and true when the caller may go on, be
// it with a body, an ignored header or an incomplete one.
bool BaseHTTPLoader::checkResponseHeader() {
  const unsigned size =
      Protocols::HTTP::Header::getHeaderSize(recvBuffer.data(), recvBuffer.size());
  if (size == 0) {
    // The limit is tested on unfinished headers too, so a server that sends no end of header
    // cannot make the buffer grow without bound.
    if (recvBuffer.size() > MaxResponseHeader) {
      raiseLoadError(ServerError, 0, "HTTP response header too large");
      return false;
    }
    return true;
  }
  if (size > MaxResponseHeader) {
    raiseLoadError(ServerError, 0, "HTTP response header too large");
    return false;
  }
  if (Log::Logger::isEnabled(Log::DG2)) {
    const std::string masked = HTTPLogMask::maskHeaderBlock(recvBuffer.data(), size);
    Log::Logger::_sPrintf(Log::DG2, __FILE__, __LINE__,
                          "BaseHTTPLoader[%p] HTTP response header received (%u bytes):\n%.*s",
                          static_cast<void*>(this), size, static_cast<int>(masked.size()),
                          masked.data());
  }
  bool ok = false;
  try {
    ok = parseResponse(recvBuffer.data(), size);
  } catch (const std::exception& e) {
    if (state <= 99)
      raiseLoadError(ServerError, static_cast<int>(responseHeader->status), e.what());
    return false;
  }
  if (ok) {
    VXLOG(Log::EVT, "BaseHTTPLoader[%p] response received (content length: %lu, is chunked: %s)",
          static_cast<void*>(this), static_cast<unsigned long>(responseHeader->contentLength),
          responseHeader->chunked ? "YES" : "NO");
    // From here on the buffer starts with the first body byte.
    recvBuffer.lshift(size);
    if (responseHasNoBody()) {
      recvBuffer.clear();
      completeLoad();
      return false;
    }
    bodyReceived = 0;
    chunkLeft = 0;
    chunkLineKept = 0;
    rawTail = 0;
    // Just the header limit ends here; the whole-load timer keeps running through the body.
    if (m_headerTimer) m_headerTimer->stop();
    state = ReceivingBody;
    onStateChanged();
    return true;
  }
  if (recvBuffer.size() > 0) {
    const unsigned headerBytes = size < recvBuffer.size() ? size : recvBuffer.size();
    recvBuffer.lshift(headerBytes);
    if (skipBytes > 0 && recvBuffer.size() >= skipBytes) {
      recvBuffer.lshift(skipBytes);
      skipBytes = 0;
    } else {
      // With 50 bytes to skip and 30 behind the header, the 30 are dropped and 20 remain for the
      // next reads. With 60 behind it, the branch above leaves 10 bytes in the buffer.
      skipBytes -= recvBuffer.size() < skipBytes ? recvBuffer.size() : skipBytes;
      recvBuffer.clear();
    }
    if (recvBuffer.size() > 0)
      VXLOG(Log::PNC, "Remain %u bytes in read buffer after ignored header", recvBuffer.size());
  }
  VXLOG(Log::DBG, "Skip bytes is %u", skipBytes);
  return true;
}

void BaseHTTPLoader::checkBufferedBody(uint64_t total) {
  // A progressive loader hands its data on and is exempt. Otherwise the default limit of 512u <<
  // 20 is 536870912 bytes.
  if (!progressive && total > maxBufferedBody)
    Exception::raisef("Response body too large (%lu bytes)", static_cast<unsigned long>(total));
}

bool BaseHTTPLoader::onNewData_plain(unsigned n) {
  const bool hasLength = responseHeader->hasContentLength;
  const uint64_t length = responseHeader->contentLength;
  if (hasLength && bodyReceived + n > length) {
    const uint64_t excess = bodyReceived + n - length;
    VXLOG(Log::WRN, "BaseHTTPLoader[%p] truncate data from %lu to %lu", static_cast<void*>(this),
          static_cast<unsigned long>(bodyReceived + n), static_cast<unsigned long>(length));
    // With a length of 100, 90 bytes counted and 15 new ones, the last 5 are cut off and 10 are
    // counted.
    recvBuffer.resizeMutableBuffer(recvBuffer.size() - static_cast<unsigned>(excess));
    n -= static_cast<unsigned>(excess);
  }
  bodyReceived += n;
  checkBufferedBody(bodyReceived);
  rawTail = 0;
  if (progressive && n > 0) doProcessNewData(n);
  // The hook may have closed or failed the load, which must not be completed afterwards.
  if (state >= 100) return false;
  // Without a length there is no end to find here; onError() completes the load when the peer
  // closes in an orderly way.
  if (!hasLength || bodyReceived < length) return true;
  VXLOG(Log::EVT, "BaseHTTPLoader[%p] load finished (%lu of %lu bytes)", static_cast<void*>(this),
        static_cast<unsigned long>(bodyReceived), static_cast<unsigned long>(length));
  completeLoad();
  return false;
}

// Decodes in place, so recvBuffer ends up holding body bytes alone. For "4", CR LF, "Wiki", CR LF,
// "0", CR LF, CR LF the 3-byte size line is cut out, 4 bytes are counted, and the last 7 are
// removed at the zero size, leaving "Wiki".
bool BaseHTTPLoader::onNewData_chunked(unsigned n) {
  while (n > 0) {
    if (chunkLeft > 0) {
      const unsigned take = chunkLeft < n ? static_cast<unsigned>(chunkLeft) : n;
      bodyReceived += take;
      chunkLeft -= take;
      n -= take;
      if (progressive) {
        // Tells doProcessNewData() how many undecoded bytes follow the part it may use.
        rawTail = n;
        doProcessNewData(take);
        rawTail = 0;
        if (state >= 100) return false;
      }
      continue;
    }
    // A chunk-size line; the unprocessed text is the last n bytes.
    n += chunkLineKept;
    // Bytes of an unfinished line stay in the buffer and are counted in again. If one read ends
    // with "1" and the next brings "0", CR, LF, then n becomes 4 and the line reads "10", a chunk
    // of 16 bytes.
    chunkLineKept = 0;
    // Counted from the end of the buffer, so the position stays right when doProcessNewData() has
    // removed bytes at the front.
    char* p = recvBuffer.data() + recvBuffer.size() - n;
    unsigned i = 0;
    // Passes over the line break that closes the previous chunk's data, which would otherwise read
    // as an empty size line.
    while (i < n && (p[i] == '\r' || p[i] == '\n' || p[i] == ' ' || p[i] == '\t'))
      ++i;
    const char* lf = static_cast<const char*>(memchr(p + i, '\n', n - i));
    if (!lf) {
      chunkLineKept = n;
      if (n > MaxChunkLine) Exception::raisef("Too large chunk header %u bytes", n);
      return true;
    }
    const unsigned lineEnd = static_cast<unsigned>(lf - p);
    if (lineEnd > MaxChunkLine) Exception::raisef("Too large chunk header %u bytes", lineEnd);
    uint64_t size = 0;
    if (!Protocols::HTTP::parseChunkSize(Utils::EString(p + i, lineEnd - i), size))
      Exception::raisef("Bad chunk size line [%.*s]", static_cast<int>(lineEnd - i), p + i);
    if (size == 0) {
      VXLOG(Log::EVT, "BaseHTTPLoader[%p] load finished (%lu bytes)", static_cast<void*>(this),
            static_cast<unsigned long>(bodyReceived));
      // Trailer fields are not read.
      recvBuffer.resizeMutableBuffer(recvBuffer.size() - n);
      completeLoad();
      return false;
    }
    // Tested with the announced size, so a chunk that goes past the limit is refused before its
    // data is collected.
    checkBufferedBody(bodyReceived + size);
    VXLOG(Log::DBG, "HTTPLoader[%p] new chunk started %lu bytes", static_cast<void*>(this),
          static_cast<unsigned long>(size));
    chunkLeft = size;
    const unsigned cut = lineEnd + 1;
    // Closes the gap left by the size line, so the chunk's data joins the body bytes before it.
    // The ranges overlap, hence memmove.
    memmove(p, p + cut, n - cut);
    recvBuffer.resizeMutableBuffer(recvBuffer.size() - cut);
    n -= cut;
  }
  return true;
}

void BaseHTTPLoader::completeLoad() {
  stopDeadlines();
  // Set before the connection is closed, so that the close which follows is not reported as a lost
  // connection.
  state = Completed;
  onStateChanged();
  boost::shared_ptr<IOStream> c;
  c.swap(connection);
  // The pointer may be null, because the hook above can already have closed or detached the
  // connection.
  if (c) doCloseConnection(c.get());
}

bool BaseHTTPLoader::onIOIdle(int readTicksLeft, int writeTicksLeft) {
  // False just when both counts are equal: 0 and 4 give true, 0 and 0 give false.
  return readTicksLeft != writeTicksLeft;
}

void BaseHTTPLoader::onError(IOStream*, unsigned, const ASIO::Error& error) {
  if (state == ReceivingBody && !responseHeader->chunked && !responseHeader->hasContentLength) {
    // A body without length ends with the connection, but only with an
    // orderly close: a reset or a time-out leaves it truncated.
    if (isCleanEOF(error)) {
      VXLOG(Log::EVT, "BaseHTTPLoader[%p] load finished (%lu bytes by close connection)",
            static_cast<void*>(this), static_cast<unsigned long>(bodyReceived));
      stopDeadlines();
      // The connection is not closed here; the member is let go in onClose().
      state = Completed;
      onStateChanged();
      return;
    }
  }
  if (state < 100) raiseLoadError(NetworkError, error.code(), error.message().c_str());
}

void BaseHTTPLoader::onClose(IOStream*) {
  VXLOG(Log::DBG, "BaseHTTPLoader[%p] - closed (in buffer %u bytes)", static_cast<void*>(this),
        recvBuffer.size());
  // Not owned by the loader, and not to be used once the stream has closed.
  stream = nullptr;
  if (connection) {
    // We are inside the connection's close: let it go after the call.
    boost::shared_ptr<IOStream> c;
    c.swap(connection);
    boost::asio::post(ioContext, [c] {});
  }
  // A close is a failure unless the load had already ended. raiseLoadError() goes on to
  // iosClose(), which finds connection empty and closes nothing a second time.
  if (state < 100)
    raiseLoadError(NetworkError, 0,
                   state == ReceivingBody ? "Connection with server lost" : "Server not respond");
}

void BaseHTTPLoader::destroyProtocol(IOStream*) {
  // Gives back the reference taken in iosRun(). This may destroy the loader, so no member may be
  // touched afterwards.
  release();
}

} // namespace ASIO
