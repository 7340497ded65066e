/*
 * Checks starting, stopping and failing of the service with real engines, while a second thread
 * runs an io_context as the application's loop would. Most tests hand start() and stop() to that
 * thread and wait; one runs its own io_context on the test thread instead. Outcomes are read from
 * the service's getters, the static engine instances and counts of log lines, so a log collector
 * must exist before the call it observes. Service and engines are reached through statics, so the
 * fixture clears the service before and after a test.
 */
#include "VoIPService.h"

#include "Log/LogLines.h"
#include "OLCManager.h"
#include "SIPEngine.h"
#include "ViE/Engine.h"
#include "VoE/Engine.h"
#include "VoIPException.h"
#include "support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using kvx::VoIPService;

// A host io_context run by the test's own thread with its own work guard, as
// the application runs its I/O service.
class HostLoop {
public:
  // The work guard keeps run() from returning while the queue is empty; without it the thread
  // could end before the first post.
  HostLoop() : m_work(m_io.get_executor()), m_thread([this] { m_io.run(); }) {}
  ~HostLoop() {
    // stop() makes run() return even with handlers still queued, and these are then not run. The
    // join must come before the members go: destroying a joinable std::thread terminates the
    // program.
    m_work.reset();
    m_io.stop();
    m_thread.join();
  }
  boost::asio::io_context& io() { return m_io; }
  // Runs fn there and waits for it; its exception comes back here.
  template <class Fn> void run(Fn fn) {
    // The handler uses this frame's promise and fn by reference, which works because get() below
    // blocks until the handler has set a result. Called from the loop's own thread it would wait
    // for itself forever.
    std::promise<void> done;
    auto f = done.get_future();
    boost::asio::post(m_io, [&] {
      try {
        fn();
        done.set_value();
      } catch (...) {
        done.set_exception(std::current_exception());
      }
    });
    f.get();
  }

private:
  // Declaration order matters: the guard needs the io_context, and the thread, made last, uses
  // both as soon as it starts.
  boost::asio::io_context m_io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work;
  std::thread m_thread;
};

class VoIPServiceStart : public ::testing::Test {
protected:
  void SetUp() override {
    VoIPService::cleanup();
    kvx::VoE::Engine::setStartupTimeout(std::chrono::seconds(10));
  }
  void TearDown() override {
    // Runs before the fixture's members are destroyed, so the loop still turns and can carry out
    // the stop. A test that has already stopped its service skips this step.
    if (VoIPService* s = VoIPService::current())
      if (s->running()) loop.run([s] { s->stop(); });
    // The console's listener belongs to the loop: it goes there.
    loop.run([] { VoIPService::cleanup(); });
  }

  // Without a sound server or cameras the engines still come up.
  testsupport::ScopedEnv pulse{"PULSE_SERVER", "unix:/nonexistent/vx-test"};
  testsupport::ScopedEnv develop{"VX_IS_DEVELOP", nullptr};
  // Declared last and so destroyed first: the loop thread is joined before the environment
  // overrides above end.
  HostLoop loop;
};

TEST_F(VoIPServiceStart, StartsAndStopsTheEnginesAndTheSignallingThread) {
  vietest::LogLines log(0x10 | 0x8 | 0x2);
  EXPECT_FALSE(VoIPService::isRunning());
  EXPECT_EQ(nullptr, VoIPService::current());
  VoIPService* s = VoIPService::instance();
  EXPECT_EQ(s, VoIPService::current());
  EXPECT_EQ(s, VoIPService::instance());
  EXPECT_FALSE(VoIPService::isRunning());
  EXPECT_EQ("VoIP", s->getAppName());
  EXPECT_EQ("0.4.74", s->getAppVersion());
  EXPECT_EQ("linux", s->getOSName());
  // Minor 4 sits above the low 16 bits and build 74 is 0x4A: (4 << 16) | 0x4A = 0x0004004A. Major
  // is 0 and adds nothing.
  EXPECT_EQ(0x0004004Au, static_cast<unsigned>(VoIPService::version()));
  EXPECT_TRUE(s->proxyUsageEnabled() && s->directTCPEnabled() && s->directUDPEnabled());
  // Without the voice engine: -1 and empty lists.
  EXPECT_EQ(-1, s->defaultPlayoutDevice());
  EXPECT_EQ(-1, s->defaultRecordDevice());
  EXPECT_TRUE(s->playoutDevices().empty() && s->recordDevices().empty() && s->codecs().empty());

  loop.run([&] { s->start(&loop.io(), "/opt/res"); });
  EXPECT_TRUE(VoIPService::isRunning());
  EXPECT_EQ(&loop.io(), s->ioService());
  EXPECT_TRUE(kvx::VoE::Engine::instance());
  EXPECT_TRUE(kvx::ViE::Engine::instance());
  EXPECT_FALSE(s->codecs().empty());
  // The path was passed without its final slash; the manager holds it with one.
  EXPECT_EQ("/opt/res/", s->resourcesManager()->basePath());
  EXPECT_EQ(1u, log.count("Starting VoIPService (version: 0.4.74) ..."));
  EXPECT_EQ(1u, log.count("SIPEngine has been started"));
  EXPECT_EQ(1u, log.count("VoIPService has been started"));
  EXPECT_EQ(0u, s->debugConsolePort());

  // A second start creates nothing.
  const auto voe = kvx::VoE::Engine::instance();
  loop.run([&] { s->start(&loop.io(), "/other"); });
  EXPECT_EQ(voe, kvx::VoE::Engine::instance());
  // Counts by part of a line: this shorter text matches the full start line checked above, so a
  // repeated start would make it 2.
  EXPECT_EQ(1u, log.count("Starting VoIPService"));
  EXPECT_EQ("/opt/res/", s->resourcesManager()->basePath());

  loop.run([&] { s->stop(); });
  EXPECT_FALSE(VoIPService::isRunning());
  EXPECT_FALSE(kvx::VoE::Engine::instance());
  EXPECT_FALSE(kvx::ViE::Engine::instance());
  EXPECT_EQ(0u, kvx::OLCManager::instance()->workerCount());
  for (const char* line :
       {"Stopping VoIPService ...", "SIPEngine stopped", " Stopping all workers...",
        " Workers have been stopped", "VoIPService has been stopped"})
    EXPECT_EQ(1u, log.count(line)) << line;

  // Stopped: it starts again on the same io_context.
  loop.run([&] { s->start(&loop.io(), nullptr); });
  EXPECT_TRUE(VoIPService::isRunning());
  loop.run([&] { s->stop(); });
  loop.run([] { VoIPService::cleanup(); });
  EXPECT_FALSE(VoIPService::isRunning());
  EXPECT_EQ(nullptr, VoIPService::current());
}

TEST_F(VoIPServiceStart, HandlersQueuedWhileStartWaitsRunInsideIt) {
  vietest::LogLines log(0x4);
  VoIPService* s = VoIPService::instance();
  // Needs no lock: both handlers run on the loop thread, and the test reads it after the future
  // has been set.
  std::vector<std::string> order;
  std::promise<void> started;
  auto f = started.get_future();
  boost::asio::post(loop.io(), [&] {
    // Queued before the signalling thread exists: it runs while start()
    // waits for it, and a start or stop reached from it returns at once.
    boost::asio::post(loop.io(), [&] {
      order.push_back("queued ran");
      s->start(&loop.io(), "");
      s->stop();
      order.push_back(s->running() ? "running" : "not running");
    });
    // Blocks the loop's only thread, so the handler queued above can run only if start() itself
    // runs the loop's handlers while it waits. That gives "queued ran" before "start returned",
    // with running() still false in between.
    s->start(&loop.io(), "");
    order.push_back("start returned");
    started.set_value();
  });
  f.get();
  EXPECT_EQ((std::vector<std::string>{"queued ran", "not running", "start returned"}), order);
  EXPECT_TRUE(VoIPService::isRunning());
  EXPECT_EQ(1u, log.count("VoIPService::start() - ignored: start or stop in progress"));
  EXPECT_EQ(1u, log.count("VoIPService::stop() - ignored: start or stop in progress"));
  EXPECT_EQ("", s->resourcesManager()->basePath());
}

TEST_F(VoIPServiceStart, AFailingHandlerIsLoggedAndTheWaitGoesOn) {
  vietest::LogLines log(0x2);
  VoIPService* s = VoIPService::instance();
  loop.run([&] {
    // Posted ahead of start() so that it throws inside start()'s wait. Thrown from the loop's own
    // run() instead, it would leave the thread function and end the program.
    boost::asio::post(loop.io(), [] { throw std::runtime_error("handler broke"); });
    s->start(&loop.io(), "");
  });
  EXPECT_TRUE(VoIPService::isRunning());
  EXPECT_EQ(1u, log.count("Error in VOIP IOService: handler broke"));
}

// A service whose signalling engine reports that it went down instead of up.
class DownService : public VoIPService {
public:
  // The signalling thread really is up when this is called; only the report is turned round. Hence
  // the test has to end that thread itself.
  void onSIPEngineStarted() override { VoIPService::onSIPEngineStopped(); }
};

TEST_F(VoIPServiceStart, AFailedStartThrowsAndLeavesTheServiceDown) {
  vietest::LogLines log(0x10);
  DownService down;
  // Puts a stack object behind the static accessors, so it must be taken out again before this
  // function returns.
  VoIPService::install(&down);
  std::string error;
  loop.run([&] {
    try {
      down.start(&loop.io(), "");
    } catch (const kvx::VoIPException& e) {
      error = e.what();
    }
  });
  EXPECT_EQ("Failed to start SIP engine", error);
  EXPECT_EQ(1u, log.count("SIPEngine hasn't been started"));
  EXPECT_FALSE(VoIPService::isRunning());
  EXPECT_FALSE(kvx::VoE::Engine::instance());
  // stop() does nothing more, nor does another start().
  loop.run([&] {
    down.stop();
    down.start(&loop.io(), "");
  });
  EXPECT_EQ(0u, log.count("Stopping VoIPService"));
  // Still the one line of the failed attempt: unlike a service stopped normally, one whose start
  // failed does not start again.
  EXPECT_EQ(1u, log.count("Starting VoIPService"));
  // The signalling thread this test made is its own to end.
  kvx::SIPEngine::instance()->stop(true);
  kvx::SIPEngine::release();
  // Its stop report was posted to the loop: let it run while `down` lives.
  loop.run([] {});
  // `down` is destroyed before TearDown runs, and TearDown asks current() for a service to stop.
  VoIPService::install(nullptr);
}

TEST_F(VoIPServiceStart, StopAfterTheHostLoopEndedRestartsIt) {
  VoIPService* s = VoIPService::instance();
  boost::asio::io_context io;
  // Nobody runs this io_context yet, so start() has to run it on the calling thread to get its
  // handlers through.
  s->start(&io, "");
  io.run(); // nothing left: the loop ends
  EXPECT_TRUE(io.stopped());
  // An io_context that ran out of work stays stopped and runs no handler until it is restarted, so
  // stop() must do that before it can wait on it.
  s->stop();
  EXPECT_FALSE(VoIPService::isRunning());
  EXPECT_FALSE(kvx::VoE::Engine::instance());
}

TEST_F(VoIPServiceStart, BlockedCamerasTakeEffectAtTheNextStart) {
  VoIPService* s = VoIPService::instance();
  s->blockVideoCaptureDevices({"Cam A"});
  loop.run([&] { s->start(&loop.io(), ""); });
  EXPECT_TRUE(kvx::ViE::Engine::instance()->isDeviceBlocked("Cam A"));
  s->blockVideoCaptureDevices({"Cam B"});
  // The running engine keeps the list it was started with. After the restart below, the new list
  // has replaced the old one: Cam B is blocked and Cam A is free again.
  EXPECT_FALSE(kvx::ViE::Engine::instance()->isDeviceBlocked("Cam B"));
  loop.run([&] { s->stop(); });
  loop.run([&] { s->start(&loop.io(), ""); });
  EXPECT_TRUE(kvx::ViE::Engine::instance()->isDeviceBlocked("Cam B"));
  EXPECT_FALSE(kvx::ViE::Engine::instance()->isDeviceBlocked("Cam A"));
}

TEST_F(VoIPServiceStart, TheSignallingReportBeforeStartPostsNothing) {
  VoIPService* s = VoIPService::instance();
  // No io_context is known yet, so there is nowhere to post these reports. The early "stopped"
  // must not be remembered either, or the start below would fail.
  s->onSIPEngineStarted();
  s->onSIPEngineStopped();
  EXPECT_EQ(nullptr, s->ioService());
  loop.run([&] { s->start(&loop.io(), ""); });
  EXPECT_TRUE(VoIPService::isRunning());
}

TEST_F(VoIPServiceStart, SettingsAndTheVoiceEngineSwitch) {
  VoIPService* s = VoIPService::instance();
  s->setAppName("App");
  s->setAppVersion("9.8.7");
  s->setOSName("os");
  s->setProxyAddress("proxy:3128");
  s->enableProxyUsage(false);
  s->setDirectTCPEnabled(false);
  s->setDirectUDPEnabled(false);
  EXPECT_EQ("App", s->getAppName());
  EXPECT_EQ("9.8.7", s->getAppVersion());
  EXPECT_EQ("os", s->getOSName());
  EXPECT_EQ("proxy:3128", s->proxyAddress());
  EXPECT_FALSE(s->proxyUsageEnabled() || s->directTCPEnabled() || s->directUDPEnabled());
  VoIPService::setVoiceEngineActivated(false);
  EXPECT_FALSE(VoIPService::isVoiceEngineActivated());
  // The switch is static and outlives this service, so it is turned back on for later tests in the
  // same process.
  VoIPService::setVoiceEngineActivated(true);
  EXPECT_TRUE(VoIPService::isVoiceEngineActivated());
}

// The debug console's ports: these cases hold the ctest lock of the range.
class VoIPServiceStartConsole : public VoIPServiceStart {};

TEST_F(VoIPServiceStartConsole, OnlyTheExactSwitchOpensTheConsole) {
  struct Case {
    const char* value;
    bool open;
  };
  for (const Case& c : {Case{"yes", false}, Case{"YES ", false}, Case{"YESS", false},
                        Case{"", false}, Case{"YES", true}}) {
    // Covers the fixture's own setting for one round and must be in place before start(). Each
    // round ends with cleanup(), so the next value meets a new service.
    testsupport::ScopedEnv env("VX_IS_DEVELOP", c.value);
    vietest::LogLines log(0x8);
    VoIPService* s = VoIPService::instance();
    loop.run([&] { s->start(&loop.io(), ""); });
    const unsigned port = s->debugConsolePort();
    EXPECT_EQ(c.open, port != 0) << c.value;
    if (c.open) {
      // Which port is taken depends on what is free, so the range is checked, and the log line
      // must name the same port.
      EXPECT_GE(port, 3912u);
      EXPECT_LE(port, 3921u);
      EXPECT_EQ(1u, log.count("App debug connection accepted on port " + std::to_string(port)));
    }
    loop.run([&] { s->stop(); });
    loop.run([] { VoIPService::cleanup(); });
  }
}

TEST_F(VoIPServiceStartConsole, WithAllTenPortsTakenTheServiceStartsWithoutIt) {
  testsupport::ScopedEnv env("VX_IS_DEVELOP", "YES");
  // Never run: listening is enough to occupy a port. Declared before the acceptors, it outlives
  // them.
  boost::asio::io_context io;
  std::vector<std::unique_ptr<boost::asio::ip::tcp::acceptor>> taken;
  for (unsigned port = 3912; port <= 3921; ++port) {
    auto a = std::make_unique<boost::asio::ip::tcp::acceptor>(io);
    boost::system::error_code ec;
    a->open(boost::asio::ip::tcp::v4(), ec);
    a->bind({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
    if (!ec) a->listen(5, ec);
    // The test needs to hold all ten ports, 3912 to 3921, itself; if one can't be had it is
    // skipped, and the acceptors already made close on return.
    if (ec) GTEST_SKIP() << "port " << port << " is held by another program";
    taken.push_back(std::move(a));
  }
  vietest::LogLines log(0x2 | 0x8);
  VoIPService* s = VoIPService::instance();
  loop.run([&] { s->start(&loop.io(), ""); });
  EXPECT_TRUE(VoIPService::isRunning());
  EXPECT_EQ(0u, s->debugConsolePort());
  // One line for each port shows that every port was tried exactly once before the service went on
  // without a console.
  for (unsigned port = 3912; port <= 3921; ++port)
    EXPECT_EQ(1u, log.count("Can't open APP Debug port on " + std::to_string(port))) << port;
  EXPECT_EQ(0u, log.count("App debug connection accepted"));
}

} // namespace
