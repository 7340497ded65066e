// The SDK facade and the core's SDK start-up: what start hands the SDK and
// in what order, the version record, the meeting client's start on the
// first session (once, however many threads ask), a failing start, the
// release at stop. Each case that starts the SDK runs in a process of its
// own: the SDK starts once per process.

#include "UI/http/HTTPRequest.h"
#include "UI/http/SciterHTTPRequest.h"
#include "Support/TestCore.h"

#include "HTTPRequest.h"
#include "InitAPI.h"
#include "ModuleVersionText.h"
#include "support/OwnProcess.h"

#include "Log/Log.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <thread>

using namespace coretest;

#define VX_OWN_PROCESS()                                                                           \
  if (!testsupport::runsInOwnProcess()) return

namespace {

class SdkAPITest : public CoreTest {
protected:
  static bool called(const std::string& call) {
    const std::vector<std::string> c = coredoubles::calls();
    return std::find(c.begin(), c.end(), call) != c.end();
  }
  static size_t indexOf(const std::string& call) {
    const std::vector<std::string> c = coredoubles::calls();
    return static_cast<size_t>(std::find(c.begin(), c.end(), call) - c.begin());
  }
};

std::string sdkRecord() {
  std::ostringstream os;
  const tvrq::ModuleVersion v = tvrq::getSDKVersion();
  os << "\"" << v.name() << " v" << v.toString() << "\"";
  return os.str();
}

TEST_F(SdkAPITest, StartHandsTheSdkItsModulesDelegatesAndProxyInOrder) {
  VX_OWN_PROCESS();
  core()->setResourcesDir("/prompts/en");
  core()->setAppVersion("App", "1.2.3");
  LogTest::ScopedCapture log(Log::EVT | Log::INF);
  kvx::ApplicationConfigParams p;
  p.advancedLogging = true;
  p.proxy = "proxy.test:3128";
  core()->start(p);
  EXPECT_TRUE(SdkAPI::instance()->initialized());
  ASSERT_TRUE(SdkAPI::instance()->meetingClient() != nullptr);
  ASSERT_TRUE(SdkAPI::instance()->screenCapture() != nullptr);
  ASSERT_TRUE(SdkAPI::instance()->services() != nullptr);
  // Screen capture starts first; the meeting client gets the provider, the
  // resources folder and the logging flag; then the proxy goes everywhere.
  EXPECT_LT(indexOf("capture.start"), indexOf("client.init /prompts/en advanced provider"));
  EXPECT_LT(indexOf("client.init /prompts/en advanced provider"),
            indexOf("config.setProxyAddress proxy.test:3128"));
  EXPECT_EQ("proxy.test:3128", common::HTTPRequest::globalProxy());
  EXPECT_EQ("proxy.test:3128", SciterHTTPRequest::globalProxy());
  EXPECT_EQ("proxy.test:3128", tvrq::HTTPRequest::RequestParams::globalProxy());
  // The client is not started by the start: only by the first session.
  EXPECT_FALSE(called("client.start"));

  const std::vector<std::string> t = log->texts();
  const std::vector<std::string> details = linesStartingWith(log.handler(), "Process details: ");
  ASSERT_EQ(1u, details.size());
  EXPECT_EQ("Process details: { root: \"App v1.2.3\"}, modules: { \"Lib Sciter v4.3.0\", " +
                sdkRecord() + ", }",
            details[0]);
  const auto sdk = std::find_if(
      t.begin(), t.end(), [](const std::string& l) { return l.rfind("SDK details: ", 0) == 0; });
  const auto service = std::find(t.begin(), t.end(), "TVRQ MeetingClient service start");
  ASSERT_NE(t.end(), sdk);
  ASSERT_NE(t.end(), service);
  EXPECT_LT(sdk, service);
}

TEST_F(SdkAPITest, TheVersionRecordListsEachModuleOnce) {
  core()->setAppVersion("Old", "9.9.9");
  core()->setAppVersion("App", "1.2.3");
  EXPECT_EQ("{ root: \"App v1.2.3\"}, modules: { \"Lib Sciter v4.3.0\", }", core()->versionText());
  tvrq::ModuleVersion v("Root", Utils::Version(1, 0, 7));
  v.addModule("A", Utils::Version(1, 2, 3));
  v.addModule("A", Utils::Version(4, 5, 6));
  v.addModule("B", Utils::Version(0, 0, 1));
  std::ostringstream os;
  os << v;
  EXPECT_EQ("{ root: \"Root v1.0.7\"}, modules: { \"A v1.2.3\", \"B v0.0.1\", }", os.str());
  EXPECT_THROW(core()->setAppVersion("App", "1.2"), std::runtime_error);
  EXPECT_EQ("{ root: \"App v1.2.3\"}, modules: { \"Lib Sciter v4.3.0\", }", core()->versionText());
}

TEST_F(SdkAPITest, TheFirstSessionStartsTheClientOnceForFourThreads) {
  VX_OWN_PROCESS();
  core()->setAppVersion("App", "1.2.3");
  core()->start(kvx::ApplicationConfigParams());
  coredoubles::clearCalls();
  // Long enough a start that the four threads meet at it.
  coredoubles::answers().startMs = 100;
  LogTest::ScopedCapture log(Log::EVT);
  std::vector<boost::shared_ptr<tvrq::meeting::MeetingSession>> got(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&, i] { got[i] = SdkAPI::session(); });
  for (std::thread& t : threads)
    t.join();
  EXPECT_EQ(1, coredoubles::answers().starts);
  ASSERT_TRUE(got[0] != nullptr);
  for (const auto& s : got)
    EXPECT_EQ(got[0], s);
  // The client learnt the application's version and the proxy once.
  EXPECT_EQ(1u, linesStartingWith(log.handler(), "TVRQ MeetingClient service started").size());
  const std::vector<std::string> c = coredoubles::calls();
  EXPECT_EQ(1, std::count(c.begin(), c.end(), "config.setAppVersion App 1.2.3 modules 0"));
  EXPECT_EQ(1, std::count(c.begin(), c.end(), "config.setProxyAddress "));
  EXPECT_EQ(1, std::count(c.begin(), c.end(), "client.getSession"));
  // The cache answers later calls without asking the client.
  EXPECT_EQ(got[0], SdkAPI::session());
  EXPECT_EQ(1, coredoubles::answers().starts);
  coredoubles::answers().sessionActive = false;
  EXPECT_TRUE(SdkAPI::activeSession() == nullptr);
  coredoubles::answers().sessionActive = true;
  EXPECT_EQ(got[0], SdkAPI::activeSession());
}

TEST_F(SdkAPITest, AFailingClientStartGivesNoSessionAndNoException) {
  VX_OWN_PROCESS();
  core()->start(kvx::ApplicationConfigParams());
  coredoubles::answers().startSucceeds = false;
  LogTest::ScopedCapture log(Log::EVT | Log::FLT);
  boost::shared_ptr<tvrq::meeting::MeetingSession> s;
  EXPECT_NO_THROW(s = SdkAPI::session());
  EXPECT_TRUE(s == nullptr);
  // (KVXAPP may still log its start.)
  EXPECT_EQ((std::vector<std::string>{"TVRQ MeetingClient service failed",
                                      "TVRQ MeetingClient was failed"}),
            linesStartingWith(log.handler(), "TVRQ MeetingClient"));
  // The core itself reports the failure by throwing.
  EXPECT_THROW(core()->onMeetingClientFailed(), std::runtime_error);
  // A later start that succeeds gives the session.
  coredoubles::answers().startSucceeds = true;
  EXPECT_TRUE(SdkAPI::session() != nullptr);
  EXPECT_EQ(2, coredoubles::answers().starts);
}

TEST_F(SdkAPITest, NoSessionBeforeTheSdkIsInitialised) {
  VX_OWN_PROCESS();
  EXPECT_TRUE(SdkAPI::session() == nullptr);
  EXPECT_TRUE(SdkAPI::activeSession() == nullptr);
  EXPECT_FALSE(called("client.start"));
}

TEST_F(SdkAPITest, AClientThatRefusesInitFailsTheStartAfterTheThreadsRun) {
  VX_OWN_PROCESS();
  coredoubles::answers().initSucceeds = false;
  try {
    core()->start(kvx::ApplicationConfigParams());
    ADD_FAILURE() << "start did not throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("TVRQ API was not initialized properly", e.what());
  }
  EXPECT_TRUE(core()->isStarted());
  LogTest::ScopedCapture log(Log::EVT);
  core()->stop();
  core()->wait(boost::function<void()>(), 50);
  EXPECT_EQ(1u, linesStartingWith(log.handler(), "Tarvex API stopped").size());
  EXPECT_FALSE(SdkAPI::instance()->initialized());
}

TEST_F(SdkAPITest, StopReleasesTheModulesAndTheSdkAStopWithoutSdkSkipsIt) {
  VX_OWN_PROCESS();
  core()->start(kvx::ApplicationConfigParams());
  ASSERT_TRUE(SdkAPI::session() != nullptr);
  {
    LogTest::ScopedCapture log(Log::EVT);
    core()->stop();
    core()->wait(boost::function<void()>(), 50);
    const std::vector<std::string> t = log->texts();
    const auto release = std::find(t.begin(), t.end(), "[TVRQ] >> ReleaseAPI");
    const auto stopped = std::find(t.begin(), t.end(), "Tarvex API stopped");
    ASSERT_NE(t.end(), release);
    ASSERT_NE(t.end(), stopped);
    EXPECT_LT(release, stopped);
  }
  EXPECT_FALSE(SdkAPI::instance()->initialized());
  EXPECT_TRUE(SdkAPI::instance()->meetingClient() == nullptr);
  EXPECT_TRUE(SdkAPI::instance()->screenCapture() == nullptr);
  EXPECT_TRUE(SdkAPI::instance()->services() == nullptr);
  EXPECT_TRUE(SdkAPI::session() == nullptr);
  // The released SDK refuses a second start; its stop skips the release but
  // still tells.
  EXPECT_THROW(core()->start(kvx::ApplicationConfigParams()), std::runtime_error);
  LogTest::ScopedCapture log(Log::EVT | Log::WRN);
  core()->stop();
  core()->wait(boost::function<void()>(), 50);
  EXPECT_EQ(1u, linesStartingWith(log.handler(), "Tarvex API stopped").size());
  EXPECT_TRUE(linesStartingWith(log.handler(), "[TVRQ] >> ReleaseAPI").empty());
}

} // namespace
