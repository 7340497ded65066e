/*
 * Replays stored seeds through the client's fuzz entry as ordinary tests. The first test counts
 * each seed's packets on its own and compares that with the entry's count; the second checks that
 * damaged input still returns true.
 */
#include "fuzz/UccClientFuzzEntry.h"

#include "support/Corpus.h"

#include <gtest/gtest.h>

// Every seed reads whole through the client's handlers and answer readers.
TEST(UccFuzzReplay, SeedCorpus) {
  const auto seeds = testsupport::fuzzCorpus("ucc_client");
  ASSERT_GE(seeds.size(), 10u);
  for (const auto& [name, data] : seeds) {
    int whole = 0;
    size_t packets = 0;
    // A packet needs 16 bytes and starts with its size, two bytes little-endian: 30 00 moves at on
    // by 48.
    for (size_t at = 0; at + 16 <= data.size(); ++packets)
      at += static_cast<unsigned char>(data[at]) | static_cast<unsigned char>(data[at + 1]) << 8;
    EXPECT_TRUE(vxfuzz::uccClientFuzzOne(reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                                         &whole))
        << name;
    EXPECT_EQ(static_cast<int>(packets), whole) << name;
  }
}

// Damaged seeds (cut short, one byte flipped) end in clean refusals.
TEST(UccFuzzReplay, DamagedSeeds) {
  for (const auto& [name, data] : testsupport::fuzzCorpus("ucc_client")) {
    // The step keeps it to about 16 cuts per seed, whatever its size.
    for (size_t cut = 1; cut < data.size(); cut += 1 + data.size() / 16)
      ASSERT_TRUE(vxfuzz::uccClientFuzzOne(reinterpret_cast<const uint8_t*>(data.data()), cut))
          << name << " cut at " << cut;
    for (size_t at = 0; at < data.size(); ++at) {
      std::string bad = data;
      bad[at] = static_cast<char>(bad[at] ^ 0x5A);
      ASSERT_TRUE(
          vxfuzz::uccClientFuzzOne(reinterpret_cast<const uint8_t*>(bad.data()), bad.size()))
          << name << " flipped at " << at;
    }
  }
}
