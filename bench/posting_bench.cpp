// 100,000 functions posted through os::post_to_main_thread and drained by the
// default GLib main context, against g_idle_add of the same functions (one
// idle source each, the function copied to the heap as the processor does).
// Then post-to-run latency from a second thread while the loop runs, p50 and
// p99 in microseconds. The ratio printed at the end is our drain rate over
// g_idle_add's (target: at least 0.5). Beside it, the same ratio for bare
// main-loop turns: running one function per turn could drain no faster than
// the loop turns, whereas g_idle_add's sources all run in one turn; ours
// runs up to PostCallbackProcessor::MaxIdleSources per turn.

#include "Mootline/PostCallbackProcessor.h"
#include "Mootline/Posting.h"

#include "RateReporter.h"

#include <benchmark/benchmark.h>
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kPosts = 100000;

void drain(const int& counter, int target) {
  while (counter < target)
    g_main_context_iteration(nullptr, TRUE);
}

void BM_PostToMainThread(benchmark::State& state) {
  int counter = 0;
  for (auto _ : state) {
    counter = 0;
    for (int i = 0; i < kPosts; ++i)
      os::post_to_main_thread([&counter] { ++counter; }, nullptr);
    drain(counter, kPosts);
  }
  state.SetItemsProcessed(state.iterations() * kPosts);
}

gboolean runOnce(gpointer data) {
  auto* fn = static_cast<boost::function<void()>*>(data);
  (*fn)();
  delete fn;
  return G_SOURCE_REMOVE;
}

void BM_GIdleAdd(benchmark::State& state) {
  int counter = 0;
  for (auto _ : state) {
    counter = 0;
    for (int i = 0; i < kPosts; ++i)
      g_idle_add(runOnce, new boost::function<void()>([&counter] { ++counter; }));
    drain(counter, kPosts);
  }
  state.SetItemsProcessed(state.iterations() * kPosts);
}

gboolean countTurn(gpointer data) {
  ++*static_cast<int*>(data);
  return G_SOURCE_CONTINUE;
}

// As many turns of the default context as BM_PostToMainThread needs, each
// dispatching one idle source that does nothing but count.
void BM_LoopTurn(benchmark::State& state) {
  int counter = 0;
  for (auto _ : state) {
    counter = 0;
    const guint source = g_idle_add(countTurn, &counter);
    drain(counter, kPosts);
    g_source_remove(source);
  }
  state.SetItemsProcessed(state.iterations() * kPosts);
}

typedef void (*PostFn)(boost::function<void()>);

void postOurs(boost::function<void()> fn) {
  os::post_to_main_thread(fn, nullptr);
}
void postIdle(boost::function<void()> fn) {
  g_idle_add(runOnce, new boost::function<void()>(fn));
}

// A second thread posts one function at a time, each stamping how long it
// waited; the main thread runs the loop.
void latency(benchmark::State& state, PostFn post) {
  constexpr int kSamples = 20000;
  std::vector<double> waits;
  for (auto _ : state) {
    waits.clear();
    waits.reserve(kSamples);
    std::atomic<int> ran{0};
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::thread poster([&] {
      for (int i = 0; i < kSamples; ++i) {
        const auto posted = std::chrono::steady_clock::now();
        post([&, posted] {
          waits.push_back(
              std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - posted)
                  .count());
          if (++ran == kSamples) g_main_loop_quit(loop);
        });
        // One in flight at a time, as events usually arrive.
        while (ran.load() <= i)
          std::this_thread::yield();
      }
    });
    g_main_loop_run(loop);
    poster.join();
    g_main_loop_unref(loop);
  }
  std::sort(waits.begin(), waits.end());
  state.counters["p50_us"] = waits[waits.size() / 2];
  state.counters["p99_us"] = waits[waits.size() * 99 / 100];
}

void BM_LatencyPostToMainThread(benchmark::State& state) {
  latency(state, postOurs);
}
void BM_LatencyGIdleAdd(benchmark::State& state) {
  latency(state, postIdle);
}

// Interleaved repetitions (see main) compared by their medians.
BENCHMARK(BM_PostToMainThread)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->DisplayAggregatesOnly();
BENCHMARK(BM_GIdleAdd)->Unit(benchmark::kMillisecond)->Repetitions(9)->DisplayAggregatesOnly();
BENCHMARK(BM_LoopTurn)->Unit(benchmark::kMillisecond)->Repetitions(9)->DisplayAggregatesOnly();
BENCHMARK(BM_LatencyPostToMainThread)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LatencyGIdleAdd)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
  BenchArgs args(argc, argv, {"--benchmark_enable_random_interleaving=true"});
  benchmark::Initialize(args.argc(), args.argv());
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.rates["BM_PostToMainThread"];
  const double theirs = reporter.rates["BM_GIdleAdd"];
  const double turns = reporter.rates["BM_LoopTurn"];
  if (ours > 0 && theirs > 0) {
    std::printf("post_to_main_thread / g_idle_add drain rate: %.2f (target >= 0.5)", ours / theirs);
    if (turns > 0)
      std::printf("; one function per loop turn would reach at most %.2f here (a bare turn: %.0f "
                  "ns), %zu per turn at most %.2f",
                  turns / theirs, 1e9 / turns, PostCallbackProcessor::MaxIdleSources,
                  turns * static_cast<double>(PostCallbackProcessor::MaxIdleSources) / theirs);
    std::printf("\n");
  }
  benchmark::Shutdown();
  return 0;
}
