// Replays the seed corpus of the contact-answer fuzz target through the
// entry the target calls.

#include "fuzz/ContactAnswerFuzzEntry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

TEST(PhoneContactsFuzzReplay, SeedCorpus) {
  const std::filesystem::path dir =
      std::filesystem::path(VX_SOURCE_DIR) / "fuzz/corpus/contact_answer_fuzz";
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(e.path(), std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(
        vxfuzz::contactAnswerFuzzOne(reinterpret_cast<const uint8_t*>(data.data()), data.size()))
        << e.path().filename();
    ++n;
  }
  EXPECT_GE(n, 20u);
}

} // namespace
