// Replays the seed corpus of the video engine's VP8 payload reader fuzz
// target through its entry, and every prefix of a key frame behind each
// descriptor form.

#include "fuzz/ViEPayloadFuzzEntry.h"
#include "support/Corpus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// An empty vector may hand over a null pointer with size 0, so the entry has to cope with that.
bool run(const std::vector<uint8_t>& data) {
  return vxfuzz::viePayloadFuzzOne(data.data(), data.size());
}

TEST(ViEPayloadFuzzReplay, SeedCorpus) {
  const auto files = testsupport::fuzzCorpus("vie_payload");
  for (const auto& f : files)
    EXPECT_TRUE(run(std::vector<uint8_t>(f.second.begin(), f.second.end()))) << f.first;
  // The loop checks nothing when no files are found; this lower bound keeps a lost corpus from
  // passing.
  EXPECT_GE(files.size(), 14u);
}

TEST(ViEPayloadFuzzReplay, EveryPrefixOfEveryDescriptorForm) {
  const std::vector<uint8_t> body = {0x50, 0x12, 0x00, 0x9D, 0x01, 0x2A,
                                     0x80, 0xC2, 0x68, 0x01, 0x00};
  const std::vector<std::vector<uint8_t>> descriptors = {{0x10},
                                                         {0x00},
                                                         {0x90, 0x80, 0x81, 0x23},
                                                         {0x90, 0x80, 0x05},
                                                         {0x90, 0xF0, 0x81, 0x23, 0x07, 0x40},
                                                         {0x90, 0x40, 0x01},
                                                         {0x90, 0x10, 0x01}};
  for (const auto& d : descriptors) {
    std::vector<uint8_t> whole = d;
    whole.insert(whole.end(), body.begin(), body.end());
    // Both ends are included, from no bytes to the whole, so cuts fall inside the descriptor as
    // well as the frame: the six-byte form with its 11-byte body makes 18 runs. Each prefix gets a
    // vector of its own, so a read past the cut leaves its storage, where a memory checker can
    // notice it.
    for (size_t n = 0; n <= whole.size(); ++n)
      EXPECT_TRUE(run(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(n))))
          << int(d[0]) << " " << n;
  }
}

} // namespace
