/*
 * Offers the steps of an HTTP exchange to an optional plugin before BaseHTTPLoader handles them.
 * When the request is built and sent, a hook that returns true has done the step and the base is
 * skipped. hlpCheckResponse works the other way round: false ends parseResponse() before the base
 * sees the data. The default hooks return the values that leave the base behaviour in place.
 */
#include "ASIO/HTTPLoader.h"

#include "ASIO/IOStream.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace ASIO {

HTTPLoader::Plugin::~Plugin() = default;

void HTTPLoader::Plugin::hlpAssignLoader(HTTPLoader* l) {
  loader = l;
}

// This default requires a plugin created with new; the loader's destructor and replacePlugin()
// both end a plugin's life through this call.
void HTTPLoader::Plugin::hlpDestroy() {
  delete this;
}

void HTTPLoader::Plugin::hlpResponseStatusLine(const Utils::EString&, unsigned,
                                               const Utils::EString&) {}

void HTTPLoader::Plugin::hlpResponseHeaderEntry(const Utils::EString&, const Utils::EString&) {}

bool HTTPLoader::Plugin::hlpResponseHeaderParsed() {
  return true;
}

void HTTPLoader::Plugin::hlpRedirectReceived() {}

bool HTTPLoader::Plugin::hlpGenerateRequestHdr(std::string&, long&) {
  return false;
}

bool HTTPLoader::Plugin::hlpCompleteRequestBuf(std::string&) {
  return false;
}

bool HTTPLoader::Plugin::hlpSendRequest(HTTPLoader*, IOStream*) {
  return false;
}

bool HTTPLoader::Plugin::hlpCheckResponse(HTTPLoader*, const void*, unsigned) {
  return true;
}

HTTPLoader::HTTPLoader(boost::asio::io_context& ioContext_, Plugin* plugin_, unsigned growStep)
    : BaseHTTPLoader(ioContext_, growStep), plugin(plugin_) {
  if (plugin) plugin->hlpAssignLoader(this);
}

HTTPLoader::~HTTPLoader() {
  if (plugin) {
    // The member is cleared first, so code that hlpDestroy() reaches finds no plugin here instead
    // of one being destroyed.
    Plugin* p = plugin;
    plugin = nullptr;
    p->hlpDestroy();
  }
}

HTTPLoader::Plugin* HTTPLoader::replacePlugin(Plugin* newPlugin, bool destroyOld) {
  Plugin* old = plugin;
  if (old) old->hlpAssignLoader(nullptr);
  plugin = newPlugin;
  if (newPlugin) newPlugin->hlpAssignLoader(this);
  if (destroyOld && old) {
    // Posted rather than called, so that a plugin replaced from inside one of its own hooks is not
    // deleted while that hook is still running. The caller gets null because the old plugin is no
    // longer its to use; with destroyOld false it gets the pointer back.
    boost::asio::post(ioContext, [old] { old->hlpDestroy(); });
    return nullptr;
  }
  return old;
}

// Both sides write to the same string: anything a hook added before returning false is still there
// when the base runs.
void HTTPLoader::generateRequestHdr(std::string& out, long contentLength) {
  if (Plugin* p = activePlugin())
    if (p->hlpGenerateRequestHdr(out, contentLength)) return;
  BaseHTTPLoader::generateRequestHdr(out, contentLength);
}

void HTTPLoader::completeRequestBuf(std::string& out) {
  if (Plugin* p = activePlugin())
    if (p->hlpCompleteRequestBuf(out)) return;
  BaseHTTPLoader::completeRequestBuf(out);
}

void HTTPLoader::onResponseHeaderCreated() {
  responseHeader->loader = this;
}

void HTTPLoader::onResponseStatusLine(const Utils::EString& line, unsigned status,
                                      const Utils::EString& reason) {
  if (Plugin* p = activePlugin()) p->hlpResponseStatusLine(line, status, reason);
}

void HTTPLoader::onResponseHeaderEntry(const Utils::EString& name, const Utils::EString& value) {
  if (Plugin* p = activePlugin()) p->hlpResponseHeaderEntry(name, value);
}

bool HTTPLoader::onResponseHeaderParsed() {
  Plugin* p = activePlugin();
  // Without a plugin the answer is true, the same as the default hook gives.
  return p ? p->hlpResponseHeaderParsed() : true;
}

void HTTPLoader::sendRequest() {
  if (Plugin* p = activePlugin())
    if (p->hlpSendRequest(this, stream)) return;
  BaseHTTPLoader::sendRequest();
}

bool HTTPLoader::parseResponse(const void* data, unsigned size) {
  if (Plugin* p = activePlugin())
    if (!p->hlpCheckResponse(this, data, size)) return false;
  return BaseHTTPLoader::parseResponse(data, size);
}

bool HTTPLoader::onRedirectReceived() {
  if (Plugin* p = activePlugin()) p->hlpRedirectReceived();
  // The plugin is only notified; it has no say in the result.
  return true;
}

} // namespace ASIO
