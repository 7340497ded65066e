// SRTP keys in crypto lines and key texts are strict Base64: a "=" inside a
// key would otherwise be read as zero bits, keying SRTP with another key of
// the right length, and the call would have no audio.

#include "CryptoSuite.h"
#include "Log/LogCapture.h"
#include "SDPParser.h"
#include "VoIPException.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kvx::CryptoSuite;

const std::string Key = "PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR"; // 30 bytes

std::string keyWithPadAt(size_t at) {
  std::string k = Key;
  k[at] = '=';
  return k;
}

CryptoSuite readKeySuite(const std::string& key) {
  const std::string sdp =
      "m=audio 5000 RTP/SAVP 0\na=crypto:2 AES_CM_128_HMAC_SHA1_80 inline:" + key + "\n";
  kvx::SDPParser p;
  p.loadData(sdp.data(), static_cast<unsigned>(sdp.size()));
  return CryptoSuite(*p.media.at(0));
}

class StrictBase64Crypto : public ::testing::TestWithParam<std::string> {};

// A "=" inside the key: refused in a crypto line and by the key constructor
// (which ignores trailing padding only).
TEST_P(StrictBase64Crypto, KeyIsRefused) {
  LogTest::ScopedCapture cap(Log::FLT);
  EXPECT_TRUE(readKeySuite(GetParam()).isEmpty()) << GetParam();
  ASSERT_EQ(1u, cap->texts().size());
  EXPECT_NE(std::string::npos, cap->texts()[0].find("Crypto suite parsing error"));
  EXPECT_THROW(CryptoSuite(GetParam(), CryptoSuite::AES_CM_128_HMAC_SHA1_80), std::exception)
      << GetParam();
  EXPECT_THROW(CryptoSuite(GetParam() + "==", CryptoSuite::AES_CM_128_HMAC_SHA1_80), std::exception)
      << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Table, StrictBase64Crypto,
                         ::testing::Values(keyWithPadAt(0), keyWithPadAt(1), keyWithPadAt(20),
                                           keyWithPadAt(36), keyWithPadAt(38),
                                           Key.substr(0, 20) + "==" + Key.substr(20, 18)));

// In a crypto line, padding after a whole key is no padding either.
TEST(StrictBase64CryptoKey, PaddingAfterAWholeKeyIsRefusedInALine) {
  for (const std::string& key : {Key + "=", Key + "==", Key + "===="}) {
    LogTest::ScopedCapture cap(Log::FLT);
    EXPECT_TRUE(readKeySuite(key).isEmpty()) << key;
    EXPECT_EQ(1u, cap->texts().size()) << key;
  }
}

TEST(StrictBase64CryptoKey, WholeKeyIsRead) {
  const CryptoSuite s = readKeySuite(Key);
  ASSERT_EQ(1u, s.entries().size());
  EXPECT_EQ(30u, s.key().size());
  EXPECT_EQ(30u, CryptoSuite(Key, CryptoSuite::AES_CM_128_HMAC_SHA1_80).key().size());
}

} // namespace
