// The meeting client's pass-throughs to the engines, over a real call line
// on a VoIP service: the settings the client keeps and re-applies (render
// format, conference mode with its one-time refresh), presenter selection
// and lock, the screen-sharing gate and the screen-sharing bit rates kept
// per call line, also from a real connection to the scripted
// data-distribution server; on the real video engine the selection reaching the
// call's video channel and its statistics; on a private PulseAudio the
// devices, the volumes and a WAV heard on the sink's monitor. All but the
// PulseAudio and data-distribution suites run again under ThreadSanitizer
// (the engine's own suites cover the connection there).

#include "AudioEngine.h"
#include "DP/SessionImpl.h"
#include "Log/Levels.h"
#include "Log/LogCapture.h"
#include "MTE/TCPStats.h"
#include "MediaDispatcher.h"
#include "OLCManager.h"
#include "SSE/Engine.h"
#include "ScreenSharingController.h"
#include "ScreenSharingEngine.h"
#include "ScreenSharingStats.h"
#include "Support/LiveClientFixture.h"
#include "Utils/SOM.h"
#include "ViE/Engine.h"
#include "VideoController.h"
#include "VideoEngine.h"
#include "VoE/Engine.h"
#include "VoIPClientImpl.h"
#include "VoIPException.h"
#include "proxies/MeetingTypes.h"
#include "proxies/VideoRenderer.h"
#include "support/DPServer.h"
#include "support/Process.h"
#include "support/PulseAudio.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestCA.h"
#include "support/Wait.h"

#include <boost/asio/ip/address.hpp>
#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include <sys/stat.h>

namespace enginepass_test {

using testsupport::waitFor;

// Log lines holding `text`.
size_t linesWith(LogTest::ScopedCapture& cap, const std::string& text) {
  size_t n = 0;
  for (const std::string& l : cap->texts())
    n += l.find(text) != std::string::npos;
  return n;
}

kvx::MediaDispatcher::VideoSettings
dispatcherSettings(const boost::shared_ptr<kvx::VoIPSession>& s) {
  const auto d = kvx::OLCManager::instance()->mediaDispatcherBySession(s);
  return d ? d->videoSettings() : kvx::MediaDispatcher::VideoSettings();
}

// ------------------------------------------------------------- kept settings and gates

class EnginePassThrough : public mctest::LiveClientTest {
protected:
  void SetUp() override { startClient(); }
};

TEST_F(EnginePassThrough, ConferenceModeRefreshReachesTheEngineOnceAndIsNotKept) {
  const auto session = lineSession();
  LogTest::ScopedCapture cap(Log::INF | Log::EVT);
  tvrq::types::ConferenceMode mode;
  mode.streams = 4;
  mode.discard = true;
  mode.layout = 1;
  mode.refresh = true;
  onLoop([&] { client->setConferenceMode(mode); });
  // The facade's update handed the refresh to the call's media dispatcher.
  auto s = dispatcherSettings(session);
  EXPECT_TRUE(s.forceRefresh);
  EXPECT_EQ(4u, s.receiveStreams);
  EXPECT_TRUE(s.discardPrimaryStream);
  EXPECT_EQ(kvx::ViE::Gallery, s.viewLayout);
  EXPECT_EQ(1u, linesWith(cap, "MeetingClient::setConferenceMode: layout=1 recvStreams=4 "
                               "discardPrimary=1"));
  EXPECT_EQ(1u, linesWith(cap, " - force refresh: 1"));
  // Kept without the refresh.
  const auto kept = onLoop([&] { return client->conferenceMode(); });
  EXPECT_EQ(4, kept.streams);
  EXPECT_TRUE(kept.discard);
  EXPECT_EQ(1, kept.layout);
  EXPECT_FALSE(kept.refresh);
  // The next settings the engine gets carry no refresh.
  onLoop([&] { client->enableSelfView(false); });
  s = dispatcherSettings(session);
  EXPECT_FALSE(s.forceRefresh);
  EXPECT_FALSE(s.selfView);
  EXPECT_EQ(4u, s.receiveStreams);
  // The kept mode is what a call start gives the facade: again no refresh.
  onLoop([&] {
    const auto m = client->conferenceMode();
    kvx::VideoEngine* v = line->videoEngine();
    v->setConferenceMode(static_cast<kvx::ViE::ViewLayout>(m.layout), m.streams, m.discard,
                         m.refresh);
    v->update();
  });
  EXPECT_FALSE(dispatcherSettings(session).forceRefresh);
  EXPECT_EQ(1u, linesWith(cap, " - force refresh: 1"));
}

// Mirroring is kept and handed to the facade at once, but the call's video
// shows it only with the next update of the engine (another setting's, or
// the explicit one).
TEST_F(EnginePassThrough, SelfMirroringShowsOnlyAtTheNextVideoUpdate) {
  const auto session = lineSession();
  ASSERT_TRUE(dispatcherSettings(session).selfMirroring);
  EXPECT_TRUE(onLoop([&] { return client->enableSelfMirroring(false); }));
  EXPECT_TRUE(dispatcherSettings(session).selfMirroring);
  EXPECT_TRUE(onLoop([&] { return client->updateVideoEngine(); }));
  EXPECT_FALSE(dispatcherSettings(session).selfMirroring);
  // Back on, shown by the next setting that updates the engine.
  onLoop([&] { client->enableSelfMirroring(true); });
  EXPECT_FALSE(dispatcherSettings(session).selfMirroring);
  onLoop([&] { client->enableSelfView(true); });
  EXPECT_TRUE(dispatcherSettings(session).selfMirroring);
}

TEST_F(EnginePassThrough, AStreamCountTheEngineRefusesThrowsAndChangesNothing) {
  const auto session = lineSession();
  tvrq::types::ConferenceMode good;
  good.streams = 9;
  good.layout = 0;
  onLoop([&] { client->setConferenceMode(good); });
  for (int streams : {0, 26, -1}) {
    tvrq::types::ConferenceMode bad = good;
    bad.streams = streams;
    bad.layout = 1;
    bad.refresh = true;
    EXPECT_THROW(onLoop([&] { client->setConferenceMode(bad); }), kvx::VoIPException) << streams;
    EXPECT_EQ(9, onLoop([&] { return client->conferenceMode(); }).streams) << streams;
    EXPECT_EQ(0, onLoop([&] { return client->conferenceMode(); }).layout) << streams;
    EXPECT_EQ(9u, dispatcherSettings(session).receiveStreams) << streams;
  }
  // The edges are taken.
  for (int streams : {1, 25}) {
    tvrq::types::ConferenceMode edge = good;
    edge.streams = streams;
    onLoop([&] { client->setConferenceMode(edge); });
    EXPECT_EQ(static_cast<unsigned>(streams), dispatcherSettings(session).receiveStreams);
  }
}

TEST_F(EnginePassThrough, TheKeptRenderFormatGoesFirstWhenTheCameraIsSet) {
  kvx::ViE::Device camera("/dev/video9", "Cam");
  kvx::ViE::DevCapability cap(640, 480);
  onLoop([&] {
    EXPECT_TRUE(client->setRenderFormat(kvx::ViE::RawFormat::RGB24));
    EXPECT_EQ(kvx::ViE::RawFormat::RGB24, line->videoEngine()->renderFormat());
    // Something else changed the facade's format meanwhile.
    line->videoEngine()->setRenderFormat(kvx::ViE::RawFormat::I420);
    EXPECT_TRUE(client->setCaptureDevice(camera, cap));
    EXPECT_EQ(kvx::ViE::RawFormat::RGB24, line->videoEngine()->renderFormat());
    EXPECT_EQ(camera, client->getCaptureDevice());
    EXPECT_EQ(cap, client->getCaptureCapability());
  });
}

TEST_F(EnginePassThrough, SelectingAndLockingPresentersReportsAndKeepsTheSelection) {
  LogTest::ScopedCapture cap(Log::INF);
  onLoop([&] { client->selectPresenter(1, 22); });
  EXPECT_EQ(1u, delegates.record.count("videoSelectPresenterModeChanged 1 22 1"));
  EXPECT_EQ(22u, client->selectedPresenter(1));
  onLoop([&] { client->selectPresenter(1, 23); });
  EXPECT_EQ(1u, linesWith(cap, "MeetingClient::selectPresenter sourceType = 1 selectedPresenter "
                               "= 22 sessionId = 23"));
  // The empty id goes back to the engine's choice.
  onLoop([&] { client->selectPresenter(1, 0); });
  EXPECT_EQ(1u, delegates.record.count("videoSelectPresenterModeChanged 1 0 0"));
  EXPECT_EQ(0u, client->selectedPresenter(1));

  // A lock pins whoever the source shows now; an unlock is the empty id.
  onLoop([&] { client->getVideoController()->setVideoPresenter(2, 31); });
  onLoop([&] { client->lockVideoPresenter(2, true); });
  EXPECT_EQ(1u, linesWith(cap, "MeetingClient::lockVideoPresenter sourceType = 2 lock = 1"));
  EXPECT_EQ(1u, delegates.record.count("videoSelectPresenterModeChanged 2 31 1"));
  EXPECT_EQ(31u, client->selectedPresenter(2));
  onLoop([&] { client->lockVideoPresenter(2, false); });
  EXPECT_EQ(1u, delegates.record.count("videoSelectPresenterModeChanged 2 0 0"));
  EXPECT_EQ(0u, client->selectedPresenter(2));
  // The selections go with the meeting's properties.
  onLoop([&] { client->selectPresenter(3, 40); });
  onLoop([&] { client->resetMeetingProperties(); });
  EXPECT_EQ(0u, client->selectedPresenter(3));
}

TEST_F(EnginePassThrough, KeptSettingsReadOnAnotherThreadWhileTheLoopChangesThem) {
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::thread reader([&] {
    while (!done.load()) {
      const tvrq::types::SessionId id = client->selectedPresenter(1);
      if (id != 0 && (id < 100 || id >= 300)) ++wrong;
      const auto m = client->conferenceMode();
      if (m.streams < 1 || m.streams > 25 || m.refresh) ++wrong;
    }
  });
  for (int i = 0; i < 200; ++i) {
    onLoop([&] {
      client->selectPresenter(1, static_cast<tvrq::types::SessionId>(100 + i));
      tvrq::types::ConferenceMode mode;
      mode.streams = 1 + i % 25;
      mode.refresh = true;
      client->setConferenceMode(mode);
    });
  }
  done.store(true);
  reader.join();
  EXPECT_EQ(0, wrong.load());
  EXPECT_EQ(299u, client->selectedPresenter(1));
  EXPECT_EQ(25, client->conferenceMode().streams);
}

TEST_F(EnginePassThrough, RenderersGoThroughTheVideoController) {
  struct NoFrames : tvrq::VideoRenderer {
    using tvrq::VideoRenderer::VideoRenderer;
    void onFrameAvailable(boost::shared_ptr<kvx::ViE::Frame>) override {}
  } renderer(5);
  onLoop([&] {
    EXPECT_EQ(nullptr, client->getRenderer(5));
    EXPECT_TRUE(client->setRenderer(&renderer));
    EXPECT_EQ(&renderer, client->getRenderer(5));
    EXPECT_EQ(&renderer, client->getVideoController()->getVideoRenderer(5));
    client->removeRenderer(5);
    EXPECT_EQ(nullptr, client->getRenderer(5));
  });
}

TEST_F(EnginePassThrough, SoundSharingAndSoftMuteNeedTheCallsVoiceChannel) {
  // The line has no voice channel before its audio runs: the facade says
  // no, and the client passes that on.
  onLoop([&] {
    EXPECT_FALSE(client->setSoundSharingEnabled(true));
    EXPECT_FALSE(client->isSoundSharingEnabled());
    EXPECT_FALSE(client->setSoundSharingPaused(true));
    EXPECT_FALSE(client->setSoftMuteMode(2));
    EXPECT_EQ(0u, client->getSoftMuteMode());
  });
}

TEST_F(EnginePassThrough, ScreenSharingNeedsTheEstablishedCallAndANamedSession) {
  const auto ss = client->getScreenSharingController();
  struct Row {
    const char* what;
    std::function<bool()> call;
    bool needsId;
  };
  const std::vector<Row> rows = {
      {"whiteboard mode", [&] { return client->setWhiteboardSharingMode(); }, false},
      {"screen mode", [&] { return client->setScreenSharingMode(); }, false},
      {"whiteboard size", [&] { return client->setWhiteboardSize(800, 600); }, false},
      {"remote whiteboard", [&] { return client->setRemoteWhiteboardAllowed(true); }, false},
      {"whiteboard action",
       [&] { return client->requestWhiteboardAction(0, tvrq::types::WhiteboardAction(0)); }, true},
      {"director request", [&] { return client->directorRequest(0); }, true},
      {"start", [&] { return client->startScreenSharing(); }, false},
  };
  // Before the call is established nothing reaches the controller.
  onLoop([&] { client->setStarted(false); });
  for (const Row& r : rows)
    EXPECT_FALSE(onLoop(r.call)) << r.what;
  EXPECT_EQ(tvrq::ScreenSharingController::Screen, ss->getSharingMode());
  // Established: the mode reaches the controller; the empty id is refused.
  onLoop([&] { client->setStarted(true); });
  EXPECT_TRUE(onLoop([&] { return client->setWhiteboardSharingMode(); }));
  EXPECT_EQ(tvrq::ScreenSharingController::Whiteboard, ss->getSharingMode());
  EXPECT_TRUE(onLoop([&] { return client->setScreenSharingMode(); }));
  EXPECT_EQ(tvrq::ScreenSharingController::Screen, ss->getSharingMode());
  for (const Row& r : rows)
    if (r.needsId) EXPECT_FALSE(onLoop(r.call)) << r.what;
}

// Screen-sharing rates on the test's clock, from the counters of the call
// line's screen-sharing engine.
class EnginePassThroughStats : public EnginePassThrough {
protected:
  kvx::MTE::TCPStats* counters() {
    return onLoop([&] { return line->screenSharingEngine()->ioStats(); });
  }
  tvrq::types::ScreenSharingStatistics read() {
    return onLoop([&] { return client->getScreenSharingStatistics(); });
  }
  int64_t now = 1000;
};

TEST_F(EnginePassThroughStats, TwoReadingsInOneSecondDivideByOne) {
  onLoop([&] { client->screenSharingStats().setClock([this] { return now; }); });
  kvx::MTE::TCPStats* c = counters();
  ASSERT_TRUE(c);
  c->onRecv(1000);
  c->onSent(250);
  now += 4;
  auto r = read();
  EXPECT_EQ(1000u, r.bytesReceived);
  EXPECT_EQ(250u, r.bytesSent);
  EXPECT_EQ(2000u, r.receiveBitrate); // 8000 bits over 4 s
  EXPECT_EQ(500u, r.sendBitrate);
  // Within the same second: the interval counts as one second.
  c->onRecv(100);
  r = read();
  EXPECT_EQ(1100u, r.bytesReceived);
  EXPECT_EQ(800u, r.receiveBitrate);
  EXPECT_EQ(0u, r.sendBitrate);
  // A clock set back counts as one second too.
  now -= 10;
  c->onSent(10);
  r = read();
  EXPECT_EQ(80u, r.sendBitrate);
  EXPECT_EQ(0u, r.receiveBitrate);
}

TEST_F(EnginePassThroughStats, ANewScreenSharingEngineCountsFromZeroNotFromTheLastOne) {
  onLoop([&] { client->screenSharingStats().setClock([this] { return now; }); });
  counters()->onRecv(1000000);
  counters()->onSent(500000);
  now += 1;
  EXPECT_EQ(8000000u, read().receiveBitrate);
  // The retained line takes over another session: a new screen-sharing
  // engine with counters of its own, far below the last ones.
  onLoop([&] { line->implementation()->setSession(service->createSession()); });
  counters()->onRecv(100);
  counters()->onSent(50);
  now += 2;
  const auto r = read();
  EXPECT_EQ(100u, r.bytesReceived);
  EXPECT_EQ(50u, r.bytesSent);
  EXPECT_EQ(400u, r.receiveBitrate);
  EXPECT_EQ(200u, r.sendBitrate);
}

TEST_F(EnginePassThroughStats, TheNextMeetingsClientMeasuresItsOwnLine) {
  counters()->onRecv(1000000);
  ASSERT_GT(read().receiveBitrate, 0u);
  // The next meeting: a client of its own with a line of its own.
  mctest::LiveLine* second = nullptr;
  auto next = onLoop([&] {
    auto c = boost::make_shared<mctest::LiveTestClient>(
        service->ioService(),
        [&second](tvrq::VoIPClientDelegate* d) -> boost::shared_ptr<kvx::VoIPClient> {
          auto l = boost::make_shared<mctest::LiveLine>(d);
          second = l.get();
          return l;
        });
    c->screenSharingStats().setClock([this] { return now; });
    return c;
  });
  onLoop([&] { second->screenSharingEngine()->ioStats()->onRecv(10); });
  now += 1;
  const auto r = onLoop([&] { return next->getScreenSharingStatistics(); });
  EXPECT_EQ(10u, r.bytesReceived);
  EXPECT_EQ(80u, r.receiveBitrate);
  onLoop([&] { next.reset(); });
}

TEST(EnginePassThroughMeter, WithoutCountersAllIsZeroAndANewSetStartsAgain) {
  tvrq::ScreenSharingStats meter;
  int64_t now = 50;
  meter.setClock([&] { return now; });
  RefObj::Ptr<kvx::MTE::TCPStats> a(new kvx::MTE::TCPStats(), RefCounting::Adopt);
  a->onRecv(500);
  now = 55;
  EXPECT_EQ(800u, meter.read(a.get()).receiveBitrate);
  const auto none = meter.read(nullptr);
  EXPECT_EQ(0u, none.bytesReceived);
  EXPECT_EQ(0u, none.receiveBitrate);
  EXPECT_EQ(0u, none.sendBitrate);
  // Back to the first set: it counts from zero again (it is another set
  // than the last one read).
  now = 57;
  EXPECT_EQ(2000u, meter.read(a.get()).receiveBitrate);
}

// The line's screen-sharing engine joined to the scripted data-distribution
// server as a viewer: the counters the rates come from are the transport's.
class EnginePassThroughSharing : public EnginePassThroughStats {
protected:
  void SetUp() override {
    if (testsupport::Process::run({"node", "--version"}) != 0)
      GTEST_SKIP() << "needs Node.js (node) for the scripted DP server";
    // The server speaks TLS after its start packet, with a certificate for
    // "localhost" that a private trust store holds.
    p2pPort.reset(new testsupport::ScopedEnv("VX_DP_P2PPORT", "0"));
    ca.reset(new testsupport::TestCA(certs.file("ca"), "VX Pass-through Root"));
    const auto cert = ca->issue("dp", "localhost", {"DNS:localhost", "IP:127.0.0.1"});
    const std::string empty = certs.file("empty");
    ::mkdir(empty.c_str(), 0700);
    certFile.reset(new testsupport::ScopedEnv("SSL_CERT_FILE", ca->certFile().c_str()));
    certDir.reset(new testsupport::ScopedEnv("SSL_CERT_DIR", empty.c_str()));
    server.start({"--starttls", cert.chainFile, cert.keyFile});
    ASSERT_NE(0u, server.port());
    Utils::SOM::instance()->initAll();
    sessionsAtStart = DP::SessionImpl::s_count.load();
    EnginePassThroughStats::SetUp();
  }
  void TearDown() override {
    if (client) {
      // The line and its engine go first; their DP session goes on the
      // service's loop, which must outlive it.
      onLoop([&] {
        line->screenSharingEngine()->stop();
        line->screenSharingEngine()->setAgent(nullptr, 0);
        client->destroyMeetingObjects();
        client->destroyDelegates();
        client.reset();
      });
      line = nullptr;
    }
    DP::Session::flushSessionsCache();
    if (!waitFor([&] { return DP::SessionImpl::s_count.load() <= sessionsAtStart; },
                 std::chrono::seconds(20)))
      ADD_FAILURE() << "DP sessions left: " << DP::SessionImpl::s_count.load() - sessionsAtStart;
    EnginePassThroughStats::TearDown();
    server.stop();
  }

  // Hears nothing the test needs.
  struct QuietAgent : kvx::ScreenSharingEngine::Agent {
    void onKVXStreamStarted(uint32_t) override {}
    void onRemotePainterID(uint32_t) override {}
    void onKVXStreamStopped(uint32_t) override {}
    void onKVXDataAvailable(const char*, int, uint32_t) override {}
    void onKVXPropertyChanged(uint32_t, const char*, int) override {}
    void onCursor(const kvx::ScreenSharingEngine::Points&) override {}
    void onNewScreenDecoded(Vistrel::Decoder::Image&) override {}
    void onPainterReady(RefObj::Ptr<WhiteBoard::Painter>&) override {}
    void onWhiteBoardImageChanged() override {}
  } agent;
  testsupport::TempDir certs;
  std::unique_ptr<testsupport::TestCA> ca;
  std::unique_ptr<testsupport::ScopedEnv> p2pPort, certFile, certDir;
  testsupport::DPServer server;
  int32_t sessionsAtStart = 0;
};

TEST_F(EnginePassThroughSharing, RatesFollowTheConnectionsOwnCounters) {
  onLoop([&] { client->screenSharingStats().setClock([this] { return now; }); });
  const boost::asio::ip::tcp::endpoint ep(boost::asio::ip::address_v4::loopback(),
                                          static_cast<unsigned short>(server.port()));
  onLoop([&] {
    kvx::ScreenSharingEngine* ss = line->screenSharingEngine();
    // Its session goes with the line, before the service's loop; none may
    // wait in the cache.
    ss->engine()->keepSessionCached = false;
    ss->setAgent(&agent, 4242);
    ASSERT_TRUE(ss->start(7, ep, boost::asio::ip::tcp::endpoint(), "", "localhost"));
    ss->onBroadcasterChanged(99, 0);
  });
  // The connection's start, its TLS and the join are counted both ways.
  ASSERT_TRUE(waitFor([&] {
    const auto r = read();
    return r.bytesReceived > 0 && r.bytesSent > 0;
  })) << ::testing::PrintToString(server.events());
  now += 2;
  const auto first = read();
  const auto second = read(); // the same second
  EXPECT_GE(second.bytesReceived, first.bytesReceived);
  EXPECT_GE(second.bytesSent, first.bytesSent);
  EXPECT_EQ((second.bytesReceived - first.bytesReceived) * 8, second.receiveBitrate);
  EXPECT_EQ((second.bytesSent - first.bytesSent) * 8, second.sendBitrate);
  // Nowhere near a wrapped difference.
  EXPECT_LT(first.receiveBitrate, 1u << 30);
  EXPECT_LT(first.sendBitrate, 1u << 30);
}

// ------------------------------------------------------------- the real video engine

class EnginePassThroughVideo : public mctest::LiveClientTest {
protected:
  void SetUp() override {
    kvx::ViE::Engine::create({});
    ASSERT_TRUE(kvx::ViE::Engine::instance() && kvx::ViE::Engine::instance()->isStarted());
    startClient(true);
  }
  void TearDown() override {
    if (client) {
      onLoop([&] {
        if (auto d = kvx::OLCManager::instance()->mediaDispatcherBySession(
                line->implementation()->session))
          d->close();
      });
      service->drain();
    }
    LiveClientTest::TearDown();
    kvx::ViE::Engine::destroy();
  }
  // The call's video channel, fed by the application's own pictures.
  void startChannel() {
    const auto session = lineSession();
    ASSERT_TRUE(session);
    session->sbcInfo()->setSid(7);
    session->sbcInfo()->setRtpKey(8);
    session->sbcInfo()->setLocalIPv4("7F000001");
    onLoop([&] {
      kvx::ViE::DevCapability cap(kW, kH);
      cap.fps = 30;
      cap.rawFormat = kvx::ViE::RawFormat::I420;
      client->setExternalDevCapability(cap);
      client->enableExternalCapture(true);
      client->enableSelfView(true);
      auto dispatcher = kvx::OLCManager::instance()->mediaDispatcherBySession(session);
      ASSERT_TRUE(dispatcher);
      dispatcher->onCallStateChanged(kvx::VoIPClient::ST_Active);
      dispatcher->onVideoMediaStateChanged(true);
      dispatcher->setupVideoEngine(kvx::UdpEndpoint(boost::asio::ip::make_address("127.0.0.1"), 9));
    });
    service->drain();
  }
  static constexpr unsigned kW = 160, kH = 96;
};

TEST_F(EnginePassThroughVideo, SelectionsReachTheCallsVideoChannelAndStatisticsComeFromIt) {
  startChannel();
  EXPECT_TRUE(onLoop([&] { return client->isVideoEngineStarted(); }));
  LogTest::ScopedCapture cap(Log::EVT);
  onLoop([&] { client->selectPresenter(1, 22); });
  ASSERT_TRUE(cap->waitForPart("requested presenter for stream(1) is set to 22"))
      << ::testing::PrintToString(cap->texts());
  EXPECT_EQ(1u, linesWith(cap, "requested presenter for stream(1) is set to 22"));
  onLoop([&] { client->getVideoController()->setVideoPresenter(2, 31); });
  onLoop([&] { client->lockVideoPresenter(2, true); });
  onLoop([&] { client->lockVideoPresenter(2, false); });
  EXPECT_TRUE(cap->waitForPart("requested presenter for stream(2) is set to 31") &&
              cap->waitForPart("requested presenter for stream(2) is set to 0"))
      << ::testing::PrintToString(cap->texts());
  EXPECT_EQ(1u, linesWith(cap, "requested presenter for stream(2) is set to 31"));
  EXPECT_EQ(1u, linesWith(cap, "requested presenter for stream(2) is set to 0"));

  // Pictures through the pass-through; the channel's once-a-second
  // statistics name their size.
  std::vector<unsigned char> picture(kW * kH * 3 / 2, 0x80);
  bool measured = false;
  for (int i = 0; i < 150 && !measured; ++i) {
    std::fill(picture.begin(), picture.begin() + kW * kH, static_cast<unsigned char>(16 + i));
    onLoop([&] {
      client->onExternalCaptureFrame(picture.data(), static_cast<unsigned>(picture.size()),
                                     kvx::ViE::RawFormat::I420, kW, kH);
    });
    const auto s = onLoop([&] { return client->getVideoStatistics(); });
    measured = s.capture.src_frame.width == static_cast<int>(kW) &&
               s.capture.src_frame.height == static_cast<int>(kH);
    if (!measured) std::this_thread::sleep_for(std::chrono::milliseconds(33));
  }
  EXPECT_TRUE(measured) << "the channel's statistics never named the pictures' size";
}

// ------------------------------------------------------------- PulseAudio

class EnginePassThroughPulse : public mctest::LiveClientTest {
protected:
  void SetUp() override {
    const std::string missing = testsupport::PulseAudio::missingTools();
    if (!missing.empty()) GTEST_SKIP() << "needs PulseAudio tools: " << missing;
    pulse.start();
    kvx::VoE::Engine::create();
    ASSERT_TRUE(kvx::VoE::Engine::instance()->isStarted());
    startClient();
  }
  void TearDown() override {
    if (client) onLoop([&] { client->stopPlayingFile(); });
    LiveClientTest::TearDown();
    kvx::VoE::Engine::destroy();
    pulse.stop();
  }
  static long volumeOf(const std::string& pactlOutput) {
    std::smatch m;
    if (std::regex_search(pactlOutput, m, std::regex("Volume: [a-z-]+: *([0-9]+)")))
      return std::stol(m[1]);
    return -1;
  }
  // The sinks the streams playing now go to.
  std::vector<std::string> playingSinks() {
    std::map<std::string, std::string> names;
    std::istringstream sinks(pulse.pactl({"list", "short", "sinks"}));
    for (std::string index, name, rest; sinks >> index >> name && std::getline(sinks, rest);)
      names[index] = name;
    std::vector<std::string> out;
    std::istringstream inputs(pulse.pactl({"list", "short", "sink-inputs"}));
    for (std::string index, sink, rest; inputs >> index >> sink && std::getline(inputs, rest);)
      out.push_back(names.count(sink) ? names[sink] : "?" + sink);
    return out;
  }

  testsupport::PulseAudio pulse;
};

TEST_F(EnginePassThroughPulse, DevicesAndVolumesReachTheVoiceEngine) {
  onLoop([&] {
    EXPECT_EQ((std::vector<std::string>{"Null-Output", "Other-Output"}),
              client->availablePlayoutDevices());
    EXPECT_EQ(1u, client->availableRecordDevices().size());
    EXPECT_EQ(0, client->defaultPlayoutDevice());
    EXPECT_EQ(0, client->defaultRecordDevice());
    EXPECT_TRUE(client->isAudioEngineStarted());
    client->setPlayoutDevice(1);
    client->setRecordDevice(0);
  });
  EXPECT_EQ((std::vector<std::string>{"voipPlayoutDeviceChanged 1"}),
            voipLines("voipPlayoutDeviceChanged"));
  EXPECT_EQ((std::vector<std::string>{"voipRecordDeviceChanged 0"}),
            voipLines("voipRecordDeviceChanged"));
  EXPECT_EQ(1, onLoop([&] { return client->playoutDevice(); }));
  EXPECT_EQ(1, kvx::VoE::Engine::instance()->playoutDevice());
  // Volumes in percent land on the selected devices.
  onLoop([&] {
    client->setPlayoutVolume(100);
    client->setRecordVolume(20);
  });
  EXPECT_EQ(100, onLoop([&] { return client->playoutVolume(); }));
  EXPECT_EQ(20, onLoop([&] { return client->recordVolume(); }));
  EXPECT_EQ(65536, volumeOf(pulse.pactl({"get-sink-volume", "othersink"})));
  onLoop([&] { client->setPlayoutVolume(0); });
  EXPECT_EQ(0, onLoop([&] { return client->playoutVolume(); }));
  EXPECT_EQ(0, volumeOf(pulse.pactl({"get-sink-volume", "othersink"})));
  // Voice quality: what is set reads back.
  onLoop([&] {
    EXPECT_EQ(0, client->setNsStatus(true, kvx::VoE::VQEConfig::NsHigh));
    bool on = false;
    kvx::VoE::VQEConfig::NsLevel level{};
    EXPECT_TRUE(client->getNsStatus(on, level));
    EXPECT_TRUE(on);
    EXPECT_EQ(kvx::VoE::VQEConfig::NsHigh, level);
  });
}

TEST_F(EnginePassThroughPulse, AWavIsHeardOnTheChosenSinkUntilItStops) {
  mctest::writeTone(dir.file("tone.wav"), 0.3);
  onLoop([&] { client->playFile("tone.wav", 1, true, 1.0f); });
  ASSERT_TRUE(waitFor([&] { return playingSinks() == std::vector<std::string>{"othersink"}; },
                      std::chrono::seconds(10)))
      << ::testing::PrintToString(playingSinks());
  // Half-second recordings of the monitor until one holds 10 ms of the
  // tone (a starved output thread leaves gaps).
  size_t loud = 0;
  EXPECT_TRUE(waitFor(
      [&] {
        testsupport::PulseAudio::Recording rec("othersink.monitor", 48000);
        if (!waitFor([&] { return rec.samples() >= 24000; }, std::chrono::seconds(5))) return false;
        loud = 0;
        for (int16_t s : rec.finish())
          loud += std::abs(s) >= 2000;
        return loud >= 480;
      },
      std::chrono::seconds(20)))
      << "the tone is not heard on the chosen sink: " << loud << " loud samples";
  onLoop([&] { client->stopPlayingFile(); });
  EXPECT_TRUE(waitFor([&] { return playingSinks().empty(); }, std::chrono::seconds(10)))
      << ::testing::PrintToString(playingSinks());
}

// ------------------------------------------------------------- without a call line

TEST(EnginePassThroughNoLine, MembersAnswerDefaultsAndKeptSettingsAreStillStored) {
  voiptest::RecordingService service;
  auto client = boost::make_shared<mctest::CoreTestClient>(
      service.ioService(),
      [](tvrq::VoIPClientDelegate*) { return boost::shared_ptr<kvx::VoIPClient>(); });
  mctest::DelegateSet delegates;
  delegates.installOn(*client);
  client->setStarted(true);
  EXPECT_FALSE(client->setRenderFormat(kvx::ViE::RawFormat::RGB24));
  tvrq::types::ConferenceMode mode;
  mode.streams = 3;
  mode.layout = 1;
  mode.refresh = true;
  client->setConferenceMode(mode);
  EXPECT_EQ(3, client->conferenceMode().streams);
  EXPECT_FALSE(client->conferenceMode().refresh);
  EXPECT_FALSE(client->enableSelfMirroring(true));
  EXPECT_FALSE(client->setCaptureDevice(kvx::ViE::Device("/dev/video9", "Cam"),
                                        kvx::ViE::DevCapability(640, 480)));
  EXPECT_FALSE(client->updateVideoEngine());
  EXPECT_FALSE(client->isAudioEngineStarted());
  EXPECT_FALSE(client->isVideoEngineStarted());
  EXPECT_TRUE(client->availablePlayoutDevices().empty());
  EXPECT_EQ(0, client->playoutVolume());
  EXPECT_EQ(-1, client->setEcStatus(true, kvx::VoE::VQEConfig::EcMobile));
  bool on = true;
  kvx::VoE::VQEConfig::EcMode ec = kvx::VoE::VQEConfig::EcMobile;
  EXPECT_FALSE(client->getEcStatus(on, ec));
  EXPECT_TRUE(on); // untouched
  EXPECT_FALSE(client->startScreenSharing());
  client->setPlayoutDevice(1);
  client->selectPresenter(1, 5);
  EXPECT_EQ(0u, client->selectedPresenter(1));
  const auto stats = client->getScreenSharingStatistics();
  EXPECT_EQ(0u, stats.bytesReceived);
  EXPECT_EQ(0u, stats.receiveBitrate);
  // Nothing reached a delegate.
  EXPECT_EQ(0u, delegates.record.lines().size());
}

} // namespace enginepass_test
