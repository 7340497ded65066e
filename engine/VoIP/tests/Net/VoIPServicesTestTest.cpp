#include "VoIPServicesTest.h"

#include "CallTestFixture.h"
#include "VoIPClientImpl.h"
#include "DP/BasePackets.h"
#include "DPConnector.h"
#include "NetworkInspectorImpl.h"
#include "Utils/SOM.h"
#include "VoIPSession.h"
#include "engine/vistrel2/common/tests/Log/LogCapture.h"

#include <boost/lexical_cast.hpp>

using kvx::VoIPClient;
using testsupport::DPServer;

namespace nettest {
namespace {

const char* const kSbc = "https://sbc.test/";
const std::string kAudio = "10.0.0.1:5004";

bool hasText(LogTest::ScopedCapture& capture, const std::string& text) {
  for (const auto& t : capture->texts())
    if (t.find(text) != std::string::npos) return true;
  return false;
}

class VoIPServicesTestTest : public CallTestFixture {
protected:
  void SetUp() override {
    CallTestFixture::SetUp();
    // The shared packets (the probe's Bye) exist once the application started.
    if (!DP::Packets::Bye::instance()) Utils::SOM::instance()->initAll();
  }

  struct Call {
    VoIPClient* line = nullptr;
    boost::shared_ptr<voiptest::RecordingSession> session;
  };
  Call startTest() {
    Call call;
    call.line = startCall([&] { inspector->testVoIPServices(agent.get(), kSbc); });
    if (call.line) call.session = sessionOf(call.line);
    return call;
  }
  // The line's media `type` reached state 4 with that endpoint.
  void mediaUp(const Call& call, VoIPClient::MediaType type, const std::string& endpoint) {
    call.session->setTestMediaEndpoint(type, endpoint);
    deliver([&] { call.line->onMediaStateChanged(type, VoIPClient::ST_Active); });
  }
  void callState(const Call& call, VoIPClient::State state) {
    deliver([&] { call.line->onCallStateChanged(state, false); });
  }
  std::vector<ServicesReport> finalReports() {
    waitForTheEnd([&] {
      auto r = agent->services();
      return !r.empty() && r.back().isLast;
    });
    return agent->services();
  }
  static void expectReport(const ServicesReport& r, bool isLast, unsigned service, bool success,
                           const std::string& endpoint, bool viaGateway) {
    EXPECT_EQ(kSbc, r.url);
    EXPECT_EQ(isLast, r.isLast);
    EXPECT_EQ(service, r.service);
    EXPECT_EQ(success, r.success);
    EXPECT_EQ(endpoint, r.endpoint);
    EXPECT_EQ(viaGateway, r.viaGateway);
  }
};

TEST_F(VoIPServicesTestTest, ACallThatIsNotEstablishedEndsInTheSignallingStage) {
  struct Case {
    const char* what;
    std::function<void(VoIPClient*)> fail;
  };
  const Case cases[] = {
      {"refused", [](VoIPClient* l) { l->onCallStarted(VoIPClient::EC_StartFailed); }},
      {"ended before established",
       [](VoIPClient* l) {
         l->onCallStarted(VoIPClient::EC_Success);
         l->onCallStateChanged(VoIPClient::ST_Held, false);
         l->onCallStateChanged(VoIPClient::ST_Terminated, false);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    renewAgent();
    Call call = startTest();
    ASSERT_NE(nullptr, call.line);
    EXPECT_TRUE(driver.log.waitFor("addMedia 1/-1 2/-1"));
    EXPECT_TRUE(driver.log.waitFor("setSBCURL https://sbc.test/"));
    deliver([&] { c.fail(call.line); });
    std::vector<ServicesReport> r = finalReports();
    ASSERT_EQ(1u, r.size());
    expectReport(r[0], true, 1, false, "", false);
  }
}

TEST_F(VoIPServicesTestTest, EveryStagePassesAndTheProbeSaysGoodbye) {
  DPServer dp;
  dp.start();
  settings->servicesCallMs = 50;
  LogTest::ScopedCapture capture(Log::EVT | Log::INF);
  Call call = startTest();
  ASSERT_NE(nullptr, call.line);
  // The IPv4-mapped prefix reaches the 127.0.0.1 server from an IPv6 socket.
  call.session->setIpv6Prefix("::ffff:");
  call.session->setTestQualityRatio(0.5);
  std::string screen = "127.0.0.1:" + std::to_string(dp.port());
  deliver([&] { call.line->onCallStarted(VoIPClient::EC_Success); });
  mediaUp(call, VoIPClient::MT_ScreenSharing, screen);
  callState(call, VoIPClient::ST_Active);
  // Not yet announced when the call was established; a state other than 4 is ignored.
  call.session->setTestMediaEndpoint(VoIPClient::MT_Audio, "10.9.9.9:1");
  deliver(
      [&] { call.line->onMediaStateChanged(VoIPClient::MT_Audio, VoIPClient::ST_Held); });
  mediaUp(call, VoIPClient::MT_Audio, kAudio);
  // The call time is over: the test hangs up; the line then ends the call.
  ASSERT_TRUE(driver.log.waitFor("hangUpCall active"));
  callState(call, VoIPClient::ST_Terminated);

  std::vector<ServicesReport> r = finalReports();
  ASSERT_EQ(3u, r.size());
  expectReport(r[0], false, 1, true, "", false);
  expectReport(r[1], false, 2, true, kAudio, false);
  expectReport(r[2], true, 3, true, screen, false);
  EXPECT_TRUE(hasText(capture, "VoIPServicesTest: quality ratio is 0.5"));
  EXPECT_TRUE(hasText(capture, "Map IPv4 address [127.0.0.1] to IPv6 address [" +
                                   kvx::DPConnector::mapIPv4("::ffff:", "127.0.0.1") + "]"));
  // The probe's Bye, and the server closes the link.
  EXPECT_EQ("080000000a000000", DPServer::field(dp.waitEvent("\"type\":10"), "hex"));
  EXPECT_FALSE(dp.waitEvent("\"ev\":\"bye\"").empty());
  EXPECT_FALSE(dp.waitEvent("\"ev\":\"closed\"").empty());
  EXPECT_EQ(1u, driver.log.count("hangUpCall active"));
}

TEST_F(VoIPServicesTestTest, ACallThroughTheGatewayWithoutEchoStillProbes) {
  if (!gatewayMissing().empty()) GTEST_SKIP() << gatewayMissing();
  DPServer dp;
  dp.start();
  unsigned gw = startGateway();
  service.direct = false;
  Call call = startTest();
  ASSERT_NE(nullptr, call.line);
  // The call's active notice named the gateway.
  deliver([&] { call.line->implementation()->connectedMethod = 2; });
  call.session->setGwURL("ws://127.0.0.1:" + std::to_string(gw) + "/gw/");
  call.session->setTestQualityRatio(0.0);
  std::string screen = "127.0.0.1:" + std::to_string(dp.port());
  mediaUp(call, VoIPClient::MT_Audio, kAudio);
  mediaUp(call, VoIPClient::MT_ScreenSharing, screen);
  callState(call, VoIPClient::ST_Active);
  // The call ends by itself before its time is over.
  callState(call, VoIPClient::ST_Terminated);

  std::vector<ServicesReport> r = finalReports();
  ASSERT_EQ(3u, r.size());
  expectReport(r[0], false, 1, true, kAudio, true);
  expectReport(r[1], false, 2, false, kAudio, true);
  expectReport(r[2], true, 3, true, screen, true);
  EXPECT_EQ("CONNECT " + screen, DPServer::field(gateway->waitEvent("\"ev\":\"text\""), "text"));
  EXPECT_EQ("/gw/tcp.gw", DPServer::field(gateway->waitEvent("upgrade"), "path"));
  EXPECT_FALSE(dp.waitEvent("\"ev\":\"bye\"").empty());
  EXPECT_EQ(0u, driver.log.count("hangUpCall active"));
}

TEST_F(VoIPServicesTestTest, AScreenSharingEndpointThatCannotBeProbedFailsTheLastStage) {
  std::string badCast;
  try {
    boost::lexical_cast<int>("http");
  } catch (const std::exception& e) {
    badCast = e.what();
  }
  struct Case {
    std::string endpoint; // "-": never announced
    std::string error;    // "": no log line
  };
  const Case cases[] = {
      {"-", "empty string"},
      {"10.0.0.1", "malformed format"},
      {":5004", "malformed format"},
      {"10.0.0.1:http", badCast},
      {"10.0.0.1:5004:1", badCast},
      {"10.0.0.1:70000", "port 70000 out of range"},
      {"10.0.0.1:-1", "port -1 out of range"},
      {"127.0.0.1:0", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    renewAgent();
    LogTest::ScopedCapture capture(Log::FLT | Log::INF);
    Call call = startTest();
    ASSERT_NE(nullptr, call.line);
    call.session->setTestQualityRatio(1.0);
    std::string endpoint = c.endpoint == "-" ? "" : c.endpoint;
    if (c.endpoint != "-") mediaUp(call, VoIPClient::MT_ScreenSharing, endpoint);
    callState(call, VoIPClient::ST_Active);
    callState(call, VoIPClient::ST_Terminated);
    std::vector<ServicesReport> r = finalReports();
    ASSERT_EQ(3u, r.size());
    expectReport(r[1], false, 2, true, "", false);
    expectReport(r[2], true, 3, false, endpoint, false);
    if (!c.error.empty())
      EXPECT_TRUE(hasText(capture, "Wrong screensharing endpoint [" + endpoint + "]: " + c.error));
    else
      EXPECT_FALSE(hasText(capture, "Wrong screensharing endpoint"));
    EXPECT_FALSE(hasText(capture, "Starting DP Connector"));
  }
}

TEST_F(VoIPServicesTestTest, AProbeWhoseChannelsAllFailFailsTheLastStage) {
  Call call = startTest();
  ASSERT_NE(nullptr, call.line);
  call.session->setGwURL("ws://127.0.0.1:" + std::to_string(closedPort()) + "/");
  std::string screen = "127.0.0.1:" + std::to_string(closedPort());
  mediaUp(call, VoIPClient::MT_ScreenSharing, screen);
  callState(call, VoIPClient::ST_Active);
  callState(call, VoIPClient::ST_Terminated);
  std::vector<ServicesReport> r = finalReports();
  ASSERT_EQ(3u, r.size());
  expectReport(r[1], false, 2, false, "", false);
  expectReport(r[2], true, 3, false, screen, false);
}

TEST_F(VoIPServicesTestTest, AnAgentOrInspectorGoneWhileTheProbeRunsGetsNothingMore) {
  DPServer dp;
  dp.start();
  std::string screen = "127.0.0.1:" + std::to_string(dp.port());
  for (bool inspectorGoes : {false, true}) {
    SCOPED_TRACE(inspectorGoes ? "inspector" : "agent");
    size_t mark = dp.eventCount();
    onService([this] {
      if (!inspector) inspector.reset(new kvx::NetworkInspector());
      return 0;
    });
    renewAgent();
    ReportingAgent* watched = agent.get();
    Call call = startTest();
    ASSERT_NE(nullptr, call.line);
    mediaUp(call, VoIPClient::MT_ScreenSharing, screen);
    callState(call, VoIPClient::ST_Active);
    // The probe starts as the call ends; the agent or the inspector goes in
    // the same turn, before it can connect.
    deliver([&] {
      call.line->onCallStateChanged(VoIPClient::ST_Terminated, false);
      if (inspectorGoes) {
        inspector.reset();
      } else {
        // A report to it now would reach a destroyed object (ASan).
        agent.reset();
      }
    });
    // The probe still connects and says goodbye.
    EXPECT_FALSE(dp.waitEvent("\"ev\":\"bye\"", std::chrono::seconds(10), mark).empty());
    if (inspectorGoes) {
      std::vector<ServicesReport> r = watched->services();
      ASSERT_EQ(2u, r.size());
      EXPECT_FALSE(r[1].isLast);
    } else {
      EXPECT_EQ(0u, onService([&] { return inspector->implementation()->tests.size(); }));
    }
  }
}

} // namespace
} // namespace nettest
