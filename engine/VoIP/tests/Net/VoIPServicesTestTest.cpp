#include "VoIPServicesTest.h"

#include "CallTestFixture.h"
#include "DP/BasePackets.h"
#include "DPConnector.h"
#include "Log/LogCapture.h"
#include "NetworkInspectorImpl.h"
#include "Utils/SOM.h"
#include "VoIPClientImpl.h"
#include "VoIPSession.h"
#include "support/RawSocket.h"

#include <boost/lexical_cast.hpp>

using kvx::VoIPClient;
using testsupport::DPServer;

namespace nettest {
namespace {

bool hasText(LogTest::ScopedCapture& capture, const std::string& text) {
  for (const auto& t : capture->texts())
    if (t.find(text) != std::string::npos) return true;
  return false;
}

// Each test's call goes to the controller, which answers it with the
// bridge's first pair (echoing the call's packets, or taking them in
// silence) and the data-distribution server the test names for screen
// sharing.
class VoIPServicesTestTest : public CallTestFixture {
protected:
  void SetUp() override {
    CallTestFixture::SetUp();
    if (IsSkipped()) return;
    // The shared packets (the probe's Bye) exist once the application started.
    if (!DP::Packets::Bye::instance()) Utils::SOM::instance()->initAll();
  }

  std::string sbcUrl() const { return "ws://127.0.0.1:" + std::to_string(sbc.port()) + "/"; }
  std::string audioEndpoint() const { return "127.0.0.1:" + std::to_string(bridgePort); }
  VoIPClient* startTest(const Answer& answer) {
    const std::string url = sbcUrl();
    return startCall([&] { inspector->testVoIPServices(agent.get(), url); }, answer);
  }
  // A call the bridge does not echo, which the test's own time ends.
  Answer silentCall(unsigned dpPort) {
    settings->servicesCallMs = 300;
    Answer a;
    a.echo = false;
    a.dpPort = dpPort;
    return a;
  }
  std::vector<ServicesReport> finalReports() {
    waitForTheEnd([&] {
      auto r = agent->services();
      return !r.empty() && r.back().isLast;
    });
    return agent->services();
  }
  void expectReport(const ServicesReport& r, bool isLast, unsigned service, bool success,
                    const std::string& endpoint) {
    EXPECT_EQ(sbcUrl(), r.url);
    EXPECT_EQ(isLast, r.isLast);
    EXPECT_EQ(service, r.service);
    EXPECT_EQ(success, r.success);
    EXPECT_EQ(endpoint, r.endpoint);
    // The signalling never names the gateway for the call's media.
    EXPECT_FALSE(r.viaGateway);
  }
};

TEST_F(VoIPServicesTestTest, ACallThatIsNotEstablishedEndsInTheSignallingStage) {
  struct Case {
    const char* what;
    const char* instead; // what the controller sends in place of the 200
  };
  const Case cases[] = {
      {"refused", "<response status=\"486\"></response>"},
      {"ended before established", "<stoped reason=\"kicked\"/>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    renewAgent();
    Answer a;
    a.instead = c.instead;
    VoIPClient* line = startTest(a);
    ASSERT_NE(nullptr, line);
    // The test call offered audio and screen sharing.
    EXPECT_EQ(1u, sbc.count(callPrefix() + "offer audio "));
    EXPECT_EQ(1u, sbc.count(callPrefix() + "offer vistrel "));
    std::vector<ServicesReport> r = finalReports();
    ASSERT_EQ(1u, r.size());
    expectReport(r[0], true, 1, false, "");
  }
}

TEST_F(VoIPServicesTestTest, EveryStagePassesAndTheProbeSaysGoodbye) {
  DPServer dp;
  dp.start();
  LogTest::ScopedCapture capture(Log::EVT | Log::INF);
  Answer a;
  a.dpPort = dp.port();
  VoIPClient* line = startTest(a);
  ASSERT_NE(nullptr, line);
  // The bridge echoes the call's packets; once enough came back the call is
  // ended (long before the test's own time is over).
  std::vector<ServicesReport> r = finalReports();
  ASSERT_EQ(3u, r.size());
  const std::string screen = "127.0.0.1:" + std::to_string(dp.port());
  // The audio endpoint is announced after the call is established, so the
  // signalling stage names none.
  expectReport(r[0], false, 1, true, "");
  expectReport(r[1], false, 2, true, audioEndpoint());
  expectReport(r[2], true, 3, true, screen);
  double ratio = 0;
  for (const auto& t : capture->texts())
    if (t.rfind("VoIPServicesTest: quality ratio is ", 0) == 0)
      ratio = std::stod(t.substr(t.rfind(' ') + 1));
  EXPECT_GT(ratio, 0.5);
  EXPECT_FALSE(hasText(capture, "Map IPv4 address")) << "an IPv4 call maps nothing";
  // The probe's Bye, and the server closes the link.
  EXPECT_EQ("080000000a000000", DPServer::field(dp.waitEvent("\"type\":10"), "hex"));
  EXPECT_FALSE(dp.waitEvent("\"ev\":\"bye\"").empty());
  EXPECT_FALSE(dp.waitEvent("\"ev\":\"closed\"").empty());
  // (The controller's reports may trail what the client already did.)
  EXPECT_TRUE(waitFor([&] { return byes() > 0u; })) << sbc.output();
  EXPECT_EQ(1u, byes());
  // The echoed packets came through the bridge's first pair, opened and
  // sealed again with the call's keys.
  EXPECT_TRUE(bridge->waitForEvents({"\"ev\":\"media\",\"pair\":1,"}, 100));
  EXPECT_TRUE(bridge->findEvents({"\"ev\":\"srtpError\""}).empty()) << bridge->log();
}

TEST_F(VoIPServicesTestTest, ACallWithoutEchoFailsTheMediaStageAndTheProbeGoesThroughTheGateway) {
  DPServer dp;
  dp.start();
  unsigned gw = startGateway();
  onService([&] {
    real->setDirectTCPEnabled(false);
    return 0;
  });
  Answer a = silentCall(dp.port());
  a.gwURL = "ws://127.0.0.1:" + std::to_string(gw) + "/gw/";
  VoIPClient* line = startTest(a);
  ASSERT_NE(nullptr, line);
  std::vector<ServicesReport> r = finalReports();
  ASSERT_EQ(3u, r.size());
  const std::string screen = "127.0.0.1:" + std::to_string(dp.port());
  expectReport(r[0], false, 1, true, "");
  expectReport(r[1], false, 2, false, audioEndpoint());
  expectReport(r[2], true, 3, true, screen);
  EXPECT_EQ("CONNECT " + screen, DPServer::field(gateway->waitEvent("\"ev\":\"text\""), "text"));
  EXPECT_EQ("/gw/tcp.gw", DPServer::field(gateway->waitEvent("upgrade"), "path"));
  EXPECT_FALSE(dp.waitEvent("\"ev\":\"bye\"").empty());
  // The test's time ended the call.
  // (The controller's reports may trail what the client already did.)
  EXPECT_TRUE(waitFor([&] { return byes() > 0u; })) << sbc.output();
  EXPECT_EQ(1u, byes());
}

// A server that takes the probe's Bye and keeps the link: the probe ends its
// link itself once the Bye is out, straight or through the gateway. The
// case ends as soon as the Bye is in, as a test or the program may: a
// tunnel still open when the service stopped was never freed (the
// sanitizer's leak report at the end).
TEST_F(VoIPServicesTestTest, TheProbeEndsItsLinkAfterTheByeWhenTheServerKeepsIt) {
  for (bool viaGateway : {false, true}) {
    SCOPED_TRACE(viaGateway ? "through the gateway" : "straight");
    renewAgent();
    testsupport::RawListener server;
    Answer a = silentCall(server.port());
    if (viaGateway) {
      a.gwURL = "ws://127.0.0.1:" + std::to_string(startGateway()) + "/gw/";
      onService([&] {
        real->setDirectTCPEnabled(false);
        return 0;
      });
    }
    VoIPClient* line = startTest(a);
    ASSERT_NE(nullptr, line);
    testsupport::RawSocket link = server.accept(std::chrono::seconds(30));
    ASSERT_TRUE(link.valid());
    EXPECT_EQ(std::string("\x08\0\0\0\x0a\0\0\0", 8), link.recv(8, std::chrono::seconds(30)));
    std::vector<ServicesReport> r = finalReports();
    ASSERT_EQ(3u, r.size());
    expectReport(r[2], true, 3, true, "127.0.0.1:" + std::to_string(server.port()));
  }
}

TEST_F(VoIPServicesTestTest, EndpointsSplitIntoHostAndPortOrFailWithTheirReason) {
  std::string badCast;
  try {
    boost::lexical_cast<int>("http");
  } catch (const std::exception& e) {
    badCast = e.what();
  }
  struct Case {
    std::string endpoint;
    std::string error; // "": split
    std::string host;
    unsigned port;
  };
  const Case cases[] = {
      {"", "empty string", "", 0},
      {"10.0.0.1", "malformed format", "", 0},
      {":5004", "malformed format", "", 0},
      {"10.0.0.1:http", badCast, "", 0},
      {"10.0.0.1:5004:1", badCast, "", 0},
      {"10.0.0.1:70000", "port 70000 out of range", "", 0},
      {"10.0.0.1:-1", "port -1 out of range", "", 0},
      {"127.0.0.1:0", "", "127.0.0.1", 0},
      {"10.0.0.1:5004", "", "10.0.0.1", 5004},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    std::string host = "-";
    unsigned port = 7;
    try {
      kvx::VoIPServicesTest::parseEndpoint(c.endpoint, host, port);
      EXPECT_EQ("", c.error);
      EXPECT_EQ(c.host, host);
      EXPECT_EQ(c.port, port);
    } catch (const std::exception& e) {
      EXPECT_EQ(c.error, e.what());
      EXPECT_EQ("-", host) << "nothing is written on failure";
    }
  }
}

TEST_F(VoIPServicesTestTest, AScreenSharingEndpointThatCannotBeProbedFailsTheLastStage) {
  struct Case {
    const char* what;
    bool announced;     // the answer names a server for screen sharing
    bool serverListens; // and it listens there
    std::string error;  // the log line's reason ("": none)
  };
  const Case cases[] = {
      {"never announced", false, false, "empty string"},
      {"nobody listens", true, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    renewAgent();
    LogTest::ScopedCapture capture(Log::FLT | Log::INF);
    const unsigned dpPort = c.announced ? closedPort() : 0;
    // Nothing answers at the gateway either: every channel fails.
    Answer a = silentCall(dpPort);
    a.gwURL = "ws://127.0.0.1:" + std::to_string(closedPort()) + "/";
    VoIPClient* line = startTest(a);
    ASSERT_NE(nullptr, line);
    std::vector<ServicesReport> r = finalReports();
    ASSERT_EQ(3u, r.size());
    const std::string endpoint = c.announced ? "127.0.0.1:" + std::to_string(dpPort) : "";
    expectReport(r[1], false, 2, false, audioEndpoint());
    expectReport(r[2], true, 3, false, endpoint);
    if (!c.error.empty()) {
      EXPECT_TRUE(hasText(capture, "Wrong screensharing endpoint [" + endpoint + "]: " + c.error));
      EXPECT_FALSE(hasText(capture, "Starting DP Connector"));
    } else {
      EXPECT_FALSE(hasText(capture, "Wrong screensharing endpoint"));
    }
  }
}

TEST_F(VoIPServicesTestTest, AnAgentOrInspectorGoneWhileTheProbeRunsGetsNothingMore) {
  DPServer dp;
  dp.start();
  for (bool inspectorGoes : {false, true}) {
    SCOPED_TRACE(inspectorGoes ? "inspector" : "agent");
    size_t mark = dp.eventCount();
    onService([this] {
      if (!inspector) inspector.reset(new kvx::NetworkInspector());
      return 0;
    });
    renewAgent();
    ReportingAgent* watched = agent.get();
    // The probe starts as the call ends, right after the media report; the
    // agent or the inspector goes on the next turn of the loop, before the
    // probe can connect.
    boost::asio::io_context* io = host ? &host->ioService() : nullptr;
    watched->onServices = [this, io, inspectorGoes](const ServicesReport& r) {
      if (r.service != 2) return;
      boost::asio::post(*io, [this, inspectorGoes] {
        if (inspectorGoes)
          inspector.reset();
        else
          agent.reset(); // a report to it now would reach a destroyed object (ASan)
      });
    };
    VoIPClient* line = startTest(silentCall(dp.port()));
    ASSERT_NE(nullptr, line);
    // The probe still connects and says goodbye.
    EXPECT_FALSE(dp.waitEvent("\"ev\":\"bye\"", std::chrono::seconds(20), mark).empty());
    if (inspectorGoes) {
      EXPECT_FALSE(onService([&] { return static_cast<bool>(inspector); }));
      std::vector<ServicesReport> r = watched->services();
      ASSERT_EQ(2u, r.size());
      EXPECT_FALSE(r[1].isLast);
      watched->onServices = nullptr;
    } else {
      EXPECT_FALSE(onService([&] { return static_cast<bool>(agent); }));
      EXPECT_EQ(0u, onService([&] { return inspector->implementation()->tests.size(); }));
    }
  }
}

} // namespace
} // namespace nettest
