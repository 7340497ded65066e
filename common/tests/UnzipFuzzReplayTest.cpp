// The zip reader's fuzz seeds replayed (fuzz/unzip_fuzz.cpp): hostile,
// truncated, damaged and oversized packages keep every invariant; the caps
// on entries and bytes themselves, whatever the headers say.

#include "fuzz/UnzipFuzzEntry.h"

#include "support/Corpus.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(UnzipFuzzReplay, SeedsKeepTheInvariants) {
  const auto seeds = testsupport::fuzzCorpus("unzip");
  ASSERT_GE(seeds.size(), 8u);
  for (const auto& seed : seeds) {
    SCOPED_TRACE(seed.first);
    EXPECT_TRUE(vxfuzz::unzipFuzzOne(reinterpret_cast<const uint8_t*>(seed.second.data()),
                                     seed.second.size()));
    // Every prefix of a small seed too: packages cut anywhere.
    if (seed.second.size() <= 600)
      for (size_t n = 0; n < seed.second.size(); n += 7)
        EXPECT_TRUE(vxfuzz::unzipFuzzOne(reinterpret_cast<const uint8_t*>(seed.second.data()), n));
  }
}

TEST(UnzipFuzzReplay, CapsHoldAgainstTheSeeds) {
  namespace fs = std::filesystem;
  const auto seeds = testsupport::fuzzCorpus("unzip");
  testsupport::TempDir dir;
  ZipLib::UnzipLimits limits;
  limits.maxEntries = 64;
  limits.maxBytes = 1u << 20;
  for (const auto& seed : seeds) {
    if (seed.first != "bomb" && seed.first != "many" && seed.first != "plain") continue;
    SCOPED_TRACE(seed.first);
    const std::string zip = dir.file(seed.first + ".zip");
    {
      std::ofstream f(zip, std::ios::binary);
      f << seed.second;
    }
    const bool ok = ZipLib::unzipFile(zip, dir.file(seed.first), limits);
    EXPECT_EQ(ok, seed.first == "plain");
    if (seed.first == "many") EXPECT_TRUE(fs::is_empty(dir.file(seed.first)));
  }
}

} // namespace
