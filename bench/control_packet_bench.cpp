// A 1 MiB clipboard packet of the screen-sharing control serialised into a
// fresh buffer and deserialised into a fresh packet, each against memcpy of
// the same bytes into fresh storage, in the same run. The ratios printed at
// the end are ours / memcpy in packets per second (target 0.5), from the
// medians of interleaved repetitions.

#include "Buffer.h"
#include "KVXPacket.h"
#include "RateReporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Built on the first call and never deleted, so the reference stays valid until the process ends.
const tvrq::KVXDirectorClipboardContentPkt& packet() {
  static const auto* p = [] {
    auto* pkt = new tvrq::KVXDirectorClipboardContentPkt;
    std::vector<unsigned char> data(1 << 20);
    // The factor 131 is odd, so each run of 256 bytes holds every byte value once: 17, 148, 23
    // (279 - 256) and so on.
    for (size_t i = 0; i < data.size(); ++i)
      data[i] = static_cast<unsigned char>(i * 131 + 17);
    pkt->setType(static_cast<tvrq::KVXDirectorClipboardContentPkt::ContentType>(1));
    pkt->setData(data);
    const std::string type = "text/plain;charset=utf-8";
    pkt->setContentType(std::vector<unsigned char>(type.begin(), type.end()));
    return pkt;
  }();
  return *p;
}

// The serialised packet, made once. The length is passed along because the bytes contain zeros,
// and both memcpy references copy exactly this many.
const std::string& wire() {
  static const std::string w = [] {
    tvrq::Buffer b;
    packet().serialize(b);
    return std::string(b.data(), b.size());
  }();
  return w;
}

void copyIntoFresh(benchmark::State& state) {
  const std::string& bytes = wire();
  for (auto _ : state) {
    // Allocation and release are timed too, as they are for the buffer and packet on our side.
    // DoNotOptimize and ClobberMemory keep the compiler from dropping a copy nobody reads.
    void* p = std::malloc(bytes.size());
    std::memcpy(p, bytes.data(), bytes.size());
    benchmark::DoNotOptimize(p);
    benchmark::ClobberMemory();
    std::free(p);
  }
  state.SetItemsProcessed(state.iterations());
}

void Serialize(benchmark::State& state) {
  const auto& p = packet();
  for (auto _ : state) {
    // A new buffer each round, so that its allocation and growth count.
    tvrq::Buffer out;
    p.serialize(out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void Deserialize(benchmark::State& state) {
  const std::string& bytes = wire();
  tvrq::Buffer in;
  in.assign(bytes.data(), static_cast<unsigned>(bytes.size()), false);
  for (auto _ : state) {
    // Filled again each round, so that every packet is read from the full bytes whatever the
    // previous round left in the buffer. This copy is therefore part of the measured time.
    in.assign(bytes.data(), static_cast<unsigned>(bytes.size()), false);
    auto q = tvrq::KVXPacket::deserialize(in);
    benchmark::DoNotOptimize(q.get());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

// The same loop under two names: main finds each reference by putting "Memcpy" before the name of
// ours, so the names must change together.
void MemcpySerialize(benchmark::State& state) {
  copyIntoFresh(state);
}
void MemcpyDeserialize(benchmark::State& state) {
  copyIntoFresh(state);
}

BENCHMARK(Serialize);
BENCHMARK(MemcpySerialize);
BENCHMARK(Deserialize);
BENCHMARK(MemcpyDeserialize);

} // namespace

int main(int argc, char** argv) {
  BenchArgs args(argc, argv,
                 {"--benchmark_repetitions=7", "--benchmark_enable_random_interleaving=true"});
  benchmark::Initialize(args.argc(), args.argv());
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* which : {"Serialize", "Deserialize"}) {
    const double ours = reporter.rates[which];
    const double ref = reporter.rates[std::string("Memcpy") + which];
    // A benchmark left out by a filter has no rate, and then no ratio is printed. As an example,
    // 3000/s against 6000/s prints 0.50.
    if (ours > 0 && ref > 0)
      std::printf("1 MiB clipboard packet, %s: ours %.0f/s, memcpy into fresh storage %.0f/s, "
                  "ratio %.2f (target 0.5)\n",
                  which, ours, ref, ours / ref);
  }
  return 0;
}
