// RTP and RTCP bytes written by hand from RFC 3550's layouts (5.1, 6.4.1,
// 6.4.2, 6.5, 6.6).

#include "MediaLayer/Rtp.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace vxmedia;

TEST(Rtp, ReadsHeaders) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool ok;
    uint8_t pt;
    uint16_t seq;
    size_t csrcs, headerLength, payloadLength;
  };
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
    if (!c.ok) continue;
    EXPECT_EQ(c.pt, h.payloadType) << c.name;
    EXPECT_EQ(c.seq, h.sequence) << c.name;
    EXPECT_EQ(c.csrcs, h.csrcs.size()) << c.name;
    EXPECT_EQ(c.headerLength, h.headerLength) << c.name;
    EXPECT_EQ(c.payloadLength, h.payloadLength) << c.name;
  }
}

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
  const std::vector<uint8_t> bytes = {// SR, one block, length 12 words
                                      0x81, 200, 0, 12, 0, 0, 0x11, 0x11,    // sender SSRC
                                      0x83, 0xaa, 0x7e, 0x80, 0x80, 0, 0, 0, // NTP
                                      0, 0, 0x0f, 0xa0,                      // RTP timestamp
                                      0, 0, 0, 50, 0, 0, 0x1f, 0x40,         // packets, octets
                                      0, 0, 0x22, 0x22,                      // block: SSRC
                                      0x40, 0xff, 0xff, 0xfe, // fraction 64, cumulative -2
                                      0, 1, 0, 5, 0, 0, 0, 9, // highest seq, jitter
                                      0xaa, 0xbb, 0xcc, 0xdd, 0, 1, 0, 0, // LSR, DLSR
                                      // SDES, one chunk: CNAME "ab"
                                      0x81, 202, 0, 3, 0, 0, 0x11, 0x11, 1, 2, 'a', 'b', 0, 0, 0, 0,
                                      // BYE
                                      0x81, 203, 0, 1, 0, 0, 0x11, 0x11};
  RtcpPacket p;
  ASSERT_TRUE(ParseRtcp(bytes.data(), bytes.size(), &p));
  EXPECT_EQ(0x1111u, p.senderSsrc);
  ASSERT_TRUE(p.hasSenderInfo);
  EXPECT_EQ(0x83aa7e8080000000ull, p.senderInfo.ntp);
  EXPECT_EQ(4000u, p.senderInfo.rtpTimestamp);
  EXPECT_EQ(50u, p.senderInfo.packetCount);
  EXPECT_EQ(8000u, p.senderInfo.octetCount);
  ASSERT_EQ(1u, p.reports.size());
  EXPECT_EQ(0x2222u, p.reports[0].ssrc);
  EXPECT_EQ(64, p.reports[0].fractionLost);
  EXPECT_EQ(-2, p.reports[0].cumulativeLost);
  EXPECT_EQ(0x10005u, p.reports[0].extendedHighestSeq);
  EXPECT_EQ(9u, p.reports[0].jitter);
  EXPECT_EQ(0xaabbccddu, p.reports[0].lastSr);
  EXPECT_EQ(0x10000u, p.reports[0].delaySinceLastSr);
  EXPECT_EQ("ab", p.cname);
  EXPECT_TRUE(p.bye);
  EXPECT_EQ(std::vector<uint32_t>{0x1111}, p.byeSsrcs);

  // What we write reads back the same and has the same bytes.
  EXPECT_EQ(bytes, WriteRtcp(p));
}

TEST(Rtcp, RefusesBrokenPackets) {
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
  ASSERT_EQ(32u, bytes.size());
  EXPECT_EQ(201, bytes[1]);
  EXPECT_TRUE(IsRtcp(bytes.data(), bytes.size()));
  const uint8_t rtp[] = {0x80, 0x78, 0, 1};
  EXPECT_FALSE(IsRtcp(rtp, sizeof(rtp)));
  RtcpPacket q;
  ASSERT_TRUE(ParseRtcp(bytes.data(), bytes.size(), &q));
  EXPECT_FALSE(q.hasSenderInfo);
  ASSERT_EQ(1u, q.reports.size());
  EXPECT_EQ(100, q.reports[0].cumulativeLost);
}

} // namespace
