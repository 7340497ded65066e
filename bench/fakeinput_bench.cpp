// Injected key events per second: X11FakeInput (each request queued to its
// input thread, which sends it with XTest and flushes) against raw
// XTestFakeKeyEvent calls each followed by XFlush, on one Xvfb, the same
// events, both ended by a round trip. The ratio printed at the end is ours
// over the raw rate (target: at least 0.8).

#include "Mootline/Utils/X11FakeInput.h"
#include "support/Xvfb.h"

#include "RateReporter.h"

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <string>

namespace {

constexpr int kEvents = 2000; // press and release pairs count as two
testsupport::Xvfb* server = nullptr;

class Injector : public X11FakeInput {
public:
  // Runs after every request posted before it: a round trip ends the batch.
  void finish() {
    std::promise<void> done;
    postCall([this, &done] {
      onOwnThread("finish");
      XSync(display, False);
      done.set_value();
    });
    done.get_future().wait();
  }
};

void BM_FakeInputKeys(benchmark::State& state) {
  Injector input;
  if (!input.start()) {
    state.SkipWithError("no X server with XTest");
    return;
  }
  const int keysym = 0x61; // a
  for (auto _ : state) {
    for (int i = 0; i < kEvents / 2; ++i) {
      input.keyPress(keysym, true);
      input.keyPress(keysym, false);
    }
    input.finish();
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}

void BM_RawXTestKeys(benchmark::State& state) {
  Display* d = XOpenDisplay(server->display().c_str());
  const unsigned keycode = XKeysymToKeycode(d, 0x61);
  for (auto _ : state) {
    for (int i = 0; i < kEvents / 2; ++i) {
      XTestFakeKeyEvent(d, keycode, True, CurrentTime);
      XFlush(d);
      XTestFakeKeyEvent(d, keycode, False, CurrentTime);
      XFlush(d);
    }
    XSync(d, False);
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
  XCloseDisplay(d);
}

BENCHMARK(BM_FakeInputKeys)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawXTestKeys)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
  // Nine interleaved runs of at least a second each, compared by their
  // medians: the injector's thread hop makes short single runs swing with load.
  BenchArgs args(argc, argv,
                 {"--benchmark_repetitions=9", "--benchmark_enable_random_interleaving=true",
                  "--benchmark_min_time=1", "--benchmark_display_aggregates_only=true"});
  benchmark::Initialize(args.argc(), args.argv());
  testsupport::Xvfb xvfb;
  xvfb.start();
  server = &xvfb;
  setenv("VX_CAPTURE_DISPLAY", xvfb.display().c_str(), 1);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.rates["BM_FakeInputKeys/real_time"];
  const double raw = reporter.rates["BM_RawXTestKeys/real_time"];
  if (ours > 0 && raw > 0)
    std::printf("X11FakeInput / raw XTest key rate: %.2f (target >= 0.8)\n", ours / raw);
  benchmark::Shutdown();
  return 0;
}
