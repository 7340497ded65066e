// The in-call screen-sharing engine's state: what connects when, which
// stream is current, the conference move with its restart delay, repeated
// server data, the operations that need a host stream, the peer gateway
// rule and the end of stop. A stream id stands for "who broadcasts"; the
// scripted DP server takes the connections.

#include "SSEFixture.h"

#include "DP/SessionImpl.h"
#include "DPConnector.h"
#include "Log/LogLines.h"
#include "NetFixture.h"
#include "VoIPSession.h"

#include "support/DPServer.h"
#include "support/Process.h"

#include <cstdlib>

using namespace ssetest;

namespace {

const uint32_t kMe = 1001, kOther = 5;

struct SSEEngine : ::testing::Test {
  void SetUp() override {
    std::string out;
    if (testsupport::Process::run({"node", "--version"}, &out, 10s) != 0)
      GTEST_SKIP() << "node (Node.js) is not installed: the scripted DP server cannot run";
    ::setenv("VX_DP_P2PPORT", "0", 1);
    initSSEStatics();
    server.start();
    ASSERT_NE(0u, server.port());
    side.reset(new EngineSide());
    side->run([&] {
      side->engine->keepSessionCached = false;
      return 0;
    });
  }
  void TearDown() override {
    side.reset();
    ::unsetenv("VX_DP_P2PPORT");
  }
  kvx::SSE::Engine& e() { return *side->engine; }
  // Everything but the agent: server, own id, broadcaster, started.
  void prepare(uint32_t broadcaster) {
    side->run([&] {
      e().setServerAddr("127.0.0.1", server.port(), "", 0, "fp", "cn");
      e().setMySessionID(kMe);
      e().setBrodCaster(broadcaster, 0);
      e().start();
      return 0;
    });
  }
  std::string streamName() {
    return side->run(
        [&] { return e().currentStream() ? e().currentStream()->name : std::string(); });
  }
  uint32_t kind() {
    return side->run([&] { return e().currentKind(); });
  }
  // Runs everything queued on the codec thread so far.
  void syncCodec() { kvx::SSE::KVXCodecThread::s_instance->doSync(); }

  testsupport::DPServer server;
  std::unique_ptr<EngineSide> side;
  RecordingAgent agent;
};

TEST_F(SSEEngine, StartBeforeTheAgentConnectsOnlyWhenTheAgentArrives) {
  prepare(kOther);
  EXPECT_FALSE(side->run([&] { return e().isActive(); }));
  EXPECT_EQ(0u, kind());
  EXPECT_EQ(std::vector<std::string>{"tick 2500"}, side->arms());
  side->run([&] {
    e().setAgent(&agent, 77);
    return 0;
  });
  EXPECT_TRUE(side->run([&] { return e().isActive(); }));
  EXPECT_EQ("VOIP_77", side->run([&] { return e().conferenceName(); }));
  EXPECT_EQ(uint32_t(kvx::SSE::Engine::Participant), kind());
  EXPECT_EQ("5", streamName());
  // The node name is the id and the short host name.
  const std::string node = side->run([&] { return e().myNodeName; });
  EXPECT_EQ(0u, node.find("1001:"));
  EXPECT_EQ(std::string::npos, node.find('.'));
  // The agent was handed to the participant stream: its painter, no start
  // before the DP stream.
  ASSERT_TRUE(agent.waitFor("painter "));
  EXPECT_EQ(0u, agent.count("started"));
}

TEST_F(SSEEngine, OwnScreenThenWhiteboardThenOnlyAResize) {
  prepare(kMe);
  // No desktop-capture thread here: the capture stream still becomes
  // current, and the agent changes and stop below still return.
  side->run([&] {
    e().setAgent(&agent, 77);
    return 0;
  });
  EXPECT_EQ(uint32_t(kvx::SSE::Engine::Capture), kind());
  EXPECT_EQ("1001", streamName());
  Vistrel::ADPStream* capture = side->run([&] { return e().currentStream(); });
  side->run([&] {
    e().setBroadcastSource(2, 800, 600);
    return 0;
  });
  EXPECT_EQ(uint32_t(kvx::SSE::Engine::Whiteboard), kind());
  EXPECT_NE(capture, side->run([&] { return e().currentStream(); }));
  auto* wb = side->run([&] { return static_cast<kvx::SSE::WBHostStream*>(e().currentStream()); });
  syncCodec();
  EXPECT_EQ(800, wb->wbWidth);
  EXPECT_EQ(600, wb->wbHeight);
  // The capture stream's agent went: it heard the stop of its own id.
  EXPECT_TRUE(agent.waitFor("stopped 1001"));
  side->run([&] {
    e().setBroadcastSource(2, 1024, 768);
    return 0;
  });
  syncCodec();
  EXPECT_EQ(wb, side->run([&] { return e().currentStream(); }));
  EXPECT_EQ(1024, wb->wbWidth);
  EXPECT_EQ(768, wb->wbHeight);
  // The same size again changes nothing.
  vietest::LogLines log;
  side->run([&] {
    e().setBroadcastSource(2, 1024, 768);
    return 0;
  });
  syncCodec();
  EXPECT_EQ(0u, log.count("change image size"));
}

TEST_F(SSEEngine, ABroadcasterChangeSwapsTheParticipantStream) {
  prepare(kOther);
  side->run([&] {
    e().setAgent(&agent, 77);
    return 0;
  });
  EXPECT_EQ("5", streamName());
  side->run([&] {
    e().setBrodCaster(7, 0);
    return 0;
  });
  EXPECT_EQ("7", streamName());
  EXPECT_EQ(uint32_t(kvx::SSE::Engine::Participant), kind());
  // The stream of 5 reported its presenter's id when its agent went.
  EXPECT_TRUE(agent.waitFor("stopped 5"));
  // Back to 5: its stream is found again or made anew, never a second one.
  side->run([&] {
    e().setBrodCaster(5, 0);
    return 0;
  });
  EXPECT_EQ("5", streamName());
  // An unchanged broadcaster is ignored.
  vietest::LogLines log;
  side->run([&] {
    e().setBrodCaster(5, 0);
    return 0;
  });
  EXPECT_EQ(1u, log.count("SSE:: brodcaster unchanged"));
}

TEST_F(SSEEngine, ASubConferenceMovesTheConnectionAfterTheRestartDelay) {
  prepare(kOther);
  side->run([&] {
    e().setAgent(&agent, 77);
    return 0;
  });
  Vistrel::ADPStream* before = side->run([&] { return e().currentStream(); });
  side->run([&] {
    e().setBrodCaster(kOther, 9);
    return 0;
  });
  // At once: disconnected, a new current stream, the restart armed.
  EXPECT_FALSE(side->run([&] { return e().isActive(); }));
  EXPECT_EQ(uint32_t(kvx::SSE::Engine::Participant), kind());
  EXPECT_EQ("once 500", side->arms().back());
  (void)before;
  // The restart: connected for the room, the tick running again.
  ASSERT_TRUE(side->fire());
  EXPECT_TRUE(side->run([&] { return e().isActive(); }));
  EXPECT_EQ("VOIP_9", side->run([&] { return e().conferenceName(); }));
  EXPECT_EQ("tick 2500", side->arms().back());
}

TEST_F(SSEEngine, SameServerDataIsIgnoredAChangedFingerprintReconnects) {
  prepare(kOther);
  side->run([&] {
    e().setAgent(&agent, 77);
    return 0;
  });
  vietest::LogLines log;
  side->run([&] {
    e().setServerAddr("127.0.0.1", server.port(), "", 0, "fp", "cn");
    return 0;
  });
  EXPECT_EQ(1u, log.count("SSE: Ignore same server attributes"));
  EXPECT_EQ(0u, log.count("Connect to dp server"));
  side->run([&] {
    e().setServerAddr("127.0.0.1", server.port(), "", 0, "fp2", "cn");
    return 0;
  });
  EXPECT_EQ(1u, log.count("SSE: Server endpoint changed"));
  EXPECT_EQ(1u, log.count("Connect to dp server"));
  EXPECT_TRUE(side->run([&] { return e().isActive(); }));
}

TEST_F(SSEEngine, WithoutAHostStreamTheHostOperationsRefuse) {
  EXPECT_EQ(1000000L, side->run([&] { return e().getDelay(); }));
  vietest::LogLines log;
  side->run([&] {
    EXPECT_FALSE(e().brodcastData("x", 1));
    EXPECT_FALSE(e().setStreamProperty(3, "x", 1));
    e().setCursor({{1, 2}});
    e().suspendCapture();
    e().resumeCapture();
    e().requestPainter(4);
    return 0;
  });
  for (const char* line :
       {"SSE:: can't brodcast data for stream 0", "SSE:: can't set property for stream 0",
        "SSE:: can't set cursor for stream 0", "SSE:: can't suspend capture for stream 0",
        "SSE:: can't resume capture for stream 0", "SSE:: can't request painter from stream 0"})
    EXPECT_EQ(1u, log.count(line)) << line;
  // A participant stream is no host stream either.
  prepare(kOther);
  side->run([&] {
    e().setAgent(&agent, 77);
    EXPECT_FALSE(e().brodcastData("x", 1));
    // Not yet bound to its DP stream.
    EXPECT_EQ(1000000L, e().getDelay());
    return 0;
  });
  EXPECT_EQ(1u, log.count("SSE:: can't brodcast data for stream 2"));
}

TEST_F(SSEEngine, StopClearsTheOwnIdSoAStartNeedsItAgain) {
  prepare(kOther);
  side->run([&] {
    e().setAgent(&agent, 77);
    return 0;
  });
  side->run([&] {
    e().stop();
    return 0;
  });
  EXPECT_FALSE(side->run([&] { return e().isActive(); }));
  EXPECT_EQ(0u, kind());
  EXPECT_EQ("stop", side->arms().back());
  EXPECT_TRUE(agent.waitFor("stopped 5"));
  side->run([&] {
    EXPECT_EQ(0u, e().mySessionId);
    EXPECT_TRUE(e().myNodeName.empty());
    e().setServerAddr("127.0.0.1", server.port(), "", 0, "fp", "cn");
    e().start();
    return 0;
  });
  EXPECT_FALSE(side->run([&] { return e().isActive(); }));
  side->run([&] {
    e().setMySessionID(kMe);
    return 0;
  });
  EXPECT_TRUE(side->run([&] { return e().isActive(); }));
  EXPECT_EQ("5", streamName());
}

// The gateway a peer connection is given: a caller's "tcp.gw" text loses
// that ending; otherwise the session's gateway URL stays.
struct GatewayCase {
  unsigned kind;
  std::string given;
  std::string want;
};

TEST_F(SSEEngine, PeerConnectionsTakeTheCallersGatewayWithoutItsTcpGwEnding) {
  side->session->setGwURL("http://127.0.0.1:2/session/");
  const GatewayCase cases[] = {
      {2, "http://127.0.0.1:3/proxy/tcp.gw", "http://127.0.0.1:3/proxy/"},
      {2, "http://127.0.0.1:3/other", "http://127.0.0.1:3/other"},
      {2, "", "http://127.0.0.1:2/session/"},
      {4, "http://127.0.0.1:3/proxy/tcp.gw", "http://127.0.0.1:2/session/"},
      {1, "http://127.0.0.1:3/proxy/tcp.gw", "http://127.0.0.1:2/session/"},
  };
  for (const GatewayCase& c : cases) {
    auto seen = std::make_shared<nettest::Seen>();
    std::vector<std::string> urls = side->run([&] {
      boost::shared_ptr<ASIO::IOStream> s =
          e().createConnection("127.0.0.1", 1, "cert", c.given, 5, c.kind, side->loop.ioService(),
                               new nettest::EndProtocol(seen));
      auto* connector = dynamic_cast<kvx::DPConnector*>(s.get());
      std::vector<std::string> out;
      if (!connector) return out;
      for (const auto& ch : connector->channels())
        if (!ch->gatewayUrl.empty()) out.push_back(ch->gatewayUrl);
      s->close();
      return out;
    });
    ASSERT_FALSE(urls.empty()) << c.kind << " " << c.given;
    for (const std::string& u : urls)
      EXPECT_EQ(c.want, u) << c.kind << " " << c.given;
  }
  // Kind 3 is a plain TCP connection.
  auto seen = std::make_shared<nettest::Seen>();
  const bool plain = side->run([&] {
    boost::shared_ptr<ASIO::IOStream> s = e().createConnection(
        "127.0.0.1", 1, "", "", 5, 3, side->loop.ioService(), new nettest::EndProtocol(seen));
    const bool isConnector = dynamic_cast<kvx::DPConnector*>(s.get()) != nullptr;
    s->close();
    return !isConnector && s != nullptr;
  });
  EXPECT_TRUE(plain);
}

// The facade as a call line holds it, on its own loop, against a server
// whose link keeps failing (it speaks no TLS): destroying the facade while
// the link is between attempts stops the engine's DP session. Without the
// cache it is deleted at once; with it (the default) it waits in the cache,
// stopped and unconnected, until the cache is flushed (as the VoIP service
// does when it stops): a process that never flushes keeps it to the end.
TEST_F(SSEEngine, AFacadeGoneWhileItsServerLinkFailsLeavesNoSessionBehind) {
  for (const bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "cached" : "not cached");
    const int32_t before = DP::SessionImpl::s_count.load();
    SessionTest::Loop loop("SSEFACADE");
    auto timer = std::make_shared<ManualTimer::State>();
    boost::shared_ptr<kvx::VoIPSession> session(new kvx::VoIPSession());
    std::shared_ptr<kvx::ScreenSharingEngine> facade = onLoop(loop, [&] {
      auto f = std::make_shared<kvx::ScreenSharingEngine>(
          loop.ioService(), session,
          std::unique_ptr<kvx::SSE::EngineTimer>(new ManualTimer(timer)));
      f->engine()->keepSessionCached = cached;
      return f;
    });
    const size_t mark = server.eventCount();
    DP::Session* dp = onLoop(loop, [&] {
      facade->setAgent(&agent, 77);
      facade->onBroadcasterChanged(kOther, 0);
      const boost::asio::ip::address local = boost::asio::ip::make_address("127.0.0.1");
      facade->start(kMe, {local, static_cast<unsigned short>(server.port())}, {}, "fp", "cn");
      return facade->engine()->dpSession();
    });
    ASSERT_NE(nullptr, dp);
    // The server saw the link and lost it: the session is between attempts.
    ASSERT_FALSE(server.waitEvent("\"ev\":\"closed\"", 20s, mark).empty()) << server.log();
    onLoop(loop, [&] {
      facade.reset();
      return 0;
    });
    loop.drain();
    if (cached) {
      EXPECT_EQ(before + 1, DP::SessionImpl::s_count.load());
      auto* impl = static_cast<DP::SessionImpl*>(dp);
      EXPECT_FALSE(onLoop(loop, [&] { return impl->isStarted() || impl->isConnected(); }));
      DP::Session::flushSessionsCache();
    }
    EXPECT_TRUE(waitFor([&] { return DP::SessionImpl::s_count.load() <= before; }, 20s))
        << DP::SessionImpl::s_count.load() - before << " DP session(s) left";
    loop.drain();
  }
}

} // namespace
