/*
 * Serves the host's side of a resource request: a static table of C functions that read a request,
 * give it a type and encoding, and complete it once. The reads check their arguments and hand the
 * request's own buffers to a receiver callback. Both completions meet in complete(), which stores
 * the outcome and passes it to the window found by serial. A test entry sends a request of any
 * shape down the same path and copies the outcome out at its end.
 */
#include "UIEngine/Request.h"

#include "UIEngine/EngineWindow.h"
#include "UIValue/TextConvert.h"

#include <memory>

namespace html {

// Relaxed order is enough: the caller already holds a reference, so the count cannot reach zero
// meanwhile.
void addRef(request* rq) {
  rq->refs.fetch_add(1, std::memory_order_relaxed);
}

// The last release deletes. Acquire-release order makes what other threads wrote before their own
// release visible to the thread that deletes.
void release(request* rq) {
  if (rq->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete rq;
}

} // namespace html

namespace {

using html::request;

REQUEST_RESULT rqUse(HREQUEST rq) {
  if (!rq) return REQUEST_BAD_PARAM;
  html::addRef(rq);
  return REQUEST_OK;
}

REQUEST_RESULT rqUnUse(HREQUEST rq) {
  if (!rq) return REQUEST_BAD_PARAM;
  html::release(rq);
  return REQUEST_OK;
}

// The receiver runs before this returns and gets the request's own buffer, uncopied; the length
// leaves out the closing null.
REQUEST_RESULT rqUrl(HREQUEST rq, LPCSTR_RECEIVER* rcv, void* param) {
  if (!rq || !rcv) return REQUEST_BAD_PARAM;
  rcv(rq->url.c_str(), static_cast<unsigned>(rq->url.size()), param);
  return REQUEST_OK;
}

REQUEST_RESULT rqType(HREQUEST rq, REQUEST_RQ_TYPE* type) {
  if (!rq || !type) return REQUEST_BAD_PARAM;
  *type = rq->type;
  return REQUEST_OK;
}

REQUEST_RESULT rqKind(HREQUEST rq, unsigned* kind) {
  if (!rq || !kind) return REQUEST_BAD_PARAM;
  *kind = rq->kind;
  return REQUEST_OK;
}

typedef std::vector<std::pair<std::u16string, std::u16string>> Pairs;

REQUEST_RESULT count(const Pairs& p, unsigned* n) {
  if (!n) return REQUEST_BAD_PARAM;
  *n = static_cast<unsigned>(p.size());
  return REQUEST_OK;
}

// Indexes count from 0: with two pairs, n = 2 is refused, and an empty list refuses every n.
REQUEST_RESULT nth(const Pairs& p, unsigned n, bool name, LPCWSTR_RECEIVER* rcv, void* param) {
  if (!rcv || n >= p.size()) return REQUEST_BAD_PARAM;
  const std::u16string& t = name ? p[n].first : p[n].second;
  rcv(t.c_str(), static_cast<unsigned>(t.size()), param);
  return REQUEST_OK;
}

REQUEST_RESULT rqParams(HREQUEST rq, unsigned* n) {
  return rq ? count(rq->parameters, n) : REQUEST_BAD_PARAM;
}
REQUEST_RESULT rqParamName(HREQUEST rq, unsigned n, LPCWSTR_RECEIVER* rcv, void* param) {
  return rq ? nth(rq->parameters, n, true, rcv, param) : REQUEST_BAD_PARAM;
}
REQUEST_RESULT rqParamValue(HREQUEST rq, unsigned n, LPCWSTR_RECEIVER* rcv, void* param) {
  return rq ? nth(rq->parameters, n, false, rcv, param) : REQUEST_BAD_PARAM;
}
REQUEST_RESULT rqHeaders(HREQUEST rq, unsigned* n) {
  return rq ? count(rq->headers, n) : REQUEST_BAD_PARAM;
}
REQUEST_RESULT rqHeaderName(HREQUEST rq, unsigned n, LPCWSTR_RECEIVER* rcv, void* param) {
  return rq ? nth(rq->headers, n, true, rcv, param) : REQUEST_BAD_PARAM;
}
REQUEST_RESULT rqHeaderValue(HREQUEST rq, unsigned n, LPCWSTR_RECEIVER* rcv, void* param) {
  return rq ? nth(rq->headers, n, false, rcv, param) : REQUEST_BAD_PARAM;
}

// An empty body still reaches the receiver, with length 0.
REQUEST_RESULT rqData(HREQUEST rq, LPCBYTE_RECEIVER* rcv, void* param) {
  if (!rq || !rcv) return REQUEST_BAD_PARAM;
  rcv(reinterpret_cast<const uint8_t*>(rq->data.data()), static_cast<unsigned>(rq->data.size()),
      param);
  return REQUEST_OK;
}

REQUEST_RESULT rqSetType(HREQUEST rq, const char* type) {
  if (!rq || !type) return REQUEST_BAD_PARAM;
  // The type must be set before the request is completed; afterwards it is refused and the old one
  // stays.
  if (rq->answered) return REQUEST_FAILURE;
  rq->dataType = type;
  return REQUEST_OK;
}

REQUEST_RESULT rqSetEncoding(HREQUEST rq, const char* encoding) {
  if (!rq || !encoding) return REQUEST_BAD_PARAM;
  if (rq->answered) return REQUEST_FAILURE;
  rq->encoding = encoding;
  return REQUEST_OK;
}

REQUEST_RESULT complete(HREQUEST rq, bool ok, unsigned status, const uint8_t* data,
                        unsigned length) {
  // Null data with length 0 is valid and means no body.
  if (!rq || (!data && length)) return REQUEST_BAD_PARAM;
  if (rq->answered) return REQUEST_FAILURE;
  // Set before answer() runs, so a second completion made from inside it gets REQUEST_FAILURE.
  rq->answered = true;
  rq->succeeded = ok;
  rq->status = status;
  // Only a success keeps its body; bytes given with a failure are dropped, though the status is
  // stored.
  if (ok && data) rq->received.assign(reinterpret_cast<const char*>(data), length);
  if (auto* w = sciter::engine::EngineWindow::bySerial(rq->windowSerial)) w->answer(rq);
  return REQUEST_OK;
}

REQUEST_RESULT rqSucceeded(HREQUEST rq, unsigned status, const uint8_t* data, unsigned length) {
  return complete(rq, true, status, data, length);
}
REQUEST_RESULT rqFailed(HREQUEST rq, unsigned status, const uint8_t* data, unsigned length) {
  return complete(rq, false, status, data, length);
}

// Filled by position, so the order must be that of the members of SciterRequestAPI. Swapping two
// entries of the same signature, such as rqParamName and rqParamValue, would still compile.
SciterRequestAPI g_requestApi = {rqUse,     rqUnUse,       rqUrl,        rqType,
                                 rqKind,    rqParams,      rqParamName,  rqParamValue,
                                 rqData,    rqHeaders,     rqHeaderName, rqHeaderValue,
                                 rqSetType, rqSetEncoding, rqSucceeded,  rqFailed};

SciterRequestAPI* getRequestApi() {
  return &g_requestApi;
}

ISciterAPI g_api = {getRequestApi};

} // namespace

ISciterAPI* SciterAPI() {
  return &g_api;
}

bool SciterRequestForTest(GtkWidget* hwnd, const SciterTestRequest& spec,
                          std::function<void(const SciterTestOutcome&)> done) {
  sciter::engine::EngineWindow* w = sciter::engine::EngineWindow::of(hwnd);
  // False means nothing was sent, and `done` is not called.
  if (!w) return false;
  request* rq = new request();
  rq->url = spec.url;
  rq->kind = spec.kind;
  rq->type = spec.type;
  rq->parameters = spec.parameters;
  rq->headers = spec.headers;
  rq->data = spec.data;
  // Read when the request ends; let go with the completion function.
  html::addRef(rq);
  // The deleter gives back one reference instead of deleting, so status, type and encoding can
  // still be read in the completion after other holders have let go.
  std::shared_ptr<request> held(rq, [](request* r) { html::release(r); });
  w->request(
      spec.url, spec.kind, nullptr,
      [held, done](bool ok, std::string data) {
        SciterTestOutcome o;
        o.succeeded = ok;
        o.status = held->status;
        o.data = std::move(data);
        o.dataType = held->dataType;
        o.encoding = held->encoding;
        if (done) done(o);
      },
      rq);
  return true;
}
