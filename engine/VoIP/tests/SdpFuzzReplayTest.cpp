// Replays the seed corpus of the SDP fuzz target through its entry.

#include "fuzz/SdpFuzzEntry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

bool run(const std::string& data) {
  return vxfuzz::sdpFuzzOne(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

TEST(SdpFuzzReplay, SeedCorpus) {
  const fs::path dir = fs::path(VX_SOURCE_DIR) / "fuzz/corpus/sdp";
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::ifstream in(e.path(), std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(run(data)) << e.path().filename();
    ++n;
  }
  EXPECT_GE(n, 8u);
  std::string noise;
  for (int i = 0; i < 4096; ++i)
    noise += static_cast<char>((i * 131 + 7) % 256);
  EXPECT_TRUE(run(noise));
}

} // namespace
