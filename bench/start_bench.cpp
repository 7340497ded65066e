// Program start: from exec to the tray document's "Calling script main
// COMPLETED" log line (the UI archive, preferences, platform start, the
// application core with the SDK, and the tray window's script main), against
// a bare GTK program from exec to its one window's first draw, in the same
// run, alternating, on one private Xvfb and session bus. Wall time per start
// (manual time); counters: the two medians in milliseconds and their ratio.

#include "support/PrivateBuses.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/Xvfb.h"

#include <benchmark/benchmark.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Desktop {
  testsupport::Xvfb xvfb;
  testsupport::PrivateBuses buses;
  Desktop() {
    testsupport::Xvfb::Options options;
    options.width = 1280;
    options.height = 1024;
    xvfb.start(options);
    buses.start();
  }
};

Desktop& desktop() {
  static Desktop d;
  return d;
}

bool logHas(const std::string& path, const std::string& needle) {
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text.find(needle) != std::string::npos;
}

std::vector<std::string> baseEnv() {
  return {"DISPLAY=" + desktop().xvfb.display(), "NO_AT_BRIDGE=1",
          "DBUS_SESSION_BUS_ADDRESS=" + desktop().buses.session(), "http_proxy=", "https_proxy="};
}

// Seconds from exec to the tray document's script main.
double programStart() {
  testsupport::TempDir home;
  testsupport::Process program;
  testsupport::Process::Options options;
  options.env = baseEnv();
  options.env.insert(options.env.end(),
                     {"Home=" + home.path(), "VX_DEPLOYMENT=", "QZV_MULTIPLE_INSTANCES=1"});
  const std::string log = home.file(".qzv/QZV.log");
  const Clock::time_point start = Clock::now();
  program.start({VX_PROGRAM}, options);
  while (!logHas(log, "Calling script main COMPLETED")) {
    if (Clock::now() - start > std::chrono::seconds(60)) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  program.stop(SIGTERM, std::chrono::seconds(20));
  return seconds;
}

// Seconds from exec to the bare window's first draw.
double bareStart() {
  testsupport::Process program;
  testsupport::Process::Options options;
  options.env = baseEnv();
  const Clock::time_point start = Clock::now();
  program.start({VX_BARE_WINDOW}, options);
  if (program.waitForLine("mapped", std::chrono::seconds(60)).empty()) return -1;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  program.closeStdin();
  program.wait(std::chrono::seconds(10));
  return seconds;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_ProgramStartAgainstBareWindow(benchmark::State& state) {
  desktop();
  std::vector<double> program, bare;
  for (auto _ : state) {
    const double p = programStart();
    const double b = bareStart();
    if (p < 0 || b < 0) {
      state.SkipWithError("a start did not complete");
      break;
    }
    program.push_back(p);
    bare.push_back(b);
    state.SetIterationTime(p);
  }
  const double pm = median(program), bm = median(bare);
  state.counters["program_ms"] = pm * 1000;
  state.counters["bare_ms"] = bm * 1000;
  state.counters["ratio"] = bm > 0 ? pm / bm : 0; // target: at most 4
}
BENCHMARK(BM_ProgramStartAgainstBareWindow)
    ->UseManualTime()
    ->Iterations(15)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
