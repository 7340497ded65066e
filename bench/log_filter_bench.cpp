// Lines per second through the application's rotating log handler with its
// eighteen secret filters, against the plain file handler it derives from,
// the same lines in the same run (one line in ten carries a filter's
// marker). Both write every line through to the file, as the application's
// log does. Target: at least 0.8 of the plain handler's rate.

#include "RateReporter.h"

#include "Utils/LogFilters.h"
#include "Utils/LogHandlers.h"

#include "Log/FileHandler.h"
#include "Log/Levels.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string benchDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir =
      std::string(tmp && *tmp ? tmp : "/tmp") + "/vx_log_filter_bench_" + std::to_string(getpid());
  std::string cmd = "mkdir -p '" + dir + "'";
  if (std::system(cmd.c_str()) != 0) std::abort();
  return dir;
}

const std::string& dir() {
  static const std::string d = benchDir();
  return d;
}

// Log texts of the usual kinds and lengths; every tenth carries a marker.
const std::vector<std::string>& lines() {
  static const std::vector<std::string> l = [] {
    const char* plain[] = {
        "[session] attendee 1042 joined the conference, media state audio=1 video=0",
        "[voip] RTP stats ssrc=0x5a3c21f0 packets=48211 lost=12 jitter=3ms rtt=41ms",
        "[http] GET https://api.example.com/api/v4/meetings/123456789/attendees 200 in 84 ms",
        "[ui] window tray_window shown at 1200,40 size 360x640 scale 1.0",
        "[chat] roster updated: 37 contacts, 4 online, 2 away, presence push received",
    };
    const char* marked[] = {
        "[rt] RT_COMMAND: PASSWORD 8841 for conference 555123 requested by host",
        "[http] POST /login with body {user: ann@example.com, password: hunter2, remember: 1}",
        "[chat] <message>CHAT-MSG 77 hello team, the slides are in the shared folder</message>",
    };
    std::vector<std::string> out;
    for (int i = 0; i < 1000; ++i) {
      std::string text = i % 10 == 9 ? marked[(i / 10) % 3] : plain[i % 5];
      out.push_back(text + " #" + std::to_string(i));
    }
    return out;
  }();
  return l;
}

template <class Handler> void pushAll(benchmark::State& state, Handler& handler) {
  const std::vector<std::string>& l = lines();
  size_t i = 0;
  for (auto _ : state) {
    handler.pushMessage(Log::INF, __FILE__, __LINE__, l[i]);
    if (++i == l.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_PlainFileHandler(benchmark::State& state) {
  const std::string path = dir() + "/plain.log";
  Log::FileHandler handler("plain", true);
  handler.init(path.c_str(), 0xFFFFFFFF, true);
  pushAll(state, handler);
}
BENCHMARK(BM_PlainFileHandler);

void BM_RotatingFilteredHandler(benchmark::State& state) {
  const std::string path = dir() + "/QZV.log";
  RotatableLogFilehandler handler(path.c_str(), 0xFFFFFFFF, true);
  for (const logfilters::Filter& f : logfilters::standardFilters())
    handler.addFilter(f);
  pushAll(state, handler);
}
BENCHMARK(BM_RotatingFilteredHandler);

} // namespace

int main(int argc, char** argv) {
  // Interleaved repetitions compared by their medians (see RateReporter).
  BenchArgs args(argc, argv,
                 {"--benchmark_repetitions=9", "--benchmark_enable_random_interleaving=true",
                  "--benchmark_min_time=0.3", "--benchmark_display_aggregates_only=true"});
  benchmark::Initialize(args.argc(), args.argv());
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.rates["BM_RotatingFilteredHandler"];
  const double plain = reporter.rates["BM_PlainFileHandler"];
  if (ours > 0 && plain > 0)
    std::printf("Rotating filtered / plain file handler line rate: %.2f (target >= 0.8)\n",
                ours / plain);
  const std::string cmd = "rm -rf '" + dir() + "'";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir().c_str());
  benchmark::Shutdown();
  return 0;
}
