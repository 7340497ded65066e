#include "fuzz/UcpPacketFuzzEntry.h"

#include "support/Corpus.h"

#include <gtest/gtest.h>

// Every seed is a well-formed packet stream: it passes the target's checks
// and each of its packets reads whole.
TEST(UcpFuzzReplay, SeedCorpus) {
  const auto seeds = testsupport::fuzzCorpus("ucp_packet");
  ASSERT_GE(seeds.size(), 10u);
  for (const auto& [name, data] : seeds) {
    int whole = 0;
    EXPECT_TRUE(vxfuzz::ucpPacketFuzzOne(reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                                         &whole))
        << name;
    EXPECT_GE(whole, 1) << name;
  }
}

// Damaged seeds (cut short, one byte flipped) end in clean refusals.
TEST(UcpFuzzReplay, DamagedSeeds) {
  for (const auto& [name, data] : testsupport::fuzzCorpus("ucp_packet")) {
    for (size_t cut = 1; cut < data.size(); cut += 1 + data.size() / 16)
      ASSERT_TRUE(vxfuzz::ucpPacketFuzzOne(reinterpret_cast<const uint8_t*>(data.data()), cut))
          << name << " cut at " << cut;
    for (size_t at = 0; at < data.size(); at += 1 + data.size() / 32) {
      std::string bad = data;
      bad[at] = static_cast<char>(bad[at] ^ 0x5A);
      ASSERT_TRUE(
          vxfuzz::ucpPacketFuzzOne(reinterpret_cast<const uint8_t*>(bad.data()), bad.size()))
          << name << " flipped at " << at;
    }
  }
}
