#pragma once

// The console reporter, keeping each run's items per second (and its other
// counters) by benchmark name, so that main can print our rate over the
// reference's. With
// repetitions the median of a benchmark's runs stands for it: on a shared
// machine single runs swing too much to compare.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

class RateReporter : public benchmark::ConsoleReporter {
public:
  // Colours only on a terminal (not in the logs scripts/bench keeps).
  RateReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      std::string name;
      if (run.run_type == Run::RT_Iteration) {
        name = run.benchmark_name();
      } else if (run.aggregate_name == "median") {
        // Under the name a single run has, whatever the repetitions.
        benchmark::BenchmarkName n = run.run_name;
        n.repetitions.clear();
        name = n.str();
      } else {
        continue;
      }
      for (const auto& c : run.counters)
        counters[name][c.first] = c.second;
      auto it = run.counters.find("items_per_second");
      if (it != run.counters.end()) rates[name] = it->second;
      if (run.iterations > 0)
        cpuSecondsEach[name] = run.cpu_accumulated_time / static_cast<double>(run.iterations);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  std::map<std::string, double> rates;
  // CPU time per iteration, in seconds (for benchmarks that count no items;
  // on a shared machine steadier than the wall time).
  std::map<std::string, double> cpuSecondsEach;
  // Every counter of each, by benchmark name and counter name.
  std::map<std::string, std::map<std::string, double>> counters;
};

// argv with the given flags put before the caller's, so that a flag given on
// the command line still wins. Use in place of argc/argv for
// benchmark::Initialize.
class BenchArgs {
public:
  BenchArgs(int argc, char** argv, std::vector<std::string> defaults)
      : m_defaults(std::move(defaults)) {
    m_argv.push_back(argv[0]);
    for (std::string& flag : m_defaults)
      m_argv.push_back(&flag[0]);
    for (int i = 1; i < argc; ++i)
      m_argv.push_back(argv[i]);
    m_argv.push_back(nullptr);
    m_argc = static_cast<int>(m_argv.size()) - 1;
  }
  int* argc() { return &m_argc; }
  char** argv() { return m_argv.data(); }

private:
  std::vector<std::string> m_defaults;
  std::vector<char*> m_argv;
  int m_argc = 0;
};
