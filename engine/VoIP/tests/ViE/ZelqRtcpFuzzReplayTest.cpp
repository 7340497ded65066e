// Replays the seed corpus of the video RTCP dialect's fuzz target through its
// entry, and blocks of every length on each path.

#include "fuzz/ZelqRtcpFuzzEntry.h"
#include "support/Corpus.h"

#include <gtest/gtest.h>

#include <string>

namespace {

bool run(const std::string& data) {
  return vxfuzz::zelqRtcpFuzzOne(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

TEST(ZelqRtcpFuzzReplay, SeedCorpus) {
  const auto files = testsupport::fuzzCorpus("zelq_rtcp");
  for (const auto& f : files)
    EXPECT_TRUE(run(f.second)) << f.first;
  EXPECT_GE(files.size(), 12u);
}

TEST(ZelqRtcpFuzzReplay, HeadersOfEveryLengthAndType) {
  for (char mode = 0; mode < 3; ++mode)
    for (int type : {200, 201, 204, 206})
      for (size_t len = 0; len <= 40; ++len) {
        std::string s(1, mode);
        s += std::string(len, '\0');
        if (len > 0) s[1] = static_cast<char>(0x82);
        if (len > 1) s[2] = static_cast<char>(type);
        if (len > 3) s[4] = static_cast<char>(len / 4);
        if (len > 11) s.replace(9, 4, "ZELQ");
        if (len > 12) s[13] = static_cast<char>(0xFF);
        EXPECT_TRUE(run(s)) << int(mode) << " " << type << " " << len;
      }
}

} // namespace
