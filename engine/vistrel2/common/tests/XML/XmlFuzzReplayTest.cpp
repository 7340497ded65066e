// Replays the seed corpus of the XML fuzz target through the same entry
// function the target calls (fuzz/XmlFuzzEntry.h).

#include "fuzz/XmlFuzzEntry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

TEST(XmlFuzzReplay, SeedCorpus) {
  fs::path dir = fs::path(VX_SOURCE_DIR) / "fuzz/corpus/xml_fuzz";
  // The count makes the test fail when the directory holds too few seeds, where the loop alone
  // would pass without checking anything.
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::ifstream in(e.path(), std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(vxfuzz::xmlFuzzOne(reinterpret_cast<const uint8_t*>(data.data()), data.size()))
        << e.path().filename();
    ++n;
  }
  EXPECT_GE(n, 20u);
}

TEST(XmlFuzzReplay, EntryRejectsNothingValidAndSurvivesNoise) {
  // Broken documents stand beside valid ones: the entry has to return true for both.
  const char* inputs[] = {"", "<", "<a", "<a/>", "<a><b></a>", "<?x?><!--y--><r n=\"&amp;\">t</r>"};
  for (const char* s : inputs)
    EXPECT_TRUE(vxfuzz::xmlFuzzOne(reinterpret_cast<const uint8_t*>(s), strlen(s))) << s;
  std::string noise;
  // Since 131 is odd, the formula runs through all 256 byte values before it repeats, here 16
  // times, starting with 7, 138, 13. The noise is therefore the same on each run.
  for (int i = 0; i < 4096; ++i)
    noise += static_cast<char>((i * 131 + 7) % 256);
  EXPECT_TRUE(vxfuzz::xmlFuzzOne(reinterpret_cast<const uint8_t*>(noise.data()), noise.size()));
}

} // namespace
