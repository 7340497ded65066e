// What a receive stream lets reach its decoder, by the size a key frame
// declares (the whole path through the bridge: OversizeKeyFrame).

#include "MediaLayer/VideoStreamsImpl.h"

#include <gtest/gtest.h>

namespace {

// The sizes a stream may carry: up to 3840x2160 either way round without
// a negotiated maximum; within "max-fs" macroblocks, no side longer than
// the square root of eight times that, with one.
TEST(OversizeKeyFrameSizes, WithinUltraHdOrTheNegotiatedMacroblocks) {
  struct Case {
    int w, h;
    int64_t maxFs;
    bool fits;
  };
  const Case cases[] = {
      {3840, 2160, 0, true},   {2160, 3840, 0, true},    {3841, 2160, 0, false},
      {3840, 2161, 0, false},  {16383, 16, 0, false},    {16383, 16383, 0, false},
      {0, 16383, 0, true}, // no size read: the decoder judges
      {1280, 720, 3600, true}, {1281, 720, 3600, false}, {1920, 1080, 3600, false},
      {160, 90, 3600, true},   {2704, 16, 3600, true},   {2720, 16, 3600, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.fits, vxmedia::VideoReceiveStreamImpl::KeyFrameFits(c.w, c.h, c.maxFs))
        << c.w << "x" << c.h << " max-fs " << c.maxFs;
}

} // namespace
