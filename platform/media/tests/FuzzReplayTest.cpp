// Replays the seed corpora of the media layer's fuzz targets.

#include "fuzz/MediaPacketFuzzEntry.h"
#include "support/Corpus.h"

#include <gtest/gtest.h>

namespace {

// Pseudo-random bytes that are the same on every run: 7, 138, 13 and so on. As 131 is odd, each
// run of 256 bytes holds every byte value once.
std::string noise(int n) {
  std::string s;
  for (int i = 0; i < n; ++i)
    s += static_cast<char>((i * 131 + 7) % 256);
  return s;
}

TEST(MediaFuzzReplay, RtcpSeeds) {
  auto files = testsupport::fuzzCorpus("media_rtcp");
  // The minimum count makes the test fail when the corpus is missing or cut short; with no files
  // the loop alone would pass without checking anything.
  EXPECT_GE(files.size(), 8u);
  for (auto& f : files)
    EXPECT_TRUE(
        vxfuzz::rtcpFuzzOne(reinterpret_cast<const uint8_t*>(f.second.data()), f.second.size()))
        << f.first;
  auto n = noise(2048);
  EXPECT_TRUE(vxfuzz::rtcpFuzzOne(reinterpret_cast<const uint8_t*>(n.data()), n.size()));
}

TEST(MediaFuzzReplay, RtpSeeds) {
  auto files = testsupport::fuzzCorpus("media_rtp");
  EXPECT_GE(files.size(), 12u);
  for (auto& f : files)
    EXPECT_TRUE(
        vxfuzz::rtpFuzzOne(reinterpret_cast<const uint8_t*>(f.second.data()), f.second.size()))
        << f.first;
  auto n = noise(4096);
  EXPECT_TRUE(vxfuzz::rtpFuzzOne(reinterpret_cast<const uint8_t*>(n.data()), n.size()));
}

} // namespace

#include "fuzz/CaptureFrameFuzzEntry.h"

namespace {

// Works as the packet replays do: the seeds first, each named on failure, then one 4096-byte block
// of noise that is no prepared seed.
TEST(V4l2CaptureFuzzReplay, CaptureFrameSeeds) {
  auto files = testsupport::fuzzCorpus("capture_frame");
  EXPECT_GE(files.size(), 12u);
  for (auto& f : files)
    EXPECT_TRUE(vxfuzz::captureFrameFuzzOne(reinterpret_cast<const uint8_t*>(f.second.data()),
                                            f.second.size()))
        << f.first;
  auto n = noise(4096);
  EXPECT_TRUE(vxfuzz::captureFrameFuzzOne(reinterpret_cast<const uint8_t*>(n.data()), n.size()));
}

} // namespace
