#include "SHA256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Vector {
  const char* name;
  std::string text;
  const char* digest;
};

class Fips : public ::testing::TestWithParam<Vector> {};

TEST_P(Fips, DigestIsLowerCaseHex) {
  EXPECT_EQ(tvrq::sha256(GetParam().text), GetParam().digest);
}

// FIPS 180-4 examples and the padding edges: 55 bytes pad within one block,
// 56 need two.
INSTANTIATE_TEST_SUITE_P(
    Vectors, Fips,
    ::testing::Values(
        Vector{"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        Vector{"Abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        Vector{"TwoBlocks448", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
               "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        Vector{"TwoBlocks896",
               "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklm"
               "nopqrlmnopqrsmnopqrstnopqrstu",
               "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        Vector{"MillionA", std::string(1000000, 'a'),
               "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        Vector{"Pad55", std::string(55, 'a'),
               "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        Vector{"Pad56", std::string(56, 'a'),
               "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        Vector{"Pad64", std::string(64, 'a'),
               "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"}),
    [](const ::testing::TestParamInfo<Vector>& i) { return std::string(i.param.name); });

std::string hex(const unsigned char* d) {
  static const char h[] = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < tvrq::SHA256::DigestSize; ++i) {
    s += h[d[i] >> 4];
    s += h[d[i] & 15];
  }
  return s;
}

TEST(SHA256Object, PiecesBlocksAndReuseGiveTheSameDigest) {
  const std::string text = std::string(130, 'q') + "tail";
  unsigned char d[32];
  tvrq::SHA256 h;
  h.init();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  h.transform(p, 2);
  h.update(p + 128, 1);
  h.update(p + 129, static_cast<unsigned>(text.size() - 129));
  h.final(d);
  EXPECT_EQ(hex(d), tvrq::sha256(text));
  h.init();
  h.update(reinterpret_cast<const unsigned char*>("abc"), 3);
  h.final(d);
  EXPECT_EQ(hex(d), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(SHA256Object, LengthIsCountedBeyond32Bits) {
  // More than 2^32 bits: a 32-bit bit count would wrap. The reference digest
  // of these 2^29 + 64 zero bytes was taken with sha256sum (over a sparse
  // file) and with Python's hashlib, which agree; it is kept here rather than
  // recomputed, since hashing half a gigabyte again in a child process on a
  // loaded machine outlasts any bound the test could give it.
  const unsigned long long size = (1ull << 29) + 64;
  std::vector<unsigned char> zeros(1 << 20, 0);
  tvrq::SHA256 h;
  h.init();
  unsigned long long left = size;
  while (left > 0) {
    const unsigned n = left < zeros.size() ? static_cast<unsigned>(left) : zeros.size();
    h.update(zeros.data(), n);
    left -= n;
  }
  unsigned char d[32];
  h.final(d);
  EXPECT_EQ(hex(d), "51df6411706d1846c60e57890df09562e91bbbc55b92bdd29b5f2062e25868a4");
}

} // namespace
