// The transport traffic record: ping accounting and loss, the round-trip
// window, the ping statistics blocks and the exact dump lines.

#include "MTE/RTPStats.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kvx::MTE::RTPPing4;
using kvx::MTE::RTPStats;

// The braces value-initialise the whole ping first, so the round-trip fields that no parameter
// covers are not left indeterminate.
RTPPing4 pingWith(uint32_t sent, uint32_t sentFail, uint32_t recv, uint32_t recvFail,
                  uint32_t lost) {
  RTPPing4 p{};
  p.stats.sent = sent;
  p.stats.sentFail = sentFail;
  p.stats.recv = recv;
  p.stats.recvFail = recvFail;
  p.stats.lost = lost;
  return p;
}

TEST(RTPStats, IdsIncrease) {
  // Adopt takes over the reference the new object starts with and adds none of its own, so the
  // pointer's release is the last one.
  RefObj::Ptr<RTPStats> a(new RTPStats(1, 1), RefCounting::Adopt);
  RefObj::Ptr<RTPStats> b(new RTPStats(8, 2), RefCounting::Adopt);
  EXPECT_GE(a->id, 1u);
  // Ids come from one counter shared by the process. The first id is therefore checked only
  // against a lower bound, and the second must follow it directly, which holds as long as no other
  // thread creates a record in between.
  EXPECT_EQ(b->id, a->id + 1);
  EXPECT_EQ(b->media, 8);
  EXPECT_EQ(b->type, 2);
}

TEST(RTPStats, PingLossTable) {
  // Each row: a ping from the bridge reporting `sent`, after `mediaBetween`
  // more packets arrived here; expected loss after it.
  struct Row {
    uint32_t peerSent;
    uint32_t mediaBetween;
    uint32_t lost;
  };
  const Row rows[] = {
      {100, 0, 0},    // first reply: base only, loss stays 0 even with 100 missing
      {150, 40, 9},   // peer +50, own +41 (40 media + the ping): 9 lost
      {160, 30, 0},   // own delta above peer delta: 0, never wrapped
      {300, 100, 27}, // peer +200 since the base, own +173
  };
  // One record serves all rows, so their order matters. The first ping fixes the base at peer 100,
  // own 1, and later rows are measured from that base, not from the row before. The last row gives
  // 300 - 100 = 200 against 174 - 1 = 173, so 27 are lost; measured from the third row it would be
  // 140 - 101 = 39.
  RTPStats s(1, 1);
  for (const Row& r : rows) {
    for (uint32_t i = 0; i < r.mediaBetween; ++i)
      RTPStats::inc(s.rtp.recv);
    // The ping carries a loss of 4, a value no row expects for our own loss, so a mix-up of the
    // two sides would show.
    const RTPPing4 p = pingWith(r.peerSent, 1, 2, 3, 4);
    s.onP2BPing(&p, false);
    EXPECT_EQ(RTPStats::get(s.rtp.lost), r.lost) << r.peerSent;
    EXPECT_EQ(RTPStats::get(s.peerRTP.sent), r.peerSent);
    EXPECT_EQ(RTPStats::get(s.peerRTP.lost), 4u);
  }
  EXPECT_TRUE(s.peerRTP.valid.load());
  EXPECT_FALSE(s.peerRTCP.valid.load());
  // The total is 170 media packets plus the four pings, because a ping also counts as a received
  // packet.
  EXPECT_EQ(RTPStats::get(s.rtp.recv), 174u);
}

TEST(RTPStats, RtcpPingUpdatesRtcpSide) {
  RTPStats s(1, 1);
  const RTPPing4 p = pingWith(5, 6, 7, 8, 9);
  // The second argument picks the side: true counts the ping in rtcp and stores its numbers in
  // peerRTCP, leaving rtp untouched.
  s.onP2BPing(&p, true);
  EXPECT_EQ(RTPStats::get(s.rtcp.recv), 1u);
  EXPECT_EQ(RTPStats::get(s.rtp.recv), 0u);
  EXPECT_EQ(RTPStats::get(s.peerRTCP.sentFail), 6u);
  EXPECT_EQ(RTPStats::get(s.peerRTCP.recvFail), 8u);
  EXPECT_TRUE(s.peerRTCP.valid.load());
}

TEST(RTPStats, RoundTripWindow) {
  RTPStats s(1, 1);
  for (int i = 0; i < 16; ++i)
    s.addRTT(10);
  EXPECT_EQ(s.rttAvg(), 10u);
  s.addRTT(30);
  // The window holds 16 samples, so the 17th pushes out one of the tens. The division is on
  // integers: 180 / 16 = 11.25 gives 11.
  EXPECT_EQ(s.rttAvg(), 11u); // (15 * 10 + 30) / 16
  EXPECT_EQ(s.rttMin(), 10u);
  EXPECT_EQ(s.rttMax(), 30u);
  EXPECT_EQ(s.rttLast(), 30u);
  EXPECT_EQ(s.rttCount(), 17u);

  RTPStats t(1, 1);
  // The first sample must set both ends. A minimum that simply started at 0 would stay there.
  t.addRTT(40);
  EXPECT_EQ(t.rttMin(), 40u);
  EXPECT_EQ(t.rttMax(), 40u);
  t.addRTT(20);
  // Before the window is full the sum is divided by the samples present: (40 + 20) / 2, not 60 /
  // 16.
  EXPECT_EQ(t.rttAvg(), 30u);
  EXPECT_EQ(t.rttMin(), 20u);
  // Min and max cover the whole life; the average only the window.
  for (int i = 0; i < 16; ++i)
    t.addRTT(100);
  EXPECT_EQ(t.rttAvg(), 100u);
  EXPECT_EQ(t.rttMin(), 20u);
}

TEST(RTPStats, PingBlocks) {
  RTPStats s(1, 1);
  // Every counter gets a different value, so a field copied from the wrong place cannot pass.
  s.rtp.sent = 11;
  s.rtp.sentFail = 12;
  s.rtp.recv = 13;
  s.rtp.recvFail = 14;
  s.rtp.lost = 15;
  s.rtcp.sent = 21;
  s.rtcp.sentFail = 22;
  s.rtcp.recv = 23;
  s.rtcp.recvFail = 24;
  s.rtcp.lost = 25;
  s.addRTT(70000); // cut to 16 bits in the ping
  s.addRTT(5);
  RTPPing4::Stats a{}, b{};
  s.fillP2BRTPStat(a);
  s.fillP2BRTCPStat(b);
  EXPECT_EQ(a.recv, 13u);
  EXPECT_EQ(a.sentFail, 12u);
  EXPECT_EQ(a.sent, 11u);
  EXPECT_EQ(a.recvFail, 14u);
  EXPECT_EQ(a.lost, 15u);
  EXPECT_EQ(a.rttMin, 5u);
  // 70000 keeps its low 16 bits, 4464. The average is taken from the full values before the cut:
  // 70005 / 2 = 35002, which still fits.
  EXPECT_EQ(a.rttMax, uint16_t(70000 & 0xFFFF));
  EXPECT_EQ(a.rttLast, 5u);
  EXPECT_EQ(a.rttAvg, uint16_t(35002));
  EXPECT_EQ(b.recv, 23u);
  EXPECT_EQ(b.sent, 21u);
  EXPECT_EQ(b.lost, 25u);
  // The round-trip times travel in the RTP block alone; the RTCP block keeps zeros although the
  // record holds two samples.
  EXPECT_EQ(b.rttMin + b.rttAvg + b.rttMax + b.rttLast, 0);
}

TEST(RTPStats, DumpLines) {
  RTPStats s(1, 1);
  s.rtp.sent = 1;
  s.rtp.sentFail = 2;
  s.rtcp.sent = 3;
  s.rtcp.sentFail = 4;
  s.rtp.ping = 5;
  s.rtcp.ping = 6;
  s.rtp.recv = 7;
  s.rtp.recvFail = 8;
  s.rtcp.recv = 9;
  s.rtcp.recvFail = 10;
  s.rtp.lost = 11;
  s.rtcp.lost = 12;
  s.addRTT(20);
  s.addRTT(40);
  // The peer counters are set directly and no ping has marked them valid, yet the dump still
  // prints the PEER lines.
  s.peerRTP.sent = 13;
  s.peerRTP.sentFail = 14;
  s.peerRTCP.sent = 15;
  s.peerRTCP.sentFail = 16;
  s.peerRTP.recv = 17;
  s.peerRTP.recvFail = 18;
  s.peerRTCP.recv = 19;
  s.peerRTCP.recvFail = 20;
  s.peerRTP.lost = 21;
  s.peerRTCP.lost = 22;
  // The text already in the string must survive, which shows that dump() appends.
  std::string out = "x";
  s.dump(out);
  EXPECT_EQ(out,
            "x"
            "    SELF RTP sent: 1, RTP sent fail: 2, RTCP sent: 3, RTCP sent fail: 4, RTP ping: 5, "
            "RTCP ping: 6\r\n"
            "    SELF RTP recv: 7, RTP recv fail: 8, RTCP recv: 9, RTCP recv fail: 10, RTP lost: "
            "11, RTCP lost: 12\r\n"
            "         RTP/RTCP ping min: 20, avg: 30, max: 40, last: 40\r\n"
            "    PEER RTP sent: 13, RTP sent fail: 14, RTCP sent: 15, RTCP sent fail: 16\r\n"
            "    PEER RTP recv: 17, RTP recv fail: 18, RTCP recv: 19, RTCP recv fail: 20, RTP "
            "lost: 21, RTCP lost: 22\r\n");
}

} // namespace
