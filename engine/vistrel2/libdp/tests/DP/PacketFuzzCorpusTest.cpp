// Replays the seed corpus of the DP packet fuzz target through the same entry
// function the target calls (fuzz/DpPacketFuzzEntry.h).

#include "fuzz/DpPacketFuzzEntry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace fs = std::filesystem;

namespace {

TEST(DPPacketFuzzReplay, SeedCorpus) {
  const fs::path dir = fs::path(VX_SOURCE_DIR) / "fuzz/corpus/dp_packet";
  ASSERT_TRUE(fs::is_directory(dir)) << dir;
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::ifstream in(e.path(), std::ios::binary);
    // An exact-size heap copy, so that reads past the input are caught.
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    EXPECT_TRUE(vxfuzz::dpPacketFuzzOne(data.data(), data.size())) << e.path().filename();
    ++n;
  }
  EXPECT_GE(n, 40u);
}

TEST(DPPacketFuzzReplay, SurvivesNoiseInEveryMode) {
  EXPECT_TRUE(vxfuzz::dpPacketFuzzOne(nullptr, 0));
  for (uint8_t mode = 0; mode < 4; ++mode) {
    std::vector<uint8_t> noise{mode};
    for (int i = 0; i < 4096; ++i)
      noise.push_back(static_cast<uint8_t>((i * 131 + 7) % 256));
    EXPECT_TRUE(vxfuzz::dpPacketFuzzOne(noise.data(), noise.size())) << int(mode);
    // A stream of well-formed headers whose bodies are noise.
    std::vector<uint8_t> framed{mode};
    for (uint32_t type : {0x4u, 0x105u, 0x100Eu, 0x100Bu, 0x2u}) {
      const uint8_t hdr[8] = {40, 0, 0, 0, uint8_t(type), uint8_t(type >> 8), 0, 0};
      framed.insert(framed.end(), hdr, hdr + 8);
      for (int i = 0; i < 32; ++i)
        framed.push_back(static_cast<uint8_t>(type * 7 + i * 29));
    }
    EXPECT_TRUE(vxfuzz::dpPacketFuzzOne(framed.data(), framed.size())) << int(mode);
  }
}

} // namespace
