// The SRTP context against an SRTP reference computed with OpenSSL from
// RFC 3711: key derivation on the B.3 vectors, AES counter mode on B.2,
// SRTP and SRTCP packets protected with the B.3 master key and salt, tags of
// 10 and 4 bytes, the SRTCP index with its E bit; replays dropped silently,
// bad tags logged; both directions used from two threads.

#include "MediaEncryption.h"
#include "CryptoSuite.h"
#include "Log/LogCapture.h"
#include "Utils/EngineText.h"
#include "VoIPException.h"

#include "MTE/SrtpReference.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

using srtpref::Bytes;
using srtpref::fromHex;

// Checks how the media encryption context protects and restores packets by comparing it with an
// independently computed reference. Two tests first tie that reference to published vectors, so
// the packet tests that follow can use it as the expected value. Fixed packet builders feed a pair
// of fixture helpers that size the buffers and turn a failed call into an empty result or false. A
// context takes a local suite for what it encrypts and a remote suite for what it decrypts, so two
// contexts talk to each other only when their suites are swapped. The remaining tests cover
// replays, damaged tags, key lengths, log contents and concurrent use.
const Bytes kMasterKey = fromHex("E1D1A04BBDFB00F95C07463AF37BB78B");
const Bytes kMasterSalt = fromHex("0EC675AD498AFEEBB6960B3AABE6");

// The key material is the 16-byte key followed by the 14-byte salt, 30 bytes in all. The order
// matters, because the reference gets the two halves separately and must derive the same session
// keys.
Bytes masterKeyAndSalt() {
  Bytes k = kMasterKey;
  k.insert(k.end(), kMasterSalt.begin(), kMasterSalt.end());
  return k;
}

// CryptoSuite takes its key as base64 text, so raw bytes are encoded here first.
kvx::CryptoSuite suite(const Bytes& key, kvx::CryptoSuite::Type type) {
  return kvx::CryptoSuite(kvx::base64_encode(key), type);
}

// Builds a 12-byte RTP header without contributing sources, then the payload. Sequence number and
// SSRC go in big-endian order: seq 700 (0x02BC) becomes the bytes 02 BC. The payload pattern
// depends only on the position, so equal arguments give equal packets.
Bytes rtpPacket(uint16_t seq, uint32_t ssrc, size_t payload) {
  Bytes p = {
      0x80, 0x00, static_cast<unsigned char>(seq >> 8), static_cast<unsigned char>(seq), 0x00, 0x00,
      0x12, 0x34};
  for (int i = 0; i < 4; ++i)
    p.push_back(static_cast<unsigned char>(ssrc >> (24 - 8 * i)));
  for (size_t i = 0; i < payload; ++i)
    p.push_back(static_cast<unsigned char>(0xAB ^ i));
  return p;
}

// A receiver report with one report block (RFC 3550 6.4.2).
Bytes rtcpPacket(uint32_t ssrc) {
  // 0x81 is version 2 with one report block, and 201 is the receiver report type. The length field
  // counts 32-bit words minus one: 4 + 4 + 24 = 32 bytes are 8 words, hence 7.
  Bytes p = {0x81, 201, 0x00, 0x07};
  for (int i = 0; i < 4; ++i)
    p.push_back(static_cast<unsigned char>(ssrc >> (24 - 8 * i)));
  for (int i = 0; i < 24; ++i)
    p.push_back(static_cast<unsigned char>(i * 7));
  return p;
}

class MediaEncryptionTest : public ::testing::Test {
protected:
  // The library must be initialised before a context is built. A fatal failure here makes gtest
  // skip the test body.
  void SetUp() override { ASSERT_EQ(kvx::MediaEncryption::initLibrary(), 0); }

  // Encrypts into a buffer with MaxTrailer spare bytes, since protection appends a tag and, for
  // RTCP, an index word. The result is cut to the length the context reports. A failed call gives
  // an empty vector, which cannot be mistaken for a protected packet.
  static Bytes protect(kvx::MediaEncryption& e, const Bytes& in, bool rtcp) {
    Bytes out(in.size() + kvx::MediaEncryption::MaxTrailer);
    int n = 0;
    if (!e.encrypt(in.data(), out.data(), static_cast<int>(in.size()), &n, rtcp)) return Bytes();
    out.resize(static_cast<size_t>(n));
    return out;
  }
  // The counterpart of protect. The plaintext is stored only on success and only if the caller
  // passes a pointer, so after a failure *plain keeps its earlier content.
  static bool unprotect(kvx::MediaEncryption& e, const Bytes& in, bool rtcp, Bytes* plain) {
    Bytes out(in.size() + kvx::MediaEncryption::MaxTrailer);
    int n = 0;
    if (!e.decrypt(in.data(), out.data(), static_cast<int>(in.size()), &n, rtcp)) return false;
    out.resize(static_cast<size_t>(n));
    if (plain) *plain = out;
    return true;
  }
};

TEST_F(MediaEncryptionTest, ReferenceKeyDerivationMatchesRfc3711B3) {
  // The last argument picks the key set: false for RTP, true for RTCP. Both sets come from the
  // same master key and salt.
  const srtpref::SessionKeys k = srtpref::sessionKeys(kMasterKey, kMasterSalt, false);
  EXPECT_EQ(k.encKey, fromHex("C61E7A93744F39EE10734AFE3FF7A087"));
  EXPECT_EQ(k.salt, fromHex("30CBBC08863D8C85D49DB34A9AE1"));
  EXPECT_EQ(k.authKey, fromHex("CEE518CD1F5209C74600F8D3EB46D8F445A83CD5"));
}

TEST_F(MediaEncryptionTest, ReferenceCounterModeMatchesRfc3711B2) {
  const Bytes key = fromHex("2B7E151628AED2A6ABF7158809CF4F3C");
  const Bytes salt = fromHex("F0F1F2F3F4F5F6F7F8F9FAFBFCFD");
  // Encrypting 48 zero bytes yields the key stream itself, because counter mode XORs it with the
  // input. That covers three 16-byte blocks, so the counter increment is checked as well.
  const Bytes ks = srtpref::aesCtr(key, srtpref::counterIV(salt, 0, 0), Bytes(48, 0));
  EXPECT_EQ(ks, fromHex("E03EAD0935C95E80E166B16DD92B4EB4"
                        "D23513162B02D0F72A43A2FE4A5F97AB"
                        "41E95B3BB0A2E8DD477901E4FCA894C0"));
}

TEST_F(MediaEncryptionTest, ProtectsRtpAndRtcpLikeTheReference) {
  struct Case {
    kvx::CryptoSuite::Type type;
    size_t tag;
  };
  const Case cases[] = {{kvx::CryptoSuite::AES_CM_128_HMAC_SHA1_80, 10},
                        {kvx::CryptoSuite::AES_CM_128_HMAC_SHA1_32, 4},
                        // Any other type takes the 80-bit suite.
                        {kvx::CryptoSuite::TypeNone, 10}};
  const srtpref::SessionKeys rtpKeys = srtpref::sessionKeys(kMasterKey, kMasterSalt, false);
  const srtpref::SessionKeys rtcpKeys = srtpref::sessionKeys(kMasterKey, kMasterSalt, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const kvx::CryptoSuite local = suite(masterKeyAndSalt(), c.type);
    // The remote key differs from the local one on purpose: if the context encrypted with the
    // wrong side's key, the comparison with the reference would fail.
    const kvx::CryptoSuite remote = suite(Bytes(30, 0x5A), c.type);
    kvx::MediaEncryption e(local, remote);
    // One context sees each sequence number three times, with different payloads, so encrypting
    // must accept a repeated number. The numbers never wrap, which is why the reference is given a
    // rollover counter of 0.
    for (uint16_t seq : {uint16_t(1), uint16_t(2), uint16_t(700)}) {
      // A payload of 0 leaves only the 12-byte header, which still has to receive a tag.
      for (size_t payload : {size_t(0), size_t(160), size_t(1188)}) {
        const Bytes plain = rtpPacket(seq, 0xCAFEBABE, payload);
        const Bytes got = protect(e, plain, false);
        EXPECT_EQ(got, srtpref::protectRTP(rtpKeys, plain, 0, c.tag))
            << "seq " << seq << " payload " << payload;
        EXPECT_EQ(got.size(), plain.size() + c.tag);
      }
    }
    // SRTCP: the index counts from 1 with the E bit set.
    for (uint32_t index = 1; index <= 3; ++index) {
      // The same report is protected three times, so only the index makes the outputs differ.
      const Bytes plain = rtcpPacket(0xCAFEBABE);
      const Bytes got = protect(e, plain, true);
      // This must be a fatal check: the slice below would run past the end of the empty vector
      // that a failed protect returns. With the 10-byte tag the size is 32 + 4 + 10 = 46.
      ASSERT_EQ(got.size(), plain.size() + 4 + c.tag);
      const size_t t = plain.size();
      // The index word sits between the encrypted report and the tag. For index 2 it reads 80 00
      // 00 02, the top bit being the E flag.
      EXPECT_EQ(Bytes(got.begin() + long(t), got.begin() + long(t) + 4),
                (Bytes{0x80, 0, 0, static_cast<unsigned char>(index)}));
      EXPECT_EQ(got, srtpref::protectRTCP(rtcpKeys, plain, index, c.tag)) << "index " << index;
    }
  }
}

TEST_F(MediaEncryptionTest, UnprotectsWhatTheReferenceProtects) {
  const srtpref::SessionKeys rtpKeys = srtpref::sessionKeys(kMasterKey, kMasterSalt, false);
  const srtpref::SessionKeys rtcpKeys = srtpref::sessionKeys(kMasterKey, kMasterSalt, true);
  for (auto type :
       {kvx::CryptoSuite::AES_CM_128_HMAC_SHA1_80, kvx::CryptoSuite::AES_CM_128_HMAC_SHA1_32}) {
    const size_t tag = type == kvx::CryptoSuite::AES_CM_128_HMAC_SHA1_32 ? 4 : 10;
    // Here the reference key is the remote suite, the one used for decryption; the local key is
    // filler.
    kvx::MediaEncryption e(suite(Bytes(30, 1), type), suite(masterKeyAndSalt(), type));
    const Bytes plain = rtpPacket(42, 0x01020304, 172);
    Bytes back;
    ASSERT_TRUE(unprotect(e, srtpref::protectRTP(rtpKeys, plain, 0, tag), false, &back));
    EXPECT_EQ(back, plain);
    const Bytes rtcp = rtcpPacket(0x01020304);
    // Index 9 is the first one this context sees, so a receiver must not insist on starting at 1.
    ASSERT_TRUE(unprotect(e, srtpref::protectRTCP(rtcpKeys, rtcp, 9, tag), true, &back));
    EXPECT_EQ(back, rtcp);
  }
}

TEST_F(MediaEncryptionTest, ReplaySilentBadTagLogged) {
  const kvx::CryptoSuite a = suite(masterKeyAndSalt(), kvx::CryptoSuite::AES_CM_128_HMAC_SHA1_80);
  const kvx::CryptoSuite b = suite(Bytes(30, 7), kvx::CryptoSuite::AES_CM_128_HMAC_SHA1_80);
  // The suites are swapped between the two contexts, so what one encrypts the other can decrypt.
  kvx::MediaEncryption sender(a, b), receiver(b, a);
  const Bytes p1 = protect(sender, rtpPacket(10, 5, 20), false);
  const Bytes c1 = protect(sender, rtcpPacket(5), true);
  // Capturing starts before the first decryption, so the empty check below covers both the
  // accepted packets and their replays.
  LogTest::ScopedCapture cap(Log::FLT | Log::PNC);
  ASSERT_TRUE(unprotect(receiver, p1, false, nullptr));
  ASSERT_TRUE(unprotect(receiver, c1, true, nullptr));
  EXPECT_FALSE(unprotect(receiver, p1, false, nullptr));
  EXPECT_FALSE(unprotect(receiver, c1, true, nullptr));
  EXPECT_TRUE(cap->texts().empty());

  // Sequence number 11 is new to the receiver, so the packet is not turned away as a replay and
  // reaches the tag check.
  Bytes bad = protect(sender, rtpPacket(11, 5, 20), false);
  // The last byte belongs to the tag; flipping one bit there leaves header and payload intact.
  bad.back() ^= 1;
  EXPECT_FALSE(unprotect(receiver, bad, false, nullptr));
  Bytes badRtcp = protect(sender, rtcpPacket(5), true);
  badRtcp.back() ^= 1;
  EXPECT_FALSE(unprotect(receiver, badRtcp, true, nullptr));
  const auto texts = cap->texts();
  ASSERT_EQ(texts.size(), 2u);
  // 7 is libsrtp's authentication failure status. The logged size is that of the protected packet:
  // 12 + 20 + 10 = 42 bytes here, and 32 + 4 + 10 = 46 for the RTCP one.
  EXPECT_EQ(texts[0], "MediaEncryption::decrypt - srtp_unprotect failed: 7 (packet size: " +
                          std::to_string(bad.size()) + ")");
  EXPECT_EQ(texts[1], "MediaEncryption::decrypt - srtp_unprotect_rtcp failed: 7 (packet size: " +
                          std::to_string(badRtcp.size()) + ")");
  // The context stays usable.
  EXPECT_TRUE(unprotect(receiver, protect(sender, rtpPacket(12, 5, 20), false), false, nullptr));
}

TEST_F(MediaEncryptionTest, KeyLengthsTable) {
  struct Case {
    size_t length;
    bool ok;
  };
  // libsrtp reads 30 bytes: fewer are refused; more than the 64-byte buffer
  // too.
  const Case cases[] = {{0, false}, {16, false}, {29, false}, {30, true}, {64, true}, {65, false}};
  for (const Case& c : cases) {
    // A type without the 30-byte rule of the SRTP suites carries any length.
    const kvx::CryptoSuite odd = suite(Bytes(c.length, 3), kvx::CryptoSuite::SSL_CRT_CNAME);
    const kvx::CryptoSuite good = suite(Bytes(30, 4), kvx::CryptoSuite::AES_CM_128_HMAC_SHA1_80);
    // Side 0 puts the odd key in the local place and side 1 in the remote place, so both arguments
    // are held to the same length rule.
    for (int side = 0; side < 2; ++side) {
      try {
        if (side == 0)
          kvx::MediaEncryption(odd, good);
        else
          kvx::MediaEncryption(good, odd);
        // Reached only if the constructor did not throw, so a length that should be refused fails
        // here, while a wrongly refused one fails in the handler.
        EXPECT_TRUE(c.ok) << c.length;
      } catch (const kvx::VoIPException& e) {
        EXPECT_FALSE(c.ok) << c.length;
        EXPECT_STREQ(e.what(), "wrong crypto key length");
      }
    }
  }
  EXPECT_THROW(kvx::MediaEncryption(kvx::CryptoSuite(), kvx::CryptoSuite()), kvx::VoIPException);
}

TEST_F(MediaEncryptionTest, KeysNeverLogged) {
  // The mask has every bit set, so no log level is filtered out while the context is built.
  LogTest::ScopedCapture cap(0xFFFFFFFFu);
  const Bytes key = masterKeyAndSalt();
  kvx::MediaEncryption e(suite(key, kvx::CryptoSuite::AES_CM_128_HMAC_SHA1_32),
                         suite(key, kvx::CryptoSuite::AES_CM_128_HMAC_SHA1_80));
  const std::string b64 = kvx::base64_encode(key);
  for (const auto& t : cap->texts()) {
    // Twelve base64 characters stand for the first 9 key bytes. Searching for a prefix also finds
    // a key that was logged only in part; the next two checks do the same for hex in either case.
    EXPECT_EQ(t.find(b64.substr(0, 12)), std::string::npos) << t;
    EXPECT_EQ(t.find("E1F97A0D"), std::string::npos) << t;
    EXPECT_EQ(t.find("e1f97a0d"), std::string::npos) << t;
  }
}

TEST_F(MediaEncryptionTest, BothDirectionsFromTwoThreads) {
  const kvx::CryptoSuite a = suite(masterKeyAndSalt(), kvx::CryptoSuite::AES_CM_128_HMAC_SHA1_80);
  const kvx::CryptoSuite b = suite(Bytes(30, 9), kvx::CryptoSuite::AES_CM_128_HMAC_SHA1_80);
  kvx::MediaEncryption mine(a, b), theirs(b, a);
  constexpr int N = 2000;
  // Packets the other side protected, decrypted here while this side
  // encrypts on another thread.
  std::vector<Bytes> incoming;
  // All incoming packets are ready before the thread starts, so afterwards the receiving thread
  // only reads this vector. Sequence numbers run from 1 to 2000 without wrapping.
  for (int i = 0; i < N; ++i)
    incoming.push_back(protect(theirs, rtpPacket(static_cast<uint16_t>(i + 1), 77, 160), false));
  std::atomic<int> decrypted{0}, encrypted{0};
  std::thread rx([&] {
    for (const Bytes& p : incoming)
      if (unprotect(mine, p, false, nullptr)) ++decrypted;
  });
  std::vector<Bytes> outgoing;
  outgoing.reserve(N);
  for (int i = 0; i < N; ++i) {
    // An empty result means that encryption failed, so only non-empty packets are counted.
    outgoing.push_back(protect(mine, rtpPacket(static_cast<uint16_t>(i + 1), 88, 160), false));
    if (!outgoing.back().empty()) ++encrypted;
  }
  // The join comes before the counters are compared; otherwise packets could still be in
  // decryption.
  rx.join();
  EXPECT_EQ(decrypted.load(), N);
  EXPECT_EQ(encrypted.load(), N);
  int ok = 0;
  // Succeeding is not enough: the other side must also accept each packet, which shows that
  // concurrent decryption did not corrupt the encrypted output.
  for (const Bytes& p : outgoing)
    if (unprotect(theirs, p, false, nullptr)) ++ok;
  EXPECT_EQ(ok, N);
}

} // namespace
