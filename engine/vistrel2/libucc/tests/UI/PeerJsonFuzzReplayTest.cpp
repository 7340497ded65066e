#include "fuzz/UccPeerJsonFuzzEntry.h"

#include "support/Corpus.h"

#include <gtest/gtest.h>

// Every seed reads through each of the peer JSON readers; the well-formed
// ones take effect where they belong.
TEST(UccPeerJsonFuzzReplay, SeedCorpus) {
  const auto seeds = testsupport::fuzzCorpus("ucc_peer_json");
  ASSERT_GE(seeds.size(), 12u);
  for (const auto& [name, data] : seeds) {
    const auto r =
        vxfuzz::uccPeerJsonFuzzOne(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    EXPECT_TRUE(r.ok) << name;
    EXPECT_EQ(name == "typing" || name == "typing_huge", r.typing) << name;
    // From the peer and from my other device: one reaction each.
    EXPECT_EQ(name == "emoji" ? 2u : 0u, r.emoji) << name;
    EXPECT_EQ(name == "profile" ? "Hello there" : "", r.wall) << name;
    EXPECT_EQ(name == "quote" ? "Bob" : "", r.quoteFrom) << name;
    if (name == "call_meta") EXPECT_EQ(2u, r.callMetaState);
    if (name == "call_state" || name == "mud_state") EXPECT_NE(0u, r.callState) << name;
  }
}

// Damaged seeds (cut short, one byte flipped) read without harm.
TEST(UccPeerJsonFuzzReplay, DamagedSeeds) {
  for (const auto& [name, data] : testsupport::fuzzCorpus("ucc_peer_json")) {
    for (size_t cut = 1; cut < data.size(); cut += 1 + data.size() / 6)
      ASSERT_TRUE(vxfuzz::uccPeerJsonFuzzOne(reinterpret_cast<const uint8_t*>(data.data()), cut).ok)
          << name << " cut at " << cut;
    for (size_t at = 0; at < data.size(); at += 1 + data.size() / 12) {
      std::string bad = data;
      bad[at] = static_cast<char>(bad[at] ^ 0x5A);
      ASSERT_TRUE(
          vxfuzz::uccPeerJsonFuzzOne(reinterpret_cast<const uint8_t*>(bad.data()), bad.size()).ok)
          << name << " flipped at " << at;
    }
  }
}
