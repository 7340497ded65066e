// Replays the seed corpus of the WebSocket frame fuzz target through the same
// entry function the target calls (fuzz/WsFrameFuzzEntry.h).

#include "fuzz/WsFrameFuzzEntry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

TEST(WSFuzzReplay, SeedCorpus) {
  fs::path dir = fs::path(VX_SOURCE_DIR) / "fuzz/corpus/ws_frame_fuzz";
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::ifstream in(e.path(), std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(vxfuzz::wsFuzzOne(reinterpret_cast<const uint8_t*>(data.data()), data.size()))
        << e.path().filename();
    ++n;
  }
  EXPECT_GE(n, 10u);
}

} // namespace
