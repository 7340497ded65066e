// Replays the seed corpus of the JSON fuzz target through the same entry
// function the target calls (fuzz/JsonFuzzEntry.h).

#include "fuzz/JsonFuzzEntry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

// The directory is read as it stands, so a new seed file is picked up without a change here.
TEST(JsonFuzzReplay, SeedCorpus) {
  fs::path dir = fs::path(VX_SOURCE_DIR) / "fuzz/corpus/json_fuzz";
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::ifstream in(e.path(), std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(vxfuzz::jsonFuzzOne(reinterpret_cast<const uint8_t*>(data.data()), data.size()))
        << e.path().filename();
    ++n;
  }
  // Guards against a loop that passes because it had nothing to replay: an empty or thinned corpus
  // fails here.
  EXPECT_GE(n, 60u);
}

TEST(JsonFuzzReplay, EntrySurvivesNoise) {
  std::string noise;
  // 131 is odd, so i * 131 + 7 runs through all 256 byte values before repeating, sixteen times in
  // 4096 bytes.
  for (int i = 0; i < 4096; ++i)
    noise += static_cast<char>((i * 131 + 7) % 256);
  EXPECT_TRUE(vxfuzz::jsonFuzzOne(reinterpret_cast<const uint8_t*>(noise.data()), noise.size()));
  // 2001 openers and no closer; from the second '{' on, each stands where a member name is due.
  std::string deep = "[" + std::string(2000, '{');
  EXPECT_TRUE(vxfuzz::jsonFuzzOne(reinterpret_cast<const uint8_t*>(deep.data()), deep.size()));
}

} // namespace
