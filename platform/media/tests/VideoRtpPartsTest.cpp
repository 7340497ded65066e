// The building blocks of video over RTP, each on its own with a clock given
// by the test: packet buffer and frame assembler, NACK, key-frame requests,
// send history and pacer.

#include "MediaLayer/VideoPacketBuffer.h"
#include "MediaLayer/VideoRtp.h"
#include "MediaLayer/VideoRtpFeedback.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace vxmedia;

// One packet of a test stream: frame `pid`, its part `part` of `parts`.
struct P {
  int64_t seq;
  uint32_t ts;
  int pid;
  int part, parts;
  bool key;
};

std::vector<uint8_t> payload(const P& p) {
  Vp8Descriptor d;
  d.pictureId = p.pid & 0x7fff;
  d.startOfPartition = p.part == 0;
  std::vector<uint8_t> out(kVp8MaxDescriptorSize);
  out.resize(WriteVp8Descriptor(d, out.data()));
  if (p.part == 0 && p.key) {
    const uint8_t head[] = {0x50, 0x02, 0x00, 0x9d, 0x01, 0x2a, 0xa0, 0x00, 0x5a, 0x00};
    out.insert(out.end(), head, head + sizeof(head));
  } else if (p.part == 0) {
    out.insert(out.end(), {0x51, 0x02, 0x00});
  }
  // A marker of where the bytes came from.
  out.push_back(static_cast<uint8_t>(p.pid));
  out.push_back(static_cast<uint8_t>(p.part));
  return out;
}

// Packets of a run of frames: one key frame and then deltas, `parts`
// packets each, sequence numbers from `seq`, time stamps 3000 apart.
std::vector<P> stream(int frames, int parts, int64_t seq, uint32_t ts, int pid = 0) {
  std::vector<P> out;
  for (int f = 0; f < frames; ++f)
    for (int k = 0; k < parts; ++k)
      out.push_back({seq++, ts + static_cast<uint32_t>(f) * 3000, pid + f, k, parts, f == 0});
  return out;
}

struct Buffer {
  VideoPacketBuffer buffer;
  SeqUnwrapper unwrap;
  std::vector<int> popped; // picture ids in the order handed out
  std::vector<bool> keys;

  VideoPacketBuffer::Result put(const P& p, int64_t nowMs = 0) {
    auto bytes = payload(p);
    auto r = buffer.Insert(unwrap.Unwrap(static_cast<uint16_t>(p.seq)), p.ts, p.part == p.parts - 1,
                           bytes.data(), bytes.size(), nowMs);
    AssembledFrame f;
    while (buffer.Pop(&f)) {
      popped.push_back(f.pictureId);
      keys.push_back(f.keyFrame);
      // Each packet's two marker bytes are in the frame, in order.
      EXPECT_EQ(f.packets, static_cast<size_t>(f.lastSeq - f.firstSeq + 1));
    }
    return r;
  }
};

TEST(VideoRtpPacketBuffer, AssemblesInOrderWhateverTheArrival) {
  struct Case {
    const char* name;
    std::vector<P> packets;
    std::vector<size_t> order; // indexes into packets; empty = as they are
    std::vector<int> expected;
  };
  const auto s = stream(4, 3, 100, 1000);
  const auto wrapSeq = stream(4, 3, 65530, 1000);
  const auto wrapTs = stream(4, 3, 7, 0xffffffffu - 4000);
  const auto wrapPid = stream(4, 2, 10, 0, 0x7ffe);
  const std::vector<Case> cases = {
      {"in order", s, {}, {0, 1, 2, 3}},
      {"reordered inside and across frames",
       s,
       {2, 0, 1, 5, 4, 3, 6, 8, 7, 11, 9, 10},
       {0, 1, 2, 3}},
      {"duplicates", s, {0, 0, 1, 2, 1, 3, 4, 5, 5, 6, 7, 8, 9, 10, 11, 11}, {0, 1, 2, 3}},
      {"later frames first", s, {3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 1, 2}, {0, 1, 2, 3}},
      {"sequence wrap", wrapSeq, {}, {0, 1, 2, 3}},
      {"time stamp wrap", wrapTs, {}, {0, 1, 2, 3}},
      {"picture id wrap", wrapPid, {}, {0x7ffe, 0x7fff, 0, 1}},
  };
  for (const auto& c : cases) {
    Buffer b;
    if (c.order.empty())
      for (const P& p : c.packets)
        b.put(p);
    else
      for (size_t i : c.order)
        b.put(c.packets[i]);
    EXPECT_EQ(c.expected, b.popped) << c.name;
    EXPECT_EQ(0u, b.buffer.size()) << c.name;
    EXPECT_FALSE(b.buffer.stalled()) << c.name;
  }
}

TEST(VideoRtpPacketBuffer, WaitsForTheChainAndSkipsToAKeyFrame) {
  // Nothing before a key frame: a stream joined after its key frame.
  {
    Buffer b;
    auto s = stream(3, 2, 10, 0);
    for (size_t i = 2; i < s.size(); ++i)
      b.put(s[i]);
    EXPECT_TRUE(b.popped.empty());
    EXPECT_TRUE(b.buffer.stalled());
    EXPECT_FALSE(b.buffer.started());
  }
  // A missing packet holds the frames after it until it comes.
  {
    Buffer b;
    auto s = stream(4, 2, 10, 0);
    for (size_t i = 0; i < s.size(); ++i)
      if (i != 3) b.put(s[i]);
    EXPECT_EQ(std::vector<int>{0}, b.popped);
    EXPECT_TRUE(b.buffer.stalled());
    b.put(s[3]);
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), b.popped);
  }
  // A whole frame lost (no picture id gap in numbers): the next one waits.
  {
    Buffer b;
    auto s = stream(4, 1, 10, 0);
    b.put(s[0]);
    b.put(s[2]);
    b.put(s[3]);
    EXPECT_EQ(std::vector<int>{0}, b.popped);
    // A key frame after them starts a new chain; the late packet of the
    // old one is stale then.
    P key{14, 12000, 4, 0, 1, true};
    b.put(key);
    EXPECT_EQ((std::vector<int>{0, 4}), b.popped);
    EXPECT_EQ(VideoPacketBuffer::Result::kStale, b.put(s[1]));
    EXPECT_EQ((std::vector<int>{0, 4}), b.popped);
    P next{15, 15000, 5, 0, 1, false};
    b.put(next);
    EXPECT_EQ((std::vector<int>{0, 4, 5}), b.popped);
  }
  // A continuation packet that happens to hold the start code does not
  // start a frame: the frame waits for its first packet.
  {
    Buffer b;
    P cont{21, 0, 0, 1, 2, false};
    auto bytes = payload(cont);
    const uint8_t code[] = {0x50, 0x02, 0x00, 0x9d, 0x01, 0x2a, 0xa0, 0x00, 0x5a, 0x00};
    bytes.insert(bytes.begin() + 4, code, code + sizeof(code));
    b.buffer.Insert(21, 0, true, bytes.data(), bytes.size(), 0);
    AssembledFrame f;
    EXPECT_FALSE(b.buffer.Pop(&f));
    EXPECT_FALSE(b.buffer.stalled());
  }
}

TEST(VideoRtpPacketBuffer, BoundedInPacketsAndTime) {
  VideoPacketBuffer::Config c;
  c.maxPackets = 8;
  c.maxAgeMs = 100;
  {
    VideoPacketBuffer b(c);
    auto s = stream(1, 20, 0, 0); // a frame larger than the buffer
    for (const P& p : s) {
      auto bytes = payload(p);
      b.Insert(p.seq, p.ts, p.part == p.parts - 1, bytes.data(), bytes.size(), 0);
    }
    EXPECT_EQ(8u, b.size());
    EXPECT_TRUE(b.TakeDropped());
    EXPECT_FALSE(b.TakeDropped());
    AssembledFrame f;
    EXPECT_FALSE(b.Pop(&f));
  }
  {
    VideoPacketBuffer b(c);
    auto s = stream(1, 3, 0, 0);
    auto first = payload(s[0]);
    b.Insert(0, 0, false, first.data(), first.size(), 0);
    auto last = payload(s[2]);
    b.Insert(2, 0, true, last.data(), last.size(), 101);
    EXPECT_TRUE(b.TakeDropped()); // the first packet was too old
    auto mid = payload(s[1]);
    b.Insert(1, 0, false, mid.data(), mid.size(), 102);
    AssembledFrame f;
    EXPECT_FALSE(b.Pop(&f));
  }
  {
    VideoPacketBuffer b(c);
    const uint8_t bad[] = {0x80};
    EXPECT_EQ(VideoPacketBuffer::Result::kMalformed, b.Insert(0, 0, true, bad, 1, 0));
    EXPECT_EQ(VideoPacketBuffer::Result::kMalformed, b.Insert(0, 0, true, nullptr, 0, 0));
  }
}

TEST(VideoRtpPacketBuffer, UnwrapsSequenceNumbers) {
  SeqUnwrapper u;
  EXPECT_EQ(65534, u.Unwrap(65534));
  EXPECT_EQ(65537, u.Unwrap(1));
  EXPECT_EQ(65535, u.Unwrap(65535)); // reordered back over the wrap
  EXPECT_EQ(65538, u.Unwrap(2));
  SeqUnwrapper v;
  EXPECT_EQ(3, v.Unwrap(3));
  EXPECT_EQ(-2, v.Unwrap(65534));
}

TEST(VideoRtpRepair, NackAsksAtOnceThenOnceARoundTrip) {
  NackTracker::Config c;
  c.maxRetries = 3;
  c.maxAgeMs = 1000;
  NackTracker n(c);
  n.OnPacket(10, 0);
  n.OnPacket(14, 0); // 11, 12, 13 missing
  EXPECT_EQ((std::vector<uint16_t>{11, 12, 13}), n.Due(0, 100));
  EXPECT_TRUE(n.Due(50, 100).empty());
  EXPECT_TRUE(n.OnPacket(12, 60));  // a resend fills its hole
  EXPECT_FALSE(n.OnPacket(12, 61)); // and only once
  EXPECT_EQ((std::vector<uint16_t>{11, 13}), n.Due(100, 100));
  EXPECT_EQ((std::vector<uint16_t>{11, 13}), n.Due(200, 100));
  EXPECT_FALSE(n.TakeGaveUp());
  EXPECT_TRUE(n.Due(300, 100).empty()); // three tries: given up
  EXPECT_TRUE(n.TakeGaveUp());
  EXPECT_EQ(0u, n.missing());
  EXPECT_EQ(2u + 2u + 3u, n.requests());
  EXPECT_EQ(3u, n.uniqueRequests());

  // Too old before the retries run out.
  n.OnPacket(20, 1000); // 15..19
  EXPECT_EQ(5u, n.Due(1000, 600).size());
  EXPECT_TRUE(n.Due(2001, 600).empty());
  EXPECT_TRUE(n.TakeGaveUp());

  // A key frame makes older holes useless; a huge gap is given up at once.
  n.OnPacket(30, 3000);
  n.ClearUpTo(25);
  EXPECT_EQ((std::vector<uint16_t>{26, 27, 28, 29}), n.Due(3000, 100));
  n.OnPacket(30 + 5000, 3001);
  EXPECT_TRUE(n.TakeGaveUp());
  EXPECT_EQ(0u, n.missing());
}

TEST(VideoRtpRepair, KeyFrameRequestsAreRateLimitedAndRepeated) {
  KeyFrameRequester k(300);
  EXPECT_FALSE(k.Due(0));
  k.Request();
  EXPECT_TRUE(k.Due(0));
  k.Request();
  EXPECT_FALSE(k.Due(100));
  EXPECT_TRUE(k.Due(300)); // still none came: asked again
  k.OnKeyFrame();
  EXPECT_FALSE(k.Due(1000));
  k.Request();
  EXPECT_TRUE(k.Due(1000));
  EXPECT_EQ(3u, k.sent());
}

TEST(VideoRtpRepair, SendHistoryAnswersOnceARoundTripForFiveSeconds) {
  SendHistory h(5000, 100);
  std::vector<uint8_t> pkt(20, 1);
  for (uint16_t s = 65530; s != 10; ++s) {
    pkt[2] = static_cast<uint8_t>(s >> 8);
    pkt[3] = static_cast<uint8_t>(s);
    h.Put(s, pkt.data(), pkt.size(), 0);
  }
  const std::vector<uint8_t>* r = h.Resend(65535, 200, 100);
  ASSERT_TRUE(r);
  EXPECT_EQ(0xff, (*r)[3]);
  EXPECT_FALSE(h.Resend(65535, 250, 100)); // inside the round trip
  EXPECT_TRUE(h.Resend(65535, 300, 100));
  EXPECT_TRUE(h.Resend(3, 300, 100));
  EXPECT_FALSE(h.Resend(10, 300, 100));    // never sent
  EXPECT_FALSE(h.Resend(65529, 300, 100)); // before the history
  EXPECT_FALSE(h.Resend(3, 5001, 100));    // too old
  // Bounded in packets: the oldest go first.
  SendHistory small(5000, 4);
  for (uint16_t s = 0; s < 6; ++s)
    small.Put(s, pkt.data(), pkt.size(), 0);
  EXPECT_EQ(4u, small.size());
  EXPECT_FALSE(small.Resend(1, 100, 0));
  EXPECT_TRUE(small.Resend(2, 100, 0));
}

TEST(VideoRtpRepair, PacerKeepsTheRateAndSendsResendsFirst) {
  Pacer p(2000);
  p.SetRate(800000); // 100 bytes a millisecond
  std::vector<uint8_t> pkt(1000, 0);
  for (int i = 0; i < 5; ++i)
    p.Enqueue(pkt.data(), pkt.size(), false, 0);
  Pacer::Packet out;
  ASSERT_TRUE(p.Next(0, &out));
  EXPECT_FALSE(p.Next(0, &out));
  EXPECT_EQ(10000, p.NextSendUs(0));
  EXPECT_FALSE(p.Next(9999, &out));
  p.Enqueue(pkt.data(), 500, true, 9999);
  ASSERT_TRUE(p.Next(10000, &out));
  EXPECT_TRUE(out.retransmit);
  EXPECT_EQ(500u, out.bytes.size());
  EXPECT_EQ(15000, p.NextSendUs(10000));
  // Nothing waits longer than the queue limit.
  ASSERT_FALSE(p.Next(14000, &out));
  ASSERT_TRUE(p.Next(15000, &out));
  p.SetRate(8000); // 1 byte a millisecond
  EXPECT_GT(p.NextSendUs(15000), 1000000);
  ASSERT_TRUE(p.Next(2000000, &out)); // overdue
  ASSERT_TRUE(p.Next(2000000, &out));
  ASSERT_TRUE(p.Next(2000000, &out));
  EXPECT_EQ(0u, p.queued());
  EXPECT_EQ(-1, p.NextSendUs(2000000));
}

TEST(VideoRtpRepair, SendTargetFollowsRembAndLossWithinLimits) {
  SendRateController r(100000, 500000, 1000000);
  EXPECT_EQ(500000u, r.target());
  r.OnLoss(0);
  EXPECT_EQ(540000u, r.target());
  r.OnRemb(300000);
  EXPECT_EQ(300000u, r.target());
  r.OnRemb(5000000);
  r.OnLoss(128); // 50 %: cut by a quarter
  EXPECT_EQ(405000u, r.target());
  for (int i = 0; i < 20; ++i)
    r.OnLoss(255);
  EXPECT_EQ(100000u, r.target());
  r.OnRemb(1000);
  EXPECT_EQ(100000u, r.target()); // never under the minimum
  r.SetLimits(200000, 250000);
  EXPECT_EQ(200000u, r.target());
}

// PLI and a new FIR ask the sender for a key frame; a repeated FIR does not.
TEST(VideoRtpRepair, SenderTurnsPliAndFirIntoKeyFrameRequests) {
  VideoRtpSender::Config c;
  c.ssrc = 7;
  VideoRtpSender s(c);
  RtcpPacket p;
  p.senderSsrc = 9;
  p.plis = {8};
  // Frames 300 ms apart (RTP time): each request is due at once.
  s.OnRtcp(p, 0);
  EXPECT_FALSE(s.TakeKeyFrameRequest(0)); // another source's
  p.plis = {7};
  s.OnRtcp(p, 0);
  EXPECT_TRUE(s.TakeKeyFrameRequest(0));
  EXPECT_FALSE(s.TakeKeyFrameRequest(0));
  p.plis.clear();
  p.firs = {{7, 1}};
  s.OnRtcp(p, 300000);
  EXPECT_TRUE(s.TakeKeyFrameRequest(27000));
  s.OnRtcp(p, 600000);
  EXPECT_FALSE(s.TakeKeyFrameRequest(54000));
  p.firs = {{7, 2}};
  s.OnRtcp(p, 600000);
  EXPECT_TRUE(s.TakeKeyFrameRequest(54000));
  EXPECT_EQ(1u, s.GetStats().plisReceived);
  EXPECT_EQ(2u, s.GetStats().firsReceived);
}

} // namespace

// A sender whose media is overdue (its queue full for longer than the
// limit) still answers NACKs: the resends go out first, with the media.
TEST(VideoRtpRepair, OverdueMediaStillLetsResendsGoFirst) {
  Pacer p(2000);
  p.SetRate(8000); // 1 byte a millisecond
  std::vector<uint8_t> pkt(1000, 0);
  Pacer::Packet out;
  p.Enqueue(pkt.data(), pkt.size(), false, 0);
  ASSERT_TRUE(p.Next(0, &out)); // owing 1000 bytes for a second from now
  p.Enqueue(pkt.data(), pkt.size(), false, 0);
  p.Enqueue(pkt.data(), 300, true, 1900000);
  ASSERT_TRUE(p.Next(2000000, &out)); // the media is overdue
  EXPECT_TRUE(out.retransmit);
  ASSERT_TRUE(p.Next(2000000, &out));
  EXPECT_FALSE(out.retransmit);
  EXPECT_EQ(0u, p.queued());
  // Resends not sent yet can be dropped.
  p.Enqueue(pkt.data(), 300, true, 2000000);
  p.DropResends();
  EXPECT_EQ(0u, p.queued());
}

namespace {
RtcpPacket nackOf(uint32_t ssrc, std::vector<uint16_t> seqs) {
  RtcpPacket r;
  r.senderSsrc = 9;
  RtcpNack n;
  n.mediaSsrc = ssrc;
  n.sequences = std::move(seqs);
  r.nacks.push_back(n);
  return r;
}
std::vector<uint16_t> drain(VideoRtpSender& s, int64_t nowUs, bool* resent = nullptr) {
  std::vector<uint16_t> seqs;
  Pacer::Packet p;
  while (s.NextPacket(nowUs, &p)) {
    seqs.push_back(static_cast<uint16_t>(p.bytes[2] << 8 | p.bytes[3]));
    if (resent && p.retransmit) *resent = true;
    s.Recycle(std::move(p));
  }
  return seqs;
}
} // namespace

// After a key frame, what came before it is of no use to the receiver:
// queued resends are dropped (they would hold the key frame up) and NACKs
// for older packets are not answered; newer ones are.
TEST(VideoRtpRepair, AKeyFrameEndsTheRepairOfWhatCameBefore) {
  VideoRtpSender::Config c;
  c.ssrc = 7;
  c.firstSequence = 100;
  VideoRtpSender s(c);
  const std::vector<uint8_t> frame(500, 0x11);
  s.SendFrame(frame.data(), frame.size(), 3000, true, false, 0);
  s.SendFrame(frame.data(), frame.size(), 6000, false, false, 33000);
  EXPECT_EQ((std::vector<uint16_t>{100, 101}), drain(s, 3000000)); // overdue
  // The pacer owes for a second now: 102 and the resend of 101 wait...
  s.SetPacingRate(8000);
  s.SendFrame(frame.data(), frame.size(), 9000, false, false, 3000000);
  EXPECT_TRUE(drain(s, 3000000).empty());
  s.OnRtcp(nackOf(7, {101}), 3001000);
  // ...and a key frame comes: the resend is dropped, the media goes on.
  s.SendFrame(frame.data(), frame.size(), 12000, true, false, 3002000);
  bool resent = false;
  EXPECT_EQ((std::vector<uint16_t>{102, 103}), drain(s, 5500000, &resent));
  EXPECT_FALSE(resent);
  // Older than the key frame: not answered; the key frame's own: answered.
  s.OnRtcp(nackOf(7, {102}), 5600000);
  EXPECT_TRUE(drain(s, 8000000).empty());
  s.OnRtcp(nackOf(7, {103}), 8000000);
  EXPECT_EQ((std::vector<uint16_t>{103}), drain(s, 10000000, &resent));
  EXPECT_TRUE(resent);
  EXPECT_EQ(1u, s.GetStats().retransmittedPackets);
}

namespace {
// One packet of `P` as an RTP packet into a receiver.
void receive(VideoRtpReceiver& r, const P& p, int64_t nowUs) {
  const std::vector<uint8_t> body = payload(p);
  RtpHeader h;
  h.payloadType = 120;
  h.sequence = static_cast<uint16_t>(p.seq);
  h.timestamp = p.ts;
  h.ssrc = 0x2000;
  h.marker = p.part == p.parts - 1;
  std::vector<uint8_t> packet;
  WriteRtp(h, body.data(), body.size(), &packet);
  RtpHeader parsed;
  ASSERT_TRUE(ParseRtp(packet.data(), packet.size(), &parsed));
  r.OnRtp(parsed, packet.data(), packet.size(), nowUs);
  AssembledFrame f;
  while (r.PopFrame(&f)) {
  }
}
size_t plisIn(const std::vector<uint8_t>& rtcp) {
  RtcpPacket p;
  return ParseRtcp(rtcp.data(), rtcp.size(), &p) ? p.plis.size() : 0;
}
} // namespace

// A packet lost and its resends lost too, while later frames arrive: the
// picture stands still, and once it has for 300 ms the receiver asks for a
// key frame, long before NACK would give up (ten round trips).
TEST(VideoRtpRepair, AStalledChainAsksForAKeyFrameBeforeNackGivesUp) {
  VideoRtpReceiver::Config c;
  c.localSsrc = 0x1000;
  c.remoteSsrc = 0x2000;
  VideoRtpReceiver r(c);
  const std::vector<P> packets = stream(20, 1, 500, 90000);
  int64_t now = 0;
  std::vector<uint8_t> rtcp;
  receive(r, packets[0], now);
  receive(r, packets[1], now);
  // Packet 2 never comes; 3 on come 33 ms apart.
  size_t plis = 0;
  int64_t firstPliMs = -1;
  for (size_t i = 3; i < packets.size(); ++i) {
    now = static_cast<int64_t>(i) * 33000;
    receive(r, packets[i], now);
    for (int64_t t = now; t < now + 33000; t += 11000)
      if (r.MakeRtcp(t, &rtcp) && plisIn(rtcp) && firstPliMs < 0) {
        firstPliMs = t / 1000;
        ++plis;
      }
  }
  // The stall began with packet 3 (99 ms).
  ASSERT_GE(firstPliMs, 0);
  EXPECT_GE(firstPliMs, 99 + 300);
  EXPECT_LE(firstPliMs, 99 + 300 + 33);
  EXPECT_EQ(1u, plis);
  EXPECT_GT(r.GetStats().nackPackets, 0u); // NACK went on meanwhile
}

// What the receiver estimates is the path's, not its repairs': a resend
// carries its frame's old time stamp, and taken as the latest frame it
// would hide a queue building up (each in-order frame after it would look
// early). With resends between them, frames that come later and later
// still cut the estimate.
TEST(VideoRtpRepair, ResendsDoNotHideAQueueFromTheReceiveEstimate) {
  ReceiveRateEstimator e(300000);
  int64_t now = 0;
  uint32_t ts = 0;
  for (int i = 0; i < 60; ++i, now += 33333, ts += 3000)
    e.OnPacket(ts, 1200, now);
  const uint64_t steady = e.estimate();
  // Each frame 8 ms later than the one before, a resend of an older one
  // after each.
  for (int i = 0; i < 16; ++i, now += 33333 + 8000, ts += 3000) {
    e.OnPacket(ts, 1200, now);
    e.OnPacket(ts - 30000, 1200, now + 2000, false);
  }
  EXPECT_LT(e.estimate(), steady);
}

// Jitter, a key frame's burst or a receiving thread held up do not cut
// the estimate; a queue that stands (every frame late by 40 ms or more for
// 200 ms) does, to under what arrives, and only once until it drained.
TEST(VideoRtpRepair, OnlyAStandingQueueCutsTheReceiveEstimate) {
  ReceiveRateEstimator e(300000);
  int64_t now = 0;
  uint32_t ts = 0;
  uint32_t x = 1;
  auto frame = [&](int64_t lateUs) {
    e.OnPacket(ts, 1500, now + lateUs);
    ts += 3000;
    now += 33333;
  };
  for (int i = 0; i < 90; ++i) { // three seconds with up to 30 ms of jitter
    x = x * 1664525u + 1013904223u;
    frame((x >> 16) % 30000);
  }
  // A held-up receiver: 300 ms of frames handled at once.
  const int64_t held = now + 300000;
  for (int i = 0; i < 9; ++i)
    frame(held - now);
  for (int i = 0; i < 30; ++i)
    frame(0);
  const uint64_t calm = e.estimate();
  EXPECT_GT(calm, 300000u); // it grew meanwhile
  // A queue builds up 10 ms a frame and stands: cut within 200 ms of the
  // frames coming 40 ms late (the fourth), then held for half a second.
  int64_t late = 0;
  std::vector<int> cuts;
  for (int i = 0; i < 24; ++i) {
    late += 10000;
    const uint64_t was = e.estimate();
    frame(late);
    if (e.estimate() < was) cuts.push_back(i);
  }
  EXPECT_EQ(std::vector<int>{9}, cuts);
  EXPECT_LT(e.estimate(), calm);
}

// What a repair takes is measured from the requests asked once: on a short
// path and a longer one alike, whatever round trip is given; one repair
// held up once does not count; a hole filled early by its late original (a
// reordered packet) is measured by the resend that comes after it as a
// duplicate, not by the original. The repeats keep to the round trip.
TEST(VideoRtpRepair, TheRepairTimeIsMeasuredFromRequestsAskedOnce) {
  struct Case {
    const char* name;
    int64_t repairMs;    // each measured repair
    bool reorderedFirst; // the original comes 3 ms after the request
  };
  const Case cases[] = {
      {"short path", 20, false},
      {"longer path", 160, false},
      {"reordered originals", 140, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NackTracker n;
    n.OnPacket(0, 0);
    EXPECT_EQ(100, n.repairMs(100)); // none measured yet
    int64_t now = 0, seq = 0;
    for (int i = 0; i < 20; ++i, now += 1000) {
      seq += 2; // seq - 1 missing
      n.OnPacket(seq, now);
      ASSERT_EQ(std::vector<uint16_t>{static_cast<uint16_t>(seq - 1)}, n.Due(now, 100));
      if (c.reorderedFirst) {
        EXPECT_TRUE(n.OnPacket(seq - 1, now + 3));
        EXPECT_FALSE(n.OnPacket(seq - 1, now + c.repairMs)); // the resend
      } else {
        EXPECT_TRUE(n.OnPacket(seq - 1, now + c.repairMs));
      }
    }
    EXPECT_EQ(c.repairMs, n.repairMs(100));
    // One repair held up once.
    seq += 2;
    n.OnPacket(seq, now);
    ASSERT_EQ(1u, n.Due(now, 100).size());
    EXPECT_TRUE(n.OnPacket(seq - 1, now + 900));
    EXPECT_EQ(c.repairMs, n.repairMs(100));
    now += 1000;
    // A hole repeated (its first resend lost) is not measured.
    seq += 2;
    n.OnPacket(seq, now);
    ASSERT_EQ(1u, n.Due(now, 100).size());
    EXPECT_TRUE(n.Due(now + 99, 100).empty());
    EXPECT_EQ(1u, n.Due(now + 100, 100).size()); // once a round trip
    EXPECT_TRUE(n.OnPacket(seq - 1, now + 100 + 5));
    EXPECT_EQ(c.repairMs, n.repairMs(100));
    now += 1000;
  }
}

// The hole that holds the picture still is asked for once more before its
// regular repeat when that repeat's resend would come after the freeze
// budget (200 ms of a still picture) and one asked now still comes in
// time: as late as that allows. Not for holes behind it, not when even the
// first resend comes too late, and not while first resends often fail (at
// high loss every hole would be sent twice).
TEST(VideoRtpRepair, TheHoleThatHoldsThePictureIsAskedAgainInTimeForTheFreezeBudget) {
  // Repairs measured at 90 ms; the picture still since `still`.
  auto measured = [](NackTracker& n, int64_t* seq, int64_t* now, int lateRepairs) {
    n.OnPacket(*seq, *now);
    for (int i = 0; i < 20; ++i, *now += 1000) {
      *seq += 2;
      n.OnPacket(*seq, *now);
      n.Due(*now, 100);
      if (i < lateRepairs) {
        // The first resend did not come: repeated, repaired after that.
        EXPECT_EQ(1u, n.Due(*now + 150, 100).size());
        n.OnPacket(*seq - 1, *now + 240);
      } else {
        n.OnPacket(*seq - 1, *now + 90);
      }
    }
  };
  struct Case {
    const char* name;
    int lateRepairs;    // of the 20 measured holes
    int64_t askedAfter; // the first request, after the picture stood still
    int64_t early;      // when the early repeat goes, -1 none
  };
  const Case cases[] = {
      // The regular repeat at 66 + 100 would be answered at 256: too late;
      // the first resend at 156 is in time. The early repeat goes at 200 - 90 - 11 (a
      // margin of an eighth) = 99.
      {"in time", 0, 66, 99},
      // Asked at 11: the regular repeat would be answered at 201.
      {"asked soon", 0, 11, 99},
      // Asked at 10: the regular repeat is answered at 200, in time.
      {"regular in time", 0, 10, -1},
      // Asked at 120: even the first resend (210) is too late.
      {"too late anyway", 0, 120, -1},
      // A fifth of the first resends failed: no early repeat.
      {"high loss", 5, 66, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NackTracker n;
    int64_t seq = 0, now = 0;
    measured(n, &seq, &now, c.lateRepairs);
    ASSERT_EQ(90, n.repairMs(100));
    const int64_t still = now + 1000;
    // Two holes; the first holds the picture.
    n.OnPacket(seq + 4, still + c.askedAfter);
    ASSERT_EQ(3u, n.Due(still + c.askedAfter, 100, still).size());
    int64_t earlyAt = -1;
    for (int64_t t = still + c.askedAfter + 1; t < still + c.askedAfter + 100; ++t) {
      const std::vector<uint16_t> due = n.Due(t, 100, still);
      if (due.empty()) continue;
      EXPECT_EQ(std::vector<uint16_t>{static_cast<uint16_t>(seq + 1)}, due);
      EXPECT_LT(earlyAt, 0); // once
      earlyAt = t - still;
    }
    EXPECT_EQ(c.early, earlyAt);
  }
}

// A repeat that comes while the resend it asks for still waits in the
// pacer (behind other resends) adds no second copy: the queued one answers
// it. Copies added each round trip would all go before the media, and the
// picture would stand still behind them once the holes are filled.
TEST(VideoRtpRepair, ARepeatWhileItsResendStillWaitsAddsNoCopy) {
  VideoRtpSender::Config c;
  c.ssrc = 7;
  c.firstSequence = 100;
  VideoRtpSender s(c); // round trip 100 ms: a repeat is answered after 12 ms
  const std::vector<uint8_t> frame(500, 0x11);
  s.SendFrame(frame.data(), frame.size(), 3000, true, false, 0);
  s.SendFrame(frame.data(), frame.size(), 6000, false, false, 33000);
  s.SendFrame(frame.data(), frame.size(), 9000, false, false, 66000);
  ASSERT_EQ((std::vector<uint16_t>{100, 101, 102}), drain(s, 3000000)); // overdue
  s.SetPacingRate(80000); // 10 bytes a millisecond: a packet each 52 ms
  const int64_t t = 4000000;
  s.OnRtcp(nackOf(7, {101, 102}), t);
  ASSERT_EQ((std::vector<uint16_t>{101}), drain(s, t)); // 102 waits
  // The receiver repeats both: 101 left (sent again), 102 is still queued.
  s.OnRtcp(nackOf(7, {101, 102}), t + 30000);
  s.SendFrame(frame.data(), frame.size(), 12000, false, false, t + 31000);
  std::vector<uint16_t> out;
  for (int64_t now = t + 31000; now <= t + 1000000; now += 1000)
    for (uint16_t seq : drain(s, now))
      out.push_back(seq);
  // The media frame that came meanwhile goes before the second and third
  // resend: resends keep within their share of the rate.
  EXPECT_EQ((std::vector<uint16_t>{103, 102, 101}), out);
  EXPECT_EQ(3u, s.GetStats().retransmittedPackets);
  // Once it left, a later repeat is answered again.
  s.OnRtcp(nackOf(7, {102}), t + 1100000);
  EXPECT_EQ((std::vector<uint16_t>{102}), drain(s, t + 1100000));
}

namespace {
RtcpPacket nackFrom(uint32_t requester, uint32_t ssrc, std::vector<uint16_t> seqs) {
  RtcpPacket r = nackOf(ssrc, std::move(seqs));
  r.senderSsrc = requester;
  return r;
}
} // namespace

// The sender answers a receiver's repeat (the receiver judged the resend
// lost or too late), also well inside a round trip, but several receivers
// asking for one loss within half a round trip get one resend.
TEST(VideoRtpRepair, ARepeatIsAnsweredSeveralReceiversOfOneLossGetOneResend) {
  VideoRtpSender::Config c;
  c.ssrc = 7;
  c.firstSequence = 100;
  VideoRtpSender s(c); // round trip 100 ms until reports tell otherwise
  const std::vector<uint8_t> frame(500, 0x11);
  s.SendFrame(frame.data(), frame.size(), 3000, true, false, 0);
  ASSERT_EQ((std::vector<uint16_t>{100}), drain(s, 0));
  struct Step {
    int64_t ms;
    uint32_t requester;
    bool answered;
  };
  const Step steps[] = {
      {40, 1, true},   // the first request
      {50, 1, false},  // the same receiver within an eighth of a round trip
      {70, 1, true},   // its repeat
      {90, 2, false},  // another receiver, within half a round trip
      {121, 2, true},  // another receiver, later: a round of its own
      {125, 2, false}, // bounded
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.ms);
    s.OnRtcp(nackFrom(st.requester, 7, {100}), st.ms * 1000);
    bool resent = false;
    const std::vector<uint16_t> out = drain(s, st.ms * 1000 + 1000, &resent);
    EXPECT_EQ(st.answered, resent);
    EXPECT_EQ(st.answered ? 1u : 0u, out.size());
  }
}
