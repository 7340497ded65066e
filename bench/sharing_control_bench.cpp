// Remote pointer events per second: from the director's directorMouseData
// through the in-process engine double (copied, routed and handed over on
// the engine thread), the presenter's receive dispatch with its checks and
// the application delegate into X11FakeInput, against X11FakeInput::mouseMove
// called directly with the same positions, on one Xvfb. Each batch ends when
// the X server has taken its last event (a round trip on the input thread).
// The ratio printed at the end is ours over the direct rate (target: at
// least 0.8).

#include "Support/SharingWorld.h"

#include "Mootline/Utils/X11FakeInput.h"
#include "proxies/NullDelegates.h"
#include "support/ScopedEnv.h"
#include "support/Xvfb.h"

#include "RateReporter.h"

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <cstdio>
#include <future>
#include <memory>

namespace {

constexpr int kEvents = 2000;
constexpr tvrq::types::SessionId P = 11, D = 22;

class Injector : public X11FakeInput {
public:
  // Runs after every request posted before it.
  void finish() {
    std::promise<void> done;
    postCall([this, &done] {
      {
        // Posted calls run without the display's lock.
        Utils::LockGuard<Utils::Mutex> lock(displayLock);
        XSync(display, False);
      }
      done.set_value();
    });
    done.get_future().wait();
  }
};

// The presenter's application: the director's pointer into X.
class PointerDelegate : public tvrq::ScreenSharingNotificationsNullDelegate {
public:
  explicit PointerDelegate(X11FakeInput& input) : m_input(input) {}
  void screenSharingDirectorMouseEvent(int, int, int, int x, int y, unsigned) override {
    m_input.mouseMove(x, y);
  }

private:
  X11FakeInput& m_input;
};

void BM_DirectorPointerThroughTheControllers(benchmark::State& state) {
  Injector input;
  if (!input.start()) {
    state.SkipWithError("no X server with XTest");
    return;
  }
  PointerDelegate app(input);
  sstest::SharingWorld world({{P}, {D}});
  sstest::Participant& p = world.at(P);
  sstest::Participant& d = world.at(D);
  p.engine.recordTraffic = false;
  d.engine.recordTraffic = false;
  p.onIo([&] { p.client->setScreenSharingNotificationsDelegate(&app); });
  world.present(P);
  p.onIo([&] { p.ss()->directorPromote(D); });
  world.settle();
  d.onIo([&] { d.ss()->directorPromoteStatus(P, 2); });
  world.settle();
  if (p.ss()->getDirectorId() != D) {
    state.SkipWithError("the director was not accepted");
    return;
  }
  const auto director = d.ss();
  for (auto _ : state) {
    d.onIo([&] {
      for (int i = 0; i < kEvents; ++i)
        director->directorMouseData(P, 0, 0, 0, i % 1000, (i / 1000) + 1, 0);
    });
    world.settle();
    input.finish();
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
  p.onIo([&] { p.client->setScreenSharingNotificationsDelegate(&p.delegate); });
}
BENCHMARK(BM_DirectorPointerThroughTheControllers)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MouseMoveDirect(benchmark::State& state) {
  Injector input;
  if (!input.start()) {
    state.SkipWithError("no X server with XTest");
    return;
  }
  for (auto _ : state) {
    for (int i = 0; i < kEvents; ++i)
      input.mouseMove(i % 1000, (i / 1000) + 1);
    input.finish();
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_MouseMoveDirect)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
  // Interleaved repetitions compared by their medians: the hops between
  // threads make single runs swing with the machine's load.
  BenchArgs args(argc, argv,
                 {"--benchmark_repetitions=9", "--benchmark_enable_random_interleaving=true",
                  "--benchmark_min_time=1", "--benchmark_display_aggregates_only=true"});
  benchmark::Initialize(args.argc(), args.argv());
  const std::string missing = testsupport::Xvfb::missingTools(false);
  if (!missing.empty()) {
    std::fprintf(stderr, "no X server: %s\n", missing.c_str());
    return 0;
  }
  testsupport::Xvfb xvfb;
  xvfb.start();
  testsupport::ScopedEnv display("VX_CAPTURE_DISPLAY", xvfb.display().c_str());
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.rates["BM_DirectorPointerThroughTheControllers/real_time"];
  const double direct = reporter.rates["BM_MouseMoveDirect/real_time"];
  if (ours > 0 && direct > 0)
    std::printf("pointer events through the controllers / direct mouseMove: %.2f (target >= 0.8)\n",
                ours / direct);
  benchmark::Shutdown();
  return 0;
}
