// The meeting lobby with the real VoIP service on the SDK's I/O thread and
// the desktop-capture thread on a private X server: start and stop with
// their log lines, the waits that run out (the service still starts later),
// the capture thread it makes or borrows, the settings it posts or applies
// at once, and the clean-up its destruction does or leaves.

#include "MeetingLobby.h"
#include "InitAPI.h"
#include "KVXDesktopCaptureThread.h"
#include "MeetingClientSession.h"
#include "Support/IOLatch.h"
#include "Support/RTClientFixture.h"
#include "VoE/Engine.h"
#include "VoE/Tracer.h"
#include "VoIPException.h"
#include "VoIPService.h"
#include "lin/LinDesktopCaptureThread.h"
#include "proxies/DelegatesProvider.h"
#include "proxies/MeetingClientProxy.h"
#include "support/ScopedEnv.h"
#include "support/Xvfb.h"

#include "Log/LogCapture.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace lobbytest {

using namespace std::chrono_literals;

// One X server for the suite, made before any engine thread reads the
// environment.
struct LobbyDesktop {
  testsupport::Xvfb xvfb;
  std::unique_ptr<testsupport::ScopedEnv> display;
  std::unique_ptr<testsupport::ScopedEnv> pulse;
  std::unique_ptr<testsupport::ScopedEnv> develop;
};
LobbyDesktop* g_desktop = nullptr;

using Latch = mctest::IOLatch;

class MeetingLobbyTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    if (!testsupport::Xvfb::missingTools(false).empty()) return;
    g_desktop = new LobbyDesktop;
    g_desktop->xvfb.start();
    g_desktop->display.reset(
        new testsupport::ScopedEnv("VX_CAPTURE_DISPLAY", g_desktop->xvfb.display().c_str()));
    // Without a sound server or cameras the engines still come up.
    g_desktop->pulse.reset(new testsupport::ScopedEnv("PULSE_SERVER", "unix:/nonexistent/vx-test"));
    g_desktop->develop.reset(new testsupport::ScopedEnv("VX_IS_DEVELOP", nullptr));
  }
  static void TearDownTestSuite() {
    delete g_desktop;
    g_desktop = nullptr;
  }

  void SetUp() override {
    if (!g_desktop) GTEST_SKIP() << "needs " << testsupport::Xvfb::missingTools(false);
    kvx::VoE::Engine::setStartupTimeout(10s);
    kvx::VoIPService::cleanup();
    io.reset(new mctest::IoThread);
    sdk()->setIOService(&io->io());
  }
  void TearDown() override {
    if (!io) return;
    if (lobby) tvrq::destroyLobby(lobby);
    lobby = nullptr;
    io->run([] {
      if (kvx::VoIPService* s = kvx::VoIPService::current())
        if (s->running()) s->stop();
      kvx::VoIPService::cleanup();
    });
    sdk()->stop();
    sdk()->setIOService(nullptr);
    io.reset();
    if (KVXDesktopCaptureThread* t = KVXDesktopCaptureThread::s_globalCaptureThread.load()) {
      t->stopDCT();
      KVXDesktopCaptureThread::setGlobalCaptureThread(nullptr);
      KVXDesktopCaptureThread::destroyInstance(t);
    }
  }

  static tvrq::SdkApp* sdk() { return tvrq::Singleton<tvrq::SdkApp>::instance(); }
  tvrq::MeetingLobbyProxy& proxy() { return *static_cast<tvrq::MeetingLobbyProxy*>(lobby); }
  void make() { lobby = tvrq::createLobby(); }
  static std::vector<std::string> lobbyLines(LogTest::ScopedCapture& cap) {
    std::vector<std::string> out;
    for (const std::string& t : cap->texts())
      if (t.rfind("[tvrq]", 0) == 0) out.push_back(t);
    return out;
  }
  static bool waitRunning() {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
      if (kvx::VoIPService::isRunning()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  std::unique_ptr<mctest::IoThread> io;
  tvrq::MeetingLobby* lobby = nullptr;
};

TEST_F(MeetingLobbyTest, DestroyingNullDoesNothingAndTheTimeoutChains) {
  tvrq::destroyLobby(nullptr);
  make();
  EXPECT_EQ(&proxy(), &proxy().set_wait_timeout(5s).set_wait_timeout(180s));
  EXPECT_FALSE(lobby->is_started());
  EXPECT_TRUE(lobby->is_stopped());
  EXPECT_TRUE(lobby->getSession().expired());
  EXPECT_EQ(&io->io(), lobby->getIOService());
}

TEST_F(MeetingLobbyTest, StartBeforeTheIOServiceRunsFailsWithoutWaiting) {
  make();
  LogTest::ScopedCapture cap(Log::INF | Log::FLT);
  EXPECT_FALSE(lobby->start(nullptr));
  EXPECT_FALSE(lobby->is_started());
  EXPECT_TRUE(lobby->getSession().expired());
  const auto lines = lobbyLines(cap);
  EXPECT_EQ((std::vector<std::string>{"[tvrq] MeetingLobby::start",
                                      "[tvrq] Global capture thread started",
                                      "[tvrq] global capture thread stopped..."}),
            lines);
  // The capture thread it made for the start went again.
  EXPECT_EQ(nullptr, KVXDesktopCaptureThread::s_globalCaptureThread.load());
}

TEST_F(MeetingLobbyTest, StartsTheServiceAndTheSessionThenStops) {
  ASSERT_TRUE(sdk()->start());
  make();
  lobby->setResourcesPath("/opt/lobby-res");
  LogTest::ScopedCapture cap(Log::INF | Log::FLT);
  ASSERT_TRUE(lobby->start(nullptr));
  EXPECT_TRUE(lobby->is_started());
  EXPECT_FALSE(lobby->is_stopped());
  const boost::shared_ptr<tvrq::MeetingClientSession> session = lobby->getSession().lock();
  ASSERT_TRUE(session);
  EXPECT_TRUE(session->isInitialized());
  EXPECT_EQ(&io->io(), session->ioService());

  kvx::VoIPService* s = kvx::VoIPService::current();
  ASSERT_TRUE(s && s->running());
  EXPECT_EQ("/opt/lobby-res/", s->resourcesManager()->basePath());
  EXPECT_EQ(std::vector<std::string>{"Blocked Virtual Camera"}, s->blockedVideoCaptureDevices());
  const tvrq::ModuleVersion v = sdk()->version();
  EXPECT_EQ(v.name(), s->getAppName());
  EXPECT_EQ(std::to_string(v.majorNumber()) + "." + std::to_string(v.minorNumber()) + "." +
                std::to_string(v.buildNumber()),
            s->getAppVersion());
  auto* dct =
      dynamic_cast<LinDesktopCaptureThread*>(KVXDesktopCaptureThread::s_globalCaptureThread.load());
  ASSERT_NE(nullptr, dct);
  EXPECT_TRUE(dct->isConnected());

  auto lines = lobbyLines(cap);
  // The second waiting line comes after the job's, or right after the
  // first (the logger then folds it into a repeat count).
  ASSERT_LE(5u, lines.size());
  EXPECT_EQ("[tvrq] MeetingLobby::start", lines[0]);
  EXPECT_EQ("[tvrq] Global capture thread started", lines[1]);
  EXPECT_EQ("[tvrq] VoIPService::start waiting...", lines[2]);
  EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "[tvrq] VoIPService started"));
  EXPECT_TRUE(std::regex_match(lines.back(),
                               std::regex(R"(\[tvrq\] MeetingLobby::start succeeded \(\d+ ms\))")))
      << lines.back();

  // A second start changes nothing.
  cap->clear();
  EXPECT_FALSE(lobby->start(nullptr));
  EXPECT_TRUE(lobbyLines(cap).empty());
  EXPECT_EQ(session, lobby->getSession().lock());

  cap->clear();
  const boost::weak_ptr<tvrq::MeetingClientSession> held = session;
  EXPECT_TRUE(lobby->stop());
  lines = lobbyLines(cap);
  ASSERT_EQ(5u, lines.size());
  EXPECT_EQ("[tvrq] MeetingLobby::stop", lines[0]);
  EXPECT_EQ("[tvrq] VoIPService::stop waiting...", lines[1]);
  EXPECT_EQ("[tvrq] VoIPService stopped", lines[2]);
  EXPECT_TRUE(std::regex_match(
      lines[3], std::regex(R"(\[tvrq\] MeetingLobby::stop completed successfully\(\d+ ms\))")))
      << lines[3];
  EXPECT_EQ("[tvrq] global capture thread stopped...", lines[4]);
  EXPECT_FALSE(lobby->is_started());
  EXPECT_FALSE(s->running());
  EXPECT_EQ(nullptr, KVXDesktopCaptureThread::s_globalCaptureThread.load());
  // The test still holds the session; the lobby's pointer is gone.
  EXPECT_TRUE(lobby->getSession().expired());
  EXPECT_FALSE(held.expired());

  // A stopped lobby stops no more; it starts again.
  cap->clear();
  EXPECT_FALSE(lobby->stop());
  EXPECT_EQ(std::vector<std::string>{"[tvrq] MeetingLobby::stop"}, lobbyLines(cap));
  ASSERT_TRUE(lobby->start(nullptr));
  EXPECT_NE(session, lobby->getSession().lock());
  EXPECT_TRUE(lobby->stop());

  // After a completed stop the destruction cleans the service up.
  tvrq::destroyLobby(lobby);
  lobby = nullptr;
  EXPECT_EQ(nullptr, kvx::VoIPService::current());
}

TEST_F(MeetingLobbyTest, OnTheIOThreadStartAndStopRunInline) {
  ASSERT_TRUE(sdk()->start());
  make();
  bool started = false, stopped = false;
  io->run([&] {
    started = lobby->start(nullptr);
    stopped = lobby->stop();
  });
  EXPECT_TRUE(started);
  EXPECT_TRUE(stopped);
}

TEST_F(MeetingLobbyTest, AStartThatRunsOutOfTimeFailsAndTheServiceStillStarts) {
  ASSERT_TRUE(sdk()->start());
  make();
  proxy().set_wait_timeout(0s);
  LogTest::ScopedCapture cap(Log::INF | Log::FLT);
  {
    Latch hold(io->io());
    EXPECT_FALSE(lobby->start(nullptr));
    EXPECT_FALSE(lobby->is_started());
    EXPECT_TRUE(lobby->getSession().expired());
    EXPECT_FALSE(kvx::VoIPService::isRunning());
    // The capture thread made for the failed start went again.
    EXPECT_EQ(nullptr, KVXDesktopCaptureThread::s_globalCaptureThread.load());
  }
  const auto lines = lobbyLines(cap);
  bool failed = false;
  for (const LogTest::Entry& e : cap->entries())
    if (e.text == "[tvrq] MeetingLobby::start failed (VoIPService::start timeout)")
      failed = e.level == Log::FLT;
  EXPECT_TRUE(failed);
  EXPECT_TRUE(waitRunning()) << "the queued start still runs on the I/O thread";
  // A stop of a lobby that is not started does nothing.
  EXPECT_FALSE(lobby->stop());
  EXPECT_TRUE(kvx::VoIPService::isRunning());
}

// A start asked while the start that ran out of time is still to run waits
// for that one's end: the service would ignore a second start meanwhile and
// the session be made before the service runs.
TEST_F(MeetingLobbyTest, AStartAfterATimedOutOneWaitsForItsEnd) {
  ASSERT_TRUE(sdk()->start());
  make();
  LogTest::ScopedCapture cap(Log::WRN | Log::FLT);
  std::thread again;
  std::atomic<int> started{-1};
  std::atomic<int> runningThen{-1};
  {
    Latch hold(io->io());
    proxy().set_wait_timeout(0s);
    EXPECT_FALSE(lobby->start(nullptr));
    proxy().set_wait_timeout(60s);
    again = std::thread([&] {
      started = lobby->start(nullptr);
      runningThen = kvx::VoIPService::isRunning();
    });
  }
  again.join();
  EXPECT_EQ(1, started.load());
  EXPECT_EQ(1, runningThen.load()) << "the session came after the service ran";
  EXPECT_TRUE(lobby->is_started());
  EXPECT_FALSE(lobby->getSession().expired());
  for (const LogTest::Entry& e : cap->entries())
    EXPECT_EQ(std::string::npos, e.text.find("ignored: start or stop in progress")) << e.text;
}

TEST_F(MeetingLobbyTest, AStopThatRunsOutOfTimeKeepsTheLobbyStartedAndTheServiceAfterward) {
  ASSERT_TRUE(sdk()->start());
  make();
  ASSERT_TRUE(lobby->start(nullptr));
  // The test holds the session meanwhile: released under the latch, its
  // destructor's clean-up would wait out its own 5 s for the I/O thread.
  boost::shared_ptr<tvrq::MeetingClientSession> held = lobby->getSession().lock();
  ASSERT_TRUE(held);
  proxy().set_wait_timeout(0s);
  LogTest::ScopedCapture cap(Log::INF | Log::FLT);
  {
    Latch hold(io->io());
    EXPECT_FALSE(lobby->stop());
    EXPECT_TRUE(lobby->is_started());
    EXPECT_TRUE(lobby->getSession().expired());
    EXPECT_EQ(nullptr, KVXDesktopCaptureThread::s_globalCaptureThread.load());
    bool fail = false;
    for (const std::string& t : lobbyLines(cap))
      fail = fail ||
             std::regex_match(
                 t, std::regex(R"(\[tvrq\] MeetingLobby::stop completed with a fail\(\d+ ms\))"));
    EXPECT_TRUE(fail);
    // Destroyed while its stop may still run: the service is left.
    cap->clear();
    tvrq::destroyLobby(lobby);
    lobby = nullptr;
    bool left = false;
    for (const LogTest::Entry& e : cap->entries())
      left = left || (e.level == Log::FLT &&
                      e.text == "[tvrq] MeetingLobby: VoIPService still busy on the I/O thread, "
                                "not cleaned up");
    EXPECT_TRUE(left);
    EXPECT_NE(nullptr, kvx::VoIPService::current());
  }
  // Both queued stops run (the second inside the first's wait, which runs
  // the loop's other handlers); the service stops.
  const auto until = std::chrono::steady_clock::now() + 30s;
  size_t stopped = 0;
  while (std::chrono::steady_clock::now() < until) {
    // The logger folds the second line into a repeat notice, which it
    // writes when another message comes.
    LogTest::resetRepeatState();
    stopped = 0;
    bool last = false;
    for (const std::string& t : cap->texts()) {
      const std::string repeat = "The previous message repeated ";
      if (t == "[tvrq] VoIPService stopped") {
        ++stopped;
        last = true;
      } else if (last && t.rfind(repeat, 0) == 0) {
        stopped += std::stoul(t.substr(repeat.size()));
      } else {
        last = false;
      }
    }
    if (stopped >= 2) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_LE(2u, stopped);
  held.reset();
  io->drain();
  EXPECT_FALSE(kvx::VoIPService::isRunning());
}

TEST_F(MeetingLobbyTest, ABorrowedCaptureThreadStaysRunning) {
  ASSERT_TRUE(sdk()->start());
  KVXDesktopCaptureThread* own = KVXDesktopCaptureThread::createInstance(nullptr, 40);
  KVXDesktopCaptureThread::setGlobalCaptureThread(own);
  own->startDCT();
  make();
  LogTest::ScopedCapture cap(Log::INF);
  EXPECT_FALSE(lobby->stop()) << "never started";
  ASSERT_TRUE(lobby->start(nullptr));
  EXPECT_TRUE(lobby->stop());
  EXPECT_EQ(own, KVXDesktopCaptureThread::s_globalCaptureThread.load());
  for (const std::string& t : lobbyLines(cap))
    EXPECT_EQ(std::string::npos, t.find("capture thread")) << t;
}

// A setting posted to the I/O thread reaches the VoIP service there: the
// lobby's destruction cleans the service up only after such a setting ran,
// never under it. While the I/O thread is held the setting cannot run, so a
// wait of 0 s leaves the service (with the FLT line); a normal wait cleans
// it up once the setting ran.
TEST_F(MeetingLobbyTest, DestructionCleansUpOnlyAfterThePostedSettingsRan) {
  ASSERT_TRUE(sdk()->start());
  make();
  kvx::VoIPService* s = kvx::VoIPService::instance();
  {
    Latch hold(io->io());
    lobby->setProxyAddress("proxy.test:3128");
    proxy().set_wait_timeout(0s);
    LogTest::ScopedCapture cap(Log::FLT);
    tvrq::destroyLobby(lobby);
    lobby = nullptr;
    EXPECT_EQ((std::vector<std::string>{
                  "[tvrq] MeetingLobby: VoIPService still busy on the I/O thread, not cleaned up"}),
              lobbyLines(cap));
    EXPECT_EQ(s, kvx::VoIPService::current());
  }
  io->drain();
  EXPECT_EQ("proxy.test:3128", s->proxyAddress()) << "the setting ran on the service it was for";

  make();
  std::thread gone;
  {
    Latch hold(io->io());
    lobby->setAppName("Late");
    tvrq::MeetingLobby* l = lobby;
    lobby = nullptr;
    gone = std::thread([l] { tvrq::destroyLobby(l); });
  }
  gone.join();
  io->drain();
  EXPECT_EQ(nullptr, kvx::VoIPService::current())
      << "cleaned up after the setting ran, and nothing made a service again";
}

TEST_F(MeetingLobbyTest, SettingsArePostedInOrderOrAppliedAtOnce) {
  ASSERT_TRUE(sdk()->start());
  make();
  kvx::VoIPService* s = kvx::VoIPService::instance();
  {
    Latch hold(io->io());
    lobby->setAppName("First");
    lobby->setAppVersion(std::string("9.8.7"));
    lobby->setOSName("plan9");
    lobby->setAppVersion(Utils::AppVersion("Second", 1, 22, 333));
    lobby->setProxyAddress("proxy.test:3128");
    lobby->setAdvancedLogging(true);
    // Posted: nothing yet.
    EXPECT_NE("Second", s->getAppName());
    // Applied at once on the caller's thread.
    lobby->setPromptsPath("/p/prompts");
    lobby->setCustomPath("/p/custom");
    EXPECT_EQ("/p/prompts/", s->resourcesManager()->promptsPath());
    EXPECT_EQ("/p/custom/", s->resourcesManager()->customPath());
    // The I/O thread is busy: a wait of 0 s answers empty at once.
    proxy().set_wait_timeout(0s);
    EXPECT_EQ("", lobby->proxyAddress());
  }
  proxy().set_wait_timeout(180s);
  EXPECT_EQ("proxy.test:3128", lobby->proxyAddress());
  EXPECT_TRUE(s->proxyUsageEnabled());
  EXPECT_EQ("Second", s->getAppName());
  EXPECT_EQ("1.22.333", s->getAppVersion());
  EXPECT_EQ("plan9", s->getOSName());
  EXPECT_EQ(0, kvx::VoE::Tracer::level());
  lobby->setAdvancedLogging(false);
  lobby->setProxyAddress("");
  std::string inline_;
  // On the I/O thread the read runs inline.
  io->run([&] { inline_ = lobby->proxyAddress() + "|"; });
  EXPECT_EQ("|", inline_);
  EXPECT_FALSE(s->proxyUsageEnabled());
  EXPECT_EQ(4, kvx::VoE::Tracer::level());
  kvx::VoE::Engine::enableWebRTCTrace(3);
}

// ---- the client module over the lobby ----

// A start or stop job that throws on the I/O thread: the lobby logs the
// service's error and its own failure, and stays as the failed step left
// it.
void throwOnStart(bool start) {
  if (start) throw kvx::VoIPException("scripted start failure");
}
void throwOnStop(bool start) {
  if (!start) throw kvx::VoIPException("scripted stop failure");
}

class LobbyJobFailures : public MeetingLobbyTest {
protected:
  void TearDown() override {
    tvrq::MeetingLobbyProxy::setJobHook(nullptr);
    MeetingLobbyTest::TearDown();
  }
  static std::vector<std::string> flt(LogTest::ScopedCapture& cap) {
    std::vector<std::string> out;
    for (const LogTest::Entry& e : cap->entries())
      if (e.level == Log::FLT) out.push_back(e.text);
    return out;
  }
};

TEST_F(LobbyJobFailures, AStartJobThatThrowsFailsTheStartAndLeavesNothingRunning) {
  ASSERT_TRUE(sdk()->start());
  make();
  tvrq::MeetingLobbyProxy::setJobHook(&throwOnStart);
  LogTest::ScopedCapture cap(Log::INF | Log::FLT);
  EXPECT_FALSE(lobby->start(nullptr));
  EXPECT_EQ(
      (std::vector<std::string>{"[tvrq] VoIPService::start error: scripted start failure",
                                "[tvrq] MeetingLobby::start failed (VoIPService::start error)"}),
      flt(cap));
  EXPECT_FALSE(lobby->is_started());
  EXPECT_TRUE(lobby->getSession().expired());
  EXPECT_FALSE(kvx::VoIPService::isRunning());
  EXPECT_EQ(nullptr, KVXDesktopCaptureThread::s_globalCaptureThread.load());
  // The failure is not waited for again: the next start runs at once.
  tvrq::MeetingLobbyProxy::setJobHook(nullptr);
  EXPECT_TRUE(lobby->start(nullptr));
  EXPECT_TRUE(kvx::VoIPService::isRunning());
  EXPECT_TRUE(lobby->stop());
}

TEST_F(LobbyJobFailures, AStopJobThatThrowsKeepsTheLobbyStarted) {
  ASSERT_TRUE(sdk()->start());
  make();
  ASSERT_TRUE(lobby->start(nullptr));
  tvrq::MeetingLobbyProxy::setJobHook(&throwOnStop);
  LogTest::ScopedCapture cap(Log::INF | Log::FLT);
  EXPECT_FALSE(lobby->stop());
  EXPECT_EQ(std::vector<std::string>{"[tvrq] VoIPService::stop error: scripted stop failure"},
            flt(cap));
  bool completed = false;
  for (const std::string& t : lobbyLines(cap))
    completed |= t.rfind("[tvrq] MeetingLobby::stop completed with a fail(", 0) == 0;
  EXPECT_TRUE(completed) << ::testing::PrintToString(lobbyLines(cap));
  EXPECT_TRUE(lobby->is_started());
  EXPECT_TRUE(kvx::VoIPService::isRunning());
  // A later stop that works ends it.
  tvrq::MeetingLobbyProxy::setJobHook(nullptr);
  EXPECT_TRUE(lobby->stop());
  EXPECT_FALSE(lobby->is_started());
  EXPECT_FALSE(kvx::VoIPService::isRunning());
}

class MeetingClientModuleTest : public MeetingLobbyTest {
protected:
  void TearDown() override {
    if (io) module()->release();
    MeetingLobbyTest::TearDown();
  }
  static tvrq::meeting::MeetingClientProxy* module() {
    return dynamic_cast<tvrq::meeting::MeetingClientProxy*>(
        tvrq::meeting::getMeetingClient().get());
  }
  static tvrq::meeting::MeetingClient::Parameters params(const std::string& resources) {
    tvrq::meeting::MeetingClient::Parameters p;
    p.delegates = tvrq::factory::createDelegateProvider();
    p.resourcesPath = resources;
    return p;
  }
  static size_t flt(LogTest::ScopedCapture& cap, const std::string& text) {
    size_t n = 0;
    for (const LogTest::Entry& e : cap->entries())
      n += e.level == Log::FLT && e.text == text;
    return n;
  }
};

const std::string kModuleNotInitialized =
    "[tvrq] MeetingClient is not initialized properly, use 'init' method first";
const std::string kSessionNotInitialized =
    "[tvrq] MeetingSession is not initialized properly, use 'MeetingClient.start' method first";

TEST_F(MeetingClientModuleTest, IsOneRegisteredModuleThatNeedsInitFirst) {
  const auto client = tvrq::meeting::getMeetingClient();
  EXPECT_EQ(client, tvrq::meeting::getMeetingClient());
  ASSERT_NE(nullptr, module());
  EXPECT_STREQ("meeting_client", module()->moduleName());
  LogTest::ScopedCapture cap(0xFFFFFFFFu);
  EXPECT_FALSE(client->isStarted());
  EXPECT_EQ(nullptr, client->getIOServiceProvider());
  EXPECT_TRUE(cap->entries().empty());
  // Each call logs the message (a fresh run each, or the logger would fold
  // the repeats).
  EXPECT_FALSE(client->start());
  LogTest::resetRepeatState();
  EXPECT_FALSE(client->stop());
  LogTest::resetRepeatState();
  EXPECT_FALSE(client->configuration());
  LogTest::resetRepeatState();
  EXPECT_FALSE(client->getSession());
  EXPECT_EQ(4u, flt(cap, kModuleNotInitialized));
  EXPECT_TRUE(client->release());
}

TEST_F(MeetingClientModuleTest, StartsTheLobbyAndHandsOutOneSessionProxyUntilStop) {
  ASSERT_TRUE(sdk()->start());
  const auto client = tvrq::meeting::getMeetingClient();
  tvrq::meeting::MeetingClient::Parameters first = params("/first");
  const boost::weak_ptr<tvrq::IDelegatesConfiguration> firstDelegates = first.delegates;
  ASSERT_TRUE(client->init(first));
  first.delegates.reset();
  EXPECT_FALSE(firstDelegates.expired()) << "the module holds the delegates it was given";
  tvrq::IOServiceProvider* lobbyOf = client->getIOServiceProvider();
  ASSERT_NE(nullptr, lobbyOf);
  EXPECT_EQ(&io->io(), lobbyOf->getIOService());
  // A second init keeps the lobby and its resources path, but takes the
  // new delegates (the start hands them on) and lets the first ones go.
  const tvrq::meeting::MeetingClient::Parameters second = params("/second");
  ASSERT_TRUE(client->init(second));
  EXPECT_EQ(lobbyOf, client->getIOServiceProvider());
  EXPECT_EQ(second.delegates, module()->delegates());
  EXPECT_TRUE(firstDelegates.expired());
  {
    LogTest::ScopedCapture cap(Log::FLT);
    EXPECT_FALSE(client->getSession());
    EXPECT_EQ(1u, flt(cap, kSessionNotInitialized));
  }
  ASSERT_TRUE(client->start());
  EXPECT_TRUE(client->isStarted());
  EXPECT_EQ("/first/", kvx::VoIPService::current()->resourcesManager()->basePath());
  const auto session = client->getSession();
  ASSERT_TRUE(session);
  EXPECT_EQ(session, client->getSession());
  ASSERT_NE(nullptr, session->voip());
  EXPECT_EQ(session.get(), session->voip()->session());
  EXPECT_EQ(client->configuration().get(), session->voip()->configuration());

  // The application still holds the proxy: stop drops the module's, the
  // lobby's session goes and the proxy answers its defaults.
  EXPECT_TRUE(client->stop());
  EXPECT_FALSE(client->isStarted());
  EXPECT_EQ(0u, session->getClientId());
  EXPECT_FALSE(session->close());
  LogTest::ScopedCapture cap(Log::FLT);
  EXPECT_FALSE(client->getSession());
  EXPECT_EQ(1u, flt(cap, kSessionNotInitialized));
  // Started again: a new proxy over the new session.
  ASSERT_TRUE(client->start());
  const auto again = client->getSession();
  ASSERT_TRUE(again);
  EXPECT_NE(session, again);
}

TEST_F(MeetingClientModuleTest, TheConfigurationForwardsToTheLobbyAndGoesQuietAfterRelease) {
  ASSERT_TRUE(sdk()->start());
  const auto client = tvrq::meeting::getMeetingClient();
  ASSERT_TRUE(client->init(params("")));
  const auto config = client->configuration();
  ASSERT_TRUE(config);
  EXPECT_EQ(config, client->configuration());
  // No session yet: the device queries answer their defaults.
  EXPECT_EQ(-1, config->getDefaultPlayoutDevice());
  EXPECT_EQ(-1, config->getDefaultRecordDevice());
  EXPECT_EQ(0, config->getNumberOfPlayoutDevices());
  EXPECT_EQ(0, config->getNumberOfRecordDevices());
  EXPECT_EQ("", config->getPlayoutDeviceAtIndex(0));
  config->setProxyAddress("proxy.test:8080");
  config->setPromptsPath("/prompts");
  ASSERT_TRUE(client->start());
  auto* lobby = dynamic_cast<tvrq::MeetingLobby*>(client->getIOServiceProvider());
  ASSERT_NE(nullptr, lobby);
  EXPECT_EQ("proxy.test:8080", lobby->proxyAddress());
  EXPECT_EQ("/prompts/", kvx::VoIPService::current()->resourcesManager()->promptsPath());
  // With the session: the voice engine's lists; one past the end is empty
  // with the error text at FLT.
  const int playout = config->getNumberOfPlayoutDevices();
  const int record = config->getNumberOfRecordDevices();
  EXPECT_EQ(static_cast<int>(kvx::VoIPService::current()->playoutDevices().size()), playout)
      << "the voice engine's list";
  EXPECT_EQ(kvx::VoIPService::current()->defaultPlayoutDevice(), config->getDefaultPlayoutDevice());
  {
    LogTest::ScopedCapture cap(Log::FLT);
    EXPECT_EQ("", config->getPlayoutDeviceAtIndex(static_cast<size_t>(playout)));
    EXPECT_EQ("", config->getRecordDeviceAtIndex(static_cast<size_t>(record)));
    const auto entries = cap->entries();
    ASSERT_EQ(2u, entries.size());
    EXPECT_EQ(0u, entries[0].text.find(
                      "MeetingConfigurationImpl::getPlayoutDeviceAtIndex(size_t idx) error="));
    EXPECT_GT(
        entries[0].text.size(),
        std::string("MeetingConfigurationImpl::getPlayoutDeviceAtIndex(size_t idx) error=").size());
    EXPECT_EQ(0u, entries[1].text.find(
                      "MeetingConfigurationImpl::getRecordDeviceAtIndex(size_t idx) error="));
  }
  // The facade's device queries are the configuration's.
  const auto session = client->getSession();
  ASSERT_TRUE(session);
  EXPECT_EQ(playout, session->voip()->getNumberOfPlayoutDevices());

  EXPECT_TRUE(client->release());
  EXPECT_FALSE(client->isStarted());
  EXPECT_EQ(nullptr, client->getIOServiceProvider());
  // The configuration held past release does nothing and answers defaults.
  LogTest::ScopedCapture cap(0xFFFFFFFFu);
  config->setAppName("late");
  config->setPromptsPath("/late");
  config->setProxyAddress("late:1");
  EXPECT_EQ(-1, config->getDefaultPlayoutDevice());
  EXPECT_EQ(0, config->getNumberOfRecordDevices());
  EXPECT_EQ("", config->getRecordDeviceAtIndex(0));
  io->drain();
  EXPECT_TRUE(cap->entries().empty()) << cap->entries()[0].text;
  EXPECT_EQ(-1, session->voip()->getDefaultPlayoutDevice()) << "no configuration after release";
  // init after release makes a new lobby.
  ASSERT_TRUE(client->init(params("")));
  EXPECT_NE(nullptr, client->getIOServiceProvider());
}

TEST_F(MeetingClientModuleTest, SdkTerminationReleasesTheModule) {
  ASSERT_TRUE(sdk()->start());
  const auto client = tvrq::meeting::getMeetingClient();
  ASSERT_TRUE(client->init(params("")));
  ASSERT_TRUE(client->start());
  module()->onSdkTerminate();
  EXPECT_FALSE(client->isStarted());
  EXPECT_EQ(nullptr, client->getIOServiceProvider());
  EXPECT_FALSE(kvx::VoIPService::isRunning());
}

} // namespace lobbytest
