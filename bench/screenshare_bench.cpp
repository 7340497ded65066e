// A 1920 x 1080 screen with changing regions (typing, a scrolling terminal,
// a 320 x 240 video-like area) from a host stream to a participant stream
// over real DP sessions (the scripted server, each client on its own loop),
// against the same frames through the screen encoder and decoder in one
// process, in the same run. Reported: frames per second of both, their ratio
// (target at least 0.8), and the latency from putImage to the decoded image
// (target: 95 % of frames within one 40 ms capture period).
//
// The second benchmark sends the same frames through two in-call
// screen-sharing engines (kvx::SSE::Engine behind its facade): the host's
// capture stream takes each frame from a capture thread whose capture module
// hands out the generated screen, over the engines' TLS links to the same
// server, into the participant's agent; against the client-level path above
// in the same run (target: at least 0.9 of its frame rate), each measured on
// the process's CPU time per frame as well as on the wall clock.

#include "ASIO/Processor.h"
#include "DP/KVXStream.h"
#include "DP/SessionImpl.h"
#include "KVXDesktopCaptureThread.h"
#include "KVXScreenImage.h"
#include "SSE/Engine.h"
#include "SSE/Streams.h"
#include "ScreenDecoder.h"
#include "ScreenEncoder.h"
#include "ScreenSharingEngine.h"
#include "Utils/HRClock.h"
#include "Utils/SOM.h"
#include "Vistrel/AClient.h"
#include "Vistrel/AHostStream.h"
#include "Vistrel/AParticipantStream.h"
#include "Vistrel/TaskThread.h"
#include "VoIPSession.h"

#include "support/DPServer.h"
#include "support/ScopedEnv.h"
#include "support/ScreenContent.h"
#include "support/TempDir.h"
#include "support/TestCA.h"

#include <benchmark/benchmark.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <future>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using testsupport::Screen;

const int kW = 1920, kH = 1080;
const int kFrames = 120;
const int kWindow = 3;

uint64_t nowUs() {
  return Utils::HRClock::nsec64() / 1000;
}

// The frame number in the top-left block: three 5-bit fields of n + 1 in one
// flat colour, which the codec keeps exactly (never black, which the codec
// turns into blue 1).
uint32_t tagColour(int frame) {
  const int n = frame + 1;
  return 0xFF000000u | static_cast<uint32_t>((n & 31) << 3) << 16 |
         static_cast<uint32_t>(((n >> 5) & 31) << 3) << 8 |
         static_cast<uint32_t>(((n >> 10) & 31) << 3);
}
int tagOf(uint32_t px) {
  return static_cast<int>(((px >> 19) & 31) | ((px >> 11) & 31) << 5 | ((px >> 3) & 31) << 10) - 1;
}

// The screen of frame n, changed in place from frame n - 1.
class Frames {
public:
  Frames() : m_base(testsupport::desktop(kW, kH, 11)) {}
  void make(Screen& s, int n) {
    if (s.w != kW) s = m_base;
    // Typing: two more glyphs each frame in the editor area.
    testsupport::glyphRows(s, 120, 140, 640, 240, 0xFF101010u, 0xFFFAFAFAu, 5, 2 * n);
    // Scrolling terminal: rows move up by 12 pixels, a new line below.
    const int tx = 1000, ty = 620, tw = 760, th = 360, step = 12;
    for (int y = ty; y < ty + th - step; ++y)
      std::memmove(&s.at(tx, y), &s.at(tx, y + step), static_cast<size_t>(tw) * 4);
    testsupport::glyphRows(s, tx, ty + th - step, tw, step, 0xFFD0D0D0u, 0xFF202020u, 100 + n);
    // Video: a new 320 x 240 picture each frame.
    testsupport::photo(s, 1300, 120, 320, 240, 1000 + n, 12);
    testsupport::fillRect(s, 0, 0, 32, 32, tagColour(n));
  }

private:
  Screen m_base;
};

// In process: the same frames through encoder and decoder, one thread.
double inProcessFps(std::vector<double>* frameMs) {
  Frames gen;
  Screen s;
  std::unique_ptr<kvx::ScreenEncoder> enc = kvx::createScreenEncoder();
  enc->setResolution(kW, kH);
  enc->setBlockSize(32);
  std::vector<uint8_t> meta, block;
  enc->getInfoBlock(meta);
  std::unique_ptr<kvx::ScreenDecoder> dec = kvx::createScreenDecoder();
  dec->init(meta);
  uint64_t total = 0;
  for (int n = 0; n < kFrames; ++n) {
    gen.make(s, n);
    const uint64_t t0 = nowUs();
    enc->putImage(s.bytes(), s.stride(), kvx::Rect());
    int id = 0;
    kvx::Rect r;
    while (enc->getBlock(id, block))
      dec->putBlock(id, block, r);
    dec->putBlock(0, nullptr, 0, r);
    uint8_t* buf = nullptr;
    int stride = 0, w = 0, h = 0;
    std::vector<kvx::Rect> rects;
    dec->getScreenBuffer(buf, stride, w, h, rects);
    const uint64_t us = nowUs() - t0;
    if (n > 0) total += us; // the first, full frame is the warm-up
    if (frameMs) frameMs->push_back(us / 1000.0);
  }
  return (kFrames - 1) * 1e6 / static_cast<double>(total);
}

// Over sessions.

struct Timing {
  std::vector<uint64_t> putUs = std::vector<uint64_t>(kFrames, 0);
  std::vector<uint64_t> shownUs = std::vector<uint64_t>(kFrames, 0);
  std::atomic<int> encoded{-1};
  std::atomic<int> shown{-1};
};

class BenchHost : public Vistrel::AHostStream {
public:
  BenchHost(Vistrel::AClient* c) : AHostStream(c, "bench") {}
  void app_fixUpPainter() override {}
};

class BenchParticipant : public Vistrel::AParticipantStream {
public:
  BenchParticipant(Vistrel::AClient* c, Timing& t) : AParticipantStream(c), m_t(t) {}
  void app_onNewImageReceived() override {
    const Vistrel::Decoder::Image& img = decoder().image();
    uint32_t px;
    std::memcpy(&px, img.pixels, 4);
    const int n = tagOf(px);
    if (n < 0 || n >= kFrames || m_t.shownUs[n] != 0) return;
    m_t.shownUs[n] = nowUs();
    m_t.shown.store(n);
  }

private:
  Timing& m_t;
};

class BenchClient : public Vistrel::AClient {
public:
  BenchClient(boost::asio::io_context& ioc, Timing* t, Vistrel::ATaskThread* codec)
      : AClient(ioc), m_t(t), m_codec(codec) {}
  Vistrel::ADPStream* createParticipantStream(DP::KVXStream* kvx, uint32_t) override {
    BenchParticipant* p = new BenchParticipant(this, *m_t);
    p->setAppThread(m_codec.get());
    p->attachKVXStream(kvx);
    participant = p;
    return p;
  }
  RefObj::Ptr<BenchParticipant> participant;

private:
  Timing* m_t;
  RefObj::Ptr<Vistrel::ATaskThread> m_codec;
};

template <class Loop, class Fn> auto onLoop(Loop& loop, Fn fn) -> decltype(fn()) {
  std::packaged_task<decltype(fn())()> task(std::move(fn));
  auto result = task.get_future();
  boost::asio::post(loop.ioService(), [&task] { task(); });
  return result.get();
}

bool waitUntil(const std::function<bool()>& pred, int seconds = 20) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

struct SessionResult {
  double fps = 0;
  double cpuMsPerFrame = 0; // the whole process's CPU time
  std::vector<double> latencyMs;
  bool ok = false;
};

double processCpuMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Pushes the frames with at most kWindow on their way; put(n, screen) hands
// frame n to the host side, which stores t.putUs[n] and then t.encoded.
template <class Put> void pushFrames(Timing& t, Screen* buffers, Put put, SessionResult& out) {
  Frames gen;
  bool ok = true;
  const double cpu0 = processCpuMs();
  for (int n = 0; n < kFrames && ok; ++n) {
    Screen& s = buffers[n % (kWindow + 1)];
    // The buffer's previous frame must have been encoded.
    ok = waitUntil([&] { return t.encoded.load() >= n - (kWindow + 1); });
    gen.make(s, n);
    // At most three frames on the way to the participant, as when a
    // capture every 40 ms meets a slower moment of the link.
    ok = ok && waitUntil([&] { return t.shown.load() >= n - kWindow; });
    put(n, s);
  }
  // The last frame again when it does not arrive, as the next capture of an
  // unchanged screen would give it (now and then the encoder leaves the last
  // of a fast run unsent until something follows).
  for (int again = 0; ok && again < 10 && t.shown.load() < kFrames - 1; ++again) {
    if (!waitUntil([&] { return t.shown.load() >= kFrames - 1; }, 2)) {
      std::fprintf(stderr, "screenshare: the last frame again (%d shown)\n", t.shown.load());
      put(kFrames - 1, buffers[(kFrames - 1) % (kWindow + 1)]);
    }
  }
  ok = ok && t.shown.load() >= kFrames - 1;
  const double cpu1 = processCpuMs();
  if (!ok) {
    std::fprintf(stderr, "screenshare: stuck at %d encoded, %d shown\n", t.encoded.load(),
                 t.shown.load());
    return;
  }
  out.fps = (kFrames - 1) * 1e6 / static_cast<double>(t.shownUs[kFrames - 1] - t.putUs[1]);
  out.cpuMsPerFrame = (cpu1 - cpu0) / kFrames;
  for (int n = 1; n < kFrames; ++n)
    if (t.shownUs[n]) out.latencyMs.push_back((t.shownUs[n] - t.putUs[n]) / 1000.0);
  out.ok = true;
}

SessionResult overSessions() {
  SessionResult out;
  Utils::SOM::instance()->initAll();
  ::setenv("VX_DP_P2PPORT", "0", 1);
  testsupport::DPServer server;
  server.start();
  Timing t;
  ASIO::Processor hostLoop("HOST"), viewLoop("VIEW");
  hostLoop.start();
  viewLoop.start();
  RefObj::Ptr<Vistrel::StdTaskThread> codec(new Vistrel::StdTaskThread("KVXCodec"),
                                            RefCounting::Adopt);
  RefObj::Ptr<Vistrel::StdTaskThread> capture(new Vistrel::StdTaskThread("Capture"),
                                              RefCounting::Adopt);
  codec->start();
  capture->start();
  RefObj::Ptr<BenchClient> host = onLoop(hostLoop, [&] {
    RefObj::Ptr<BenchClient> c(new BenchClient(hostLoop.ioService(), &t, codec.get()),
                               RefCounting::Adopt);
    c->myNodeName = "3001:host";
    c->mySessionId = 3001;
    c->keepSessionCached = false;
    c->connect("127.0.0.1", server.port(), "bench");
    return c;
  });
  RefObj::Ptr<BenchClient> view = onLoop(viewLoop, [&] {
    RefObj::Ptr<BenchClient> c(new BenchClient(viewLoop.ioService(), &t, codec.get()),
                               RefCounting::Adopt);
    c->myNodeName = "3002:view";
    c->mySessionId = 3002;
    c->keepSessionCached = false;
    c->connect("127.0.0.1", server.port(), "bench");
    return c;
  });
  waitUntil([&] {
    return onLoop(hostLoop, [&] { return host->conferenceId() != 0; }) &&
           onLoop(viewLoop, [&] { return view->conferenceId() != 0; });
  });
  RefObj::Ptr<BenchHost> stream = onLoop(hostLoop, [&] {
    RefObj::Ptr<BenchHost> h(new BenchHost(host.get()), RefCounting::Adopt);
    h->setAppThread(capture.get());
    host->startStream(h.get());
    return h;
  });
  const bool bound = waitUntil([&] {
    std::promise<bool> p;
    capture->postTask([&] { p.set_value(stream->appKvxStream() != nullptr); });
    return p.get_future().get() && onLoop(viewLoop, [&] { return view->participant != nullptr; });
  });
  Screen buffers[kWindow + 1]; // outlive the capture thread's queued frames
  if (bound) {
    pushFrames(
        t, buffers,
        [&](int n, Screen& s) {
          ARGB::ImageView v;
          v.data = s.bytes();
          v.stride = s.stride();
          v.width = s.w;
          v.height = s.h;
          capture->postTask([&t, &stream, v, n] {
            t.putUs[n] = nowUs();
            stream->encoder().putImage(v, true, false);
            t.encoded.store(n);
          });
        },
        out);
  }
  onLoop(hostLoop, [&] {
    host->disconnect();
    stream.reset();
    return 0;
  });
  onLoop(viewLoop, [&] {
    view->participant.reset();
    view->disconnect();
    return 0;
  });
  capture->doSync();
  codec->doSync();
  onLoop(hostLoop, [&] {
    host.reset();
    return 0;
  });
  onLoop(viewLoop, [&] {
    view.reset();
    return 0;
  });
  capture->stop(true);
  codec->stop(true);
  waitUntil([] { return DP::SessionImpl::s_count.load() == 0; });
  hostLoop.stop(true);
  viewLoop.stop(true);
  server.stop();
  return out;
}

// Through the in-call engines.

// The capture thread of the host engine's capture stream: a worker of its
// own, ticked by the benchmark; its capture module hands out the frame set
// before the tick.
class FrameModule : public CustomCaptureModule {
public:
  void release() override {}
  KVXScreenImage* capture(SILConfig*) override { return current ? &image : nullptr; }
  void set(Screen& s) {
    image.pixels = reinterpret_cast<uint32_t*>(s.bytes());
    image.width = static_cast<uint32_t>(s.w);
    image.height = static_cast<uint32_t>(s.h);
    image.stride = static_cast<uint32_t>(s.stride());
    current = true;
  }
  KVXScreenImage image;
  bool current = false;
};

class FrameCaptureThread : public KVXDesktopCaptureThread {
public:
  FrameCaptureThread() : KVXDesktopCaptureThread(nullptr), m_work(m_io.get_executor()) {
    m_thread = std::thread([this] { m_io.run(); });
  }
  ~FrameCaptureThread() override { stopDCT(); }
  void startDCT() override {}
  void stopDCT() override {
    m_work.reset();
    if (m_thread.joinable()) m_thread.join();
  }
  void postCall(const boost::function<void()>& fn) override { boost::asio::post(m_io, fn); }
  void getCursorInfo(CursorInfo&) override {}
  bool getCursorShape(CursorShapeInfo&) override { return false; }

private:
  boost::asio::io_context m_io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work;
  std::thread m_thread;
};

class FrameAgent : public kvx::ScreenSharingEngine::Agent {
public:
  explicit FrameAgent(Timing* t) : m_t(t) {}
  void onKVXStreamStarted(uint32_t) override { started.fetch_add(1); }
  void onRemotePainterID(uint32_t) override {}
  void onKVXStreamStopped(uint32_t) override {}
  void onKVXDataAvailable(const char*, int, uint32_t) override {}
  void onKVXPropertyChanged(uint32_t, const char*, int) override {}
  void onCursor(const kvx::ScreenSharingEngine::Points&) override {}
  void onNewScreenDecoded(Vistrel::Decoder::Image& img) override {
    if (!m_t || !img.pixels) return;
    uint32_t px;
    std::memcpy(&px, img.pixels, 4);
    const int n = tagOf(px);
    if (n < 0 || n >= kFrames || m_t->shownUs[n] != 0) return;
    m_t->shownUs[n] = nowUs();
    m_t->shown.store(n);
  }
  void onPainterReady(RefObj::Ptr<WhiteBoard::Painter>&) override {}
  void onWhiteBoardImageChanged() override {}
  std::atomic<int> started{0};

private:
  Timing* m_t;
};

// The TLS DP server and the trust store the engines check it against.
struct TlsServer {
  TlsServer()
      : ca(dir.file("ca"), "VX Bench Root"),
        cert(ca.issue("dp", "localhost", {"DNS:localhost", "IP:127.0.0.1"})) {
    const std::string empty = dir.file("empty");
    ::mkdir(empty.c_str(), 0700);
    certFile.reset(new testsupport::ScopedEnv("SSL_CERT_FILE", ca.certFile().c_str()));
    certDir.reset(new testsupport::ScopedEnv("SSL_CERT_DIR", empty.c_str()));
    server.start({"--starttls", cert.chainFile, cert.keyFile});
  }
  testsupport::TempDir dir;
  testsupport::TestCA ca;
  testsupport::TestCA::Cert cert;
  std::unique_ptr<testsupport::ScopedEnv> certFile, certDir;
  testsupport::DPServer server;
};

SessionResult overEngines() {
  SessionResult out;
  Utils::SOM::instance()->initAll();
  ::setenv("VX_DP_P2PPORT", "0", 1);
  TlsServer tls;
  Timing t;
  FrameModule module;
  FrameCaptureThread* dct = new FrameCaptureThread();
  dct->setCCM(&module);
  KVXDesktopCaptureThread::setGlobalCaptureThread(dct);
  ASIO::Processor hostLoop("HOST"), viewLoop("VIEW");
  hostLoop.start();
  viewLoop.start();
  const uint32_t kHost = 3001, kView = 3002, kConference = 4242;
  FrameAgent hostAgent(nullptr), viewAgent(&t);
  const boost::asio::ip::tcp::endpoint ep(boost::asio::ip::address_v4::loopback(),
                                          static_cast<unsigned short>(tls.server.port()));
  auto make = [&](ASIO::Processor& loop, uint32_t me, FrameAgent* agent) {
    return onLoop(loop, [&] {
      auto f = std::make_shared<kvx::ScreenSharingEngine>(
          loop.ioService(), boost::shared_ptr<kvx::VoIPSession>(new kvx::VoIPSession()));
      f->engine()->keepSessionCached = false;
      f->setAgent(agent, kConference);
      f->start(me, ep, boost::asio::ip::tcp::endpoint(), "", "localhost");
      f->onBroadcasterChanged(kHost, 0);
      return f;
    });
  };
  std::shared_ptr<kvx::ScreenSharingEngine> host = make(hostLoop, kHost, &hostAgent);
  std::shared_ptr<kvx::ScreenSharingEngine> view = make(viewLoop, kView, &viewAgent);
  // Both streams bound: each agent heard its start.
  const bool bound = waitUntil([&] { return hostAgent.started > 0 && viewAgent.started > 0; });
  Screen buffers[kWindow + 1];
  if (bound) {
    pushFrames(
        t, buffers,
        [&](int n, Screen& s) {
          dct->postCall([&t, &module, &s, dct, n] {
            module.set(s);
            t.putUs[n] = nowUs();
            dct->onTimerTick();
            t.encoded.store(n);
          });
        },
        out);
  } else {
    std::fprintf(stderr, "screenshare: the engines' streams did not start (%s)\n",
                 tls.server.log().c_str());
  }
  onLoop(hostLoop, [&] {
    host.reset();
    return 0;
  });
  onLoop(viewLoop, [&] {
    view.reset();
    return 0;
  });
  kvx::SSE::KVXCodecThread::s_instance->doSync();
  waitUntil([] { return DP::SessionImpl::s_count.load() == 0; });
  KVXDesktopCaptureThread::setGlobalCaptureThread(nullptr);
  dct->stopDCT();
  KVXDesktopCaptureThread::destroyInstance(dct);
  hostLoop.stop(true);
  viewLoop.stop(true);
  tls.server.stop();
  return out;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

void BM_ScreenShareOverSessions(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<double> refFrames;
    const double ref = inProcessFps(&refFrames);
    const SessionResult net = overSessions();
    if (!net.ok) {
      state.SkipWithError("the frames did not reach the participant");
      return;
    }
    const double within40 = std::count_if(net.latencyMs.begin(), net.latencyMs.end(),
                                          [](double ms) { return ms <= 40; }) /
                            static_cast<double>(net.latencyMs.size());
    state.counters["fps_in_process"] = ref;
    state.counters["fps_sessions"] = net.fps;
    state.counters["x_in_process"] = net.fps / ref;
    state.counters["latency_p50_ms"] = percentile(net.latencyMs, 0.5);
    state.counters["latency_p95_ms"] = percentile(net.latencyMs, 0.95);
    state.counters["within_40ms"] = within40;
    std::fprintf(stderr,
                 "screenshare: in-process %.1f fps, over sessions %.1f fps (x%.2f); latency p50 "
                 "%.1f ms, p95 %.1f ms, %.0f %% within 40 ms\n",
                 ref, net.fps, net.fps / ref, percentile(net.latencyMs, 0.5),
                 percentile(net.latencyMs, 0.95), within40 * 100);
  }
}
BENCHMARK(BM_ScreenShareOverSessions)->Iterations(1)->Unit(benchmark::kMillisecond);

// Both paths alternately, five times each; medians of frame rate and CPU
// time per frame.
void BM_ScreenShareThroughEngines(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<double> fpsRef, fpsEng, cpuRef, cpuEng, ratioFps, ratioCpu;
    for (int round = 0; round < 5; ++round) {
      const SessionResult ref = overSessions();
      const SessionResult eng = overEngines();
      if (!ref.ok || !eng.ok) {
        state.SkipWithError("the frames did not reach the participant");
        return;
      }
      fpsRef.push_back(ref.fps);
      fpsEng.push_back(eng.fps);
      cpuRef.push_back(ref.cpuMsPerFrame);
      cpuEng.push_back(eng.cpuMsPerFrame);
      ratioFps.push_back(eng.fps / ref.fps);
      ratioCpu.push_back(ref.cpuMsPerFrame / eng.cpuMsPerFrame);
    }
    state.counters["fps_client_level"] = median(fpsRef);
    state.counters["fps_engines"] = median(fpsEng);
    state.counters["x_fps"] = median(ratioFps);
    state.counters["cpu_ms_frame_client_level"] = median(cpuRef);
    state.counters["cpu_ms_frame_engines"] = median(cpuEng);
    state.counters["x_cpu"] = median(ratioCpu);
    std::fprintf(stderr,
                 "screenshare engines: %.1f fps against %.1f at client level (x%.2f, target "
                 "0.9); CPU %.2f ms a frame against %.2f (x%.2f)\n",
                 median(fpsEng), median(fpsRef), median(ratioFps), median(cpuEng), median(cpuRef),
                 median(ratioCpu));
  }
}
BENCHMARK(BM_ScreenShareThroughEngines)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
