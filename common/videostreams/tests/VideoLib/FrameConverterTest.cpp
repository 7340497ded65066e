// The display size of camera and peer frames.

#include "VideoLib/video-converter.h"

#include <gtest/gtest.h>

namespace {

TEST(FrameConverter, ReportsLandscapeFramesAtTheirSizeAndOthersAs16x9) {
  struct Row {
    uint32_t w, h, ratio, outW, outH;
  } rows[] = {
      {1280, 720, 0, 1280, 720}, {480, 640, 1, 1138, 640},    {720, 720, 1, 1280, 720},
      {360, 480, 1, 854, 480},   {1080, 1920, 1, 3414, 1920}, {0, 0, 1, 0, 0},
      {1, 0, 0, 1, 0},           {500, 500, 1, 889, 500},
  };
  video_converter c;
  EXPECT_EQ(0u, c.outputDimension().width);
  for (const Row& r : rows) {
    const video_dimension d = c.updateOutputDimension(r.w, r.h);
    EXPECT_EQ(r.ratio, d.ratio) << r.w << "x" << r.h;
    EXPECT_EQ(r.outW, d.width) << r.w << "x" << r.h;
    EXPECT_EQ(r.outH, d.height) << r.w << "x" << r.h;
  }
  EXPECT_DOUBLE_EQ(16.0 / 9.0, video_converter::RATIO_16x9);
}

} // namespace
