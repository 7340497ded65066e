// Logger throughput: lines per second through our asynchronous file handler
// against spdlog's asynchronous file logger (default settings: a queue of
// 8192 messages, one worker, blocking when full), with 1 and 8 logging
// threads, the same distinct lines for both; each run ends when every line
// is in its file, and the files' lines are counted afterwards. Also the cost
// of a log call whose level is off, against an empty function call.

#include "Log/AsyncHandler.h"
#include "Log/Log.h"

#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

constexpr int LinesPerRun = 200000;

std::string benchDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir =
      std::string(tmp && *tmp ? tmp : "/tmp") + "/vx_log_bench_" + std::to_string(getpid());
  std::string cmd = "mkdir -p '" + dir + "'";
  if (std::system(cmd.c_str()) != 0) std::abort();
  return dir;
}

const std::string& dir() {
  static const std::string d = benchDir();
  return d;
}

size_t countLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  size_t n = 0;
  std::string line;
  while (std::getline(in, line))
    ++n;
  return n;
}

// Rates measured in this run, for the ratio printed at the end.
std::map<std::string, double>& rates() {
  static std::map<std::string, double> r;
  return r;
}

template <class LogFn> double runThreads(int threads, LogFn logLine) {
  const int perThread = LinesPerRun / threads;
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      for (int i = 0; i < perThread; ++i)
        logLine(t, i);
    });
  for (auto& th : pool)
    th.join();
  return perThread * threads;
}

void report(benchmark::State& state, const std::string& name, double lines, size_t inFile,
            double seconds) {
  state.counters["lines_per_s"] =
      benchmark::Counter(lines * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["lines_in_file"] = static_cast<double>(inFile);
  if (inFile != static_cast<size_t>(lines))
    std::fprintf(stderr, "%s: %zu lines in the file, %.0f logged\n", name.c_str(), inFile, lines);
  (void)seconds;
}

void BM_OurAsyncFile(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const std::string name = "ours/" + std::to_string(threads);
  const std::string path = dir() + "/ours.log";
  Log::Logger* logger = Log::Logger::instance();
  double lines = 0;
  size_t inFile = 0;
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    Log::AsyncFileHandler* h = logger->createAsyncFileHandler("bench");
    h->init(path.c_str(), true);
    h->setMask(Log::DBG);
    logger->addHandler(h);
    lines = runThreads(threads, [](int t, int i) {
      VXLOG(Log::DBG, "bench line %d from thread %d with some payload %s", i, t,
            "abcdefghijklmnopqrstuvwxyz");
    });
    logger->flush();
    logger->removeHandler(h);
    delete h;
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(secs);
    total += secs;
    state.PauseTiming();
    inFile = countLines(path);
    state.ResumeTiming();
  }
  report(state, name, lines, inFile, total);
  rates()[name] = lines * state.iterations() / total;
}

void BM_SpdlogAsyncFile(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const std::string name = "spdlog/" + std::to_string(threads);
  const std::string path = dir() + "/spdlog.log";
  double lines = 0;
  size_t inFile = 0;
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    spdlog::init_thread_pool(spdlog::details::default_async_q_size, 1);
    auto logger = spdlog::basic_logger_mt<spdlog::async_factory>("bench", path, true);
    lines = runThreads(threads, [&logger](int t, int i) {
      logger->info("bench line {} from thread {} with some payload {}", i, t,
                   "abcdefghijklmnopqrstuvwxyz");
    });
    logger.reset();
    spdlog::shutdown(); // drains the queue, joins the worker, closes the file
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(secs);
    total += secs;
    state.PauseTiming();
    inFile = countLines(path);
    state.ResumeTiming();
  }
  report(state, name, lines, inFile, total);
  rates()[name] = lines * state.iterations() / total;
}

BENCHMARK(BM_OurAsyncFile)->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpdlogAsyncFile)->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);

__attribute__((noinline)) void emptyFunction(int v) {
  benchmark::DoNotOptimize(v);
}

void BM_EmptyCall(benchmark::State& state) {
  int i = 0;
  for (auto _ : state)
    emptyFunction(++i);
}

void BM_DisabledLevel(benchmark::State& state) {
  Log::Logger::instance(); // live, with IO3 off
  if (Log::Logger::isEnabled(Log::IO3)) state.SkipWithError("IO3 is enabled");
  int i = 0;
  for (auto _ : state) {
    ++i;
    VXLOG(Log::IO3, "never formatted %d", i);
    benchmark::DoNotOptimize(i);
  }
}

BENCHMARK(BM_EmptyCall);
BENCHMARK(BM_DisabledLevel);

// Laying out one line into a stream that drops its bytes: a clean message
// (the usual case, where the control-byte scan must cost next to nothing)
// and one with a line break every 16 bytes (escaped as \x0a), against
// writing the message's bytes alone.
class NullBuf : public std::streambuf {
protected:
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
  int overflow(int c) override { return c; }
};

std::string layoutText(bool dirty) {
  std::string t;
  for (int i = 0; t.size() < 120; ++i)
    t += dirty && i % 2 ? "payload\n" : "payload ";
  return t;
}

void BM_LineLayout(benchmark::State& state) {
  NullBuf buf;
  std::ostream out(&buf);
  const std::string text = layoutText(state.range(0) != 0);
  for (auto _ : state)
    Log::Logger::pushMessageToStream(&out, Log::INF, __FILE__, __LINE__, text);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_TextWrite(benchmark::State& state) {
  NullBuf buf;
  std::ostream out(&buf);
  const std::string text = layoutText(false);
  for (auto _ : state)
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_LineLayout)->Arg(0)->Arg(1);
BENCHMARK(BM_TextWrite);

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  for (const char* threads : {"1", "8"}) {
    auto ours = rates().find(std::string("ours/") + threads);
    auto ref = rates().find(std::string("spdlog/") + threads);
    if (ours != rates().end() && ref != rates().end())
      std::printf("async file, %s thread(s): ours %.0f lines/s, spdlog %.0f lines/s, ratio %.2f\n",
                  threads, ours->second, ref->second, ours->second / ref->second);
  }
  std::string cmd = "rm -rf '" + dir() + "'";
  return std::system(cmd.c_str()) == 0 ? 0 : 1;
}
