/*
 * Turns a frame's size into the reported one, clearing the last result first; 720x1280 gives ratio
 * 1, height 1280 and width 2276, rounded up from 2275.56.
 */
#include "VideoLib/video-converter.h"

#include <cmath>

video_dimension video_converter::updateOutputDimension(uint32_t width, uint32_t height) {
  reset();
  if (height < width) {
    m_output.ratio = 0;
    m_output.width = width;
    m_output.height = height;
  } else {
    m_output.ratio = 1;
    m_output.height = height;
    m_output.width = static_cast<uint32_t>(
        std::ceil(static_cast<double>(static_cast<float>(height)) * RATIO_16x9));
  }
  return m_output;
}

void video_converter::reset() {
  m_output = video_dimension();
}
