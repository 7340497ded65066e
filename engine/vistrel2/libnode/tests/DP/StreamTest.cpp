// DP::Stream: seeder bookkeeping, subscribers, declines, timers and the
// journal, driven on the session's loop over real loopback links.

#include "StreamTestFixture.h"

#include "DP/CnfManager.h"
#include "DP/ControlPackets.h"
#include "DP/Limits.h"
#include "DP/P2PPackets.h"
#include "DP/PathFinder.h"
#include "DP/RDataReceiver.h"
#include "DP/RDataSender.h"
#include "DP/StrmList.h"

#include <boost/system/error_code.hpp>

#include <list>

namespace StreamTest {
namespace {

using namespace DP;
using namespace DP::Packets;

const boost::system::error_code kFired; // a wait that expired normally

class StreamEdges : public Fixture {
protected:
  static constexpr uint32_t PROXY = 20;
  static constexpr uint32_t PROXY2 = 21;
  static constexpr uint32_t PEER = 30;
  static constexpr uint32_t ORIGIN = 40;

  bool indexed(uint32_t did, uint32_t strmId) {
    return run([&] {
      std::list<StreamId> ids;
      session->pathFinder()->node2Streams().loadStreamIds4Node(did, ids);
      for (const StreamId& id : ids)
        if (id.strmId == strmId) return true;
      return false;
    });
  }
};

TEST_F(StreamEdges, OwnOriginHasLevelZeroDelayZeroAndNoSeeder) {
  RefObj::Ptr<Stream> own = startStream(5, MY);
  addNode(ORIGIN, 1, false);
  RefObj::Ptr<Stream> other = startStream(6, ORIGIN);
  ASSERT_TRUE(own);
  ASSERT_TRUE(other);
  EXPECT_TRUE(own->isMy());
  EXPECT_EQ(0, own->level());
  EXPECT_EQ(0u, own->delay());
  EXPECT_NE(nullptr, dynamic_cast<RDataReceiver*>(own->rdm()));
  EXPECT_FALSE(other->isMy());
  EXPECT_EQ(-1000000, other->level());
  EXPECT_EQ(2000000u, other->delay());
  EXPECT_NE(nullptr, dynamic_cast<RDataSender*>(other->rdm()));

  // A proxy that has the stream: the path finder still leaves the own stream alone.
  addNode(PROXY, 0, true);
  connect(PROXY);
  joined(own.get(), PROXY, MY, 1);
  run([&] {
    session->pathFinder()->fixUpStream(own.get());
    return 0;
  });
  EXPECT_TRUE(own->currentSeeder().empty());
  EXPECT_TRUE(own->selectedSeeder().empty());
}

TEST_F(StreamEdges, NonPreferredNodeWaitsForPeersBeforeLoadingSystemProxy) {
  addNode(ORIGIN, 9, false);
  addNode(PEER, 1, false); // a peer ranks above this node: it is not preferred
  addNode(PROXY, 0, true);
  addNode(PROXY2, 0, true);
  Link proxy = connect(PROXY);
  RefObj::Ptr<Stream> s = startStream(5, ORIGIN);
  joined(s.get(), PROXY, ORIGIN, 1);
  RefObj::Ptr<Conference> cnf = conference();

  Clock::now += 400;
  run([&] {
    bool create = false;
    CnfNode p = cnf->nodeList().node(PROXY, create);
    EXPECT_TRUE(s->selectSeeder(p) || s->selectedSeeder().did() == PROXY);
    s->updateSeeder(false);
    return 0;
  });
  EXPECT_EQ(1100, s->seederTimerMs());
  EXPECT_EQ(0u, s->selectedSeederSerial()) << "nothing sent yet";

  // The preferred seeder of its conference would not wait.
  Clock::now += 1000; // 1400 ms old
  run([&] {
    s->updateSeeder(false);
    return 0;
  });
  EXPECT_EQ(proxy.get()->id, s->selectedSeederSerial());
  auto sent = ofType(drain(proxy), P2PStrmSubscribe::TYPE);
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(CNF, sent[0].u32(8));
  EXPECT_EQ(5u, sent[0].u32(12));

  // With a connected current seeder a switch waits 200 ms.
  confirm(s.get(), PROXY, proxy);
  ASSERT_EQ(PROXY, s->currentSeeder().did());
  EXPECT_TRUE(s->selectedSeeder().empty());
  Link proxy2 = connect(PROXY2);
  joined(s.get(), PROXY2, ORIGIN, 1);
  run([&] {
    bool create = false;
    CnfNode p = cnf->nodeList().node(PROXY2, create);
    EXPECT_TRUE(s->selectSeeder(p));
    s->updateSeeder(false);
    return 0;
  });
  EXPECT_EQ(200, s->seederTimerMs());
  // Expiry: a proxy does not beat the current proxy; the selection is dropped.
  run([&] {
    s->iosUpdateSeeder(kFired);
    return 0;
  });
  EXPECT_EQ(-1, s->seederTimerMs());
  EXPECT_TRUE(s->selectedSeeder().empty());
  EXPECT_TRUE(ofType(drain(proxy2), P2PStrmSubscribe::TYPE).empty());
}

TEST_F(StreamEdges, PreferredNodeSubscribesToSystemProxyAtOnce) {
  addNode(MY, MY_PRIO, false);
  addNode(ORIGIN, 9, false);
  addNode(PROXY, 0, true);
  Link proxy = connect(PROXY);
  RefObj::Ptr<Stream> s = startStream(5, ORIGIN);
  // The tree entry re-examines the stream at once (age 0): this node is the
  // only peer of the conference, so preferred, and does not wait.
  joined(s.get(), PROXY, ORIGIN, 1);
  EXPECT_EQ(-1, s->seederTimerMs());
  EXPECT_EQ(PROXY, s->selectedSeeder().did());
  EXPECT_EQ(proxy.get()->id, s->selectedSeederSerial());
  EXPECT_EQ(1u, ofType(drain(proxy), P2PStrmSubscribe::TYPE).size());
}

TEST_F(StreamEdges, DeclineReason2FromCurrentSeederBarsIt120s) {
  addNode(ORIGIN, 9, false);
  addNode(PROXY, 0, true);
  addNode(PROXY2, 0, true);
  Link proxy = connect(PROXY);
  Link proxy2 = connect(PROXY2);
  RefObj::Ptr<Stream> s = startStream(5, ORIGIN);
  joined(s.get(), PROXY, ORIGIN, 1);
  Clock::now += 2000;
  confirm(s.get(), PROXY, proxy);
  ASSERT_EQ(PROXY, s->currentSeeder().did());
  joined(s.get(), PROXY2, ORIGIN, 1); // re-examined: the current proxy stays
  ASSERT_EQ(PROXY, s->currentSeeder().did());
  drain(proxy2);

  const uint32_t nowSec = static_cast<uint32_t>(Clock::now / 1000);
  run([&] {
    s->onStrmDecline(proxy.get(), 2);
    return 0;
  });
  RefObj::Ptr<Conference> cnf = conference();
  auto entry = [&](uint32_t did) {
    return run([&] {
      bool create = false;
      return cnf->nodeList().node(did, create);
    });
  };
  EXPECT_TRUE(s->currentSeeder().empty());
  EXPECT_EQ(2u, entry(PROXY).declineReason);
  EXPECT_EQ(nowSec + 120, entry(PROXY).declineExpiry);
  EXPECT_EQ(122000, s->declineTimerMs());
  // Re-examined at once: the other proxy is asked.
  EXPECT_EQ(PROXY2, s->selectedSeeder().did());
  EXPECT_EQ(1u, ofType(drain(proxy2), P2PStrmSubscribe::TYPE).size());

  // A re-examination before the expiry keeps the bar...
  Clock::now += 119000;
  run([&] {
    session->pathFinder()->fixUpStream(s.get());
    return 0;
  });
  EXPECT_EQ(2u, entry(PROXY).declineReason);
  // ...the one of the decline timer (122 s) finds it expired and clears it.
  Clock::now += 3000;
  run([&] {
    s->iosFixUpStream(kFired);
    return 0;
  });
  EXPECT_EQ(-1, s->declineTimerMs());
  EXPECT_EQ(0u, entry(PROXY).declineReason);
}

TEST_F(StreamEdges, DeclineReasonsTable) {
  struct Case {
    unsigned reason;
    uint32_t barSec;
    int64_t retryMs;
  } cases[] = {{1, 5, 7000}, {3, 5, 7000}, {2, 120, 122000}, {9, 30, 32000}};
  addNode(ORIGIN, 9, false);
  addNode(PEER, 1, false);
  RefObj::Ptr<Stream> s = startStream(5, ORIGIN);
  RefObj::Ptr<Conference> cnf = conference();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    const uint32_t expiry = run([&] {
      bool create = false;
      CnfNode n = cnf->nodeList().node(PEER, create);
      s->onStrmDecline(cnf.get(), n, c.reason);
      CnfNode after = cnf->nodeList().node(PEER, create);
      EXPECT_EQ(c.reason, after.declineReason);
      return after.declineExpiry;
    });
    EXPECT_EQ(static_cast<uint32_t>(Clock::now / 1000) + c.barSec, expiry);
    EXPECT_EQ(c.retryMs, s->declineTimerMs());
  }
}

TEST_F(StreamEdges, NoUploadBudgetDeclinesPeersButNotSystemProxies) {
  addNode(ORIGIN, 9, false);
  addNode(PEER, 1, false);
  addNode(PROXY, 0, true);
  Link peer = connect(PEER);
  Link proxy = connect(PROXY);
  RefObj::Ptr<Stream> s = startStream(5, ORIGIN);
  run([&] {
    session->limits()->take(session->limits()->budget());
    s->subscribeCon(peer.get(), 0);
    s->subscribeCon(proxy.get(), 0);
    return 0;
  });
  auto toPeer = drain(peer);
  ASSERT_EQ(1u, toPeer.size());
  EXPECT_EQ(P2PStrmDecline::TYPE, toPeer[0].type);
  EXPECT_EQ(2u, toPeer[0].u32(16));
  EXPECT_EQ(1u, ofType(drain(proxy), P2PStrmSubscribed::TYPE).size());
  EXPECT_EQ(1u, s->subscriberCount());
  EXPECT_EQ(1u, s->liveSubscriberCount());
  // A subscriber takes a unit of the budget.
  EXPECT_EQ(-1, session->limits()->budget());
  run([&] {
    session->limits()->release(20);
    return 0;
  });
}

TEST_F(StreamEdges, SubscriberReturningWithinDelayKeepsHadSubscribers) {
  addNode(ORIGIN, 9, false);
  addNode(PEER, 1, false);
  addNode(PROXY, 0, true);
  Link peer = connect(PEER);
  connect(PROXY);
  RefObj::Ptr<Stream> s = startStream(5, ORIGIN);
  joined(s.get(), PROXY, ORIGIN, 1);
  run([&] {
    session->pathFinder()->node2Streams().resetStream(CNF, 5);
    return 0;
  });
  ASSERT_FALSE(indexed(PROXY, 5));
  // The first subscriber sets the flag and re-examines the stream.
  run([&] {
    s->subscribeCon(peer.get(), 0);
    return 0;
  });
  EXPECT_TRUE(s->isHadSubscribers());
  EXPECT_TRUE(indexed(PROXY, 5));

  run([&] {
    session->pathFinder()->node2Streams().resetStream(CNF, 5);
    s->unSubscribe(peer.get(), true);
    return 0;
  });
  EXPECT_EQ(2500, s->hadSubscribersTimerMs());
  EXPECT_TRUE(s->isHadSubscribers());
  run([&] {
    s->subscribeCon(peer.get(), 0);
    return 0;
  });
  EXPECT_EQ(-1, s->hadSubscribersTimerMs()) << "cancelled";
  EXPECT_TRUE(s->isHadSubscribers());
  EXPECT_FALSE(indexed(PROXY, 5)) << "no re-examination";

  // Gone for good: the expiry clears the flag and re-examines.
  run([&] {
    s->unSubscribe(peer.get(), true);
    s->iosTimerExpired(kFired);
    return 0;
  });
  EXPECT_FALSE(s->isHadSubscribers());
  EXPECT_TRUE(indexed(PROXY, 5));
}

// A pending wait holds its stream: a stream that left its list and lost
// every other reference lives until the cancelled waits have completed.
TEST_F(StreamEdges, PendingTimersHoldTheirStream) {
  addNode(ORIGIN, 1, false);
  RefObj::Ptr<Stream> s = startStream(7, ORIGIN);
  ASSERT_TRUE(s);
  RefObj::Ptr<Conference> cnf = conference();
  const int32_t live = BaseStream::s_count.load();
  const bool heldAfterRelease = run([&] {
    s->resetHadSubscribersWithDelay(); // no subscriber: arms the 2.5 s timer
    EXPECT_EQ(2500, s->hadSubscribersTimerMs());
    EXPECT_TRUE(cnf->strmList().removeStream(7)); // closes: the wait is cancelled
    s.reset();
    // The cancelled wait's completion is still queued on this loop.
    return BaseStream::s_count.load() == live;
  });
  EXPECT_TRUE(heldAfterRelease);
  EXPECT_TRUE(testsupport::waitFor([&] { return BaseStream::s_count.load() == live - 1; }));
}

TEST_F(StreamEdges, JournalKeepsNewest250) {
  addNode(ORIGIN, 9, false);
  RefObj::Ptr<Stream> s = startStream(5, ORIGIN);
  run([&] {
    for (uint32_t i = 0; i < 251; ++i) {
      StrmJoined* p = new StrmJoined();
      p->setLn(1000 + i);
      s->pushJP(p);
    }
    return 0;
  });
  EXPECT_EQ(250u, s->journalSize());
  StrmJoined* oldest = s->popJP();
  ASSERT_NE(nullptr, oldest);
  EXPECT_EQ(1001u, oldest->ln());
  oldest->release();

  // Tree entries of stream information are bounded the same way.
  run([&] {
    for (uint32_t i = 0; i < 300; ++i) {
      SNMEntry e(2000 + i, ORIGIN, 1, 5);
      s->onSNMEntry(e);
    }
    return 0;
  });
  EXPECT_EQ(250u, s->journalSize());
  StrmJoined* p = s->popJP();
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(2050u, p->ln());
  p->release();
}

TEST_F(StreamEdges, DataFromSeederOnOldConnectionIsDroppedAndUnsubscribed) {
  addNode(ORIGIN, 9, false);
  addNode(PROXY, 0, true);
  Link oldLink = connect(PROXY, false); // not the node's connection
  Link proxy = connect(PROXY);
  RefObj::Ptr<Stream> s = startStream(5, ORIGIN);
  joined(s.get(), PROXY, ORIGIN, 1);
  confirm(s.get(), PROXY, proxy);
  ASSERT_EQ(proxy.get()->id, s->currentSeederSerial());

  auto data = [&](uint32_t idx, Link& on) {
    run([&] {
      P2PStrmData* d = new P2PStrmData(3, "abc");
      d->setCnfId(CNF);
      d->setStrmId(5);
      d->setKind(4);
      d->setIndex(idx);
      s->onStreamData(d, PROXY, on.get());
      d->release();
      return 0;
    });
  };
  data(1, oldLink);
  EXPECT_EQ(1u, s->badDataCount());
  EXPECT_EQ(0u, s->lastIdx());
  auto back = ofType(drain(oldLink), P2PStrmUnSubscribe::TYPE);
  ASSERT_EQ(1u, back.size());
  EXPECT_EQ(5u, back[0].u32(12));
  data(1, proxy);
  EXPECT_EQ(0u, s->badDataCount());
  EXPECT_EQ(1u, s->lastIdx());
  EXPECT_TRUE(ofType(drain(proxy), P2PStrmUnSubscribe::TYPE).empty());
}

TEST_F(StreamEdges, CloseTwiceDeclinesSubscribersOnceAndAnswersLaterRequests) {
  addNode(ORIGIN, 9, false);
  addNode(PEER, 1, false);
  Link peer = connect(PEER);
  RefObj::Ptr<Stream> s = startStream(5, ORIGIN);
  run([&] {
    s->subscribeCon(peer.get(), 0);
    return 0;
  });
  ASSERT_EQ(1u, s->subscriberCount());
  drain(peer);
  run([&] {
    s->close();
    s->close();
    return 0;
  });
  EXPECT_TRUE(s->isClosed());
  EXPECT_EQ(0u, s->subscriberCount());
  auto sent = drain(peer);
  auto declines = ofType(sent, P2PStrmDecline::TYPE);
  ASSERT_EQ(1u, declines.size());
  EXPECT_EQ(3u, declines[0].u32(16));

  // After close: a request is declined (3), a confirmation unsubscribed.
  run([&] {
    s->subscribeCon(peer.get(), 0);
    return 0;
  });
  confirm(s.get(), PEER, peer);
  sent = drain(peer);
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ(P2PStrmDecline::TYPE, sent[0].type);
  EXPECT_EQ(3u, sent[0].u32(16));
  EXPECT_EQ(P2PStrmUnSubscribe::TYPE, sent[1].type);
  EXPECT_TRUE(s->currentSeeder().empty());
}

} // namespace
} // namespace StreamTest
