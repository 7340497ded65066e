/*
 * Tests how sent stream data is kept until it is acknowledged, the defaults and helpers of the
 * manager around it, and the table of node-to-node values. The buffer holds its own reference to
 * each packet it accepts, next to the one the test got from creating it, so the tests release
 * theirs separately. Whatever is sent lands in a QueueLink, where its order and bytes can be
 * examined.
 */
#include "DP/N2NMap.h"
#include "DP/RDataBuffer.h"
#include "DP/RDataManager.h"
#include "Log/LogCapture.h"
#include "PacketTestUtil.h"
#include "StreamTestSupport.h"

#include <gtest/gtest.h>

using DP::Packets::P2PStrmRData;
using DP::Packets::P2PStrmRDataAck;

namespace {

// The caller owns the one reference the new packet starts with. Sender 77 returns in the expected
// log lines and, as 4d, in the acknowledgement's bytes.
P2PStrmRData* rdata(uint32_t index, bool ack = true) {
  auto* p = new P2PStrmRData(2, "hi");
  p->setCnfId(1);
  p->setStrmId(2);
  p->setSenderId(77);
  p->setIndex(index);
  p->setAckRequest(ack);
  return p;
}

// Makes updateN0Connection callable from the tests; the name given here becomes part of the
// manager's log lines.
struct ExposedRDM : DP::RDataManager {
  ExposedRDM() : DP::RDataManager("TestManager") {}
  using DP::RDataManager::updateN0Connection;
};

} // namespace

TEST(RDataBuffer, AcceptsOnlyTheNextIndex) {
  LogTest::ScopedCapture log(Log::WRN | Log::PNC | Log::DBG);
  DP::RDataBuffer buf;
  struct Step {
    uint32_t index;
    bool accepted;
    unsigned level; // of the log line, 0 for none
    const char* text;
  };
  // The first packet sets the starting point, so 7 is taken and 8 expected next. A second 8 lies
  // behind the expected 9 and is only a warning, while 10 would leave a gap and is logged at the
  // PNC level. The rows share one buffer and depend on their order.
  const Step steps[] = {
      {7, true, Log::DBG, "Init RDataBuffer with IDX 7"},
      {8, true, 0, ""},
      {8, false, Log::WRN, "DP ignore RData from 77, idx 8 (expected 9)"},
      {10, false, Log::PNC, "DP ignore RData from 77, idx 10 (expected 9)"},
  };
  std::vector<P2PStrmRData*> made;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.index);
    log->clear();
    P2PStrmRData* p = rdata(s.index);
    made.push_back(p);
    EXPECT_EQ(s.accepted, buf.addPacket(p));
    auto entries = log.handler().entries();
    std::vector<LogTest::Entry> own;
    // Other log lines may turn up in the capture, so only those that mention RData are counted.
    for (auto& e : entries)
      if (e.text.find("RData") != std::string::npos) own.push_back(e);
    if (s.level) {
      ASSERT_EQ(1u, own.size());
      EXPECT_EQ(s.level, own[0].level);
      EXPECT_EQ(s.text, own[0].text);
    } else {
      EXPECT_TRUE(own.empty());
    }
  }
  // The two refused packets changed neither the size nor the expected index.
  EXPECT_EQ(2u, buf.size());
  EXPECT_EQ(9u, buf.expected());
  // Only the newest packet still asks for an acknowledgement.
  EXPECT_FALSE(made[0]->isAckRequested());
  EXPECT_FALSE(made[0]->isNoDelay());
  EXPECT_TRUE(made[1]->isAckRequested());
  EXPECT_TRUE(made[1]->isNoDelay());
  EXPECT_EQ(2, made[0]->refCount()); // ours + the buffer's
  EXPECT_EQ(1, made[2]->refCount()); // refused: ours only

  // The given index is included: 7 and 8 both go, and the buffer's references with them.
  buf.clearTo(8);
  EXPECT_EQ(0u, buf.size());
  EXPECT_EQ(2u, buf.acknowledged());
  EXPECT_EQ(1, made[0]->refCount());
  for (auto* p : made)
    p->release();
}

TEST(RDataBuffer, ClearToStopsAtTheFirstNewerPacket) {
  DP::RDataBuffer buf;
  for (uint32_t i = 1; i <= 4; ++i) {
    P2PStrmRData* p = rdata(i);
    ASSERT_TRUE(buf.addPacket(p));
    p->release();
  }
  buf.clearTo(2);
  EXPECT_EQ(2u, buf.size());
  EXPECT_EQ(3u, buf.front()->index());
  // A late acknowledgement for an older index finds 3 at the front and removes nothing.
  buf.clearTo(1);
  EXPECT_EQ(2u, buf.size());
}

TEST(RDataBuffer, SendAllRetransmitsOldestFirst) {
  DP::RDataBuffer buf;
  for (uint32_t i = 3; i <= 5; ++i) {
    P2PStrmRData* p = rdata(i);
    ASSERT_TRUE(buf.addPacket(p));
    p->release();
  }
  auto link = DPTest::QueueLink::create();
  // Sending does not use up the buffer's own references, so the same packets could be sent again.
  buf.sendAll(link.get());
  auto sent = link->packets(P2PStrmRData::TYPE);
  ASSERT_EQ(3u, sent.size());
  for (unsigned i = 0; i < 3; ++i)
    EXPECT_EQ(3u + i, static_cast<P2PStrmRData*>(sent[i])->index());
  EXPECT_EQ(3u, buf.size()); // still kept until acknowledged
}

TEST(RDataManager, DefaultsAndAck) {
  LogTest::ScopedCapture log(Log::PNC);
  ExposedRDM m;
  P2PStrmRData* p = rdata(12);
  // sendNewData() gives back one reference even though it refuses the packet; without this extra
  // one p would be gone before the calls below.
  p->addRef();
  m.sendNewData(p, true); // refused and released
  EXPECT_EQ(1, p->refCount());
  m.onNewDataReceived(p, nullptr);
  EXPECT_EQ((std::vector<std::string>{"DP::TestManager::sendNewData - not supported",
                                      "DP::TestManager::onNewDataReceived - not supported"}),
            log->texts());
  auto link = DPTest::QueueLink::create();
  DP::RDataManager::doSendACK(p, link.get());
  auto acks = link->packets(P2PStrmRDataAck::TYPE);
  ASSERT_EQ(1u, acks.size());
  // The acknowledgement repeats the ids 1 and 2, the sender 77 (4d) and the index 12 (0c) of the
  // packet it answers; 1c is its full size of 28 bytes.
  EXPECT_EQ(DPTest::hex("1c 00 00 00 10 10 00 00 01 00 00 00 02 00 00 00 4d 00 00 00 00 00 00 00 "
                        "0c 00 00 00"),
            DPTest::bytesOf(*acks[0]));
  p->release();
}

TEST(RDataManager, UpdateN0Connection) {
  ExposedRDM m;
  auto a = DPTest::QueueLink::create();
  auto b = DPTest::QueueLink::create();
  boost::shared_ptr<ASIO::IOStream> dst;
  struct Step {
    ASIO::IOStream* lost;
    ASIO::IOStream* now;
    bool changed;
    ASIO::IOStream* after;
  };
  // dst carries over from row to row. A new connection replaces the current one at once, but a
  // loss counts only if it names the current one: losing a after b took over must not drop b.
  const Step steps[] = {
      {nullptr, a.get(), true, a.get()},
      {nullptr, b.get(), true, b.get()},
      {a.get(), nullptr, false, b.get()}, // not the current one: ignored
      {b.get(), nullptr, true, nullptr},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(s.changed, m.updateN0Connection(dst, s.lost, s.now));
    EXPECT_EQ(s.after, dst.get());
  }
}

// An unknown key gives an entry with pings of -1, which sets "not measured" apart from a ping of
// 0.
TEST(N2NMap, DefaultEntryAndUpdates) {
  DP::N2NMap map;
  DP::N2NEntry e = map.get(5);
  EXPECT_EQ(0, e.vbBalance);
  EXPECT_FALSE(e.connected);
  EXPECT_EQ(-1, e.pingMin);
  EXPECT_EQ(-1, e.pingAvg);
  EXPECT_EQ(-1, e.pingMax);
  map.update(5, 3, true, 10, 20, 30);
  // The second update replaces the entry as a whole: the balance becomes -2, not 3 - 2 = 1, and
  // the size stays 1.
  map.update(5, -2, true, 11, 21, 31);
  DP::N2NMap copy(map);
  e = copy.get(5);
  EXPECT_EQ(-2, e.vbBalance);
  EXPECT_TRUE(e.connected);
  EXPECT_EQ(11, e.pingMin);
  EXPECT_EQ(21, e.pingAvg);
  EXPECT_EQ(31, e.pingMax);
  EXPECT_EQ(1u, copy.size());
}
