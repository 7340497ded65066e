#pragma once

// The UI engine's "http" resource loads as the application core reaches
// them: the proxy every later load goes through. Declared here; defined with
// the engine's request container.

#include <string>

class SciterHTTPRequest {
public:
  // host:port, or empty for none; loads made afterwards use it.
  static void setGlobalProxy(const std::string& address);
};
