#pragma once

// One HTTP/1.1 request at a time over a connection of its own: connects
// (directly, through an HTTP proxy, with TLS for "https"/"wss", or with TLS
// through a CONNECT tunnel), sends the request, parses the response header,
// follows 301/302 redirects, receives the body (known length, chunked, or up
// to the close of the connection) and reports progress and the result
// through virtual hooks and `state`.
//
// Reference-counted: `run` and `close` hold a reference while queued, the
// connection holds one until it lets go of the loader (destroyProtocol).
// Everything but construction, configuration, run and close happens on the
// thread of `ioContext`.

#include "ASIO/AddressPolicy.h"
#include "Exception/RefObj.h"
#include "Protocols/HTTP/ContentType.h"
#include "Protocols/HTTP/RequestType.h"
#include "Protocols/HTTP/Response.h"
#include "Protocols/IProtocol.h"
#include "Utils/Buffer.h"

#include <boost/shared_ptr.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace Protocols {
namespace HTTP {
class URL;
}
} // namespace Protocols

namespace ASIO {

class ClientConnection;
class EarlyConnect;
class IOStream;
class Timer;

class BaseHTTPLoader : public RefObj, public virtual Protocols::IProtocol {
public:
  struct ProxyInfo {
    std::string host;
    unsigned port = 0;
    bool isSet() const { return !host.empty() && port != 0; }
  };

  enum LoadState : unsigned {
    Idle = 0,
    Connecting = 1,
    SendingRequest = 2,
    WaitingResponse = 3,
    ReceivingBody = 4,
    Failed = 101,
    Completed = 102,
    Closed = 103,
  };

  enum ErrorType : unsigned { NetworkError = 1, ServerError = 2 };

  // Successive redirects followed before the load fails.
  static constexpr unsigned MaxRedirects = 10;
  // A response header larger than this fails the load.
  static constexpr unsigned MaxResponseHeader = 64 * 1024;
  // The receive buffer is pre-sized to at most this much for a progressive
  // body (a subclass that consumes the data needs no room for all of it).
  static constexpr unsigned MaxProgressivePresize = 1024 * 1024;
  // ... and to at most this much for a body kept whole; it grows beyond as
  // the data arrive.
  static constexpr unsigned MaxPresize = 64 * 1024 * 1024;
  // A chunk-size line longer than this fails the load.
  static constexpr unsigned MaxChunkLine = 256;
  // The response header must be complete within this time of the start of
  // an attempt, or of the moment the request was last written out, whatever
  // the idle time-out (a server that trickles bytes restarts that one).
  static constexpr unsigned DefaultResponseHeaderTimeoutMs = 60 * 1000;

  class ResponseHdr : public Protocols::HTTP::Response {
  public:
    ResponseHdr();
    ~ResponseHdr() override;

    void applyFirstLine(Utils::EString& line) override;
    void addParam(Utils::EString& name, Utils::EString& value) override;
    virtual void reset();
    // Parses the header bytes, then keeps a copy of the reason phrase.
    void doParse(const void* data, unsigned size);

    BaseHTTPLoader* loader;
    std::string reasonText;
    uint64_t contentLength;
    bool chunked;
    bool hasContentLength;
    std::string location;
    std::string contentTypeText;
    Protocols::HTTP::EContentType contentTypeValue;
  };

  BaseHTTPLoader(boost::asio::io_context& ioContext, unsigned growStep);
  virtual ~BaseHTTPLoader();

  // Configuration (any thread, before run).
  void setURL(const std::string& url);
  void setProxyAddr(const std::string& address);
  void setPostData(const std::string& data);

  // The process-wide default proxy, copied into every new loader.
  static void SetDefaultProxy(const ProxyInfo& p);
  static void SetDefaultProxyAddr(const std::string& address);
  static ProxyInfo DefaultProxy();
  // "host:port" into p; false when malformed.
  static bool parseProxyAddr(const std::string& address, ProxyInfo& p);
  // The response-header deadline that new loaders take (any thread).
  static void SetDefaultResponseHeaderTimeoutMs(unsigned ms);
  static unsigned DefaultResponseHeaderTimeoutMsValue();

  // Any thread: dispatch iosRun / iosClose to the loop.
  void run();
  void close();
  // On the loop.
  void iosRun();
  void iosClose();
  void setState(unsigned s);
  void raiseLoadError(unsigned type, int code, const char* text);

  static const char* ert2str(unsigned type);

  // Hooks (see the class comment for when they run).
  virtual void generateRequestHdr(std::string& out, long contentLength);
  virtual void completeRequestBuf(std::string& out);
  virtual ResponseHdr* createResponseHeader();
  virtual void onResponseHeaderCreated();
  virtual void onResponseStatusLine(const Utils::EString& line, unsigned status,
                                    const Utils::EString& reason);
  virtual void onResponseHeaderEntry(const Utils::EString& name, const Utils::EString& value);
  virtual bool onResponseHeaderParsed();
  virtual void doStartConnection(Protocols::IProtocol* top);
  virtual void doCloseConnection(IOStream* s);
  virtual void doRestart(bool newConnection);
  virtual void sendRequest();
  virtual bool parseResponse(const void* data, unsigned size);
  virtual void prepareDataBuffer();
  virtual void doProcessNewData(unsigned n);
  virtual void onStateChanged();
  virtual void onError(const char* text);
  virtual void onExError(unsigned type, int code, const char* text);
  virtual bool onRedirectReceived();
  virtual bool onFinalResponseReceived();
  virtual void resetHTTPLoader();

  // Protocol side (called by the top stream of the connection).
  void onConnected(IOStream* stream) override;
  bool onDataReceived(IOStream* stream, void*& data, unsigned long& len) override;
  // The request has been written out: the header deadline counts from now.
  void onAllBuffersWriten(IOStream* stream) override;
  bool onIOIdle(int readTicksLeft, int writeTicksLeft) override;
  void onError(IOStream* stream, unsigned op, const ASIO::Error& error) override;
  void onClose(IOStream* stream) override;
  void destroyProtocol(IOStream* stream) override;

  // The URL text with secret query parameters masked, for log lines.
  std::string urlForLog() const;
  // A URL for a log line: masked, and cut to its origin with secretURL.
  std::string urlTextForLog(const std::string& text) const;
  // False after a redirect to another origin or from https to http: the
  // request then carries no credentials of the first origin.
  bool credentialsAllowed() const { return m_credentialsAllowed; }

  ProxyInfo proxy;
  // The URL itself is a credential (a capability link): log lines show only
  // its origin, never its path or query (requests and redirects included).
  bool secretURL;
  unsigned ioTimeoutSec;
  // Deadlines; failing one is the time-out error (NetworkError, 110, "IO
  // Timeout"). The response header's, from the default setting (0: none);
  // the whole load's, from run() to the end, redirects included (0: none).
  unsigned responseHeaderTimeoutMs;
  unsigned loadTimeoutMs;
  bool verifyHost;
  // run() may write the request itself, on its caller's thread, when the
  // connect made there (plain http to an address literal, no proxy) is
  // established at once: the request then travels while the loop takes the
  // connection over. Only for an owner whose request is exactly what
  // generateRequestHdr and completeRequestBuf write (no plug-in that sends
  // or authenticates in steps) and whose hooks may run on that thread.
  bool earlyRequest;
  // When set, every connection attempt of the load (redirects included) is
  // put to it with the address it is about to connect to; a refused one
  // fails the load. Through a proxy, which resolves the target itself, the
  // target host is checked instead: an address literal by this check, a
  // name of this machine refused (AddressPolicy.h). No connect is begun
  // before the check (run() makes no early one).
  EndpointCheck endpointCheck;
  Protocols::HTTP::RequestType requestType;
  Protocols::HTTP::URL* url;
  unsigned state;
  std::string body;
  std::string contentType;
  const char* connectionHeader;
  boost::asio::io_context& ioContext;
  boost::shared_ptr<IOStream> connection;
  Utils::Buffer recvBuffer;
  bool progressive;
  unsigned skipBytes;
  ResponseHdr* responseHeader;
  uint64_t bodyReceived;
  uint64_t chunkLeft;
  unsigned chunkLineKept;
  bool traceBodyReads;
  // Largest body kept in recvBuffer when the body is not progressive (a
  // subclass that consumes the data sets `progressive`).
  uint64_t maxBufferedBody;
  // While doProcessNewData runs: raw bytes not yet decoded at the end of
  // recvBuffer (chunked bodies). The decoded body is the first
  // bodyBytesInBuffer() bytes; a subclass consumes at most those.
  unsigned rawTail;
  unsigned bodyBytesInBuffer() const { return recvBuffer.size() - rawTail; }

protected:
  bool checkResponseHeader();
  bool onNewData_plain(unsigned n);
  bool onNewData_chunked(unsigned n);
  // Completes the load, closes and drops the connection.
  void completeLoad();
  // No body follows this response (204, 304, HEAD, length 0).
  bool responseHasNoBody() const;
  // Fails when a body kept whole would exceed maxBufferedBody.
  void checkBufferedBody(uint64_t total);
  // The request's bytes, as the hooks write them (logged at IO2, masked).
  void buildRequest(std::string& out);

private:
  void armResponseHeaderDeadline();
  void stopDeadlines();
  void onDeadline(bool wholeLoad);

  RefObj::Ptr<Timer> m_headerTimer;
  RefObj::Ptr<Timer> m_loadTimer;
  // When the response header is due; the header timer's wait may end
  // before it (the deadline moved on), and then waits for the rest.
  std::chrono::steady_clock::time_point m_headerDeadline;
  // The origin ("scheme://host:port", lower case) of the URL given to setURL.
  std::string m_origin;
  bool m_originHttps;
  bool m_credentialsAllowed;
  unsigned m_redirects;
  // The connect run() began to an address literal, taken by the first
  // connection to that endpoint.
  std::unique_ptr<EarlyConnect> m_early;
  // The request run() built, of which m_earlySent bytes went out on the
  // early connect taken by m_earlyConn; sendRequest sends the rest (all of
  // it on any other connection).
  bool m_earlyBuilt;
  std::string m_earlyRequest;
  size_t m_earlySent;
  ClientConnection* m_earlyConn;
};

} // namespace ASIO
