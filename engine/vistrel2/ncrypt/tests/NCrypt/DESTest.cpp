#include "NCrypt/DES.h"

#include "Exception/Exception.h"
#include "TestHex.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ncrypt_test::fromHex;
using ncrypt_test::toHex;

struct DESCase {
  const char* key;
  const char* plain;
  const char* cipher;
};

class DESKnownAnswer : public ::testing::TestWithParam<DESCase> {};

TEST_P(DESKnownAnswer, EncryptsAndDecrypts) {
  const DESCase& c = GetParam();
  NCrypt::DES des;
  des.setKey(fromHex(c.key).data());
  const std::string plain = fromHex(c.plain);
  unsigned char out[8], back[8];
  des.ecbEncrypt(plain.data(), out);
  EXPECT_EQ(c.cipher, toHex(out, 8));
  des.ecbDecrypt(out, back);
  EXPECT_EQ(c.plain, toHex(back, 8));
  // Blocks are independent (ECB): the same block again gives the same result.
  des.ecbEncrypt(plain.data(), out);
  EXPECT_EQ(c.cipher, toHex(out, 8));
}

INSTANTIATE_TEST_SUITE_P(Vectors, DESKnownAnswer,
                         ::testing::Values(
                             // The classic worked example of FIPS 46 tutorials.
                             DESCase{"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
                             // Same key with the parity bits cleared: setKey restores odd parity.
                             DESCase{"123456789abcdef0", "0123456789abcdef", "85e813540f0ab405"},
                             // "Now is t" of the FIPS 81 examples.
                             DESCase{"0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
                             // Weak key (all ones), variable-plaintext known-answer test (SP
                             // 800-17): weak keys are not refused.
                             DESCase{"0101010101010101", "95f8a5e5dd31d900", "8000000000000000"},
                             DESCase{"0101010101010101", "0000000000000000", "8ca64de9c1b123a7"}));

TEST(DES, NoKeyRaises) {
  NCrypt::DES des;
  unsigned char block[8] = {0}, out[8];
  EXPECT_THROW(des.ecbEncrypt(block, out), Exception);
  EXPECT_THROW(des.ecbDecrypt(block, out), Exception);
}

TEST(DES, RekeyReplacesSchedule) {
  NCrypt::DES des;
  unsigned char out[8];
  des.setKey(fromHex("0123456789abcdef").data());
  des.setKey(fromHex("133457799bbcdff1").data());
  des.ecbEncrypt(fromHex("0123456789abcdef").data(), out);
  EXPECT_EQ("85e813540f0ab405", toHex(out, 8));
}

} // namespace
