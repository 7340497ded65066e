// The SDK facade and the core's SDK start-up over the real meeting client
// module: what start hands the SDK and in what order, the version record,
// the meeting client's start on the first session (once, however many
// threads ask; the lobby's VoIP service on the core's I/O thread), a start
// that fails, the release at stop. Each case that starts the SDK runs in a
// process of its own: the SDK starts once per process.

#include "TestCore.h"
#include "UI/http/HTTPRequest.h"
#include "UI/http/SciterHTTPRequest.h"

#include "HTTPRequest.h"
#include "InitAPI.h"
#include "MeetingLobby.h"
#include "ModuleVersionText.h"
#include "Support/IOLatch.h"
#include "VoE/Tracer.h"
#include "VoIPService.h"
#include "proxies/MeetingClientProxy.h"
#include "support/OwnProcess.h"

#include "Log/Log.h"

#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>

using namespace coretest;

#define VX_OWN_PROCESS()                                                                           \
  if (!testsupport::runsInOwnProcess()) return

namespace {

using namespace std::chrono_literals;

class SdkAPITest : public CoreTest {
protected:
  void SetUp() override {
    CoreTest::SetUp();
    if (testsupport::isOwnProcessChild()) startDesktop();
  }
  static tvrq::meeting::MeetingClientProxy* module() {
    return dynamic_cast<tvrq::meeting::MeetingClientProxy*>(
        tvrq::meeting::getMeetingClient().get());
  }
  static tvrq::MeetingLobbyProxy* lobby() {
    return static_cast<tvrq::MeetingLobbyProxy*>(module()->lobby());
  }
  // Runs what the core's I/O thread holds queued so far (the lobby's posted
  // settings among it).
  static void drainCore() {
    std::promise<void> ran;
    std::future<void> done = ran.get_future();
    boost::asio::post(*core()->getIOContext(), [&ran] { ran.set_value(); });
    ASSERT_EQ(std::future_status::ready, done.wait_for(30s));
  }
  static size_t count(LogTest::CaptureHandler& log, const std::string& text) {
    const std::vector<std::string> t = log.texts();
    return static_cast<size_t>(std::count(t.begin(), t.end(), text));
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
  ASSERT_NE(nullptr, module());
  core()->setResourcesDir("/prompts/en");
  core()->setAppVersion("App", "1.2.3");
  // Whether the meeting client had its lobby when the screen capture started.
  std::atomic<int> initialisedAtCaptureStart{-1};
  coredoubles::setRecorder([&](const std::string& call) {
    if (call == "capture.start") initialisedAtCaptureStart = module()->lobby() != nullptr;
  });
  LogTest::ScopedCapture log(Log::EVT | Log::INF);
  kvx::ApplicationConfigParams p;
  p.advancedLogging = true;
  p.proxy = "proxy.test:3128";
  core()->start(p);
  coredoubles::setRecorder(nullptr);
  EXPECT_TRUE(SdkAPI::instance()->initialized());
  ASSERT_EQ(tvrq::meeting::getMeetingClient(), SdkAPI::instance()->meetingClient());
  ASSERT_TRUE(SdkAPI::instance()->screenCapture() != nullptr);
  ASSERT_TRUE(SdkAPI::instance()->services() != nullptr);
  // Screen capture starts first; then the meeting client is initialised
  // (its lobby on the core's I/O context) with the core's delegates, the
  // resources folder and the logging flag; then the proxy goes everywhere.
  EXPECT_EQ(0, initialisedAtCaptureStart.load());
  ASSERT_NE(nullptr, lobby());
  EXPECT_EQ(core()->getIOContext().get(), lobby()->getIOService());
  EXPECT_TRUE(module()->delegates() != nullptr);
  drainCore();
  EXPECT_EQ(0, kvx::VoE::Tracer::level()) << "advanced logging traces everything";
  EXPECT_EQ("proxy.test:3128", lobby()->proxyAddress());
  EXPECT_EQ("proxy.test:3128", common::HTTPRequest::globalProxy());
  EXPECT_EQ("proxy.test:3128", SciterHTTPRequest::globalProxy());
  EXPECT_EQ("proxy.test:3128", tvrq::HTTPRequest::RequestParams::globalProxy());
  // The client is not started by the start: only by the first session.
  EXPECT_FALSE(module()->isStarted());
  EXPECT_FALSE(kvx::VoIPService::isRunning());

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
  EXPECT_TRUE(linesStartingWith(log.handler(), "[tvrq] MeetingLobby::start").empty());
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
  core()->setResourcesDir("/prompts/en");
  core()->setAppVersion("App", "1.2.3");
  core()->start(kvx::ApplicationConfigParams());
  LogTest::ScopedCapture log(Log::EVT | Log::INF);
  // The lobby's start waits for the VoIP service on the core's I/O thread:
  // long enough that the four threads meet at it.
  std::vector<boost::shared_ptr<tvrq::meeting::MeetingSession>> got(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&, i] { got[i] = SdkAPI::session(); });
  for (std::thread& t : threads)
    t.join();
  EXPECT_EQ(1u, count(log.handler(), "[tvrq] MeetingLobby::start"));
  EXPECT_EQ(1u, linesStartingWith(log.handler(), "[tvrq] MeetingLobby::start succeeded").size());
  ASSERT_TRUE(got[0] != nullptr);
  for (const auto& s : got)
    EXPECT_EQ(got[0], s);
  // The module's one session proxy, over the lobby's session; the service
  // runs with the core's resources folder.
  EXPECT_TRUE(module()->isStarted());
  EXPECT_EQ(module()->getSession(), got[0]);
  EXPECT_TRUE(kvx::VoIPService::isRunning());
  EXPECT_EQ("/prompts/en/", kvx::VoIPService::current()->resourcesManager()->basePath());
  // The client learnt the application's version once it started.
  EXPECT_EQ(1u, linesStartingWith(log.handler(), "TVRQ MeetingClient service started").size());
  drainCore();
  EXPECT_EQ("App", kvx::VoIPService::instance()->getAppName());
  EXPECT_EQ("1.2.3", kvx::VoIPService::instance()->getAppVersion());
  // The cache answers later calls without starting the client again.
  EXPECT_EQ(got[0], SdkAPI::session());
  EXPECT_EQ(1u, count(log.handler(), "[tvrq] MeetingLobby::start"));
  // No meeting runs: the session is there but not active.
  EXPECT_FALSE(got[0]->isActive());
  EXPECT_TRUE(SdkAPI::activeSession() == nullptr);
}

// The one session the SDK's seam hands out, active or not as the case says.
class SeamSession : public tvrq::meeting::MeetingSession {
public:
  std::atomic<bool> active{false};
  tvrq::meeting::MeetingScreenSharingFeature* screen() override { return nullptr; }
  tvrq::meeting::MeetingAttendeeFeature* attendees() override { return nullptr; }
  bool start(const tvrq::MeetingSessionParameters&) override { return false; }
  bool close() override { return false; }
  bool isActive() override { return active; }
  tvrq::types::SessionId getClientId() const override { return 0; }
};

TEST_F(SdkAPITest, OnlyAnActiveSessionIsTheActiveOne) {
  const auto session = boost::make_shared<SeamSession>();
  SdkAPI::setSessionOverride(session);
  EXPECT_EQ(session, SdkAPI::session());
  EXPECT_TRUE(SdkAPI::activeSession() == nullptr);
  session->active = true;
  EXPECT_EQ(session, SdkAPI::activeSession());
  SdkAPI::clearSessionOverride();
  EXPECT_TRUE(SdkAPI::session() == nullptr) << "no SDK in this process";
}

TEST_F(SdkAPITest, AFailingClientStartGivesNoSessionAndNoException) {
  VX_OWN_PROCESS();
  core()->start(kvx::ApplicationConfigParams());
  ASSERT_NE(nullptr, lobby());
  // The lobby's wait runs out while the core's I/O thread is held: the
  // client's start fails.
  lobby()->set_wait_timeout(0s);
  boost::shared_ptr<tvrq::meeting::MeetingSession> s;
  {
    LogTest::ScopedCapture log(Log::EVT | Log::FLT);
    mctest::IOLatch hold(*core()->getIOContext());
    EXPECT_NO_THROW(s = SdkAPI::session());
    EXPECT_TRUE(s == nullptr);
    EXPECT_FALSE(module()->isStarted());
    // (KVXAPP may still log its start.)
    EXPECT_EQ((std::vector<std::string>{"TVRQ MeetingClient service failed",
                                        "TVRQ MeetingClient was failed"}),
              linesStartingWith(log.handler(), "TVRQ MeetingClient"));
    EXPECT_EQ((std::vector<std::string>{
                  "[tvrq] MeetingLobby::start failed (VoIPService::start timeout)"}),
              linesStartingWith(log.handler(), "[tvrq] MeetingLobby::start failed"));
  }
  // The core itself reports the failure by throwing.
  EXPECT_THROW(core()->onMeetingClientFailed(), std::runtime_error);
  // A later start that succeeds gives the session, once the late start has
  // brought the service up (a start asked while that one still runs would
  // be ignored by the service).
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (!kvx::VoIPService::isRunning() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(kvx::VoIPService::isRunning());
  lobby()->set_wait_timeout(60s);
  LogTest::ScopedCapture log(Log::INF);
  EXPECT_TRUE(SdkAPI::session() != nullptr);
  EXPECT_TRUE(module()->isStarted());
  EXPECT_EQ(1u, count(log.handler(), "[tvrq] MeetingLobby::start"));
  EXPECT_TRUE(kvx::VoIPService::isRunning());
}

TEST_F(SdkAPITest, NoSessionBeforeTheSdkIsInitialised) {
  VX_OWN_PROCESS();
  LogTest::ScopedCapture log(Log::INF);
  EXPECT_TRUE(SdkAPI::session() == nullptr);
  EXPECT_TRUE(SdkAPI::activeSession() == nullptr);
  EXPECT_EQ(nullptr, module()->lobby());
  EXPECT_FALSE(module()->isStarted());
  EXPECT_TRUE(linesStartingWith(log.handler(), "[tvrq] MeetingLobby").empty());
}

TEST_F(SdkAPITest, AnSdkThatRefusesInitFailsTheStartAfterTheThreadsRun) {
  VX_OWN_PROCESS();
  // Someone else in the process initialised the SDK first: it is
  // initialised once, so the core's init is refused.
  boost::asio::io_context other;
  tvrq::InitParameters first;
  first.ioService = &other;
  ASSERT_TRUE(tvrq::InitAPI(first));
  try {
    core()->start(kvx::ApplicationConfigParams());
    ADD_FAILURE() << "start did not throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("TVRQ API was not initialized properly", e.what());
  }
  EXPECT_TRUE(core()->isStarted());
  EXPECT_TRUE(SdkAPI::instance()->meetingClient() == nullptr);
  EXPECT_EQ(nullptr, module()->lobby()) << "the meeting client was not initialised";
  LogTest::ScopedCapture log(Log::EVT);
  core()->stop();
  core()->wait(boost::function<void()>(), 50);
  EXPECT_EQ(1u, linesStartingWith(log.handler(), "Tarvex API stopped").size());
  EXPECT_TRUE(linesStartingWith(log.handler(), "[TVRQ] >> ReleaseAPI").empty());
  EXPECT_FALSE(SdkAPI::instance()->initialized());
  EXPECT_TRUE(tvrq::ReleaseAPI());
}

TEST_F(SdkAPITest, StopReleasesTheModulesAndTheSdkAStopWithoutSdkSkipsIt) {
  VX_OWN_PROCESS();
  core()->start(kvx::ApplicationConfigParams());
  const boost::shared_ptr<tvrq::meeting::MeetingSession> session = SdkAPI::session();
  ASSERT_TRUE(session != nullptr);
  ASSERT_TRUE(kvx::VoIPService::isRunning());
  {
    LogTest::ScopedCapture log(Log::EVT | Log::INF);
    core()->stop();
    core()->wait(boost::function<void()>(), 50);
    const std::vector<std::string> t = log->texts();
    const auto release = std::find(t.begin(), t.end(), "[TVRQ] >> ReleaseAPI");
    const auto lobbyStop = std::find_if(t.begin(), t.end(), [](const std::string& l) {
      return l.rfind("[tvrq] MeetingLobby::stop completed successfully(", 0) == 0;
    });
    const auto stopped = std::find(t.begin(), t.end(), "Tarvex API stopped");
    ASSERT_NE(t.end(), release);
    ASSERT_NE(t.end(), lobbyStop);
    ASSERT_NE(t.end(), stopped);
    EXPECT_LT(release, lobbyStop);
    EXPECT_LT(lobbyStop, stopped);
  }
  // The SDK's termination released the meeting client: its lobby and the
  // VoIP service are gone, the session the test still holds answers its
  // defaults.
  EXPECT_EQ(nullptr, module()->lobby());
  EXPECT_FALSE(kvx::VoIPService::isRunning());
  EXPECT_FALSE(session->close());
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
