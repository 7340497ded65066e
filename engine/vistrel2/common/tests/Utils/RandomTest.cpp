/*
 * Pins down the random generator: the exact sequence for a given seed, the strings and bytes
 * derived from it, and the separation of default-seeded and per-thread instances. Expected values
 * come from a second generator with the same seed, stepped in parallel, so both sides must draw
 * equally often.
 */
#include "Utils/Random.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>

using Utils::Random;

TEST(RandomTest, AlphanumericSet) {
  const std::string set = Random::AlphanumericSet.str();
  EXPECT_EQ(62u, set.size());
  EXPECT_EQ(62u, std::set<char>(set.begin(), set.end()).size());
  for (char c : set)
    EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) << c;
}

TEST(RandomTest, SameSeedSameSequenceFromTheCLibrary) {
  Random a(12345), b(12345), c(54321);
  // The generator is the C library's random_r with a 64-byte state; next()
  // combines two of its values.
  random_data data;
  char state[64];
  // initstate_r expects the structure to be zeroed before its first use.
  std::memset(&data, 0, sizeof(data));
  initstate_r(12345, state, sizeof(state), &data);
  bool differs = false;
  for (int i = 0; i < 100; ++i) {
    int32_t r1, r2;
    random_r(&data, &r1);
    random_r(&data, &r2);
    // The order of the two draws matters: the first fills the low bits, the second is shifted up
    // by 16 and mixed in.
    const unsigned expected = (unsigned(r2) << 16) ^ unsigned(r1);
    const unsigned va = a.next();
    EXPECT_EQ(expected, va);
    EXPECT_EQ(va, b.next());
    differs |= va != c.next();
  }
  EXPECT_TRUE(differs);

  Random d(7), e(7);
  // The first draw is the low half of the 64-bit value, so lo has to be drawn before hi.
  const uint64_t lo = e.next(), hi = e.next();
  EXPECT_EQ((hi << 32) | lo, d.next64());
  d.reinit(99);
  e.reinit(99);
  EXPECT_EQ(e.next(), d.next());
}

TEST(RandomTest, StringsUseTheirAlphabet) {
  Random r;
  struct Case {
    const char* alphabet;
    unsigned n;
    std::string allowed;
  };
  // A null alphabet means the alphanumeric set, and a count of 0 means the whole alphabet.
  const Case cases[] = {
      {nullptr, 0, Random::AlphanumericSet.str()},
      {"01", 0, "01"},
      {"abcdef", 3, "abc"}, // only the first n characters
      {"x", 1, "x"},
  };
  for (const Case& c : cases) {
    std::string s = "pre";
    r.append(s, 2000, c.alphabet, c.n);
    ASSERT_EQ(2003u, s.size());
    EXPECT_EQ("pre", s.substr(0, 3));
    std::set<char> seen(s.begin() + 3, s.end());
    for (char ch : seen)
      EXPECT_NE(std::string::npos, c.allowed.find(ch)) << ch;
    EXPECT_EQ(c.allowed.size(), seen.size()); // 2000 draws reach every character
  }
  char buf[300];
  r.fillWith(buf, sizeof(buf), "ab");
  for (char ch : buf)
    EXPECT_TRUE(ch == 'a' || ch == 'b');
  std::string empty;
  // With nothing to choose from, append leaves the string as it was instead of failing.
  r.append(empty, 10, "");
  EXPECT_TRUE(empty.empty());
}

TEST(RandomTest, FillUsesTheLowByteOfNext) {
  Random a(42), b(42);
  unsigned char buf[32];
  a.fill(buf, sizeof(buf));
  // Each byte uses up one whole next() value; drawing four bytes from one value would break this
  // match.
  for (unsigned char byte : buf)
    EXPECT_EQ(static_cast<unsigned char>(b.next()), byte);
}

TEST(RandomTest, DefaultSeedsDifferEvenForTheSameAddressAndSecond) {
  // Objects built one after another in the same place within the same second
  // differ only by the entropy mixed into their seeds.
  std::set<uint64_t> firsts;
  for (int i = 0; i < 50; ++i) {
    Random r;
    firsts.insert(r.next64());
  }
  EXPECT_EQ(50u, firsts.size());
}

TEST(RandomTest, OneGeneratorPerThread) {
  Random* mine = &Random::threadLocal();
  EXPECT_EQ(mine, &Random::threadLocal());
  Random* other = nullptr;
  uint64_t otherValue = 0;
  std::thread t([&] {
    other = &Random::threadLocal();
    // The value is drawn inside the thread because its generator belongs to it; after the join
    // just the address is compared.
    otherValue = other->next64();
  });
  t.join();
  EXPECT_NE(mine, other);
  EXPECT_NE(mine->next64(), otherValue);
}
