// Replays the seed corpus of the whiteboard fuzz target through the same
// entry function the target calls (fuzz/WhiteboardFuzzEntry.h).

#include "fuzz/WhiteboardFuzzEntry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace fs = std::filesystem;

TEST(WhiteboardFuzzReplay, SeedCorpus) {
  const fs::path dir = fs::path(VX_SOURCE_DIR) / "fuzz/corpus/whiteboard";
  ASSERT_TRUE(fs::is_directory(dir)) << dir;
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::ifstream in(e.path(), std::ios::binary);
    // An exact-size heap copy, so that reads past the input are caught.
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    EXPECT_TRUE(vxfuzz::whiteboardFuzzOne(data.data(), data.size())) << e.path().filename();
    ++n;
  }
  EXPECT_GE(n, 8u);
}

TEST(WhiteboardFuzzReplay, SurvivesNoise) {
  EXPECT_TRUE(vxfuzz::whiteboardFuzzOne(nullptr, 0));
  for (uint8_t op = 0; op < 8; ++op) {
    std::vector<uint8_t> noise;
    for (int k = 0; k < 16; ++k) {
      noise.insert(noise.end(), {uint8_t(op + k), 40, 0});
      for (int i = 0; i < 40; ++i)
        noise.push_back(static_cast<uint8_t>((i * 131 + k * 17 + op) % 256));
    }
    EXPECT_TRUE(vxfuzz::whiteboardFuzzOne(noise.data(), noise.size())) << int(op);
  }
}
