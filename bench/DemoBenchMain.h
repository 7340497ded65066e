#pragma once

// The main of a benchmark on the local demo service: its one benchmark run
// once, in seconds, then its table; or, built without the test tree (the
// demo participant is the client driver of the test programs), a line that
// says so.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>

namespace demobench {

inline int runOnce(int argc, char** argv, const char* name, void (*bench)(benchmark::State&),
                   const std::function<void()>& printTable) {
  benchmark::RegisterBenchmark(name, bench)->Iterations(1)->Unit(benchmark::kSecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printTable();
  return 0;
}

inline int notBuilt(const char* program) {
  std::printf("%s: built without the test tree (configure with VX_TESTS=ON: the demo participant "
              "is the client driver of the test programs)\n",
              program);
  return 0;
}

} // namespace demobench
