// ValueFromString (JSON-literal mode) of the JSON benchmarks' 1 MB and 20 MB
// documents as UTF-16, against rapidjson's DOM parse of the same text as
// UTF-16 (GenericDocument<UTF16<>>). Both sides parse and release their tree.
// The ratio printed at the end is our throughput over rapidjson's (target:
// at least 0.5).

#include "UIValue/Value.h"

#include "JsonBenchDocument.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

using benchjson::document;
using benchjson::rates;

// The document widened one byte to one unit (it is ASCII).
template <class S> const S& widened(int64_t mb) {
  static std::map<int64_t, S> texts;
  auto it = texts.find(mb);
  if (it == texts.end()) {
    const std::string& doc = document(mb);
    it = texts.emplace(mb, S(doc.begin(), doc.end())).first;
  }
  return it->second;
}
const std::u16string& text16(int64_t mb) {
  return widened<std::u16string>(mb);
}
const std::wstring& wtext(int64_t mb) {
  return widened<std::wstring>(mb);
}

void BM_ValueFromString(benchmark::State& state) {
  const std::u16string& t = text16(state.range(0));
  benchjson::run(state, "ours", [&](const std::string&) {
    sciter::value v;
    ValueFromString(&v, t.data(), static_cast<uint32_t>(t.size()), sciter::ConvertJsonLiteral);
    benchmark::DoNotOptimize(v.length());
  });
}

void BM_RapidJsonUtf16Dom(benchmark::State& state) {
  const std::wstring& t = wtext(state.range(0));
  benchjson::run(state, "rapidjson", [&](const std::string&) {
    rapidjson::GenericDocument<rapidjson::UTF16<>> d;
    d.Parse(t.c_str());
    benchmark::DoNotOptimize(d.IsObject());
  });
}

BENCHMARK(BM_ValueFromString)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJsonUtf16Dom)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Both sides must read the documents alike.
  for (int64_t mb : {1, 20}) {
    sciter::value ours = sciter::parse_json_literal(text16(mb));
    rapidjson::GenericDocument<rapidjson::UTF16<>> ref;
    ref.Parse(wtext(mb).c_str());
    if (ref.HasParseError() || !ours.is_map() ||
        ours.get_item("items").length() != ref[L"items"].Size()) {
      std::fprintf(stderr, "the documents are not read alike\n");
      return 1;
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchjson::printRatios("UI value", "ValueFromString", "rapidjson UTF-16 DOM", "0.5");
  benchmark::Shutdown();
  return 0;
}
