// The call session's RT intake and participant snapshots against plain
// references in the same run:
// - 1,000 NOTIFY-JOIN lines and NOTIFY-ENDOFJOINING through the RT filter and
//   the session controller, against Utils::parseCommandLine tokenising the
//   same lines (target: at most 4 times the reference);
// - participants() of 1,000 participants against copying a map of 1,000
//   participants (target: at most 1.5 times the reference).
// The ratios (ours / reference, CPU time) are printed at the end: medians of
// repetitions run in random interleaving, so that a change of the machine's
// load between one side and the other does not decide the ratio.

#include "RTFilter.h"
#include "RateReporter.h"
#include "SessionController.h"
#include "Utils/CommandLine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

std::string joinText() {
  std::string text;
  for (unsigned id = 1; id <= 1000; ++id)
    text += "NOTIFY-JOIN " + std::to_string(1000 + id) + " audio:p,video " +
            (id % 3 ? "Foreign " : "Private ") + std::to_string(id % 50 ? 0 : id) +
            " Listener False False False 9 10 11 12 13 14 15 16 17 18 19 20 False\r\n";
  return text + "NOTIFY-ENDOFJOINING\r\n";
}

void BM_FilterAndController(benchmark::State& state) {
  const std::string text = joinText();
  for (auto _ : state) {
    kvx::RTFilter filter;
    kvx::SessionController controller(nullptr);
    std::string kept = text;
    filter.processRTMessages(kept);
    controller.onCallMessage(kept);
    benchmark::DoNotOptimize(kept.data());
  }
}
BENCHMARK(BM_FilterAndController)->Repetitions(9);

void BM_ParseCommandLine(benchmark::State& state) {
  const std::string text = joinText();
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find("\r\n", at);
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  Utils::CommandLineArgs tokens;
  for (auto _ : state) {
    unsigned n = 0;
    for (const std::string& line : lines) {
      Utils::parseCommandLine(Utils::EString(line), tokens);
      n += tokens.size();
    }
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_ParseCommandLine)->Repetitions(9);

kvx::SessionController& filledController() {
  static kvx::SessionController controller(nullptr);
  static bool filled = false;
  if (!filled) {
    std::string text = joinText();
    controller.onCallMessage(text);
    filled = true;
  }
  return controller;
}

void BM_Participants(benchmark::State& state) {
  const kvx::SessionController& c = filledController();
  for (auto _ : state) {
    auto snapshot = c.participants();
    benchmark::DoNotOptimize(snapshot.size());
  }
}
BENCHMARK(BM_Participants)->Repetitions(9);

void BM_MapCopy(benchmark::State& state) {
  const std::map<uint32_t, kvx::SessionController::Participant> table =
      filledController().participants();
  for (auto _ : state) {
    auto copy = table;
    benchmark::DoNotOptimize(copy.size());
  }
}
BENCHMARK(BM_MapCopy)->Repetitions(9);

// CPU time per iteration of every repetition, by benchmark (without the
// repetition suffix).
class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
        benchmark::BenchmarkName name = r.run_name;
        name.repetitions.clear();
        runsOf[name.str()].push_back(r.GetAdjustedCPUTime());
      }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians() const {
    std::map<std::string, double> m;
    for (auto v : runsOf) {
      std::sort(v.second.begin(), v.second.end());
      const size_t n = v.second.size();
      m[v.first] = n % 2 ? v.second[n / 2] : (v.second[n / 2 - 1] + v.second[n / 2]) / 2;
    }
    return m;
  }
  std::map<std::string, std::vector<double>> runsOf;
};

} // namespace

int main(int argc, char** argv) {
  BenchArgs args(argc, argv, {"--benchmark_enable_random_interleaving=true"});
  benchmark::Initialize(args.argc(), args.argv());
  if (benchmark::ReportUnrecognizedArguments(*args.argc(), args.argv())) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto t = reporter.medians();
  if (t["BM_ParseCommandLine"] > 0)
    std::printf("ratio RT intake / parseCommandLine: %.2f (target <= 4)\n",
                t["BM_FilterAndController"] / t["BM_ParseCommandLine"]);
  if (t["BM_MapCopy"] > 0)
    std::printf("ratio participants() / map copy: %.2f (target <= 1.5)\n",
                t["BM_Participants"] / t["BM_MapCopy"]);
  benchmark::Shutdown();
  return 0;
}
