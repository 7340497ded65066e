// Replays the seed corpus of the SDP fuzz target through its entry.

#include "fuzz/SdpFuzzEntry.h"
#include "support/Corpus.h"

#include <gtest/gtest.h>

#include <string>

namespace {

bool run(const std::string& data) {
  return vxfuzz::sdpFuzzOne(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

TEST(SdpFuzzReplay, SeedCorpus) {
  const auto files = testsupport::fuzzCorpus("sdp");
  for (const auto& f : files)
    EXPECT_TRUE(run(f.second)) << f.first;
  EXPECT_GE(files.size(), 8u);
  std::string noise;
  for (int i = 0; i < 4096; ++i)
    noise += static_cast<char>((i * 131 + 7) % 256);
  EXPECT_TRUE(run(noise));
}

} // namespace
