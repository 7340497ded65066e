#include "support/VideoPattern.h"

#include "support/ScriptedCamera.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace {

using testsupport::VideoPattern;

// Each bar's centre of the first row and of the last, in all three planes.
void expectBarsAt(const VideoPattern& p, uint64_t n, const std::vector<uint8_t>& pic) {
  // The planes follow each other without gaps. At 320x180, U starts at 57600 and V at 72000, and
  // the picture ends at 86400.
  const int w = p.width(), h = p.height();
  const uint8_t* Y = pic.data();
  const uint8_t* U = Y + w * h;
  const uint8_t* V = U + (w / 2) * (h / 2);
  // Steps by two because one chroma sample serves two columns and two rows.
  for (int x = 0; x < w; x += 2)
    for (int row : {0, h - 1}) {
      const testsupport::ColourBar& b = testsupport::colourBar(p.barAt(n, x));
      ASSERT_EQ(b.y, Y[row * w + x]) << p.name() << " picture " << n << " x " << x;
      ASSERT_EQ(b.u, U[(row / 2) * (w / 2) + x / 2]) << x;
      ASSERT_EQ(b.v, V[(row / 2) * (w / 2) + x / 2]) << x;
    }
}

TEST(VideoPattern, BarsAreTheEightColoursLeftToRightInEveryPicture) {
  const auto p = VideoPattern::make("bars", 320, 180);
  ASSERT_TRUE(p);
  EXPECT_EQ(320u * 180u * 3u / 2u, p->size());
  // White first, black last; the levels of BT.601 limited range.
  EXPECT_EQ(180, testsupport::colourBar(0).y);
  EXPECT_EQ(16, testsupport::colourBar(7).y);
  // Converted back: 75 % of full scale, within rounding.
  const auto near = [](uint32_t got, uint32_t want) {
    // Compares the three channels one by one, so 0xC0BFBE still passes for 0xBFBFBF.
    for (int s = 0; s < 24; s += 8)
      if (std::abs(static_cast<int>((got >> s) & 0xFF) - static_cast<int>((want >> s) & 0xFF)) > 1)
        return false;
    return true;
  };
  EXPECT_TRUE(near(testsupport::colourBar(0).rgb, 0xBFBFBF))
      << std::hex << testsupport::colourBar(0).rgb;
  EXPECT_TRUE(near(testsupport::colourBar(5).rgb, 0xBF0000))
      << std::hex << testsupport::colourBar(5).rgb;
  EXPECT_TRUE(near(testsupport::colourBar(6).rgb, 0x0000BF))
      << std::hex << testsupport::colourBar(6).rgb;
  // Bars are 320 / 8 = 40 pixels wide, so 20 + 40 * i is the middle of bar i.
  for (int i = 0; i < testsupport::kColourBars; ++i)
    EXPECT_EQ(i, p->barAt(0, 20 + 40 * i));
  std::vector<uint8_t> pic(p->size(), 0);
  for (uint64_t n : {0u, 7u}) {
    p->fill(n, pic.data());
    expectBarsAt(*p, n, pic);
    EXPECT_EQ(p->barAt(0, 100), p->barAt(n, 100));
  }
}

TEST(VideoPattern, MovingScrollsTheBarsLeftAndWraps) {
  const auto p = VideoPattern::make("moving", 64, 32);
  ASSERT_TRUE(p);
  // Bars are 8 pixels wide here and move 4 per picture, so picture 16 has moved 64, the full
  // width.
  EXPECT_EQ(0, p->barAt(0, 0));
  EXPECT_EQ(1, p->barAt(2, 0));  // 8 pixels on: the next bar
  EXPECT_EQ(0, p->barAt(16, 0)); // once round the width
  std::vector<uint8_t> pic(p->size(), 0);
  // Picture 1 puts the left edge inside a bar; picture 1000 has moved 4000 pixels, 62 widths and
  // 32 pixels.
  for (uint64_t n : {0u, 1u, 5u, 1000u}) {
    p->fill(n, pic.data());
    expectBarsAt(*p, n, pic);
  }
}

TEST(VideoPattern, ReversedIsTheBarsRightToLeft) {
  const auto p = VideoPattern::make("reversed", 320, 180);
  ASSERT_TRUE(p);
  // The leftmost centre, x = 20, must show bar 7.
  for (int i = 0; i < testsupport::kColourBars; ++i)
    EXPECT_EQ(testsupport::kColourBars - 1 - i, p->barAt(3, 20 + 40 * i));
  std::vector<uint8_t> pic(p->size(), 0);
  p->fill(0, pic.data());
  expectBarsAt(*p, 0, pic);
}

TEST(VideoPattern, UnknownNamesAndBadSizesMakeNone) {
  // Each call changes one argument of the accepted "bars", 320, 180, so a refusal comes from that
  // argument alone.
  EXPECT_FALSE(VideoPattern::make("plaid", 320, 180));
  EXPECT_FALSE(VideoPattern::make("bars", 321, 180));
  EXPECT_FALSE(VideoPattern::make("bars", 320, 8));
  EXPECT_FALSE(VideoPattern::make("bars", 8192, 180));
  EXPECT_EQ((std::vector<std::string>{"bars", "moving", "reversed"}), VideoPattern::names());
}

TEST(VideoPattern, PeriodIsThePicturesUntilTheFirstComesAgain) {
  std::vector<uint8_t> first, again;
  for (const char* name : {"bars", "moving", "reversed"}) {
    const auto p = VideoPattern::make(name, 64, 32);
    ASSERT_TRUE(p);
    first.assign(p->size(), 0);
    again.assign(p->size(), 0);
    p->fill(0, first.data());
    for (uint64_t n = 1; n < p->period(); ++n) {
      p->fill(n, again.data());
      ASSERT_NE(first, again) << name << " picture " << n;
    }
    p->fill(p->period(), again.data());
    EXPECT_EQ(first, again) << name;
  }
  EXPECT_EQ(16u, VideoPattern::make("moving", 64, 32)->period()); // 4 pixels a picture
  EXPECT_EQ(1u, VideoPattern::make("bars", 64, 32)->period());
}

// A paced node opened to block waits in DQBUF for its next picture, as a
// camera's driver does; one opened not to block says EAGAIN until then.
TEST(ScriptedCamera, APacedNodeOpenedToBlockWaitsInDqbuf) {
  testsupport::ScriptedCamera camera;
  testsupport::ScriptedCamera::Device d;
  d.card = "Cam";
  d.bus = "usb-1";
  d.modes = {{V4L2_PIX_FMT_YUYV, 64, 32, 20}};
  d.paced = true;
  camera.addDevice(d);
  for (const bool blocking : {true, false}) {
    SCOPED_TRACE(blocking ? "blocking" : "non-blocking");
    const int fd = camera.open("/dev/video0", blocking ? O_RDWR : O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(blocking, camera.blocking(fd));
    v4l2_requestbuffers req{};
    req.count = 2;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    ASSERT_EQ(0, camera.ioctl(fd, VIDIOC_REQBUFS, &req));
    for (uint32_t i = 0; i < 2; ++i) {
      v4l2_buffer b{};
      b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      b.memory = V4L2_MEMORY_MMAP;
      b.index = i;
      ASSERT_EQ(0, camera.ioctl(fd, VIDIOC_QBUF, &b));
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    ASSERT_EQ(0, camera.ioctl(fd, VIDIOC_STREAMON, &type));
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    ASSERT_EQ(0, camera.ioctl(fd, VIDIOC_DQBUF, &b)) << "picture 0 is due at once";
    // Picture 1 is due 50 ms after the stream started.
    errno = 0;
    const int second = camera.ioctl(fd, VIDIOC_DQBUF, &b);
    if (blocking) {
      EXPECT_EQ(0, second);
      EXPECT_EQ(1u, b.sequence);
    } else if (second != 0) {
      EXPECT_EQ(EAGAIN, errno);
    }
    EXPECT_EQ(0, camera.close(fd));
  }
}

// A scripted camera showing a pattern hands out its pictures as YUYV: each
// pixel's luma, and the chroma of its pair from the I420 picture's row.
TEST(VideoPattern, AScriptedCameraShowsThePatternAsYuyv) {
  const testsupport::ScriptedCamera::Mode yuyv{V4L2_PIX_FMT_YUYV, 64, 32, 30};
  const auto p = VideoPattern::make("moving", 64, 32);
  ASSERT_TRUE(p);
  std::vector<uint8_t> i420(p->size());
  for (uint64_t n : {0u, 3u, 21u}) {
    p->fill(n, i420.data());
    const std::vector<uint8_t> got = testsupport::ScriptedCamera::patternPicture(yuyv, "moving", n);
    ASSERT_EQ(64u * 32u * 2u, got.size());
    for (int row = 0; row < 32; ++row)
      for (int x = 0; x < 64; ++x) {
        const size_t at = size_t(row * 64 + x) * 2;
        ASSERT_EQ(i420[size_t(row * 64 + x)], got[at]) << n << " " << row << " " << x;
        const size_t c = size_t((row / 2) * 32 + x / 2);
        ASSERT_EQ(i420[64 * 32 + (x % 2 ? 16 * 32 : 0) + c], got[at + 1]) << x;
      }
  }
  // Other layouts and unknown patterns: none (the camera keeps its own).
  EXPECT_TRUE(
      testsupport::ScriptedCamera::patternPicture({V4L2_PIX_FMT_MJPEG, 64, 32, 30}, "moving", 0)
          .empty());
  EXPECT_TRUE(testsupport::ScriptedCamera::patternPicture(yuyv, "plaid", 0).empty());
}

} // namespace
