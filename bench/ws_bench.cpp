// WebSocket frame masking and unmasking against memcpy of the same bytes in
// the same run. Target: at least half of memcpy's bandwidth. The "ratio"
// counter of each masking benchmark is its bandwidth over memcpy's, measured
// just before it at the same size.

#include "Protocols/WEBSocket.h"
#include "Utils/Buffer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<char> bytes(size_t n) {
  std::vector<char> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = static_cast<char>(i * 131 + 7);
  return v;
}

// Bytes per second of op over n bytes, timed the same way for every op.
template <class Op> double rateOf(size_t n, Op op) {
  const int reps = static_cast<int>(std::max<size_t>(64, (256u << 20) / n));
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < reps; ++i) {
    op();
    benchmark::ClobberMemory();
  }
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return double(n) * reps / s;
}

double memcpyRate(size_t n) {
  std::vector<char> src = bytes(n), dst(n);
  return rateOf(n, [&] {
    memcpy(dst.data(), src.data(), n);
    benchmark::DoNotOptimize(dst.data());
  });
}

void BM_Memcpy(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<char> src = bytes(n), dst(n);
  for (auto _ : state) {
    memcpy(dst.data(), src.data(), n);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

// Receiving: unmasking in place, as the reader does in its buffer.
void BM_UnmaskInPlace(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<char> buf = bytes(n);
  const uint8_t key[4] = {0x37, 0xFA, 0x21, 0x3D};
  for (auto _ : state) {
    Protocols::WEBSocket::applyMask(buf.data(), buf.data(), n, key);
    benchmark::DoNotOptimize(buf.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
  double rate = rateOf(n, [&] {
    Protocols::WEBSocket::applyMask(buf.data(), buf.data(), n, key);
    benchmark::DoNotOptimize(buf.data());
  });
  state.counters["ratio_to_memcpy"] = rate / memcpyRate(n);
}

// Sending: a complete masked frame built from the payload (copy + mask in one
// pass, plus header and a fresh random key).
void BM_CreateMaskedFrame(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<char> src = bytes(n);
  Utils::Buffer frame(static_cast<unsigned>(n + 14));
  for (auto _ : state) {
    Protocols::WEBSocket::createFrame(&frame, true, 2, true, src.data(), static_cast<unsigned>(n));
    benchmark::DoNotOptimize(frame.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
  double rate = rateOf(n, [&] {
    Protocols::WEBSocket::createFrame(&frame, true, 2, true, src.data(), static_cast<unsigned>(n));
    benchmark::DoNotOptimize(frame.data());
  });
  state.counters["ratio_to_memcpy"] = rate / memcpyRate(n);
}

} // namespace

BENCHMARK(BM_Memcpy)->Arg(125)->Arg(4096)->Arg(65536)->Arg(1 << 20);
BENCHMARK(BM_UnmaskInPlace)->Arg(125)->Arg(4096)->Arg(65536)->Arg(1 << 20);
BENCHMARK(BM_CreateMaskedFrame)->Arg(125)->Arg(4096)->Arg(65536)->Arg(1 << 20);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // For the closing table of scripts/bench.
  std::printf("the ratio counter of BM_UnmaskInPlace (its bandwidth over memcpy's, target at "
              "least 0.5)\n");
  std::printf("the ratio counter of BM_CreateMaskedFrame (its bandwidth over memcpy's, target at "
              "least 0.5)\n");
  std::fflush(stdout);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
