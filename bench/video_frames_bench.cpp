// Frame batches of 25 sources through the meeting client's video
// controller (target check under the exclusive lock, delivery to the
// application's renderers under the shared lock) against the bare work of
// delivery: one map lookup of the source's renderer and the renderer's call
// per frame, in the same run. The steady state of a running gallery: every
// source keeps its owner, so no report is made. The ratio printed at the end
// is ours / bare in frames per second (target >= 0.6), from the medians of
// interleaved repetitions.

#include "MeetingClient.h"
#include "RateReporter.h"
#include "ViE/Types.h"
#include "VideoController.h"
#include "proxies/VideoRenderer.h"

#include <boost/asio/io_context.hpp>
#include <boost/make_shared.hpp>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <vector>

namespace {

constexpr unsigned kSources = 25;

class CountingRenderer : public tvrq::VideoRenderer {
public:
  explicit CountingRenderer(unsigned source) : tvrq::VideoRenderer(source) {}
  void onFrameAvailable(boost::shared_ptr<kvx::ViE::Frame> frame) override {
    benchmark::DoNotOptimize(frame.get());
    ++frames;
  }
  uint64_t frames = 0;
};

using Batch = std::map<unsigned, boost::shared_ptr<kvx::ViE::Frame>>;

Batch makeBatch() {
  Batch b;
  for (unsigned s = 0; s < kSources; ++s) {
    auto f = boost::make_shared<kvx::ViE::Frame>();
    f->setOwnerID(1000 + s);
    f->setSourceType(s);
    b.emplace(s, f);
  }
  return b;
}

struct Renderers {
  Renderers() {
    for (unsigned s = 0; s < kSources; ++s)
      all.emplace_back(new CountingRenderer(s));
  }
  uint64_t frames() const {
    uint64_t n = 0;
    for (const auto& r : all)
      n += r->frames;
    return n;
  }
  std::vector<std::unique_ptr<CountingRenderer>> all;
};

void Ours(benchmark::State& state) {
  boost::asio::io_context io;
  auto client = boost::make_shared<tvrq::MeetingClient>(
      &io, [](tvrq::VoIPClientDelegate*) { return boost::shared_ptr<kvx::VoIPClient>(); });
  client->createMeetingObjects();
  const auto video = client->getVideoController();
  Renderers renderers;
  for (const auto& r : renderers.all)
    video->setVideoRenderer(r.get());
  const Batch batch = makeBatch();
  const unsigned mask = (1u << kSources) - 1;
  video->onVideoFramesAvailable(batch, mask); // the targets take their owners
  const uint64_t before = renderers.frames();
  for (auto _ : state)
    video->onVideoFramesAvailable(batch, mask);
  if (renderers.frames() - before != kSources * static_cast<uint64_t>(state.iterations()))
    state.SkipWithError("frames lost");
  for (unsigned s = 0; s < kSources; ++s)
    video->removeVideoRenderer(s);
  client->destroyMeetingObjects();
  state.SetItemsProcessed(state.iterations() * kSources);
}

void Bare(benchmark::State& state) {
  Renderers renderers;
  std::map<unsigned, tvrq::VideoRenderer*> table;
  for (const auto& r : renderers.all)
    table.emplace(r->videoSource(), r.get());
  const Batch batch = makeBatch();
  for (auto _ : state) {
    for (const auto& e : batch) {
      const auto it = table.find(e.first);
      if (it != table.end()) it->second->onFrameAvailable(e.second);
    }
  }
  if (renderers.frames() != kSources * static_cast<uint64_t>(state.iterations()))
    state.SkipWithError("frames lost");
  state.SetItemsProcessed(state.iterations() * kSources);
}

BENCHMARK(Ours);
BENCHMARK(Bare);

} // namespace

int main(int argc, char** argv) {
  BenchArgs args(argc, argv,
                 {"--benchmark_repetitions=9", "--benchmark_enable_random_interleaving=true"});
  benchmark::Initialize(args.argc(), args.argv());
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.rates["Ours"], ref = reporter.rates["Bare"];
  if (ours > 0 && ref > 0)
    std::printf("Batches of 25 frames: ours %.0f frames/s, bare lookup and call %.0f frames/s, "
                "ratio %.2f (target >= 0.6)\n",
                ours, ref, ours / ref);
  return 0;
}
