#include "DP/VistrelSDM.h"
#include "DP/KVXBlocks.h"
#include "DP/KVXDMStat.h"
#include "Log/LogCapture.h"
#include "PacketTestUtil.h"
#include "StreamTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace DP::Packets;
using DP::VistrelSDM;
using DPTest::QueueLink;
using DPTest::SubscriberProtocol;
using DPTest::TestNode;
using DPTest::TestStream;

namespace {

std::vector<uint8_t> metaRecord(unsigned w, unsigned h, unsigned bs) {
  // u32 n, then records (tag, count-1, u16 values), then 12 zero bytes.
  std::vector<uint8_t> meta = {7,
                               1,
                               0x34,
                               0x12,
                               0x78,
                               0x56, // an unknown tag, two words
                               1,
                               0,
                               static_cast<uint8_t>(w),
                               static_cast<uint8_t>(w >> 8),
                               2,
                               0,
                               static_cast<uint8_t>(h),
                               static_cast<uint8_t>(h >> 8),
                               3,
                               0,
                               static_cast<uint8_t>(bs),
                               static_cast<uint8_t>(bs >> 8)};
  std::vector<uint8_t> out(4, 0);
  DP::putLE32(out.data(), static_cast<uint32_t>(meta.size()));
  out.insert(out.end(), meta.begin(), meta.end());
  out.insert(out.end(), 12, 0);
  return out;
}

typedef std::vector<std::pair<unsigned, std::string>> Blocks;

P2PStrmData* blocksPacket(bool eof, uint32_t index, const Blocks& blocks) {
  DP::KVXBlocksWriter w;
  for (auto& b : blocks)
    w.addBlock(b.first, static_cast<unsigned>(b.second.size()), b.second.data());
  P2PStrmData* p = w.closePacket(false);
  p->setCnfId(1);
  p->setStrmId(2);
  p->setKind(eof ? 9 : 8);
  p->setIndex(index);
  return p;
}

Blocks readBlocks(const P2PStrmData* p) {
  Blocks out;
  DP::KVXBlocksReader r;
  for (bool ok = r.openDataPacket(p); ok; ok = r.next())
    out.push_back({r.id(), std::string(reinterpret_cast<const char*>(r.data()), r.size())});
  return out;
}

struct ScreenTest : ::testing::Test {
  ScreenTest() : origin(new TestNode(10)), stream(new TestStream(1, 2, 2, origin)) {
    stream->createDataManagers();
    sdm = static_cast<VistrelSDM*>(stream->sdm());
  }
  ~ScreenTest() override {
    stream->release();
    origin->release();
  }
  // Data arriving from the seeder, in sequence.
  void receive(P2PStrmData* p) {
    stream->onDataReceive(p);
    p->release();
  }
  void meta(uint32_t idx, unsigned w = 100, unsigned h = 50, unsigned bs = 16) {
    receive(DPTest::makeData(1, idx, metaRecord(w, h, bs)));
  }
  boost::shared_ptr<QueueLink> subscribe(unsigned fromIdx, uint32_t version = 0x10002,
                                         bool slow = false) {
    auto link = QueueLink::create(new SubscriberProtocol(version));
    link->holdQueue = slow;
    EXPECT_TRUE(stream->subscribe(link.get(), fromIdx));
    return link;
  }
  TestNode* origin;
  TestStream* stream;
  VistrelSDM* sdm;
};

} // namespace

TEST(VistrelSDMMeta, DecodeChecksEveryField) {
  struct Case {
    unsigned w, h, bs, total;
  };
  const Case cases[] = {
      {100, 50, 16, 28},    {1920, 1080, 32, 60 * 34}, {16384, 16384, 80, 205 * 205},
      {0, 50, 16, 0},       {100, 0, 16, 0},           {16385, 50, 16, 0},
      {100, 50, 0, 0},      {100, 50, 7, 0},           {100, 50, 81, 0},
      {16384, 16384, 8, 0}, // 4 194 304 blocks: more than a u16 id can name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "/" + std::to_string(c.bs));
    std::vector<uint8_t> rec = metaRecord(c.w, c.h, c.bs);
    unsigned w = 0, h = 0, bs = 0;
    EXPECT_EQ(c.total, VistrelSDM::decodeMetaData(rec.data() + 4, static_cast<int>(rec.size() - 16),
                                                  &w, &h, &bs));
    EXPECT_EQ(c.w, w);
    EXPECT_EQ(c.bs, bs);
  }
  // Records cut short or missing: no usable meta, nothing read outside.
  std::vector<uint8_t> rec = metaRecord(100, 50, 16);
  for (int len = 0; len < 18; ++len)
    EXPECT_EQ(0u, VistrelSDM::decodeMetaData(rec.data() + 4, len, nullptr, nullptr, nullptr))
        << len;
  // Envelopes shorter than their header and trailer, or announcing more
  // bytes than they carry.
  P2PStrmData* tiny = DPTest::makeData(1, 1, {1, 2, 3});
  EXPECT_EQ(0u, VistrelSDM::decodeMetaPacket(tiny, nullptr, nullptr, nullptr));
  tiny->release();
  rec[0] = 0xFF;
  P2PStrmData* lying = DPTest::makeData(1, 1, rec);
  EXPECT_EQ(0u, VistrelSDM::decodeMetaPacket(lying, nullptr, nullptr, nullptr));
  lying->release();
}

TEST_F(ScreenTest, RejectsWhatCannotBePlaced) {
  LogTest::ScopedCapture log(Log::PNC);
  receive(blocksPacket(false, 1, {{0, "x"}}));
  receive(DPTest::makeData(2, 2, {1, 2, 3, 4, 0, 0, 0, 0}));
  receive(DPTest::makeData(4, 3, {9})); // raw is kept before a meta
  EXPECT_FALSE(sdm->isHaveMeta());
  EXPECT_EQ(1u, sdm->listSize());
  meta(4, 100, 50, 200); // block size outside the codec's range
  EXPECT_FALSE(sdm->isHaveMeta());
  meta(5);
  EXPECT_TRUE(sdm->isHaveMeta());
  EXPECT_EQ(28u, sdm->totalBlocks());
  receive(blocksPacket(false, 6, {{28, "x"}}));                     // id out of range
  receive(DPTest::makeData(2, 7, {1, 2, 3}));                       // no trailer
  receive(DPTest::makeData(2, 8, {0xAA, 28, 0, 0, 0}));             // id 28
  receive(DPTest::makeData(6, 9, {1, 2}));                          // single raw without key
  P2PStrmData* many = blocksPacket(false, 2, {{1, "a"}, {2, "b"}}); // 2 blocks, but index 2...
  many->setBlockCount(3);                                           // ...claims 3
  sdm->addData(many); // straight in: the sequence check would drop index 2
  many->release();
  receive(DPTest::makeData(0x2a, 11, {1}));
  auto texts = log->texts();
  ASSERT_EQ(9u, texts.size());
  EXPECT_EQ("VistrelSDM[1:2]::addBlocks() - first data packet must be META.", texts[0]);
  EXPECT_EQ("VistrelSDM[1:2]::addData() - first data packet must be META.", texts[1]);
  EXPECT_EQ("VistrelSDM[1:2]::setMetaPacket() - invalid meta (W: 100, H: 50, bs: 200)", texts[2]);
  EXPECT_EQ("VistrelSDM[1:2]::onStrmData() - block out of range 28 (max: 28)", texts[3]);
  EXPECT_EQ("VistrelSDM[1:2]::addData() - malformed block packet of 3 bytes", texts[4]);
  EXPECT_EQ("VistrelSDM::onStrmData() - block out of range 28 (max: 28)", texts[5]);
  EXPECT_EQ("VistrelSDM[1:2]::addData() - single raw packet of 2 bytes has no key", texts[6]);
  EXPECT_EQ("VistrelSDM[1:2]::addBlocks() - 3 blocks in packet IDX 2", texts[7]);
  EXPECT_EQ("VistrelSDM::addData() - unknown data type 0x0000002A", texts[8]);
}

TEST_F(ScreenTest, LateJoinerGetsMetaThenNewestBlocksMerged) {
  meta(1);
  // Frame 1: all 28 blocks of 100 bytes (indexes 2..29).
  Blocks f1;
  for (unsigned id = 0; id < 28; ++id)
    f1.push_back({id, std::string(100, static_cast<char>('a' + id % 26))});
  receive(blocksPacket(true, 29, Blocks(f1.begin(), f1.begin() + 28)));
  // Frame 2 changes blocks 3 and 5 (indexes 30, 31), then a raw record.
  receive(blocksPacket(true, 31, {{3, std::string(100, 'X')}, {5, std::string(100, 'Y')}}));
  receive(DPTest::makeData(4, 32, {7, 7}));
  EXPECT_EQ(2u, sdm->framesReceived());

  auto link = subscribe(0);
  auto* subd = static_cast<P2PStrmSubscribed*>(link->packets(P2PStrmSubscribed::TYPE)[0]);
  EXPECT_EQ(1u, subd->firstIdx()) << "the meta is the first kept entry";
  std::vector<P2PStrmData*> got = link->data();
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(1u, got[0]->kind()) << "the meta comes first";
  std::map<unsigned, std::string> screen;
  unsigned blocksSeen = 0;
  for (size_t i = 1; i < got.size(); ++i) {
    if (got[i]->kind() != 8 && got[i]->kind() != 9) continue;
    Blocks bl = readBlocks(got[i]);
    unsigned bytes = 0;
    for (auto& b : bl) {
      bytes += 4 + static_cast<unsigned>(b.second.size());
      screen[b.first] = b.second;
      ++blocksSeen;
    }
    EXPECT_LE(bytes, 1999u);
  }
  EXPECT_EQ(28u, blocksSeen) << "each block once: its newest version, not the history";
  ASSERT_EQ(28u, screen.size());
  EXPECT_EQ(std::string(100, 'X'), screen[3]);
  EXPECT_EQ(std::string(100, 'Y'), screen[5]);
  EXPECT_EQ(f1[4].second, screen[4]);
  EXPECT_EQ(4u, got.back()->kind());
  EXPECT_EQ(32u, stream->subscriber(link.get())->lastIdx);

  // A subscriber that already has everything receives nothing.
  auto current = subscribe(32);
  EXPECT_TRUE(current->data().empty());
  stream->unSubscribeAll();
}

TEST_F(ScreenTest, MergedPacketsStayUnderTheLimit) {
  meta(1, 64, 16, 16); // 4 blocks
  const std::string b996(996, 'q');
  receive(blocksPacket(false, 2, {{0, b996}}));
  receive(blocksPacket(false, 3, {{1, b996}}));
  receive(blocksPacket(true, 4, {{2, std::string(3000, 'z')}}));
  auto link = subscribe(1);
  std::vector<P2PStrmData*> got = link->data();
  // The pooled packets of the current frame are sent as received; a fresh
  // screen-block catch-up merges: check with the local reader.
  sdm->rewindData();
  std::vector<unsigned> sizes;
  P2PStrmData* p = nullptr;
  uint32_t last = 1;
  while (sdm->nextDP(&p, last)) {
    if (p->kind() == 8 || p->kind() == 9)
      sizes.push_back(static_cast<unsigned>(readBlocks(p).size()));
    last = p->index();
    p->release();
  }
  EXPECT_FALSE(got.empty());
  // 996 + 4 + 996 + 4 = 2000 > 1999: never two such blocks in one packet.
  for (unsigned n : sizes)
    EXPECT_EQ(1u, n);
  stream->unSubscribeAll();
}

TEST_F(ScreenTest, OldPeersGetSingleBlocks) {
  meta(1);
  auto oldPeer = subscribe(1, 0x10001);
  auto newPeer = subscribe(1, 0x10002);
  receive(blocksPacket(true, 4, {{0, "ab"}, {1, "c"}, {2, ""}}));
  std::vector<P2PStrmData*> got = oldPeer->data();
  ASSERT_EQ(3u, got.size());
  const unsigned kinds[] = {2, 2, 3};
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_EQ(kinds[i], got[i]->kind());
    EXPECT_EQ(2u + i, got[i]->index());
    EXPECT_EQ(static_cast<int>(i), VistrelSDM::decodeBlockId(got[i]));
  }
  EXPECT_TRUE(got[2]->isNoDelay());
  EXPECT_EQ(DPTest::Bytes({'a', 'b', 0, 0, 0, 0}),
            DPTest::Bytes(got[0]->payload(), got[0]->payload() + got[0]->payloadSize()));
  ASSERT_EQ(1u, newPeer->data().size());
  EXPECT_EQ(9u, newPeer->data()[0]->kind());
  // Each end of frame sent is followed by a stream ping.
  EXPECT_EQ(1u, oldPeer->packets(P2PStrmPing::TYPE).size());
  stream->unSubscribeAll();
}

TEST_F(ScreenTest, SlowSubscriberSkipsFrames) {
  meta(1, 32, 16, 16); // 2 blocks
  auto slow = subscribe(1, 0x10002, true);
  uint32_t idx = 1;
  auto frame = [&](char c) {
    idx += 2;
    receive(blocksPacket(true, idx, {{0, std::string(10, c)}, {1, std::string(10, c)}}));
  };
  frame('1'); // sent; its queue is not drained, so the peer is not ready
  auto* sub = static_cast<DP::VistrelSubscriber*>(stream->subscriber(slow.get()));
  EXPECT_FALSE(sub->ready);
  frame('2');
  frame('3');
  frame('4');
  std::vector<P2PStrmData*> got = slow->data();
  ASSERT_EQ(1u, got.size()) << "frames 2 to 4 are not queued behind frame 1";
  slow->drain();
  stream->onSubscriberAllBuffersWriten(slow.get());
  got = slow->data();
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(9u, got[0]->kind()) << "the newest screen, merged, ends the frame";
  EXPECT_EQ((Blocks{{0, std::string(10, '4')}, {1, std::string(10, '4')}}), readBlocks(got[0]));
  EXPECT_EQ(2u, sub->droppedFrames);
  // The next statistics packet reports the skipped frames once.
  auto* stat = new P2PStrmStat(1, 2, 10);
  sdm->fixUpStatPacket(sub, stat);
  EXPECT_EQ(2u, stat->getUint32(KVPacket::KEY_FRAMES_DROPPED, 0));
  EXPECT_EQ(0u, sub->droppedFrames);
  stat->release();
  stream->unSubscribeAll();
}

TEST_F(ScreenTest, SeederStatScore) {
  struct Case {
    uint32_t rtt, dropped;
    bool good;
    int value;
  };
  const Case cases[] = {
      {10, 0, true, 40}, {50, 0, false, 0}, {70, 0, false, 20}, {10, 1, false, 160}};
  for (const Case& c : cases) {
    P2PStrmStat stat(1, 2, c.rtt);
    stat.addUint32(KVPacket::KEY_FRAMES_DROPPED, c.dropped);
    stream->good.clear();
    stream->bad.clear();
    sdm->onSeederStat(&stat);
    EXPECT_EQ(c.good ? std::vector<int>{c.value} : std::vector<int>{}, stream->good);
    EXPECT_EQ(c.good ? std::vector<int>{} : std::vector<int>{c.value}, stream->bad);
  }
}

TEST_F(ScreenTest, RawRingCursorAndSingleRaw) {
  for (uint32_t i = 1; i <= 65; ++i)
    receive(DPTest::makeData(4, i, {static_cast<uint8_t>(i)}));
  EXPECT_EQ(64u, sdm->listSize()) << "the 65th raw record replaces the oldest";
  receive(DPTest::makeData(5, 66, {1}));
  receive(DPTest::makeData(5, 67, {2}));
  receive(DPTest::makeData(6, 68, {1, 5, 0, 0, 0}));
  receive(DPTest::makeData(6, 69, {2, 5, 0, 0, 0})); // same key 5
  receive(DPTest::makeData(6, 70, {3, 6, 0, 0, 0}));
  EXPECT_EQ(64u + 1 + 2, sdm->listSize());
  sdm->rewindData();
  P2PStrmData* p = nullptr;
  std::vector<uint32_t> seen;
  uint32_t last = 0;
  while (sdm->nextDP(&p, last)) {
    seen.push_back(p->index());
    last = p->index();
    p->release();
  }
  ASSERT_EQ(67u, seen.size());
  EXPECT_EQ(2u, seen.front());
  EXPECT_EQ((std::vector<uint32_t>{65, 67, 69, 70}),
            std::vector<uint32_t>(seen.end() - 4, seen.end()));
}

TEST_F(ScreenTest, CountersMove) {
  const uint64_t before = DP::KVXDMStat::get(DP::KVXDMStat::RecvBlocksPackets);
  meta(1);
  receive(blocksPacket(true, 3, {{0, "a"}, {1, "b"}}));
  EXPECT_EQ(before + 1, DP::KVXDMStat::get(DP::KVXDMStat::RecvBlocksPackets));
  EXPECT_NE(std::string::npos,
            DP::KVXDMStat::text().find("Receive stats:\r\n  Old 'block'  packets: "));
  std::string dbg;
  sdm->dbgInfo(dbg);
  EXPECT_NE(std::string::npos, dbg.find("  Meta packet IDX: 1 (W: 100, H: 50)\r\n"));
  EXPECT_NE(std::string::npos, dbg.find("  Have 2 of 28 blocks in last frame\r\n"));
  EXPECT_NE(std::string::npos, dbg.find("  Current EOF Block IDX: 3\r\n"));
}

// A subscriber that paused after frame 1 catches up over frames 2 and 3.
// Where the merged packet built from the kept blocks would be byte for byte
// the packet that brought them, that very packet is sent again; otherwise
// (an end of frame that no longer ends the frame, blocks that merge across
// packets, a packet partly superseded) the merged packet is built.
TEST_F(ScreenTest, CatchUpResendsAPacketWhereTheMergedOneWouldBeTheSame) {
  struct Sent {
    int same; // position of the received packet sent again, -1 for a built one
    unsigned kind;
    uint32_t index; // counted from frame 1's packet at index 2
    Blocks blocks;
  };
  struct In {
    bool eof;
    Blocks blocks;
    unsigned claimed = 0; // block count written in the packet when not 0
  };
  struct Case {
    const char* name;
    std::vector<In> packets; // frames 2 and 3
    std::vector<Sent> expected;
  };
  const std::string b(1000, 'b'), c(1000, 'c'), d9(900, 'd'), e9(900, 'e'), f9(900, 'f');
  const std::vector<Case> cases = {
      {"one block a packet",
       {{false, {{1, b}}}, {true, {{2, c}}}, {true, {{3, "d"}}}},
       {{0, 8, 3, {{1, b}}}, {-1, 8, 4, {{2, c}}}, {2, 9, 5, {{3, "d"}}}}},
      {"small blocks merge across packets",
       {{false, {{1, "b"}}}, {true, {{2, "c"}}}, {true, {{3, "d"}}}},
       {{-1, 8, 4, {{1, "b"}, {2, "c"}}}, {2, 9, 5, {{3, "d"}}}}},
      {"two blocks a packet",
       {{false, {{1, d9}, {2, e9}}}, {true, {{3, f9}}}, {true, {{4, "g"}}}},
       {{0, 8, 4, {{1, d9}, {2, e9}}}, {-1, 8, 5, {{3, f9}}}, {2, 9, 6, {{4, "g"}}}}},
      {"a packet partly superseded",
       {{true, {{1, d9}, {2, e9}}}, {false, {{1, f9}}}, {true, {{3, "g"}}}},
       {{-1, 8, 4, {{2, e9}}}, {1, 8, 5, {{1, f9}}}, {2, 9, 6, {{3, "g"}}}}},
      {"a packet with a record beyond its count",
       {{false, {{1, b}, {2, "x"}}, 1}, {true, {{3, c}}}, {true, {{4, "g"}}}},
       {{-1, 8, 4, {{1, b}}}, {-1, 8, 5, {{3, c}}}, {2, 9, 6, {{4, "g"}}}}},
  };
  uint32_t idx = 0; // the stream takes increasing indexes only
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    meta(++idx, 64, 32, 16); // 8 blocks; a new meta drops the previous screen
    auto slow = subscribe(idx, 0x10002, true);
    receive(blocksPacket(true, ++idx, {{0, "a"}})); // frame 1: sent, then the subscriber pauses
    const uint32_t shift = idx - 2;
    slow->drain();
    std::vector<P2PStrmData*> received;
    for (const In& p : cs.packets) {
      idx += static_cast<uint32_t>(p.blocks.size());
      received.push_back(blocksPacket(p.eof, idx, p.blocks));
      if (p.claimed) received.back()->setBlockCount(static_cast<uint16_t>(p.claimed));
      received.back()->addRef(); // kept to compare with what is sent
      receive(received.back());
    }
    EXPECT_TRUE(slow->data().empty());
    stream->onSubscriberAllBuffersWriten(slow.get());
    std::vector<P2PStrmData*> got = slow->data();
    ASSERT_EQ(cs.expected.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i) {
      const Sent& want = cs.expected[i];
      SCOPED_TRACE(i);
      if (want.same >= 0) {
        EXPECT_EQ(received[static_cast<size_t>(want.same)], got[i]);
      } else {
        for (P2PStrmData* r : received)
          EXPECT_NE(r, got[i]);
        EXPECT_EQ(want.kind == 9, got[i]->isNoDelay());
      }
      EXPECT_EQ(want.kind, got[i]->kind());
      EXPECT_EQ(want.index + shift, got[i]->index());
      EXPECT_EQ(want.blocks, readBlocks(got[i]));
      EXPECT_EQ(1u, got[i]->cnfId());
      EXPECT_EQ(2u, got[i]->strmId());
      EXPECT_EQ(got[i]->bufferSize(), got[i]->packetLength());
    }
    stream->unSubscribeAll();
    for (P2PStrmData* r : received)
      r->release();
  }
}

// A kept block uses the bytes inside the packet that brought it, holding the
// packet, unless that packet is over 4096 bytes and over 4 times the block's
// record: then the block is copied and the packet is not held. A packet whose
// blocks were all replaced is released.
TEST_F(ScreenTest, KeptBlocksHoldOnlyPacketsOfBoundedSize) {
  struct Case {
    const char* name;
    unsigned blocks, size;
    int held; // references the kept blocks hold
  };
  const Case cases[] = {
      {"one block of 1000 bytes", 1, 1000, 1},
      {"9 blocks of 200 bytes", 9, 200, 9},
      {"20 blocks of 200 bytes: 4104 bytes", 20, 200, 0},
      {"one block of 5000 bytes", 1, 5000, 1},
  };
  uint32_t idx = 0;
  auto blocksSeenByALateSubscriber = [&](uint32_t from, unsigned below) {
    auto late = subscribe(from);
    Blocks seen;
    for (P2PStrmData* d : late->data())
      if (d->kind() == 8 || d->kind() == 9)
        for (auto& r : readBlocks(d))
          if (r.first < below) seen.push_back(r);
    stream->unSubscribeAll();
    return seen;
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    const uint32_t metaIdx = ++idx;
    meta(metaIdx, 160, 80, 16); // 50 blocks
    Blocks bl;
    for (unsigned i = 0; i < cs.blocks; ++i)
      bl.push_back({i, std::string(cs.size, static_cast<char>('a' + i))});
    idx += cs.blocks;
    P2PStrmData* p = blocksPacket(true, idx, bl);
    p->addRef();
    receive(p);
    receive(blocksPacket(true, ++idx, {{49, "z"}})); // the next frame: the pooled entry lets go
    EXPECT_EQ(1 + cs.held, p->refCount());
    EXPECT_EQ(bl, blocksSeenByALateSubscriber(metaIdx, cs.blocks));
    // Replace every block, then enough others for the superseded packets to
    // be released.
    for (unsigned round = 0; round < 40; ++round)
      for (unsigned i = 0; i < cs.blocks; ++i)
        receive(blocksPacket(false, ++idx, {{i, "r"}}));
    receive(blocksPacket(true, ++idx, {{49, "y"}}));
    receive(blocksPacket(true, ++idx, {{48, "x"}})); // only the newest frame as its packets
    Blocks replaced;
    for (unsigned i = 0; i < cs.blocks; ++i)
      replaced.push_back({i, "r"});
    EXPECT_EQ(replaced, blocksSeenByALateSubscriber(metaIdx, cs.blocks));
    EXPECT_EQ(1, p->refCount());
    p->release();
  }
}

// The accessors serve other threads (the stream's statistics, the tests'
// waits) while the loop receives: each reads what the receiving path wrote
// under the lock, or a counter the sending path bumps, without a race.
using VistrelSDMThreads = ScreenTest;

TEST_F(VistrelSDMThreads, AccessorsReadWhileTheLoopReceives) {
  constexpr uint32_t kFrames = 300;
  auto link = subscribe(0);
  std::atomic<bool> done{false};
  std::thread loop([&] {
    uint32_t idx = 0;
    for (uint32_t frame = 0; frame < kFrames; ++frame) {
      // A new screen every 50 frames, as a sharer that resizes sends.
      if (frame % 50 == 0) meta(++idx, frame % 100 == 0 ? 100 : 160, 50, 16);
      idx += 2;
      receive(blocksPacket(true, idx, {{0, "a"}, {1, "b"}}));
    }
    done = true;
  });
  uint32_t lastFrames = 0;
  while (!done) {
    const unsigned w = sdm->width();
    EXPECT_TRUE(w == 0 || w == 100 || w == 160) << w;
    EXPECT_LE(sdm->height(), 50u);
    EXPECT_LE(sdm->totalBlocks(), 50u);
    EXPECT_LE(sdm->eofIndex(), 3 * kFrames);
    const uint32_t frames = sdm->framesReceived();
    EXPECT_GE(frames, lastFrames) << "the count only grows";
    lastFrames = frames;
    EXPECT_LE(sdm->eofSent(), kFrames);
  }
  loop.join();
  EXPECT_EQ(kFrames, sdm->framesReceived());
  EXPECT_EQ(kFrames, sdm->eofSent()) << "one end of frame passed to the subscriber per frame";
  EXPECT_EQ(160u, sdm->width());
  stream->unSubscribeAll();
}
