#pragma once

// The UI engine's resource requests as its host sees them: the handle in a
// load notification (SCN_LOAD_DATA::requestId) that a host which answers
// LoadDelayed keeps in use and completes later, with the body and its media
// type, or as failed. Handles are reference counted (any thread); the reads
// of a request (URL, type, parameters, body, headers) may be made on any
// thread while it is in use; completing it is for the GTK main thread. A
// request whose window is gone completes into nothing.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace html {
struct request;
}
using HREQUEST = html::request*;

enum REQUEST_RQ_TYPE : unsigned { RRT_GET = 1, RRT_POST = 2, RRT_PUT = 3, RRT_DELETE = 4 };
enum REQUEST_RESULT : int { REQUEST_OK = 0, REQUEST_BAD_PARAM = 1, REQUEST_FAILURE = 2 };

typedef void LPCSTR_RECEIVER(const char* text, unsigned length, void* param);
typedef void LPCWSTR_RECEIVER(const char16_t* text, unsigned length, void* param);
typedef void LPCBYTE_RECEIVER(const uint8_t* data, unsigned length, void* param);

struct SciterRequestAPI {
  REQUEST_RESULT (*RequestUse)(HREQUEST rq);
  REQUEST_RESULT (*RequestUnUse)(HREQUEST rq);
  // UTF-8.
  REQUEST_RESULT (*RequestUrl)(HREQUEST rq, LPCSTR_RECEIVER* receiver, void* param);
  REQUEST_RESULT (*RequestGetRequestType)(HREQUEST rq, REQUEST_RQ_TYPE* type);
  // What the document loads: a ResourceKind (Engine.h).
  REQUEST_RESULT (*RequestGetRequestedDataType)(HREQUEST rq, unsigned* kind);
  REQUEST_RESULT (*RequestGetNumberOfParameters)(HREQUEST rq, unsigned* count);
  REQUEST_RESULT(*RequestGetNthParameterName)
  (HREQUEST rq, unsigned n, LPCWSTR_RECEIVER* receiver, void* param);
  REQUEST_RESULT(*RequestGetNthParameterValue)
  (HREQUEST rq, unsigned n, LPCWSTR_RECEIVER* receiver, void* param);
  REQUEST_RESULT (*RequestGetData)(HREQUEST rq, LPCBYTE_RECEIVER* receiver, void* param);
  REQUEST_RESULT (*RequestGetNumberOfRqHeaders)(HREQUEST rq, unsigned* count);
  REQUEST_RESULT(*RequestGetNthRqHeaderName)
  (HREQUEST rq, unsigned n, LPCWSTR_RECEIVER* receiver, void* param);
  REQUEST_RESULT(*RequestGetNthRqHeaderValue)
  (HREQUEST rq, unsigned n, LPCWSTR_RECEIVER* receiver, void* param);
  REQUEST_RESULT (*RequestSetReceivedDataType)(HREQUEST rq, const char* type);
  REQUEST_RESULT (*RequestSetReceivedDataEncoding)(HREQUEST rq, const char* encoding);
  // Completes the request (once; REQUEST_FAILURE afterwards).
  REQUEST_RESULT(*RequestSetSucceeded)
  (HREQUEST rq, unsigned status, const uint8_t* data, unsigned length);
  REQUEST_RESULT(*RequestSetFailed)
  (HREQUEST rq, unsigned status, const uint8_t* data, unsigned length);
};

struct ISciterAPI {
  SciterRequestAPI* (*GetSciterRequestAPI)();
};
ISciterAPI* SciterAPI();

// The engine's own loads are bodiless GETs. This entry makes a request of
// any shape through the window's host, as a document's load would, and
// tells `done` how it ended (for tests of hosts that serve requests).
struct SciterTestRequest {
  std::string url;
  unsigned kind = 0; // ResourceKind
  REQUEST_RQ_TYPE type = RRT_GET;
  std::vector<std::pair<std::u16string, std::u16string>> parameters;
  std::vector<std::pair<std::u16string, std::u16string>> headers;
  std::string data;
};
struct SciterTestOutcome {
  bool succeeded = false;
  unsigned status = 0;
  std::string data;
  std::string dataType;
  std::string encoding;
};
bool SciterRequestForTest(GtkWidget* hwnd, const SciterTestRequest& request,
                          std::function<void(const SciterTestOutcome&)> done);
