#pragma once

// The JSON documents that the JSON benchmarks parse (1 MB and 20 MB,
// generated here), and the throughput bookkeeping that their ratio lines
// print.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace benchjson {

// A web-API-like document: an object with an array of records mixing every
// kind of value, strings with and without escapes, and nested containers.
inline std::string makeDocument(size_t bytes) {
  std::string s = "{\"version\":\"4.2\",\"complete\":true,\"items\":[";
  char buf[640];
  for (unsigned i = 0; s.size() < bytes; ++i) {
    int n = std::snprintf(
        buf, sizeof buf,
        "%s{\"id\":%u,\"name\":\"User %u\",\"email\":\"user%u@example.invalid\","
        "\"active\":%s,\"score\":-%u.%02u,\"deleted\":null,\"tags\":[\"alpha\",\"beta\",\"g%u\"],"
        "\"profile\":{\"city\":\"City %u\",\"zip\":\"%05u\",\"lines\":[\"line one\","
        "\"line \\u00e9 two \\\"quoted\\\"\"]},\"counts\":[%u,%u,%u,%u],"
        "\"note\":\"Lorem ipsum dolor sit amet, consectetur adipiscing elit.\\nSed do "
        "eiusmod\\ttempor.\"}",
        i ? "," : "", 100000 + i, i, i, (i % 3) ? "true" : "false", i % 1000, i % 100, i % 7,
        i % 500, (i * 7919) % 100000, i, i * 3, i * 7, i * 13);
    s.append(buf, static_cast<size_t>(n));
  }
  s += "],\"count\":12345}";
  return s;
}

inline const std::string& document(int64_t mb) {
  static std::map<int64_t, std::string> docs;
  auto it = docs.find(mb);
  if (it == docs.end()) it = docs.emplace(mb, makeDocument(static_cast<size_t>(mb) << 20)).first;
  return it->second;
}

// Throughputs (bytes per CPU second) measured in this run, by side and
// size: one per repetition.
inline std::map<std::string, std::vector<double>>& rates() {
  static std::map<std::string, std::vector<double>> r;
  return r;
}

// With repetitions the median stands for a side: on a shared machine single
// runs swing too much to compare.
inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// CPU time of the calling thread: on a loaded machine the time a side is
// not running says nothing about it.
inline double threadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

template <class Fn> void run(benchmark::State& state, const char* side, Fn&& parseOnce) {
  const std::string& doc = document(state.range(0));
  const double start = threadSeconds();
  for (auto _ : state)
    parseOnce(doc);
  double secs = threadSeconds() - start;
  state.SetBytesProcessed(static_cast<int64_t>(doc.size()) * state.iterations());
  rates()[std::string(side) + "/" + std::to_string(state.range(0))].push_back(
      static_cast<double>(doc.size()) * static_cast<double>(state.iterations()) / secs);
}

// Prints one line per document size: both throughputs (medians of the
// repetitions) and their ratio.
inline void printRatios(const char* what, const char* ours, const char* reference,
                        const char* target) {
  for (int64_t mb : {1, 20}) {
    std::string k = "/" + std::to_string(mb);
    auto o = rates().find("ours" + k), r = rates().find("rapidjson" + k);
    if (o == rates().end() || r == rates().end()) continue;
    const double mine = median(o->second), theirs = median(r->second);
    std::printf("%s %2lld MB: %s %.0f MB/s, %s %.0f MB/s, ratio %.2f (target >= %s)\n", what,
                static_cast<long long>(mb), ours, mine / 1e6, reference, theirs / 1e6,
                mine / theirs, target);
  }
}

} // namespace benchjson
