#pragma once

// The monitors the platform reports, in its order.
//
// Where the members are defined:
//   KVXDesktopCapture.cpp    the destructor
//   lin/MonitorsListLin.cpp  createNewInstance, which makes the platform's list

#include <cstdint>
#include <string>
#include <vector>

struct MonitorInfo {
  uint32_t id = 0;
  std::string name;
  std::string title; // shown to users
  // Desktop coordinates; right and bottom exclusive.
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  uint32_t dpi = 0; // 0 = no value
  // Carried with the record only.
  uint32_t extra = 0;
  std::string extraText;
};

class MonitorsList {
public:
  std::vector<MonitorInfo> monitors;

  // Rebuilds monitors.
  virtual void refresh() = 0;
  virtual ~MonitorsList();

  // The platform's list (XRandR on X11).
  static MonitorsList* createNewInstance();
  static void destroyMonitorsList(MonitorsList* list) { delete list; }
};
