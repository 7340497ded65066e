// Look-up of every path of a UI-sized archive (1191 items, paths of the
// build's shape, mixed case asked) through the archive reader, against
// std::unordered_map from the lower-cased path to the item's bytes. Both
// sides fold the asked path to lower case. The ratio printed at the end is
// our look-up rate over the map's (target: at least 0.5).

#include "UIValue/Archive.h"
#include "UIValue/ArchiveBuilder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Holds both sides' data over the same 1191 items. The blob stays beside the archive opened from
// it, so its bytes last as long as the archive is in use.
struct Fixture {
  std::vector<uint8_t> blob;
  std::vector<std::u16string> asked; // as callers spell them
  std::unordered_map<std::u16string, aux::bytes> map;
  sciter::OpenArchive* archive = nullptr;

  Fixture() {
    const char* folders[] = {"images",      "tis",  "css",  "phone", "preferences",
                             "mediaviewer", "html", "",     "lib",   "reactions",
                             "rooms",       "test", "popup"};
    const char* exts[] = {".tis", ".html", ".css", ".svg", ".png", ".json"};
    sciter::ArchiveBuilder b;
    std::string body(300, 'x');
    // The number i keeps the paths distinct, also after folding. For i = 0 the path is
    // "images/app/Item0View.tis"; for i = 7 the folder is empty, so it is "Item7ViewQQQQQQQ.html"
    // with no leading slash.
    for (unsigned i = 0; i < 1191; ++i) {
      std::string folder = folders[i % 13];
      std::string path = folder.empty() ? "" : folder + "/";
      if (i % 3 == 0) path += "app/";
      path += "Item" + std::to_string(i) + "View" + std::string(i % 17, 'Q') + exts[i % 6];
      b.add(path, reinterpret_cast<const uint8_t*>(body.data()), body.size());
      asked.emplace_back(path.begin(), path.end());
    }
    b.finish(blob);
    archive = SciterOpenArchive(blob.data(), blob.size());
    for (const std::u16string& p : asked) {
      std::u16string key = p;
      for (char16_t& c : key)
        c = sciter::foldPathUnit(c);
      // The value is what the archive itself returns for the path, so both sides hand back the
      // same item and differ only in how they find it.
      map.emplace(key, archive->get(p));
    }
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Look-ups per second: slot 0 is the archive, slot 1 the map. The library may call a benchmark
// several times while it settles the iteration count, and the last call's rate is the one that
// stays.
double g_rate[2];

template <class Fn> void run(benchmark::State& state, int side, Fn&& lookup) {
  Fixture& f = fixture();
  auto start = std::chrono::steady_clock::now();
  // Counting the non-empty results and handing the count to DoNotOptimize keeps the look-ups from
  // being optimised away.
  size_t found = 0;
  for (auto _ : state)
    for (const std::u16string& p : f.asked)
      found += lookup(f, p).length != 0;
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * f.asked.size()));
  g_rate[side] = static_cast<double>(state.iterations() * f.asked.size()) / secs;
}

void BM_ArchiveLookup(benchmark::State& state) {
  run(state, 0, [](Fixture& f, const std::u16string& p) { return f.archive->get(p); });
}

void BM_UnorderedMapLookup(benchmark::State& state) {
  // Lives outside the lambda so that its buffer is reused: once it has grown to the longest path,
  // folding a path allocates nothing.
  std::u16string key;
  run(state, 1, [&key](Fixture& f, const std::u16string& p) {
    key = p;
    for (char16_t& c : key)
      c = sciter::foldPathUnit(c);
    auto it = f.map.find(key);
    return it == f.map.end() ? aux::bytes() : it->second;
  });
}

BENCHMARK(BM_ArchiveLookup);
BENCHMARK(BM_UnorderedMapLookup);

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Fixture& f = fixture();
  // Runs before any measurement and also builds the fixture outside the timed loops. 300 is the
  // size of the body given to each item.
  for (const std::u16string& p : f.asked)
    if (f.archive->get(p).length != 300) {
      std::fprintf(stderr, "the archive does not hold every path\n");
      return 1;
    }
  benchmark::RunSpecifiedBenchmarks();
  // A rate stays 0 when a filter leaves its benchmark out; then no ratio is printed and nothing is
  // divided by zero.
  if (g_rate[0] > 0 && g_rate[1] > 0)
    std::printf("UI archive look-up of %zu paths: archive %.1f M/s, unordered_map %.1f M/s, "
                "ratio %.2f (target >= 0.5)\n",
                f.asked.size(), g_rate[0] / 1e6, g_rate[1] / 1e6, g_rate[0] / g_rate[1]);
  benchmark::Shutdown();
  return 0;
}
