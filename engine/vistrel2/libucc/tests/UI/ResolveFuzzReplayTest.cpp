#include "fuzz/UccResolveFuzzEntry.h"

#include "support/Corpus.h"

#include <gtest/gtest.h>

// Every seed reads through the resolve answer and the favourites record;
// the seeds that carry chat records fill the chats they name.
TEST(UccResolveFuzzReplay, SeedCorpus) {
  const auto seeds = testsupport::fuzzCorpus("ucc_resolve");
  ASSERT_GE(seeds.size(), 10u);
  for (const auto& [name, data] : seeds) {
    const auto r =
        vxfuzz::uccResolveFuzzOne(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    EXPECT_TRUE(r.ok) << name;
    if (name == "chat_full" || name == "newer_drops_guests" || name == "users_and_chats")
      EXPECT_GE(r.loadedChats, 1u) << name;
    if (name == "favorites_list") EXPECT_EQ(2u, r.favorites) << name;
  }
}

// Damaged seeds (cut short, one byte flipped) end in clean refusals.
TEST(UccResolveFuzzReplay, DamagedSeeds) {
  for (const auto& [name, data] : testsupport::fuzzCorpus("ucc_resolve")) {
    for (size_t cut = 1; cut < data.size(); cut += 1 + data.size() / 8)
      ASSERT_TRUE(vxfuzz::uccResolveFuzzOne(reinterpret_cast<const uint8_t*>(data.data()), cut).ok)
          << name << " cut at " << cut;
    for (size_t at = 0; at < data.size(); at += 1 + data.size() / 32) {
      std::string bad = data;
      bad[at] = static_cast<char>(bad[at] ^ 0x5A);
      ASSERT_TRUE(
          vxfuzz::uccResolveFuzzOne(reinterpret_cast<const uint8_t*>(bad.data()), bad.size()).ok)
          << name << " flipped at " << at;
    }
  }
}
