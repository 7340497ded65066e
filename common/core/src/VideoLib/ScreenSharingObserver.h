#pragma once

// The video library's listener of the screen capture as the screen-share
// functions reach it: the area being shared. Declared here; defined with
// the video library.

#include <array>
#include <cstdint>

class ScreenSharingObserver {
public:
  ScreenSharingObserver();
  // Attaches to the screen capture when not attached yet; the shared area
  // as left, top, right, bottom.
  std::array<int32_t, 4> getSharedArea();
};
