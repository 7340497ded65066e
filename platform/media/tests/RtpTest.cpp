// RTP and RTCP bytes written by hand from RFC 3550's layouts (5.1, 6.4.1,
// 6.4.2, 6.5, 6.6).

#include "MediaLayer/Rtp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace vxmedia;

// Each row is a whole packet with what ParseRtp should read from it. The accepted rows also pin
// the length arithmetic: the header is 12 bytes plus 4 per CSRC, plus 4 and the counted words for
// an extension. The extension row gives 12 + 4 + 4 = 20, leaving one payload byte.
TEST(Rtp, ReadsHeaders) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool ok;
    uint8_t pt;
    uint16_t seq;
    size_t csrcs, headerLength, payloadLength;
  };
  // In the padding row the last byte, 2, counts itself, so 16 - 12 - 2 leaves 2 payload bytes.
  // That is why a count of 0 is refused, as is 9 where only 2 bytes follow the header. The CSRC
  // row claims 15 entries, 60 bytes, with 2 present.
  const std::vector<Case> cases = {
      {"plain",
       {0x80, 0x00, 0x12, 0x34, 0, 0, 0, 160, 0xde, 0xad, 0xbe, 0xef, 0xff, 0xfe},
       true,
       0,
       0x1234,
       0,
       12,
       2},
      {"marker and CSRC",
       {0x81, 0xf8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0x42, 0xaa},
       true,
       120,
       1,
       1,
       16,
       1},
      {"extension",
       {0x90, 9, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1, 0xbe, 0xde, 0, 1, 1, 2, 3, 4, 0x55},
       true,
       9,
       2,
       0,
       20,
       1},
      {"padding", {0xa0, 8, 0, 3, 0, 0, 0, 0, 0, 0, 0, 1, 0x11, 0x22, 0, 2}, true, 8, 3, 0, 12, 2},
      {"version 1", {0x40, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}, false, 0, 0, 0, 0, 0},
      {"short", {0x80, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, false, 0, 0, 0, 0, 0},
      {"CSRC past end", {0x8f, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, false, 0, 0, 0, 0, 0},
      {"extension past end",
       {0x90, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0xbe, 0xde, 0, 9},
       false,
       0,
       0,
       0,
       0,
       0},
      {"padding too long", {0xa0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0x11, 9}, false, 0, 0, 0, 0, 0},
      {"padding zero", {0xa0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0x11, 0}, false, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    RtpHeader h;
    ASSERT_EQ(c.ok, ParseRtp(c.bytes.data(), c.bytes.size(), &h)) << c.name;
    // The refused rows hold zeros in the remaining columns only to fill the struct; they are not
    // expectations, so the comparisons stop here.
    if (!c.ok) continue;
    EXPECT_EQ(c.pt, h.payloadType) << c.name;
    EXPECT_EQ(c.seq, h.sequence) << c.name;
    EXPECT_EQ(c.csrcs, h.csrcs.size()) << c.name;
    EXPECT_EQ(c.headerLength, h.headerLength) << c.name;
    EXPECT_EQ(c.payloadLength, h.payloadLength) << c.name;
  }
}

// The second byte packs the marker over the payload type, 0x80 | 120 = 0xf8, and the wider fields
// go out high byte first. No CSRCs are set, so the first byte is plain 0x80 and the payload starts
// at byte 12.
TEST(Rtp, WritesHeader) {
  RtpHeader h;
  h.marker = true;
  h.payloadType = 120;
  h.sequence = 0xfffe;
  h.timestamp = 0x01020304;
  h.ssrc = 0x1234;
  const uint8_t payload[] = {7, 8};
  std::vector<uint8_t> out;
  WriteRtp(h, payload, 2, &out);
  EXPECT_EQ((std::vector<uint8_t>{0x80, 0xf8, 0xff, 0xfe, 1, 2, 3, 4, 0, 0, 0x12, 0x34, 7, 8}),
            out);
}

TEST(Rtcp, ReadsSenderReportWithSdesAndBye) {
  // An RTCP length field counts 32-bit words less one: 12 for the sender report means 52 bytes, 3
  // for the SDES 16, and 1 for the BYE 8. A byte added to one packet must keep these in step, or
  // the parser looks for the next header in the wrong place.
  const std::vector<uint8_t> bytes = {// SR, one block, length 12 words
                                      0x81, 200, 0, 12, 0, 0, 0x11, 0x11,    // sender SSRC
                                      0x83, 0xaa, 0x7e, 0x80, 0x80, 0, 0, 0, // NTP
                                      0, 0, 0x0f, 0xa0,                      // RTP timestamp
                                      0, 0, 0, 50, 0, 0, 0x1f, 0x40,         // packets, octets
                                      0, 0, 0x22, 0x22,                      // block: SSRC
                                      0x40, 0xff, 0xff, 0xfe, // fraction 64, cumulative -2
                                      0, 1, 0, 5, 0, 0, 0, 9, // highest seq, jitter
                                      0xaa, 0xbb, 0xcc, 0xdd, 0, 1, 0,
                                      0, // LSR, DLSR
                                         // SDES, one chunk: CNAME "ab"
                                      0x81, 202, 0, 3, 0, 0, 0x11, 0x11, 1, 2, 'a', 'b', 0, 0, 0, 0,
                                      // BYE
                                      0x81, 203, 0, 1, 0, 0, 0x11, 0x11};
  RtcpPacket p;
  ASSERT_TRUE(ParseRtcp(bytes.data(), bytes.size(), &p));
  EXPECT_EQ(0x1111u, p.senderSsrc);
  ASSERT_TRUE(p.hasSenderInfo);
  // Seconds fill the upper 32 bits and the fraction the lower, so a fraction of 0x80000000 is half
  // a second.
  EXPECT_EQ(0x83aa7e8080000000ull, p.senderInfo.ntp);
  EXPECT_EQ(4000u, p.senderInfo.rtpTimestamp);
  EXPECT_EQ(50u, p.senderInfo.packetCount);
  EXPECT_EQ(8000u, p.senderInfo.octetCount);
  ASSERT_EQ(1u, p.reports.size());
  EXPECT_EQ(0x2222u, p.reports[0].ssrc);
  EXPECT_EQ(64, p.reports[0].fractionLost);
  // The loss count is a signed 24-bit field sharing its word with the fraction: 0xfffffe must be
  // sign-extended to -2. It goes negative when duplicates make more packets arrive than were
  // expected.
  EXPECT_EQ(-2, p.reports[0].cumulativeLost);
  // The upper 16 bits count sequence number wraps, so one wrap and number 5 give 0x10005.
  EXPECT_EQ(0x10005u, p.reports[0].extendedHighestSeq);
  EXPECT_EQ(9u, p.reports[0].jitter);
  EXPECT_EQ(0xaabbccddu, p.reports[0].lastSr);
  EXPECT_EQ(0x10000u, p.reports[0].delaySinceLastSr);
  // The text ends on a word boundary, but the item list still needs a closing zero, so a whole
  // word of zeros follows. The byte comparison at the end holds the writer to that padding too.
  EXPECT_EQ("ab", p.cname);
  EXPECT_TRUE(p.bye);
  EXPECT_EQ(std::vector<uint32_t>{0x1111}, p.byeSsrcs);

  // What we write reads back the same and has the same bytes.
  EXPECT_EQ(bytes, WriteRtcp(p));
}

TEST(Rtcp, RefusesBrokenPackets) {
  // Every row breaks one length or type rule. Two report blocks need 48 bytes where the length
  // leaves none, the SDES item claims 9 text bytes with 2 left, and the BYE names 3 sources but
  // carries one.
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
      {"empty", {}},
      {"not a report first", {0x81, 202, 0, 0}},
      {"length past end", {0x80, 201, 0, 5, 0, 0, 0, 1}},
      {"blocks past length", {0x82, 201, 0, 1, 0, 0, 0, 1}},
      {"version 1", {0x40, 201, 0, 1, 0, 0, 0, 1}},
      {"trailing bytes", {0x80, 201, 0, 1, 0, 0, 0, 1, 0x80}},
      {"SDES item past end",
       {0x80, 201, 0, 1, 0, 0, 0, 1, 0x81, 202, 0, 2, 0, 0, 0, 1, 1, 9, 'a', 'b'}},
      {"BYE count past length", {0x80, 201, 0, 1, 0, 0, 0, 1, 0x83, 203, 0, 1, 0, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    RtcpPacket p;
    EXPECT_FALSE(ParseRtcp(c.second.data(), c.second.size(), &p)) << c.first;
  }
}

TEST(Rtcp, ReceiverReportRoundTripAndMuxTest) {
  RtcpPacket p;
  p.senderSsrc = 5;
  ReportBlock b;
  b.ssrc = 6;
  b.cumulativeLost = 100;
  p.reports.push_back(b);
  auto bytes = WriteRtcp(p);
  // 8 bytes of header and sender plus one 24-byte block. With no sender info, name or BYE set, the
  // writer must emit a plain receiver report, type 201, and nothing after it.
  ASSERT_EQ(32u, bytes.size());
  EXPECT_EQ(201, bytes[1]);
  EXPECT_TRUE(IsRtcp(bytes.data(), bytes.size()));
  // RTP and RTCP can share a port, and the second byte tells them apart: here 0x78, payload type
  // 120 without the marker, against 201 above.
  const uint8_t rtp[] = {0x80, 0x78, 0, 1};
  EXPECT_FALSE(IsRtcp(rtp, sizeof(rtp)));
  RtcpPacket q;
  ASSERT_TRUE(ParseRtcp(bytes.data(), bytes.size(), &q));
  EXPECT_FALSE(q.hasSenderInfo);
  ASSERT_EQ(1u, q.reports.size());
  EXPECT_EQ(100, q.reports[0].cumulativeLost);
}

// Feedback after a receiver report, bytes from RFC 4585 6.1 (common
// header), 6.2.1 (generic NACK), 6.3.1 (PLI), RFC 5104 4.3.1 (FIR), the
// REMB layout (PSFB 15, "REMB", count, exponent and mantissa, sources) and
// RFC 3550 6.7 (APP).
TEST(Rtcp, ReadsAndWritesVideoFeedback) {
  const std::vector<uint8_t> bytes = {
      // RR, no blocks, sender 0x5555
      0x80, 201, 0, 1, 0, 0, 0x55, 0x55,
      // NACK for 0x1111: PID 1000 with BLP bits 0 and 2 (1001, 1003),
      // PID 65535 with bit 0 (wraps to 0)
      0x81, 205, 0, 4, 0, 0, 0x55, 0x55, 0, 0, 0x11, 0x11, 0x03, 0xe8, 0x00, 0x05, 0xff, 0xff, 0x00,
      0x01,
      // PLI for 0x1111
      0x81, 206, 0, 2, 0, 0, 0x55, 0x55, 0, 0, 0x11, 0x11,
      // FIR: media SSRC 0, entry 0x1111 with command number 7
      0x84, 206, 0, 4, 0, 0, 0x55, 0x55, 0, 0, 0, 0, 0, 0, 0x11, 0x11, 7, 0, 0, 0,
      // REMB: one source, exponent 3, mantissa 0x32345 -> 0x32345 << 3
      0x8f, 206, 0, 5, 0, 0, 0x55, 0x55, 0, 0, 0, 0, 'R', 'E', 'M', 'B', 1, 0x0f, 0x23, 0x45, 0, 0,
      0x11, 0x11,
      // APP subtype 2, "ZELQ", one word of data
      0x82, 204, 0, 3, 0, 0, 0x55, 0x55, 'Z', 'E', 'L', 'Q', 1, 2, 3, 4};
  RtcpPacket p;
  // PLI, FIR and REMB share packet type 206 and differ in the low five bits of the first byte: 1,
  // 4 and 15.
  ASSERT_TRUE(ParseRtcp(bytes.data(), bytes.size(), &p));
  ASSERT_EQ(1u, p.nacks.size());
  EXPECT_EQ(0x1111u, p.nacks[0].mediaSsrc);
  // Each entry yields its PID first, then PID + 1 + n for each set bit n, in 16-bit arithmetic, so
  // 65535 with bit 0 gives 0.
  EXPECT_EQ((std::vector<uint16_t>{1000, 1001, 1003, 65535, 0}), p.nacks[0].sequences);
  EXPECT_EQ(std::vector<uint32_t>{0x1111}, p.plis);
  ASSERT_EQ(1u, p.firs.size());
  EXPECT_EQ(0x1111u, p.firs[0].ssrc);
  EXPECT_EQ(7, p.firs[0].sequence);
  ASSERT_TRUE(p.hasRemb);
  // The byte 0x0f holds the exponent in its upper six bits, 3, and the mantissa's top two bits
  // below, also 3; 0x2345 follows. The result is 205637 * 8 = 1645096.
  EXPECT_EQ(0x32345ull << 3, p.remb.bitrateBps);
  EXPECT_EQ(std::vector<uint32_t>{0x1111}, p.remb.ssrcs);
  ASSERT_EQ(1u, p.apps.size());
  EXPECT_EQ(2, p.apps[0].subtype);
  EXPECT_EQ(0, std::memcmp(p.apps[0].name, "ZELQ", 4));
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4}), p.apps[0].data);
  // Written back: the NACK packs its numbers from the lowest of each run,
  // so the wrapped pair becomes one entry (65535 with bit 0).
  EXPECT_EQ(bytes, WriteRtcp(p));
}

TEST(Rtcp, PacksNackNumbersAndSaturatesRemb) {
  RtcpPacket p;
  p.senderSsrc = 1;
  RtcpNack n;
  n.mediaSsrc = 2;
  // An entry reaches 16 numbers past its PID: from 10, number 26 is the last bit and 27 needs a
  // new entry. The second 27 must collapse into the first.
  n.sequences = {10, 11, 26, 27, 27, 60};
  p.nacks.push_back(n);
  p.hasRemb = true;
  // The mantissa has 18 bits, at most 262143. Shifting by 4 leaves 312500, still too large;
  // shifting by 5 leaves 156250, which fits.
  p.remb.bitrateBps = 5000000;
  auto bytes = WriteRtcp(p);
  // RR (8), NACK header, sender and media (12) with 3 entries (10 with 11
  // and 26; 27; 60), REMB without sources (20).
  RtcpPacket q;
  ASSERT_TRUE(ParseRtcp(bytes.data(), bytes.size(), &q));
  ASSERT_EQ(1u, q.nacks.size());
  EXPECT_EQ((std::vector<uint16_t>{10, 11, 26, 27, 60}), q.nacks[0].sequences);
  EXPECT_EQ(8u + 12u + 3u * 4u + 20u, bytes.size());
  // 5,000,000 takes exponent 5; its low 5 bits are zero, so it stays exact.
  EXPECT_EQ(5000000ull, q.remb.bitrateBps);

  // Exponent 63 with a full mantissa does not fit in 64 bits, so the parser must clamp to the
  // maximum rather than let the shift drop the high bits.
  const std::vector<uint8_t> huge = {0x80, 201, 0,   1,   0, 0,    0,    1,   0x8f, 206,
                                     0,    4,   0,   0,   0, 1,    0,    0,   0,    0,
                                     'R',  'E', 'M', 'B', 0, 0xff, 0xff, 0xff};
  ASSERT_TRUE(ParseRtcp(huge.data(), huge.size(), &q));
  EXPECT_EQ(UINT64_MAX, q.remb.bitrateBps);

  // Each row starts with a valid receiver report, so the refusal has to come from the second
  // packet: one broken part rejects the whole compound.
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> broken = {
      {"feedback without media SSRC", {0x80, 201, 0, 1, 0, 0, 0, 1, 0x81, 206, 0, 1, 0, 0, 0, 1}},
      {"REMB sources past length", {0x80, 201, 0, 1, 0, 0, 0,   1,   0x8f, 206, 0, 4, 0, 0,
                                    0,    1,   0, 0, 0, 0, 'R', 'E', 'M',  'B', 2, 0, 0, 1}},
      {"APP without name", {0x80, 201, 0, 1, 0, 0, 0, 1, 0x80, 204, 0, 1, 0, 0, 0, 1}},
  };
  for (const auto& c : broken)
    EXPECT_FALSE(ParseRtcp(c.second.data(), c.second.size(), &q)) << c.first;
}

} // namespace
