#pragma once

// The HTTP loader with one exchangeable plug-in that may rewrite the request
// and inspect the response (authentication). The plug-in is owned by the
// loader and destroyed with hlpDestroy.
//
// After a redirect to another origin (or from https to http) the plug-in is
// not consulted any more: credentials stay with the origin they were given
// for.

#include "ASIO/BaseHTTPLoader.h"

namespace ASIO {

class HTTPLoader : public BaseHTTPLoader {
public:
  class Plugin {
  public:
    Plugin() : loader(nullptr) {}
    virtual ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    virtual void hlpAssignLoader(HTTPLoader* l);
    virtual void hlpDestroy();
    virtual void hlpResponseStatusLine(const Utils::EString& line, unsigned status,
                                       const Utils::EString& reason);
    virtual void hlpResponseHeaderEntry(const Utils::EString& name, const Utils::EString& value);
    // False: the plug-in took the response over.
    virtual bool hlpResponseHeaderParsed();
    virtual void hlpRedirectReceived();
    // True: the plug-in wrote the header (it may change contentLength first).
    virtual bool hlpGenerateRequestHdr(std::string& out, long& contentLength);
    // True: the plug-in completed the request itself.
    virtual bool hlpCompleteRequestBuf(std::string& out);
    // True: the plug-in sent the request.
    virtual bool hlpSendRequest(HTTPLoader* loader, IOStream* stream);
    // False: the response is ignored.
    virtual bool hlpCheckResponse(HTTPLoader* loader, const void* data, unsigned size);

    HTTPLoader* loader;
  };

  HTTPLoader(boost::asio::io_context& ioContext, Plugin* plugin, unsigned growStep);
  ~HTTPLoader() override;

  // Installs newPlugin. With destroyOld the old plug-in is destroyed later on
  // the loop (it may be the caller) and null is returned; otherwise the old
  // plug-in goes back to the caller.
  Plugin* replacePlugin(Plugin* newPlugin, bool destroyOld);

  void generateRequestHdr(std::string& out, long contentLength) override;
  void completeRequestBuf(std::string& out) override;
  void onResponseHeaderCreated() override;
  void onResponseStatusLine(const Utils::EString& line, unsigned status,
                            const Utils::EString& reason) override;
  void onResponseHeaderEntry(const Utils::EString& name, const Utils::EString& value) override;
  bool onResponseHeaderParsed() override;
  void sendRequest() override;
  bool parseResponse(const void* data, unsigned size) override;
  bool onRedirectReceived() override;

  Plugin* plugin;

private:
  // The plug-in, when it may act for the current URL.
  Plugin* activePlugin() const { return credentialsAllowed() ? plugin : nullptr; }
};

} // namespace ASIO
