#include "Protocols/HTTP/Builders.h"

#include "Protocols/HTTP/Escape.h"
#include "Utils/strutils.h"

namespace Protocols {
namespace HTTP {

void ParamBuilder::addParameter(const char* name, const char* value) {
  if (hasParams) {
    text.push_back('&');
  } else {
    hasParams = true;
    if (separator != 0) text.push_back(separator);
  }
  appendEscapedString(text, name);
  if (value != nullptr) {
    text.push_back('=');
    appendEscapedString(text, value);
  }
}

URLBuilder::URLBuilder(const char* url) : ParamBuilder('?') {
  text = url ? url : "";
  hasParams = text.find('?') != std::string::npos;
}

URLBuilder::URLBuilder(const std::string& url) : URLBuilder(url.c_str()) {}

URLBuilder::URLBuilder(const char* host, bool https) : ParamBuilder('?') {
  text = https ? "https://" : "http://";
  text.append(host ? host : "");
  text.push_back('/');
}

URLBuilder::URLBuilder(const std::string& host, bool https) : URLBuilder(host.c_str(), https) {}

URLBuilder::URLBuilder(const char* host, bool https, unsigned port) : ParamBuilder('?') {
  Utils::strcatf(text, "%s://%s:%u/", https ? "https" : "http", host ? host : "", port);
}

URLBuilder::URLBuilder(const std::string& host, bool https, unsigned port)
    : URLBuilder(host.c_str(), https, port) {}

void URLBuilder::addPath(const char* path) {
  appendEscapedString(text, path);
}

} // namespace HTTP
} // namespace Protocols
