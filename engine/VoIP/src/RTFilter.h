#pragma once

// The RT message filter of a call session: its plug-ins (audio and video)
// take the peer-to-peer lines out of received RT text; the rest goes on to
// the call line. The call-line layer implements it.

#include <string>

namespace kvx {

class RTFilter {
public:
  virtual ~RTFilter() = default;
  // One line: offered to the plug-ins in order until one consumes it; a line
  // none consumed is kept (with a line feed) for the text passed on.
  virtual void addLine(const std::string& line) = 0;
  // Runs every line; the text becomes the kept lines; true when any remain.
  virtual bool processRTMessages(std::string& text) = 0;
  // Resets every plug-in's RT state.
  virtual void reset() = 0;
};

} // namespace kvx
