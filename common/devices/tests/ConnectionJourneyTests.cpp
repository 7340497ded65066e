// The connection test end to end: the items driven by the scripts' two
// results, then the real network inspector of the engine's own VoIP service
// testing the scripted border controller. Its test calls are answered with
// the scripted media bridge's pair (echoing, or silent) and the
// data-distribution server, and the bandwidth call's welcome names the
// scripted gateway's meter (or a port nobody answers): every item passes, or
// the bandwidth or the media server fails with its line, then "complete".

#include "CallTestFixture.h"

#include "KVXApplicationEvents.h"
#include "MeetingDoubles.h"
#include "UI/windows/NetworkTester.h"
#include "UI/windows/TestConnection.h"
#include "UIValue/TextConvert.h"
#include "UIValue/Value.h"

#include "DP/BasePackets.h"
#include "Utils/SOM.h"

#include <boost/make_shared.hpp>

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace connectionjourney {

using sciter::value;

class ConnectionJourney : public nettest::CallTestFixture {
protected:
  void SetUp() override {
    nettest::CallTestFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The shared packets (the probe's Bye) exist once the application started.
    if (!DP::Packets::Bye::instance()) Utils::SOM::instance()->initAll();
    settings->bwmUploadMs = 1000;
    drain();
    KVXApplicationEvents::instance(); // the wiring, as the program makes it
    app.reset(new meetingdoubles::RecordingAppUI);
    NetworkTester::setIOContextOverride(&host->ioService());
    run = boost::make_shared<test_connection>(&recorder);
  }
  void TearDown() override {
    if (run) run->release();
    run.reset();
    drain();
    NetworkTester::setIOContextOverride(nullptr);
    app.reset();
    nettest::CallTestFixture::TearDown();
    drain();
  }
  static void drain() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  // Runs the main loop until the condition holds (false after `seconds`).
  template <class F> static bool spin(F done, int seconds = 30) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      drain();
      if (done()) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  void post(int type, bool success, const std::string& gateway) {
    value r = value::make_map();
    r.set_item("success", value(success));
    r.set_item("report", json::to_val(""));
    r.set_item("gateway", json::to_val(gateway.c_str()));
    value argv[2] = {value(type), r}, result;
    EXPECT_TRUE(run->on_script_call(nullptr, "postTestConnectionCompleted", 2, argv, result));
    drain();
  }
  bool completed() const {
    return std::find(recorder.events.begin(), recorder.events.end(), "complete {}") !=
           recorder.events.end();
  }
  std::vector<std::string> states() const {
    std::vector<std::string> out;
    for (const std::string& e : recorder.events)
      if (e.rfind("item.state", 0) == 0) out.push_back(e.substr(11));
    return out;
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (size_t i = 0; i < recorder.events.size() && i < recorder.data.size(); ++i)
      if (recorder.events[i].rfind("item.report_line", 0) == 0)
        out.push_back(json::to_string(recorder.data[i].get_item("report_line")));
    return out;
  }
  std::string eventsText() const {
    std::string out;
    for (const std::string& e : recorder.events)
      out += e + "\n";
    return out;
  }

  // The scripts' two results, the second once the controller knows how to
  // answer the test calls that follow: the services call, then (when given)
  // the bandwidth call. The calls are the connection test's inspector's, not
  // the fixture's, so startCall finds no line of its own to return. True
  // when "complete" came.
  bool runTest(const nettest::Answer& services, const nettest::Answer* bandwidth) {
    const std::string url = sbcUrl();
    post(0, true, url);
    std::atomic<int> answering{0};
    std::thread answerer([&] {
      startCall([&] { answering = 1; }, services);
      if (bandwidth) startCall([&] { answering = 2; }, *bandwidth);
    });
    const bool asked = spin([&] { return answering.load() >= 1; });
    if (asked) post(1, true, url);
    const bool done = asked && spin([&] { return completed(); }, 60);
    answerer.join();
    EXPECT_EQ(bandwidth ? 2 : 1, answering.load());
    return done;
  }
  std::string sbcUrl() const { return "ws://127.0.0.1:" + std::to_string(sbc.port()) + "/"; }
  static std::vector<std::string> statesUpTo(const char* mediaServer, const char* bandwidth,
                                             bool bandwidthStarted) {
    std::vector<std::string> out = {R"({"item":"online_configuration","state":"success"})",
                                    R"({"item":"web_services","state":"in_progress"})",
                                    R"({"item":"web_services","state":"success"})",
                                    R"({"item":"media_server","state":"in_progress"})"};
    out.push_back(std::string(R"({"item":"media_server","state":")") + mediaServer + "\"}");
    if (bandwidthStarted) out.push_back(R"({"item":"available_bandwidth","state":"in_progress"})");
    out.push_back(std::string(R"({"item":"available_bandwidth","state":")") + bandwidth + "\"}");
    return out;
  }

  meetingdoubles::RecordingHost recorder;
  std::unique_ptr<meetingdoubles::RecordingAppUI> app;
  boost::shared_ptr<test_connection> run;
};

TEST_F(ConnectionJourney, EveryItemPassesAgainstTheScriptedBorderControllerAndMeter) {
  testsupport::DPServer dp;
  dp.start();
  const unsigned gw = startGateway();
  ASSERT_TRUE(gateway->commandOk(
      R"({"cmd":"meter","pongDelayMs":20,"uploadRate":3000000,"downloadRate":2000000,"downloadMs":1000,"chunk":16384})"));
  // The services call echoed, with the data-distribution server for screen
  // sharing; the bandwidth call's welcome naming the meter.
  nettest::Answer services;
  services.dpPort = dp.port();
  nettest::Answer bandwidth;
  bandwidth.gwURL = "ws://127.0.0.1:" + std::to_string(gw) + "/bw/";
  ASSERT_TRUE(runTest(services, &bandwidth)) << eventsText() << sbc.output();
  EXPECT_EQ(statesUpTo("success", "success", true), states()) << eventsText();
  // One line a measurement, none too low for a meeting.
  const std::vector<std::string> got = lines();
  ASSERT_EQ(3u, got.size()) << eventsText();
  for (const char* name : {"Latency: ", "Download speed: ", "Upload speed: "})
    EXPECT_EQ(1, std::count_if(got.begin(), got.end(),
                               [&](const std::string& l) { return l.rfind(name, 0) == 0; }))
        << name << eventsText();
  for (const std::string& l : got)
    EXPECT_EQ(std::string::npos, l.find("too low")) << l;
  // The meter was reached through the gateway the bandwidth call's welcome named.
  EXPECT_EQ("/bw/bwm.gw", testsupport::DPServer::field(gateway->waitEvent("upgrade"), "path"));
}

// The services pass, but the gateway the bandwidth call's welcome names
// refuses every connection: the first measurement fails with its line.
TEST_F(ConnectionJourney, AMeterThatCannotBeReachedFailsTheBandwidthWithItsLine) {
  testsupport::DPServer dp;
  dp.start();
  nettest::Answer services;
  services.dpPort = dp.port();
  nettest::Answer bandwidth;
  bandwidth.gwURL = "ws://127.0.0.1:1/bw/"; // nobody listens on port 1
  ASSERT_TRUE(runTest(services, &bandwidth)) << eventsText() << sbc.output();
  EXPECT_EQ(statesUpTo("success", "fail", true), states()) << eventsText();
  EXPECT_EQ(std::vector<std::string>{"Unable to test \"Latency\" with " + sbcUrl()}, lines())
      << eventsText();
}

// The bridge takes the services call's audio in silence: the media stage
// fails, so does the media server with the audio endpoint in its line, and
// no bandwidth test starts.
TEST_F(ConnectionJourney, ACallWithoutEchoFailsTheMediaServerAndNoBandwidthTestRuns) {
  testsupport::DPServer dp;
  dp.start();
  settings->servicesCallMs = 300;
  nettest::Answer services;
  services.echo = false;
  services.dpPort = dp.port();
  ASSERT_TRUE(runTest(services, nullptr)) << eventsText() << sbc.output();
  EXPECT_EQ(statesUpTo("fail", "fail", false), states()) << eventsText();
  EXPECT_EQ(std::vector<std::string>{"Unable to start signaling channel - make sure your firewall "
                                     "doesn't block 127.0.0.1:" +
                                     std::to_string(bridgePort)},
            lines())
      << eventsText();
}

} // namespace connectionjourney
