#pragma once

// A request for the camera picture's post-processing by the background-effect
// add-on, as the application hands it down: copied and passed on unchanged.

#include <cstdint>
#include <string>

namespace PostProcessing {

struct State {
  // The effect's parameter (the add-on reads its low byte).
  int32_t parameter = 0;
  // 0 no processing; the add-on's effect number otherwise (2 blur, 3 a
  // background picture).
  int32_t effect = 0;
  // The background picture's path or address for effects that show one.
  std::string background;
};

} // namespace PostProcessing
