#pragma once

// The UI engine's http and https resource loads of the tray window: each
// engine request whose URL begins with "http" is loaded with the SDK's HTTP
// loader on the application's main io_context and completed on the GTK
// main thread, with the body, its media type and charset (status 200), or
// as failed with the status (0 when no answer came). From http(s) the tray
// document gets images and style sheets only: a document or a script from
// the network would run with the application's rights, so those requests
// fail at once (WRN).

#include "ASIO/BaseHTTPLoader.h"
#include "UIEngine/RequestApi.h"
#include "Utils/ThreadAnnotations.h"

struct SCN_LOAD_DATA;

#include <boost/shared_ptr.hpp>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace boost {
namespace asio {
class io_context;
}
} // namespace boost

class SciterHTTPRequest : public ASIO::BaseHTTPLoader {
public:
  class SciterHTTPRequestEvents {
  public:
    virtual ~SciterHTTPRequestEvents();
    // GTK main thread, once, after the engine request was answered.
    virtual void completed(RefObj::Ptr<SciterHTTPRequest> request);
  };

  // GTK main thread: reads the engine request (URL, method, parameters,
  // body, headers) and configures the load; throws for a URL the loader
  // refuses and for a proxy text it cannot parse.
  SciterHTTPRequest(SciterHTTPRequestEvents& events, boost::shared_ptr<boost::asio::io_context> io,
                    SciterRequestAPI* api, HREQUEST request);
  ~SciterHTTPRequest() override;

  // host:port, or empty for none (any thread); loads created afterwards use it.
  static void setGlobalProxy(const std::string& address);
  static std::string globalProxy();

  // Engine text receivers: target is a std::string* for the UTF-8 result.
  static void lpcbytes2str(const uint8_t* data, unsigned length, void* target);
  static void lpcstr2str(const char* text, unsigned length, void* target);
  static void lpcwstr2str(const char16_t* text, unsigned length, void* target);

  void generateRequestHdr(std::string& header, long bodyLength) override;
  void onStateChanged() override;

  // GTK main thread: the owner is going; the request completes into nothing.
  void detach();
  // GTK main thread: answers the engine request as failed and releases it.
  void fail(unsigned status);

private:
  void onMainThread();
  void answered();

  SciterHTTPRequestEvents* m_events;
  boost::shared_ptr<boost::asio::io_context> m_io;
  SciterRequestAPI* m_api;
  HREQUEST m_request;
  // Copied on the GTK thread: the engine request is read nowhere else.
  std::vector<std::pair<std::string, std::string>> m_headers;
  bool m_posted;
};

// The tray window's running engine loads.
class SciterHTTPRequestContainer : private SciterHTTPRequest::SciterHTTPRequestEvents {
public:
  explicit SciterHTTPRequestContainer(const boost::shared_ptr<boost::asio::io_context>& io);
  ~SciterHTTPRequestContainer() override;
  SciterHTTPRequestContainer(const SciterHTTPRequestContainer&) = delete;
  SciterHTTPRequestContainer& operator=(const SciterHTTPRequestContainer&) = delete;

  // GTK main thread, inside the engine's load callback (the caller answers
  // the engine with LoadDelayed). A request that cannot start is answered
  // failed (0) at once.
  void add(HREQUEST request);
  // The same from the engine's load notification (its request handle).
  void add(SCN_LOAD_DATA* notification);
  size_t running() const;

private:
  void completed(RefObj::Ptr<SciterHTTPRequest> request) override;

  mutable Utils::Mutex m_mutex;
  boost::shared_ptr<boost::asio::io_context> m_io;
  SciterRequestAPI* m_api;
  std::vector<RefObj::Ptr<SciterHTTPRequest>> m_running VX_GUARDED_BY(m_mutex);
};
