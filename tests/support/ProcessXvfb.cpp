/*
 * Tries to start the server on the first call only and keeps the outcome in static variables, so a
 * null from missing tools is final for the process.
 */
#include "support/ProcessXvfb.h"

#include <cstdlib>
#include <memory>

namespace testsupport {

Xvfb* processXvfb() {
  static std::unique_ptr<Xvfb> server;
  static bool tried = false;
  if (!tried) {
    tried = true;
    if (Xvfb::missingTools(true).empty()) {
      server.reset(new Xvfb);
      Xvfb::Options options;
      options.windowManager = true;
      server->start(options);
      setenv("DISPLAY", server->display().c_str(), 1);
      setenv("NO_AT_BRIDGE", "1", 1);
    }
  }
  return server.get();
}

} // namespace testsupport
