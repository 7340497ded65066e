// JSON reader building its JSON::Entry tree, against rapidjson's DOM parse of
// the same documents (1 MB and 20 MB, generated here). Both sides parse and
// release their tree. The ratio printed at the end is our throughput over
// rapidjson's (target: at least 1.0), medians of interleaved repetitions.

#include "Utils/EString.h"
#include "JSON/Entry.h"

#include "JsonBenchDocument.h"
#include "RateReporter.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

namespace {

using benchjson::document;
using benchjson::rates;
using benchjson::run;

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

// Interleaved repetitions (see main) compared by their medians.
BENCHMARK(BM_JsonEntryTree)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_RapidJsonDom)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond)->Repetitions(5);

} // namespace

int main(int argc, char** argv) {
  BenchArgs args(argc, argv, {"--benchmark_enable_random_interleaving=true"});
  benchmark::Initialize(args.argc(), args.argv());
  if (benchmark::ReportUnrecognizedArguments(*args.argc(), args.argv())) return 1;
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
  benchjson::printRatios("JSON", "JSON::Entry tree", "rapidjson DOM", "1.0");
  benchmark::Shutdown();
  return 0;
}
