/*
 * Drives the network inspector's tests, from the recording of their reports to whole test calls
 * against a real VoIP service. The agent stores reports under a mutex and hands the test thread
 * copies. The base fixture makes and destroys the inspector on the current service's loop, between
 * startService() and stopService(); the call fixture overrides these two to run its own service on
 * its own host loop. A call test goes through startCall(), which scripts the controller, triggers
 * the call, keys the bridge and lets the held answer go, and finishes with waitForTheEnd().
 */
#include "CallTestFixture.h"

#include "NetworkInspectorImpl.h"
#include "OLCManager.h"
#include "SignallingSettings.h"
#include "Utils/EngineText.h"
#include "VoIPSession.h"

#include <cstdlib>
#include <sstream>

namespace nettest {

void ReportingAgent::onTcpConnectionTestCompleted(const std::string& address, bool success) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_tcp.push_back({address, success});
}

void ReportingAgent::onBandwidthTestCompleted(const std::string& url, bool isLast,
                                              BandwidthProperty property, bool success,
                                              unsigned value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bandwidth.push_back({url, isLast, property, success, value});
}

void ReportingAgent::onVoIPServicesTestCompleted(const std::string& url, bool isLast,
                                                 ServiceType service, bool success,
                                                 const std::string& endpoint, bool viaGateway) {
  const ServicesReport r{url, isLast, service, success, endpoint, viaGateway};
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_services.push_back(r);
  }
  // Runs with the mutex released, so the callback may call services() or tcp(); under the lock
  // that would deadlock, as std::mutex is not recursive.
  if (onServices) onServices(r);
}

std::vector<TcpReport> ReportingAgent::tcp() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_tcp;
}

std::vector<BandwidthReport> ReportingAgent::bandwidth() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_bandwidth;
}

std::vector<ServicesReport> ReportingAgent::services() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_services;
}

void InspectorFixture::SetUp() {
  NetTest::SetUp();
  // Has to come before onService(), which posts to whichever service is current at that moment.
  startService();
  onService([this] {
    inspector.reset(new kvx::NetworkInspector());
    agent.reset(new ReportingAgent());
    return 0;
  });
}

void InspectorFixture::TearDown() {
  // Both objects go on the loop they were made on, and before stopService(): onService() blocks
  // until its task has run, which needs a running loop.
  onService([this] {
    agent.reset();
    inspector.reset();
    return 0;
  });
  stopService();
  NetTest::TearDown();
}

size_t InspectorFixture::runningTests() {
  return onService([&] { return inspector ? inspector->implementation()->tests.size() : 0u; });
}

void InspectorFixture::renewAgent() {
  onService([this] {
    // Reports recorded so far go with the old agent, so the next test starts from empty lists.
    agent.reset(new ReportingAgent());
    return 0;
  });
}

namespace {

std::string hexOf(const std::vector<unsigned char>& v) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : v) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

std::vector<std::string> wordsOf(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string t; in >> t;)
    w.push_back(t);
  return w;
}

} // namespace

void CallTestFixture::SetUp() {
  // The skip returns from SetUp() at once, yet GoogleTest still calls TearDown(), which therefore
  // has to cope with a fixture that was never started.
  if (!gatewayMissing().empty()) GTEST_SKIP() << gatewayMissing();
  kvx::SignallingSettings s;
  s.threadPriority = 0; // tests do not ask for real-time scheduling
  kvx::SignallingSettings::set(s);
  // Values inherited from the shell would otherwise stay visible to everything this process runs.
  unsetenv("WS_SID");
  unsetenv("WS_KEY");
  unsetenv("VX_SECURE_MEDIA");
  bridge.reset(new testsupport::DPServer(peerScript("media/bridge.js")));
  bridge->start();
  bridgePort = bridge->port();
  ASSERT_NE(0u, bridgePort);
  ASSERT_EQ("", sbc.start({"--multi"}));
  // Comes last because it starts the service: by then the bridge has a port and the controller is
  // up.
  InspectorFixture::SetUp();
}

void CallTestFixture::TearDown() {
  // False when SetUp() skipped or failed an assertion early; stopService() would then use a null
  // host.
  if (m_started) InspectorFixture::TearDown();
  sbc.stop();
  if (bridge) bridge->stop();
  kvx::SignallingSettings::set(kvx::SignallingSettings());
}

void CallTestFixture::startService() {
  host.reset(new ASIO::Processor("VXNetTestHost"));
  host->start();
  real.reset(new CallService());
  // Installed before the inspector is made, since onService() finds its loop through
  // VoIPService::current().
  kvx::VoIPService::install(real.get());
  onLoop(*host, [this] {
    real->start(&host->ioService(), "");
    return 0;
  });
  m_started = true;
}

void CallTestFixture::stopService() {
  // The service is stopped on its own loop, so the host must still be running here. The service
  // object is freed only after that loop has ended.
  onLoop(*host, [this] {
    real->stop();
    kvx::VoIPService::cleanup();
    return 0;
  });
  host->stop(true);
  host.reset();
  real.reset();
  // The recording service of the other suites is current again.
  kvx::VoIPService::install(&service);
}

kvx::VoIPClient* CallTestFixture::startCall(const std::function<void()>& start,
                                            const Answer& answer) {
  // Counted before the prefix is built, so both name the coming call: the first one gets "@1 " and
  // connection id 4001.
  ++m_calls;
  const std::string prefix = callPrefix();
  // The JSON object stays open here so that optional members can follow; the closing brace is
  // added when the command is sent. With bridge port 5000 and a default answer, the first call
  // sends {"connectionId":4001,"confirm":true,"audio":{"port":5000}}.
  std::string callee = "{\"connectionId\":" + std::to_string(4000 + m_calls) +
                       ",\"confirm\":true,\"audio\":{\"port\":" + std::to_string(bridgePort) + "}";
  if (!answer.gwURL.empty()) callee += ",\"gwURL\":\"" + answer.gwURL + "\"";
  if (answer.dpPort)
    callee += ",\"vistrel\":{\"host\":\"127.0.0.1\",\"port\":" + std::to_string(answer.dpPort) +
              ",\"cname\":\"localhost\"}";
  // The controller gets its script before the call is triggered, so the answer is already settled
  // when the call arrives.
  sbc.command("callee " + callee + "}");
  onService([&] {
    start();
    return 0;
  });
  if (!sbc.waitLine(prefix + "media audio ")) {
    ADD_FAILURE() << "no call reached the controller\n" << sbc.output();
    return nullptr;
  }
  // The test number, with the chat left to the bridge.
  const std::vector<std::string> hello = sbc.linesWith(prefix + "recv 1 0 <hello");
  EXPECT_EQ(1u, hello.size()) << sbc.output();
  if (!hello.empty()) {
    // A test call states no user number: the hello takes the older names.
    EXPECT_NE(std::string::npos, hello[0].find(" to=\"899\"")) << hello[0];
    EXPECT_EQ(std::string::npos, hello[0].find(" chat=")) << hello[0];
  }
  // The search runs on the loop because the inspector's tests live there. It takes the first test
  // that is a VoIPClient, so it suits one call test at a time. The pointer returned does not own
  // the test.
  kvx::VoIPClient* line = onService([&]() -> kvx::VoIPClient* {
    if (!inspector) return nullptr;
    for (const auto& t : inspector->implementation()->tests)
      if (auto* l = dynamic_cast<kvx::VoIPClient*>(t.first.get())) return l;
    return nullptr;
  });
  if (line) {
    auto sessions = onService([&] { return kvx::OLCManager::instance()->clientSessions(line); });
    EXPECT_EQ(1u, sessions.size());
    if (!sessions.empty()) EXPECT_TRUE((*sessions.begin())->isTestSession());
  }
  // "media audio <port> <suite> <client key> <answer key>": the bridge opens
  // what the call seals with its key and seals the echo with the answer's.
  const std::vector<std::string> w = wordsOf(sbc.linesWith(prefix + "media audio ").at(0));
  EXPECT_EQ(7u, w.size());
  std::string set = std::string("{\"cmd\":\"set\",\"pair\":1,\"mode\":\"") +
                    (answer.echo ? "echo" : "sink") + "\"";
  // The keys arrive in base64 and the bridge takes hex. A "-" in any of the three places leaves
  // them all out, and the bridge is told only its mode.
  if (w.size() == 7 && w[4] != "-" && w[5] != "-" && w[6] != "-")
    set += ",\"suite\":\"" + w[4] + "\",\"srtpKey\":\"" + hexOf(kvx::base64_decode(w[5])) +
           "\",\"bridgeKey\":\"" + hexOf(kvx::base64_decode(w[6])) + "\"";
  EXPECT_TRUE(bridge->commandOk(set + "}")) << bridge->log();
  // A replacement frame wins over `hold`; with `hold` alone nothing is sent and startCall()
  // returns while the call still rings.
  if (!answer.instead.empty())
    sbc.command(prefix + "send " + answer.instead);
  else if (!answer.hold)
    sbc.command(prefix + "confirm");
  return line;
}

size_t CallTestFixture::byes() const {
  size_t n = 0;
  // Only lines under the latest call's prefix count, so goodbyes from earlier calls in the same
  // test are left out.
  for (const std::string& l : sbc.linesWith(callPrefix() + "recv "))
    if (l.find("<stoped reason=\"bye\" />") != std::string::npos) ++n;
  return n;
}

void CallTestFixture::waitForTheEnd(const std::function<bool()>& hasLast) {
  // Both are EXPECTs, so the second wait runs even when the last report never came. It is a
  // separate wait because a report may arrive before the inspector has let go of its test.
  EXPECT_TRUE(waitFor(hasLast, std::chrono::seconds(30))) << sbc.output();
  EXPECT_TRUE(waitFor([&] { return runningTests() == 0u; }));
}

} // namespace nettest
