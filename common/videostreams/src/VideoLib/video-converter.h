#pragma once

// The display size a camera or peer stream reports for its frames: a
// landscape frame at its own size, a portrait or square one as wide as a
// 16:9 frame of its height. The frames themselves are shown unchanged.

#include <cstdint>

struct video_dimension {
  uint32_t ratio = 0; // 0 landscape, 1 portrait or square
  uint32_t width = 0;
  uint32_t height = 0;
};

class video_converter {
public:
  static constexpr double RATIO_16x9 = 16.0 / 9.0;

  video_converter() = default;

  video_dimension updateOutputDimension(uint32_t width, uint32_t height);
  void reset();
  const video_dimension& outputDimension() const { return m_output; }

private:
  video_dimension m_output;
};
