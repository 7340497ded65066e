// A call-history page of 5,000 history-item records, newest first as the
// service sends them, into SPC::AHistory (its index and tie rules), against a
// std::multimap holding copies of the same records by mtime, in the same
// run. The ratio printed is AHistory's rate over the multimap's (target: at
// least 0.5).

#include "SPC/AHistory.h"
#include "SPC/NetClient.h"

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// Both benchmarks read this one page. It is built on the first call and then handed out by
// reference, so both sides store exactly the same records.
const std::vector<SPP::HistoryItem>& page() {
  static std::vector<SPP::HistoryItem> items = [] {
    std::vector<SPP::HistoryItem> v;
    for (unsigned i = 0; i < 5000; ++i) {
      SPP::HistoryItem h;
      h.id = 900000 + i;
      h.mtime = 1700000000000ull - i * 1000 - (i % 7 == 0 ? 0 : 1); // some ties
      h.isNew = i % 5 == 0;
      h.dir = i % 2 ? SPP::DirIn : SPP::DirOut;
      h.status = 1;
      h.startTime = 1700000000u - i;
      h.local = "15551234567";
      // The number differs for each record, from 15551000000 at i = 0 to 15551004999 at i = 4999.
      h.remote = "1555" + std::to_string(1000000 + i);
      h.remoteName = "Caller " + std::to_string(i);
      // Every ninth record, starting with i = 0, carries the voicemail form: 556 of the 5,000.
      h.destination = i % 9 ? "cconf:77" : "vmail:";
      v.push_back(h);
    }
    return v;
  }();
  return items;
}

// Filled by the benchmarks and read by main after the run. The library may call a benchmark
// function several times with growing iteration counts; each call overwrites its entry, so the
// last run is what gets printed.
std::map<std::string, double>& rates() {
  static std::map<std::string, double> r;
  return r;
}

void BM_AHistory(benchmark::State& state) {
  boost::asio::io_context io;
  // The client is set up before the clock starts, and io is declared first so that it outlives the
  // client that refers to it.
  RefObj::Ptr<SPC::NetClient> nc(new SPC::NetClient(io, nullptr), RefCounting::Adopt);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // A fresh history for each iteration, so its construction and destruction are part of the
    // measured time, as they are for the multimap.
    SPC::AHistory h(nc.get());
    for (const auto& item : page())
      h.addItem(item);
    benchmark::DoNotOptimize(h.items().last());
  }
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rates()["ahistory"] = static_cast<double>(state.iterations()) / secs;
}

void BM_Multimap(benchmark::State& state) {
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // std::greater puts the largest mtime first, and equal keys keep their insertion order.
    std::multimap<uint64_t, SPP::HistoryItem, std::greater<uint64_t>> m;
    for (const auto& item : page())
      m.emplace(item.mtime, item);
    benchmark::DoNotOptimize(m.size());
  }
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // One iteration is one whole page, so this is pages per second: 200 iterations in 0.5 s give
  // 400.
  rates()["multimap"] = static_cast<double>(state.iterations()) / secs;
}

BENCHMARK(BM_AHistory)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Multimap)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  // A benchmark filter on the command line can leave one side without an entry; then no ratio is
  // printed.
  const auto a = rates().find("ahistory"), m = rates().find("multimap");
  if (a != rates().end() && m != rates().end())
    std::printf("History page of 5000: AHistory %.0f pages/s, std::multimap %.0f pages/s, ratio "
                "%.2f (target >= 0.5)\n",
                a->second, m->second, a->second / m->second);
  benchmark::Shutdown();
  return 0;
}
