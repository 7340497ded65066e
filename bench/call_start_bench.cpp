// From startCall to the first decoded audio frame and the first decoded
// video frame of a call, on the real VoIP service (its sessions, media
// dispatchers, voice and video channels, SIP engine and WebSocket
// signalling). Nothing waits for the benchmark: the scripted border
// controller answers each call at once (welcome, 180, 200 with the SDP
// answer built from the offer), its RT bridge joins the caller to a
// conference with one other attendee who sends video, and the scripted media
// bridge echoes the caller's audio and forwards the other attendee's video
// as the caller's configuration asks. The private PulseAudio daemon plays
// the call (its microphone a tone). Plain RTP: the bridge is keyed by the
// test from each offer otherwise, which would hold the answer back.
//
// Reported (milliseconds, medians of the calls): the call established
// (ST_Active), the first decoded audio frame (the voice channel's decoded
// samples), the first decoded video frame of the other attendee (the video
// facade's agent). No target; the figures go on the issue.

#include "MediaDispatcher.h"
#include "OLCManager.h"
#include "SignallingSettings.h"
#include "ViE/Types.h"
#include "VideoEngine.h"
#include "VoE/Channel.h"
#include "VoIPClient.h"
#include "VoIPService.h"

#include "ASIO/Processor.h"
#include "support/DPServer.h"
#include "support/Process.h"
#include "support/PulseAudio.h"

#include <benchmark/benchmark.h>

#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The bridge's ids of the caller and of the attendee who sends video.
const uint32_t kCaller = 0x4a11, kSender = 0x5b22;
const int kW = 320, kH = 180;

std::string peer(const std::string& relative) {
  return std::string(VX_SOURCE_DIR) + "/tests/peers/" + relative;
}

template <class Fn> auto onLoop(ASIO::Processor& loop, Fn fn) -> decltype(fn()) {
  std::packaged_task<decltype(fn())()> task(std::move(fn));
  auto result = task.get_future();
  boost::asio::post(loop.ioService(), [&task] { task(); });
  return result.get();
}

// A line that notes when its call is established.
class Line : public kvx::VoIPClient {
public:
  void onCallStarted(ErrorCode) override {}
  void onCallHungUp(ErrorCode) override {}
  void onCallStateChanged(State s, bool) override {
    if (s == ST_Active && !active.load()) active.store(Clock::now().time_since_epoch().count());
    if (s == ST_Terminated) ended.store(true);
  }
  void onMediaStateChanged(MediaType, State) override {}
  std::atomic<Clock::rep> active{0};
  std::atomic<bool> ended{false};
};

// Notes when the first frame of the sender reaches the facade's agent.
class FirstFrame : public kvx::VideoEngine::Agent {
public:
  void onVideoFramesAvailable(const std::map<unsigned, boost::shared_ptr<kvx::ViE::Frame>>& frames,
                              unsigned) override {
    if (at.load()) return;
    for (const auto& f : frames)
      if (f.second && f.second->ownerID() == kSender) {
        at.store(Clock::now().time_since_epoch().count());
        return;
      }
  }
  void onVideoStreamingStatusChanged(bool) override {}
  void onVideoPresentersChainUpdated(kvx::ViE::ViewLayout, const std::vector<unsigned>&,
                                     unsigned long) override {}
  void onVideoPresentersStackUpdated(kvx::ViE::ViewLayout, unsigned) override {}
  void onVideoRewindingEnded() override {}
  void onVideoOveruseDetected(int) override {}
  void onStartCaptureDeviceFailure(const kvx::ViE::Device&, const kvx::ViE::DevCapability&,
                                   bool) override {}
  std::atomic<Clock::rep> at{0};
};

// The scripted border controller (tests/peers/ws2sip/sbc.js --multi).
class Controller {
public:
  Controller() {
    m_process.start({"node", peer("ws2sip/sbc.js"), "--multi"});
    const std::string line = m_process.waitForLine("listening ", 10s);
    if (line.empty()) throw std::runtime_error("the border controller did not start");
    port = static_cast<unsigned>(std::stoul(line.substr(line.find(' ') + 1)));
  }
  ~Controller() { m_process.stop(); }
  // Writes one command and waits for its "done" report.
  void command(const std::string& text) {
    const std::string done = "done " + text.substr(0, text.find(' '));
    const size_t before = count(done);
    m_process.writeStdin(text.data(), text.size());
    m_process.writeStdin("\n", 1);
    for (const Clock::time_point end = Clock::now() + 10s; Clock::now() < end;) {
      if (count(done) > before) return;
      std::this_thread::sleep_for(1ms);
    }
    throw std::runtime_error("the border controller did not take: " + text);
  }
  unsigned port = 0;

private:
  size_t count(const std::string& line) const {
    const std::string out = m_process.output();
    size_t n = 0;
    for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1))
      if (at == 0 || out[at - 1] == '\n') ++n;
    return n;
  }
  testsupport::Process m_process;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double msSince(Clock::rep t0, Clock::rep t) {
  return std::chrono::duration<double, std::milli>(Clock::duration(t - t0)).count();
}

void BM_StartCallToFirstDecodedFrames(benchmark::State& state) {
  const std::string missing = testsupport::PulseAudio::missingTools();
  if (!missing.empty()) {
    state.SkipWithError(("needs PulseAudio tools: " + missing).c_str());
    return;
  }
  kvx::SignallingSettings settings;
  settings.threadPriority = 0;
  kvx::SignallingSettings::set(settings);
  unsetenv("WS_SID");
  unsetenv("WS_KEY");
  setenv("VX_SECURE_MEDIA", "NO", 1);

  testsupport::PulseAudio pulse;
  pulse.start();
  pulse.startToneMicrophone(440, 600);
  testsupport::DPServer bridge(peer("media/bridge.js"));
  bridge.start();
  // Pair 1: the caller's audio, echoed. Then the sender's audio (taken in
  // silence) and a video pair each.
  const unsigned callerAudio = bridge.port();
  std::vector<unsigned> ports;
  for (int i = 0; i < 3; ++i) {
    const size_t mark = bridge.eventCount();
    bridge.commandOk(R"({"cmd":"open"})");
    ports.push_back(static_cast<unsigned>(testsupport::DPServer::uintField(
        bridge.waitEvent("\"ev\":\"opened\"", 10s, mark), "port")));
  }
  const unsigned senderAudio = ports[0], callerVideo = ports[1], senderVideo = ports[2];
  bridge.commandOk(R"({"cmd":"set","pair":1,"mode":"echo"})");
  bridge.commandOk(R"({"cmd":"set","pair":2,"mode":"sink"})");
  bridge.commandOk(
      "{\"cmd\":\"set\",\"pair\":3,\"mode\":\"video\",\"sid\":" + std::to_string(kCaller) + "}");
  bridge.commandOk(
      "{\"cmd\":\"set\",\"pair\":4,\"mode\":\"video\",\"sid\":" + std::to_string(kSender) + "}");
  Controller sbc;
  const std::string base = "ws://127.0.0.1:" + std::to_string(sbc.port) + "/";

  ASIO::Processor host("BenchHost");
  host.start();
  onLoop(host, [&] {
    kvx::VoIPService::instance()->start(&host.ioService(), "");
    return 0;
  });

  // The sender: in the call with audio and video before the caller comes,
  // handing in a new picture every 33 ms through its video facade.
  sbc.command("callee {\"connectionId\":" + std::to_string(kSender) +
              ",\"audio\":{\"port\":" + std::to_string(senderAudio) +
              "},\"video\":{\"port\":" + std::to_string(senderVideo) + "}}");
  std::unique_ptr<Line> sender(onLoop(host, [&] {
    Line* l = new Line();
    l->setSBCURL(base);
    kvx::VideoEngine* v = l->videoEngine();
    kvx::ViE::DevCapability own(kW, kH);
    own.fps = 30;
    own.rawFormat = kvx::ViE::RawFormat::I420;
    v->setExternalDevCapability(own);
    v->enableExternalCapture(true, kvx::ViE::FrameBuffer());
    v->update();
    l->addMedia({kvx::VoIPClient::MediaInfo(kvx::VoIPClient::MT_Audio, -1),
                 kvx::VoIPClient::MediaInfo(kvx::VoIPClient::MT_Video, -1)});
    kvx::VoIPClient::CallInfo info;
    info.toNumber = "899";
    info.userNumber = "102";
    l->startCall(info);
    return l;
  }));
  for (const Clock::time_point end = Clock::now() + 20s;
       Clock::now() < end && !sender->active.load();)
    std::this_thread::sleep_for(5ms);
  if (!sender->active.load()) {
    state.SkipWithError("the sender's call was not established");
    onLoop(host, [&] {
      sender.reset();
      kvx::VoIPService::instance()->stop();
      kvx::VoIPService::cleanup();
      return 0;
    });
    host.stop(true);
    return;
  }
  std::atomic<bool> feeding{true};
  std::thread feeder([&] {
    std::vector<uint8_t> picture(kW * kH * 3 / 2);
    for (unsigned n = 0; feeding.load(); ++n) {
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
          picture[y * kW + x] = static_cast<uint8_t>((x + y + 4 * n) & 0xFF);
      std::fill(picture.begin() + kW * kH, picture.end(), 128);
      onLoop(host, [&] {
        return sender->videoEngine()->onExternalCaptureFrame(picture.data(),
                                                             static_cast<unsigned>(picture.size()),
                                                             kvx::ViE::RawFormat::I420, kW, kH);
      });
      std::this_thread::sleep_for(33ms);
    }
  });

  std::vector<double> active, audio, video;
  for (auto _ : state) {
    // The caller's answer: audio echoed, video forwarded, and the RT bridge
    // that tells it who is there (the sender, with video) right after the 200.
    sbc.command("callee {\"connectionId\":" + std::to_string(kCaller) +
                ",\"audio\":{\"port\":" + std::to_string(callerAudio) +
                "},\"video\":{\"port\":" + std::to_string(callerVideo) +
                "},\"rt\":{\"version\":\"4.0.188\",\"ownId\":" + std::to_string(kCaller) +
                ",\"attendees\":[{\"id\":" + std::to_string(kSender) +
                ",\"name\":\"Sender\",\"media\":\"audio,video\",\"role\":\"Speaker\"}]}"
                ",\"join\":true}");
    FirstFrame frames;
    std::unique_ptr<Line> caller;
    Clock::rep t0 = 0;
    onLoop(host, [&] {
      caller.reset(new Line());
      caller->setSBCURL(base);
      caller->videoEngine()->setAgent(&frames);
      caller->addMedia({kvx::VoIPClient::MediaInfo(kvx::VoIPClient::MT_Audio, -1),
                        kvx::VoIPClient::MediaInfo(kvx::VoIPClient::MT_Video, -1)});
      kvx::VoIPClient::CallInfo info;
      info.toNumber = "899";
      info.userNumber = "101";
      t0 = Clock::now().time_since_epoch().count();
      caller->startCall(info);
      return 0;
    });
    // The voice channel's decoded samples, read on the host loop as the
    // media dispatcher reads its levels.
    Clock::rep firstAudio = 0;
    const Clock::time_point until = Clock::now() + 30s;
    while (Clock::now() < until && (!firstAudio || !frames.at.load())) {
      if (!firstAudio && onLoop(host, [&] {
            const auto sessions = kvx::OLCManager::instance()->clientSessions(caller.get());
            for (const auto& s : sessions)
              if (const auto d = kvx::OLCManager::instance()->mediaDispatcherBySession(s))
                if (const auto c = boost::dynamic_pointer_cast<kvx::VoE::Channel>(d->engine(1)))
                  if (c->decodedSamples() > 0) return true;
            return false;
          }))
        firstAudio = Clock::now().time_since_epoch().count();
      std::this_thread::sleep_for(1ms);
    }
    if (!firstAudio || !frames.at.load() || !caller->active.load()) {
      state.SkipWithError("the call did not bring audio and video within 30 s");
      onLoop(host, [&] {
        caller.reset();
        return 0;
      });
      break;
    }
    active.push_back(msSince(t0, caller->active.load()));
    audio.push_back(msSince(t0, firstAudio));
    video.push_back(msSince(t0, frames.at.load()));
    onLoop(host, [&] {
      caller->videoEngine()->setAgent(nullptr);
      caller->hangUpCall(true, true);
      return 0;
    });
    for (const Clock::time_point end = Clock::now() + 10s;
         Clock::now() < end && !caller->ended.load();)
      std::this_thread::sleep_for(5ms);
    onLoop(host, [&] {
      caller.reset();
      return 0;
    });
  }
  state.counters["active_ms"] = median(active);
  state.counters["first_audio_ms"] = median(audio);
  state.counters["first_video_ms"] = median(video);

  feeding.store(false);
  feeder.join();
  onLoop(host, [&] {
    sender->hangUpCall(true, true);
    sender.reset();
    kvx::VoIPService::instance()->stop();
    kvx::VoIPService::cleanup();
    return 0;
  });
  host.stop(true);
  unsetenv("VX_SECURE_MEDIA");
}

} // namespace

BENCHMARK(BM_StartCallToFirstDecodedFrames)->Iterations(9)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
