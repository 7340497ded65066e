// The application core's services, each against its reference in the same
// run:
// - post-to-run on KVXAPP (the core started as the application starts it,
//   over the meeting-client stand-in) against a bare io_context on a thread
//   of its own held by a work guard: the drain rate of 100,000 handlers
//   posted from the benchmark's thread (target: at least 0.9 of the bare
//   rate), and the latency of one handler at a time, p50 and p99 in
//   microseconds;
// - the screen-share list, getWindowsToShare, with 200 windows of another
//   process on a private X server (openbox) over three canned monitors,
//   against the capture library's own refresh and getWindowsOnMonitor loop
//   over the same monitors (target: at least 0.5 of its rate). Skipped,
//   with the reason, when Xvfb or openbox is missing.

#include "RateReporter.h"

#include "CoreDoubles.h"
#include "KVXApplication.h"
#include "KVXApplicationEvents.h"
#include "MonitorsList.h"
#include "SDK/SdkAPI.h"
#include "ScreenShareAPI.h"
#include "SharedItemsList.h"
#include "XWindows.h"
#include "proxies/ScreenCaptureProxy.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/Xvfb.h"

#include <benchmark/benchmark.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr unsigned kPosts = 100000;
constexpr unsigned kWindows = 200;

// The core as the core's own suites run it: the platform's operations
// empty, the meeting client and screen capture the recording stand-ins.
class BenchCore : public kvx::KVXApplication {
public:
  int getClipboard(std::vector<unsigned char>&, std::vector<unsigned char>&) override { return 0; }
  void setClipboard(int, const std::vector<unsigned char>&,
                    const std::vector<unsigned char>&) override {}
  void keyboardEvent(const std::string&, int, bool, bool, unsigned) override {}
  void mouseEvent(int, int, int, int, int, unsigned) override {}
  void wheelEvent(int, int, unsigned) override {}
  void directorPromoteStatus(unsigned, const tvrq::types::SessionId&,
                             const tvrq::types::SessionId&) override {}
  unsigned long cpuUsage() override { return 0; }
  void resetCPUUsage() override {}
};

kvx::KVXApplication* core() {
  return kvx::KVXApplicationManager::instance()->application();
}

// The reference: a bare io_context run by one thread under a work guard.
class BareLoop {
public:
  BareLoop() : m_guard(m_io.get_executor()), m_thread([this] { m_io.run(); }) {}
  ~BareLoop() {
    m_guard.reset();
    m_thread.join();
  }
  boost::asio::io_context& io() { return m_io; }

private:
  boost::asio::io_context m_io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_guard;
  std::thread m_thread;
};

BareLoop* bare() {
  static BareLoop loop;
  return &loop;
}

// 100,000 handlers posted at once; the last one seen ends the run.
void drain(benchmark::State& state, boost::asio::io_context& io) {
  std::atomic<unsigned> ran{0};
  for (auto _ : state) {
    ran.store(0, std::memory_order_relaxed);
    for (unsigned i = 0; i < kPosts; ++i)
      boost::asio::post(io, [&ran] { ran.fetch_add(1, std::memory_order_release); });
    while (ran.load(std::memory_order_acquire) < kPosts)
      std::this_thread::yield();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPosts);
}

void BM_PostRateKVXAPP(benchmark::State& state) {
  drain(state, *core()->getIOContext());
}
void BM_PostRateBareIoContext(benchmark::State& state) {
  drain(state, bare()->io());
}

// One handler in flight at a time, stamped when posted; it measures on the
// loop's thread how long it waited.
void latency(benchmark::State& state, boost::asio::io_context& io) {
  constexpr unsigned kSamples = 20000;
  std::vector<double> waits;
  waits.reserve(kSamples);
  for (auto _ : state) {
    waits.clear();
    for (unsigned i = 0; i < kSamples; ++i) {
      std::atomic<bool> done{false};
      const auto posted = std::chrono::steady_clock::now();
      boost::asio::post(io, [&] {
        waits.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - posted)
                .count());
        done.store(true, std::memory_order_release);
      });
      while (!done.load(std::memory_order_acquire))
        std::this_thread::yield();
    }
  }
  std::sort(waits.begin(), waits.end());
  state.counters["p50_us"] = waits[waits.size() / 2];
  state.counters["p99_us"] = waits[waits.size() * 99 / 100];
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSamples);
}

void BM_PostLatencyKVXAPP(benchmark::State& state) {
  latency(state, *core()->getIOContext());
}
void BM_PostLatencyBareIoContext(benchmark::State& state) {
  latency(state, bare()->io());
}

// The private X server with its windows, the capture thread reading it.
struct Desktop {
  std::string missing;
  testsupport::TempDir dir;
  testsupport::Xvfb xvfb;
  std::unique_ptr<testsupport::ScopedEnv> home, target;
  std::unique_ptr<xtest::Connection> x;
  bool captureThread = false;

  void start() {
    missing = testsupport::Xvfb::missingTools(true);
    if (!missing.empty()) return;
    testsupport::Xvfb::Options o;
    o.windowManager = true;
    o.width = 3000;
    xvfb.start(o);
    home.reset(new testsupport::ScopedEnv("HOME", dir.path().c_str()));
    target.reset(new testsupport::ScopedEnv("VX_CAPTURE_DISPLAY", xvfb.display().c_str()));
    captureThread = coredoubles::startCaptureThread();
    if (!captureThread) {
      missing = "a capture thread connected to the private X server";
      return;
    }
    coredoubles::setMonitors(
        {{"DP-1", 0, 0, 1000, 1080}, {"DP-2", 1000, 0, 1000, 1080}, {"DP-3", 2000, 0, 1000, 1080}});
    x.reset(new xtest::Connection(xvfb.display()));
    for (unsigned i = 0; i < kWindows; ++i) {
      xtest::Connection::WindowOptions w;
      w.x = static_cast<int>((i % 3) * 1000 + (i / 3) % 40 * 20);
      w.y = static_cast<int>(10 + (i / 3) % 30 * 30);
      w.width = 200;
      w.height = 150;
      w.title = "Window " + std::to_string(i);
      w.pid = static_cast<long>(getppid());
      x->createWindow(w);
    }
  }
  void stop() {
    x.reset();
    if (captureThread) coredoubles::stopCaptureThread();
    captureThread = false;
    xvfb.stop();
  }
};

Desktop& desktop() {
  static Desktop d;
  return d;
}

void BM_WindowsToShare(benchmark::State& state) {
  if (!desktop().missing.empty()) {
    state.SkipWithError(("needs " + desktop().missing).c_str());
    return;
  }
  size_t entries = 0;
  for (auto _ : state) {
    const sciter::value all = sapi_getWindowsToShare();
    const sciter::value monitors = all.get_item("monitors");
    entries = 0;
    for (size_t m = 0; m < monitors.length(); ++m)
      entries += monitors.get_item(static_cast<int>(m)).length();
    benchmark::DoNotOptimize(entries);
  }
  state.counters["entries"] = static_cast<double>(entries);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_CaptureRefreshLoop(benchmark::State& state) {
  if (!desktop().missing.empty()) {
    state.SkipWithError(("needs " + desktop().missing).c_str());
    return;
  }
  const boost::shared_ptr<tvrq::capture::ScreenCapture> capture =
      SdkAPI::instance()->screenCapture();
  if (!capture) {
    state.SkipWithError("no screen capture after the core's start");
    return;
  }
  size_t entries = 0;
  for (auto _ : state) {
    capture->refresh();
    SharedItemsList* items = capture->sharedItems();
    MonitorsList* monitorsList = capture->monitors();
    const std::vector<MonitorInfo> monitors =
        monitorsList ? monitorsList->monitors : std::vector<MonitorInfo>();
    entries = 0;
    for (const MonitorInfo& m : monitors) {
      std::list<SharedItemInfo*> windows;
      if (items) items->getWindowsOnMonitor(windows, &m);
      entries += windows.size() + 1;
    }
    benchmark::DoNotOptimize(entries);
  }
  state.counters["entries"] = static_cast<double>(entries);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

BENCHMARK(BM_PostRateKVXAPP)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(7)
    ->DisplayAggregatesOnly();
BENCHMARK(BM_PostRateBareIoContext)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(7)
    ->DisplayAggregatesOnly();
BENCHMARK(BM_PostLatencyKVXAPP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PostLatencyBareIoContext)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_WindowsToShare)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->DisplayAggregatesOnly();
BENCHMARK(BM_CaptureRefreshLoop)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->DisplayAggregatesOnly();

void ratio(RateReporter& reporter, const char* what, const std::string& ours,
           const std::string& theirs, const char* target) {
  const double a = reporter.rates[ours], b = reporter.rates[theirs];
  if (a > 0 && b > 0) std::printf("%s: %.2f (target %s)\n", what, a / b, target);
}

} // namespace

std::shared_ptr<kvx::KVXApplication> kvx::createApplication() {
  return std::make_shared<BenchCore>();
}

int main(int argc, char** argv) {
  // The wiring and the core exist before any loop runs, as in the
  // application; the desktop is up before the core starts its SDK, whose
  // screen capture then reads it.
  KVXApplicationEvents::instance();
  desktop().start();
  if (!desktop().missing.empty())
    std::printf("screen-share list skipped: needs %s\n", desktop().missing.c_str());
  core()->start(kvx::ApplicationConfigParams());
  BenchArgs args(argc, argv, {"--benchmark_enable_random_interleaving=true"});
  benchmark::Initialize(args.argc(), args.argv());
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  ratio(reporter, "KVXAPP / bare io_context post-to-run rate", "BM_PostRateKVXAPP/real_time",
        "BM_PostRateBareIoContext/real_time", ">= 0.9");
  ratio(reporter, "KVXAPP / bare io_context one-at-a-time rate",
        "BM_PostLatencyKVXAPP/iterations:3/real_time",
        "BM_PostLatencyBareIoContext/iterations:3/real_time", "informative");
  ratio(reporter, "getWindowsToShare / capture refresh and getWindowsOnMonitor loop, 200 windows",
        "BM_WindowsToShare/real_time", "BM_CaptureRefreshLoop/real_time", ">= 0.5");
  benchmark::Shutdown();
  core()->stop();
  core()->wait(boost::function<void()>(), 50);
  desktop().stop();
  // As the application does when it finishes: the core and its wiring go
  // before the process's static objects.
  kvx::KVXApplicationManager::release();
  return 0;
}
