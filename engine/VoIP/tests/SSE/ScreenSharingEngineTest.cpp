// Screen sharing inside a call, through the facade end to end: a host
// engine shares a private X screen (Xvfb with openbox) through the scripted
// DP server and a participant engine's agent receives the screen's pixels;
// both hear the start of the host's stream; an agent replaced or stopped
// hears nothing more once the call returned; the participant's last image
// is handed again on the engine's tick only after a second of quiet.

#include "SSE/SharedDesktop.h"
#include "SSEFixture.h"

#include "DP/SessionImpl.h"
#include "DPConnection.h"
#include "Log/LogLines.h"
#include "VoIPSession.h"

#include "support/DPServer.h"

#include <boost/asio/ip/tcp.hpp>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <unistd.h>

using namespace ssetest;
using kvx::ScreenSharingEngine;

namespace {

const int kScreenW = 800, kScreenH = 600;
const uint32_t kHost = 3001, kViewer = 3002;
const uint32_t kConference = 4242;

std::atomic<uint32_t> s_now{100000};
uint32_t drivenClock() {
  return s_now.load();
}

// One call's facade on a loop of its own, with the engine's timer driven by
// the test.
struct Call {
  explicit Call(const char* name) : loop(name), session(new kvx::VoIPSession()) {
    sessions = DP::SessionImpl::s_count.load();
    facade = onLoop(loop, [&] {
      auto f = std::make_shared<ScreenSharingEngine>(
          loop.ioService(), session,
          std::unique_ptr<kvx::SSE::EngineTimer>(new ManualTimer(timer)));
      // Sessions die with this call's loop: none may wait in the cache.
      f->engine()->keepSessionCached = false;
      return f;
    });
  }
  ~Call() {
    onLoop(loop, [&] {
      facade.reset();
      return 0;
    });
    loop.drain();
    // The session of a stopped client is released on this loop.
    if (!waitFor([&] { return DP::SessionImpl::s_count.load() <= sessions; }, 20s))
      ADD_FAILURE() << "DP sessions of " << loop.threadId() << " not deleted";
    loop.drain();
  }
  template <class Fn> auto run(Fn fn) -> decltype(fn()) { return onLoop(loop, std::move(fn)); }
  // One tick of the engine, on its loop.
  void tick() {
    run([&] {
      facade->engine()->onEngineTick();
      return 0;
    });
  }

  SessionTest::Loop loop;
  std::shared_ptr<ManualTimer::State> timer = std::make_shared<ManualTimer::State>();
  boost::shared_ptr<kvx::VoIPSession> session;
  std::shared_ptr<ScreenSharingEngine> facade;
  int32_t sessions = 0;
};

struct ScreenSharingEngineTest : ::testing::Test {
  void SetUp() override {
    const std::string missing = ssetest::SharedDesktop::missingTools();
    if (!missing.empty()) GTEST_SKIP() << "needs " << missing;
    initSSEStatics();
    log.reset(new vietest::LogLines());
    sessionsAtStart = DP::SessionImpl::s_count.load();
    savedClock = kvx::SSE::ParticipantStream::s_msecClock;
    kvx::SSE::ParticipantStream::s_msecClock = drivenClock;
    // The DP server speaks TLS after its start packet (its certificate is
    // checked against a private trust store by its name); the X screen is
    // covered by screen-like content.
    desktop.reset(new ssetest::SharedDesktop(kScreenW, kScreenH));
  }

  void TearDown() override {
    viewer.reset();
    host.reset();
    // The calls' DP sessions go on their loops, before the loops go.
    DP::Session::flushSessionsCache();
    if (!waitFor([&] { return DP::SessionImpl::s_count.load() <= sessionsAtStart; }, 20s))
      ADD_FAILURE() << "sessions left: " << DP::SessionImpl::s_count.load() - sessionsAtStart;
    if (HasFailure() && log && desktop) {
      // What the engines said, for the failure's reader.
      for (const std::string& l : log->all())
        if (l.find("SSE") != std::string::npos || l.find("Vistrel") != std::string::npos ||
            l.find("DP") != std::string::npos)
          std::fprintf(stderr, "log: %s\n", l.c_str());
      for (const std::string& l : desktop->server().events())
        std::fprintf(stderr, "dp: %s\n", l.c_str());
      std::fprintf(stderr, "dp stderr: %s\n", desktop->server().log().c_str());
    }
    log.reset();
    desktop.reset();
    if (savedClock) kvx::SSE::ParticipantStream::s_msecClock = savedClock;
  }

  void startCall(Call& call, uint32_t me, RecordingAgent* agent) {
    const boost::asio::ip::tcp::endpoint ep(boost::asio::ip::address_v4::loopback(),
                                            static_cast<unsigned short>(desktop->serverPort()));
    call.run([&] {
      call.facade->setAgent(agent, kConference);
      EXPECT_TRUE(call.facade->start(me, ep, boost::asio::ip::tcp::endpoint(), "", "localhost"));
      call.facade->onBroadcasterChanged(kHost, 0);
      return 0;
    });
  }

  // The decoded screen against the X screen: same size, close pixels (the
  // codec keeps 5 bits a channel, photo blocks go lossy).
  bool showsScreen(const RecordingAgent& agent, std::string* why) {
    const testsupport::Screen got = agent.image();
    if (got.w != kScreenW || got.h != kScreenH) {
      *why = "size " + std::to_string(got.w) + "x" + std::to_string(got.h);
      return false;
    }
    const double q = testsupport::psnr(got, desktop->screen());
    *why = "PSNR " + std::to_string(q);
    return q >= 25.0;
  }

  // Everything queued on the codec and capture threads so far has run.
  void syncThreads() {
    kvx::SSE::KVXCodecThread::s_instance->doSync();
    desktop->syncCapture();
  }

  uint32_t (*savedClock)() = nullptr;
  std::unique_ptr<vietest::LogLines> log;
  int32_t sessionsAtStart = 0;
  std::unique_ptr<ssetest::SharedDesktop> desktop;
  std::unique_ptr<Call> host, viewer;
  RecordingAgent hostAgent, viewerAgent, lateAgent;
};

TEST_F(ScreenSharingEngineTest, TheHostsScreenReachesTheParticipantsAgent) {
  s_now.store(100000);
  host.reset(new Call("SSEHOST"));
  viewer.reset(new Call("SSEVIEW"));
  startCall(*host, kHost, &hostAgent);
  startCall(*viewer, kViewer, &viewerAgent);
  EXPECT_EQ(&hostAgent, host->run([&] { return host->facade->agent(); }));
  EXPECT_EQ(host->facade.get(), hostAgent.screenSharingEngine);
  EXPECT_EQ(uint32_t(kvx::SSE::Engine::Capture),
            host->run([&] { return host->facade->engine()->currentKind(); }));
  EXPECT_EQ(uint32_t(kvx::SSE::Engine::Participant),
            viewer->run([&] { return viewer->facade->engine()->currentKind(); }));

  // Both hear the host's stream start with the host's id.
  ASSERT_TRUE(hostAgent.waitFor("started 3001"));
  ASSERT_TRUE(viewerAgent.waitFor("started 3001"));
  EXPECT_EQ(0u, viewerAgent.count("started 3002"));
  std::string why;
  ASSERT_TRUE(
      waitFor([&] { return viewerAgent.images() > 0 && showsScreen(viewerAgent, &why); }, 30s))
      << why;
  EXPECT_NE(nullptr, host->run([&] { return host->facade->ioStats(); }));

  // Host data reaches the participant's agent as stream data, from the
  // stream's presenter (the only node a stream's records come from).
  EXPECT_TRUE(host->run([&] { return host->facade->sendKVXData("hello", 5, 0); }));
  EXPECT_TRUE(viewerAgent.waitFor("data 3001 hello"));
  EXPECT_TRUE(host->run([&] { return host->facade->setKVXStreamProperty(7, "prop", 4); }));
  EXPECT_TRUE(viewerAgent.waitFor("property 7 prop"));
  host->run([&] {
    host->facade->setCursor({{10, 20}, {30, 40}});
    return 0;
  });
  EXPECT_TRUE(viewerAgent.waitFor("cursor 2 10,20 30,40"));
  // The participant's delay once bound is the DP stream's, not the unbound value.
  EXPECT_NE(1000000L, viewer->run([&] { return viewer->facade->getKVXDelay(); }));

  // The refresh: the screen does not change; a tick within a second of the
  // last image hands nothing, one after more than a second hands it again,
  // and the next tick right after hands nothing.
  syncThreads();
  const size_t settled = viewerAgent.images();
  viewer->tick();
  syncThreads();
  EXPECT_EQ(settled, viewerAgent.images());
  s_now.fetch_add(1001);
  viewer->tick();
  syncThreads();
  EXPECT_EQ(settled + 1, viewerAgent.images());
  viewer->tick();
  syncThreads();
  EXPECT_EQ(settled + 1, viewerAgent.images());
  EXPECT_EQ("tick 2500", [&] {
    std::lock_guard<std::mutex> lock(viewer->timer->mutex);
    return viewer->timer->arms.front();
  }());

  // A new agent on the participant: the old one heard the stop of the
  // host's stream and hears nothing once setAgent returned; the new one
  // gets the start and, at the next refresh, the screen.
  viewer->run([&] {
    viewer->facade->setAgent(&lateAgent, kConference);
    return 0;
  });
  viewerAgent.retire();
  EXPECT_EQ(nullptr, viewerAgent.screenSharingEngine);
  EXPECT_EQ(viewer->facade.get(), lateAgent.screenSharingEngine);
  EXPECT_EQ(1u, viewerAgent.count("stopped 3001"));
  ASSERT_TRUE(lateAgent.waitFor("started 3001"));
  s_now.fetch_add(1001);
  viewer->tick();
  ASSERT_TRUE(lateAgent.waitFor("decoded "));
  ASSERT_TRUE(showsScreen(lateAgent, &why)) << why;

  // Stop on the host: its agent heard the stop and nothing after the
  // call returned.
  host->run([&] {
    host->facade->stop();
    return 0;
  });
  hostAgent.retire();
  EXPECT_EQ(1u, hostAgent.count("stopped 3001"));
  EXPECT_FALSE(host->run([&] { return host->facade->engine()->isActive(); }));
  syncThreads();
  EXPECT_TRUE(viewerAgent.lateEvents().empty()) << viewerAgent.lateEvents().front();
  EXPECT_TRUE(hostAgent.lateEvents().empty()) << hostAgent.lateEvents().front();
}

TEST_F(ScreenSharingEngineTest, DestroyingTheFacadeTakesTheAgentAwayFirst) {
  host.reset(new Call("SSEHOST"));
  startCall(*host, kHost, &hostAgent);
  ASSERT_TRUE(hostAgent.waitFor("started 3001"));
  // The same agent again: still registered, handed to the stream again.
  host->run([&] {
    host->facade->setAgent(&hostAgent, kConference);
    return 0;
  });
  EXPECT_EQ(host->facade.get(), hostAgent.screenSharingEngine);
  EXPECT_TRUE(hostAgent.waitFor("started 3001", 2));
  host.reset();
  hostAgent.retire();
  EXPECT_EQ(nullptr, hostAgent.screenSharingEngine);
  EXPECT_EQ(1u, hostAgent.count("stopped 3001"));
  syncThreads();
  EXPECT_TRUE(hostAgent.lateEvents().empty());
}

} // namespace
