#pragma once

// A whole call, as the meeting client places it: two call lines in one
// process on the real VoIP service (its sessions, media dispatchers, voice
// channels, SIP engine and WebSocket signalling), each calling the scripted
// border controller, which answers each call from its offer with a pair of
// the scripted media bridge; SRTP is on and the bridge ends it per pair
// (the client's key opens, the bridge's own seals). The voice channels use
// the private PulseAudio daemon: the tone microphone, A plays into
// "nullsink", B into "othersink". Suites of whole calls derive from the
// fixture; they stay out of the ThreadSanitizer run (they drive Node peers
// and PulseAudio), but for LossyCallVideo (LossyVideoFixture.h).

#include "SSE/SSEFixture.h"
#include "SSE/SharedDesktop.h"
#include "SignallingFixture.h"
#include "ViE/BridgePictures.h"

#include "ASIO/Processor.h"
#include "AudioEngine.h"
#include "CameraSeam.h"
#include "Log/LogCapture.h"
#include "MTE/MTEFixture.h"
#include "MediaDispatcher.h"
#include "OLCManager.h"
#include "ScreenSharingEngine.h"
#include "SignallingSettings.h"
#include "ToneAnalysis.h"
#include "Utils/EngineText.h"
#include "VideoEngine.h"
#include "VoE/Channel.h"
#include "VoIPClient.h"
#include "VoIPService.h"
#include "support/DPServer.h"
#include "support/PulseAudio.h"
#include "support/Transcript.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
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

inline std::string hexOf(const std::vector<unsigned char>& v) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : v) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

inline std::vector<std::string> wordsOf(const std::string& line) {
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
  void onRetainedCallStateChanged(State s) override { log.add("retained " + std::to_string(s)); }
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
  size_t count(const std::string& text) const { return m_texts.count(text); }
  bool waitFor(const std::string& text, std::chrono::milliseconds t = 20s) const {
    return m_texts.waitFor(text, t);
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
    if (text.rfind("Server mute state is ", 0) == 0) m_texts.add(text);
  }

  mutable std::mutex m_mutex;
  std::map<std::string, int> m_made, m_ended;
  testsupport::Transcript m_texts;
};

// One side: its line, the bridge pair that carries its audio and the keys.
struct Side {
  const char* name = "";
  uint32_t id = 0;
  int lineNo = 0;    // the controller's line of its call
  int audioPair = 0; // the bridge pair of its audio
  unsigned audioPort = 0;
  std::vector<unsigned char> audioKey; // the bridge's own key for it
  int videoPair = 0;                   // the bridge pair of its video
  unsigned videoPort = 0;
  std::vector<unsigned char> videoKey;
  int playout = 0; // its sink: 0 nullsink, 1 othersink
  AppLine* line = nullptr;
};

constexpr int kDesktopW = 800, kDesktopH = 600;

class WholeCall : public ::testing::Test {
protected:
  // Whether the case gets a shared desktop (before the service starts).
  virtual bool sharesScreen() const {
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
    pulse.startToneMicrophone(toneHz);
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
    b.audioPort =
        static_cast<unsigned>(DPServer::uintField(bridge->waitEvent("\"ev\":\"opened\""), "port"));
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

  // The side's voice channel (null until its call has one).
  boost::shared_ptr<kvx::VoE::Channel> voiceChannel(Side& s) {
    return onHost([&s] {
      boost::shared_ptr<kvx::VoE::Channel> found;
      for (const auto& session : kvx::OLCManager::instance()->clientSessions(s.line))
        if (const auto d = kvx::OLCManager::instance()->mediaDispatcherBySession(session))
          if (const auto c = boost::dynamic_pointer_cast<kvx::VoE::Channel>(d->engine(1)))
            found = c;
      return found;
    });
  }
  // Places the side's call with audio: the controller rings, the test keys
  // the bridge pair with the key the offer named, then lets the answer go.
  void call(Side& s) {
    sbc.command("callee {\"connectionId\":" + std::to_string(s.id) +
                ",\"confirm\":true,\"audio\":{\"port\":" + std::to_string(s.audioPort) +
                ",\"key\":\"" + kvx::base64_encode(s.audioKey) + "\"" +
                (audioCodec.empty() ? "" : ",\"codec\":\"" + audioCodec + "\"") +
                "},\"video\":{\"port\":" + std::to_string(s.videoPort) + ",\"key\":\"" +
                kvx::base64_encode(s.videoKey) + "\"}" + vistrel +
                (vqrKey.empty() ? "" : ",\"vqr\":\"" + vqrKey + "\"") + "}");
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
      // The clock of the audio the side receives, for the jitter the
      // bridge measures of it (8 kHz, the bridge's own default, for the
      // static audio payloads).
      if (audioCodec == "opus") how += ",\"clockRate\":48000";
    }
    ASSERT_TRUE(bridge->commandOk(
        "{\"cmd\":\"set\",\"pair\":" + std::to_string(video ? s.videoPair : s.audioPair) + "," +
        how + ",\"srtpKey\":\"" + hexOf(clientKey) + "\",\"bridgeKey\":\"" + hexOf(own) + "\"}"))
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
  // A number of one of the bridge's answers ("name":12.5; -1 when absent).
  static double numberField(const std::string& json, const std::string& name) {
    const std::string key = "\"" + name + "\":";
    const size_t at = json.find(key);
    if (at == std::string::npos) return -1;
    const char* from = json.c_str() + at + key.size();
    char* end = nullptr;
    const double v = std::strtod(from, &end);
    return end == from ? -1 : v;
  }
  // The interarrival jitter of the audio the bridge sent the side, as the
  // packets left it (the sender's irregularity and the way's delays, all
  // the side's receiver meets but its own scheduling); `reset` starts the
  // bridge's figures afresh after this answer. `beforeOther`: the figures
  // as they stood when the first packet of another source left after the
  // stream's (-1 until one did), where a receiver closes its own.
  struct LeavingJitter {
    std::string json;
    double meanMs = -1, smoothedMs = -1, smoothedMeanMs = -1, smoothedMinMs = -1,
           smoothedMaxMs = -1, packets = -1;
  };
  LeavingJitter leavingJitter(const Side& s, bool reset = false, bool beforeOther = false) {
    LeavingJitter j;
    j.json = bridge->command("{\"cmd\":\"sendJitter\",\"pair\":" + std::to_string(s.audioPair) +
                             (reset ? ",\"reset\":true}" : "}"));
    std::string from = j.json;
    if (beforeOther) {
      const size_t at = from.find("\"beforeOther\":{");
      from = at == std::string::npos ? std::string() : from.substr(at);
    }
    j.meanMs = numberField(from, "meanMs");
    j.smoothedMs = numberField(from, "smoothedMs");
    j.smoothedMeanMs = numberField(from, "smoothedMeanMs");
    j.smoothedMinMs = numberField(from, "smoothedMinMs");
    j.smoothedMaxMs = numberField(from, "smoothedMaxMs");
    j.packets = numberField(from, "packets");
    return j;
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

  // What the microphone plays, and the codec the controller answers with
  // (empty: the first offered); a suite sets them before SetUp.
  int toneHz = 440;
  std::string audioCodec;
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
  // The voice-quality report key the controller's welcome names ("" none:
  // the lines keep no report).
  std::string vqrKey;
  std::unique_ptr<ssetest::SharedDesktop> desktop;
  ssetest::RecordingAgent presenterAgent, viewerAgent;
};

} // namespace wholecall
