#include "P2PTestEnv.h"

#include "Log/LogCapture.h"

#include "DP/P2PConManager.h"
#include "DP/P2PProtocol.h"
#include "Log/Log.h"

#include <gtest/gtest.h>

#include <map>

using namespace P2PTest;

namespace {

constexpr uint32_t MY_KEY = 0x13572468;

uint32_t keyOf(uint32_t did) {
  return 0x40000000u + did;
}

bool logHas(LogTest::CaptureHandler& log, const std::string& line) {
  for (const std::string& t : log.texts())
    if (t == line) return true;
  return false;
}

// A session whose nodes all point at one raw listener that accepts the
// links and answers nothing, so they stay pending until the test acts.
class P2PConLimits : public ::testing::Test {
protected:
  void SetUp() override {
    a.reset(new PeerSession(10, MY_KEY));
    a->joinConference(1);
  }
  void TearDown() override {
    listener.close();
    links.clear();
    a.reset();
  }

  void addNode(uint32_t did, uint32_t flags = 0) {
    NodeDesc s;
    s.did = did;
    s.key = keyOf(did);
    s.flags = flags;
    s.localPort = static_cast<uint16_t>(listener.port());
    a->addNode(1, s);
  }
  // Accepts n links and files each under the node its hello names.
  void acceptLinks(size_t n) {
    for (size_t i = 0; i < n; ++i) {
      RawSocket s = listener.accept();
      ASSERT_TRUE(s.valid());
      const std::string hello = s.recvPacket();
      ASSERT_EQ(28u, hello.size());
      links[wordAt(hello, 12)] = std::move(s);
    }
  }

  RawListener listener;
  std::unique_ptr<PeerSession> a;
  std::map<uint32_t, RawSocket> links;
};

} // namespace

TEST_F(P2PConLimits, FifteenPendingThenTheQueueServesOldestFirst) {
  LogTest::ScopedCapture log(Log::DG2 | Log::DBG);
  for (uint32_t did = 201; did <= 215; ++did)
    addNode(did);
  EXPECT_EQ(15u, a->pendingCount());
  acceptLinks(15);
  ASSERT_EQ(15u, links.size());

  // Beyond fifteen: queued.
  addNode(216);
  addNode(217);
  EXPECT_EQ(15u, a->pendingCount());
  EXPECT_EQ(2u, a->queuedCount());
  EXPECT_TRUE(a->isQueued(216));
  EXPECT_TRUE(logHas(log.handler(), "P2PConManager::tryConnectTo() - add node 216 to CR queue"));

  // Asking again for a pending or a queued node changes nothing.
  a->run([this] {
    a->mgr()->tryConnectTo(216, keyOf(216), LOOPBACK, listener.port(), false);
    a->mgr()->tryConnectTo(201, keyOf(201), LOOPBACK, listener.port(), false);
    return 0;
  });
  EXPECT_EQ(15u, a->pendingCount());
  EXPECT_EQ(2u, a->queuedCount());
  EXPECT_TRUE(logHas(log.handler(), "P2PConManager::tryConnectTo() - 216 found in CR queue"));
  EXPECT_TRUE(logHas(log.handler(), "P2PConManager::tryConnectTo() - 201 found in pending list"));

  // A pending link that closes makes room: the oldest queued one starts.
  links.erase(201);
  ASSERT_TRUE(waitFor([this] { return a->isPending(216) && !a->isPending(201); }));
  a->removeNode(1, 201); // no reconnect of it while the test runs
  EXPECT_TRUE(a->isQueued(217));
  acceptLinks(1);
  ASSERT_EQ(1u, links.count(216));

  // A pending link whose handshake finishes makes room too.
  ASSERT_TRUE(links[202].send(handshake(0x1002, 10, MY_KEY, 202, keyOf(202))));
  ASSERT_TRUE(waitFor([this] { return a->isPending(217) && !a->isPending(202); }));
  EXPECT_EQ(DP::P2PProtocol::Client, a->linkModeTo(202));
  EXPECT_EQ(0u, a->queuedCount());
  acceptLinks(1);

  // A queued node that no longer needs a link when its turn comes is dropped.
  addNode(218);
  EXPECT_TRUE(a->isQueued(218));
  a->removeNode(1, 218);
  log->clear();
  links.erase(203);
  ASSERT_TRUE(waitFor([this] { return a->queuedCount() == 0 && !a->isPending(203); }));
  a->removeNode(1, 203);
  EXPECT_FALSE(a->isPending(218));
  EXPECT_EQ(14u, a->pendingCount());
  EXPECT_TRUE(logHas(log.handler(), "Cancel connection request to node 218"));

  // Fifteen again, one waiting; a system proxy is dialled at once all the same.
  addNode(219);
  addNode(220);
  EXPECT_EQ(15u, a->pendingCount());
  EXPECT_TRUE(a->isQueued(220));
  addNode(300, 2);
  EXPECT_TRUE(a->isPending(300));
  EXPECT_EQ(16u, a->pendingCount());
  EXPECT_TRUE(a->isQueued(220));
}

TEST_F(P2PConLimits, StoppedSessionForgetsEveryRequest) {
  for (uint32_t did = 201; did <= 217; ++did)
    addNode(did);
  EXPECT_EQ(15u, a->pendingCount());
  EXPECT_EQ(2u, a->queuedCount());
  a->run([this] {
    a->mgr()->onSessionStoped();
    return 0;
  });
  EXPECT_EQ(0u, a->pendingCount());
  EXPECT_EQ(0u, a->queuedCount());
}
