// The connection test's items without a window: the scripts' results, the
// inspector's reports as the inspector makes them (from another thread),
// the report lines and the speed formats, a start the inspector refuses (no
// VoIP service runs here) or never answers, reports without a kind, and a
// run the window has released.

#include "HandlerFixture.h"

#include "OLCManager.h"
#include "Recording.h"
#include "SIPEngine.h"
#include "SIPNotice.h"
#include "TR3/DelegateManagers/ChatDelegateManager.h"
#include "UI/windows/NetworkTester.h"
#include "UI/windows/TestConnection.h"
#include "VoIPClient.h"
#include "VoIPService.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <chrono>

namespace testconnectiontest {

using namespace handlertest;
typedef test_connection T;

class TestConnectionItems : public HandlerTest {
protected:
  void SetUp() override {
    HandlerTest::SetUp();
    // The inspector's starts queue on a loop that never runs: the reports
    // come from the test.
    NetworkTester::setIOContextOverride(&idle);
    run = boost::make_shared<test_connection>(&host);
  }
  void TearDown() override {
    run.reset();
    drain();
    NetworkTester::setIOContextOverride(nullptr);
    test_connection::setWatchdogMilliseconds(120000);
    HandlerTest::TearDown();
  }
  void post(int type, bool success, const char* report = "", const char* gateway = "") {
    value r = value::make_map();
    r.set_item("success", value(success));
    r.set_item("report", text(report));
    r.set_item("gateway", text(gateway));
    bool handled = false;
    callv(*run, "postTestConnectionCompleted", {value(type), r}, &handled);
    EXPECT_TRUE(handled);
    drain();
  }
  // The first two items passed; the VoIP-services test asked for.
  void throughWebServices() {
    post(0, true);
    post(1, true, "", "gw.test:443");
    host.clear();
  }
  // Runs the main loop until an event "complete" arrived; false after 10 s.
  // A periodic source wakes the loop so that the deadline is seen.
  bool waitForComplete() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const guint tick = g_timeout_add(
        50, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    auto done = [&] {
      return std::find(host.events.begin(), host.events.end(), "complete {}") != host.events.end();
    };
    while (!done() && std::chrono::steady_clock::now() < until)
      g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return done();
  }
  std::vector<std::string> states() {
    std::vector<std::string> out;
    for (const std::string& e : host.events)
      if (e.rfind("item.state", 0) == 0) out.push_back(e.substr(11));
    return out;
  }
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (size_t i = 0; i < host.events.size(); ++i)
      if (host.events[i].rfind("item.report_line", 0) == 0)
        out.push_back(json::to_string(host.data[i].get_item("report_line")));
    return out;
  }
  void allServices(bool rtp, const char* message = "") {
    fromSdk([&] {
      run->OnNetworkInspectorServiceSIP("gw.test:443", false, true, "", false);
      run->OnNetworkInspectorServiceRTP("gw.test:443", false, rtp, message, false);
      run->OnNetworkInspectorServiceVistrel("gw.test:443", true, true, "", true);
    });
  }

  boost::asio::io_context idle;
  boost::shared_ptr<test_connection> run;
};

TEST_F(TestConnectionItems, ASuccessfulOnlineConfigurationStartsTheWebServices) {
  post(0, true);
  EXPECT_EQ((std::vector<std::string>{R"({"item":"online_configuration","state":"success"})",
                                      R"({"item":"web_services","state":"in_progress"})"}),
            host.events.size() == 2 ? states() : host.events);
}

TEST_F(TestConnectionItems, AFailedScriptCheckFailsTheRestWithItsLineThenCompletes) {
  post(0, false, "no configuration");
  EXPECT_EQ(
      (std::vector<std::string>{
          R"(item.state {"item":"online_configuration","state":"fail"})",
          R"(item.state {"item":"web_services","state":"fail"})",
          R"(item.state {"item":"media_server","state":"fail"})",
          R"(item.state {"item":"available_bandwidth","state":"fail"})",
          R"(item.report_line {"item":"online_configuration","report_line":"no configuration"})",
          "complete {}"}),
      host.events);
  host.clear();
  run = boost::make_shared<test_connection>(&host);
  post(1, false, "");
  EXPECT_EQ((std::vector<std::string>{
                R"(item.state {"item":"web_services","state":"fail"})",
                R"(item.state {"item":"media_server","state":"fail"})",
                R"(item.state {"item":"available_bandwidth","state":"fail"})",
                R"(item.report_line {"item":"web_services","report_line":""})", "complete {}"}),
            host.events);
}

TEST_F(TestConnectionItems, TheWholeTestPassesItemByItem) {
  throughWebServices();
  allServices(true);
  EXPECT_EQ((std::vector<std::string>{R"({"item":"media_server","state":"success"})",
                                      R"({"item":"available_bandwidth","state":"in_progress"})"}),
            states());
  host.clear();
  fromSdk([&] {
    run->OnNetworkInspectorLatency("gw.test:443", false, true, 35);
    run->OnNetworkInspectorDownloadSpeed("gw.test:443", false, true, 2560);
    run->OnNetworkInspectorUploadSpeed("gw.test:443", true, true, 10241);
  });
  EXPECT_EQ(
      (std::vector<std::string>{"Latency: 35ms", "Download speed: 2.5Mb/s", "Upload speed: OK"}),
      lines());
  EXPECT_EQ(std::vector<std::string>{R"({"item":"available_bandwidth","state":"success"})"},
            states());
  EXPECT_EQ("complete {}", host.events.back());
}

TEST_F(TestConnectionItems, AFailedServiceFailsTheMediaServerWithItsDetail) {
  throughWebServices();
  allServices(false); // an empty message: the tested address is the detail
  EXPECT_EQ((std::vector<std::string>{R"({"item":"media_server","state":"fail"})",
                                      R"({"item":"available_bandwidth","state":"fail"})"}),
            states());
  EXPECT_EQ(std::vector<std::string>{"Unable to start signaling channel - make sure your firewall "
                                     "doesn't block gw.test:443"},
            lines());
  EXPECT_EQ("complete {}", host.events.back());
}

struct SpeedCase {
  int type; // 3 latency, 4 download, 5 upload
  bool success;
  unsigned value;
  const char* line;
  bool passes;
};

class TestConnectionItemsSpeeds : public TestConnectionItems,
                                  public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(TestConnectionItemsSpeeds, GiveTheirLineAndVerdict) {
  const SpeedCase& c = GetParam();
  throughWebServices();
  allServices(true);
  host.clear();
  fromSdk([&] {
    if (c.type == 3) run->OnNetworkInspectorLatency("gw.test:443", false, c.success, c.value);
    if (c.type == 4) run->OnNetworkInspectorDownloadSpeed("gw.test:443", false, c.success, c.value);
    if (c.type == 5) run->OnNetworkInspectorUploadSpeed("gw.test:443", false, c.success, c.value);
  });
  EXPECT_EQ(std::vector<std::string>{c.line}, lines());
  if (c.passes) {
    EXPECT_TRUE(states().empty());
  } else {
    EXPECT_EQ(std::vector<std::string>{R"({"item":"available_bandwidth","state":"fail"})"},
              states());
    EXPECT_EQ("complete {}", host.events.back());
    // Later measurements change nothing: "complete" once.
    host.clear();
    fromSdk([&] { run->OnNetworkInspectorUploadSpeed("gw.test:443", true, true, 5000); });
    EXPECT_TRUE(host.events.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TestConnectionItemsSpeeds,
    ::testing::Values(
        SpeedCase{4, true, 1023, "Download speed 1023Kb/s is too low to participate in the meeting",
                  false},
        SpeedCase{4, true, 1024, "Download speed: 1024Kb/s", true},
        SpeedCase{4, true, 1025, "Download speed: 1.0Mb/s", true},
        SpeedCase{4, true, 10241, "Download speed: OK", true},
        SpeedCase{5, true, 800, "Upload speed 800Kb/s is too low to participate in the meeting",
                  false},
        SpeedCase{3, true, 5000, "Latency: 5000ms", true},
        SpeedCase{3, false, 0, "Unable to test \"Latency\" with gw.test:443", false},
        SpeedCase{5, false, 0, "Unable to test \"Upload speed\" with gw.test:443", false}),
    [](const ::testing::TestParamInfo<SpeedCase>& info) {
      return "case" + std::to_string(info.index);
    });

TEST_F(TestConnectionItems, BandwidthFormats) {
  EXPECT_EQ("0Kb/s", run->GetBandwidthFormat(0, T::Bandwidth));
  EXPECT_EQ("-5Kb/s", run->GetBandwidthFormat(-5, T::Bandwidth));
  EXPECT_EQ("1024Kb/s", run->GetBandwidthFormat(1024, T::Bandwidth));
  EXPECT_EQ("1.5Mb/s", run->GetBandwidthFormat(1536, T::Bandwidth));
  EXPECT_EQ("10.0Mb/s", run->GetBandwidthFormat(10240, T::Bandwidth));
  EXPECT_EQ("OK", run->GetBandwidthFormat(10241, T::Bandwidth));
  EXPECT_EQ("35ms", run->GetBandwidthFormat(35, T::Latency));
  EXPECT_EQ("", run->GetBandwidthFormat(35, static_cast<T::BandwidthType>(2)));
  EXPECT_STREQ("unknown value", T::itemName(4));
  EXPECT_STREQ("unknown", T::stateName(-1));
  EXPECT_STREQ("pending", T::stateName(0));
}

TEST_F(TestConnectionItems, ScriptCallsAndTypes) {
  bool handled = true;
  callv(*run, "postTestConnectionCompleted", {value(0)}, &handled);
  EXPECT_FALSE(handled) << "one argument";
  // A first argument without an integer is type 0.
  value r = value::make_map();
  r.set_item("success", value(1));
  callv(*run, "postTestConnectionCompleted", {text("eWebServices"), r}, &handled);
  EXPECT_TRUE(handled);
  drain();
  EXPECT_EQ(R"({"item":"online_configuration","state":"success"})", states().front());
  host.clear();
  post(11, false);
  EXPECT_EQ(std::vector<std::string>{"complete {}"}, host.events);
  host.clear();
  post(2, true);
  post(42, true);
  EXPECT_TRUE(host.events.empty());
}

TEST_F(TestConnectionItems, ARefusedVoIPServicesTestFailsAtOnce) {
  // The tester's loop runs: the real inspector client refuses the start.
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  std::thread loop([&] { io.run(); });
  NetworkTester::setIOContextOverride(&io);
  post(0, true);
  post(1, true, "", "gw.test:443");
  // The refusal may already have come back while the results were drained.
  ASSERT_TRUE(waitForComplete());
  host.events.erase(host.events.begin(), host.events.begin() + 4);
  host.data.erase(host.data.begin(), host.data.begin() + 4);
  EXPECT_EQ((std::vector<std::string>{R"({"item":"media_server","state":"fail"})",
                                      R"({"item":"available_bandwidth","state":"fail"})"}),
            states());
  EXPECT_EQ(std::vector<std::string>{"Unable to start signaling channel - make sure your firewall "
                                     "doesn't block VoIPService isn't running"},
            lines());
  EXPECT_EQ("complete {}", host.events.back());
  run.reset(); // its clean-up goes to the loop
  NetworkTester::setIOContextOverride(&idle);
  work.reset();
  loop.join();
}

TEST_F(TestConnectionItems, ASilentInspectorIsEndedByTheWatchdog) {
  test_connection::setWatchdogMilliseconds(20);
  post(0, true);
  post(1, true, "", "gw.test:443");
  // The watchdog may already have fired while the results were drained.
  ASSERT_TRUE(waitForComplete());
  host.events.erase(host.events.begin(), host.events.begin() + 4);
  EXPECT_EQ((std::vector<std::string>{R"({"item":"media_server","state":"fail"})",
                                      R"({"item":"available_bandwidth","state":"fail"})"}),
            states());
  EXPECT_EQ("complete {}", host.events.back());
  // A late report changes nothing.
  host.clear();
  allServices(true);
  EXPECT_TRUE(host.events.empty());
}

TEST_F(TestConnectionItems, ABandwidthTestWithoutAnswerEndsToo) {
  throughWebServices();
  allServices(true);
  host.clear();
  test_connection::setWatchdogMilliseconds(20);
  // The bandwidth test reports with no kind: the item fails at once.
  fromSdk([&] {
    CNetworkInspectorNotificationsObserverData record;
    record.type = -1;
    run->Notification(&record);
  });
  EXPECT_EQ(std::vector<std::string>{R"({"item":"available_bandwidth","state":"fail"})"}, states());
  EXPECT_EQ(std::vector<std::string>{"Unable to test \"Latency\" with gw.test:443"}, lines());
  EXPECT_EQ("complete {}", host.events.back());
}

TEST_F(TestConnectionItems, AReleasedRunIgnoresLaterReports) {
  throughWebServices();
  run->release();
  allServices(true);
  EXPECT_TRUE(host.events.empty());
  // Another run's test makes this one's reports someone else's too.
  run = boost::make_shared<test_connection>(&host);
  boost::shared_ptr<test_connection> other = boost::make_shared<test_connection>(&host);
  post(0, true);
  post(1, true);
  host.clear();
  value r = value::make_map();
  r.set_item("success", value(true));
  bool handled = false;
  callv(*other, "postTestConnectionCompleted", {value(1), r}, &handled);
  drain();
  host.clear();
  allServices(true); // the newer run's now: the older one says nothing
  EXPECT_TRUE(host.events.empty());
}

// A localization whose failure text holds no "%s": the name is appended.
class PlainTexts : public meetingdoubles::RecordingAppUI {
public:
  std::string getLocalizedString(const std::string& key) override {
    return key == "Unable to test %s with" ? "Could not test" : key;
  }
};

TEST_F(TestConnectionItems, AFailureTextWithoutAPlaceholderGetsTheNameAppended) {
  app.reset(); // the old one first: the new one is then the application UI
  app.reset(new PlainTexts);
  run = boost::make_shared<test_connection>(&host);
  throughWebServices();
  allServices(true);
  host.clear();
  fromSdk([&] { run->OnNetworkInspectorDownloadSpeed("gw.test:443", false, false, 0); });
  EXPECT_EQ(std::vector<std::string>{"Could not test \"Download speed\" gw.test:443"}, lines());
}

// The whole chain on the VoIP engine's recording service: the tester runs
// the real inspector client on the service's loop, the engine places its
// test call through a call line (whose start the test fails, playing the
// signalling engine), and the failure comes back through the inspector's
// delegate and the application's delegate manager to the run's items.
class TestConnectionOnTheEngine : public TestConnectionItems {
protected:
  void TearDown() override {
    kvx::SIPEngine::setNoticeSink(nullptr);
    TestConnectionItems::TearDown();
    service.drain();
  }
  voiptest::RecordingService service;
};

TEST_F(TestConnectionOnTheEngine, AVoIPServicesTestWhoseCallFailsFailsTheMediaServer) {
  NetworkTester::setIOContextOverride(service.ioService());
  kvx::SIPEngine::setNoticeSink([](const kvx::SIPNotice& n) {
    if (n.type() != kvx::SIPNotice::TypeStart) return;
    boost::shared_ptr<kvx::VoIPSession> session = n.session();
    boost::asio::post(*kvx::VoIPService::current()->ioService(), [session] {
      if (kvx::VoIPClient* line = kvx::OLCManager::instance()->clientBySession(session))
        line->onCallStartedHandler(kvx::VoIPClient::EC_StartFailed);
    });
  });
  post(0, true);
  post(1, true, "", "wss://sbc.invalid/ws");
  ASSERT_TRUE(waitForComplete());
  EXPECT_EQ((std::vector<std::string>{R"({"item":"online_configuration","state":"success"})",
                                      R"({"item":"web_services","state":"in_progress"})",
                                      R"({"item":"web_services","state":"success"})",
                                      R"({"item":"media_server","state":"in_progress"})",
                                      R"({"item":"media_server","state":"fail"})",
                                      R"({"item":"available_bandwidth","state":"fail"})"}),
            states());
  EXPECT_EQ(std::vector<std::string>{"Unable to start signaling channel - make sure your firewall "
                                     "doesn't block wss://sbc.invalid/ws"},
            lines());
}

} // namespace testconnectiontest
