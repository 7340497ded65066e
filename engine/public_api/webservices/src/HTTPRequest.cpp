/*
 * Turns request parameters into an HTTP exchange on an ASIO loader and tells a delegate about
 * progress, success or failure. RequestParams::start copies the parameters, configures the
 * headers, creates the request, fills in URL, body and proxy, and executes it. The loader then
 * drives it through onStateChanged, doProcessNewData and onError. A 2xx body meant for a file is
 * written as it arrives; other bodies stay in recvBuffer until getResponse formats them. Uploads
 * send their body buffer by buffer from an UploadData source. The container keeps its requests
 * listed until they complete, fail or are cancelled.
 */
#include "HTTPRequest.h"
#include "Utils/ThreadAnnotations.h"

#include "SCUploadData.h"
#include "UrlEncode.h"

#include "ASIO/HTTPLogMask.h"
#include "ASIO/IOStream.h"
#include "Auth/AutoHTTP.h"
#include "Auth/BaseHTTP.h"
#include "Auth/NTLM.h"
#include "Exception/Exception.h"
#include "Log/Log.h"
#include "NCrypt/Hash.h"
#include "Protocols/HTTP/Escape.h"
#include "Protocols/HTTP/RequestType.h"
#include "Utils/Version.h"
#include "Utils/functions.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/thread/locks.hpp>

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <utility>

const Utils::Version LibWebServicesVersion(0, 0, 1);

void LibWebServices_DeclareModule(Utils::AppVersion* version) {
  version->addModule("Lib WebServices", LibWebServicesVersion);
}

namespace tvrq {

namespace {

// Bodies longer than this are logged cut, followed by "...".
constexpr size_t LoggedBodyChars = 256;

// Guards s_globalProxy, which setProxy may replace while another thread configures a request.
Utils::Mutex s_globalProxyMutex;
// Fallback for requests without a complete proxy of their own; empty means no fallback.
std::string s_globalProxy;

// The lengths are compared first, so a prefix does not match: "Content" against "Content-Type"
// fails at 7 against 12 characters.
bool equalsIC(const std::string& a, const char* b) {
  return a.size() == strlen(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

// Changes ASCII letters only, whatever the locale is; other bytes pass through as they are.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// A header field name (RFC 9110 token) and a value without line breaks or
// other control bytes (a horizontal tab is allowed in values).
bool isTokenChar(unsigned char c) {
  // Refuses control bytes, the space, DEL and bytes from 0x80 up; the next line refuses the
  // separators.
  if (c <= 0x20 || c >= 0x7F) return false;
  return !strchr("\"(),/:;<=>?@[\\]{}", c);
}

// Throws on an empty name, a name with a non-token character, or a value with a control byte other
// than tab. Refusing CR and LF matters most: configureHeaders joins the entries into raw header
// text, where a line break inside a value would start another header line.
void checkHeaderEntry(const std::string& name, const std::string& value) {
  bool ok = !name.empty();
  for (unsigned char c : name)
    ok = ok && isTokenChar(c);
  for (unsigned char c : value)
    ok = ok && (c == '\t' || (c >= 0x20 && c != 0x7F));
  // The name may be shown; the value may be a secret.
  if (!ok) Exception::raisef("Refused header entry [%s]", ASIO::HTTPLogMask::maskURL(name).c_str());
}

typedef std::vector<std::pair<std::string, std::string>> EntryList;

// name=value pairs, escaped as the parameter builder escapes them, joined
// by '&': the map's in key order, then the list's in its order.
// (Whole strings: a NUL byte is escaped, not an end.)
void addPair(std::string& out, const std::string& name, const std::string& value) {
  if (!out.empty()) out += '&';
  Protocols::HTTP::appendEscapedString(out, Utils::EString(name));
  out += '=';
  Protocols::HTTP::appendEscapedString(out, Utils::EString(value));
}

// A map {b: 2, a: 1} with the list [(a, 3)] gives a=1&b=2&a=3. A repeated name has to come through
// the list, since the map holds one value for each name.
std::string formEncode(const std::map<std::string, std::string>& params, const EntryList& list) {
  std::string out;
  for (const auto& p : params)
    addPair(out, p.first, p.second);
  for (const auto& p : list)
    addPair(out, p.first, p.second);
  return out;
}

// The URL may already have a query: page?x=1 with a=2 becomes page?x=1&a=2, while plain page
// becomes page?a=2. Without parameters the URL is returned as given, with no '?' added.
std::string withQuery(const std::string& url, const std::map<std::string, std::string>& params,
                      const EntryList& list) {
  if (params.empty() && list.empty()) return url;
  std::string out = url;
  out += url.find('?') == std::string::npos ? '?' : '&';
  out += formEncode(params, list);
  return out;
}

// Results of writeWholeFile, kept apart so that formatResponse can tell a file that could not be
// created from one that could not be written.
enum { WriteOk = 0, WriteCannotOpen = 1, WriteFailed = 2 };

// Writes data to a new file beside path and renames it over path once all of
// it was written: a download that fails leaves the old file as it was.
int writeWholeFile(const std::string& path, const std::string& data, const char* openedText) {
  // mkstemp replaces the six X characters in place, so tmp holds the real name afterwards. A file
  // in the same directory is normally on the same file system, which rename needs to replace path
  // in one step.
  std::string tmp = path + ".partXXXXXX";
  const int fd = mkstemp(&tmp[0]);
  if (fd < 0) return WriteCannotOpen;
  // mkstemp makes the file 0600; a download is an ordinary file.
  const mode_t mask = umask(0);
  // The mask can only be read by setting it, so it is put back at once. With a mask of 022 the
  // file gets 0666 & ~022 = 0644.
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  VXLOG(Log::EVT, "%s%s", openedText, path.c_str());
  bool ok = true;
  // write may take fewer bytes than asked for, so the loop goes on from done. EINTR repeats the
  // same write; another error or a return of 0 ends the loop with ok false.
  for (size_t done = 0; ok && done < data.size();) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // close stands first so that it also runs after a failed write. Its own failure counts, because
  // some file systems report a write error only at that point.
  ok = ::close(fd) == 0 && ok;
  ok = ok && rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) {
    unlink(tmp.c_str());
    return WriteFailed;
  }
  return WriteOk;
}

// Expects lower case. configureLoader branches over the same five names, so a method added here
// needs a branch there too.
bool knownMethod(const std::string& m) {
  return m == "get" || m == "post" || m == "patch" || m == "put" || m == "delete";
}

// Each byte gives two digits, the high half first: 0x3F becomes "3f".
std::string hexLower(const unsigned char* d, unsigned n) {
  static const char h[] = "0123456789abcdef";
  std::string s(2 * n, '0');
  for (unsigned i = 0; i < n; ++i) {
    s[2 * i] = h[d[i] >> 4];
    s[2 * i + 1] = h[d[i] & 15];
  }
  return s;
}

// Masks before cutting, because a secret cut in half might no longer be recognised. With cut set,
// a masked text of 300 characters becomes its first 256 plus "...", 259 in all.
std::string forLog(const std::string& text, bool cut) {
  std::string masked = ASIO::HTTPLogMask::maskBodySecrets(text);
  if (cut && masked.size() > LoggedBodyChars) {
    masked.resize(LoggedBodyChars);
    masked += "...";
  }
  return masked;
}

} // namespace

// ---- Response, delegate ----

HTTPRequest::Response::~Response() = default;

HTTPRequest::HTTPRequestDelegate::~HTTPRequestDelegate() = default;

// Default for delegates that do not tell the two directions apart: upload counts arrive as
// ordinary progress.
void HTTPRequest::HTTPRequestDelegate::onRequestUploadProgress(RefObj::Ptr<HTTPRequest> request,
                                                               unsigned long done,
                                                               unsigned long total) {
  onRequestProgress(request, done, total);
}

// ---- RequestParams ----

HTTPRequest::RequestParams::RequestParams()
    : format(Response::Auto), method("get"), proxyPort(0), reportProgress(false),
      reportUploadProgress(false), ioTimeout(80), upload(false), openedText("Opened ") {}

// Returns a copy, which stays usable after the lock is released.
std::string HTTPRequest::RequestParams::globalProxy() {
  Utils::LockGuard<Utils::Mutex> lock(s_globalProxyMutex);
  return s_globalProxy;
}

// Affects requests configured from now on; a request already created got its proxy in
// configureLoader.
void HTTPRequest::setProxy(const std::string& address) {
  Utils::LockGuard<Utils::Mutex> lock(s_globalProxyMutex);
  s_globalProxy = address;
}

// Works on a copy because createRequest changes the parameters it is called on. beforeExecute gets
// the request configured but not yet running. When createRequest throws, beforeExecute has not
// been called; when execute throws, it has, and the caller must undo what it did there.
RefObj::Ptr<HTTPRequest> HTTPRequest::RequestParams::start(
    const RequestParams& params, boost::asio::io_context& io, HTTPRequestDelegate* delegate,
    const std::function<void(const RefObj::Ptr<HTTPRequest>&)>& beforeExecute) {
  RequestParams copy(params);
  RefObj::Ptr<HTTPRequest> request = copy.createRequest(io, delegate);
  // A negative timeout becomes 0 here, where a plain cast would turn it into a huge unsigned
  // number.
  request->ioTimeoutSec = copy.ioTimeout > 0 ? static_cast<unsigned>(copy.ioTimeout) : 0;
  if (beforeExecute) beforeExecute(request);
  try {
    request->execute();
  } catch (const std::exception& e) {
    VXLOG(Log::WRN, "Error starting HTTP request: %s", e.what());
    throw;
  }
  return request;
}

// The order counts. The method is checked before a plugin or request exists, so a refusal leaves
// nothing to release. configureHeaders runs before construction, because it fills headerText and
// contentType in the parameters handed to the constructor. configureLoader runs last, because it
// writes into the finished loader and reads contentType.
RefObj::Ptr<HTTPRequest> HTTPRequest::RequestParams::createRequest(boost::asio::io_context& io,
                                                                   HTTPRequestDelegate* delegate) {
  // This only warns, and the request is still made. A token, or a user together with a password,
  // counts as credentials whichever scheme is named.
  if (!auth.empty() && token.empty() && (user.empty() || password.empty()))
    VXLOG(Log::WRN, "Missing credentials for auth: %s", auth.c_str());
  if (!knownMethod(lower(method)))
    Exception::raisef("Unknown HTTP method [%s]", ASIO::HTTPLogMask::maskURL(method).c_str());
  configureHeaders();
  ASIO::HTTPLoader::Plugin* plugin = createAuth(auth, user, password, token);
  RefObj::Ptr<HTTPRequest> request;
  if (upload)
    request = RefObj::Ptr<HTTPRequest>(new HTTPUploadRequest(io, plugin, *this, delegate),
                                       RefCounting::Adopt);
  else
    request =
        RefObj::Ptr<HTTPRequest>(new HTTPRequest(io, plugin, *this, delegate), RefCounting::Adopt);
  // Uploads pass through here as well: their URL, method and proxy come from the parameters, while
  // their body comes from the source.
  configureLoader(*request);
  // The whole request is known now (no body streamed from a file, no
  // authentication in several steps): it may leave from the caller's thread.
  request->earlyRequest = !upload && (!plugin || auth == "bearer" || auth == "basic");
  return request;
}

// Works in three steps: check the entries, take out Content-Type where the loader writes that line
// itself, and join what remains into headerText, the map's entries before the list's. A refused
// entry throws before anything has been changed.
void HTTPRequest::RequestParams::configureHeaders() {
  for (const auto& h : headers)
    checkHeaderEntry(h.first, h.second);
  for (const auto& h : headerList)
    checkHeaderEntry(h.first, h.second);
  const std::string m = lower(method);
  // PUT counts as post, since both carry their body the same way. An upload does not: its
  // Content-Type entries stay in and are dealt with in HTTPUploadRequest::generateRequestHdr.
  const bool post = (m == "post" || m == "put") && !upload;
  const bool patch = m == "patch";
  const bool hasParams = !parameters.empty() || !parameterList.empty();
  // Which content type the loader writes itself: a body of its own type,
  // or a form body (then a given type would make a second line).
  const bool ownBody = (post || patch) && !body.empty();
  // PATCH is absent because configureLoader puts its parameters into the query, not into a form
  // body.
  const bool formBody = post && body.empty() && hasParams;
  if (ownBody || formBody) {
    std::string given;
    // Both loops remove each Content-Type entry in any letter case, but the first value that is
    // not empty is the one kept. With text/plain in the map and application/json in the list,
    // given is text/plain.
    for (auto it = headers.begin(); it != headers.end();) {
      if (equalsIC(it->first, "Content-Type")) {
        if (given.empty()) given = it->second;
        it = headers.erase(it);
      } else
        ++it;
    }
    for (auto it = headerList.begin(); it != headerList.end();) {
      if (equalsIC(it->first, "Content-Type")) {
        if (given.empty()) given = it->second;
        it = headerList.erase(it);
      } else
        ++it;
    }
    // For an own body given replaces contentType even when it is empty; configureLoader then uses
    // its default type. For a form body the entry is dropped, as it could contradict the encoding.
    if (ownBody)
      contentType = given;
    else if (!given.empty())
      VXLOG(Log::WRN, "Content-Type entry replaced by the form type: %s", given.c_str());
  }
  // Starts from nothing, so that configuring the same parameters again does not double the lines.
  headerText.clear();
  auto line = [this](const std::pair<const std::string, std::string>& h) {
    headerText += h.first;
    headerText += ": ";
    headerText += h.second;
    headerText += "\r\n";
  };
  for (const auto& h : headers)
    line(h);
  for (const auto& h : headerList)
    line(std::pair<const std::string, std::string>(h.first, h.second));
}

// GET and DELETE put the parameters into the query and do not send body. POST and PUT send the
// parameters as a form, unless there is a body, which moves them to the query. PATCH uses the
// query in both cases. The branches match the conditions in configureHeaders and have to change
// together with them.
void HTTPRequest::RequestParams::configureLoader(ASIO::BaseHTTPLoader& loader) const {
  const std::string m = lower(method);
  const bool hasParams = !parameters.empty() || !parameterList.empty();
  if (m == "get" || m == "delete") {
    loader.setURL(withQuery(url, parameters, parameterList));
    loader.requestType = m == "get" ? Protocols::HTTP::Get : Protocols::HTTP::Delete;
  } else if (m == "post" || m == "put") {
    // PUT carries its body as POST does, under its own method.
    const Protocols::HTTP::RequestType type =
        m == "post" ? Protocols::HTTP::Post : Protocols::HTTP::Put;
    // requestType is set after setPostData, so that PUT keeps its own method whatever that call
    // leaves there.
    auto formBody = [&loader, type](const std::string& data) {
      loader.setPostData(data);
      loader.requestType = type;
    };
    // A POST with a=1 and a body of its own gets ?a=1 on the URL and sends the body as given. With
    // a content type the body is set directly; without one, formBody leaves the type to
    // setPostData.
    if (hasParams && !body.empty()) {
      loader.setURL(withQuery(url, parameters, parameterList));
      if (!contentType.empty()) {
        loader.requestType = type;
        loader.body = body;
        loader.contentType = contentType;
      } else
        formBody(body);
    } else if (hasParams) {
      loader.setURL(url);
      formBody(formEncode(parameters, parameterList));
    } else if (!body.empty()) {
      loader.setURL(url);
      if (!contentType.empty()) {
        loader.requestType = type;
        loader.body = body;
        loader.contentType = contentType;
      } else {
        if (m == "post")
          VXLOG(Log::WRN, "Set POST body with the default content type.");
        else
          VXLOG(Log::WRN, "Set PUT body with the default content type.");
        formBody(body);
      }
    } else {
      // Bodiless, yet its own method (Content-Length: 0).
      loader.setURL(url);
      loader.requestType = type;
    }
  } else if (m == "patch") {
    loader.setURL(withQuery(url, parameters, parameterList));
    // PATCH whether or not there is a body.
    loader.requestType = Protocols::HTTP::Patch;
    if (!body.empty()) {
      loader.body = body;
      if (!contentType.empty())
        loader.contentType = contentType;
      else {
        VXLOG(Log::WRN, "Set PATCH body with the default content type.");
        loader.contentType = "application/json";
      }
    }
  } else {
    // createRequest has refused unknown methods already, so on that path this is reached only if
    // knownMethod and these branches no longer agree.
    Exception::raisef("Unknown HTTP method [%s]", ASIO::HTTPLogMask::maskURL(method).c_str());
  }
  // The request's own proxy needs both a host and a port. If either is missing, the global proxy
  // is used, and without that a default ProxyInfo.
  if (!proxyHost.empty() && proxyPort != 0) {
    loader.proxy.host = proxyHost;
    loader.proxy.port = static_cast<unsigned>(proxyPort);
  } else {
    const std::string global = globalProxy();
    if (!global.empty())
      loader.setProxyAddr(global);
    else
      loader.proxy = ASIO::BaseHTTPLoader::ProxyInfo();
  }
}

// ---- HTTPRequest ----

HTTPRequest::HTTPRequest(boost::asio::io_context& io, ASIO::HTTPLoader::Plugin* plugin,
                         const RequestParams& params, HTTPRequestDelegate* delegate_)
    : ASIO::HTTPLoader(io, plugin, 4096), requestParams(params), delegate(delegate_),
      cancelled(false), errorDelivered(false), failedStatus(0), received(0) {
  progressive = params.reportProgress;
}

HTTPRequest::~HTTPRequest() {
  // The file is still open when the request goes before reaching a final state; the partial file
  // is then closed and removed.
  if (m_streamFd >= 0) finishStreaming(false);
  VXLOG(Log::EVT, "Deleting HTTP request to %s", urlForLog().c_str());
}

// Decides, once the body begins, whether it goes straight to disk. That takes an output path, a
// 2xx status, and either format File or format Auto with an answer that is neither JSON nor text.
// In other cases m_streaming stays false and formatResponse works from the buffer.
void HTTPRequest::startStreaming() {
  const std::string& path = requestParams.outputPath;
  const int32_t format = requestParams.format;
  if (path.empty() || !responseHeader) return;
  const unsigned status = responseHeader->status;
  if (status < 200 || status > 299) return;
  if (format != Response::File &&
      (format != Response::Auto || is_json_response() || is_text_response()))
    return;
  // Set before the file is opened, so it also holds when mkstemp fails. streamReceived then drops
  // the bytes instead of collecting them, and formatResponse reports m_streamError.
  m_streaming = true;
  progressive = true;
  m_streamHash.reset(new NCrypt::MD5Hash());
  m_streamTmp = path + ".partXXXXXX";
  m_streamFd = mkstemp(&m_streamTmp[0]);
  if (m_streamFd < 0) {
    m_streamError = "Cannot open output file for writing: " + path;
    return;
  }
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(m_streamFd, 0666 & ~mask);
  VXLOG(Log::EVT, "%s%s", requestParams.openedText, path.c_str());
}

// Hashes the same bytes it writes, so the digest needs no second reading of the file. After an
// error nothing more is hashed or written, but the buffer is still emptied.
void HTTPRequest::streamReceived() {
  const unsigned n = bodyBytesInBuffer();
  if (n == 0) return;
  const char* p = recvBuffer.data();
  if (m_streamFd >= 0 && m_streamError.empty()) {
    m_streamHash->update(p, static_cast<int>(n));
    for (unsigned done = 0; done < n;) {
      const ssize_t w = ::write(m_streamFd, p + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        m_streamError = "Cannot write data to file: " + requestParams.outputPath;
        break;
      }
      done += static_cast<unsigned>(w);
    }
  }
  // The bytes leave the buffer either way: the body is on disk, not here.
  recvBuffer.lshift(n);
}

// Ends the stream once; a further call returns because m_streamFd is -1. Bytes still in the buffer
// are written before the close. The temporary file replaces outputPath only when the body is
// complete and each step succeeded; otherwise it is removed and the old file stays. The digest is
// set on success alone, which formatResponse relies on.
void HTTPRequest::finishStreaming(bool complete) {
  if (m_streamFd < 0) return;
  if (complete) streamReceived();
  // close comes first in the condition, so that it runs whatever the other terms say.
  bool ok = ::close(m_streamFd) == 0 && complete && m_streamError.empty();
  m_streamFd = -1;
  if (ok && rename(m_streamTmp.c_str(), requestParams.outputPath.c_str()) != 0) ok = false;
  if (!ok) {
    unlink(m_streamTmp.c_str());
    // Keeps an earlier, more exact error text. A broken-off load gets no file error here, so
    // formatResponse gives an Error with empty text unless a write had failed before.
    if (complete && m_streamError.empty())
      m_streamError = "Cannot write data to file: " + requestParams.outputPath;
    return;
  }
  unsigned char digest[NCrypt::MD5Hash::DigestLength];
  m_streamHash->final(digest);
  m_streamDigest = hexLower(digest, NCrypt::MD5Hash::DigestLength);
}

// Null means no authentication, both for an empty scheme and, after a warning, for an unknown one.
// The names are matched exactly, so "Basic" counts as unknown. Bearer uses the token, the other
// schemes user and password.
ASIO::HTTPLoader::Plugin* HTTPRequest::createAuth(const std::string& auth, const std::string& user,
                                                  const std::string& password,
                                                  const std::string& token) {
  if (auth.empty()) return nullptr;
  if (auth == "auto") return new Auth::AutoHTTP(user, password);
  if (auth == "ntlm") return new Auth::NTLM4HTTPLoader(user, password);
  if (auth == "basic") return new Auth::BaseHTTP(user, password);
  if (auth == "bearer") return new Auth::BearerHTTP(token);
  VXLOG(Log::WRN, "Unknown AUTH: %s", auth.c_str());
  return nullptr;
}

// The entries go behind the loader's own lines. configureHeaders has checked them and ended each
// with CRLF, so the text is appended as it stands.
void HTTPRequest::generateRequestHdr(std::string& out, long contentLength) {
  ASIO::HTTPLoader::generateRequestHdr(out, contentLength);
  out += requestParams.headerText;
}

// run is called directly on the caller's thread, while HTTPUploadRequest posts its start to the
// I/O context.
void HTTPRequest::execute() {
  run();
}

// The exchange lets just the first call go on to close, so repeated calls do nothing.
// m_notifyMutex covers the flag and is released before close. Once the flag is set, deliverError
// without a code stays silent.
void HTTPRequest::cancel() {
  {
    Utils::LockGuard<Utils::RecursiveMutex> lock(m_notifyMutex);
    if (cancelled.exchange(true)) return;
  }
  // Told on its own thread that the load finished: the loader lets go of
  // the connection itself right after, there is nothing to close.
  if (ioContext.get_executor().running_in_this_thread() && state >= 100) return;
  close();
}

// Streaming empties recvBuffer on each call, so received is added up from n instead of read from
// the buffer. reportProgress is tested separately because streaming also turns progressive on for
// callers who did not ask for progress. The total is 0 while there is no header.
void HTTPRequest::doProcessNewData(unsigned n) {
  if (m_streaming) streamReceived();
  if (!requestParams.reportProgress) return;
  received += n;
  const unsigned long total =
      responseHeader ? static_cast<unsigned long>(responseHeader->contentLength) : 0;
  notify([this, total] {
    delegate->onRequestProgress(RefObj::Ptr<HTTPRequest>(this), received, total);
  });
}

void HTTPRequest::onStateChanged() {
  ASIO::HTTPLoader::onStateChanged();
  // Testing m_streaming keeps a repeated ReceivingBody from opening a second temporary file.
  if (state == ReceivingBody && !m_streaming) startStreaming();
  if (state < 100) return;
  // Has to come before the success call: a delegate that asks for the response there must find the
  // file renamed and the digest set.
  if (m_streaming) finishStreaming(state == Completed);
  if (state == Completed) {
    VXLOG(Log::DG2, "Finished State");
    const unsigned status = responseHeader ? responseHeader->status : 0;
    // A completed load outside 2xx, or one without a header (status 0), brings no success call.
    if (status >= 200 && status <= 299)
      notify([this] { delegate->onRequestSuccess(RefObj::Ptr<HTTPRequest>(this)); });
    return;
  }
  VXLOG(Log::FLT, "MyHTTPLoader[%p] data not received for URL [%s]", static_cast<void*>(this),
        urlForLog().c_str());
}

void HTTPRequest::onError(const char* text) {
  ASIO::HTTPLoader::onError(text);
  deliverError(text);
}

// Keeps the status of a refused answer, which responseErrorCode prefers to the header present when
// the error is reported.
bool HTTPRequest::onFinalResponseReceived() {
  const bool ok = ASIO::HTTPLoader::onFinalResponseReceived();
  if (!ok) failedStatus = responseHeader->status;
  return ok;
}

// Statuses above 200 are passed on, and anything else becomes 600 plus the loader state. A 404
// stays 404; a load that breaks off after a 200 header in state 101 gives 701, so the error is not
// reported as 200.
unsigned HTTPRequest::responseErrorCode(unsigned loaderState) {
  unsigned status = failedStatus;
  if (status == 0 && responseHeader) status = responseHeader->status;
  VXLOG(Log::EVT, "Status code: httpStatus=%u", status);
  return status > 200 ? status : 600 + loaderState;
}

void HTTPRequest::deliverError(const char* message) {
  if (cancelled.load()) return;
  deliverError(std::string(message ? message : ""), responseErrorCode(state));
}

// Reports at most one error per request, because a failed upload step calls this and then closes,
// which may bring another error. The lambda captures by reference, so notify has to run it before
// this call returns.
void HTTPRequest::deliverError(const std::string& message, unsigned code) {
  notify([&] {
    if (errorDelivered) return;
    errorDelivered = true;
    if (code == 0 && responseHeader) code = responseHeader->status;
    delegate->onRequestError(RefObj::Ptr<HTTPRequest>(this), message, code);
  });
}

// ---- response ----

std::string HTTPRequest::bodyText() const {
  // Without a header the buffer is not taken for a body. A streamed body is not found here either,
  // since streamReceived has moved it to the file.
  if (!responseHeader) return std::string();
  return std::string(recvBuffer.data(), recvBuffer.size());
}

// Drops parameters and surrounding blanks: " Text/HTML ; charset=utf-8" gives "text/html". Without
// a ';' find returns npos and substr takes the whole text. A missing or blank type gives "".
std::string HTTPRequest::mediaType() const {
  if (!responseHeader) return std::string();
  const std::string& t = responseHeader->contentTypeText;
  std::string m = t.substr(0, t.find(';'));
  const size_t a = m.find_first_not_of(" \t");
  if (a == std::string::npos) return std::string();
  const size_t b = m.find_last_not_of(" \t");
  return lower(m.substr(a, b - a + 1));
}

bool HTTPRequest::is_json_response() const {
  const std::string m = mediaType();
  return m == "application/json" || m == "text/json";
}

bool HTTPRequest::is_empty_content_type() const {
  return mediaType().empty();
}

// An untyped answer counts as text only when the buffer is empty, so an empty reply reads as an
// empty string. XML types outside text/ count as well, such as image/svg+xml.
bool HTTPRequest::is_text_response() const {
  const std::string m = mediaType();
  if (m.empty()) return !responseHeader || recvBuffer.size() == 0;
  return m.compare(0, 5, "text/") == 0 || m.find("+xml") != std::string::npos;
}

// These types say nothing about the content, so a forced conversion may read them as text. A
// declared binary type such as image/png is not among them.
bool HTTPRequest::is_convertable_to_string() const {
  const std::string m = mediaType();
  return m.empty() || m == "application/octet-stream";
}

// On false, out keeps its old value. force adds the untyped and octet-stream answers to the JSON
// and text ones.
bool HTTPRequest::getResponseAsString(bool force, std::string& out) {
  if (is_json_response() || is_text_response()) {
    out = bodyText();
    return true;
  }
  if (force && is_convertable_to_string()) {
    out = bodyText();
    VXLOG(Log::EVT, "Forcing responce to be a string, size=%lu",
          static_cast<unsigned long>(out.size()));
    return true;
  }
  VXLOG(Log::WRN, "Response is not string: Content-Type=%s",
        responseHeader ? responseHeader->contentTypeText.c_str() : "");
  return false;
}

// The first call decides: later calls get the same object whatever kind they pass. The lock is
// held through formatResponse, so two threads cannot both write the output file.
boost::shared_ptr<HTTPRequest::Response> HTTPRequest::getResponse(int32_t kind) {
  Utils::LockGuard<Utils::Mutex> lock(m_responseMutex);
  if (!m_response) m_response = formatResponse(kind);
  return m_response;
}

// An explicit Text, Json or File in kind wins over the parameters. Auto takes the format from the
// parameters, and if that is Auto too, the content type decides: JSON, then text, otherwise a
// file.
boost::shared_ptr<HTTPRequest::Response> HTTPRequest::formatResponse(int32_t kind) {
  const int32_t format = requestParams.format;
  int32_t chosen = kind;
  if (kind == Response::Auto && format != Response::Auto)
    chosen = format;
  else if (kind != Response::Text && kind != Response::Json && kind != Response::File)
    chosen = is_json_response()   ? Response::Json
             : is_text_response() ? Response::Text
                                  : Response::File;

  boost::shared_ptr<Response> r(new Response());
  r->status = responseHeader ? static_cast<int32_t>(responseHeader->status) : 0;
  // Stays Auto when there is no result, for instance when Json was chosen for an answer that is no
  // string, or File without an output path.
  r->kind = Response::Auto;
  if (chosen == Response::Json) {
    std::string text;
    if (!getResponseAsString(false, text)) return r;
    if (Log::Logger::isEnabled(Log::EVT))
      VXLOG(Log::EVT, "Loaded data: %s", forLog(text, false).c_str());
    // Not reached with kind Auto, because chosen would then be File.
    if (format == Response::File) {
      r->text = "not suppored: JSON expected";
      r->kind = Response::Error;
    } else {
      // Asked for as text, it is text; otherwise it is the JSON it is.
      r->text = std::move(text);
      r->kind = format == Response::Text ? Response::Text : Response::Json;
    }
  } else if (chosen == Response::Text) {
    std::string text;
    // Forced, so that an untyped body becomes text too; an image/png answer ends as an Error.
    if (getResponseAsString(true, text)) {
      r->text = std::move(text);
      r->kind = Response::Text;
      if (!r->text.empty() && Log::Logger::isEnabled(Log::DBG))
        VXLOG(Log::DBG, "Response body:%s", forLog(r->text, true).c_str());
    } else {
      r->text = "cannot convert to text";
      r->kind = Response::Error;
    }
  } else if (chosen == Response::File) {
    const std::string& path = requestParams.outputPath;
    if (path.empty()) return r;
    if (m_streaming) {
      // Written while it arrived.
      const bool ok = m_streamError.empty() && !m_streamDigest.empty();
      r->text = ok ? m_streamDigest : m_streamError;
      r->kind = ok ? Response::File : Response::Error;
      return r;
    }
    const std::string body = bodyText();
    const int written = writeWholeFile(path, body, requestParams.openedText);
    if (written == WriteCannotOpen) {
      r->text = "Cannot open output file for writing: " + path;
      r->kind = Response::Error;
      return r;
    }
    if (written == WriteFailed) {
      r->text = "Cannot write data to file: " + path;
      r->kind = Response::Error;
      return r;
    }
    NCrypt::MD5Hash md5;
    md5.update(body.data(), static_cast<int>(body.size()));
    unsigned char digest[NCrypt::MD5Hash::DigestLength];
    md5.final(digest);
    // For a file, text holds the MD5 of the body in hex, as it does for a streamed file, and not
    // the path.
    r->text = hexLower(digest, NCrypt::MD5Hash::DigestLength);
    r->kind = Response::File;
  }
  return r;
}

// ---- upload ----

HTTPUploadRequest::HTTPUploadRequest(boost::asio::io_context& io, ASIO::HTTPLoader::Plugin* plugin,
                                     const RequestParams& params, HTTPRequestDelegate* delegate_)
    : HTTPUploadRequest(io, plugin, params, delegate_,
                        std::unique_ptr<UploadData>(new UploadData(params.uploadPath))) {}

// Takes ownership of source, which must not be null: its path is logged at once and the later
// steps use it without a test.
HTTPUploadRequest::HTTPUploadRequest(boost::asio::io_context& io, ASIO::HTTPLoader::Plugin* plugin,
                                     const RequestParams& params, HTTPRequestDelegate* delegate_,
                                     std::unique_ptr<UploadData> source)
    : HTTPRequest(io, plugin, params, delegate_), uploadState(Created), data(std::move(source)),
      m_executed(false) {
  VXLOG(Log::EVT, "Uploading: %s", data->path.c_str());
}

HTTPUploadRequest::~HTTPUploadRequest() = default;

// The length passed in is not used, as the body comes from the source and its size from totalSize.
void HTTPUploadRequest::generateRequestHdr(std::string& out, long) {
  const long length = static_cast<long>(data->totalSize());
  if (contentType.empty()) {
    HTTPRequest::generateRequestHdr(out, length);
    return;
  }
  // The source names the body's type: a Content-Type entry would be a
  // second one.
  ASIO::HTTPLoader::generateRequestHdr(out, length);
  const std::string& extra = requestParams.headerText;
  // Copies headerText line by line, with end just past each CRLF. Comparing 13 characters includes
  // the colon, so a Content-Type-X line would be kept.
  for (size_t pos = 0; pos < extra.size();) {
    size_t end = extra.find("\r\n", pos);
    end = end == std::string::npos ? extra.size() : end + 2;
    if (strncasecmp(extra.data() + pos, "Content-Type:", 13) != 0)
      out.append(extra, pos, end - pos);
    pos = end;
  }
}

// A second call throws, since the source is read through once. The file is opened in the posted
// handler, and self keeps the request alive until that has run.
void HTTPUploadRequest::execute() {
  if (m_executed.exchange(true))
    Exception::raisef("Can't run HTTPUploadRequest[%p] twice", static_cast<void*>(this));
  RefObj::Ptr<HTTPUploadRequest> self(this);
  boost::asio::post(ioContext, [self] { self->iosUpload(); });
}

// Only the change into Failed closes the connection, so a repeat does nothing. Callers deliver
// their error first, so that the delegate gets the exact reason before the close.
void HTTPUploadRequest::setUploadState(UploadState s) {
  const int32_t old = uploadState.exchange(s);
  if (s == Failed && old != Failed) close();
}

// Goes from Created through Opening to Uploading, or to Failed. The source has to be open and
// measured before run, because the request header needs its size and content type.
void HTTPUploadRequest::iosUpload() {
  if (uploadState.load() != Created) return;
  uploadState = Opening;
  if (!data->open()) {
    // errno is saved before logging, which may change it.
    const int e = errno;
    VXLOG(Log::WRN, "Error opening file: %d %s", e, strerror(e));
    deliverError("Failed to open file");
    setUploadState(Failed);
    return;
  }
  if (!data->init()) {
    const int e = errno;
    VXLOG(Log::WRN, "Error initializing file: %d %s", e, strerror(e));
    deliverError("Failed to init file");
    setUploadState(Failed);
    return;
  }
  uploadState = Uploading;
  contentType = data->contentType();
  // An exception here would leave the posted handler, far from the caller of execute, so it is
  // turned into an error for the delegate.
  try {
    run();
  } catch (const std::exception& e) {
    deliverError(e.what());
    setUploadState(Failed);
  }
}

// Sends one buffer per call and returns, so the file need not be in memory as a whole. Outside
// WaitingResponse, or with an upload state above 199, the source is left alone and the base class
// takes over.
void HTTPUploadRequest::onAllBuffersWriten(ASIO::IOStream* s) {
  if (uploadState.load() > 199 || state != WaitingResponse) {
    HTTPRequest::onAllBuffersWriten(s);
    return;
  }
  Utils::Buffer* buffer = data->nextBuffer();
  if (buffer) {
    s->sendBuffer(buffer);
    if (requestParams.reportUploadProgress) {
      // The names shift here: data->total is passed on as the amount done, data->size as the
      // total.
      const unsigned long done = static_cast<unsigned long>(data->total);
      const unsigned long size = static_cast<unsigned long>(data->size);
      notify([this, done, size] {
        delegate->onRequestUploadProgress(RefObj::Ptr<HTTPRequest>(this), done, size);
      });
    }
    return;
  }
  // A null buffer can mean a read error, an early end or a finished body. The first two are ruled
  // out before the base class is told that the body has gone out.
  if (data->readError) {
    deliverError(strerror(data->readErrno));
    setUploadState(Failed);
    return;
  }
  if (!data->complete()) {
    // The file ended before its measured size: the body would never end.
    deliverError("File ended before its measured size");
    setUploadState(Failed);
    return;
  }
  HTTPRequest::onAllBuffersWriten(s);
}

// ---- container ----

HTTPRequestContainer::HTTPRequestContainer(boost::asio::io_context& io) : ioContext(io) {}

// The requests have this container as their delegate, so they are cancelled before it goes. An
// override of onCancelled in a derived class is not called from here, as that part is already
// destroyed.
HTTPRequestContainer::~HTTPRequestContainer() {
  cancelAll();
}

// Returns null instead of passing on a standard exception. listed shows afterwards whether the
// failure came before or after the request entered the list.
RefObj::Ptr<HTTPRequest> HTTPRequestContainer::request(const HTTPRequest::RequestParams& params) {
  RefObj::Ptr<HTTPRequest> listed;
  try {
    // Listed before it runs, so that even an instant completion finds it;
    // the lock is not held while it starts (a start on the I/O thread may
    // complete at once).
    return HTTPRequest::RequestParams::start(params, ioContext, this,
                                             [this, &listed](const RefObj::Ptr<HTTPRequest>& r) {
                                               Utils::LockGuard<Utils::SharedMutex> lock(m_mutex);
                                               m_requests.push_back(r);
                                               listed = r;
                                             });
  } catch (const std::exception& e) {
    VXLOG(Log::WRN, "Cannot start HTTP request: %s", e.what());
  }
  // A request that was listed but did not start goes again, silenced.
  if (listed) {
    {
      Utils::LockGuard<Utils::SharedMutex> lock(m_mutex);
      // The request may be gone already, for instance through cancelAll on another thread, so
      // finding nothing is no error.
      for (auto it = m_requests.begin(); it != m_requests.end(); ++it)
        if (*it == listed) {
          m_requests.erase(it);
          break;
        }
    }
    listed->cancel();
  }
  return RefObj::Ptr<HTTPRequest>();
}

// Empties the list in one swap and cancels after the lock is released, so a call back into the
// container does not block on m_mutex. A request listed after the swap is not cancelled.
void HTTPRequestContainer::cancelAll() {
  std::vector<RefObj::Ptr<HTTPRequest>> dropped;
  {
    Utils::LockGuard<Utils::SharedMutex> lock(m_mutex);
    dropped.swap(m_requests);
  }
  for (auto& r : dropped)
    r->cancel();
  onCancelled(dropped);
}

size_t HTTPRequestContainer::runningRequests() const {
  Utils::LockGuard<Utils::SharedMutex> lock(m_mutex);
  return m_requests.size();
}

void HTTPRequestContainer::onCancelled(const std::vector<RefObj::Ptr<HTTPRequest>>&) {}

// The lock is released on return, so the answer may be out of date by the time the caller uses it.
bool HTTPRequestContainer::isListed(HTTPRequest* request) const {
  Utils::LockGuard<Utils::SharedMutex> lock(m_mutex);
  for (const auto& r : m_requests)
    if (r.get() == request) return true;
  return false;
}

// Returns false for a request that is not listed, for instance one that cancelAll took first.
// found keeps the request alive through both steps, and cancel runs without the list lock.
bool HTTPRequestContainer::handleCompleted(HTTPRequest* request) {
  RefObj::Ptr<HTTPRequest> found;
  {
    Utils::LockGuard<Utils::SharedMutex> lock(m_mutex);
    for (auto it = m_requests.begin(); it != m_requests.end(); ++it)
      if (it->get() == request) {
        found = *it;
        break;
      }
  }
  if (!found) {
    VXLOG(Log::WRN, "Unknown HTTP request completed");
    return false;
  }
  // Silenced before it leaves the list: whoever sees the list empty may
  // rely on no later notification from it.
  found->cancel();
  {
    Utils::LockGuard<Utils::SharedMutex> lock(m_mutex);
    // Searched again because the list may have changed while the lock was free, which makes the
    // earlier iterator unusable. The result is true even if the entry has gone meanwhile.
    for (auto it = m_requests.begin(); it != m_requests.end(); ++it)
      if (*it == found) {
        m_requests.erase(it);
        break;
      }
  }
  return true;
}

// Success and error unlist the request in the same way; the error text and code are not kept here.
void HTTPRequestContainer::onRequestSuccess(RefObj::Ptr<HTTPRequest> request) {
  handleCompleted(request.get());
}

void HTTPRequestContainer::onRequestError(RefObj::Ptr<HTTPRequest> request, const std::string&,
                                          unsigned) {
  handleCompleted(request.get());
}

} // namespace tvrq
