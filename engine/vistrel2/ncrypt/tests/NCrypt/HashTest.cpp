/*
 * Checks the MD4, MD5, SHA-1 and SHA-256 classes against published digests, and then the rules for
 * using them. The vector test gets its object from make and drives it through the IHash interface:
 * update, final, reset, then the same message again. Separate tests cover calls on a finished
 * hash, a negative length and the reported sizes. The last one runs in a child process, because it
 * needs OpenSSL to start without its legacy provider.
 */
#include "NCrypt/Hash.h"

#include "NCrypt/DES.h"

#include "Exception/Exception.h"
#include "TestHex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

using ncrypt_test::toHex;

enum class HashAlgo { MD4, MD5, SHA1, SHA256 };

// Creates the hash for a and stores its digest size in len, so the caller can work through IHash
// without knowing the class. Ownership passes to the caller. A value outside the enum gives
// nullptr and leaves len as it was.
std::unique_ptr<NCrypt::IHash> make(HashAlgo a, unsigned& len) {
  switch (a) {
  case HashAlgo::MD4:
    len = NCrypt::MD4Hash::DigestLength;
    return std::unique_ptr<NCrypt::IHash>(new NCrypt::MD4Hash);
  case HashAlgo::MD5:
    len = NCrypt::MD5Hash::DigestLength;
    return std::unique_ptr<NCrypt::IHash>(new NCrypt::MD5Hash);
  case HashAlgo::SHA1:
    len = NCrypt::SHA1Hash::DigestLength;
    return std::unique_ptr<NCrypt::IHash>(new NCrypt::SHA1Hash);
  case HashAlgo::SHA256:
    len = NCrypt::SHA256Hash::DigestLength;
    return std::unique_ptr<NCrypt::IHash>(new NCrypt::SHA256Hash);
  }
  return nullptr;
}

struct DigestCase {
  HashAlgo algo;
  std::string message; // repeated `times` times
  unsigned times;
  const char* digest;
};

// Cuts the message to 16 characters so that a case with 1000 letters stays readable: it prints as
// "2:", sixteen a's and "x1000" for SHA-1.
std::ostream& operator<<(std::ostream& os, const DigestCase& c) {
  return os << static_cast<int>(c.algo) << ":" << c.message.substr(0, 16) << "x" << c.times;
}

class Digests : public ::testing::TestWithParam<DigestCase> {};

TEST_P(Digests, KnownAnswer) {
  const DigestCase& c = GetParam();
  unsigned len = 0;
  auto h = make(c.algo, len);
  for (unsigned i = 0; i < c.times; ++i)
    h->update(c.message.data(), static_cast<int>(c.message.size()));
  // Large enough for the longest digest make can select, 32 bytes for SHA-256; len tells how many
  // bytes count.
  unsigned char out[64];
  h->final(out);
  EXPECT_EQ(c.digest, toHex(out, len));

  // The same digest after reset, fed one byte at a time for short inputs.
  h->reset();
  // Single bytes make the hash assemble its blocks from many small updates. An empty message skips
  // the loop, so final follows reset directly. Repeated messages, up to 1000 x 1000 bytes, are fed
  // in whole pieces again to keep the test quick.
  if (c.times == 1) {
    for (char ch : c.message)
      h->update(&ch, 1);
  } else {
    for (unsigned i = 0; i < c.times; ++i)
      h->update(c.message.data(), static_cast<int>(c.message.size()));
  }
  h->final(out);
  EXPECT_EQ(c.digest, toHex(out, len));
}

// The lengths sit around the 64-byte block. These 62 bytes, like the 56 of kFips, leave no room
// for the padding byte and 8-byte length (56 + 9 = 65), so padding spills into a second block.
// kDigits taken 8 times is 80 bytes and crosses the boundary with data.
const std::string kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
const std::string kDigits = "1234567890";
const std::string kFips = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

// RFC 1320 and RFC 1321 test suites, FIPS 180 examples.
INSTANTIATE_TEST_SUITE_P(
    Vectors, Digests,
    ::testing::Values(
        DigestCase{HashAlgo::MD4, "", 1, "31d6cfe0d16ae931b73c59d7e0c089c0"},
        DigestCase{HashAlgo::MD4, "a", 1, "bde52cb31de33e46245e05fbdbd6fb24"},
        DigestCase{HashAlgo::MD4, "abc", 1, "a448017aaf21d8525fc10ae87aa6729d"},
        DigestCase{HashAlgo::MD4, "message digest", 1, "d9130a8164549fe818874806e1c7014b"},
        DigestCase{HashAlgo::MD4, "abcdefghijklmnopqrstuvwxyz", 1,
                   "d79e1c308aa5bbcdeea8ed63df412da9"},
        DigestCase{HashAlgo::MD4, kAlnum, 1, "043f8582f241db351ce627e153e7f0e4"},
        DigestCase{HashAlgo::MD4, kDigits, 8, "e33b4ddc9c38f2199c3e7b164fcc0536"},
        DigestCase{HashAlgo::MD5, "", 1, "d41d8cd98f00b204e9800998ecf8427e"},
        DigestCase{HashAlgo::MD5, "a", 1, "0cc175b9c0f1b6a831c399e269772661"},
        DigestCase{HashAlgo::MD5, "abc", 1, "900150983cd24fb0d6963f7d28e17f72"},
        DigestCase{HashAlgo::MD5, "message digest", 1, "f96b697d7cb7938d525a2f31aaf161d0"},
        DigestCase{HashAlgo::MD5, "abcdefghijklmnopqrstuvwxyz", 1,
                   "c3fcd3d76192e4007dfb496cca67e13b"},
        DigestCase{HashAlgo::MD5, kAlnum, 1, "d174ab98d277d9f5a5611c2c9f419d9f"},
        DigestCase{HashAlgo::MD5, kDigits, 8, "57edf4a22be3c955ac49da2e2107b67a"},
        DigestCase{HashAlgo::SHA1, "", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        DigestCase{HashAlgo::SHA1, "abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        DigestCase{HashAlgo::SHA1, kFips, 1, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        DigestCase{HashAlgo::SHA1, std::string(1000, 'a'), 1000,
                   "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        DigestCase{HashAlgo::SHA256, "", 1,
                   "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        DigestCase{HashAlgo::SHA256, "abc", 1,
                   "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        DigestCase{HashAlgo::SHA256, kFips, 1,
                   "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        DigestCase{HashAlgo::SHA256, std::string(1000, 'a'), 1000,
                   "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}));

// After final, both update and a second final raise. The refused calls do no lasting harm: reset
// brings the object back, and "abc" gives its normal digest without any trace of the rejected "x".
TEST(Digests, UseAfterFinalNeedsReset) {
  NCrypt::SHA1Hash h;
  unsigned char out[NCrypt::SHA1Hash::DigestLength];
  h.update("abc", 3);
  h.final(out);
  EXPECT_THROW(h.update("x", 1), Exception);
  EXPECT_THROW(h.final(out), Exception);
  h.reset();
  h.update("abc", 3);
  h.final(out);
  EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", toHex(out, sizeof out));
}

// The length parameter is signed, so a negative value can reach update; it has to raise and not be
// taken as a huge size.
TEST(Digests, NegativeLengthRaises) {
  NCrypt::MD5Hash h;
  EXPECT_THROW(h.update("abc", -1), Exception);
}

// Reads the sizes from the objects through their methods, whereas the vector test relies on the
// class constants.
TEST(Digests, LengthsOfTheObjects) {
  NCrypt::MD4Hash md4;
  NCrypt::SHA256Hash sha256;
  EXPECT_EQ(16u, md4.digestLength());
  EXPECT_EQ(64u, md4.blockLength());
  EXPECT_EQ(32u, sha256.digestLength());
  EXPECT_EQ(64u, sha256.blockLength());
}

// Without OpenSSL's legacy provider MD4 and DES must fail with a clear
// message instead of crashing or computing something else. The provider is
// looked up through OPENSSL_MODULES, so a fresh process with an empty module
// folder has none.
TEST(DigestsDeathTest, MD4AndDESWithoutLegacyProviderRaiseClearly) {
  // The threadsafe style runs the test binary anew for the child, so providers loaded by earlier
  // tests are not inherited. The environment change below stays in that child too.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("OPENSSL_MODULES", "/nonexistent-ossl-modules", 1);
        try {
          NCrypt::MD4Hash h;
          fprintf(stderr, "MD4 constructed\n");
          // Exit codes tell the failures apart: 1 when MD4 could be constructed, 2 for a wrong MD5
          // digest, 3 when DES accepted a key. Success is 0.
          _exit(1);
        } catch (const Exception& e) {
          // The messages go to stderr because EXPECT_EXIT matches its pattern there. The pattern
          // wants the MD4 text first and the DES text later, so this order has to stay.
          fprintf(stderr, "%s\n", e.what());
          // MD5 from the default provider still works.
          NCrypt::MD5Hash md5;
          unsigned char out[16];
          md5.update("abc", 3);
          md5.final(out);
          if (toHex(out, 16) != "900150983cd24fb0d6963f7d28e17f72") _exit(2);
          // DES needs the legacy provider as well.
          NCrypt::DES des;
          // DES is expected to raise in setKey, not in its constructor, which is why the object is
          // created outside this try block.
          try {
            des.setKey("12345678");
            _exit(3);
          } catch (const Exception& e2) {
            fprintf(stderr, "%s\n", e2.what());
          }
          _exit(0);
        }
      },
      ::testing::ExitedWithCode(0),
      "MD4 needs the OpenSSL legacy provider, which is not available(.|\n)*DES-ECB needs the "
      "OpenSSL legacy provider");
}

} // namespace
