#pragma once

// The RT message filter of a call session: its plug-ins (audio and video)
// take the peer-to-peer lines out of received RT text; the rest goes on to
// the call line. The call-line layer implements it.

#include "Exception/RefObj.h"

#include <string>
#include <vector>

namespace kvx {

namespace MTE {
class RTFilterPlugin;
}

class RTFilter {
public:
  // A plug-in of the filter: offered every RT line, split into words at
  // blanks; true consumes the line.
  class IPlugin : public RefObj {
  public:
    virtual bool processRTLine(const std::vector<std::string>& words) = 0;
    virtual void resetRTState() = 0;
  };

  virtual ~RTFilter() = default;
  // One line: offered to the plug-ins in order until one consumes it; a line
  // none consumed is kept (with a line feed) for the text passed on.
  virtual void addLine(const std::string& line) = 0;
  // Runs every line; the text becomes the kept lines; true when any remain.
  virtual bool processRTMessages(std::string& text) = 0;
  // Resets every plug-in's RT state.
  virtual void reset() = 0;
  // The media transports' plug-in for audio (1) or video (8); null for
  // other media or a filter without one.
  virtual MTE::RTFilterPlugin* mtePlugin(int /*media*/) { return nullptr; }
};

} // namespace kvx
