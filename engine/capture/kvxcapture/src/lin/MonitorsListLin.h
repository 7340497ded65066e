#pragma once

// Monitors from the XRandR outputs that drive a CRTC, through the global
// capture thread's connection. The XRandR answers pass through
// queryOutputs, which tests replace with canned answers.

#include "MonitorsList.h"

#include <string>
#include <vector>

class MonitorsListLin : public MonitorsList {
public:
  // One output of XRRGetScreenResources as the list needs it.
  struct Output {
    std::string name;
    int modes = 0;
    bool hasCrtc = false;
    bool crtcReadable = true;
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
  };
  enum Query { NOT_CONNECTED, NO_RESOURCES, OK };

  void refresh() override;
  // Builds the list from the outputs, in order.
  void apply(const std::vector<Output>& outputs);

protected:
  // Reads the outputs from the server; leaves the list alone when it returns
  // NOT_CONNECTED, empties it on NO_RESOURCES.
  virtual Query queryOutputs(std::vector<Output>& outputs);
};
