// Crypto suites: writing, reading, negotiation, and keys that really key
// SRTP (libsrtp2) between the side that wrote them and the side that read
// them.

#include "CryptoSuite.h"
#include "Log/LogCapture.h"
#include "MediaEncryption.h"
#include "SDPParser.h"
#include "Utils/EngineText.h"
#include "VoIPException.h"

#include <srtp2/srtp.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using kvx::CryptoSuite;
using Bytes = std::vector<unsigned char>;

// The crypto lines of one audio section.
CryptoSuite readSuite(const std::string& cryptoLines) {
  const std::string sdp = "m=audio 5000 RTP/SAVP 0\n" + cryptoLines;
  kvx::SDPParser p;
  p.loadData(sdp.data(), static_cast<unsigned>(sdp.size()));
  return CryptoSuite(*p.media.at(0));
}

std::string errorOf(CryptoSuite& local, const CryptoSuite& remote) {
  try {
    local.negotiate(remote);
  } catch (const kvx::VoIPException& e) {
    return e.what();
  }
  return "";
}

TEST(CryptoSuite, GeneratedSuiteWritesTwoLines) {
  CryptoSuite s(true);
  ASSERT_EQ(2u, s.entries().size());
  EXPECT_EQ(CryptoSuite::AES_CM_128_HMAC_SHA1_80, s.type());
  EXPECT_EQ(30u, s.key().size());
  EXPECT_NE(s.entries()[0].key, s.entries()[1].key);
  const std::string sdp = s.toSDPFormat();
  const std::string k1 = kvx::base64_encode(s.entries()[0].key);
  const std::string k2 = kvx::base64_encode(s.entries()[1].key);
  ASSERT_EQ(40u, k1.size()); // 30 bytes need no padding
  EXPECT_EQ("a=crypto:2 AES_CM_128_HMAC_SHA1_80 inline:" + k1 +
                "\na=crypto:3 AES_CM_128_HMAC_SHA1_32 inline:" + k2 + "\n",
            sdp);
  EXPECT_NE(CryptoSuite(true).key(), s.key());
  EXPECT_TRUE(CryptoSuite().isEmpty());
  EXPECT_EQ(CryptoSuite::TypeNone, CryptoSuite().type());
  EXPECT_TRUE(CryptoSuite().key().empty());
}

TEST(CryptoSuite, PaddingIsNotWritten) {
  CryptoSuite s("YWI=", CryptoSuite::SSL_CRT_CNAME);
  EXPECT_EQ(5u, s.entries()[0].tag);
  EXPECT_EQ("a=crypto:5 SSL_CRT_CNAME inline:YWI\n", s.toSDPFormat());
}

TEST(CryptoSuite, ReadsLines) {
  LogTest::ScopedCapture cap(Log::FLT | Log::PNC);
  // RFC 4568's example key (40 characters) reads as 30 bytes; its lifetime
  // and key-index form does not decode and is skipped.
  const CryptoSuite s = readSuite(
      "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR\n"
      "a=crypto:7 AES_CM_128_HMAC_SHA1_32 "
      "inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR|2^20|1:32\n"
      "a=crypto:9   SSL_CRT_SHA1   inline:0123456789abcdefABCDEF0123456789abcdef012\n"
      "a=crypto:10 SSL_CRT_CNAME inline:media.example.com\n"
      "a=crypto:11 AES_CM_128_HMAC_SHA1_80\n"
      "a=crypto:12 NO_SUCH_SUITE inline:AAAA\n"
      "a=crypto:13 AES_CM_128_HMAC_SHA1_80 key:AAAA\n"
      "a=crypto:14 AES_CM_128_HMAC_SHA1_80 inline:YWJj\n"
      "a=crypto:15 AES_CM_128_HMAC_SHA1_80 inline:" +
      std::string(54, 'A') +
      "\n"
      "a=cryptonite\n"
      "a=rtpmap:0 PCMU/8000\n");
  ASSERT_EQ(3u, s.entries().size());
  EXPECT_EQ(1u, s.entries()[0].tag);
  EXPECT_EQ(30u, s.entries()[0].key.size());
  EXPECT_EQ('=', s.entries()[0].key[0]);
  EXPECT_EQ(9u, s.entries()[1].tag);
  EXPECT_EQ(CryptoSuite::SSL_CRT_SHA1, s.entries()[1].type);
  EXPECT_EQ(20u, s.entries()[1].key.size()); // 41 digits: the odd one is left
  EXPECT_EQ(0x01, s.entries()[1].key[0]);
  EXPECT_EQ(0xef, s.entries()[1].key[7]);
  EXPECT_EQ(CryptoSuite::SSL_CRT_CNAME, s.entries()[2].type);
  EXPECT_EQ("media.example.com", std::string(s.entries()[2].key.begin(), s.entries()[2].key.end()));
  EXPECT_FALSE(s.keyWithType(CryptoSuite::AES_CM_128_HMAC_SHA1_32));
  EXPECT_TRUE(s.keyWithType(CryptoSuite::SSL_CRT_SHA1));

  std::string all;
  for (const auto& t : cap->texts())
    all += t + "\n";
  EXPECT_NE(std::string::npos, all.find("Crypto suite parsing error: "));
  EXPECT_NE(std::string::npos, all.find("malformed crypto format [11 AES_CM_128_HMAC_SHA1_80]"));
  EXPECT_NE(std::string::npos, all.find("unsupported crypto suite [NO_SUCH_SUITE]"));
  EXPECT_NE(std::string::npos, all.find("malformed crypto key format [key:***"));
  EXPECT_NE(std::string::npos, all.find("SRTP key of 3 bytes, not 30"));
  EXPECT_NE(std::string::npos, all.find("SRTP key of 40 bytes, not 30"));
  // No key reaches the log.
  EXPECT_EQ(std::string::npos, all.find("PS1uQCVe"));
}

TEST(CryptoSuite, NegotiationFollowsTheRemoteOrder) {
  CryptoSuite local(true);
  const Bytes tag3Key = local.entries()[1].key;
  CryptoSuite remote = readSuite(CryptoSuite(true).toSDPFormat());
  // Remote lists type 2 before type 1.
  CryptoSuite reversed;
  {
    CryptoSuite r(true);
    std::string lines = r.toSDPFormat();
    const size_t nl = lines.find('\n');
    reversed = readSuite(lines.substr(nl + 1) + lines.substr(0, nl + 1));
  }
  ASSERT_EQ(CryptoSuite::AES_CM_128_HMAC_SHA1_32, reversed.type());
  EXPECT_EQ("", errorOf(local, reversed));
  ASSERT_EQ(1u, local.entries().size());
  EXPECT_EQ(3u, local.entries()[0].tag);
  EXPECT_EQ(tag3Key, local.key());

  CryptoSuite generated(true);
  EXPECT_EQ("Crypto suites negotiation failure",
            errorOf(generated, readSuite("a=crypto:1 SSL_CRT_SHA1 inline:00ff\n")));
  CryptoSuite empty;
  EXPECT_EQ("Crypto suites negotiation failure", errorOf(empty, remote));
  CryptoSuite g2(true);
  EXPECT_EQ("Crypto suites negotiation failure", errorOf(g2, CryptoSuite()));
}

TEST(CryptoSuite, NamesAndKeyConstructor) {
  EXPECT_EQ("UNKNOWN", CryptoSuite::type2str(static_cast<CryptoSuite::Type>(9)));
  EXPECT_EQ(CryptoSuite::SSL_CRT_CNAME, CryptoSuite::str2type("SSL_CRT_CNAME"));
  EXPECT_THROW(CryptoSuite::str2type("aes_cm_128_hmac_sha1_80"), kvx::VoIPException);
  const CryptoSuite k("PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR==",
                      CryptoSuite::AES_CM_128_HMAC_SHA1_32);
  EXPECT_EQ(3u, k.entries()[0].tag);
  EXPECT_EQ(30u, k.key().size());
  EXPECT_THROW(CryptoSuite("YWJj", CryptoSuite::AES_CM_128_HMAC_SHA1_80), kvx::VoIPException);
}

// --- SRTP with libsrtp2 ------------------------------------------------------

class Srtp {
public:
  Srtp(CryptoSuite::Type type, const Bytes& key, bool outbound) {
    srtp_policy_t policy;
    memset(&policy, 0, sizeof(policy));
    if (type == CryptoSuite::AES_CM_128_HMAC_SHA1_80)
      srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
    else
      srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&policy.rtp);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
    policy.ssrc.type = outbound ? ssrc_any_outbound : ssrc_any_inbound;
    memcpy(m_key, key.data(), key.size());
    policy.key = m_key;
    policy.window_size = 128;
    m_status = srtp_create(&m_session, &policy);
  }
  ~Srtp() {
    if (m_status == srtp_err_status_ok) srtp_dealloc(m_session);
  }
  srtp_err_status_t status() const { return m_status; }
  srtp_t get() { return m_session; }

private:
  srtp_t m_session = nullptr;
  srtp_err_status_t m_status;
  unsigned char m_key[64];
};

std::vector<unsigned char> rtpPacket(uint16_t seq) {
  std::vector<unsigned char> p(172 + SRTP_MAX_TRAILER_LEN, 0);
  p[0] = 0x80;
  p[1] = 0; // PCMU
  p[2] = static_cast<unsigned char>(seq >> 8);
  p[3] = static_cast<unsigned char>(seq);
  p[7] = 160;
  p[8] = 0x12, p[9] = 0x34, p[10] = 0x56, p[11] = 0x78;
  for (int i = 12; i < 172; ++i)
    p[i] = static_cast<unsigned char>(i * 7);
  return p;
}

class SrtpTest : public ::testing::Test {
protected:
  // The engine's one-time start of the library: the library is process-wide
  // and the engine keeps it up, so shutting it down here would break every
  // later session in this process.
  static void SetUpTestSuite() { ASSERT_EQ(0, kvx::MediaEncryption::initLibrary()); }

  // Protects a packet with `send` and unprotects it with `receive`.
  static srtp_err_status_t carry(Srtp& send, Srtp& receive, uint16_t seq) {
    std::vector<unsigned char> p = rtpPacket(seq);
    const std::vector<unsigned char> plain(p.begin(), p.begin() + 172);
    int len = 172;
    if (srtp_protect(send.get(), p.data(), &len) != srtp_err_status_ok) return srtp_err_status_fail;
    if (len <= 172) return srtp_err_status_fail;
    if (memcmp(p.data() + 12, plain.data() + 12, 160) == 0) return srtp_err_status_fail;
    const srtp_err_status_t s = srtp_unprotect(receive.get(), p.data(), &len);
    if (s != srtp_err_status_ok) return s;
    if (len != 172 || memcmp(p.data(), plain.data(), 172) != 0) return srtp_err_status_fail;
    return s;
  }
};

// Each side generates its suite and writes it; each reads the other's lines;
// the answerer lists one suite first and the offerer narrows to it. The
// offerer's narrowed key protects what it sends and the answerer unprotects
// with the key of that type it read, and the other way round.
TEST_F(SrtpTest, KeysWrittenAndReadProtectBothWays) {
  for (CryptoSuite::Type type :
       {CryptoSuite::AES_CM_128_HMAC_SHA1_80, CryptoSuite::AES_CM_128_HMAC_SHA1_32}) {
    SCOPED_TRACE(CryptoSuite::type2str(type));
    CryptoSuite offer(true);
    CryptoSuite answerer(true);
    // The answerer keeps only its entry of the chosen type and writes it.
    CryptoSuite only;
    for (const auto& e : answerer.entries())
      if (e.type == type) only = CryptoSuite(kvx::base64_encode(e.key), type);
    const CryptoSuite offerAsRead = readSuite(offer.toSDPFormat());
    const CryptoSuite answerAsRead = readSuite(only.toSDPFormat());
    ASSERT_EQ(type, answerAsRead.type());
    offer.negotiate(answerAsRead);
    ASSERT_EQ(type, offer.type());

    Srtp offerOut(type, offer.key(), true);
    Srtp answerIn(type, *offerAsRead.keyWithType(type), false);
    Srtp answerOut(type, only.key(), true);
    Srtp offerIn(type, *answerAsRead.keyWithType(type), false);
    ASSERT_EQ(srtp_err_status_ok, offerOut.status());
    ASSERT_EQ(srtp_err_status_ok, answerIn.status());
    EXPECT_EQ(srtp_err_status_ok, carry(offerOut, answerIn, 1));
    EXPECT_EQ(srtp_err_status_ok, carry(offerOut, answerIn, 2));
    EXPECT_EQ(srtp_err_status_ok, carry(answerOut, offerIn, 1));

    // One changed salt byte at the receiver: the packet does not
    // authenticate.
    Bytes badSalt = *offerAsRead.keyWithType(type);
    badSalt[16 + 5] ^= 0x01;
    Srtp wrongIn(type, badSalt, false);
    EXPECT_EQ(srtp_err_status_auth_fail, carry(offerOut, wrongIn, 3));
  }
}

} // namespace
