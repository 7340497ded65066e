#include "BandwidthTest.h"

#include "CallTestFixture.h"
#include "NetworkInspectorImpl.h"

using kvx::BandwidthTest;
using kvx::NetworkInspector;
using kvx::VoIPClient;
using testsupport::DPServer;

namespace nettest {
namespace {

using BwReport = BandwidthReport;

class BandwidthTestTest : public CallTestFixture {
protected:
  // Starts a test and waits for its call; returns the line.
  VoIPClient* startTest(int mask, const std::string& gatewayUrl) {
    VoIPClient* line =
        startCall([&] { inspector->testBandwidth(agent.get(), "https://sbc.test/", mask); });
    if (line) {
      if (auto session = sessionOf(line)) session->setGwURL(gatewayUrl);
    }
    return line;
  }
  std::vector<BwReport> finalReports() {
    waitForTheEnd([&] {
      auto r = agent->bandwidth();
      return !r.empty() && r.back().isLast;
    });
    return agent->bandwidth();
  }
};

TEST_F(BandwidthTestTest, MasksMapToMeterBitsAndPendingReports) {
  struct Case {
    int mask;
    unsigned bwm;
    std::vector<unsigned> pending;
  };
  const Case cases[] = {{0, 7, {1, 2, 4}}, {7, 7, {1, 2, 4}}, {1, 1, {1}},
                        {2, 4, {2}},       {4, 2, {4}},       {5, 3, {1, 4}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    onService([&] {
      BandwidthTest t(inspector->implementation(), "https://sbc.test/", c.mask);
      EXPECT_EQ(c.bwm, t.bwmMask());
      EXPECT_EQ(c.pending, t.pending());
      EXPECT_EQ("https://sbc.test/", t.sbcURL()) << "the line's border controller";
      return 0;
    });
  }
}

TEST_F(BandwidthTestTest, KilobitsPerSecondSaturate) {
  EXPECT_EQ(10000u, BandwidthTest::kbitPerSecond(1250000));
  EXPECT_EQ(4296000u, BandwidthTest::kbitPerSecond(537000000));
  EXPECT_EQ(0xFFFFFFFFu, BandwidthTest::kbitPerSecond(600000000000ull));
  EXPECT_EQ(0xFFFFFFFFu, BandwidthTest::kbitPerSecond(UINT64_MAX));
  EXPECT_EQ(0u, BandwidthTest::kbitPerSecond(124));
}

TEST_F(BandwidthTestTest, EveryMeasurementIsReportedInTheMetersOrder) {
  if (!gatewayMissing().empty()) GTEST_SKIP() << gatewayMissing();
  settings->bwmUploadMs = 1000;
  unsigned gw = startGateway();
  ASSERT_TRUE(gateway->commandOk(
      R"({"cmd":"meter","pongDelayMs":20,"uploadRate":3000000,"downloadRate":2000000,"downloadMs":1000,"chunk":16384})"));
  VoIPClient* line = startTest(0, "ws://127.0.0.1:" + std::to_string(gw) + "/bw/");
  ASSERT_NE(nullptr, line);
  EXPECT_TRUE(driver.log.waitFor("addMedia 1/-1"));
  deliver([&] { line->onCallStarted(VoIPClient::EC_Success); });
  deliver([&] { line->onCallStateChanged(VoIPClient::ST_Active, false); });
  EXPECT_TRUE(driver.log.waitFor("hangUpCall active"));
  std::vector<BwReport> r = finalReports();
  ASSERT_EQ(3u, r.size());
  EXPECT_EQ(1u, r[0].property);
  EXPECT_FALSE(r[0].isLast);
  EXPECT_GE(r[0].value, 20u);
  EXPECT_EQ(4u, r[1].property);
  EXPECT_FALSE(r[1].isLast);
  EXPECT_EQ(2u, r[2].property);
  EXPECT_TRUE(r[2].isLast);
  for (const auto& x : r) {
    EXPECT_TRUE(x.success);
    EXPECT_EQ("https://sbc.test/", x.url);
  }
  std::string up = gateway->waitEvent("\"ev\":\"upload\"");
  uint64_t bytes = DPServer::uintField(up, "bytes"), ms = DPServer::uintField(up, "ms");
  ASSERT_GT(ms, 0u);
  EXPECT_EQ(BandwidthTest::kbitPerSecond(bytes * 1000 / ms), r[1].value);
  EXPECT_GT(r[2].value, 0u);
  EXPECT_EQ("/bw/bwm.gw", DPServer::field(gateway->waitEvent("upgrade"), "path"));
}

TEST_F(BandwidthTestTest, OnlyTheAskedMeasurementsRun) {
  if (!gatewayMissing().empty()) GTEST_SKIP() << gatewayMissing();
  settings->bwmUploadMs = 300;
  unsigned gw = startGateway();
  ASSERT_TRUE(gateway->commandOk(R"({"cmd":"meter","downloadRate":1000000,"downloadMs":300})"));
  struct Case {
    int mask;
    std::vector<unsigned> properties;
    std::vector<std::string> commands;
  };
  const Case cases[] = {{2, {2}, {"UPLOAD_REQUEST"}},
                        {5, {1, 4}, {"PING", "START_SEND", "STOP_SEND"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    size_t mark = gateway->eventCount();
    renewAgent();
    VoIPClient* line = startTest(c.mask, "ws://127.0.0.1:" + std::to_string(gw) + "/");
    ASSERT_NE(nullptr, line);
    deliver([&] { line->onCallStateChanged(VoIPClient::ST_Active, false); });
    std::vector<BwReport> r = finalReports();
    ASSERT_EQ(c.properties.size(), r.size());
    for (size_t i = 0; i < r.size(); ++i) {
      EXPECT_EQ(c.properties[i], r[i].property);
      EXPECT_EQ(i + 1 == r.size(), r[i].isLast);
    }
    // The meter's events may trail the client's report a little.
    ASSERT_FALSE(
        gateway->waitEvent("\"text\":\"" + c.commands.back() + "\"", std::chrono::seconds(10), mark)
            .empty());
    std::vector<std::string> seen;
    for (const auto& e : gateway->findEvents({"\"ev\":\"text\""}, mark)) {
      std::string t = DPServer::field(e, "text");
      std::string word = t.substr(0, t.find(' '));
      if (seen.empty() || seen.back() != word) seen.push_back(word);
    }
    EXPECT_EQ(c.commands, seen);
    driver.log.clear();
  }
}

TEST_F(BandwidthTestTest, FailuresEndInOneReportForTheFirstPendingMeasurement) {
  // A refused call.
  VoIPClient* line = startTest(6, "ws://127.0.0.1:1/");
  deliver([&] { line->onCallStarted(VoIPClient::EC_StartFailed); });
  std::vector<BwReport> r = finalReports();
  ASSERT_EQ(1u, r.size());
  EXPECT_TRUE(r[0].isLast);
  EXPECT_EQ(2u, r[0].property);
  EXPECT_FALSE(r[0].success);
  EXPECT_EQ(0u, r[0].value);

  // A call that ends before it is established.
  driver.log.clear();
  renewAgent();
  line = startTest(0, "ws://127.0.0.1:1/");
  deliver([&] { line->onCallStateChanged(VoIPClient::ST_Terminated, false); });
  r = finalReports();
  ASSERT_EQ(1u, r.size());
  EXPECT_EQ(1u, r[0].property);
  EXPECT_FALSE(r[0].success);

  // A gateway nobody answers: every channel fails.
  driver.log.clear();
  renewAgent();
  line = startTest(4, "ws://127.0.0.1:" + std::to_string(closedPort()) + "/");
  deliver([&] { line->onCallStateChanged(VoIPClient::ST_Active, false); });
  r = finalReports();
  ASSERT_EQ(1u, r.size());
  EXPECT_TRUE(r[0].isLast);
  EXPECT_EQ(4u, r[0].property);
  EXPECT_FALSE(r[0].success);
}

TEST_F(BandwidthTestTest, AMaskWithoutKnownBitsReportsPropertyZeroAtOnce) {
  std::vector<BwReport> during = onService([&] {
    inspector->testBandwidth(agent.get(), "https://sbc.test/", 8);
    return agent->bandwidth();
  });
  ASSERT_EQ(1u, during.size());
  EXPECT_TRUE(during[0].isLast);
  EXPECT_EQ(0u, during[0].property);
  EXPECT_FALSE(during[0].success);
  EXPECT_TRUE(driver.log.lines().empty());
}

TEST_F(BandwidthTestTest, AnAgentGoneMidTestGetsNothing) {
  VoIPClient* line = startTest(0, "ws://127.0.0.1:1/");
  onService([&] {
    agent.reset();
    return 0;
  });
  EXPECT_EQ(0u, onService([&] { return inspector->implementation()->tests.size(); }));
  (void)line;
}

} // namespace
} // namespace nettest
