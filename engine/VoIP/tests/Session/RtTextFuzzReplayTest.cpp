// Replays the seed corpus of the RT text fuzz target through its entry.

#include "fuzz/RtTextFuzzEntry.h"
#include "support/Corpus.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The length is passed along, so NUL bytes inside the data do not cut it short.
bool run(const std::string& data) {
  return vxfuzz::rtTextFuzzOne(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

TEST(SessionControllerRtFuzzReplay, SeedCorpus) {
  const auto files = testsupport::fuzzCorpus("rt_text");
  for (const auto& f : files)
    EXPECT_TRUE(run(f.second)) << f.first;
  // An empty corpus would pass the loop above without running anything.
  EXPECT_GE(files.size(), 8u);
  std::string noise;
  // 131 is odd, so the 4096 bytes take each of the 256 values 16 times.
  for (int i = 0; i < 4096; ++i)
    noise += static_cast<char>((i * 131 + 7) % 256);
  EXPECT_TRUE(run(noise));
  std::string words;
  // Ids repeat from 0 to 16, so drops meet registered participants.
  for (int i = 0; i < 300; ++i)
    words += (i % 3 ? "NOTIFY-JOIN " : "NOTIFY-DROP ") + std::to_string(i % 17) + " audio:p " +
             (i % 2 ? "Private " : "Foreign ") + std::to_string(i % 4) +
             " Listener False False False\n";
  EXPECT_TRUE(run(words));
}

} // namespace
