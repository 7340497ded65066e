// The chats mixer placing 10,000 chats of random activity into its list
// (links and a position for each, newest first, behind equal keys) against
// std::multimap inserting the same keys, in the same run (target ratio >=
// 0.5). The ratio is ours / reference in batches per second, from
// the medians of interleaved repetitions.

#include "ChatsMixer/AChatsMixer.h"
#include "ChatsMixer/SPAdapters.h"
#include "RateReporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr size_t kChats = 10000;

// A mixer whose user-interface calls nothing posts in this benchmark.
class BenchMixer : public ChatsMixer::AChatsMixer {
public:
  void io_postUICall(const boost::function<void()>&) override {}
};

// SMS chats of random activity (seconds over one day); formatted numbers,
// so that no look-up is asked for.
struct Chats {
  Chats() {
    std::mt19937 rng(7);
    std::uniform_int_distribution<unsigned> t(1700000000u, 1700086400u);
    for (size_t i = 0; i < kChats; ++i)
      chats.emplace_back(new ChatsMixer::ASPChat(nullptr, "+1 555-" + std::to_string(i), t(rng)));
  }
  std::vector<std::unique_ptr<ChatsMixer::ASPChat>> chats;
};

Chats& chats() {
  static Chats c;
  return c;
}

// The entries are made once; each round places all of them into the list
// (links, position) and then takes them out again, untimed.
void MixerPlace(benchmark::State& state) {
  Chats& c = chats();
  BenchMixer mixer;
  std::vector<ChatsMixer::AChatProxy*> entries;
  for (auto& chat : c.chats)
    entries.push_back(mixer.createChatProxy(chat.get(), nullptr));
  uint64_t positions = 0;
  for (auto _ : state) {
    for (ChatsMixer::AChatProxy* p : entries)
      positions += mixer.placeChat2List(p);
    benchmark::DoNotOptimize(positions);
    state.PauseTiming();
    for (ChatsMixer::AChatProxy* p : entries)
      mixer.removeChat(p);
    state.ResumeTiming();
  }
  for (ChatsMixer::AChatProxy* p : entries)
    p->destroyChatProxy();
  state.SetItemsProcessed(state.iterations());
}

void MultimapInsert(benchmark::State& state) {
  Chats& c = chats();
  for (auto _ : state) {
    std::multimap<uint64_t, ChatsMixer::ASPChat*, std::greater<uint64_t>> m;
    for (auto& chat : c.chats)
      m.emplace(static_cast<uint64_t>(chat->lastTime()) << 32, chat.get());
    benchmark::DoNotOptimize(m.size());
    state.PauseTiming();
    m.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(MixerPlace);
BENCHMARK(MultimapInsert);

} // namespace

int main(int argc, char** argv) {
  BenchArgs args(argc, argv,
                 {"--benchmark_repetitions=5", "--benchmark_enable_random_interleaving=true"});
  benchmark::Initialize(args.argc(), args.argv());
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.rates["MixerPlace"], ref = reporter.rates["MultimapInsert"];
  if (ours > 0 && ref > 0)
    std::printf("10,000 chats placed: mixer %.1f batches/s, std::multimap %.1f batches/s, "
                "ratio %.2f (target >= 0.5)\n",
                ours, ref, ours / ref);
  return 0;
}
