// The in-call screen-sharing engine's state: what connects when, which
// stream is current, the conference move with its restart delay, repeated
// server data, the operations that need a host stream, the peer gateway
// rule, the end of stop and the shown screen's data watch. A stream id
// stands for "who broadcasts"; the
// scripted DP server takes the connections.

#include "SSEFixture.h"

#include "DP/SessionImpl.h"
#include "DPConnection.h"
#include "DPConnector.h"
#include "Log/LogLines.h"
#include "MTE/TCPStats.h"
#include "NetFixture.h"
#include "VoIPSession.h"

#include "support/DPServer.h"
#include "support/Process.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestCA.h"

#include <csignal>
#include <cstdlib>
#include <sys/stat.h>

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

// The shown screen's data watch, stepped with the test's own times: a
// still screen sends nothing, and its quiet link is asked for a pong each
// quiet second, so it is never taken for a stall; a server that answers
// nothing (stopped, its socket open) is a stall once nothing came for the
// stall time, said once; the first data after it are the flow back.
TEST_F(SSEEngine, AShownScreensSilentServerIsAStallAStillScreenIsNot) {
  const uint32_t kHost = 2001;
  // The DP server speaks TLS after its start packet, as the engine asks
  // (its certificate checked against a private trust store by its name).
  testsupport::TempDir dir;
  testsupport::TestCA ca(dir.file("ca"), "VX Data Watch Root");
  const testsupport::TestCA::Cert cert =
      ca.issue("dp", "localhost", {"DNS:localhost", "IP:127.0.0.1"});
  ::mkdir(dir.file("empty").c_str(), 0700);
  testsupport::ScopedEnv certFile("SSL_CERT_FILE", ca.certFile().c_str());
  testsupport::ScopedEnv certDir("SSL_CERT_DIR", dir.file("empty").c_str());
  testsupport::DPServer tls;
  tls.start({"--starttls", cert.chainFile, cert.keyFile});
  ASSERT_NE(0u, tls.port());
  auto join = [&](EngineSide& s, uint32_t me, RecordingAgent& a) {
    s.run([&] {
      s.engine->keepSessionCached = false;
      s.engine->setServerAddr("127.0.0.1", tls.port(), "", 0, "", "localhost");
      s.engine->setMySessionID(me);
      s.engine->setBroadcastSource(2, 64, 64);
      s.engine->setBrodCaster(kHost, 0);
      s.engine->start();
      s.engine->setAgent(&a, 77);
      return 0;
    });
  };
  // The presenter: a whiteboard host stream (no desktop capture needed).
  RecordingAgent hostAgent;
  EngineSide host("SSEHOST");
  join(host, kHost, hostAgent);
  join(*side, kMe, agent);
  ASSERT_TRUE(agent.waitFor("started 2001")) << [&] {
    std::string t;
    for (const std::string& l : tls.events())
      t += l + "\n";
    return t;
  }();
  ASSERT_TRUE(waitFor(
      [&] { return side->run([&] { return e().currentStream()->kvxStream() != nullptr; }); }, 20s));
  // One step at t: the link's received bytes as the watch read them.
  uint64_t t = 1000000;
  auto step = [&] {
    return side->run([&] {
      e().onDataWatch(t);
      return e().transportStat()->tcpStats()->bytesRecv();
    });
  };
  auto stalled = [&] { return side->run([&] { return e().dataStalled(); }); };
  uint64_t bytes = step();
  // Six quiet seconds of a still screen: every other step pings, its pong
  // comes back.
  for (int i = 1; i <= 6; ++i) {
    t += 1000;
    const uint64_t now = step();
    if (i % 2 == 1)
      ASSERT_TRUE(waitFor(
          [&] {
            return side->run([&] { return e().transportStat()->tcpStats()->bytesRecv(); }) > now;
          },
          10s))
          << "no pong for the ping of step " << i;
    bytes = now;
  }
  EXPECT_FALSE(stalled());
  syncCodec();
  EXPECT_EQ(0u, agent.count("stalled"));

  // The server stopped: the stall is said at the step the stall time
  // after the last data, not before.
  ASSERT_EQ(0, ::kill(tls.pid(), SIGSTOP));
  struct GoOn {
    pid_t pid;
    ~GoOn() { ::kill(pid, SIGCONT); }
  } goOn{tls.pid()};
  uint64_t lastData = t, saidAt = 0;
  for (int i = 0; i < 20 && !saidAt; ++i) {
    t += 500;
    const uint64_t now = step();
    if (now != bytes) lastData = t;
    bytes = now;
    if (stalled()) saidAt = t;
  }
  ASSERT_NE(0u, saidAt) << "no stall said";
  EXPECT_EQ(lastData + kvx::SSE::Engine::kDataStallMs, saidAt);
  EXPECT_TRUE(agent.waitFor("stalled 2001"));
  // Said once.
  t += 1000;
  step();
  syncCodec();
  EXPECT_EQ(1u, agent.count("stalled"));

  // The server goes on: its pong (the ping the quiet link sent) is the flow back.
  ::kill(tls.pid(), SIGCONT);
  EXPECT_TRUE(waitFor(
      [&] {
        t += 500;
        step();
        return !stalled();
      },
      20s));
  EXPECT_TRUE(agent.waitFor("flowing 2001"));
  EXPECT_EQ(1u, agent.count("flowing"));
  host.run([&] {
    host.engine->setAgent(nullptr, 0);
    return 0;
  });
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
