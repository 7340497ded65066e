// JSON reader building its JSON::Entry tree, against rapidjson's DOM parse of
// the same documents (1 MB and 20 MB, generated here). Both sides parse and
// release their tree. The ratio printed at the end is our throughput over
// rapidjson's (target: at least 1.0).

#include "Utils/EString.h"
#include "JSON/Entry.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

namespace {

// A web-API-like document: an object with an array of records mixing every
// kind of value, strings with and without escapes, and nested containers.
std::string makeDocument(size_t bytes) {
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

const std::string& document(int64_t mb) {
  static std::map<int64_t, std::string> docs;
  auto it = docs.find(mb);
  if (it == docs.end()) it = docs.emplace(mb, makeDocument(static_cast<size_t>(mb) << 20)).first;
  return it->second;
}

// Throughput (bytes/s) measured in this run, by side and size.
std::map<std::string, double>& rates() {
  static std::map<std::string, double> r;
  return r;
}

template <class Fn> void run(benchmark::State& state, const char* side, Fn&& parseOnce) {
  const std::string& doc = document(state.range(0));
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state)
    parseOnce(doc);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.SetBytesProcessed(static_cast<int64_t>(doc.size()) * state.iterations());
  rates()[std::string(side) + "/" + std::to_string(state.range(0))] =
      static_cast<double>(doc.size()) * static_cast<double>(state.iterations()) / secs;
}

void BM_JsonEntryTree(benchmark::State& state) {
  run(state, "ours", [](const std::string& doc) {
    JSON::Object root;
    root.parse(Utils::EString(doc));
    benchmark::DoNotOptimize(root.size());
  });
}

void BM_RapidJsonDom(benchmark::State& state) {
  run(state, "rapidjson", [](const std::string& doc) {
    rapidjson::Document d;
    d.Parse(doc.data(), doc.size());
    benchmark::DoNotOptimize(d.IsObject());
  });
}

BENCHMARK(BM_JsonEntryTree)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJsonDom)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Both sides must read the documents alike.
  for (int64_t mb : {1, 20}) {
    JSON::Object ours;
    ours.parse(Utils::EString(document(mb)));
    rapidjson::Document ref;
    ref.Parse(document(mb).data(), document(mb).size());
    const JSON::Array* items = ours.array("items");
    if (ref.HasParseError() || !items || items->size() != ref["items"].Size()) {
      std::fprintf(stderr, "the documents are not read alike\n");
      return 1;
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  for (int64_t mb : {1, 20}) {
    std::string k = "/" + std::to_string(mb);
    auto o = rates().find("ours" + k), r = rates().find("rapidjson" + k);
    if (o == rates().end() || r == rates().end()) continue;
    std::printf("JSON %2lld MB: JSON::Entry tree %.0f MB/s, rapidjson DOM %.0f MB/s, "
                "ratio %.2f (target >= 1.0)\n",
                static_cast<long long>(mb), o->second / 1e6, r->second / 1e6,
                o->second / r->second);
  }
  benchmark::Shutdown();
  return 0;
}
