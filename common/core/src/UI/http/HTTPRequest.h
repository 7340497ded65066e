#pragma once

// The scripts' HTTP requests as the application core reaches them: the
// proxy every later request goes through. Declared here; defined with the
// script HTTP requests.

#include <string>

namespace common {

class HTTPRequest {
public:
  // host:port, or empty for none; requests made afterwards use it.
  static void setProxy(const std::string& address);
};

} // namespace common
