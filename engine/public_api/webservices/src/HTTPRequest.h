#pragma once

// One HTTP request of the SDK's web services on an HTTP loader, its
// parameter record, the formatted response, and the container that starts
// requests on an io_context, keeps them while they run and receives their
// outcome. Every notification arrives on the io_context's thread; after
// cancel() a request notifies nothing, and cancel() waits for a notification
// in progress, so a delegate that cancels before it goes is never called
// afterwards. The notification lock that gives this stays recursive: a
// delegate (outside code) may cancel its own request from its call.

#include "ASIO/HTTPLoader.h"
#include "Exception/RefObj.h"
#include "Utils/ThreadAnnotations.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace NCrypt {
class MD5Hash;
}
namespace Utils {
class AppVersion;
class Version;
} // namespace Utils

namespace tvrq {

class UploadData;

class HTTPRequest : public ASIO::HTTPLoader {
public:
  class Response {
  public:
    enum Kind : int32_t { Auto = 0, Text = 1, Json = 2, File = 3, Error = 4 };
    virtual ~Response();
    // The response text, an error message, or the MD5 of a written file.
    std::string text;
    int32_t status = 0;
    int32_t kind = 0;
  };

  class HTTPRequestDelegate {
  public:
    virtual ~HTTPRequestDelegate();
    virtual void onRequestSuccess(RefObj::Ptr<HTTPRequest> request) = 0;
    virtual void onRequestError(RefObj::Ptr<HTTPRequest> request, const std::string& message,
                                unsigned code) = 0;
    virtual void onRequestProgress(RefObj::Ptr<HTTPRequest> request, unsigned long done,
                                   unsigned long total) = 0;
    // Bytes of an upload's body sent so far; by default told as progress.
    virtual void onRequestUploadProgress(RefObj::Ptr<HTTPRequest> request, unsigned long done,
                                         unsigned long total);
  };

  struct RequestParams {
    RequestParams();

    int32_t format;
    std::map<std::string, std::string> parameters;
    std::map<std::string, std::string> headers;
    // Entries in the caller's own order, sent after (and like) those of the
    // maps: for callers whose order is part of what they send.
    std::vector<std::pair<std::string, std::string>> parameterList;
    std::vector<std::pair<std::string, std::string>> headerList;
    std::string outputPath;
    std::string uploadPath;
    std::string url;
    std::string method;
    std::string body;
    std::string user;
    std::string password;
    std::string token;
    std::string auth;
    std::string headerText;
    std::string contentType;
    std::string proxyHost;
    int32_t proxyPort;
    bool reportProgress;
    bool reportUploadProgress;
    // Seconds without activity before the connection fails.
    int32_t ioTimeout;
    bool upload;
    // The log text of an opened output file ("Opened "): the scripts'
    // downloads have their own spelling, which their logs are read for.
    const char* openedText;

    // The process-wide proxy ("host:port", empty for none) of every request
    // without a proxy of its own; set with HTTPRequest::setProxy.
    static std::string globalProxy();

    // Creates the request from a copy of params, then runs beforeExecute
    // (when given) and execute(). Throws what creation or execute throws.
    static RefObj::Ptr<HTTPRequest>
    start(const RequestParams& params, boost::asio::io_context& io, HTTPRequestDelegate* delegate,
          const std::function<void(const RefObj::Ptr<HTTPRequest>&)>& beforeExecute = nullptr);
    // Throws for refused header entries, an unknown method, a malformed URL
    // or proxy.
    RefObj::Ptr<HTTPRequest> createRequest(boost::asio::io_context& io,
                                           HTTPRequestDelegate* delegate);
    // Takes the content type out of the header entries and builds headerText.
    void configureHeaders();
    void configureLoader(ASIO::BaseHTTPLoader& loader) const;
  };

  HTTPRequest(boost::asio::io_context& io, ASIO::HTTPLoader::Plugin* plugin,
              const RequestParams& params, HTTPRequestDelegate* delegate);
  ~HTTPRequest() override;

  using ASIO::HTTPLoader::onError;
  void generateRequestHdr(std::string& out, long contentLength) override;
  void doProcessNewData(unsigned n) override;
  void onStateChanged() override;
  void onError(const char* text) override;
  bool onFinalResponseReceived() override;

  // Starts the request (throws without URL or when run twice).
  virtual void execute();

  // Any thread: silences the request and closes it on its loop.
  void cancel();
  bool isCancelled() const { return cancelled.load(); }
  // Formatted on the first call, the same object afterwards.
  boost::shared_ptr<Response> getResponse(int32_t kind);
  boost::shared_ptr<Response> formatResponse(int32_t kind);
  // The body as text: JSON and text always, other convertible bodies only
  // with force.
  bool getResponseAsString(bool force, std::string& out);
  unsigned responseErrorCode(unsigned loaderState);
  void deliverError(const char* message);
  void deliverError(const std::string& message, unsigned code);

  bool is_json_response() const;
  bool is_text_response() const;
  bool is_empty_content_type() const;
  bool is_convertable_to_string() const;
  // The response's media type, lower case, without parameters.
  std::string mediaType() const;

  static ASIO::HTTPLoader::Plugin* createAuth(const std::string& auth, const std::string& user,
                                              const std::string& password,
                                              const std::string& token);
  static void setProxy(const std::string& address);

  const RequestParams requestParams;
  HTTPRequestDelegate* const delegate;
  std::atomic<bool> cancelled;
  bool errorDelivered;
  unsigned failedStatus;
  uint64_t received;

protected:
  // Runs fn with the delegate unless the request is cancelled; cancel()
  // waits for it.
  template <class Fn> void notify(Fn fn) {
    Utils::LockGuard<Utils::RecursiveMutex> lock(m_notifyMutex);
    if (cancelled.load() || !delegate) return;
    fn();
  }

private:
  std::string bodyText() const;
  // A file-kind body with an output path goes to a temporary file beside
  // it as it arrives (hashed on the way) and replaces the path once whole.
  void startStreaming();
  void streamReceived();
  void finishStreaming(bool complete);

  bool m_streaming = false;
  int m_streamFd = -1;
  std::string m_streamTmp;
  std::string m_streamError;
  std::string m_streamDigest;
  std::unique_ptr<NCrypt::MD5Hash> m_streamHash;

  Utils::Mutex m_responseMutex;
  boost::shared_ptr<Response> m_response VX_GUARDED_BY(m_responseMutex);
  // Held around each delegate call, so that cancel() waits for one in
  // progress; recursive, since a delegate may cancel its own request.
  Utils::RecursiveMutex m_notifyMutex;
};

// Sends the file uploadPath as the raw body (or as the body a source of
// another kind makes of it), one buffer per completed write.
class HTTPUploadRequest : public HTTPRequest {
public:
  enum UploadState : int32_t { Created = 0, Opening = 2, Uploading = 3, Failed = 500 };

  HTTPUploadRequest(boost::asio::io_context& io, ASIO::HTTPLoader::Plugin* plugin,
                    const RequestParams& params, HTTPRequestDelegate* delegate);
  // With a data source of the caller's (it takes ownership).
  HTTPUploadRequest(boost::asio::io_context& io, ASIO::HTTPLoader::Plugin* plugin,
                    const RequestParams& params, HTTPRequestDelegate* delegate,
                    std::unique_ptr<UploadData> source);
  ~HTTPUploadRequest() override;

  void generateRequestHdr(std::string& out, long contentLength) override;
  void execute() override;
  void onAllBuffersWriten(ASIO::IOStream* stream) override;

  void iosUpload();
  void setUploadState(UploadState s);

  std::atomic<int32_t> uploadState;
  std::unique_ptr<UploadData> data;

private:
  std::atomic<bool> m_executed;
};

class HTTPRequestContainer : protected HTTPRequest::HTTPRequestDelegate {
public:
  explicit HTTPRequestContainer(boost::asio::io_context& io);
  ~HTTPRequestContainer() override;
  HTTPRequestContainer(const HTTPRequestContainer&) = delete;
  HTTPRequestContainer& operator=(const HTTPRequestContainer&) = delete;

  // Any thread. Null when the request could not start (logged).
  RefObj::Ptr<HTTPRequest> request(const HTTPRequest::RequestParams& params);
  // Any thread: silences and drops every running request.
  void cancelAll();
  size_t runningRequests() const;

  boost::asio::io_context& ioContext;

protected:
  void onRequestSuccess(RefObj::Ptr<HTTPRequest> request) override;
  void onRequestError(RefObj::Ptr<HTTPRequest> request, const std::string& message,
                      unsigned code) override;
  // Drops a finished request from the list and silences it; false (with a
  // warning) when it was not listed.
  bool handleCompleted(HTTPRequest* request);
  bool isListed(HTTPRequest* request) const;
  // After cancelAll, with the requests it dropped.
  virtual void onCancelled(const std::vector<RefObj::Ptr<HTTPRequest>>& dropped);

private:
  mutable Utils::SharedMutex m_mutex;
  std::vector<RefObj::Ptr<HTTPRequest>> m_requests VX_GUARDED_BY(m_mutex);
};

} // namespace tvrq

// The web-services library's own version, listed as "Lib WebServices".
extern const Utils::Version LibWebServicesVersion;
void LibWebServices_DeclareModule(Utils::AppVersion* version);
