// Steady-state cost of the screen data manager taking in a frame (one BLOCKS
// packet that ends the frame) and of serving one subscriber, against memcpy
// of the frame's bytes (the least any keeping of the screen must do). A
// global operator new counter shows that pooled entries and reused block
// buffers make a frame cost no allocation once the first frames have
// filled the pool: "allocs_per_frame" is 0 for ingestion; a subscriber adds
// only its stream ping (one packet per end of frame sent).

#include "ASIO/IOStream.h"
#include "DP/BaseNode.h"
#include "DP/BaseStream.h"
#include "DP/KVXBlocks.h"
#include "DP/RDataManager.h"
#include "DP/VistrelSDM.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

static std::atomic<uint64_t> g_allocs{0};

void* operator new(std::size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

using namespace DP::Packets;

namespace {

class Node : public DP::BaseNode {
public:
  Node() : DP::BaseNode(1, 0) {}
  void onNodeUnused() override {}
};

class Stream : public DP::BaseStream {
public:
  explicit Stream(DP::BaseNode* origin) : DP::BaseStream(1, 2, 2, "bench", origin) {}
  DP::RDataManager* createRDM(unsigned) override { return new DP::RDataManager("bench"); }
  void send2Server(BasePacket* p) override { p->release(); }
  void send2Seeder(BasePacket* p) override { p->release(); }
};

// A subscriber's link that takes every packet at once (its queue is always empty).
class SinkLink : public ASIO::IOStream {
public:
  SinkLink() : ASIO::IOStream("SinkLink", nullptr) {}
  std::string localName() override { return ""; }
  std::string remoteName() override { return ""; }
  void setIOTimeOut(unsigned, unsigned) override {}
  unsigned getIOTimeOutSec() override { return 0; }
  void setNoDelay(bool) override {}
  void setSysSNDBuf(int) override {}
  int getSysSNDBuf() override { return 0; }
  void setSysRCVBuf(int) override {}
  int getSysRCVBuf() override { return 0; }
  bool isSendQueueEmpty() const override { return true; }
  unsigned buffersInSendQueue() const override { return 0; }
  unsigned bytesInSendQueue() const override { return 0; }
  void requestData(void*, unsigned) override {}
  void sendBuffer(Utils::IBuffer* b) override { b->destroyBuffer(); }
  boost::asio::io_context& ioService() override { std::abort(); }
};

constexpr unsigned kBlocks = 19; // 19 blocks of 100 bytes: one packet under 2000 bytes
constexpr unsigned kBlockBytes = 100;
constexpr unsigned kFrames = 8; // distinct frame packets, reused round robin

P2PStrmData* metaPacket() {
  // 1920x1080, block size 32: 60 x 34 blocks.
  const uint8_t meta[] = {1, 0, 0x80, 0x07, 2, 0, 0x38, 0x04, 3, 0, 32, 0};
  std::vector<uint8_t> rec(4 + sizeof(meta) + 12, 0);
  rec[0] = sizeof(meta);
  std::memcpy(rec.data() + 4, meta, sizeof(meta));
  auto* p = new P2PStrmData(static_cast<unsigned>(rec.size()), rec.data());
  p->setCnfId(1);
  p->setStrmId(2);
  p->setKind(1);
  p->setIndex(1);
  return p;
}

std::vector<P2PStrmData*> framePackets() {
  std::vector<P2PStrmData*> out;
  std::vector<char> bytes(kBlockBytes, 'x');
  DP::KVXBlocksWriter w;
  for (unsigned f = 0; f < kFrames; ++f) {
    for (unsigned b = 0; b < kBlocks; ++b)
      w.addBlock((f * kBlocks + b) % 2040, kBlockBytes, bytes.data());
    P2PStrmData* p = w.closePacket(true);
    p->setCnfId(1);
    p->setStrmId(2);
    p->setKind(9);
    out.push_back(p);
  }
  return out;
}

void runFrames(benchmark::State& state, bool withSubscriber) {
  Node* node = new Node();
  Stream* stream = new Stream(node);
  stream->createDataManagers();
  auto* sdm = static_cast<DP::VistrelSDM*>(stream->sdm());
  boost::shared_ptr<SinkLink> link(new SinkLink());
  DP::StreamSubscriber* sub = withSubscriber ? sdm->createSubscriber(link.get(), 0x10002) : nullptr;
  P2PStrmData* meta = metaPacket();
  sdm->addData(meta);
  std::vector<P2PStrmData*> frames = framePackets();
  uint32_t index = 1;
  auto feed = [&](unsigned i) {
    P2PStrmData* p = frames[i % kFrames];
    index += kBlocks;
    p->setIndex(index);
    sdm->addData(p);
    if (sub) sdm->sendBrodcastDataTo(sub, p);
  };
  for (unsigned i = 0; i < 3 * kFrames; ++i) // fill the pool and the block table
    feed(i);
  unsigned i = 0;
  const uint64_t before = g_allocs.load();
  for (auto _ : state)
    feed(i++);
  const uint64_t allocs = g_allocs.load() - before;
  state.counters["allocs_per_frame"] =
      benchmark::Counter(static_cast<double>(allocs) / static_cast<double>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * frames[0]->bufferSize());
  delete sub;
  stream->release();
  node->release();
  meta->release();
  for (P2PStrmData* p : frames)
    p->release();
}

void BM_ScreenIngestFrame(benchmark::State& state) {
  runFrames(state, false);
}

void BM_ScreenIngestAndServeFrame(benchmark::State& state) {
  runFrames(state, true);
}

// The reference: copying the frame's block bytes once.
void BM_MemcpyFrame(benchmark::State& state) {
  std::vector<char> src(kBlocks * kBlockBytes, 'x'), dst(kBlocks * kBlockBytes);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * src.size());
}

} // namespace

BENCHMARK(BM_ScreenIngestFrame);
BENCHMARK(BM_ScreenIngestAndServeFrame);
BENCHMARK(BM_MemcpyFrame);

BENCHMARK_MAIN();
