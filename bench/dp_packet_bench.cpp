// Encode and decode rate of the DP key/value packets, against memcpy of the
// same bytes (the physical limit of building or taking in a packet). Each
// benchmark reports bytes/s and "x_memcpy": its time per packet divided by
// the time memcpy needs for that packet's bytes.

#include "DP/ControlPackets.h"
#include "DP/KVPacket.h"
#include "DP/PacketFactory.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

using namespace DP::Packets;

namespace {

const uint8_t kHw[6] = {1, 2, 3, 4, 5, 6};

// A node description as the server sends it: nine pairs of every kind.
NodeInfo* buildNodeInfo() {
  NodeInfo* n = new NodeInfo();
  n->setDid(7);
  n->setCnfId(0x100);
  n->addCString(KVPacket::KEY_NAME, "presenter:desktop-01");
  n->addUint32(KVPacket::KEY_NODE_FLAGS, 0);
  n->addUint32(KVPacket::KEY_NODE_KEY, 0x5A5A5A5A);
  n->addUint32(KVPacket::KEY_NET_ID, 3);
  n->addUint32(KVPacket::KEY_INET_IP, 0x0A000001);
  n->addUint32(KVPacket::KEY_LOCAL_IP, 0xC0A80001);
  n->addUint16(KVPacket::KEY_LOCAL_PORT, 5040);
  n->addHWAddr(KVPacket::KEY_HWADDR, kHw);
  n->addUint32(KVPacket::KEY_SEED_PRIORITY, 2);
  return n;
}

// A stream description with one tree entry per node.
StrmInfo* buildStrmInfo(unsigned nodes) {
  StrmInfo* s = new StrmInfo();
  s->setCnfId(2);
  s->setStrmId(0x21);
  s->setStrmType(2);
  s->setOriginId(1);
  s->addCString(KVPacket::KEY_NAME, "screen");
  for (unsigned i = 0; i < nodes; ++i)
    s->addSNMEntry(KVPacket::KEY_SNM_ENTRY, DP::SNMEntry(i + 2, 1, 1, 10 + i));
  return s;
}

std::vector<uint8_t> wireOf(BasePacket* p) {
  std::vector<uint8_t> w(p->bytes(), p->bytes() + p->bufferSize());
  p->release();
  return w;
}

// Nanoseconds memcpy needs for n bytes (into a fresh heap buffer, as a
// packet's bytes go), measured in the same run.
double memcpyNs(const std::vector<uint8_t>& src) {
  const int rounds = 200000;
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    std::vector<uint8_t> dst(src.size());
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(t1 - t0).count() / rounds;
}

template <class F> void run(benchmark::State& state, const std::vector<uint8_t>& wire, F&& one) {
  const double reference = memcpyNs(wire);
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state)
    one();
  auto t1 = std::chrono::steady_clock::now();
  const double ours =
      std::chrono::duration<double, std::nano>(t1 - t0).count() / double(state.iterations());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(wire.size()));
  state.SetItemsProcessed(state.iterations());
  state.counters["x_memcpy"] = ours / reference;
  state.counters["bytes"] = double(wire.size());
}

void BM_EncodeNodeInfo(benchmark::State& state) {
  const std::vector<uint8_t> wire = wireOf(buildNodeInfo());
  run(state, wire, [] {
    NodeInfo* n = buildNodeInfo();
    benchmark::DoNotOptimize(n->bytes());
    n->release();
  });
}

void BM_DecodeNodeInfo(benchmark::State& state) {
  const std::vector<uint8_t> wire = wireOf(buildNodeInfo());
  run(state, wire, [&] {
    BasePacket* p = createControlPacket(NodeInfo::TYPE, unsigned(wire.size()));
    std::memcpy(p->bytes() + 8, wire.data() + 8, wire.size() - 8);
    p->verifyPacket();
    const KVPacket& kv = static_cast<const KVPacket&>(*p);
    uint32_t sum = kv.getUint32(KVPacket::KEY_SEED_PRIORITY, 0);
    KVPacket::Iterator it = kv.iterator();
    while (it.next())
      if (it.type() == KVPacket::KVT_UINT32) sum += it.getUInt32();
    benchmark::DoNotOptimize(sum);
    p->release();
  });
}

void BM_EncodeStrmInfo(benchmark::State& state) {
  const unsigned nodes = unsigned(state.range(0));
  const std::vector<uint8_t> wire = wireOf(buildStrmInfo(nodes));
  run(state, wire, [nodes] {
    StrmInfo* s = buildStrmInfo(nodes);
    benchmark::DoNotOptimize(s->bytes());
    s->release();
  });
}

void BM_DecodeStrmInfo(benchmark::State& state) {
  const std::vector<uint8_t> wire = wireOf(buildStrmInfo(unsigned(state.range(0))));
  run(state, wire, [&] {
    BasePacket* p = createControlPacket(StrmInfo::TYPE, unsigned(wire.size()));
    std::memcpy(p->bytes() + 8, wire.data() + 8, wire.size() - 8);
    p->verifyPacket();
    uint32_t sum = 0;
    KVPacket::Iterator it = static_cast<const KVPacket&>(*p).iterator();
    while (it.next())
      if (it.name() == KVPacket::KEY_SNM_ENTRY) sum += it.getSNMEntry().delay;
    benchmark::DoNotOptimize(sum);
    p->release();
  });
}

BENCHMARK(BM_EncodeNodeInfo);
BENCHMARK(BM_DecodeNodeInfo);
BENCHMARK(BM_EncodeStrmInfo)->Arg(4)->Arg(64);
BENCHMARK(BM_DecodeStrmInfo)->Arg(4)->Arg(64);

} // namespace

BENCHMARK_MAIN();
