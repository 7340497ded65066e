// Replays the seed corpus of the media-transport fuzz target through its
// entry, and pings of every length on both paths.

#include "fuzz/RtpMediaFuzzEntry.h"
#include "support/Corpus.h"

#include <gtest/gtest.h>

#include <string>

namespace {

bool run(const std::string& data) {
  return vxfuzz::rtpMediaFuzzOne(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

TEST(RtpMediaFuzzReplay, SeedCorpus) {
  const auto files = testsupport::fuzzCorpus("rtp_media");
  for (const auto& f : files)
    EXPECT_TRUE(run(f.second)) << f.first;
  EXPECT_GE(files.size(), 8u);
}

TEST(RtpMediaFuzzReplay, ZeroWordsOfEveryLength) {
  for (char mode = 0; mode < 4; ++mode)
    for (size_t len = 0; len <= 100; ++len)
      EXPECT_TRUE(run(std::string(1, mode) + std::string(len, '\0'))) << int(mode) << " " << len;
  std::string noise(1, '\0');
  for (int i = 0; i < 1500; ++i)
    noise += static_cast<char>((i * 131 + 7) % 256);
  for (char mode = 0; mode < 4; ++mode) {
    noise[0] = mode;
    EXPECT_TRUE(run(noise));
  }
}

} // namespace
