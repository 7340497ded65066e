/*
 * Checks base64 in both directions, lower-casing and the splitting of text at a character. Encoder
 * and decoder are tested apart against fixed texts, then chained to show how a decoded zero byte
 * ends a string. Malformed base64 is expected to throw, not to give a partial result.
 */
#include "Utils/EngineText.h"

#include <boost/archive/iterators/dataflow_exception.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using boost::archive::iterators::dataflow_exception;

// Copies by iterator range, so zero bytes inside the string are kept.
Bytes bytes(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

TEST(EngineText, Base64Encode) {
  const struct {
    std::string in;
    const char* out;
  } cases[] = {
      {"", ""},        {"a", "YQ=="},        {"ab", "YWI="},
      {"abc", "YWJj"}, {"abcd", "YWJjZA=="}, {std::string("\xff\xfe\x00", 3), "//4A"},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(tc.out, kvx::base64_encode(bytes(tc.in))) << tc.in;
    EXPECT_EQ(tc.out, kvx::base64_encode(reinterpret_cast<const unsigned char*>(tc.in.data()),
                                         static_cast<int>(tc.in.size())));
  }
  // A null pointer gives an empty text even with a count above 0.
  EXPECT_EQ("", kvx::base64_encode(nullptr, 3));
}

TEST(EngineText, Base64DecodeLengths) {
  // Padding is optional: "YWI" carries 18 bits, which give 2 whole bytes, the same as "YWI=".
  const struct {
    const char* in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"YQ==", "a"},
      {"YQ", "a"},
      {"YWI=", "ab"},
      {"YWI", "ab"},
      {"YWJj", "abc"},
      {"//4A", std::string("\xff\xfe\x00", 3)},
      {"WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVzcyAoc2VsZi",
       "YS___semctl () {\t220;}\n}\nunless (self"},
      // RFC 4568's example key: 40 characters, 30 bytes.
      {"PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR", "=-n@%^x!Bjufr9)?,#5h\\`=&]{qiPQ"},
  };
  for (const auto& tc : cases)
    EXPECT_EQ(bytes(tc.out), kvx::base64_decode(tc.in)) << tc.in;
  EXPECT_EQ(30u, kvx::base64_decode("PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR").size());
}

// Padding alone would make the length negative: refused like a bad character.
TEST(EngineText, Base64DecodeRefusesPaddingAlone) {
  for (const char* in : {"=", "==", "===", "====", "========"})
    EXPECT_THROW(kvx::base64_decode(in), dataflow_exception) << in;
  EXPECT_THROW(kvx::base64_2str("===="), dataflow_exception);
}

TEST(EngineText, Base64DecodeRefusesOutsideTheAlphabet) {
  // Blanks and line breaks are refused, not skipped, and so are '-' and '_' of the URL-safe
  // alphabet.
  for (const char* in : {"YW J", "YW\nJj", "YW*j", "YWJ\xc3\xa9", "WVNf|2^20|1:32", "-_-_"})
    EXPECT_THROW(kvx::base64_decode(in), dataflow_exception) << in;
}

TEST(EngineText, Base64ToStrStopsAtZero) {
  // The length of 10 covers "left", the zero byte and "right"; without it the string would end
  // after "left".
  const std::string withZero("left\0right", 10);
  EXPECT_EQ("left", kvx::base64_2str(kvx::base64_encode(bytes(withZero))));
  EXPECT_EQ("plain", kvx::base64_2str(kvx::base64_encode(bytes("plain"))));
  // A chat line may carry an empty text: no bytes, no string.
  EXPECT_EQ("", kvx::base64_2str(""));
}

TEST(EngineText, LowerAndTokenize) {
  EXPECT_EQ("audio 1", kvx::str_tolower("AuDiO 1"));
  // An empty token survives only as the first one: ",,a,," gives "" and "a", and an empty text
  // gives one empty token.
  const struct {
    const char* in;
    std::vector<std::string> out;
  } cases[] = {
      {"", {""}},        {"a,b", {"a", "b"}},  {"a,,b,", {"a", "b"}},
      {",a", {"", "a"}}, {",,a,,", {"", "a"}}, {"audio:p", {"audio:p"}},
  };
  for (const auto& tc : cases)
    EXPECT_EQ(tc.out, kvx::str_tokenize(tc.in, ',')) << tc.in;
}

} // namespace
