// The client-server protocol's edge cases over a real link to the scripted
// DP server (raw packets injected with the server's "send" command), and its
// gate for a session that is not started.

#include "SessionTestSupport.h"

#include "DP/BasePackets.h"
#include "DP/CSProtocol.h"
#include "DP/Client.h"
#include "DP/CnfManager.h"
#include "DP/ControlPackets.h"
#include "DP/Node.h"
#include "DP/NodeInfo.h"
#include "DP/PathFinder.h"

#include "Log/LogCapture.h"

using namespace SessionTest;

namespace {

class CSProtocolTest : public ::testing::Test {
protected:
  void SetUp() override {
    initStatics();
    m_server.start();
  }
  bool send(Client& c, unsigned type, const std::string& body) {
    return m_server.commandOk(R"({"cmd":"send","did":)" + std::to_string(c.did()) + R"(,"hex":")" +
                              packetHex(type, body) + R"("})");
  }
  DPServer m_server;
};

TEST_F(CSProtocolTest, PacketsOfAStoppedSessionAreIgnoredIncludingReady) {
  Client a;
  // A session never started, and one started then stopped.
  for (int round = 0; round < 2; ++round) {
    if (round == 1) {
      ASSERT_EQ(0, a->start(&a.listener()));
      ASSERT_EQ(0, a->stop());
      a.loop().drain();
    }
    onLoop(a.loop(), [&] {
      DP::CSProtocol protocol(a.session());
      DP::Packets::CnfJoined joined(5, 1, "room");
      DP::Packets::CnfKicked kicked(5);
      DP::Packets::Hello hello; // a type no client applies
      EXPECT_TRUE(protocol.applyPacket(DP::Packets::Ready::instance()));
      EXPECT_TRUE(protocol.applyPacket(&joined));
      EXPECT_TRUE(protocol.applyPacket(&kicked));
      EXPECT_NO_THROW(protocol.applyPacket(&hello));
      EXPECT_FALSE(protocol.helloSent());
      EXPECT_EQ(0u, a->cnfManager()->size());
      return 0;
    });
  }
  EXPECT_TRUE(a.listener().events().empty());
}

TEST_F(CSProtocolTest, ASecondReadyClosesTheLink) {
  LogTest::ScopedCapture capture(0xFFFFFFFFu);
  Client a;
  ASSERT_FALSE(a.connect(m_server, "NodeA").empty());
  ASSERT_TRUE(send(a, 9, ""));
  EXPECT_TRUE(a.listener().waitFor("state 4"));
  EXPECT_FALSE(a->isConnected());
  bool logged = false;
  for (const std::string& t : capture->texts())
    logged |= t.find("CSProtocol::onReady() - hello packet already sent !") != std::string::npos;
  EXPECT_TRUE(logged);
}

TEST_F(CSProtocolTest, DeclinesReportTheirKeysOrDefaults) {
  Client a;
  ASSERT_FALSE(a.connect(m_server, "NodeA").empty());
  const std::string did = std::to_string(a.did());
  struct Case {
    std::string command;
    std::string event;
  } cases[] = {
      {R"({"cmd":"declineStream","did":)" + did + R"(,"name":"s1","reason":"r1"})",
       "strmDeclined 0 s1 / r1"},
      {R"({"cmd":"declineStream","did":)" + did + R"(,"cnf":77,"name":"s2","reason":"r2"})",
       "strmDeclined 77 s2 / r2"},
      {R"({"cmd":"declineStream","did":)" + did + R"(,"cnf":78})",
       "strmDeclined 78 UNKNOWN / UNKNOWN"},
      {R"({"cmd":"declineConference","did":)" + did + "}", "cnfDeclined UNKNOWN / UNKNOWN"},
      {R"({"cmd":"declineConference","did":)" + did + R"(,"name":"c1"})",
       "cnfDeclined c1 / UNKNOWN"},
      {R"({"cmd":"declineConference","did":)" + did + R"(,"reason":"full"})",
       "cnfDeclined UNKNOWN / full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ASSERT_TRUE(m_server.commandOk(c.command));
    EXPECT_TRUE(a.listener().waitFor(c.event));
  }
  EXPECT_EQ((std::vector<unsigned>{1, 2, 3}), a.listener().states());
}

TEST_F(CSProtocolTest, N2NInfoForAnUnseenNodeChangesNothing) {
  Client a, b;
  ASSERT_FALSE(a.connect(m_server, "NodeA").empty());
  ASSERT_FALSE(b.connect(m_server, "NodeB").empty());
  const unsigned cnf = a.join(m_server, "room");
  ASSERT_EQ(cnf, b.join(m_server, "room"));
  ASSERT_TRUE(
      a.listener().waitFor("addNewNode " + std::to_string(b.did()) + " " + std::to_string(cnf)));
  const size_t active = onLoop(a.loop(), [&] { return a->pathFinder()->activeCount(); });
  const size_t inactive = onLoop(a.loop(), [&] { return a->pathFinder()->inactiveCount(); });

  auto n2n = [](uint32_t reporter, uint32_t peer, int32_t balance, uint16_t connected, int32_t mn,
                int32_t avg, int32_t mx) {
    return u32(reporter) + u32(peer) + u32(static_cast<uint32_t>(balance)) + u16(connected) +
           u32(static_cast<uint32_t>(mn)) + u32(static_cast<uint32_t>(avg)) +
           u32(static_cast<uint32_t>(mx));
  };
  // Unknown reporter: nothing is made.
  ASSERT_TRUE(send(a, 0x801, n2n(999, b.did(), 3, 1, 4, 5, 6)));
  // Known reporter: its map takes the values.
  ASSERT_TRUE(send(a, 0x801, n2n(b.did(), 555, -3, 1, 7, 8, 9)));
  ASSERT_TRUE(testsupport::waitFor([&] {
    return onLoop(a.loop(), [&] {
      RefObj::Ptr<DP::Node> node = a->pathFinder()->getNode(b.did(), false);
      return node && node->n2nMap().get(555).connected;
    });
  }));
  const DP::N2NEntry entry =
      onLoop(a.loop(), [&] { return a->pathFinder()->getNode(b.did(), false)->n2nMap().get(555); });
  EXPECT_EQ(-3, entry.vbBalance);
  EXPECT_EQ(7, entry.pingMin);
  EXPECT_EQ(8, entry.pingAvg);
  EXPECT_EQ(9, entry.pingMax);

  EXPECT_EQ(active, onLoop(a.loop(), [&] { return a->pathFinder()->activeCount(); }));
  EXPECT_EQ(inactive, onLoop(a.loop(), [&] { return a->pathFinder()->inactiveCount(); }));
  EXPECT_FALSE(a->getNodeInfo(999));
  EXPECT_EQ((std::vector<unsigned>{1, 2, 3}), a.listener().states());
}

TEST_F(CSProtocolTest, NoticesForUnknownConferencesAreIgnored) {
  Client a;
  ASSERT_FALSE(a.connect(m_server, "NodeA").empty());
  const std::string name = std::string("x") + '\0';
  // NODEINFO, CNFLEAVE, STRMSTARTED, STRMSTOPED, STRMJOINED for conference 999.
  ASSERT_TRUE(send(a, 0x4, u32(500) + u32(999)));
  ASSERT_TRUE(send(a, 0x7, u32(999) + u32(500)));
  ASSERT_TRUE(send(a, 0x102, u32(1) + u32(999) + u32(1) + u32(500) + name));
  ASSERT_TRUE(send(a, 0x104, u32(999) + u32(1)));
  ASSERT_TRUE(send(a, 0x103, u32(1) + u32(999) + u32(0) + u32(0) + u32(0) + u32(0)));
  // A kick for an unknown conference is still reported.
  ASSERT_TRUE(send(a, 0x8, u32(999)));
  EXPECT_TRUE(a.listener().waitFor("cnfKicked 999"));
  // The link is still up: a join goes through.
  EXPECT_NE(0u, a.join(m_server, "room"));
  EXPECT_EQ((std::vector<unsigned>{1, 2, 3}), a.listener().states());
}

TEST_F(CSProtocolTest, StreamInformationForAKnownStreamOnlyUpdatesIt) {
  Client a, b;
  ASSERT_FALSE(a.connect(m_server, "NodeA").empty());
  ASSERT_FALSE(b.connect(m_server, "NodeB").empty());
  const unsigned cnf = a.join(m_server, "room");
  ASSERT_EQ(cnf, b.join(m_server, "room"));
  ASSERT_EQ(0, b->startStream(cnf, 1, "bs"));
  ASSERT_TRUE(testsupport::waitFor([&] { return !a.listener().matching("strmStarted ").empty(); }));
  const std::string started = a.listener().matching("strmStarted ").front();
  const std::string strm = started.substr(started.rfind(' ') + 1);
  ASSERT_TRUE(m_server.commandOk(R"({"cmd":"strmInfo","did":)" + std::to_string(a.did()) +
                                 R"(,"cnf":)" + std::to_string(cnf) + R"(,"strm":)" + strm + "}"));
  // A later command proves the packet was handled; the link stays.
  EXPECT_NE(0u, a.join(m_server, "room2"));
  EXPECT_EQ(1u, a.listener().matching("strmStarted ").size());
  EXPECT_EQ((std::vector<unsigned>{1, 2, 3}), a.listener().states());
}

} // namespace
