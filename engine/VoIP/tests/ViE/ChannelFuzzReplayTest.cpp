// Replays the seed corpus of the video channel's RTP receive path fuzz
// target through its entry, and checks what the seeds stand for: who each
// packet is from, or which untrusted ones throw.

#include "fuzz/ViEChannelFuzzEntry.h"
#include "support/Corpus.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace vie_channel_fuzz_test {

TEST(ViEChannelFuzzReplay, SeedCorpus) {
  const auto files = testsupport::fuzzCorpus("vie_channel");
  for (const auto& f : files)
    EXPECT_TRUE(vxfuzz::vieChannelFuzzOne(reinterpret_cast<const uint8_t*>(f.second.data()),
                                          f.second.size()))
        << f.first;
  EXPECT_GE(files.size(), 15u);
}

// What each seed must give: its slot, or -1 when it is dropped silently, or
// -2 when it is refused with an exception.
TEST(ViEChannelFuzzReplay, SeedsMeanWhatTheirNamesSay) {
  const std::map<std::string, int> expected = {
      {"bridge_key_slot0", 0},    {"bridge_delta_slot4", 4}, {"bridge_bss", 1},
      {"bridge_two_csrcs", 2},    {"bridge_no_csrc", -2},    {"bridge_slot30", -2},
      {"bridge_three_csrcs", -2}, {"foreign_ssrc", -1},      {"extension", 0},
      {"extension_too_long", -2}, {"short_descriptor", -2},  {"short_header", -2},
      {"p2p_in_back_chain", 2},   {"p2p_empty_chain", 0},    {"p2p_last_entry_not_searched", 0},
  };
  std::map<std::string, std::string> seeds;
  for (const auto& f : testsupport::fuzzCorpus("vie_channel")) {
    const std::string name = f.first.substr(f.first.find_last_of('/') + 1);
    seeds[name] = f.second;
  }
  for (const auto& e : expected) {
    ASSERT_TRUE(seeds.count(e.first)) << e.first;
    const std::string& d = seeds[e.first];
    const auto* u = reinterpret_cast<const uint8_t*>(d.data());
    const size_t n = u[2] % 26;
    std::vector<uint32_t> back;
    for (size_t i = 0; i < n; ++i)
      back.push_back(uint32_t(u[3 + 2 * i]) << 8 | u[4 + 2 * i]);
    const size_t at = 3 + 2 * n;
    kvx::ViE::StreamSource source;
    bool key = false;
    int got;
    try {
      got = kvx::ViE::Channel::identifySource(u + at, static_cast<unsigned>(d.size() - at),
                                              uint32_t(u[1]) << 8, u[0] & 1, back, source, key)
                ? static_cast<int>(source.type)
                : -1;
    } catch (const kvx::VoIPException&) {
      got = -2;
    }
    EXPECT_EQ(e.second, got) << e.first;
    if (got < 0) continue;
    EXPECT_EQ(3001u, source.owner) << e.first;
    EXPECT_EQ(e.first == "bridge_bss", source.bss) << e.first;
    EXPECT_EQ(e.first.find("key") != std::string::npos || e.first.find("extension") == 0 ||
                  e.first.find("p2p_in") == 0 || e.first.find("p2p_last") == 0 ||
                  e.first == "bridge_two_csrcs",
              key)
        << e.first;
  }
}

} // namespace vie_channel_fuzz_test
