/*
 * Runs HTTP requests for scripts on top of the SDK's request core. A script object becomes
 * RequestParams, an HTTPRequest passes them to the core, and a relay takes the core's
 * notifications on the I/O thread, turns the response into text there and posts the outcome to the
 * main thread. There the request reports success or error to the script at most once and then
 * tells its container. The container keeps running requests referenced and can call a function
 * once none is left. Cancelling silences the core before anything is reported.
 */
#include "UI/http/HTTPRequest.h"

#include <HTTPRequest.h> // the SDK's request core (webservices); not this folder's

#include "ASIO/BaseHTTPLoader.h"
#include "ASIO/HTTPLogMask.h"
#include "Auth/AutoHTTP.h"
#include "Log/Log.h"
#include "Mootline/Posting.h"
#include "Protocols/HTTP/URL.h"
#include "UIValue/TextConvert.h"

#include <boost/bind/bind.hpp>

#include <strings.h>

#include <climits>
#include <stdexcept>

namespace common {

namespace {

std::string text(const sciter::value& v) {
  return json::to_string(v);
}

// An integer for scripts: counts above 2 GiB as numbers, not wrapped.
sciter::value count(uint64_t n) {
  // So 2147483647 stays an int and 2147483648 becomes a double, which holds whole numbers exactly
  // up to 2^53.
  if (n <= static_cast<uint64_t>(INT_MAX)) return sciter::value(static_cast<int>(n));
  return sciter::value(static_cast<double>(n));
}

// Catching here keeps a throwing callback from skipping the steps after it, such as the completed
// event. After a throw `result` keeps its former value, which sendProgress takes as "go on".
void callScript(const sciter::value& fn, unsigned argc, const sciter::value* argv,
                sciter::value* result = nullptr) {
  try {
    sciter::value r = fn.call(argc, argv);
    if (result) *result = r;
  } catch (const std::exception& e) {
    // The script's own failure; the request goes on.
    VXLOG(Log::WRN, "HTTP request callback failed: %s", e.what());
  }
}

// The whole text was read, but for trailing blanks.
bool onlyBlanksLeft(const std::u16string& units, uint32_t left) {
  // `left` counts the unread units at the end. For {"a":1} followed by a space and a newline, 9
  // units with 2 left, the loop checks indexes 7 and 8; a letter there gives false. With 0 left
  // the answer is true at once.
  for (size_t i = units.size() - left; i < units.size(); ++i) {
    const char16_t c = units[i];
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return true;
}

bool isLoopbackHost(const std::string& host) {
  return host == "localhost" || host.compare(0, 4, "127.") == 0 || host == "::1";
}

// Basic credentials for a plain http server off this machine would travel
// readable by anyone on the way.
bool plainHttpOffLoopback(const std::string& url) {
  try {
    Protocols::HTTP::URL u(url);
    const std::string scheme(u.scheme.data(), u.scheme.length());
    const std::string host(u.host.data(), u.host.length());
    // The scheme is compared without regard to case. An https URL gives false, and so does plain
    // http to localhost.
    return strcasecmp(scheme.c_str(), "http") == 0 && !isLoopbackHost(host);
  } catch (const std::exception&) {
    return false; // the core refuses the URL itself
  }
}

} // namespace

// ---- the core's delegate: on the I/O thread ----

class HTTPRequest::Relay : public tvrq::HTTPRequest::HTTPRequestDelegate {
public:
  // Mode and flags are copied into constants, so the I/O thread reads them without going to the
  // request's parameters.
  Relay(HTTPRequest& owner, const RequestParams& p)
      : m_owner(owner), m_mode(p.outputType), m_toFile(!p.toFile.empty()),
        m_uploadProgress(p.reportUploadProgress) {}

  void onRequestSuccess(RefObj::Ptr<tvrq::HTTPRequest> core) override {
    Outcome o;
    o.status = core->responseHeader ? core->responseHeader->status : 0;
    o.mode = m_mode;
    // Only Auto looks at the response: JSON is tested first, then text, and anything else counts
    // as bytes. A mode the script asked for is kept whatever the server sent.
    if (o.mode == Auto)
      o.mode = core->is_json_response() ? Json : core->is_text_response() ? String : Bytes;
    VXLOG(Log::EVT, "Detected downloaded data type %d", static_cast<int>(o.mode));
    if (o.mode == Json || o.mode == String) {
      o.ok = core->getResponseAsString(o.mode == String, o.text);
      if (!o.ok)
        o.error = "cannot convert to text";
      else if (o.mode == Json && Log::Logger::isEnabled(Log::EVT))
        VXLOG(Log::EVT, "Loaded data: %s", ASIO::HTTPLogMask::maskBodySecrets(o.text).c_str());
    } else if (!m_toFile) {
      o.ok = true;
      o.text = "stream";
    } else {
      // Written here, off the main thread, by the core's one file writer.
      boost::shared_ptr<tvrq::HTTPRequest::Response> r =
          core->getResponse(tvrq::HTTPRequest::Response::File);
      // If the response comes back as another kind than File, its text is taken as the error
      // message.
      o.ok = r->kind == tvrq::HTTPRequest::Response::File;
      (o.ok ? o.text : o.error) = r->text;
    }
    post(boost::bind(&HTTPRequest::uiOnComplete, boost::placeholders::_1, o));
  }

  void onRequestError(RefObj::Ptr<tvrq::HTTPRequest> core, const std::string& message,
                      unsigned code) override {
    // Failed before its load ran (an upload's file): no response record.
    if (!core->responseHeader && core->state == 0) code = 400;
    post(boost::bind(&HTTPRequest::uiOnError, boost::placeholders::_1, code, message));
  }

  void onRequestProgress(RefObj::Ptr<tvrq::HTTPRequest>, unsigned long done,
                         unsigned long total) override {
    // Testing here only saves a post; a call queued before the cancel is dropped by the same test
    // in uiOnProgress.
    if (m_owner.m_cancelled.load()) return;
    post(boost::bind(&HTTPRequest::uiOnProgress, boost::placeholders::_1, uint64_t(done),
                     uint64_t(total)));
  }

  void onRequestUploadProgress(RefObj::Ptr<tvrq::HTTPRequest>, unsigned long done,
                               unsigned long) override {
    if (m_owner.m_cancelled.load() || !m_uploadProgress) return;
    post(boost::bind(&HTTPRequest::uiOnUploadProgress, boost::placeholders::_1, uint64_t(done)));
  }

private:
  template <class F> void post(F f) {
    // The posted call owns a reference, so the request lives until it has run, even if the
    // container drops it first. m_self keeps the request alive up to this point, as long as the
    // core can still notify.
    RefObj::Ptr<HTTPRequest> self(&m_owner);
    os::post_to_main_thread([self, f]() mutable { f(self.get()); });
  }
  friend class HTTPRequest;

  HTTPRequest& m_owner;
  const OutputType m_mode;
  const bool m_toFile;
  const bool m_uploadProgress;
};

// ---- events ----

HTTPRequest::HTTPRequestEvents::~HTTPRequestEvents() = default;
void HTTPRequest::HTTPRequestEvents::started(RefObj::Ptr<HTTPRequest>) {}
void HTTPRequest::HTTPRequestEvents::completed(RefObj::Ptr<HTTPRequest>, bool) {}

// ---- parameters ----

HTTPRequest::RequestParams::RequestParams(const sciter::value& o)
    : outputType(Auto), proxyPort(0), requestTimeout(80), reportProgress(false),
      reportUploadProgress(false), isUpload(false) {
  const std::u16string output = o.get_item("output").to_string();
  if (output == u"string")
    outputType = String;
  else if (output == u"json")
    outputType = Json;
  else if (output == u"bytes")
    outputType = Bytes;
  params = o.get_item("params");
  headers = o.get_item("headers");
  success = o.get_item("success");
  error = o.get_item("error");
  progress = o.get_item("progress");
  uploadProgress = o.get_item("uploadProgress");
  if (success.is_undefined()) VXLOG(Log::WRN, "No success calback found for HTTPRequest");
  if (error.is_undefined()) VXLOG(Log::WRN, "No error calback found for HTTPRequest");
  toFile = o.get_item("toFile").to_string();
  fromFile = text(o.get_item("fromFile"));
  isUpload = !fromFile.empty();
  url = text(o.get_item("url"));
  type = text(o.get_item("type"));
  if (type.empty()) type = "get";
  // Methods are matched in lower case. Others get no body, nor does an upload, whose content comes
  // from its file.
  if ((type == "post" || type == "put" || type == "patch") && !isUpload)
    body = text(o.get_item("body"));
  proxyHost = text(o.get_item("proxyHost"));
  const sciter::value port = o.get_item("proxyPort");
  // Any other type leaves port 0, and execute then checks the global proxy even if proxyHost is
  // set.
  if (port.is_int() || port.is_bool()) proxyPort = static_cast<uint32_t>(port.get(0));
  const sciter::value credentials = o.get_item("credentials");
  if (!credentials.is_undefined()) {
    username = text(credentials.get_item("username"));
    password = text(credentials.get_item("password"));
  }
  auth = text(o.get_item("auth"));
  const sciter::value timeout = o.get_item("requestTimeout");
  // A missing, non-integer or non-positive value keeps the default of 80 seconds.
  if (timeout.is_int() && timeout.get(0) > 0) requestTimeout = timeout.get(0);
  // Download progress needs both a target file and a callback; with only one of them the core is
  // not asked to report.
  reportProgress = !toFile.empty() && !progress.is_undefined();
  reportUploadProgress = isUpload && !uploadProgress.is_undefined();
}

namespace {

typedef std::vector<std::pair<std::string, std::string>> Pairs;

Pairs pairsOf(const sciter::value& map) {
  Pairs out;
  map.each([&out](const sciter::value& k, const sciter::value& v) {
    out.emplace_back(json::to_string(k), json::to_string(v));
    return true;
  });
  return out;
}

// The core's parameters for a script request.
tvrq::HTTPRequest::RequestParams coreParams(const HTTPRequest::RequestParams& p) {
  tvrq::HTTPRequest::RequestParams c;
  // The same numbering: "bytes" with a file streams the body to it.
  c.format = static_cast<int32_t>(p.outputType);
  c.method = p.type;
  c.url = p.url;
  c.body = p.body;
  c.user = p.username;
  c.password = p.password;
  c.auth = p.auth;
  if (!p.params.is_undefined() && !p.isUpload) c.parameterList = pairsOf(p.params);
  if (!p.headers.is_undefined()) c.headerList = pairsOf(p.headers);
  c.outputPath = aux::w2utf(p.toFile);
  // The scripts' downloads log their file in their own words.
  c.openedText = "OPened ";
  c.uploadPath = p.fromFile;
  c.upload = p.isUpload;
  c.proxyHost = p.proxyHost;
  c.proxyPort = static_cast<int32_t>(p.proxyPort);
  c.ioTimeout = p.requestTimeout;
  c.reportProgress = p.reportProgress;
  c.reportUploadProgress = p.reportUploadProgress;
  return c;
}

} // namespace

void HTTPRequest::RequestParams::configureHeaders() {
  // The core works the headers out on a temporary copy, of which only the finished text and the
  // content type are kept.
  tvrq::HTTPRequest::RequestParams c = coreParams(*this);
  c.configureHeaders();
  headersText = c.headerText;
  contentType = c.contentType;
  // The core takes the entry out of its own copy of the headers again.
}

void HTTPRequest::RequestParams::configureLoader(ASIO::BaseHTTPLoader& loader) const {
  coreParams(*this).configureLoader(loader);
  // Converted directly, a negative timeout would become a huge unsigned number, so it is turned
  // into 0.
  loader.ioTimeoutSec = requestTimeout > 0 ? static_cast<unsigned>(requestTimeout) : 0;
}

// A failed start is logged and thrown on. A refused request is different: execute returns normally
// and the error reaches the script later, from the main thread's queue.
RefObj::Ptr<HTTPRequest> HTTPRequest::RequestParams::start(const sciter::value& object,
                                                           boost::asio::io_context& io,
                                                           HTTPRequestEvents* events) {
  RequestParams p(object);
  RefObj::Ptr<HTTPRequest> r = p.createRequest(io, events);
  try {
    r->execute();
  } catch (const std::exception& e) {
    VXLOG(Log::WRN, "Error starting HTTP request: %s", e.what());
    throw;
  }
  return r;
}

RefObj::Ptr<HTTPRequest> HTTPRequest::RequestParams::createRequest(boost::asio::io_context& io,
                                                                   HTTPRequestEvents* events) {
  configureHeaders();
  if (isUpload) VXLOG(Log::EVT, "Uploading: %s", fromFile.c_str());
  // Adopt takes over the reference the new object starts with; adding another would leave a count
  // that nobody drops.
  return RefObj::Ptr<HTTPRequest>(new HTTPRequest(*this, events, io), RefCounting::Adopt);
}

void HTTPRequest::RequestParams::sendSuccess(const sciter::value& data, unsigned status) const {
  if (success.is_undefined()) {
    VXLOG(Log::WRN, "Success callback is not a function");
    return;
  }
  const sciter::value argv[2] = {data, sciter::value(static_cast<int>(status))};
  callScript(success, 2, argv);
}

void HTTPRequest::RequestParams::sendSuccess(const std::u16string& t, unsigned status) const {
  sendSuccess(sciter::value(t), status);
}

// The script receives the message as a symbol, not as a plain string. Without an error callback it
// is only logged, with the URL masked.
void HTTPRequest::RequestParams::sendError(const std::string& message, unsigned status) const {
  if (error.is_undefined()) {
    VXLOG(Log::WRN, "Unable to report error message [%s] for request to %s", message.c_str(),
          ASIO::HTTPLogMask::maskURL(url).c_str());
    return;
  }
  const sciter::value argv[2] = {sciter::value::symbol(aux::utf2w(message.c_str())),
                                 sciter::value(static_cast<int>(status))};
  callScript(error, 2, argv);
}

// False only when the callback returns false or the integer 0, upon which uiOnProgress cancels. A
// missing callback, no return value or a throw lets the download continue.
bool HTTPRequest::RequestParams::sendProgress(uint64_t received, uint64_t total) const {
  if (progress.is_undefined()) return true;
  const sciter::value argv[2] = {count(received), count(total)};
  sciter::value r;
  callScript(progress, 2, argv, &r);
  if ((r.is_bool() || r.is_int()) && r.get(0) == 0) return false;
  return true;
}

void HTTPRequest::RequestParams::sendUploadProgress(uint64_t sent) const {
  if (uploadProgress.is_undefined()) return;
  const sciter::value argv[1] = {count(sent)};
  callScript(uploadProgress, 1, argv);
}

void HTTPRequest::setProxy(const std::string& address) {
  tvrq::HTTPRequest::setProxy(address);
}

std::string HTTPRequest::globalProxy() {
  return tvrq::HTTPRequest::RequestParams::globalProxy();
}

// ---- the request ----

HTTPRequest::HTTPRequest(const RequestParams& params, HTTPRequestEvents* events,
                         boost::asio::io_context& io)
    : m_params(params), m_events(events), m_io(io),
      m_logUrl(ASIO::HTTPLogMask::maskURL(params.url)), m_relay(new Relay(*this, params)),
      m_cancelled(false), m_delivered(false), m_detached(false) {}

HTTPRequest::~HTTPRequest() {
  if (!m_cancelled.load()) VXLOG(Log::EVT, "Deleting HTTP request to %s", m_logUrl.c_str());
}

void HTTPRequest::execute() {
  RefObj::Ptr<HTTPRequest> self(this);
  // A refusal is posted rather than delivered at once: HTTPRequestContainer::request lists the
  // request only after start returns, so an immediate completed call would not find it and the
  // finished request would then stay in the list.
  auto refuse = [this, self](const char* why) {
    VXLOG(Log::WRN, "HTTP request to %s refused: %s", m_logUrl.c_str(), why);
    const std::string what(why);
    os::post_to_main_thread([self, what] { self->uiOnError(600, what); });
  };
  // A request's own proxy needs both host and port. Otherwise a global address that is set but
  // does not parse refuses the request with status 600.
  const bool ownProxy = !m_params.proxyHost.empty() && m_params.proxyPort != 0;
  if (!ownProxy) {
    const std::string global = globalProxy();
    ASIO::BaseHTTPLoader::ProxyInfo p;
    if (!global.empty() && !ASIO::BaseHTTPLoader::parseProxyAddr(global, p)) {
      refuse("bad proxy");
      return;
    }
  }
  // "basic" is refused outright for such a URL, while "auto" still runs but is barred from Basic
  // in the start callback below.
  if (m_params.auth == "basic" && plainHttpOffLoopback(m_params.url)) {
    refuse("Basic credentials need https");
    return;
  }
  tvrq::HTTPRequest::RequestParams c = coreParams(m_params);
  // Held until the core is silenced: it tells the relay from its own thread.
  m_self = self;
  try {
    // The callback stores the core before start returns, so if start throws after that, the catch
    // block can cancel it. The self-reference has to go there too, or the request would keep
    // itself alive for good.
    m_core = tvrq::HTTPRequest::RequestParams::start(
        c, m_io, m_relay.get(), [this](const RefObj::Ptr<tvrq::HTTPRequest>& core) {
          if (m_params.auth == "auto" && plainHttpOffLoopback(m_params.url))
            if (auto* a = dynamic_cast<Auth::AutoHTTP*>(core->plugin)) a->basicAllowed = false;
          m_core = core;
        });
  } catch (...) {
    if (m_core) m_core->cancel();
    m_core.reset();
    m_self.reset();
    throw;
  }
}

void HTTPRequest::silenceCore() {
  // m_self may be the last reference; without this one the reset could destroy the object inside
  // its own method. Repeated calls are expected, since cancel and deliverError both come here.
  RefObj::Ptr<HTTPRequest> keep(this);
  // Waits for a notification in progress on the I/O thread; none follows.
  if (m_core) m_core->cancel();
  m_self.reset();
}

void HTTPRequest::cancel() {
  // Lets one call through. It also ends the way back: deliverError leads to the container's
  // completed, which cancels the same request again and returns here at once.
  if (m_cancelled.exchange(true)) return;
  RefObj::Ptr<HTTPRequest> keep(this);
  silenceCore();
  VXLOG(Log::EVT, "Cancelled HTTP request to %s", m_logUrl.c_str());
  // A load that had not ended ends with "empty response", reported unless
  // a result reached the script before.
  if (!m_delivered && !m_detached) deliverError("empty response", 703);
}

void HTTPRequest::detach() {
  // Both are set before cancel: m_detached makes it report nothing to the script, and the null
  // m_events keeps the request from calling a container that is going away.
  m_detached = true;
  m_events = nullptr;
  cancel();
}

void HTTPRequest::uiOnProgress(uint64_t received, uint64_t total) {
  // A call queued before a cancel or detach still runs afterwards and is dropped here.
  if (m_cancelled.load() || m_detached) return;
  if (!m_params.sendProgress(received, total)) cancel();
}

void HTTPRequest::uiOnUploadProgress(uint64_t sent) {
  if (m_cancelled.load() || m_detached) return;
  m_params.sendUploadProgress(sent);
}

void HTTPRequest::uiOnComplete(const Outcome& o) {
  if (m_cancelled.load() || m_detached) return;
  if (!o.ok) {
    deliverError(o.error, o.status);
    return;
  }
  if (o.mode == Json) {
    // The script value is built on the main thread; the relay delivered only text. If parsing
    // fails, the error carries the response's own status, so a script can see an error with status
    // 200.
    const std::u16string units = aux::utf2w(o.text.c_str());
    sciter::value v;
    const uint32_t left = ValueFromString(&v, units.data(), static_cast<uint32_t>(units.size()),
                                          sciter::ConvertJsonLiteral);
    // Trailing text after the value is no JSON document either.
    if (v.is_undefined() || !onlyBlanksLeft(units, left)) {
      deliverError("bad response: JSON expected", o.status);
      return;
    }
    deliverSuccess(v, o.status);
    return;
  }
  // For Bytes the text is what the relay put there: the file response's text or the word "stream".
  deliverSuccess(sciter::value(aux::utf2w(o.text.c_str())), o.status);
}

void HTTPRequest::uiOnError(unsigned status, const std::string& text) {
  // m_cancelled needs no test here: if cancel has already reported 703, m_delivered makes
  // deliverError return.
  if (m_detached) return;
  deliverError(text, status);
}

void HTTPRequest::deliverSuccess(const sciter::value& value, unsigned status) {
  if (m_delivered) return;
  // Set before the script runs, so a callback that cancels this request cannot cause a second
  // report. The completed event follows the callback: a request started inside it is already
  // listed by then, so a function waiting for all requests is not called too early.
  m_delivered = true;
  RefObj::Ptr<HTTPRequest> keep(this);
  silenceCore();
  m_params.sendSuccess(value, status);
  if (m_events) m_events->completed(keep, true);
}

void HTTPRequest::deliverError(const std::string& text, unsigned status) {
  if (m_delivered) return;
  m_delivered = true;
  RefObj::Ptr<HTTPRequest> keep(this);
  silenceCore();
  // silenceCore leaves m_core in place, so the header can still be read. An error posted with
  // status 0 whose response header says 404 is reported as 404.
  if (status == 0 && m_core && m_core->responseHeader) status = m_core->responseHeader->status;
  m_params.sendError(text, status);
  if (m_events) m_events->completed(keep, false);
}

// ---- container ----

HTTPRequestContainer::HTTPRequestContainer(const boost::shared_ptr<boost::asio::io_context>& io)
    : m_io(io) {}

HTTPRequestContainer::~HTTPRequestContainer() {
  cancelAll();
}

bool HTTPRequestContainer::on_script_call(HELEMENT, const char* name, unsigned argc,
                                          const sciter::value* argv, sciter::value& result) {
  if (!name) return false;
  const std::string n(name);
  // A known name with another number of arguments falls through to false, as an unknown name does.
  if (n == "httpRequest" && argc == 1) {
    result = UIHttpRequest(argv[0]);
    return true;
  }
  if (n == "httpWaitForAll" && argc == 1) {
    result = UIHttpWaitForAll(argv[0]);
    return true;
  }
  if (n == "httpCancelWaitForAll" && argc == 0) {
    result = UIHttpCancelWaitForAll();
    return true;
  }
  return false;
}

sciter::value HTTPRequestContainer::UIHttpRequest(const sciter::value& object) {
  // The script gets undefined either way; a request that fails to start is only logged and calls
  // no callback.
  request(sciter::value(object));
  return sciter::value();
}

sciter::value HTTPRequestContainer::UIHttpWaitForAll(const sciter::value& function) {
  // One function waits at a time, and a replaced one is never called. With no request running the
  // new one is called at once with the argument 0, whereas completed later calls it without
  // arguments.
  if (!m_waitCallback.is_undefined()) {
    VXLOG(Log::WRN, "Another cancel is called - drop the previous one");
    m_waitCallback.clear();
  }
  if (m_requests.empty()) {
    const sciter::value zero(0);
    callScript(function, 1, &zero);
    return sciter::value();
  }
  m_waitCallback = function;
  VXLOG(Log::EVT, "Start waiting for HTTP completions: %u",
        static_cast<unsigned>(m_requests.size()));
  return sciter::value();
}

// Drops only the waiting function; the requests go on.
sciter::value HTTPRequestContainer::UIHttpCancelWaitForAll() {
  m_waitCallback.clear();
  return sciter::value();
}

RefObj::Ptr<HTTPRequest> HTTPRequestContainer::request(const sciter::value& object) {
  try {
    RefObj::Ptr<HTTPRequest> r = HTTPRequest::RequestParams::start(object, *m_io, this);
    // This reference keeps the request while it runs, and completed searches for it. A start that
    // threw never gets here and yields a null pointer.
    m_requests.push_back(r);
    return r;
  } catch (const std::exception& e) {
    VXLOG(Log::WRN, "Cannot start HTTP request: %s", e.what());
  }
  return RefObj::Ptr<HTTPRequest>();
}

void HTTPRequestContainer::completed(RefObj::Ptr<HTTPRequest> request, bool) {
  bool found = false;
  // The request has delivered its result before it calls this, so the cancel inside the loop
  // reports nothing and cannot lead to a nested completed call that would change the list.
  for (auto it = m_requests.begin(); it != m_requests.end(); ++it)
    if (*it == request) {
      (*it)->cancel();
      m_requests.erase(it);
      found = true;
      break;
    }
  if (!found) VXLOG(Log::WRN, "Unknown HTTP request completed");
  if (m_requests.empty() && !m_waitCallback.is_undefined()) {
    VXLOG(Log::EVT, "Completed waiting for HTTP completions");
    // Copied and cleared before the call, so that the function can register a new wait without
    // having it wiped afterwards.
    const sciter::value fn = m_waitCallback;
    m_waitCallback.clear();
    callScript(fn, 0, nullptr);
  }
}

void HTTPRequestContainer::cancelAll() {
  m_waitCallback.clear();
  std::vector<RefObj::Ptr<HTTPRequest>> running;
  // The list is emptied first and detach reports nothing, so no script callback runs and no
  // completed call arrives during the loop.
  running.swap(m_requests);
  for (auto& r : running)
    r->detach();
}

} // namespace common
