/*
 * Exercises streams, nodes and the packet-keeping data manager without a network. Packets are
 * passed to the stream by direct calls, and its output is read back from queues: toServer,
 * toSeeder and the packets held by each QueueLink. Time comes from TestClock, which the tests set
 * by hand, so waiting periods are exact. A recording data manager writes its calls as short
 * strings into the stream's log, which shows both what was called and in which order. Nodes and
 * streams are counted objects, and each test releases those it made.
 */
#include "DP/AbstractSDM.h"
#include "DP/ControlPackets.h"
#include "DP/TestSDM.h"
#include "Exception/Exception.h"
#include "Log/LogCapture.h"
#include "StreamTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace DP::Packets;
using DPTest::QueueLink;
using DPTest::SubscriberProtocol;
using DPTest::TestClock;
using DPTest::TestNode;
using DPTest::TestStream;

namespace {

// Records what the stream hands its data manager.
class RecordingSDM : public DP::AbstractSDM {
public:
  explicit RecordingSDM(DP::BaseStream* s, std::vector<std::string>* log)
      : DP::AbstractSDM(s), m_log(log) {}
  // 42 is a marker value: finding it in the sent packet proves that the manager was asked before
  // the packet went out.
  void fixUpSubscribedPacket(P2PStrmSubscribed* p) override { p->setFirstIdx(42); }
  void onNewSubscriber(DP::StreamSubscriber*, unsigned from) override {
    m_log->push_back("new:" + std::to_string(from));
  }
  void onStrmData(P2PStrmData* d) override {
    m_log->push_back("data:" + std::to_string(d->index()));
  }
  void onStrmZeroData(P2PStrmData*) override { m_log->push_back("zero"); }
  // Logs the refused index and the last accepted one, so "ignore:3/4" is packet 3 arriving when 4
  // was already taken.
  void onIgnorePacket(P2PStrmData* d, unsigned last) override {
    m_log->push_back("ignore:" + std::to_string(d->index()) + "/" + std::to_string(last));
  }
  void onDataLost(unsigned a, unsigned b) override {
    m_log->push_back("lost:" + std::to_string(a) + "-" + std::to_string(b));
  }
  void onDataAck(DP::StreamSubscriber*, P2PStrmDataAck* a) override {
    m_log->push_back("ack:" + std::to_string(a->index()));
  }
  void onUnsubscribe(DP::StreamSubscriber*) override { m_log->push_back("unsub"); }

private:
  // Points into the RecordingStream that made this manager, so no callback may come after that
  // stream's log has been destroyed.
  std::vector<std::string>* m_log;
};

// The log is a member of the derived class and is therefore destroyed before the TestStream part.
// Any unsubscription has to happen before the last release, as the fixture's destructor arranges.
class RecordingStream : public TestStream {
public:
  RecordingStream(DP::BaseNode* origin) : TestStream(1, 2, 7, origin) {}
  DP::AbstractSDM* createSDM(unsigned) override { return new RecordingSDM(this, &log); }
  std::vector<std::string> log;
};

struct Fixture : ::testing::Test {
  // createDataManagers() is called on the finished object, so the virtual createSDM() reaches the
  // override. The clock starts at 1000, which leaves it well defined for tests that only advance
  // it.
  Fixture() : origin(new TestNode(10)), stream(new RecordingStream(origin)) {
    stream->createDataManagers();
    TestClock::now = 1000;
  }
  ~Fixture() override {
    stream->unSubscribeAll(); // while the recording manager's log still exists
    stream->release();
    origin->release();
  }
  // The queue is not emptied between steps, so tests compare this count before and after a call
  // instead of expecting a fixed number.
  unsigned joinsSent() const {
    unsigned n = 0;
    for (auto* p : stream->toServer)
      if (p->type() == StrmJoined::TYPE) ++n;
    return n;
  }
  // Has to stay declared before the stream: members are initialized in this order, and the
  // stream's initializer uses the origin.
  TestNode* origin;
  RecordingStream* stream;
};

using BaseStreamTest = Fixture;

} // namespace

// Seven packets give eight entries, because 4 after 2 is reported as a gap and then still
// delivered. "lost:2-4" names the packets on both sides of the gap; the missing one is 3. Repeated
// 4 and late 3 are ignored, index 0 takes its own path, and neither moves the last index, so 5
// follows 4 without another gap.
TEST_F(BaseStreamTest, SequenceCheck) {
  const uint32_t seq[] = {1, 2, 4, 4, 0, 3, 5};
  for (uint32_t q : seq) {
    P2PStrmData* d = DPTest::makeData(4, q, {1});
    stream->onDataReceive(d);
    // The test gives up its own reference after each call; a manager that wants to keep a packet
    // needs one of its own.
    d->release();
  }
  EXPECT_EQ((std::vector<std::string>{"data:1", "data:2", "lost:2-4", "data:4", "ignore:4/4",
                                      "zero", "ignore:3/4", "data:5"}),
            stream->log);
  EXPECT_EQ(5u, stream->lastIdx());
}

TEST_F(BaseStreamTest, SubscriberTable) {
  LogTest::ScopedCapture log(Log::WRN);
  auto* pa = new SubscriberProtocol();
  auto* pb = new SubscriberProtocol();
  auto a = QueueLink::create(pa);
  auto b = QueueLink::create(pb);

  EXPECT_TRUE(stream->subscribe(a.get(), 5));
  // The refused call leaves the first subscription as it was: the link has one P2PStrmSubscribed,
  // the manager one "new:5", and the log one warning.
  EXPECT_FALSE(stream->subscribe(a.get(), 6)); // twice on one link
  EXPECT_TRUE(stream->subscribe(b.get(), 0));
  EXPECT_EQ(2u, stream->subscriberCount());
  // One P2PStrmSubscribed per accepted subscription, filled by the manager.
  ASSERT_EQ(1u, a->packets(P2PStrmSubscribed::TYPE).size());
  auto* sp = static_cast<P2PStrmSubscribed*>(a->packets(P2PStrmSubscribed::TYPE)[0]);
  EXPECT_EQ(42u, sp->firstIdx());
  EXPECT_EQ(DP::BaseStream::UNKNOWN_LEVEL, sp->level());
  EXPECT_EQ(2000000u, sp->delay());
  EXPECT_EQ(1u, pa->subscribed.count(stream));
  EXPECT_EQ(1u, log->texts().size());
  EXPECT_NE(std::string::npos,
            log->texts()[0].find(") - connection already subscribed for stream 2: 'test'"));

  // With false the entry goes and the manager hears of it, but the protocol still lists the
  // stream. That is why the set checked next still has one element.
  stream->unSubscribe(a.get(), false); // the protocol is not told
  EXPECT_EQ(1u, pa->subscribed.size());
  // The flag asks for the protocol to be told, but without an entry the call ends early and
  // unsubscribeCalls stays 0.
  stream->unSubscribe(a.get(), true); // gone already: nothing
  EXPECT_EQ(0, pa->unsubscribeCalls);
  stream->unSubscribeAll();
  EXPECT_EQ(0u, stream->subscriberCount());
  EXPECT_TRUE(pb->subscribed.empty());
  // The two "unsub" entries belong to a, removed by hand, and b, removed by unSubscribeAll(). The
  // refused subscription and the repeated removal left no trace.
  EXPECT_EQ((std::vector<std::string>{"new:5", "new:0", "unsub", "unsub"}), stream->log);
}

// A stream counts as active when at least one subscribed link is ready. Readiness of a link
// without a subscription has no effect, as the first case shows with both links ready and none
// subscribed.
TEST_F(BaseStreamTest, ActiveSubscribers) {
  auto a = QueueLink::create(new SubscriberProtocol());
  auto b = QueueLink::create(new SubscriberProtocol());
  struct Case {
    bool subA, subB, readyA, readyB, active;
  };
  const Case cases[] = {
      {false, false, true, true, false}, {true, false, true, true, true},
      {true, false, false, true, false}, {true, true, false, true, true},
      {true, true, false, false, false},
  };
  for (const Case& c : cases) {
    // The table outlives a round, so it is emptied first; otherwise a subscription of the previous
    // case would decide this one.
    stream->unSubscribeAll();
    if (c.subA) stream->subscribe(a.get(), 0);
    if (c.subB) stream->subscribe(b.get(), 0);
    // subscriber() gives null for a link the case did not subscribe.
    if (auto* s = stream->subscriber(a.get())) s->ready = c.readyA;
    if (auto* s = stream->subscriber(b.get())) s->ready = c.readyB;
    EXPECT_EQ(c.active, stream->isHaveActiveSubscribers());
  }
  // Both links are locals and are destroyed before the fixture's destructor runs, so they have to
  // leave the table here.
  stream->unSubscribeAll();
}

TEST_F(BaseStreamTest, SeederRoundTripRingAndAnnounceRule) {
  LogTest::ScopedCapture log(Log::WRN);
  TestNode* seeder = new TestNode(20);
  auto link = QueueLink::create();
  // The seeder gets its link before onSubscribed(), so the stream finds it there and takes it as
  // the seeder link.
  seeder->replaceP2PConnection(link.get());
  // The seeder reports level 3 and delay 100. The stream places itself one level below, at 4, and
  // keeps 100 as its upstream delay.
  P2PStrmSubscribed sub(1, 2, 0, 3, 100);
  stream->onSubscribed(&sub, seeder);
  EXPECT_EQ(4, stream->level());
  EXPECT_EQ(100u, stream->upstreamDelay());
  EXPECT_EQ(20u, stream->seederId());
  EXPECT_EQ(link.get(), stream->seederLink());
  EXPECT_EQ(1u, joinsSent()); // the new seeder is announced

  // linkDelay is the average that was last announced, not the current one, and new averages are
  // compared with it. A new announcement needs more than 29999 ms since the last one and a large
  // enough change. From 40 to 80 the change is 40 * 200 / (40 + 80) = 66 percent; from 80 to 88
  // integer division gives 9, which is too little.
  struct Step {
    uint32_t advanceMs;
    uint32_t sample;
    uint32_t avg; // average over the last five samples
    bool announced;
    uint32_t linkDelay;
  };
  const Step steps[] = {
      {0, 40, 40, true, 40},         // the first sample is announced at once
      {1000, 100, 70, false, 40},    // too early
      {31000, 100, 80, true, 80},    // 30 s passed, +40 ms, 66 % of the mean
      {31000, 82, 80, false, 80},    // no change
      {31000, 120, 88, false, 80},   // +8 ms but under 10 % ... (8*200/168 = 9)
      {31000, 200, 120, true, 120},  // ring now 100,100,82,120,200
      {0, 200, 140, false, 120},     // ring drops the oldest 100: too early
      {29999, 200, 160, false, 120}, // exactly 29999 ms is not more than 29999
      {1, 200, 184, true, 184},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.sample);
    TestClock::now += s.advanceMs;
    // Read anew in each step, so that an announcement of an earlier step is not counted again.
    const unsigned before = joinsSent();
    P2PStrmStat stat(1, 2, s.sample);
    stream->onStat(&stat, link.get());
    EXPECT_EQ(s.avg, stream->statAvg());
    EXPECT_EQ(s.announced ? before + 1 : before, joinsSent());
    EXPECT_EQ(s.linkDelay, stream->linkDelay());
  }
  // These cover all nine samples, while the average covers five. The first sample, 40, has long
  // left the ring but is still the minimum.
  EXPECT_EQ(40u, stream->statMin());
  EXPECT_EQ(200u, stream->statMax());
  EXPECT_EQ(9u, stream->statCount());

  // A report from another link is logged and changes nothing.
  auto other = QueueLink::create();
  P2PStrmStat stray(1, 2, 5);
  const unsigned n = stream->statCount();
  stream->onStat(&stray, other.get());
  EXPECT_EQ(n, stream->statCount());
  EXPECT_NE(std::string::npos,
            log->texts().back().find("BaseStream::onStat() - receive stat from"));

  // Same link again with samples: announce only when asked.
  const unsigned before = joinsSent();
  // The link is the one already in use, so the collected statistics stay and the flag alone
  // decides whether a StrmJoined goes out.
  stream->onSeederConnectionUpdated(seeder, false);
  EXPECT_EQ(before, joinsSent());
  stream->onSeederConnectionUpdated(seeder, true);
  EXPECT_EQ(before + 1, joinsSent());

  // Losing the link resets the statistics and the link delay.
  seeder->replaceP2PConnection(nullptr);
  stream->onSeederConnectionUpdated(seeder, false);
  EXPECT_EQ(0u, stream->statCount());
  EXPECT_EQ(0u, stream->linkDelay());
  EXPECT_EQ(nullptr, stream->seederLink());
  EXPECT_EQ("BaseStream::onSeederConnectionUpdated() - seederNode not have a connection !!!",
            log->texts().back());
  seeder->release();
}

TEST_F(BaseStreamTest, JoinPacketCarriesLevelAndDelay) {
  TestNode* seeder = new TestNode(20);
  P2PStrmSubscribed sub(1, 2, 0, 0x7FFFFFFF, 30); // a level at the top of the range
  stream->onSubscribed(&sub, seeder);
  ASSERT_FALSE(stream->toServer.empty());
  auto* j = static_cast<StrmJoined*>(stream->toServer.back());
  EXPECT_EQ(2u, j->strmId());
  EXPECT_EQ(1u, j->cnfId());
  EXPECT_EQ(20u, j->sn());
  EXPECT_EQ(0u, j->ln());
  // The stream's level is the seeder's plus one. 0x7FFFFFFF + 1 gives the bit pattern 0x80000000,
  // so the packet carries the most negative 32-bit value rather than a level capped at the top.
  EXPECT_EQ(static_cast<int32_t>(0x80000000u), j->level());
  EXPECT_EQ(30u, j->delay()); // no link: link delay 0
  seeder->release();
}

TEST_F(BaseStreamTest, PongAnswersWithStatAndAckGoesToManager) {
  auto a = QueueLink::create(new SubscriberProtocol());
  stream->subscribe(a.get(), 0);
  TestClock::now = 5000;
  // The pong carries the time 4970 and the clock stands at 5000, so the P2PStrmStat sent back on
  // the same link reports 30 ms.
  P2PStrmPong pong(1, 2, 4970);
  stream->onPong(&pong, a.get());
  auto stats = a->packets(P2PStrmStat::TYPE);
  ASSERT_EQ(1u, stats.size());
  EXPECT_EQ(30u, static_cast<P2PStrmStat*>(stats[0])->rtt());
  P2PStrmDataAck ack(1, 2, 9);
  stream->onDataAck(a.get(), &ack);
  EXPECT_EQ("ack:9", stream->log.back());
  // An acknowledgement made by this stream goes upstream to the seeder, while the received one
  // above went to the manager.
  stream->sendDataAck(11);
  ASSERT_EQ(1u, stream->toSeeder.size());
  EXPECT_EQ(11u, static_cast<P2PStrmDataAck*>(stream->toSeeder[0])->index());
}

TEST_F(BaseStreamTest, NodeMapFromStreamInfoAndJoins) {
  StrmInfo info;
  info.addSNMEntry(KVPacket::KEY_SNM_ENTRY, DP::SNMEntry(5, 10, 1, 40));
  info.addUint32(KVPacket::KEY_SNM_ENTRY, 3); // wrong type: skipped
  info.addSNMEntry(KVPacket::KEY_SNM_ENTRY, DP::SNMEntry(6, 5, 2, 90));
  stream->loadInfo(&info);
  StrmJoined j;
  j.setLn(6);
  j.setSn(0);
  j.setLevel(-1);
  stream->onStreamJoined(&j); // seeder 0, level -1: removes node 6
  // Taken after the last call that changes the map and held until the end of the test, so the
  // reads below see one state.
  Utils::SharedLockGuard lock(stream->nodeMapMutex());
  EXPECT_EQ(1u, stream->nodeMap().size());
  EXPECT_EQ(10u, stream->nodeMap().seeder4(5));
  EXPECT_EQ(40u, stream->nodeMap().delay4(5));
}

// Manager creation is a step of its own after construction, so its failure leaves a complete
// object that still has to be released. After the release the origin lists no stream.
TEST(BaseStream, TypeWithoutManagerCannotBeCreated) {
  TestNode* origin = new TestNode(1);
  TestStream* s = new TestStream(1, 2, 3, origin);
  try {
    s->createDataManagers();
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ("BaseStream::BaseStream() - can't create SDM for stream type 3", e.what());
  }
  s->release();
  EXPECT_EQ(nullptr, origin->myStreams());
  origin->release();
}

TEST(BaseNode, KeysShortNameUseCountAndStreams) {
  struct Case {
    const char* name;
    const char* shortName;
  };
  // The short name is the part before the first colon. Without a colon it is empty rather than the
  // whole name, and a colon in first place gives an empty one too.
  const Case cases[] = {{"alice:desk:1", "alice"}, {"bob", ""}, {":x", ""}, {"a:", "a"}};
  for (const Case& c : cases) {
    TestNode* n = new TestNode(3);
    NodeInfo info;
    info.addCString(KVPacket::KEY_NAME, c.name);
    info.addUint32(KVPacket::KEY_NODE_FLAGS, 2);
    info.addUint32(KVPacket::KEY_NODE_VALUE, 77);
    info.addUint32(KVPacket::KEY_NET_ID, 5); // left to the session's node
    n->loadFrom(&info);
    EXPECT_EQ(c.name, n->name());
    EXPECT_EQ(c.shortName, n->shortName());
    EXPECT_TRUE(n->isSystemProxy());
    EXPECT_EQ(77u, n->nodeValue());
    // Loading several pairs counts as one change.
    EXPECT_EQ(1, n->infoChanged);
    n->release();
  }

  LogTest::ScopedCapture log(Log::PNC);
  TestNode* n = new TestNode(4);
  n->addUse();
  n->addUse();
  n->releaseUse();
  EXPECT_EQ(0, n->unusedCalls);
  // The second release brings the use count from 1 to 0, and only then is the node reported
  // unused.
  n->releaseUse();
  EXPECT_EQ(1, n->unusedCalls);

  TestStream* s1 = new TestStream(1, 1, 1, n);
  TestStream* s2 = new TestStream(1, 2, 1, n);
  s1->createDataManagers();
  s2->createDataManagers();
  auto link = QueueLink::create();
  n->replaceP2PConnection(link.get());
  // Both streams existed before the link did, so each one's receiving manager is told of a single
  // change, from no link to this one.
  for (TestStream* s : {s1, s2}) {
    auto* rdm = static_cast<DPTest::TestRDM*>(s->rdm());
    ASSERT_EQ(1u, rdm->changes.size());
    EXPECT_EQ(nullptr, rdm->changes[0].first);
    EXPECT_EQ(link.get(), rdm->changes[0].second);
  }
  // A stream made once the node has a link learns it at once.
  TestStream* s3 = new TestStream(1, 3, 1, n);
  s3->createDataManagers();
  EXPECT_EQ(1u, static_cast<DPTest::TestRDM*>(s3->rdm())->changes.size());
  s1->release();
  n->delMyStream(s1); // already gone: logged, nothing changes
  EXPECT_EQ(1u, log->texts().size());
  // The node's list starts with the stream made last, so s3 is at its head while s2 is still in
  // the list.
  EXPECT_EQ(s3, n->myStreams());
  s2->release();
  s3->release();
  EXPECT_EQ(nullptr, n->myStreams());
  n->release();
}

TEST(TestSDM, KeepsTheLastFivePackets) {
  TestNode* origin = new TestNode(1);
  TestStream* s = new TestStream(1, 2, 1, origin);
  s->createDataManagers();
  // Eight packets go in and five stay, so 4 to 8 are kept and 1 to 3 are dropped.
  for (uint32_t i = 1; i <= 8; ++i) {
    P2PStrmData* d = DPTest::makeData(4, i, {static_cast<uint8_t>(i)});
    s->onDataReceive(d);
    d->release();
  }
  auto* sdm = static_cast<DP::TestSDM*>(s->sdm());
  EXPECT_EQ(5u, sdm->keptCount());
  auto late = QueueLink::create(new SubscriberProtocol());
  // The second argument is the last index the subscriber already has. After 6 it is sent 7 and 8,
  // while firstIdx still tells it that the oldest kept packet is 4.
  s->subscribe(late.get(), 6);
  auto* subd = static_cast<P2PStrmSubscribed*>(late->packets(P2PStrmSubscribed::TYPE)[0]);
  EXPECT_EQ(4u, subd->firstIdx());
  auto got = late->data();
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ(7u, got[0]->index());
  EXPECT_EQ(8u, got[1]->index());
  auto newest = QueueLink::create(new SubscriberProtocol());
  // A subscriber that already has the newest packet gets no old data.
  s->subscribe(newest.get(), 8);
  EXPECT_TRUE(newest->data().empty());
  s->release();
  origin->release();
}
