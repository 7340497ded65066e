// 100,000 session events raised through the SDK's delegate interface from 1
// and from 4 notifier threads, through the delegate, the session manager,
// the session adaptor and one subscriber, drained by the GLib default
// context on the benchmark's thread; against g_idle_add of equivalent
// functions (the same subscriber call, the function copied to the heap) from
// the same threads in the same run. The ratio printed at the end is our
// drain rate over g_idle_add's (target: at least 0.5; posting alone reaches
// 0.61-0.64). Then the delegate-to-subscriber latency, p50 and p99 in
// microseconds, and the heap allocations of an event nobody subscribed to.

#include "AllocCounter.h"
#include "RateReporter.h"

#include "Events/SessionNotifications.h"
#include "KVXApplication.h"
#include "KVXApplicationEvents.h"
#include "TR3/Delegates/SessionNotificationsDelegate.h"
#include "UI/adaptors/NotificationsAdaptor.h"

#include <benchmark/benchmark.h>
#include <boost/function.hpp>
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr unsigned kEvents = 100000;

class Counter : public CAutoSubscriber<CSessionNotifications, false> {
public:
  void OnSessionRecordingStarted(unsigned id) override {
    last = id;
    ++count;
  }
  unsigned last = 0;
  unsigned count = 0;
};

// The same subscriber, not subscribed: g_idle_add's functions call it.
class Plain : public CSessionNotifications {
public:
  void OnSessionRecordingStarted(unsigned id) override {
    last = id;
    ++count;
  }
  unsigned last = 0;
  unsigned count = 0;
};

tvrq::ISessionNotificationsDelegate* sdk() {
  return KVXApplicationEvents::instance()->sessionDelegate.get();
}

void BM_EventPath(benchmark::State& state) {
  const unsigned threads = static_cast<unsigned>(state.range(0));
  Counter counter;
  tvrq::ISessionNotificationsDelegate* delegate = sdk();
  for (auto _ : state) {
    counter.count = 0;
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
      workers.emplace_back([t, threads, delegate] {
        for (unsigned i = t; i < kEvents; i += threads)
          delegate->sessionRecordingStarted(i);
      });
    while (counter.count < kEvents)
      g_main_context_iteration(nullptr, TRUE);
    for (std::thread& w : workers)
      w.join();
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}

gboolean runOnce(gpointer data) {
  auto* fn = static_cast<boost::function<void()>*>(data);
  (*fn)();
  delete fn;
  return G_SOURCE_REMOVE;
}

void BM_GIdleAdd(benchmark::State& state) {
  const unsigned threads = static_cast<unsigned>(state.range(0));
  Plain plain;
  CSessionNotifications* subscriber = &plain;
  for (auto _ : state) {
    plain.count = 0;
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
      workers.emplace_back([t, threads, subscriber] {
        for (unsigned i = t; i < kEvents; i += threads)
          g_idle_add(runOnce, new boost::function<void()>(
                                  [subscriber, i] { subscriber->OnSessionRecordingStarted(i); }));
      });
    while (plain.count < kEvents)
      g_main_context_iteration(nullptr, TRUE);
    for (std::thread& w : workers)
      w.join();
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}

// One event in flight at a time, raised on a notifier thread and stamped;
// the subscriber measures on the loop's thread how long it travelled.
class Timed : public CAutoSubscriber<CSessionNotifications, false> {
public:
  void OnSessionRecordingStarted(unsigned) override {
    waits.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - raised.load())
            .count());
    ++seen;
  }
  std::atomic<std::chrono::steady_clock::time_point> raised{};
  std::atomic<unsigned> seen{0};
  std::vector<double> waits;
};

void BM_Latency(benchmark::State& state) {
  constexpr unsigned kSamples = 20000;
  Timed timed;
  tvrq::ISessionNotificationsDelegate* delegate = sdk();
  for (auto _ : state) {
    timed.waits.clear();
    timed.waits.reserve(kSamples);
    timed.seen = 0;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::thread notifier([&] {
      for (unsigned i = 0; i < kSamples; ++i) {
        timed.raised = std::chrono::steady_clock::now();
        delegate->sessionRecordingStarted(i);
        while (timed.seen.load() <= i)
          std::this_thread::yield();
      }
      g_idle_add(
          [](gpointer l) {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
          },
          loop);
    });
    g_main_loop_run(loop);
    notifier.join();
    g_main_loop_unref(loop);
  }
  std::sort(timed.waits.begin(), timed.waits.end());
  state.counters["p50_us"] = timed.waits[timed.waits.size() / 2];
  state.counters["p99_us"] = timed.waits[timed.waits.size() * 99 / 100];
}

// An event nobody subscribed to: the manager's walk, the adaptor's count
// test, no post and no heap.
void BM_NoSubscriber(benchmark::State& state) {
  tvrq::ISessionNotificationsDelegate* delegate = sdk();
  uint64_t allocs = 0, events = 0;
  for (auto _ : state) {
    const uint64_t before = benchalloc::threadAllocs();
    for (unsigned i = 0; i < 1000; ++i)
      delegate->sessionRecordingStarted(i);
    allocs += benchalloc::threadAllocs() - before;
    events += 1000;
  }
  state.SetItemsProcessed(static_cast<int64_t>(events));
  state.counters["allocs_per_event"] = static_cast<double>(allocs) / static_cast<double>(events);
}

BENCHMARK(BM_EventPath)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(7)
    ->DisplayAggregatesOnly();
BENCHMARK(BM_GIdleAdd)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(7)
    ->DisplayAggregatesOnly();
BENCHMARK(BM_Latency)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_NoSubscriber);

} // namespace

int main(int argc, char** argv) {
  // The wiring exists before any notifier thread asks for it.
  KVXApplicationEvents::instance();
  BenchArgs args(argc, argv, {"--benchmark_enable_random_interleaving=true"});
  benchmark::Initialize(args.argc(), args.argv());
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* threads : {"1", "4"}) {
    const double ours = reporter.rates[std::string("BM_EventPath/") + threads + "/real_time"];
    const double theirs = reporter.rates[std::string("BM_GIdleAdd/") + threads + "/real_time"];
    if (ours > 0 && theirs > 0)
      std::printf(
          "event path / g_idle_add drain rate, %s notifier thread(s): %.2f (target >= 0.5)\n",
          threads, ours / theirs);
  }
  benchmark::Shutdown();
  // As the application does when it finishes: the core and its wiring go
  // before the process's static objects.
  kvx::KVXApplicationManager::release();
  return 0;
}
