/*
 * Checks HMAC over MD5, SHA-1 and SHA-256 against published answers, and once against the
 * construction written out by hand. Each vector picks its hash class in KnownAnswer, then goes
 * through macWithContext, which computes the MAC three ways: split message, reused context,
 * one-shot call. The three must agree before the vector's own answer is compared. The context does
 * not carry message bytes: callers feed the hash object directly between hmacInit and hmacFinal,
 * so that order matters.
 */
#include "NCrypt/HMAC.h"

#include "TestHex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ncrypt_test::toHex;

enum class Algo { MD5, SHA1, SHA256 };

// One vector: key and data are std::string because they hold arbitrary bytes, while mac is
// lowercase hex, the form toHex produces.
struct HMACCase {
  Algo algo;
  std::string key;
  std::string data;
  const char* mac;
};

// Prints the algorithm's number and the two sizes, not the bytes, since keys such as sixteen 0x0b
// are unprintable. The first vector reads "0 key 16 data 8".
std::ostream& operator<<(std::ostream& os, const HMACCase& c) {
  return os << static_cast<int>(c.algo) << " key " << c.key.size() << " data " << c.data.size();
}

// Builds the 25-byte key 0x01, 0x02 ... 0x19 that the vectors share across the three hashes.
std::string keySeq() {
  std::string k;
  for (int i = 1; i <= 25; ++i)
    k.push_back(static_cast<char>(i));
  return k;
}

// H must offer BlockLength, DigestLength and update. Mismatches between the three ways are
// recorded with EXPECT_EQ, so the function still returns the first MAC for the caller to compare.
template <class H> std::string macWithContext(const HMACCase& c) {
  H hash;
  // Two blocks of scratch space, 128 bytes for a 64-byte block. The context is handed raw pointers
  // to this buffer and to hash, so both have to outlive it.
  std::vector<uint8_t> work(2 * H::BlockLength);
  NCrypt::HMACCtx ctx{&hash, H::DigestLength, H::BlockLength, work.data()};
  NCrypt::hmacInit(&ctx, c.key.data(), static_cast<unsigned>(c.key.size()));
  // Fed in two pieces: the MAC does not depend on how the message is cut.
  const size_t half = c.data.size() / 2;
  hash.update(c.data.data(), static_cast<int>(half));
  // The second length is a subtraction, not half again, so an odd message loses no byte: the 73
  // bytes of kBig2 go in as 36 and 37.
  hash.update(c.data.data() + half, static_cast<int>(c.data.size() - half));
  uint8_t out[H::DigestLength];
  NCrypt::hmacFinal(&ctx, out);
  // The same context again, after the hash was left finished.
  NCrypt::hmacInit(&ctx, c.key.data(), static_cast<unsigned>(c.key.size()));
  hash.update(c.data.data(), static_cast<int>(c.data.size()));
  uint8_t again[H::DigestLength];
  NCrypt::hmacFinal(&ctx, again);
  EXPECT_EQ(toHex(out, sizeof out), toHex(again, sizeof again));
  // And the one-shot helper.
  uint8_t oneShot[H::DigestLength];
  NCrypt::hmac<H>(c.key.data(), static_cast<unsigned>(c.key.size()), c.data.data(),
                  static_cast<unsigned>(c.data.size()), oneShot);
  EXPECT_EQ(toHex(out, sizeof out), toHex(oneShot, sizeof oneShot));
  return toHex(out, sizeof out);
}

class HMACVectors : public ::testing::TestWithParam<HMACCase> {};

TEST_P(HMACVectors, KnownAnswer) {
  const HMACCase& c = GetParam();
  // The hash is a template argument, so the runtime enum has to be turned into a type here. A new
  // Algo value needs its own case, or its vectors would pass without checking anything.
  switch (c.algo) {
  case Algo::MD5:
    EXPECT_EQ(c.mac, macWithContext<NCrypt::MD5Hash>(c));
    break;
  case Algo::SHA1:
    EXPECT_EQ(c.mac, macWithContext<NCrypt::SHA1Hash>(c));
    break;
  case Algo::SHA256:
    EXPECT_EQ(c.mac, macWithContext<NCrypt::SHA256Hash>(c));
    break;
  }
}

// Paired with keys of 80 or 131 bytes, longer than the 64-byte block. This text has 54 bytes and
// fits in one block; kBig2 has 73 and does not, so long keys are tried with both short and long
// data.
const std::string kBig1 = "Test Using Larger Than Block-Size Key - Hash Key First";
const std::string kBig2 =
    "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data";

// RFC 2202 (HMAC-MD5, HMAC-SHA1) and RFC 4231 (HMAC-SHA256; case 5, a
// truncated MAC, is left out).
INSTANTIATE_TEST_SUITE_P(
    Vectors, HMACVectors,
    ::testing::Values(
        HMACCase{Algo::MD5, std::string(16, '\x0b'), "Hi There",
                 "9294727a3638bb1c13f48ef8158bfc9d"},
        HMACCase{Algo::MD5, "Jefe", "what do ya want for nothing?",
                 "750c783e6ab0b503eaa86e310a5db738"},
        HMACCase{Algo::MD5, std::string(16, '\xaa'), std::string(50, '\xdd'),
                 "56be34521d144c88dbb8c733f0e8b3f6"},
        HMACCase{Algo::MD5, keySeq(), std::string(50, '\xcd'), "697eaf0aca3a3aea3a75164746ffaa79"},
        HMACCase{Algo::MD5, std::string(16, '\x0c'), "Test With Truncation",
                 "56461ef2342edc00f9bab995690efd4c"},
        HMACCase{Algo::MD5, std::string(80, '\xaa'), kBig1, "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        HMACCase{Algo::MD5, std::string(80, '\xaa'), kBig2, "6f630fad67cda0ee1fb1f562db3aa53e"},
        HMACCase{Algo::SHA1, std::string(20, '\x0b'), "Hi There",
                 "b617318655057264e28bc0b6fb378c8ef146be00"},
        HMACCase{Algo::SHA1, "Jefe", "what do ya want for nothing?",
                 "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        HMACCase{Algo::SHA1, std::string(20, '\xaa'), std::string(50, '\xdd'),
                 "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        HMACCase{Algo::SHA1, keySeq(), std::string(50, '\xcd'),
                 "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        HMACCase{Algo::SHA1, std::string(20, '\x0c'), "Test With Truncation",
                 "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        HMACCase{Algo::SHA1, std::string(80, '\xaa'), kBig1,
                 "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        HMACCase{Algo::SHA1, std::string(80, '\xaa'), kBig2,
                 "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
        HMACCase{Algo::SHA256, std::string(20, '\x0b'), "Hi There",
                 "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        HMACCase{Algo::SHA256, "Jefe", "what do ya want for nothing?",
                 "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        HMACCase{Algo::SHA256, std::string(20, '\xaa'), std::string(50, '\xdd'),
                 "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        HMACCase{Algo::SHA256, keySeq(), std::string(50, '\xcd'),
                 "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        HMACCase{Algo::SHA256, std::string(131, '\xaa'), kBig1,
                 "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        HMACCase{Algo::SHA256, std::string(131, '\xaa'),
                 "This is a test using a larger than block-size key and a larger than "
                 "block-size data. The key needs to be hashed before being used by the "
                 "HMAC algorithm.",
                 "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"}));

TEST(HMAC, KeyOfExactlyOneBlockIsNotHashed) {
  // A 64-byte key is used as is; a 65-byte key is hashed first. Compare with
  // the construction done by hand.
  for (unsigned len : {64u, 65u}) {
    const std::string key(len, 'k');
    NCrypt::MD5Hash h;
    // Becomes the effective key: the 64 original bytes for length 64, or the 16-byte digest of the
    // key for length 65.
    std::string k = key;
    if (len > 64) {
      uint8_t d[16];
      h.update(key.data(), static_cast<int>(key.size()));
      h.final(d);
      h.reset();
      // The digest is raw binary and may contain zero bytes, so its length is given explicitly.
      k.assign(reinterpret_cast<char*>(d), 16);
    }
    // Pads with zeros to a full block: the 16-byte digest gains 48 zeros, while the 64-byte key is
    // unchanged.
    k.resize(64, '\0');
    std::string ipad = k, opad = k;
    // Each pad is the whole padded key XORed with a constant. A 'k' (0x6b) becomes 0x5d in ipad
    // and 0x37 in opad; a padding zero becomes the constant itself.
    for (int i = 0; i < 64; ++i) {
      ipad[i] ^= 0x36;
      opad[i] ^= 0x5c;
    }
    uint8_t inner[16], expected[16];
    h.update(ipad.data(), 64);
    h.update("msg", 3);
    h.final(inner);
    // The outer pass reuses the same hash object, which has been finished and must be reset before
    // it takes opad and the inner digest.
    h.reset();
    h.update(opad.data(), 64);
    h.update(inner, 16);
    h.final(expected);
    uint8_t mac[16];
    NCrypt::hmac<NCrypt::MD5Hash>(key.data(), len, "msg", 3, mac);
    EXPECT_EQ(toHex(expected, 16), toHex(mac, 16)) << "key length " << len;
  }
}

} // namespace
