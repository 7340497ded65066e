// Replays the seed corpus of the web-body fuzz target through the entry
// function the target calls.

#include "fuzz/WebBodyFuzzEntry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

TEST(WebBodyFuzzReplay, SeedCorpus) {
  const fs::path dir = fs::path(VX_SOURCE_DIR) / "fuzz/corpus/web_body_fuzz";
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::ifstream in(e.path(), std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(vxfuzz::webBodyFuzzOne(reinterpret_cast<const uint8_t*>(data.data()), data.size()))
        << e.path().filename();
    ++n;
  }
  EXPECT_GE(n, 10u);
}

} // namespace
