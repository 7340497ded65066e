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

// Each test's call goes to the controller, which answers it with the
// bridge's echo pair and names in its welcome the scripted gateway (or a
// port nobody answers) as the media gateway the meter runs through.
class BandwidthTestTest : public CallTestFixture {
protected:
  std::string sbcUrl() const { return "ws://127.0.0.1:" + std::to_string(sbc.port()) + "/"; }
  // Starts a test and answers its call; returns the line.
  VoIPClient* startTest(int mask, const std::string& gatewayUrl,
                        const std::string& instead = std::string(), bool hold = false) {
    Answer a;
    a.gwURL = gatewayUrl;
    a.instead = instead;
    a.hold = hold;
    const std::string url = sbcUrl();
    return startCall([&] { inspector->testBandwidth(agent.get(), url, mask); }, a);
  }
  std::vector<BwReport> finalReports() {
    waitForTheEnd([&] {
      auto r = agent->bandwidth();
      return !r.empty() && r.back().isLast;
    });
    return agent->bandwidth();
  }
  static std::string gatewayAt(unsigned port, const char* path = "/") {
    return "ws://127.0.0.1:" + std::to_string(port) + path;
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
  settings->bwmUploadMs = 1000;
  unsigned gw = startGateway();
  ASSERT_TRUE(gateway->commandOk(
      R"({"cmd":"meter","pongDelayMs":20,"uploadRate":3000000,"downloadRate":2000000,"downloadMs":1000,"chunk":16384})"));
  VoIPClient* line = startTest(0, gatewayAt(gw, "/bw/"));
  ASSERT_NE(nullptr, line);
  // The test call offered audio alone (and the controller gave the echo pair).
  const std::vector<std::string> offers = sbc.linesWith(callPrefix() + "offer ");
  ASSERT_FALSE(offers.empty());
  EXPECT_EQ(0u, offers[0].find(callPrefix() + "offer audio ")) << offers[0];
  for (const std::string& o : offers)
    if (o.find(" offer audio ") == std::string::npos)
      EXPECT_NE(std::string::npos, o.find(" 0 ")) << "only audio has a port: " << o;
  // Once the call is established the test hangs it up and meters.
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
    EXPECT_EQ(sbcUrl(), x.url);
  }
  std::string up = gateway->waitEvent("\"ev\":\"upload\"");
  uint64_t bytes = DPServer::uintField(up, "bytes"), ms = DPServer::uintField(up, "ms");
  ASSERT_GT(ms, 0u);
  EXPECT_EQ(BandwidthTest::kbitPerSecond(bytes * 1000 / ms), r[1].value);
  EXPECT_GT(r[2].value, 0u);
  EXPECT_EQ("/bw/bwm.gw", DPServer::field(gateway->waitEvent("upgrade"), "path"));
  // The call was said goodbye to once, and it is over.
  EXPECT_TRUE(waitFor([&] { return byes() == 1u; })) << sbc.output();
  EXPECT_TRUE(sbc.waitLine(callPrefix() + "responded 200"));
}

TEST_F(BandwidthTestTest, OnlyTheAskedMeasurementsRun) {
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
    VoIPClient* line = startTest(c.mask, gatewayAt(gw));
    ASSERT_NE(nullptr, line);
    std::vector<BwReport> r = finalReports();
    ASSERT_EQ(c.properties.size(), r.size());
    for (size_t i = 0; i < r.size(); ++i) {
      EXPECT_EQ(c.properties[i], r[i].property);
      EXPECT_EQ(i + 1 == r.size(), r[i].isLast);
      EXPECT_TRUE(r[i].success);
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
  }
}

TEST_F(BandwidthTestTest, FailuresEndInOneReportForTheFirstPendingMeasurement) {
  struct Case {
    const char* what;
    int mask;
    std::string instead; // what the controller sends in place of the 200
    bool gatewayAnswers;
    unsigned property;
  };
  const Case cases[] = {
      // The controller refuses the call.
      {"refused", 6, "<response status=\"486\"></response>", false, 2},
      // The bridge ends the call before it is established.
      {"ended before established", 0, "<stoped reason=\"kicked\"/>", false, 1},
      // An established call, but nobody answers at the gateway: every
      // channel fails.
      {"gateway unanswered", 4, "", false, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    renewAgent();
    VoIPClient* line = startTest(c.mask, gatewayAt(closedPort()), c.instead);
    ASSERT_NE(nullptr, line);
    std::vector<BwReport> r = finalReports();
    ASSERT_EQ(1u, r.size());
    EXPECT_TRUE(r[0].isLast);
    EXPECT_EQ(c.property, r[0].property);
    EXPECT_FALSE(r[0].success);
    EXPECT_EQ(0u, r[0].value);
    EXPECT_EQ(sbcUrl(), r[0].url);
  }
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
  EXPECT_EQ(0u, runningTests());
  EXPECT_EQ(0u, sbc.count("upgrade ")) << "no call was placed";
}

TEST_F(BandwidthTestTest, AnAgentGoneMidCallGetsNothingAndTheCallEnds) {
  unsigned gw = startGateway();
  // The controller rings but never answers.
  VoIPClient* line = startTest(0, gatewayAt(gw), "", true);
  ASSERT_NE(nullptr, line);
  const size_t mark = sbc.lines().size();
  onService([&] {
    agent.reset();
    return 0;
  });
  EXPECT_EQ(0u, runningTests());
  // The test's line went with it, and with the line its call.
  EXPECT_TRUE(waitFor([&] {
    const std::vector<std::string> l = sbc.lines();
    for (size_t i = mark; i < l.size(); ++i)
      if (l[i].rfind(callPrefix() + "closed ", 0) == 0 ||
          l[i].find("<stoped reason=\"bye\" />") != std::string::npos)
        return true;
    return false;
  })) << sbc.output();
  EXPECT_EQ(0u, gateway->findEvents({"\"ev\":\"upgrade\""}).size()) << "nothing was metered";
}

} // namespace
} // namespace nettest
