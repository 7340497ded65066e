/*
 * Checks the Base64 encoder and decoder against fixed vectors, against each other and at the
 * limits of size_t. encodeStd and decode wrap the raw-buffer calls and carry checks of their own:
 * the first looks for writes past the returned length, the second compares decodedLength with the
 * count from decode. Tests built on them repeat those checks for their inputs. The remaining tests
 * call the library directly, where the buffer contents or the raised error matter.
 */
#include "NCrypt/Base64.h"

#include "Exception/Exception.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using NCrypt::Base64Dec;
using NCrypt::Base64StdEnc;
using NCrypt::Base64URLEnc;

std::string encodeStd(const std::string& in, bool pad) {
  // Four spare marker bytes beyond the padded length make an overrun visible; without padding, the
  // unused padding positions must keep their marker too.
  std::string out(NCrypt::base64EncodedLength(static_cast<unsigned>(in.size())) + 4, '#');
  const unsigned n =
      Base64StdEnc::encode(in.data(), static_cast<unsigned>(in.size()), &out[0], pad);
  // Nothing is written past the returned length.
  for (size_t i = n; i < out.size(); ++i)
    EXPECT_EQ('#', out[i]) << "byte " << i << " written past the encoding";
  out.resize(n);
  return out;
}

std::string decode(const std::string& in) {
  // The input length is always room enough, as 4 characters give at most 3 bytes.
  std::string out(in.size(), '#');
  const unsigned n = Base64Dec::decode(in.data(), static_cast<unsigned>(in.size()), &out[0]);
  EXPECT_EQ(Base64Dec::decodedLength(in.data(), static_cast<unsigned>(in.size())), n);
  out.resize(n);
  return out;
}

struct Vector {
  const char* plain;
  const char* padded;
  const char* unpadded;
};

// RFC 4648, section 10.
class Base64Rfc4648 : public ::testing::TestWithParam<Vector> {};

TEST_P(Base64Rfc4648, EncodesAndDecodes) {
  const Vector& v = GetParam();
  EXPECT_EQ(v.padded, encodeStd(v.plain, true));
  EXPECT_EQ(v.unpadded, encodeStd(v.plain, false));
  EXPECT_EQ(v.plain, decode(v.padded));
  EXPECT_EQ(v.plain, decode(v.unpadded));
  // The one-character prefix shows that append keeps what the string already holds.
  std::string appended = "x";
  Base64StdEnc::append(appended, v.plain, static_cast<unsigned>(strlen(v.plain)));
  EXPECT_EQ(std::string("x") + v.padded, appended);
  std::string back = "y";
  Base64Dec::append(back, v.padded, static_cast<unsigned>(strlen(v.padded)));
  EXPECT_EQ(std::string("y") + v.plain, back);
}

// Plain lengths from 0 to 6 cover full groups and both kinds of short final group.
INSTANTIATE_TEST_SUITE_P(
    Vectors, Base64Rfc4648,
    ::testing::Values(Vector{"", "", ""}, Vector{"f", "Zg==", "Zg"}, Vector{"fo", "Zm8=", "Zm8"},
                      Vector{"foo", "Zm9v", "Zm9v"}, Vector{"foob", "Zm9vYg==", "Zm9vYg"},
                      Vector{"fooba", "Zm9vYmE=", "Zm9vYmE"},
                      Vector{"foobar", "Zm9vYmFy", "Zm9vYmFy"}, Vector{"abc", "YWJj", "YWJj"},
                      Vector{"ab", "YWI=", "YWI"}, Vector{"u:", "dTo=", "dTo"}));

TEST(Base64, UrlAlphabet) {
  // The bits of FB FF split into 111110, 111111 and 1111 filled up with 00, that is 62, 63 and 60.
  // The first two are exactly the values where the alphabets differ; 60 is '8' in both.
  const unsigned char fbff[] = {0xFB, 0xFF};
  char out[8];
  unsigned n = Base64URLEnc::encode(fbff, 2, out, true);
  EXPECT_EQ("-_8=", std::string(out, n));
  n = Base64StdEnc::encode(fbff, 2, out, true);
  EXPECT_EQ("+/8=", std::string(out, n));
  std::string url;
  Base64URLEnc::append(url, fbff, 2, false);
  EXPECT_EQ("-_8", url);
  // Both alphabets decode, even mixed.
  EXPECT_EQ("\xFB\xFF", decode("-_8"));
  EXPECT_EQ("\xFB\xFF", decode("+/8"));
  EXPECT_EQ("\xFB\xFF", decode("+_8="));
}

TEST(Base64, AllByteValuesRoundTrip) {
  std::string all;
  for (int i = 0; i < 256; ++i)
    all.push_back(static_cast<char>(i));
  // As 37 leaves remainder 1 when divided by 3, the lengths 0, 37, 74 up to 222 run through all
  // three final group sizes.
  for (size_t len = 0; len <= all.size(); len += 37) {
    const std::string in = all.substr(0, len);
    EXPECT_EQ(in, decode(encodeStd(in, true)));
    std::string url;
    Base64URLEnc::append(url, in.data(), static_cast<unsigned>(in.size()), false);
    EXPECT_EQ(url.find_first_of("+/="), std::string::npos);
    EXPECT_EQ(in, decode(url));
  }
}

TEST(Base64, ReverseTableMatchesAlphabets) {
  for (int c = 0; c < 256; ++c) {
    // strchr also finds the terminating NUL, so c == 0 would yield index 64; the c != 0 tests
    // below keep it at 255.
    const char* s = strchr(Base64StdEnc::direct, c);
    const char* u = strchr(Base64URLEnc::direct, c);
    unsigned char expected = 255;
    if (c == '=')
      expected = 0;
    else if (c != 0 && s)
      expected = static_cast<unsigned char>(s - Base64StdEnc::direct);
    else if (c != 0 && u)
      expected = static_cast<unsigned char>(u - Base64URLEnc::direct);
    EXPECT_EQ(expected, Base64Dec::revers[c]) << "character " << c;
  }
}

// Without trailing '=' every text has a length of 4n + 1. One character carries just 6 bits, too
// few for a byte. "YWJjZ===" shows that padding up to 8 characters does not hide this.
TEST(Base64, SingleCharacterFinalGroupRaises) {
  for (const char* text : {"YWJjZ", "Z", "YWJjZ===", "Zm9vY"}) {
    char out[16];
    try {
      Base64Dec::decode(text, static_cast<unsigned>(strlen(text)), out);
      ADD_FAILURE() << text << " decoded";
    } catch (const Exception& e) {
      EXPECT_STREQ("BASE64 sequence end unexpectedly", e.what());
    }
    EXPECT_THROW(Base64Dec::decodedLength(text, static_cast<unsigned>(strlen(text))), Exception);
  }
}

// Lengths are size_t: 3 GiB encode to exactly 4 GiB characters (32-bit
// arithmetic gave 0, and encoding then wrote past the output).
TEST(Base64, LengthsBeyond32Bits) {
  // 3 GiB are exactly 2^30 groups of 3 bytes, hence 4 GiB of characters; one more byte opens a new
  // group of 4.
  const size_t GiB = size_t(1) << 30;
  EXPECT_EQ(4 * GiB, NCrypt::base64EncodedLength(3 * GiB));
  EXPECT_EQ(4 * GiB + 4, NCrypt::base64EncodedLength(3 * GiB + 1));
  // 0xFFFFFFFF is divisible by 3, so it needs no partial group, while the next length does.
  EXPECT_EQ(size_t(0xFFFFFFFFu) / 3 * 4, NCrypt::base64EncodedLength(0xFFFFFFFFu));
  EXPECT_EQ(size_t(0xFFFFFFFFu) / 3 * 4 + 4, NCrypt::base64EncodedLength(size_t(0xFFFFFFFFu) + 1));
  EXPECT_EQ(0u, NCrypt::base64EncodedLength(0));
  EXPECT_EQ(4u, NCrypt::base64EncodedLength(1));
}

// An input whose encoded length does not fit is refused before anything is
// written.
TEST(Base64, TooLargeInputIsRefused) {
  // With a 64-bit size_t the limit encodes to 2^64 - 4 characters, and one more byte would need
  // 2^64. For the largest size_t even len + 2 would wrap, to 1, and the formula would give 0.
  const size_t tooLarge = NCrypt::base64MaxEncodable + 1;
  EXPECT_NO_THROW(NCrypt::base64EncodedLength(NCrypt::base64MaxEncodable));
  for (size_t len : {tooLarge, static_cast<size_t>(-1)}) {
    try {
      NCrypt::base64EncodedLength(len);
      ADD_FAILURE() << len << " accepted";
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find("BASE64 input too large"), std::string::npos);
    }
    char out[4] = {'#', '#', '#', '#'};
    // Far shorter than the len passed, so the refusal must also come before the input is read.
    const char in[4] = {'a', 'b', 'c', 'd'};
    EXPECT_THROW(Base64StdEnc::encode(in, len, out, true), Exception);
    EXPECT_THROW(Base64URLEnc::encode(in, len, out, false), Exception);
    EXPECT_EQ('#', out[0]);
    std::string s = "x";
    EXPECT_THROW(Base64StdEnc::append(s, in, len), Exception);
    // A refused append must leave the string as it was, not already enlarged.
    EXPECT_EQ("x", s);
  }
}

TEST(Base64, OnlyPaddingDecodesToNothing) {
  char out[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(0u, Base64Dec::decode("====", 4, out));
  EXPECT_EQ(0u, Base64Dec::decode("", 0, out));
  // With all padding stripped there is no group left, so the output stays untouched.
  EXPECT_EQ('#', out[0]);
}

} // namespace
