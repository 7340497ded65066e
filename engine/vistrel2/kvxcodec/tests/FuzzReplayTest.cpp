#include "fuzz/KvxcodecFuzzEntry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

// Every seed is a real coded block or stream: it passes the fuzz target's
// checks and decodes whole, so the replay shows decoding works, not only
// that it survives.
TEST(KvxcodecFuzzReplay, SeedCorpus) {
  fs::path dir = fs::path(VX_SOURCE_DIR) / "fuzz/corpus/kvxcodec";
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::ifstream in(e.path(), std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int decoded = 0;
    EXPECT_TRUE(vxfuzz::kvxcodecFuzzOne(reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                                        &decoded))
        << e.path().filename();
    EXPECT_GE(decoded, 1) << e.path().filename();
    ++n;
  }
  EXPECT_GE(n, 10u);
}

// Damaged forms of the seeds: cut short, or with one byte flipped; none
// may write outside its block or break the target's invariants.
TEST(KvxcodecFuzzReplay, DamagedSeeds) {
  fs::path dir = fs::path(VX_SOURCE_DIR) / "fuzz/corpus/kvxcodec";
  for (const auto& e : fs::directory_iterator(dir)) {
    std::ifstream in(e.path(), std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t cut = 1; cut < data.size(); cut += 1 + data.size() / 16)
      ASSERT_TRUE(vxfuzz::kvxcodecFuzzOne(reinterpret_cast<const uint8_t*>(data.data()), cut))
          << e.path().filename() << " cut at " << cut;
    for (size_t at = 4; at < data.size(); at += 1 + data.size() / 24) {
      std::string bad = data;
      bad[at] = static_cast<char>(bad[at] ^ 0x5A);
      ASSERT_TRUE(vxfuzz::kvxcodecFuzzOne(reinterpret_cast<const uint8_t*>(bad.data()), bad.size()))
          << e.path().filename() << " flipped at " << at;
    }
  }
}
