// The session-bound screen-data manager: the upload budget it takes and
// gives back, and what it refuses on another node's stream.

#include "StreamTestFixture.h"

#include "DP/CVistrelSDM.h"
#include "DP/CnfManager.h"
#include "DP/ControlPackets.h"
#include "DP/Limits.h"
#include "DP/P2PPackets.h"

namespace StreamTest {
namespace {

using namespace DP;
using namespace DP::Packets;

class CVistrelSDMEdges : public Fixture {};

// The expected numbers trace the accounting: 20 units are free at first, starting the own stream
// takes 14 and leaves 6, one subscriber takes 1 more and leaves 5, and unsubscribing gives that
// unit back.
TEST_F(CVistrelSDMEdges, OwnStreamAndSubscribersTakeUploadBudget) {
  addNode(MY, MY_PRIO, false);
  addNode(30, 1, false);
  Link peer = connect(30);
  auto budget = [&] { return session->limits()->budget(); };
  EXPECT_EQ(20, budget());
  RefObj::Ptr<Stream> own = startStream(5, MY);
  EXPECT_EQ(6, budget());
  run([&] {
    own->subscribeCon(peer.get(), 0);
    return 0;
  });
  EXPECT_EQ(5, budget());
  run([&] {
    own->unSubscribe(peer.get(), true);
    return 0;
  });
  EXPECT_EQ(6, budget());
  // The last reference is dropped on the loop, right after the stop is handled. The 14 units need
  // not be back at once, so the budget is polled until it reads 20.
  run([&] {
    Packets::StrmStoped stop(CNF, 5);
    session->cnfManager()->get(CNF)->onStrmStoped(&stop);
    own.reset();
    return 0;
  });
  // The cancelled timer waits still hold the stream until they complete.
  EXPECT_TRUE(testsupport::waitFor([&] { return budget() == 20; }))
      << "the stream's units came back: " << budget();
}

// The stream's origin is node 40, so starting it leaves the budget at 20 and newDataPacket returns
// null instead of a packet.
TEST_F(CVistrelSDMEdges, AnotherNodesStreamGetsNoPackets) {
  addNode(40, 9, false);
  RefObj::Ptr<Stream> other = startStream(6, 40);
  auto* sdm = dynamic_cast<CVistrelSDM*>(other->sdm());
  ASSERT_NE(nullptr, sdm);
  EXPECT_FALSE(sdm->isOwnStream());
  EXPECT_EQ(20, session->limits()->budget());
  EXPECT_EQ(nullptr, sdm->newDataPacket(4, 4, "abcd"));
  P2PStrmData* made = new P2PStrmData(1, "x");
  sdm->putPacket(made); // released, not sent
  EXPECT_EQ(0u, sdm->seqCounter());
}

TEST_F(CVistrelSDMEdges, DataNotNewSetsTheCounter) {
  addNode(MY, MY_PRIO, false);
  RefObj::Ptr<Stream> own = startStream(5, MY);
  auto* sdm = dynamic_cast<CVistrelSDM*>(own->sdm());
  ASSERT_NE(nullptr, sdm);
  // p carries index 41 and is passed as not new, while q has no index set and is passed as new.
  // After both, the counter stands at 42, so it follows the index given with p and not the number
  // of packets sent here.
  run([&] {
    P2PStrmData* p = new P2PStrmData(2, "ab");
    p->setKind(4);
    p->setIndex(41);
    own->sendDataSync(p, false);
    P2PStrmData* q = new P2PStrmData(2, "cd");
    q->setKind(4);
    own->sendDataSync(q, true);
    return 0;
  });
  EXPECT_EQ(42u, sdm->seqCounter());
}

} // namespace
} // namespace StreamTest
