#pragma once

// The scripts' HTTP requests: a parameter object of the tray document's
// scripts becomes one request of the SDK's request core (tvrq::HTTPRequest),
// which runs on the application's main io_context; progress and exactly one
// result come back to the GTK main thread, where the object's callbacks are
// called, and then the events receiver hears that the request completed.
// The container keeps the running requests of the tray window and answers
// its "httpRequest", "httpWaitForAll" and "httpCancelWaitForAll" calls.
//
// Every call here is made on the GTK main thread, but setProxy and
// globalProxy (any thread). Script values are only touched there.

#include "Exception/RefObj.h"
#include "UIEngine/Engine.h"
#include "UIValue/Value.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace boost {
namespace asio {
class io_context;
}
} // namespace boost

namespace ASIO {
class BaseHTTPLoader;
}

namespace tvrq {
class HTTPRequest;
}

namespace common {

class HTTPRequest : public RefObj {
public:
  enum OutputType : int32_t { Auto = 0, String = 1, Json = 2, Bytes = 3 };

  // The receiver of a request's completion; it must outlive every request
  // it receives for, or detach them (HTTPRequestContainer does).
  class HTTPRequestEvents {
  public:
    virtual ~HTTPRequestEvents();
    // Not called by the request.
    virtual void started(RefObj::Ptr<HTTPRequest> request);
    // Right after the script's success or error callback ran.
    virtual void completed(RefObj::Ptr<HTTPRequest> request, bool success);
  };

  struct RequestParams {
    // Reads the script's parameter object; never fails (defaults and
    // warnings for missing or mistyped keys).
    explicit RequestParams(const sciter::value& object);

    OutputType outputType;
    sciter::value params;
    sciter::value success, error, progress, uploadProgress;
    std::u16string toFile;
    std::string fromFile, url, type, body, username, password, auth;
    sciter::value headers;
    // The extra header lines ("name: value\r\n" each), in the map's order.
    std::string headersText;
    std::string contentType;
    std::string proxyHost;
    uint32_t proxyPort;
    int32_t requestTimeout;
    bool reportProgress;
    bool reportUploadProgress;
    bool isUpload;

    // Reads the object, creates the request and executes it. Throws what
    // creation or execution throws (no callback of the object runs then).
    static RefObj::Ptr<HTTPRequest> start(const sciter::value& object, boost::asio::io_context& io,
                                          HTTPRequestEvents* events);
    RefObj::Ptr<HTTPRequest> createRequest(boost::asio::io_context& io, HTTPRequestEvents* events);
    // Takes the body's content type out of the headers and builds
    // headersText; throws for a header entry that could break the request
    // (a name that is no token, a value with CR, LF or NUL).
    void configureHeaders();
    // Method, URL, body, content type, proxy and I/O timeout of a loader, as
    // the request core sets them. Throws for a malformed URL or proxy.
    void configureLoader(ASIO::BaseHTTPLoader& loader) const;

    void sendSuccess(const sciter::value& data, unsigned status) const;
    void sendSuccess(const std::u16string& text, unsigned status) const;
    void sendError(const std::string& message, unsigned status) const;
    // False when the script asked to stop (its callback answered false or 0).
    bool sendProgress(uint64_t received, uint64_t total) const;
    void sendUploadProgress(uint64_t sent) const;
  };

  // host:port, or empty for none; requests created afterwards use it (the
  // request core's own process-wide proxy).
  static void setProxy(const std::string& address);
  static std::string globalProxy();

  ~HTTPRequest() override;

  // Starts the load on the io_context, or (a proxy that cannot be parsed,
  // Basic credentials over plain http) answers the script with an error.
  // Throws for a malformed URL and the like.
  virtual void execute();
  // Stops the request: no more progress or success reaches the script; a
  // load still running ends with the error "empty response" (703) unless a
  // result was delivered before.
  void cancel();
  // Silences the request for good (its receiver is going): no callback of
  // its object runs any more, and the receiver is not told.
  void detach();

  const RequestParams& requestParams() const { return m_params; }
  bool isCancelled() const { return m_cancelled.load(); }
  bool isDelivered() const { return m_delivered; }

  // How a finished load is handed to the main thread (made on the I/O thread).
  struct Outcome {
    bool ok = false;
    OutputType mode = Auto;
    std::string text;  // the body text, the MD5 of the file, or "stream"
    std::string error; // when not ok
    unsigned status = 0;
  };

protected:
  HTTPRequest(const RequestParams& params, HTTPRequestEvents* events, boost::asio::io_context& io);

private:
  friend struct RequestParams;
  class Relay;

  void uiOnProgress(uint64_t received, uint64_t total);
  void uiOnUploadProgress(uint64_t sent);
  void uiOnComplete(const Outcome& outcome);
  void uiOnError(unsigned status, const std::string& text);
  void deliverSuccess(const sciter::value& value, unsigned status);
  void deliverError(const std::string& text, unsigned status);
  // After the result: the core tells nothing more.
  void silenceCore();

  RequestParams m_params;
  HTTPRequestEvents* m_events;
  boost::asio::io_context& m_io;
  std::string m_logUrl;
  RefObj::Ptr<tvrq::HTTPRequest> m_core;
  std::unique_ptr<Relay> m_relay;
  // Held while the core may still tell the relay something.
  RefObj::Ptr<HTTPRequest> m_self;
  std::atomic<bool> m_cancelled;
  bool m_delivered;
  bool m_detached;
};

// The running script requests of one window, and their wait function.
class HTTPRequestContainer : private HTTPRequest::HTTPRequestEvents {
public:
  explicit HTTPRequestContainer(const boost::shared_ptr<boost::asio::io_context>& io);
  ~HTTPRequestContainer() override;
  HTTPRequestContainer(const HTTPRequestContainer&) = delete;
  HTTPRequestContainer& operator=(const HTTPRequestContainer&) = delete;

  // "httpRequest" (1), "httpWaitForAll" (1), "httpCancelWaitForAll" (0);
  // true when handled, the result in `result`.
  virtual bool on_script_call(HELEMENT he, const char* name, unsigned argc,
                              const sciter::value* argv, sciter::value& result);

  sciter::value UIHttpRequest(const sciter::value& object);
  sciter::value UIHttpWaitForAll(const sciter::value& function);
  sciter::value UIHttpCancelWaitForAll();

  // Null when it was not started (logged).
  RefObj::Ptr<HTTPRequest> request(const sciter::value& object);
  // Detaches and drops every request; no callback of theirs runs any more.
  void cancelAll();
  size_t runningRequests() const { return m_requests.size(); }

private:
  void completed(RefObj::Ptr<HTTPRequest> request, bool success) override;

  boost::shared_ptr<boost::asio::io_context> m_io;
  std::vector<RefObj::Ptr<HTTPRequest>> m_requests;
  sciter::value m_waitCallback;
};

} // namespace common
