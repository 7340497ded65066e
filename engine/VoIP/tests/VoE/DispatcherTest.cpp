// The media dispatcher through a recording call line: voice set-up from the
// line's audio facade and the session id, DTMF digit tables, mute, hold and
// server mute reaching the voice channel, the echo engine's start, call
// states and video settings driving the video channel, the level timer,
// relays to the agents, close.

#include "VoE/ChannelFixture.h"

#include "Log/Log.h"
#include "Log/LogCapture.h"
#include "MediaDispatcher.h"
#include "MediaEchoEngine.h"
#include "ViE/Engine.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace {

using kvx::MediaDispatcher;
using kvx::VoE::Channel;
using testsupport::waitFor;
using voiptest::CallLog;

class AudioFacade : public kvx::AudioEngine {
public:
  class Agent : public kvx::AudioEngine::Agent {
  public:
    void onActiveSpeakerUpdated(unsigned, unsigned) override {}
    void onActiveSpeakerUpdated(const std::map<unsigned, int>&) override {}
    void onAudioRingingTerminated(bool busy) override {
      log.add(std::string("ringingTerminated ") + (busy ? "1" : "0"));
    }
    void onRecordDeviceInitError(int) override {}
    void onSpeechLevelsUpdated(unsigned, unsigned) override {}
    void onVolumeLevelsUpdated(int, int) override {}
    void onPlayoutDeviceChecked(int, unsigned, bool) override {}
    void onRecordDeviceChecked(int, unsigned) override {}
    CallLog log;
  };
  // Bound to no session; the tones and announcements the tests expect.
  AudioFacade() : kvx::AudioEngine(nullptr) {
    enableRingingTone(true, 30);
    enableBusyTone(true, 5);
    enableSpeechLevelsAnnounce(true);
    enableVolumeLevelsAnnounce(true);
    setAgent(&m_agent);
  }
  Agent* agent() const { return const_cast<Agent*>(&m_agent); }

private:
  Agent m_agent;
};

class VideoFacade : public kvx::VideoEngine {
public:
  class Agent : public kvx::VideoEngine::Agent {
  public:
    void onVideoFramesAvailable(const std::map<unsigned, boost::shared_ptr<kvx::ViE::Frame>>& f,
                                unsigned n) override {
      log.add("frames " + std::to_string(f.size()) + " " + std::to_string(n));
    }
    void onVideoStreamingStatusChanged(bool s) override {
      log.add("streaming " + std::to_string(s));
    }
    void onVideoPresentersChainUpdated(kvx::ViE::ViewLayout, const std::vector<unsigned>& c,
                                       unsigned long) override {
      log.add("chain " + std::to_string(c.size()));
    }
    void onVideoPresentersStackUpdated(kvx::ViE::ViewLayout, unsigned n) override {
      log.add("stack " + std::to_string(n));
    }
    void onVideoRewindingEnded() override { log.add("rewound"); }
    void onVideoOveruseDetected(int l) override { log.add("overuse " + std::to_string(l)); }
    void onStartCaptureDeviceFailure(const kvx::ViE::Device& d, const kvx::ViE::DevCapability&,
                                     bool) override {
      log.add("captureFailure " + d.name());
    }
    CallLog log;
  };
  VideoFacade() : kvx::VideoEngine(nullptr) { setAgent(&m_agent); }
  Agent* agent() const { return const_cast<Agent*>(&m_agent); }

private:
  Agent m_agent;
};

// The call line with its facades.
class FacadeClient : public mtetest::LineClient {
public:
  kvx::AudioEngine* audioEngine() override { return &audio; }
  kvx::VideoEngine* videoEngine() override { return &video; }
  AudioFacade audio;
  VideoFacade video;
};

class DispatcherSession : public voetest::ChannelSession {
public:
  kvx::VoIPClient* client() const override {
    return hasClient ? const_cast<FacadeClient*>(&facadeClient) : nullptr;
  }
  unsigned attrUnsigned(const std::string& name) const override {
    if (name != "SESSION_ID" || !hasSessionId) throw std::invalid_argument("bad lexical cast");
    return 0x77;
  }
  void announceSpeechLevels(unsigned in, unsigned out) override {
    ++speechAnnouncements;
    (void)in, (void)out;
  }
  void announceVolumeLevels(unsigned, unsigned) override { ++volumeAnnouncements; }
  FacadeClient facadeClient;
  std::atomic<bool> hasClient{true}, hasSessionId{true};
  std::atomic<int> speechAnnouncements{0}, volumeAnnouncements{0};
};

class VideoChannel : public kvx::ViE::Channel {
public:
  explicit VideoChannel(CallLog* l) : Channel(0), m_log(l) {}
  void setup(const Config& c) override {
    m_log->add("setup " + c.destination.address().to_string() + ":" +
               std::to_string(c.destination.port()) + " device=" + c.device.name() +
               " session=" + std::to_string(c.sessionID) + " refresh=" + std::to_string(c.force));
  }
  void renderFrames(std::map<unsigned, boost::shared_ptr<kvx::ViE::Frame>>& f,
                    unsigned& n) override {
    if (frames) f[5] = boost::make_shared<kvx::ViE::Frame>();
    n = 9;
  }
  void onVideoFramesAnnounced() override { m_log->add("announced"); }
  void participantUpdated(unsigned id) override { m_log->add("participant " + std::to_string(id)); }
  void stop() override {
    m_log->add("stop");
    if (lastWords) lastWords();
    kvx::MediaEngine::stop();
  }
  std::atomic<bool> frames{true};
  // What a real channel reports while it stops (its chain of zeros).
  std::function<void()> lastWords;

private:
  CallLog* m_log;
};

// The channels the video engine makes for the dispatcher.
class VideoChannels {
public:
  boost::shared_ptr<kvx::ViE::Channel> make() {
    log.add("createChannel");
    auto c = boost::make_shared<VideoChannel>(&log);
    std::lock_guard<std::mutex> lock(m_mutex);
    made.push_back(c);
    return c;
  }
  CallLog log;
  std::vector<boost::shared_ptr<VideoChannel>> made;

private:
  std::mutex m_mutex;
};

class MediaDispatcherTest : public voetest::ChannelTest {
protected:
  void SetUp() override {
    voetest::ChannelTest::SetUp();
    kvx::ViE::Engine::setChannelMaker([this](uint32_t) { return video.make(); });
    kvx::ViE::Engine::create({});
    session = boost::make_shared<DispatcherSession>();
    session->setParticipants({});
    dispatcher = boost::make_shared<MediaDispatcher>(session);
  }
  void TearDown() override {
    if (dispatcher) dispatcher->close();
    if (service) service->drain();
    dispatcher.reset();
    kvx::ViE::Engine::destroy();
    kvx::ViE::Engine::setChannelMaker(kvx::ViE::Engine::ChannelMaker());
    MediaDispatcher::setLevelPeriod(std::chrono::milliseconds(250));
    voetest::ChannelTest::TearDown();
  }
  boost::shared_ptr<Channel> voiceChannel() {
    auto c = kvx::VoE::Engine::instance()->createChannel();
    c->setSession(session);
    channels.push_back(c);
    return c;
  }
  kvx::UdpEndpoint at(unsigned port) const {
    return kvx::UdpEndpoint(boost::asio::ip::make_address("127.0.0.1"),
                            static_cast<unsigned short>(port));
  }
  size_t count(LogTest::ScopedCapture& cap, const std::string& text) {
    size_t n = 0;
    for (const auto& t : cap->texts())
      if (t == text) ++n;
    return n;
  }

  VideoChannels video;
  boost::shared_ptr<DispatcherSession> session;
  boost::shared_ptr<MediaDispatcher> dispatcher;
};

TEST_F(MediaDispatcherTest, AudioSetUpFromTheLineAndTheSession) {
  if (!mtetest::nodeMissing().empty()) GTEST_SKIP() << mtetest::nodeMissing();
  const unsigned port = startBridge();
  auto c = voiceChannel();
  dispatcher->serverMuteChanged(true);
  dispatcher->addEngine(1, c);
  dispatcher->setupAudioEngine(at(port), codecIndex("PCMU"), false);
  service->drain();
  onEngine([&] {
    const Channel::Config& a = c->appliedConfig();
    EXPECT_EQ(0x77u, a.localSsrc);
    EXPECT_EQ(codecIndex("PCMU"), a.codecIndex);
    EXPECT_EQ(port, a.remote.port());
    EXPECT_TRUE(a.ringingTone);
    EXPECT_EQ(30u, a.ringingTimeout);
    EXPECT_TRUE(a.busyTone);
    EXPECT_EQ(5u, a.busyTimeout);
    EXPECT_EQ(session->facadeClient.audio.playoutDevice(), a.playoutDevice);
    EXPECT_EQ(session->facadeClient.audio.recordDevice(), a.recordDevice);
    EXPECT_TRUE(a.serverMuted);
    EXPECT_TRUE(c->hasSendStream());
  });
  EXPECT_EQ(c, dispatcher->engine(1));

  // Without a usable SESSION_ID the set-up fails, logged; nothing changes.
  session->hasSessionId = false;
  LogTest::ScopedCapture cap(Log::FLT);
  dispatcher->setupAudioEngine(at(port + 2), codecIndex("PCMA"), false);
  service->drain();
  bool failed = false;
  for (const auto& t : cap->texts())
    failed = failed || t.find("audio set-up failed: bad lexical cast") != std::string::npos;
  EXPECT_TRUE(failed);
  onEngine([&] { EXPECT_EQ(port, c->appliedConfig().remote.port()); });
}

TEST_F(MediaDispatcherTest, DtmfDigitTable) {
  if (!mtetest::nodeMissing().empty()) GTEST_SKIP() << mtetest::nodeMissing();
  const unsigned port = startBridge();
  auto c = voiceChannel();
  dispatcher->addEngine(1, c);
  dispatcher->setupAudioEngine(at(port), codecIndex("PCMU"), false);
  service->drain();
  const std::string id = std::to_string(c->id());
  struct Case {
    std::string digits;
    std::vector<int> codes;
    std::vector<std::string> skipped;
  };
  const Case cases[] = {
      {"12#*x", {1, 2, 11, 10}, {"x"}},
      {"0987", {0, 9, 8, 7}, {}},
      {"a5b", {5}, {"a", "b"}},
      {"", {}, {}},
  };
  for (const Case& k : cases) {
    LogTest::ScopedCapture cap(Log::EVT | Log::WRN);
    dispatcher->sendDTMF(k.digits);
    service->drain();
    onEngine([] {});
    std::vector<std::string> sent, skipped;
    for (const auto& t : cap->texts()) {
      const std::string prefix = "Channel(id=" + id + "): sent DTMF event(";
      if (t.rfind(prefix, 0) == 0)
        sent.push_back(t.substr(prefix.size(), t.size() - prefix.size() - 1));
      if (t.rfind("Skipping wrong DTMF symbol: [", 0) == 0) skipped.push_back(t.substr(29, 1));
    }
    std::vector<std::string> want;
    for (int code : k.codes)
      want.push_back(std::to_string(code));
    EXPECT_EQ(want, sent) << k.digits;
    EXPECT_EQ(k.skipped, skipped) << k.digits;
  }
}

TEST_F(MediaDispatcherTest, MuteHoldAndServerMuteReachTheVoiceChannel) {
  auto c = voiceChannel();
  dispatcher->addEngine(1, c);
  dispatcher->setupAudioEngine(at(0), codecIndex("PCMU"), false);
  service->drain();
  LogTest::ScopedCapture cap(Log::EVT);
  dispatcher->muteAudioEngine(true);
  dispatcher->holdAudioEngine(true);
  dispatcher->serverMuteChanged(true);
  service->drain();
  onEngine([&] {
    EXPECT_TRUE(c->appliedConfig().muted);
    EXPECT_TRUE(c->appliedConfig().held);
    EXPECT_TRUE(c->appliedConfig().serverMuted);
  });
  EXPECT_EQ(1u, count(cap, "Server mute state is on"));
  EXPECT_EQ(1u,
            count(cap, "Channel(id=" + std::to_string(c->id()) + ")'s server mute state is on"));
}

TEST_F(MediaDispatcherTest, EchoEngineIsStartedTowardsTheBridge) {
  if (!mtetest::nodeMissing().empty()) GTEST_SKIP() << mtetest::nodeMissing();
  const unsigned port = startBridge();
  auto echo = boost::make_shared<kvx::MediaEchoEngine>();
  echo->setSession(session);
  dispatcher->addEngine(1, echo);
  dispatcher->setupAudioEngine(at(port), 0, true);
  ASSERT_FALSE(bridge->waitEvent("\"ev\":\"media\"").empty());
  ASSERT_TRUE(waitFor([&] { return echo->matchedCount() > 0; }));
  dispatcher->close();
  service->drain();
  EXPECT_TRUE(echo->isStopped());
}

TEST_F(MediaDispatcherTest, CallStatesAddAndRemoveTheVideoChannel) {
  LogTest::ScopedCapture cap(Log::EVT);
  std::ostringstream a;
  a << "MediaDispatcher(" << static_cast<const void*>(dispatcher.get()) << ","
    << static_cast<const void*>(session.get()) << ")";
  dispatcher->onCallStateChanged(kvx::VoIPClient::ST_Active);
  dispatcher->onCallStateChanged(kvx::VoIPClient::ST_Active);
  EXPECT_EQ(1u, count(cap, a.str() + ": call state is 4"));
  EXPECT_EQ(1u, count(cap, a.str() + ": adding video engine"));
  ASSERT_EQ(1u, video.made.size());
  EXPECT_EQ(video.made[0], dispatcher->engine(8));
  EXPECT_EQ(session, video.made[0]->session());
  // Removing video media while the call is established keeps the channel.
  dispatcher->removeEngine(8);
  service->drain();
  EXPECT_EQ(video.made[0], dispatcher->engine(8));
  EXPECT_EQ(0u, video.log.count("stop"));
  // Participants: the video channel hears of joins and leaves alike.
  kvx::SessionController::Participant p;
  p.id = 42;
  dispatcher->onParticipantJoined(p, true);
  dispatcher->onParticipantLeft(p, false);
  EXPECT_EQ(2u, video.log.count("participant 42"));
  // The call ends: stopped and removed; what the channel said while it
  // stopped reaches the application although the channel is gone by then.
  video.made[0]->lastWords = [this] {
    dispatcher->videoStreamingStatusChanged(false);
    dispatcher->videoPresentersChainUpdated(kvx::ViE::Sidebar, {0, 0, 0}, 0);
  };
  dispatcher->onCallStateChanged(kvx::VoIPClient::ST_Terminated);
  EXPECT_EQ(1u, count(cap, a.str() + ": removing video engine"));
  EXPECT_FALSE(dispatcher->engine(8));
  EXPECT_EQ(1u, video.log.count("stop"));
  service->drain();
  auto& agentLog = session->facadeClient.video.agent()->log;
  EXPECT_EQ((std::vector<std::string>{"streaming 0", "chain 3"}), agentLog.lines());
  // Later reports of that channel (a late thread of its own) no longer do.
  dispatcher->videoPresentersChainUpdated(kvx::ViE::Sidebar, {0}, 0);
  dispatcher->videoRewindingEnded();
  service->drain();
  EXPECT_EQ(2u, agentLog.lines().size());
}

TEST_F(MediaDispatcherTest, VideoSettingsTable) {
  MediaDispatcher::VideoSettings s;
  // No camera, no video engine: nothing is made.
  dispatcher->setVideoSettings(s);
  EXPECT_EQ(0u, video.log.count("createChannel"));
  // A camera makes and sets up a channel before any video is negotiated.
  s.captureDevice = kvx::ViE::Device("usb-cam", "cam");
  s.forceRefresh = true;
  s.videoMediaActive = true; // never taken from a caller
  dispatcher->setVideoSettings(s);
  EXPECT_EQ(1u, video.log.count("createChannel"));
  EXPECT_EQ(1u, video.log.count("setup 0.0.0.0:0 device=cam session=119 refresh=1"));
  EXPECT_FALSE(dispatcher->videoSettings().forceRefresh);
  EXPECT_FALSE(dispatcher->videoSettings().videoMediaActive);
  s.forceRefresh = false;
  // Clearing the camera with no video media and no call removes it.
  s.captureDevice = kvx::ViE::Device();
  dispatcher->setVideoSettings(s);
  EXPECT_FALSE(dispatcher->engine(8));
  EXPECT_EQ(1u, video.log.count("stop"));

  // Negotiated video (added by the media parameters) keeps it.
  auto v = boost::make_shared<VideoChannel>(&video.log);
  dispatcher->addEngine(8, v);
  service->drain();
  EXPECT_TRUE(dispatcher->videoSettings().videoMediaActive);
  // Adding the same engine again neither stops nor replaces it, but the
  // settings are applied again.
  const size_t setups = video.log.count("setup 0.0.0.0:0 device= session=119 refresh=0");
  dispatcher->addEngine(8, v);
  service->drain();
  EXPECT_EQ(v, dispatcher->engine(8));
  EXPECT_EQ(1u, video.log.count("stop"));
  dispatcher->setVideoSettings(s);
  EXPECT_GT(video.log.count("setup 0.0.0.0:0 device= session=119 refresh=0"), setups);
  EXPECT_EQ(v, dispatcher->engine(8));
  // Another engine under the same type stops the old one.
  auto w = boost::make_shared<VideoChannel>(&video.log);
  dispatcher->addEngine(8, w);
  service->drain();
  EXPECT_EQ(w, dispatcher->engine(8));
  EXPECT_EQ(2u, video.log.count("stop"));
  // The media goes: inactive again, and without a camera the channel goes.
  dispatcher->removeEngine(8);
  service->drain();
  EXPECT_FALSE(dispatcher->engine(8));
  EXPECT_FALSE(dispatcher->videoSettings().videoMediaActive);

  // After close, settings and set-up steps are ignored.
  dispatcher->close();
  s.captureDevice = kvx::ViE::Device("usb-cam2", "cam2");
  dispatcher->setVideoSettings(s);
  dispatcher->setupVideoEngine(at(5));
  service->drain();
  EXPECT_EQ(0u, video.log.count("setup 0.0.0.0:0 device=cam2 session=119 refresh=0"));
  EXPECT_FALSE(dispatcher->engine(8));
}

// The video engine reads the settings on its caller's thread while the
// service thread turns video media on and off: the read is a copy made
// under the settings lock (ThreadSanitizer reports a reference read).
TEST_F(MediaDispatcherTest, VideoSettingsAreReadAsACopyWhileTheyChange) {
  std::atomic<bool> done{false};
  std::atomic<unsigned> reads{0};
  std::thread reader([&] {
    while (!done) {
      const MediaDispatcher::VideoSettings s = dispatcher->videoSettings();
      if (!s.forceRefresh) ++reads;
    }
  });
  // Changes go on until the reader has read a good many times among them.
  for (int i = 0; i < 200 || reads.load() < 100; ++i)
    dispatcher->onVideoMediaStateChanged(i % 2 == 0);
  dispatcher->onVideoMediaStateChanged(false);
  done = true;
  reader.join();
  EXPECT_FALSE(dispatcher->videoSettings().videoMediaActive);
}

TEST_F(MediaDispatcherTest, RelaysReachTheAgentsOnTheServiceLoop) {
  auto c = voiceChannel();
  dispatcher->addEngine(1, c);
  auto v = boost::make_shared<VideoChannel>(&video.log);
  dispatcher->addEngine(8, v);
  service->drain();
  dispatcher->audioRingingTerminated(true);
  dispatcher->videoStreamingStatusChanged(true);
  dispatcher->videoOveruseUpdated(3);
  dispatcher->videoPresentersChainUpdated(kvx::ViE::Sidebar, {1, 2}, 0);
  dispatcher->videoPresentersStackUpdated(kvx::ViE::Sidebar, 4);
  dispatcher->videoRewindingEnded();
  dispatcher->videoRenderFramesAvailable();
  service->drain();
  v->frames = false; // no frames: the agent hears nothing, the channel is told
  dispatcher->videoRenderFramesAvailable();
  const kvx::ViE::Device cam("usb-cam", "cam");
  dispatcher->videoStartCaptureDeviceFailure(cam, kvx::ViE::DevCapability(), false);
  service->drain();
  auto& va = session->facadeClient.video;
  EXPECT_EQ(1u, session->facadeClient.audio.agent()->log.count("ringingTerminated 1"));
  EXPECT_EQ((std::vector<std::string>{"streaming 1", "overuse 3", "chain 2", "stack 4", "rewound",
                                      "frames 1 9", "captureFailure cam"}),
            va.agent()->log.lines());
  EXPECT_EQ(2u, video.log.count("announced"));
  // Without the line nothing reaches an agent.
  session->hasClient = false;
  dispatcher->videoRewindingEnded();
  service->drain();
  EXPECT_EQ(1u, va.agent()->log.count("rewound"));
}

TEST_F(MediaDispatcherTest, LevelTimerRunsWhileAnAudioEngineIsThere) {
  MediaDispatcher::setLevelPeriod(std::chrono::milliseconds(5));
  auto c = voiceChannel();
  dispatcher->addEngine(1, c);
  ASSERT_TRUE(waitFor(
      [&] { return session->speechAnnouncements >= 3 && session->volumeAnnouncements >= 3; }));
  // The line goes: no announcements, but the timer keeps running.
  session->hasClient = false;
  service->drain();
  const int speech = session->speechAnnouncements;
  session->hasClient = true;
  ASSERT_TRUE(waitFor([&] { return session->speechAnnouncements > speech; }));
  // No audio engine left: the timer goes.
  dispatcher->removeEngine(1);
  service->drain();
  service->drain();
  const int after = session->speechAnnouncements;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  service->drain();
  EXPECT_EQ(after, session->speechAnnouncements.load());
  EXPECT_FALSE(c->isRunning());
}

// A real channel's stop waits for the video engine's thread, which may need
// the dispatcher (through the session's controller, the application's facade)
// meanwhile: no stop may run under the dispatcher's lock. Each way an engine
// goes asks the dispatcher from another thread while the channel stops.
TEST_F(MediaDispatcherTest, ChannelsStopWithoutTheDispatchersLockHeld) {
  struct Probe {
    std::thread asker;
    bool answered = false;
    // Installed as the channel's last words: runs on the stopping thread.
    void askDuringStop(MediaDispatcher& d) {
      auto done = std::make_shared<std::promise<void>>();
      std::future<void> answer = done->get_future();
      asker = std::thread([&d, done] {
        (void)d.callState();
        (void)d.engine(8);
        done->set_value();
      });
      answered = answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    }
    void join() {
      if (asker.joinable()) asker.join();
    }
  };
  const struct {
    const char* way;
    std::function<void()> go;
  } ways[] = {
      // (In this order: an added engine leaves the video media active, which
      // keeps a channel that the settings would otherwise remove.)
      {"the call ends", [this] { dispatcher->onCallStateChanged(kvx::VoIPClient::ST_Terminated); }},
      {"the camera goes outside a call",
       [this] {
         dispatcher->onCallStateChanged(kvx::VoIPClient::ST_Held);
         dispatcher->setVideoSettings(MediaDispatcher::VideoSettings());
       }},
      {"every engine goes",
       [this] {
         dispatcher->removeAllEngines();
         service->drain();
       }},
      {"the video media goes outside a call",
       [this] {
         dispatcher->onCallStateChanged(kvx::VoIPClient::ST_Held);
         dispatcher->removeEngine(8);
         service->drain();
       }},
      {"another channel takes its place",
       [this] {
         dispatcher->addEngine(8, boost::make_shared<VideoChannel>(&video.log));
         service->drain();
       }},
  };
  for (const auto& w : ways) {
    SCOPED_TRACE(w.way);
    dispatcher->onCallStateChanged(kvx::VoIPClient::ST_Active);
    auto channel = boost::dynamic_pointer_cast<VideoChannel>(dispatcher->engine(8));
    ASSERT_TRUE(channel);
    Probe probe;
    MediaDispatcher& d = *dispatcher;
    channel->lastWords = [&probe, &d] { probe.askDuringStop(d); };
    const size_t stops = video.log.count("stop");
    w.go();
    probe.join();
    channel->lastWords = nullptr;
    EXPECT_EQ(stops + 1, video.log.count("stop"));
    EXPECT_TRUE(probe.answered) << "the dispatcher stayed locked while its channel stopped";
    // The next way starts from no channel and no call.
    dispatcher->removeAllEngines();
    service->drain();
    dispatcher->onCallStateChanged(kvx::VoIPClient::ST_Terminated);
  }
}

} // namespace
