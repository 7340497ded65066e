/*
 * Turns a resource request of the UI engine into an HTTP load and hands the answer back to the
 * engine. The container checks the requested kind, creates the request object under its mutex and
 * starts it; the constructor copies what the load needs out of the engine request. A final loader
 * state then posts once to the main thread, where the engine gets its data or a failure and the
 * object leaves the container's list. m_request stays set from the constructor until answered
 * releases it, and a null one means there is nothing left to answer.
 */
#include "UI/http/SciterHTTPRequest.h"

#include "ASIO/HTTPLogMask.h"
#include "Exception/Exception.h"
#include "Log/Log.h"
#include "Mootline/Posting.h"
#include "Protocols/HTTP/Builders.h"
#include "UIEngine/Engine.h"
#include "UIValue/TextConvert.h"
#include "Utils/ThreadAnnotations.h"

#include <algorithm>

namespace {

// Guards s_globalProxy. The container holds its m_mutex while a constructor calls globalProxy, so
// code holding this mutex must not go on to take m_mutex.
Utils::Mutex s_proxyMutex;
std::string s_globalProxy;

typedef std::vector<std::pair<std::string, std::string>> Pairs;

// Reads a counted list of name and value pairs through the accessors given, so that parameters and
// headers share one loop. A count that cannot be read gives an empty list, the same as a request
// with no entries.
Pairs readPairs(SciterRequestAPI* api, HREQUEST rq, REQUEST_RESULT (*countOf)(HREQUEST, unsigned*),
                REQUEST_RESULT (*nameOf)(HREQUEST, unsigned, LPCWSTR_RECEIVER*, void*),
                REQUEST_RESULT (*valueOf)(HREQUEST, unsigned, LPCWSTR_RECEIVER*, void*)) {
  (void)api;
  Pairs out;
  unsigned n = 0;
  if (countOf(rq, &n) != REQUEST_OK) return out;
  for (unsigned i = 0; i < n; ++i) {
    std::string name, value;
    nameOf(rq, i, SciterHTTPRequest::lpcwstr2str, &name);
    valueOf(rq, i, SciterHTTPRequest::lpcwstr2str, &value);
    out.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

} // namespace

// ---- events ----

SciterHTTPRequest::SciterHTTPRequestEvents::~SciterHTTPRequestEvents() = default;
void SciterHTTPRequest::SciterHTTPRequestEvents::completed(RefObj::Ptr<SciterHTTPRequest>) {}

// ---- proxy and text receivers ----

void SciterHTTPRequest::setGlobalProxy(const std::string& address) {
  Utils::LockGuard<Utils::Mutex> lock(s_proxyMutex);
  s_globalProxy = address;
}

std::string SciterHTTPRequest::globalProxy() {
  Utils::LockGuard<Utils::Mutex> lock(s_proxyMutex);
  return s_globalProxy;
}

void SciterHTTPRequest::lpcbytes2str(const uint8_t* data, unsigned length, void* target) {
  // Null data leaves the target as it was; the caller here passes an empty string, so no data
  // reads as an empty body.
  if (data) static_cast<std::string*>(target)->assign(reinterpret_cast<const char*>(data), length);
}

void SciterHTTPRequest::lpcstr2str(const char* text, unsigned length, void* target) {
  if (text) static_cast<std::string*>(target)->assign(text, length);
}

// The length is not used: the text is read up to its terminating NUL, so it must have one. Null
// clears the target, unlike in the two receivers above.
void SciterHTTPRequest::lpcwstr2str(const char16_t* text, unsigned, void* target) {
  if (!text) {
    static_cast<std::string*>(target)->clear();
    return;
  }
  *static_cast<std::string*>(target) = aux::w2utf(std::u16string_view(text));
}

// ---- the request ----

SciterHTTPRequest::SciterHTTPRequest(SciterHTTPRequestEvents& events,
                                     boost::shared_ptr<boost::asio::io_context> io,
                                     SciterRequestAPI* api, HREQUEST request)
    : ASIO::BaseHTTPLoader(*io, 4096), m_events(&events), m_io(io), m_api(api), m_request(request),
      m_posted(false) {
  // Keeps the engine request in use beyond the load callback. The destructor does not give it
  // back, so a constructed object has to reach answered, through onMainThread or fail.
  api->RequestUse(request);
  try {
    std::string urlText;
    api->RequestUrl(request, lpcstr2str, &urlText);
    REQUEST_RQ_TYPE type = RRT_GET;
    api->RequestGetRequestType(request, &type);
    const Pairs params =
        readPairs(api, request, api->RequestGetNumberOfParameters, api->RequestGetNthParameterName,
                  api->RequestGetNthParameterValue);
    m_headers = readPairs(api, request, api->RequestGetNumberOfRqHeaders,
                          api->RequestGetNthRqHeaderName, api->RequestGetNthRqHeaderValue);
    if (type == RRT_POST || type == RRT_PUT) {
      // A body-carrying method keeps its own method, with or without a body.
      const Protocols::HTTP::RequestType method =
          type == RRT_POST ? Protocols::HTTP::Post : Protocols::HTTP::Put;
      setURL(urlText);
      // Parameters win over raw data: the engine's data is read only when there are none.
      if (!params.empty()) {
        Protocols::HTTP::ParamBuilder form;
        for (const auto& p : params)
          form.addParameter(p.first.c_str(), p.second.c_str());
        setPostData(form.text);
      } else {
        std::string data;
        api->RequestGetData(request, lpcbytes2str, &data);
        if (!data.empty()) {
          auto ct = std::find_if(m_headers.begin(), m_headers.end(),
                                 [](const std::pair<std::string, std::string>& h) {
                                   return h.first == "Content-Type";
                                 });
          // generateRequestHdr leaves the engine's Content-Type out, so the type has to be carried
          // over here, for example application/json, or it would be lost.
          if (ct != m_headers.end() && !ct->second.empty()) {
            body = data;
            contentType = ct->second;
          } else
            setPostData(data);
        }
      }
      // Set after setURL and setPostData, so that the engine's method stands whatever those calls
      // leave here.
      requestType = method;
    } else {
      // Without a form body the parameters go into the URL. A type other than POST, PUT and DELETE
      // is loaded as GET.
      Protocols::HTTP::URLBuilder b(urlText);
      for (const auto& p : params)
        b.addParameter(p.first.c_str(), p.second.c_str());
      setURL(b.text);
      requestType = type == RRT_DELETE ? Protocols::HTTP::Delete : Protocols::HTTP::Get;
    }
    // The one proxy of these loads; none means direct, and a text that does
    // not parse fails the load rather than going around the proxy.
    const std::string p = globalProxy();
    if (p.empty())
      proxy = ProxyInfo();
    else
      setProxyAddr(p);
  } catch (...) {
    // No destructor of this class runs after a throw here, and answered is not reached, so the use
    // taken above is given back now. Failing the engine request is left to the caller.
    api->RequestUnUse(request);
    m_request = nullptr;
    throw;
  }
}

SciterHTTPRequest::~SciterHTTPRequest() = default;

void SciterHTTPRequest::generateRequestHdr(std::string& header, long bodyLength) {
  ASIO::BaseHTTPLoader::generateRequestHdr(header, bodyLength);
  for (const auto& h : m_headers) {
    // The loader writes a body's content type itself; a value with a line
    // break would start a header line of its own.
    if (h.first == "Content-Type") continue;
    // The length 3 makes NUL part of the searched set; without it the literal would end there and
    // only CR and LF would be found. A colon ends a header's name, so the name "A:b" would be read
    // as header A.
    if (h.first.find_first_of(":\r\n") != std::string::npos ||
        h.second.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
      VXLOG(Log::WRN, "Engine request header [%s] left out", h.first.c_str());
      continue;
    }
    header += h.first;
    header += ": ";
    header += h.second;
    header += "\r\n";
  }
}

// The first state from 100 up posts the completion; m_posted is set before close, so a further
// state change cannot post a second one.
void SciterHTTPRequest::onStateChanged() {
  if (state < 100) return;
  if (m_posted) return;
  m_posted = true;
  // The closure holds a reference, so the object lives until onMainThread has run, even if the
  // container has dropped it by then.
  RefObj::Ptr<SciterHTTPRequest> self(this);
  os::post_to_main_thread([self] { self->onMainThread(); });
  close();
}

void SciterHTTPRequest::onMainThread() {
  if (!m_request) return;
  const unsigned status = responseHeader ? responseHeader->status : 0;
  if (!m_events) {
    // The owner went: the engine's document is gone with it.
    answered();
    return;
  }
  // Only a completed load with status 200 succeeds. A 404 is reported as failed with 404, and a
  // load that broke off after a 200 header as failed with 200.
  if (status == 200 && state == Completed) {
    const Protocols::HTTP::EContentType& t = responseHeader->contentTypeValue;
    if (t.type.length())
      m_api->RequestSetReceivedDataType(m_request,
                                        std::string(t.type.data(), t.type.length()).c_str());
    if (t.charset.length())
      m_api->RequestSetReceivedDataEncoding(
          m_request, std::string(t.charset.data(), t.charset.length()).c_str());
    m_api->RequestSetSucceeded(m_request, 200, reinterpret_cast<const uint8_t*>(recvBuffer.data()),
                               static_cast<unsigned>(recvBuffer.size()));
  } else {
    m_api->RequestSetFailed(m_request, status, nullptr, 0);
  }
  answered();
}

void SciterHTTPRequest::fail(unsigned status) {
  if (!m_request) return;
  m_api->RequestSetFailed(m_request, status, nullptr, 0);
  answered();
}

// Both fields are cleared before the calls that follow from them, so a call coming back into this
// object finds it already answered. completed gets its own reference, which keeps the object alive
// while the container erases its entry.
void SciterHTTPRequest::answered() {
  HREQUEST rq = m_request;
  m_request = nullptr;
  m_api->RequestUnUse(rq);
  SciterHTTPRequestEvents* events = m_events;
  m_events = nullptr;
  if (events) events->completed(RefObj::Ptr<SciterHTTPRequest>(this));
}

// m_request stays set: onMainThread releases it later, or fail does when the load could not start.
void SciterHTTPRequest::detach() {
  m_events = nullptr;
  close();
}

// ---- container ----

SciterHTTPRequestContainer::SciterHTTPRequestContainer(
    const boost::shared_ptr<boost::asio::io_context>& io)
    : m_io(io), m_api(SciterAPI()->GetSciterRequestAPI()) {}

void SciterHTTPRequestContainer::add(SCN_LOAD_DATA* notification) {
  if (notification && notification->requestId) add(static_cast<HREQUEST>(notification->requestId));
}

SciterHTTPRequestContainer::~SciterHTTPRequestContainer() {
  // Moved to a local list so that the mutex is not held during detach; its references keep the
  // requests alive meanwhile.
  std::vector<RefObj::Ptr<SciterHTTPRequest>> running;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    running.swap(m_running);
  }
  // Loads still going end on their thread; their completion reaches no one.
  for (auto& r : running)
    r->detach();
}

void SciterHTTPRequestContainer::add(HREQUEST request) {
  std::string url;
  m_api->RequestUrl(request, SciterHTTPRequest::lpcstr2str, &url);
  unsigned kind = ResourceImage;
  m_api->RequestGetRequestedDataType(request, &kind);
  if (kind != ResourceImage && kind != ResourceStyle) {
    // Remote documents and scripts would run with the application's rights.
    VXLOG(Log::WRN, "Refused to load a %s from the network: %s",
          kind == ResourceScript ? "script" : "document", ASIO::HTTPLogMask::maskURL(url).c_str());
    m_api->RequestSetFailed(request, 0, nullptr, 0);
    return;
  }
  RefObj::Ptr<SciterHTTPRequest> r;
  try {
    // An exception releases this lock before the handler runs, which is why the handler can take
    // m_mutex again. The request is listed before run, so that completed finds an entry to remove.
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    r = RefObj::Ptr<SciterHTTPRequest>(new SciterHTTPRequest(*this, m_io, m_api, request),
                                       RefCounting::Adopt);
    m_running.push_back(r);
    r->run();
    return;
  } catch (const std::exception& e) {
    VXLOG(Log::WRN, "Cannot start HTTP request: %s", e.what());
  }
  // Answered, so that the document does not wait for it for ever.
  if (r) {
    {
      Utils::LockGuard<Utils::Mutex> lock(m_mutex);
      m_running.erase(std::remove(m_running.begin(), m_running.end(), r), m_running.end());
    }
    // Detached first, so that answered, called by fail, does not report to the container an entry
    // it has just removed.
    r->detach();
    r->fail(0);
  } else {
    // The constructor threw and has already released its use, so only the bare handle is left to
    // fail.
    m_api->RequestSetFailed(request, 0, nullptr, 0);
  }
}

size_t SciterHTTPRequestContainer::running() const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  return m_running.size();
}

void SciterHTTPRequestContainer::completed(RefObj::Ptr<SciterHTTPRequest> request) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  auto it = std::find(m_running.begin(), m_running.end(), request);
  if (it != m_running.end()) m_running.erase(it);
}
