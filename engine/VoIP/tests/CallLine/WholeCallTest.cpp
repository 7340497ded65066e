// A whole call, as the meeting client places it: two call lines in one
// process on the real VoIP service (its sessions, media dispatchers, voice
// channels, SIP engine and WebSocket signalling), each calling the scripted
// border controller, which answers each call from its offer with a pair of
// the scripted media bridge; SRTP is on and the bridge ends it per pair
// (the client's key opens, the bridge's own seals). The voice channels use
// the private PulseAudio daemon: the tone microphone, A plays into
// "nullsink", B into "othersink". Kept out of the ThreadSanitizer run (it
// drives Node peers and PulseAudio).

#include "Signalling/SignallingFixture.h"
#include "SSE/SSEFixture.h"
#include "SSE/SharedDesktop.h"
#include "ViE/BridgePictures.h"

#include "ASIO/Processor.h"
#include "MTE/MTEFixture.h"
#include "AudioEngine.h"
#include "OLCManager.h"
#include "SignallingSettings.h"
#include "Utils/EngineText.h"
#include "VoIPClient.h"
#include "ScreenSharingEngine.h"
#include "VoIPService.h"
#include "VideoEngine.h"
#include "platform/media/tests/CameraSeam.h"
#include "engine/vistrel2/common/tests/Log/LogCapture.h"
#include "platform/media/tests/ToneAnalysis.h"
#include "support/DPServer.h"
#include "support/PulseAudio.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace wholecall {

using kvx::VoIPClient;
using testsupport::DPServer;
using testsupport::waitFor;
using namespace std::chrono_literals;

// The bridge's ids of the two participants (the SSRC bases of their media).
const uint32_t kIdA = 0x4a11, kIdB = 0x5b22;
// A's camera and B's own pictures.
const int kW = 320, kH = 180, kFps = 30;
// What a small VP8 picture keeps of its source at these sizes and rates
// (garbage or a wrong picture is far below 20).
const double kPsnrFloor = 28.0;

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

// One call line of the application: what its callbacks say, as lines.
class AppLine : public VoIPClient {
public:
  void onCallStarted(ErrorCode c) override { log.add("started " + std::to_string(c)); }
  void onCallHungUp(ErrorCode c) override { log.add("hungUp " + std::to_string(c)); }
  void onCallMuted(ErrorCode c) override { log.add("muted " + std::to_string(c)); }
  void onDTMFSent(ErrorCode c) override { log.add("dtmfSent " + std::to_string(c)); }
  void onCallStateChanged(State s, bool resumed) override {
    log.add("state " + std::to_string(s) + (resumed ? " resumed" : ""));
  }
  void onRetainedCallStateChanged(State s) override {
    log.add("retained " + std::to_string(s));
  }
  void onMediaStateChanged(MediaType t, State s) override {
    log.add("media " + std::to_string(t) + " " + std::to_string(s));
  }
  void onCallMessage(const std::string& text) override {
    std::string t = text;
    for (char& c : t)
      if (c == '\r' || c == '\n') c = '|';
    log.add("message " + t);
  }
  void onChatMessage(const ChatMessage& m) override {
    log.add("chat " + m.from + " " + m.to + " " + m.text);
  }
  voiptest::CallLog log;
};

// Counts the log lines that name the objects a call makes and ends.
class ObjectCounts {
public:
  explicit ObjectCounts(LogTest::ScopedCapture& cap) {
    cap->setHook([this](const LogTest::Entry& e) { see(e.text); });
  }
  // Made minus ended of the kind ("VoIPSession::" ...).
  int alive(const std::string& kind) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto made = m_made.find(kind);
    auto ended = m_ended.find(kind);
    return (made == m_made.end() ? 0 : made->second) - (ended == m_ended.end() ? 0 : ended->second);
  }
  int made(const std::string& kind) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_made.find(kind);
    return it == m_made.end() ? 0 : it->second;
  }
  size_t count(const std::string& text) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_texts.find(text);
    return it == m_texts.end() ? 0 : it->second;
  }
  bool waitFor(const std::string& text, std::chrono::milliseconds t = 20s) const {
    return testsupport::waitFor([&] { return count(text) > 0; }, t);
  }

private:
  void see(const std::string& text) {
    static const char* const kinds[][3] = {
        {"VoIPSession", " VoIPSession::VoIPSession - ", " VoIPSession::~VoIPSession - "},
        {"VoIPClient", " VoIPClient::VoIPClient - ", " VoIPClient::~VoIPClient - "},
        {"VoE::Channel", "VoE::Channel::Channel(", "VoE::Channel::~Channel("},
        {"ViE::Channel", "ViE::Channel::Channel(", "ViE::Channel::~Channel("},
        {"DualRTPTransport", "MTE::DualRTPTransport[", "]::~DualRTPTransport()"},
        {"UDPRTPChannel", "]::UDPRTPChannel()", "]::~UDPRTPChannel()"},
    };
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& k : kinds) {
      if (k[0] == std::string("DualRTPTransport")) {
        if (text.find(k[1]) == 0 && text.find("::DualRTPTransport(") != std::string::npos)
          ++m_made[k[0]];
        else if (text.find(k[2]) != std::string::npos)
          ++m_ended[k[0]];
        continue;
      }
      if (k[0] == std::string("UDPRTPChannel")) {
        if (text.find(k[1]) != std::string::npos) ++m_made[k[0]];
        if (text.find(k[2]) != std::string::npos) ++m_ended[k[0]];
        continue;
      }
      if (text.find(k[1]) == 0) ++m_made[k[0]];
      if (text.find(k[2]) == 0) ++m_ended[k[0]];
    }
    // The few exact texts the suite waits for.
    if (text.rfind("Server mute state is ", 0) == 0) ++m_texts[text];
  }

  mutable std::mutex m_mutex;
  std::map<std::string, int> m_made, m_ended;
  std::map<std::string, size_t> m_texts;
};

// One side: its line, the bridge pair that carries its audio and the keys.
struct Side {
  const char* name = "";
  uint32_t id = 0;
  int lineNo = 0;      // the controller's line of its call
  int audioPair = 0;   // the bridge pair of its audio
  unsigned audioPort = 0;
  std::vector<unsigned char> audioKey; // the bridge's own key for it
  int videoPair = 0;   // the bridge pair of its video
  unsigned videoPort = 0;
  std::vector<unsigned char> videoKey;
  int playout = 0;     // its sink: 0 nullsink, 1 othersink
  AppLine* line = nullptr;
};

constexpr int kDesktopW = 800, kDesktopH = 600;

class WholeCall : public ::testing::Test {
protected:
  static bool sharesScreen() {
    return std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) ==
           "OneSidesScreenReachesTheOtherSidesAgent";
  }
  void SetUp() override {
    if (!mtetest::nodeMissing().empty()) GTEST_SKIP() << mtetest::nodeMissing();
    const std::string missing = testsupport::PulseAudio::missingTools();
    if (!missing.empty()) GTEST_SKIP() << "needs PulseAudio tools: " << missing;
    kvx::SignallingSettings s;
    s.threadPriority = 0; // tests do not ask for real-time scheduling
    kvx::SignallingSettings::set(s);
    unsetenv("WS_SID");
    unsetenv("WS_KEY");
    unsetenv("VX_SECURE_MEDIA");
    pulse.start();
    pulse.startToneMicrophone(440);
    capture.reset(new LogTest::ScopedCapture(0xffffffffu));
    counts.reset(new ObjectCounts(*capture));

    bridge.reset(new DPServer(mtetest::peerScript("bridge.js")));
    bridge->start();
    a.name = "A";
    a.id = kIdA;
    a.lineNo = 1;
    a.audioPair = 1;
    a.audioPort = bridge->port();
    a.audioKey.assign(30, 0x3a);
    a.playout = 0;
    ASSERT_TRUE(bridge->commandOk(R"({"cmd":"open"})"));
    b.name = "B";
    b.id = kIdB;
    b.lineNo = 2;
    b.audioPair = 2;
    b.audioPort = static_cast<unsigned>(
        DPServer::uintField(bridge->waitEvent("\"ev\":\"opened\""), "port"));
    b.audioKey.assign(30, 0x4b);
    b.playout = 1;
    ASSERT_NE(0u, b.audioPort);
    for (Side* side : {&a, &b}) {
      const size_t mark = bridge->eventCount();
      ASSERT_TRUE(bridge->commandOk(R"({"cmd":"open"})"));
      const std::string opened = bridge->waitEvent("\"ev\":\"opened\"", 10s, mark);
      side->videoPair = static_cast<int>(DPServer::uintField(opened, "pair"));
      side->videoPort = static_cast<unsigned>(DPServer::uintField(opened, "port"));
      side->videoKey.assign(30, side == &a ? 0x5c : 0x6d);
      ASSERT_NE(0u, side->videoPort);
    }
    ASSERT_EQ("", sbc.start({"--multi"}));
    // A's camera, behind the media layer's seam before the video engine
    // starts with the service.
    seam.reset(new mediatest::CameraSeam);
    testsupport::ScriptedCamera::Device cam;
    cam.card = "Cam";
    cam.bus = "usb-1";
    cam.modes = {{V4L2_PIX_FMT_MJPEG, kW, kH, kFps}};
    seam->camera.addDevice(cam);

    // A shared desktop sets the process's environment (its display, the
    // trust store of its server), which no other thread may read meanwhile
    // (libpulse reads it on the voice engine's thread): the case that shares
    // a screen gets its desktop before the service starts any engine.
    if (sharesScreen()) {
      const std::string missingDesktop = ssetest::SharedDesktop::missingTools();
      if (!missingDesktop.empty()) GTEST_SKIP() << "needs " << missingDesktop;
      desktop.reset(new ssetest::SharedDesktop(kDesktopW, kDesktopH));
    }

    host.reset(new ASIO::Processor("host"));
    host->start();
    onHost([this] { kvx::VoIPService::instance()->start(&host->ioService(), ""); });
    serviceStarted = true;
    for (Side* side : {&a, &b})
      side->line = onHost([side] {
        AppLine* l = new AppLine();
        l->setCallingName(std::string("User ") + side->name);
        l->setCallingNumber(std::string(side->name) + "@example.org");
        kvx::AudioEngine* audio = l->audioEngine();
        audio->enableRingingTone(false, 0);
        // No sound goes from a sink back into the microphone here: an echo
        // canceller would only learn to take the other side's tone (the
        // same 440 Hz) out of this side's, and noise suppression to take a
        // steady tone for noise.
        bool on = false;
        kvx::VoE::VQEConfig::EcMode ec;
        audio->getEcStatus(on, ec);
        audio->setEcStatus(false, ec);
        kvx::VoE::VQEConfig::NsLevel ns;
        audio->getNsStatus(on, ns);
        audio->setNsStatus(false, ns);
        audio->setRecordDevice(0); // the tone microphone
        audio->setPlayoutDevice(side->playout);
        return l;
      });
  }

  void TearDown() override {
    if (host) {
      onHost([this] {
        delete a.line;
        delete b.line;
        a.line = b.line = nullptr;
        if (serviceStarted) kvx::VoIPService::instance()->stop();
        kvx::VoIPService::cleanup();
      });
      host->stop(true);
      host.reset();
    }
    desktop.reset();
    seam.reset();
    sbc.stop();
    if (bridge) bridge->stop();
    counts.reset();
    capture.reset();
    pulse.stop();
    kvx::SignallingSettings::set(kvx::SignallingSettings());
  }

  template <class Fn> auto onHost(Fn fn) -> decltype(fn()) {
    return testsupport::onLoop(*host, std::move(fn));
  }

  std::string base() const { return "ws://127.0.0.1:" + std::to_string(sbc.port()) + "/"; }

  // Places the side's call with audio: the controller rings, the test keys
  // the bridge pair with the key the offer named, then lets the answer go.
  void call(Side& s) {
    sbc.command("callee {\"connectionId\":" + std::to_string(s.id) +
                ",\"confirm\":true,\"audio\":{\"port\":" + std::to_string(s.audioPort) +
                ",\"key\":\"" + kvx::base64_encode(s.audioKey) + "\"},\"video\":{\"port\":" +
                std::to_string(s.videoPort) + ",\"key\":\"" + kvx::base64_encode(s.videoKey) +
                "\"}" + vistrel + "}");
    const std::string prefix = "@" + std::to_string(s.lineNo) + " ";
    const std::string url = base();
    onHost([&s, url] {
      s.line->setSBCURL(url);
      s.line->addMedia({VoIPClient::MediaInfo(VoIPClient::MT_Audio, -1)});
      VoIPClient::CallInfo info;
      info.toNumber = "899";
      info.userNumber = std::string("10") + s.name;
      s.line->startCall(info);
    });
    ASSERT_TRUE(s.line->log.waitFor("started 1", 20s)) << sbc.output();
    ASSERT_TRUE(sbc.waitLine(prefix + "media audio ")) << sbc.output();
    keyAudioPair(s);
    ASSERT_TRUE(s.line->log.waitFor("state 2", 20s)) << sbc.output();
    sbc.command(prefix + "confirm");
    ASSERT_TRUE(s.line->log.waitFor("state 4", 20s)) << sbc.output();
    ASSERT_TRUE(s.line->log.waitFor("media 1 4", 20s)) << sbc.output();
    EXPECT_EQ(s.id, onHost([&s] { return s.line->sessionID(); }));
  }

  // Keys the side's pair of a medium with the key its n-th answered offer
  // of that medium named (the bridge opens with it and seals with its own
  // for the side). (The controller's reports come through a pipe and may
  // lag behind what the client already did with the answer.)
  void keyPair(Side& s, const std::string& kind, size_t n = 1) {
    const std::string prefix = "@" + std::to_string(s.lineNo) + " media " + kind + " ";
    ASSERT_TRUE(sbc.waitCount(prefix, n)) << sbc.output();
    const std::vector<std::string> offers = sbc.linesWith(prefix);
    ASSERT_LE(n, offers.size()) << sbc.output();
    const std::vector<std::string> w = wordsOf(offers[n - 1]);
    ASSERT_EQ(7u, w.size()) << offers[n - 1];
    ASSERT_EQ("AES_CM_128_HMAC_SHA1_80", w[4]) << "the call offered no SRTP";
    const std::vector<unsigned char> clientKey = kvx::base64_decode(w[5]);
    ASSERT_EQ(30u, clientKey.size()) << w[5];
    const bool video = kind == "video";
    const std::vector<unsigned char>& own = video ? s.videoKey : s.audioKey;
    EXPECT_EQ(kvx::base64_encode(own), w[6]) << "the answer carried the bridge's key";
    std::string how;
    if (video) {
      how = "\"mode\":\"video\",\"sid\":" + std::to_string(s.id);
    } else {
      const int other = s.audioPair == 1 ? 2 : 1;
      how = "\"mode\":\"relay\",\"to\":" + std::to_string(other);
    }
    ASSERT_TRUE(bridge->commandOk("{\"cmd\":\"set\",\"pair\":" +
                                  std::to_string(video ? s.videoPair : s.audioPair) + "," + how +
                                  ",\"srtpKey\":\"" + hexOf(clientKey) + "\",\"bridgeKey\":\"" +
                                  hexOf(own) + "\"}"))
        << bridge->log();
  }
  void keyAudioPair(Side& s, size_t n = 1) { keyPair(s, "audio", n); }

  // Both lines hear from the bridge who is in the call, each with audio
  // and video.
  void joinBoth(const std::string& mediaOfA = "audio,video",
                const std::string& mediaOfB = "audio,video") {
    std::string lines;
    for (const Side* p : {&a, &b})
      lines += "NOTIFY-JOIN " + std::to_string(p->id) + " " + (p == &a ? mediaOfA : mediaOfB) +
               " Private 0 Speaker False False False False False False False False "
               "1766000001 \"\" \"\" \"User " +
               p->name + "\" \"\" \"\" 0\\n";
    lines += "NOTIFY-ENDOFJOINING";
    for (Side* s : {&a, &b})
      rt(*s, lines);
    for (Side* s : {&a, &b})
      ASSERT_TRUE(waitFor([s] {
        for (const std::string& l : s->line->log.lines())
          if (l.rfind("message NOTIFY-JOIN ", 0) == 0 &&
              l.find("NOTIFY-ENDOFJOINING") != std::string::npos)
            return true;
        return false;
      })) << sbc.output();
  }
  // Adds video to the side's call; the answer waits until the bridge's
  // video pair is keyed.
  void addVideo(Side& s) {
    const std::string prefix = "@" + std::to_string(s.lineNo) + " ";
    sbc.command(prefix + "confirm-next");
    onHost([&s] { s.line->addMedia({VoIPClient::MediaInfo(VoIPClient::MT_Video, -1)}); });
    keyPair(s, "video");
    sbc.command(prefix + "confirm");
    ASSERT_TRUE(s.line->log.waitFor("media 4 4", 20s)) << sbc.output();
  }
  // B's application hands its next picture in, through its video facade.
  void feedB() {
    std::vector<uint8_t> raw = bridgepictures::movingPictureBytes(kW, kH, fed);
    if (onHost([&] {
          return b.line->videoEngine()->onExternalCaptureFrame(
              raw.data(), static_cast<unsigned>(raw.size()), kvx::ViE::RawFormat::I420, kW, kH);
        }))
      ++fed;
  }
  // The best PSNR of the picture the side's facade lends for slot 0, and its
  // owner; 0 without a picture.
  double slotPsnr(Side& s, const bridgepictures::Pictures& refs, uint32_t* owner) {
    return onHost([&] {
      kvx::VideoEngine* v = s.line->videoEngine();
      const boost::shared_ptr<kvx::ViE::Frame> lent = v->lockRenderFrame(0);
      if (!lent) return 0.0;
      *owner = lent->ownerID();
      const double best = bridgepictures::framePsnr(*lent, refs);
      v->unlockRenderFrame(lent);
      return best;
    });
  }

  // 100 ms windows of clean 440 Hz tone that a sink played within `time`
  // (the first 300 ms left out: audio still on its way).
  static int toneWindows(const std::string& monitor, std::chrono::milliseconds time) {
    testsupport::PulseAudio::Recording rec(monitor, 48000);
    std::this_thread::sleep_for(time);
    const std::vector<int16_t> s = rec.finish();
    int good = 0;
    for (size_t i = 48000 * 3 / 10; i + 4800 <= s.size(); i += 4800)
      if (mediatest::rms(&s[i], 4800) > 2000 &&
          mediatest::toneCorrelation(&s[i], 4800, 440, 48000) > 0.9)
        ++good;
    return good;
  }
  // Half a second of clean tone reaches the monitor within the limit (a
  // loaded machine may starve the audio threads for a while).
  static bool toneReaches(const std::string& monitor) {
    int good = 0;
    for (int i = 0; i < 12 && good < 5; ++i)
      good += toneWindows(monitor, 1300ms);
    return good >= 5;
  }
  static std::string monitorOf(const Side& s) {
    return s.playout == 0 ? "nullsink.monitor" : "othersink.monitor";
  }
  // What the bridge and the controller saw, for a failure's message.
  std::string diagnostics() {
    std::string t;
    for (int pair : {1, 2})
      t += bridge->command("{\"cmd\":\"stats\",\"pair\":" + std::to_string(pair) + "}") + "\n";
    for (const LogTest::Entry& e : (*capture)->entries())
      if (e.text.find("Channel(id=") != std::string::npos ||
          e.text.find("ecord") != std::string::npos || e.text.find("layout") != std::string::npos ||
          e.text.find("ADM") != std::string::npos || e.text.find("mute") != std::string::npos)
        t += "log " + std::to_string(e.level) + " " + e.text + "\n";
    return t + sbc.output();
  }
  void mute(Side& s, bool on) {
    onHost([&s, on] { s.line->muteCall(on); });
    ASSERT_TRUE(s.line->log.waitFor("muted 1", 10s));
    s.line->log.clear();
  }
  void rt(Side& s, const std::string& text) {
    sbc.command("@" + std::to_string(s.lineNo) + " send <message>" + text + "</message>");
  }

  testsupport::PulseAudio pulse;
  std::unique_ptr<mediatest::CameraSeam> seam;
  std::unique_ptr<LogTest::ScopedCapture> capture;
  std::unique_ptr<ObjectCounts> counts;
  std::unique_ptr<DPServer> bridge;
  sigtest::Controller sbc;
  std::unique_ptr<ASIO::Processor> host;
  bool serviceStarted = false;
  Side a, b;
  int fed = 0;
  // The screen-sharing entry of the controller's answers (",\"vistrel\":{...}").
  std::string vistrel;
  std::unique_ptr<ssetest::SharedDesktop> desktop;
  ssetest::RecordingAgent presenterAgent, viewerAgent;
};

TEST_F(WholeCall, TwoLinesCallThroughTheBridgeWithSrtpAndEveryCallFeature) {
  call(a);
  call(b);
  // Each line made one session and one voice channel so far.
  EXPECT_EQ(2, counts->alive("VoE::Channel"));

  // A tone each way, one way at a time (the other side silent, so that no
  // echo canceller hears its own tone from the far end): the bridge only
  // relays across, so each sink hears the other side.
  mute(b, true);
  EXPECT_TRUE(toneReaches(monitorOf(b))) << "A's tone did not reach B\n" << diagnostics();
  mute(b, false);
  mute(a, true);
  EXPECT_TRUE(toneReaches(monitorOf(a))) << "B's tone did not reach A\n" << diagnostics();
  mute(a, false);
  for (int pair : {1, 2}) {
    const std::string stats =
        bridge->command("{\"cmd\":\"stats\",\"pair\":" + std::to_string(pair) + "}");
    EXPECT_EQ(0u, DPServer::uintField(stats, "srtpFailRtp", 999)) << stats;
  }

  // DTMF: the bridge decodes A's telephone events (opened with A's key).
  onHost([this] { a.line->sendDTMF("1#"); });
  EXPECT_TRUE(a.line->log.waitFor("dtmfSent 1"));
  EXPECT_NE("", bridge->waitEvent(
                    [](const std::string& e) {
                      return e.find("\"ev\":\"dtmf\"") != std::string::npos &&
                             DPServer::uintField(e, "pair") == 1 &&
                             DPServer::uintField(e, "event", 99) == 1;
                    },
                    20s))
      << bridge->log();
  EXPECT_NE("", bridge->waitEvent(
                    [](const std::string& e) {
                      return e.find("\"ev\":\"dtmf\"") != std::string::npos &&
                             DPServer::uintField(e, "pair") == 1 &&
                             DPServer::uintField(e, "event", 99) == 11;
                    },
                    20s));

  // The bridge holds A: every medium of A is held, then let go.
  a.line->log.clear();
  rt(a, "NOTIFY-HOLD 0 x True " + std::to_string(kIdA));
  EXPECT_TRUE(a.line->log.waitFor("media 1 3"));
  rt(a, "NOTIFY-HOLD 0 x False " + std::to_string(kIdA));
  EXPECT_TRUE(a.line->log.waitFor("media 1 4"));
  EXPECT_EQ(0u, b.line->log.count("media 1 3"));

  // MUTE-SELF with four tokens mutes at the server at once; with "novoice"
  // only once the bridge said yes.
  onHost([this] { a.line->sendMessage("MUTE-SELF 12 True " + std::to_string(kIdA)); });
  EXPECT_TRUE(counts->waitFor("Server mute state is on"));
  // The channel sends the next request once the bridge answered this one.
  ASSERT_TRUE(testsupport::waitFor([&] {
    for (const auto& l : sbc.linesWith("@1 recv "))
      if (l.find("MUTE-SELF 12 True") != std::string::npos) return true;
    return false;
  })) << sbc.output();
  rt(a, "RESPONSE 12 0");
  EXPECT_TRUE(a.line->log.waitFor("message RESPONSE 12 0|"));
  const unsigned cmd = onHost([this] { return a.line->nextRTCommandId(); });
  onHost([this, cmd] {
    a.line->sendMessage("MUTE-SELF " + std::to_string(cmd) + " False " + std::to_string(kIdA) +
                        " novoice");
  });
  ASSERT_TRUE(testsupport::waitFor([&] {
    for (const auto& l : sbc.linesWith("@1 recv "))
      if (l.find("novoice") != std::string::npos) return true;
    return false;
  })) << sbc.output();
  EXPECT_EQ(0u, counts->count("Server mute state is off"));
  rt(a, "RESPONSE " + std::to_string(cmd) + " 0");
  EXPECT_TRUE(counts->waitFor("Server mute state is off"));
  EXPECT_TRUE(a.line->log.waitFor("message RESPONSE " + std::to_string(cmd) + " 0|"));

  // Chat both ways through the controller.
  onHost([this] {
    VoIPClient::ChatMessage m;
    m.from = std::to_string(kIdA);
    m.to = std::to_string(kIdB);
    m.text = "hello B";
    a.line->sendChatMessage(m);
  });
  EXPECT_TRUE(b.line->log.waitFor("chat " + std::to_string(kIdA) + " " + std::to_string(kIdB) +
                                  " hello B"))
      << sbc.output();
  onHost([this] {
    VoIPClient::ChatMessage m;
    m.from = std::to_string(kIdB);
    m.to = std::to_string(kIdA);
    m.text = "hello A";
    b.line->sendChatMessage(m);
  });
  EXPECT_TRUE(a.line->log.waitFor("chat " + std::to_string(kIdB) + " " + std::to_string(kIdA) +
                                  " hello A"))
      << sbc.output();

  // A parks its call: its audio goes, the stop with "retain" follows, the
  // line moves to a fresh session. A start to the same number resumes the
  // parked call (the controller answers its refresh, which the owner never
  // hears), with audio again.
  a.line->log.clear();
  onHost([this] { a.line->retainCall(); });
  ASSERT_TRUE(a.line->log.waitFor("media 1 7")) << sbc.output();
  ASSERT_TRUE(a.line->log.waitFor("state 7")) << sbc.output();
  EXPECT_EQ(3, counts->made("VoIPSession")) << "the line moved to a fresh session";
  a.line->log.clear();
  onHost([this] {
    a.line->addMedia({VoIPClient::MediaInfo(VoIPClient::MT_Audio, -1)});
    VoIPClient::CallInfo info;
    info.toNumber = "899";
    info.userNumber = "10A";
    a.line->startCall(info);
  });
  ASSERT_TRUE(a.line->log.waitFor("started 1")) << sbc.output();
  ASSERT_TRUE(a.line->log.waitFor("state 4 resumed")) << sbc.output();
  ASSERT_TRUE(testsupport::waitFor([&] {
    for (const auto& l : sbc.linesWith("@1 recv "))
      if (l.find("REFRESH 0") != std::string::npos) return true;
    return false;
  })) << sbc.output();
  EXPECT_EQ(1u, sbc.count("@1 connected")) << "the parked call kept its connection";
  EXPECT_TRUE(a.line->log.waitFor("media 1 4")) << sbc.output();
  // Answers so far on A's line: the call, the retain's removal (its
  // control leg without voice is reported as "novoice"), the resume.
  keyAudioPair(a, 2);
  rt(a, "RESPONSE 99 0");
  ASSERT_TRUE(a.line->log.waitFor("message RESPONSE 99 0|"));
  for (const auto& l : a.line->log.lines())
    EXPECT_EQ(std::string::npos, l.find("message RESPONSE 0 0")) << "the refresh's answer";
  EXPECT_TRUE(toneReaches(monitorOf(b))) << "A's tone after the resume\n" << diagnostics();

  // Both hang up, the parked sessions with them.
  onHost([this] {
    a.line->hangUpCall(true, true);
    b.line->hangUpCall(true, true);
  });
  EXPECT_TRUE(a.line->log.waitFor("state 7"));
  EXPECT_TRUE(b.line->log.waitFor("state 7"));
  EXPECT_TRUE(testsupport::waitFor([&] { return counts->alive("VoE::Channel") == 0; }))
      << counts->alive("VoE::Channel");

  // The service stops and everything is cleaned up: no session, line,
  // channel or transport is left.
  onHost([this] {
    delete a.line;
    delete b.line;
    a.line = b.line = nullptr;
    kvx::VoIPService::instance()->stop();
    kvx::VoIPService::cleanup();
  });
  serviceStarted = false;
  for (const char* kind :
       {"VoIPSession", "VoIPClient", "VoE::Channel", "DualRTPTransport", "UDPRTPChannel"})
    EXPECT_EQ(0, counts->alive(kind)) << kind;
  EXPECT_LE(3, counts->made("VoIPSession"));
  EXPECT_EQ(2, counts->made("VoIPClient"));
}

// Video each way through the bridge's video pairs, with SRTP: A sends its
// camera, B pictures its application hands in; each facade lends, for slot
// 0, the other side's picture (above the floor), owned by the other side.
TEST_F(WholeCall, VideoEachWayThroughTheBridge) {
  call(a);
  call(b);
  joinBoth();
  onHost([this] {
    kvx::ViE::DevCapability camera(kW, kH);
    camera.fps = kFps;
    camera.rawFormat = kvx::ViE::RawFormat::MJPEG;
    a.line->videoEngine()->setCaptureDevice(kvx::ViE::Device("usb-1", "Cam"), camera);
    a.line->videoEngine()->update();
    kvx::ViE::DevCapability own(kW, kH);
    own.fps = kFps;
    own.rawFormat = kvx::ViE::RawFormat::I420;
    b.line->videoEngine()->setExternalDevCapability(own);
    b.line->videoEngine()->enableExternalCapture(true, kvx::ViE::FrameBuffer());
    b.line->videoEngine()->update();
  });
  addVideo(a);
  addVideo(b);
  double atA = 0, atB = 0;
  uint32_t ownerA = 0, ownerB = 0;
  EXPECT_TRUE(waitFor(
      [&] {
        feedB();
        atA = slotPsnr(a, bridgepictures::recentMovingPictures(kW, kH, fed), &ownerA);
        atB = slotPsnr(b, bridgepictures::recentCameraPictures(seam->camera, kW, kH, kFps),
                       &ownerB);
        return atA > kPsnrFloor && atB > kPsnrFloor;
      },
      40s))
      << "PSNR at A " << atA << ", at B " << atB << "\n"
      << diagnostics();
  EXPECT_EQ(kIdB, ownerA);
  EXPECT_EQ(kIdA, ownerB);
  for (const Side* s : {&a, &b}) {
    const std::string stats =
        bridge->command("{\"cmd\":\"stats\",\"pair\":" + std::to_string(s->videoPair) + "}");
    EXPECT_EQ(0u, DPServer::uintField(stats, "srtpFailRtp", 999)) << stats;
    EXPECT_LT(0u, DPServer::uintField(stats, "videoIn", 0)) << stats;
  }
  onHost([this] {
    a.line->hangUpCall(true, true);
    b.line->hangUpCall(true, true);
  });
  EXPECT_TRUE(a.line->log.waitFor("state 7"));
  EXPECT_TRUE(b.line->log.waitFor("state 7"));
}

// Screen sharing: the controller's answers name the data-distribution
// server for it; A presents its private X screen, B views. Each line's
// screen-sharing media turns active with the server's endpoint, its facade
// starts, and B's agent decodes A's screen.
TEST_F(WholeCall, OneSidesScreenReachesTheOtherSidesAgent) {
  ASSERT_TRUE(desktop); // made before the service started (SetUp)
  const int w = kDesktopW, h = kDesktopH;
  const uint32_t conference = 4242;
  vistrel = ",\"vistrel\":{\"host\":\"127.0.0.1\",\"port\":" +
            std::to_string(desktop->serverPort()) + ",\"cname\":\"localhost\"}";
  call(a);
  call(b);
  joinBoth("audio,screensharing:p", "audio,screensharing");
  onHost([&] {
    a.line->screenSharingEngine()->setAgent(&presenterAgent, conference);
    b.line->screenSharingEngine()->setAgent(&viewerAgent, conference);
    a.line->enableBroadcasting(VoIPClient::MT_ScreenSharing, true, true, false);
    b.line->enableBroadcasting(VoIPClient::MT_ScreenSharing, true, false, false);
  });
  ASSERT_TRUE(a.line->log.waitFor("media 2 4", 20s)) << sbc.output();
  ASSERT_TRUE(b.line->log.waitFor("media 2 4", 20s)) << sbc.output();
  for (Side* s : {&a, &b}) {
    const std::vector<std::string> media =
        sbc.linesWith("@" + std::to_string(s->lineNo) + " media vistrel ");
    ASSERT_FALSE(media.empty()) << sbc.output();
  }
  // The bridge names A the presenter now that both facades run.
  for (Side* s : {&a, &b})
    rt(*s, "NOTIFY-SET_MEDIA " + std::to_string(kIdA) + " audio,screensharing:p");
  ASSERT_TRUE(viewerAgent.waitFor("started " + std::to_string(kIdA)))
      << [&] {
           std::string t;
           for (const auto& l : viewerAgent.lines()) t += l + "\n";
           for (const auto& l : desktop->server().events()) t += "dp: " + l + "\n";
           return t;
         }();
  double q = 0;
  EXPECT_TRUE(waitFor(
      [&] {
        const testsupport::Screen got = viewerAgent.image();
        if (got.w != w || got.h != h) return false;
        q = testsupport::psnr(got, desktop->screen());
        return q >= 25.0;
      },
      30s))
      << "PSNR " << q;
  onHost([this] {
    a.line->hangUpCall(true, true);
    b.line->hangUpCall(true, true);
  });
  EXPECT_TRUE(a.line->log.waitFor("state 7"));
  EXPECT_TRUE(b.line->log.waitFor("state 7"));
}

// The application ends while both calls run: the lines go first, then the
// service stops and is cleaned up; nothing of the calls is left.
TEST_F(WholeCall, EndingTheApplicationMidCallLeavesNothingBehind) {
  call(a);
  call(b);
  onHost([this] {
    delete a.line;
    delete b.line;
    a.line = b.line = nullptr;
    kvx::VoIPService::instance()->stop();
    kvx::VoIPService::cleanup();
  });
  serviceStarted = false;
  for (const char* kind :
       {"VoIPSession", "VoIPClient", "VoE::Channel", "DualRTPTransport", "UDPRTPChannel"})
    EXPECT_EQ(0, counts->alive(kind)) << kind;
}

} // namespace wholecall
