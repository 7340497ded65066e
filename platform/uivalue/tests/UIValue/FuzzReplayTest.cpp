// Replays the seed corpora of the UI value layer's fuzz targets through the
// entry functions the targets call.

#include "fuzz/UiArchiveFuzzEntry.h"
#include "fuzz/UiJsonFuzzEntry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

// Feeds each file of a corpus folder to a fuzz entry function, expects true from it, and returns
// how many files were read so that callers can demand a minimum.
template <class Fn> size_t replay(const char* corpus, Fn&& one) {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(fs::path(VX_SOURCE_DIR) / "fuzz/corpus" / corpus)) {
    std::ifstream in(e.path(), std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(one(reinterpret_cast<const uint8_t*>(data.data()), data.size()))
        << e.path().filename();
    ++n;
  }
  return n;
}

TEST(UiFuzzReplay, JsonLiteralSeeds) {
  // The lower bound keeps the test from passing on an empty folder.
  EXPECT_GE(replay("ui_json_fuzz", vxfuzz::uiJsonFuzzOne), 15u);
}

TEST(UiFuzzReplay, JsonLiteralNoise) {
  std::string noise;
  // 131 is odd, so 256 steps give each byte value once; 4096 steps repeat that 16 times.
  for (int i = 0; i < 4096; ++i)
    noise += static_cast<char>((i * 131 + 7) % 256);
  EXPECT_TRUE(vxfuzz::uiJsonFuzzOne(reinterpret_cast<const uint8_t*>(noise.data()), noise.size()));
}

TEST(UiFuzzReplay, ArchiveSeeds) {
  EXPECT_GE(replay("ui_archive_fuzz", vxfuzz::uiArchiveFuzzOne), 4u);
  // The limit is static and outlives this test, so it is set to 256 << 20 for later ones.
  sciter::OpenArchive::setItemLimit(size_t(256) << 20);
}

} // namespace
