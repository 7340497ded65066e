// Replays the seed corpus of the UI document fuzz target.

#include "fuzz/UiDocumentFuzzEntry.h"
#include "support/Corpus.h"

#include <gtest/gtest.h>

namespace {

// Feeds each stored seed, and then one fixed block of computed noise, to the fuzz entry point and
// expects true each time; a seed that fails is reported by its name.
TEST(UiDocumentFuzzReplay, Seeds) {
  auto corpus = testsupport::fuzzCorpus("ui_document_fuzz");
  EXPECT_GE(corpus.size(), 6u);
  for (auto& item : corpus)
    EXPECT_TRUE(vxfuzz::uiDocumentFuzzOne(reinterpret_cast<const uint8_t*>(item.second.data()),
                                          item.second.size()))
        << item.first;
}

TEST(UiDocumentFuzzReplay, Noise) {
  std::string noise;
  // 131 is odd, so 256 steps give every byte value once, NUL included: 7, 138, 13 (269 % 256).
  for (int i = 0; i < 4096; ++i)
    noise += static_cast<char>((i * 131 + 7) % 256);
  EXPECT_TRUE(
      vxfuzz::uiDocumentFuzzOne(reinterpret_cast<const uint8_t*>(noise.data()), noise.size()));
}

} // namespace
