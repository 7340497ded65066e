// The meeting session's command posting and waiting call against the plain
// asio forms they are built on, in the same run:
// - 1,000 commands (enableAutoVideoReceive with its flag) posted from one
//   thread while a latch holds the I/O thread, then released, timed until
//   the last has run; against asio::post of a lambda holding the same copied
//   flag and the meeting client, calling the same target (the video
//   controller's operation). Target ratio (reference time / ours) at least
//   0.5.
// - A call::sync<int> round trip from another thread against a bare
//   asio::post of a lambda fulfilling a std::promise. Target at least 0.8.
// The ratios are printed from the medians of interleaved repetitions; run
// on two pinned cores (taskset -c A,B) with the machine's load stated.

#include "CallSync.h"
#include "MeetingClient.h"
#include "MeetingClientSession.h"
#include "RateReporter.h"
#include "VideoController.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>

namespace {

constexpr int kCommands = 1000;

// The SDK's I/O thread.
class IoThread {
public:
  IoThread() : m_work(boost::asio::make_work_guard(io)), m_thread([this] { io.run(); }) {}
  ~IoThread() {
    m_work.reset();
    m_thread.join();
  }
  // Blocks the loop until the returned promise is set.
  std::shared_ptr<std::promise<void>> latch() {
    auto open = std::make_shared<std::promise<void>>();
    auto gate = std::make_shared<std::shared_future<void>>(open->get_future().share());
    std::promise<void> entered;
    boost::asio::post(io, [&entered, gate] {
      entered.set_value();
      gate->wait();
    });
    entered.get_future().wait();
    return open;
  }
  // Waits until everything queued so far has run.
  void drain() {
    std::promise<void> done;
    boost::asio::post(io, [&done] { done.set_value(); });
    done.get_future().wait();
  }
  boost::asio::io_context io;

private:
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work;
  std::thread m_thread;
};

// A session whose meeting client has its objects but no call line.
struct World {
  World() {
    session = boost::make_shared<tvrq::MeetingClientSession>();
    session->setIOService(&t.io);
    session->setClientFactory([](boost::asio::io_context* io) {
      return boost::make_shared<tvrq::MeetingClient>(
          io, [](tvrq::VoIPClientDelegate*) { return boost::shared_ptr<kvx::VoIPClient>(); });
    });
    tvrq::call::sync<void>(
        &t.io, [this] { session->configureClient(); }, boost::chrono::seconds(60));
    client = session->meetingClient();
  }
  ~World() {
    tvrq::call::sync<void>(
        &t.io, [this] { session->onCleanUp(); }, boost::chrono::seconds(60));
    client.reset();
    session.reset();
  }
  IoThread t;
  boost::shared_ptr<tvrq::MeetingClientSession> session;
  boost::shared_ptr<tvrq::MeetingClient> client;
};

World& world() {
  static World w;
  return w;
}

template <class Post> void postBurst(benchmark::State& state, Post post) {
  World& w = world();
  for (auto _ : state) {
    auto open = w.t.latch();
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kCommands; ++i)
      post(w, (i & 1) != 0);
    open->set_value();
    w.t.drain();
    const auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.SetItemsProcessed(state.iterations() * kCommands);
}

void BM_SessionCommands(benchmark::State& state) {
  postBurst(state, [](World& w, bool on) { w.session->enableAutoVideoReceive(on); });
}

void BM_AsioPostCommands(benchmark::State& state) {
  postBurst(state, [](World& w, bool on) {
    const boost::shared_ptr<tvrq::MeetingClient> c = w.client;
    boost::asio::post(w.t.io, [c, on] {
      if (const auto v = c->getVideoController()) v->enableAutoVideoReceive(on);
    });
  });
}

void BM_CallSyncRoundTrip(benchmark::State& state) {
  World& w = world();
  int n = 0;
  for (auto _ : state) {
    tvrq::call::sync<int> s(
        &w.t.io, [&n] { return ++n; }, boost::chrono::seconds(60));
    benchmark::DoNotOptimize(s.value);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_AsioPromiseRoundTrip(benchmark::State& state) {
  World& w = world();
  int n = 0;
  for (auto _ : state) {
    std::promise<int> p;
    std::future<int> f = p.get_future();
    boost::asio::post(w.t.io, [&p, &n] { p.set_value(++n); });
    benchmark::DoNotOptimize(f.get());
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_SessionCommands)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AsioPostCommands)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CallSyncRoundTrip)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AsioPromiseRoundTrip)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
  BenchArgs args(argc, argv,
                 {"--benchmark_repetitions=15", "--benchmark_enable_random_interleaving=true",
                  "--benchmark_report_aggregates_only=true"});
  benchmark::Initialize(args.argc(), args.argv());
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* ours, const char* reference) {
    const double a = reporter.rates[ours], b = reporter.rates[reference];
    return b > 0 ? a / b : 0.0;
  };
  std::printf("commands posted: session / asio::post = %.2f (target >= 0.5)\n",
              ratio("BM_SessionCommands/manual_time", "BM_AsioPostCommands/manual_time"));
  std::printf("waiting call round trip: call::sync / asio::post + promise = %.2f (target >= 0.8)\n",
              ratio("BM_CallSyncRoundTrip", "BM_AsioPromiseRoundTrip"));
  return 0;
}
