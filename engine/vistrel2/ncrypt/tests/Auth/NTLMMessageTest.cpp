// NTLM message layout and NTLMv2 responses, and the header lines of the
// Basic and Bearer plug-ins.

#include "Auth/AutoHTTP.h"
#include "Auth/BaseHTTP.h"
#include "Auth/NTLM.h"
#include "Exception/Exception.h"
#include "NCrypt/Base64.h"
#include "NCrypt/HMAC.h"
#include "NCrypt/Hash.h"
#include "Utils/EString.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace Auth;

// Assembles the value byte by byte, so the checks do not depend on host byte order or on the
// alignment of p.
uint32_t le32(const uint8_t* p) {
  return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
unsigned le16(const uint8_t* p) {
  return p[0] | (unsigned(p[1]) << 8);
}

// A challenge as a server builds it (written here from MS-NLMP).
std::vector<uint8_t> challenge(uint32_t flags, const std::vector<uint8_t>& targetInfo) {
  // A fixed part of 48 bytes followed by the target information; fields not set below stay zero.
  std::vector<uint8_t> m(48 + targetInfo.size(), 0);
  memcpy(m.data(), "NTLMSSP\0", 8);
  m[8] = 2;
  m[20] = flags & 0xFF;
  m[21] = (flags >> 8) & 0xFF;
  m[22] = (flags >> 16) & 0xFF;
  m[23] = (flags >> 24) & 0xFF;
  // The server challenge, bytes 0x10 to 0x17 at offset 24; the proof check below reads it back
  // from there.
  for (int i = 0; i < 8; ++i)
    m[24 + i] = static_cast<uint8_t>(0x10 + i);
  // Length and maximum length of the target information. Only the low byte of each is written, so
  // targetInfo must stay below 256 bytes.
  m[40] = m[42] = static_cast<uint8_t>(targetInfo.size());
  m[44] = 48;
  if (!targetInfo.empty()) memcpy(m.data() + 48, targetInfo.data(), targetInfo.size());
  return m;
}

// One entry with id 2 and length 6, holding DOM in UTF-16LE, then the terminator with id 0 and
// length 0: 4 + 6 + 4 = 14 bytes.
const std::vector<uint8_t> kTargetInfo = {2, 0, 6, 0, 'D', 0, 'O', 0, 'M', 0, 0, 0, 0, 0};

// Copies the message into a vector and frees the original, which spares the tests the ownership. A
// null env is passed on, leaving the client challenge to createType3Msg.
std::vector<uint8_t> type3(const std::vector<uint8_t>& c, const NTLM::MSG3Env* env,
                           const char* user = "alice", const char* password = "Secret#1") {
  unsigned size = 0;
  uint8_t* m = NTLM::createType3Msg(&size, reinterpret_cast<const NTLM::Type2Msg*>(c.data()),
                                    static_cast<unsigned>(c.size()), user, password, "", env);
  std::vector<uint8_t> out(m, m + size);
  free(m);
  return out;
}

// Turns ASCII into UTF-16LE by adding a zero byte after each character; other text would come out
// wrong.
std::vector<uint8_t> widen(const std::string& s) {
  std::vector<uint8_t> out;
  for (char ch : s) {
    out.push_back(static_cast<uint8_t>(ch));
    out.push_back(0);
  }
  return out;
}

TEST(NTLMMessages, NegotiateMessage) {
  NTLM::BaseMessage* m = NTLM::createType1Msg();
  const uint8_t* p = reinterpret_cast<const uint8_t*>(m);
  EXPECT_EQ(memcmp(p, "NTLMSSP\0", 8), 0);
  EXPECT_EQ(le32(p + 8), 1u);
  EXPECT_EQ(le32(p + 12), 0x00088206u);
  for (int i = 16; i < 32; ++i)
    EXPECT_EQ(p[i], 0) << i;
  std::string b64;
  NCrypt::Base64StdEnc::append(b64, m, NTLM::Type1Size, true);
  // 32 bytes make (32 + 2) / 3 = 11 groups of 4 characters.
  EXPECT_EQ(b64.size(), 44u);
  free(m);
}

TEST(NTLMMessages, AuthenticateMessageIsNTLMv2AndReproducible) {
  const auto c = challenge(0x00080202, kTargetInfo);
  // Fixes the client challenge and the time, the inputs that would otherwise vary between two
  // calls.
  NTLM::MSG3Env env{{1, 2, 3, 4, 5, 6, 7, 8}, 0x01D0000000000000ull};
  const auto a = type3(c, &env);
  const auto b = type3(c, &env);
  EXPECT_EQ(a, b);
  const unsigned T = static_cast<unsigned>(kTargetInfo.size());
  // 16 bytes of proof, 28 bytes of blob before the target information and 4 after it. With T = 14,
  // L is 62 and the whole message 88 + 62 + 5 = 155 bytes.
  const unsigned L = T + 48;
  ASSERT_EQ(a.size(), 88u + L + 5);
  EXPECT_EQ(le32(a.data() + 8), 3u);
  // The payloads follow one another: 24 bytes at 64, the NTLMv2 response at 64 + 24 = 88, and the
  // user name at 88 + L = 150.
  EXPECT_EQ(le16(a.data() + 12), 24u);
  EXPECT_EQ(le32(a.data() + 16), 64u);
  EXPECT_EQ(le16(a.data() + 20), L);
  EXPECT_EQ(le32(a.data() + 24), 88u);
  EXPECT_EQ(le16(a.data() + 36), 5u);
  EXPECT_EQ(le32(a.data() + 40), 88u + L);
  EXPECT_EQ(le32(a.data() + 60), 0x00080202u);
  EXPECT_EQ(std::string(a.begin() + 88 + L, a.end()), "alice");

  // Recompute the NTLMv2 proof independently.
  std::vector<uint8_t> pw = widen("Secret#1");
  uint8_t ntHash[16], key[16], proof[16];
  NCrypt::MD4Hash md4;
  md4.update(pw.data(), static_cast<int>(pw.size()));
  md4.final(ntHash);
  // The key derivation takes the user name in upper case, although the message carries it as
  // given. The domain would follow it, but is empty here.
  std::vector<uint8_t> u = widen("ALICE");
  NCrypt::hmac<NCrypt::MD5Hash>(ntHash, 16, u.data(), static_cast<unsigned>(u.size()), key);
  // The proof covers the server challenge followed by the blob, which is the response without its
  // first 16 bytes.
  std::vector<uint8_t> msg(c.begin() + 24, c.begin() + 32);
  msg.insert(msg.end(), a.begin() + 88 + 16, a.begin() + 88 + L);
  NCrypt::hmac<NCrypt::MD5Hash>(key, 16, msg.data(), static_cast<unsigned>(msg.size()), proof);
  EXPECT_EQ(memcmp(proof, a.data() + 88, 16), 0);
  // The blob carries the client challenge and the target information.
  EXPECT_EQ(memcmp(a.data() + 88 + 16 + 16, env.clientChallenge, 8), 0);
  EXPECT_EQ(memcmp(a.data() + 88 + 16 + 28, kTargetInfo.data(), T), 0);
}

TEST(NTLMMessages, RandomClientChallengeDiffers) {
  const auto c = challenge(0x00080202, kTargetInfo);
  const auto a = type3(c, nullptr);
  const auto b = type3(c, nullptr);
  ASSERT_EQ(a.size(), b.size());
  // This difference could come from any field, so the client challenge is also compared by itself.
  EXPECT_NE(a, b);
  // The client challenges (blob bytes 16..23) differ.
  EXPECT_NE(memcmp(a.data() + 88 + 32, b.data() + 88 + 32, 8), 0);
}

TEST(NTLMMessages, RefusedChallenges) {
  NTLM::MSG3Env env{{0}, 0};
  struct Bad {
    std::vector<uint8_t> msg;
    const char* error;
  };
  auto outside = challenge(0x00080202, kTargetInfo);
  // The message is only 48 + 14 = 62 bytes long, so offset 200 lies past its end.
  outside[44] = 200; // target information beyond the message
  auto wrongType = challenge(0x00080202, kTargetInfo);
  wrongType[8] = 3;
  // Each case departs from a valid challenge in its own way, and the expected text shows that the
  // intended check refused it. The second one sets flag bit 0, which means Unicode in NTLM.
  const std::vector<Bad> cases = {
      {challenge(0x00080202, {}), "NTLMv2 not possible"},
      {challenge(0x00000201, kTargetInfo), "Unicode not supported in NTLM"},
      {outside, "outside the message"},
      {wrongType, "not a challenge"},
  };
  for (const Bad& b : cases) {
    try {
      type3(b.msg, &env);
      ADD_FAILURE() << "accepted: " << b.error;
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find(b.error), std::string::npos) << e.what();
    }
  }
  // Shorter than the fixed part: refused before any field is read.
  std::vector<uint8_t> shortMsg(40, 0);
  EXPECT_THROW(NTLM::checkType2Msg(shortMsg.data(), 40), Exception);
}

TEST(AuthPlugins, BasicAndBearerLines) {
  std::string out;
  Auth::BaseHTTP basic("u", "");
  EXPECT_FALSE(basic.hlpCompleteRequestBuf(out));
  // The encoded text is "u:", as the colon stays even when the password is empty.
  EXPECT_EQ(out, "Authorization: Basic dTo=\r\n");
  out.clear();
  Auth::BearerHTTP bearer("abc.def");
  EXPECT_FALSE(bearer.hlpCompleteRequestBuf(out));
  EXPECT_EQ(out, "Authorization: Bearer abc.def\r\n");
  // A line break in the token would start a header line of its own, so the constructor must refuse
  // it.
  EXPECT_THROW(Auth::BearerHTTP("a\r\nX-Injected: 1"), Exception);
}

TEST(AuthPlugins, AutoSelectsNtlmOverBasicInEitherOrder) {
  // Servers may offer schemes in either order, so the choice must not depend on which header
  // arrives last. The lower-case name also checks that header names match regardless of case.
  for (bool ntlmFirst : {true, false}) {
    Auth::AutoHTTP a("u", "p");
    a.hlpResponseStatusLine("HTTP/1.1 401 Unauthorized", 401, "Unauthorized");
    if (ntlmFirst) a.hlpResponseHeaderEntry("WWW-Authenticate", "NTLM");
    a.hlpResponseHeaderEntry("www-authenticate", "Basic realm=x");
    if (!ntlmFirst) a.hlpResponseHeaderEntry("WWW-Authenticate", "NTLM");
    EXPECT_EQ(a.selectedScheme, Auth::AutoHTTP::Ntlm);
  }
  Auth::AutoHTTP n("u", "p");
  n.hlpResponseStatusLine("HTTP/1.1 401 Unauthorized", 401, "Unauthorized");
  n.hlpResponseHeaderEntry("WWW-Authenticate", "Negotiate");
  // Negotiate alone is no scheme this plug-in selects.
  EXPECT_EQ(n.selectedScheme, Auth::AutoHTTP::None);
  EXPECT_TRUE(n.hlpResponseHeaderParsed());
}

} // namespace
