#pragma once

// Builders of query strings, form bodies and URLs. Names and values are
// percent-escaped.

#include <string>

namespace Protocols {
namespace HTTP {

class ParamBuilder {
public:
  // separator: put before the first parameter (0: nothing, as form bodies need).
  explicit ParamBuilder(char separator = 0) : hasParams(false), separator(separator) {}

  // Appends "name=value" (escaped), or the bare name when value is null,
  // joined to earlier parameters with '&'.
  void addParameter(const char* name, const char* value);

  std::string text; // the result
  bool hasParams;   // a parameter has already been added
  char separator;   // put before the first parameter; 0 puts nothing
};

class URLBuilder : public ParamBuilder {
public:
  // Starts from a whole URL; a URL that already has a query gets '&' before
  // the first added parameter.
  explicit URLBuilder(const char* url);
  explicit URLBuilder(const std::string& url);
  // "http://host/" or "https://host/".
  URLBuilder(const char* host, bool https);
  URLBuilder(const std::string& host, bool https);
  // "http://host:port/" or "https://host:port/".
  URLBuilder(const char* host, bool https, unsigned port);
  URLBuilder(const std::string& host, bool https, unsigned port);

  // Appends the escaped path ('/' stays). Add paths before parameters.
  void addPath(const char* path);
};

} // namespace HTTP
} // namespace Protocols
