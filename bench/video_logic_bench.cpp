// The dump writer's 1080p pictures against fwrite of the same planes (the
// ratio of the two rates is printed at the end), and the presenters relay
// with 500 participants: one participant update and one chain build, in the
// gallery of 25 and the sidebar of 6, so that a quadratic slip shows.

#include "DumpWriter.h"
#include "RateReporter.h"
#include "ViE/GalleryLayout.h"
#include "ViE/PresentersRelay.h"
#include "ViE/SidebarLayout.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Times DumpWriter::write against three plain fwrite calls on identical plane buffers, and drives
// a PresentersRelay subclass whose participants sit in an in-memory table. The two writing
// benchmarks each work in a temporary directory of their own and change files every
// kPicturesPerFile pictures with the timer paused. The relay benchmarks share setupRelay, which
// selects one of two layouts before the loop either changes one participant or rebuilds the chain.
// At the end main finds the two writing rates by their full benchmark names and prints the
// quotient.
const int W = 1920, H = 1080;
// Files are removed every so many pictures, so that a run stays small on disk.
const int kPicturesPerFile = 40;

// An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the six X characters in place,
// hence the writable string, and a failure aborts because no later step could write anything.
std::string tempFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string t = std::string(base && *base ? base : "/tmp") + "/vdumpbenchXXXXXX";
  if (!::mkdtemp(&t[0])) std::abort();
  return t;
}

struct Planes {
  Planes() : y(W * H, 16), u(W * H / 4, 128), v(W * H / 4, 128) {
    // 31 is odd, so the low byte of i * 31 runs through all 256 values before it repeats; the luma
    // is not one constant byte.
    for (size_t i = 0; i < y.size(); ++i)
      y[i] = static_cast<uint8_t>(i * 31);
  }
  std::vector<uint8_t> y, u, v;
};

void BM_DumpWriterWrite(benchmark::State& state) {
  static Planes p;
  const std::string dir = tempFolder();
  DumpWriter& w = DumpWriter::instance();
  w.configure({dir, "bench_"});
  // The frame buffer borrows bare pointers into the static planes, which therefore have to outlive
  // each write.
  tvrq::VideoProcessing::I420FrameBuffer f;
  f.y = p.y.data();
  f.u = p.u.data();
  f.v = p.v.data();
  f.width = W;
  f.height = H;
  int n = 0;
  w.start();
  for (auto _ : state) {
    if (!w.write(f)) state.SkipWithError("write failed");
    // The first change of file comes at n = 40, after about 124 MB (40 times 3110400 bytes). The
    // name is fetched before stop() because the unlink after it still needs it.
    if (++n % kPicturesPerFile == 0) {
      state.PauseTiming();
      const std::string file = w.currentFile();
      w.stop();
      ::unlink(file.c_str());
      w.start();
      state.ResumeTiming();
    }
  }
  const std::string file = w.currentFile();
  w.stop();
  ::unlink(file.c_str());
  ::rmdir(dir.c_str());
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * (W * H * 3 / 2));
}
// UseRealTime measures wall time, which includes waiting for the disk, and appends "/real_time" to
// the name that main looks up.
BENCHMARK(BM_DumpWriterWrite)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_FwritePlanes(benchmark::State& state) {
  static Planes p;
  const std::string dir = tempFolder();
  const std::string file = dir + "/planes.raw";
  FILE* out = std::fopen(file.c_str(), "wb");
  int n = 0;
  for (auto _ : state) {
    if (std::fwrite(p.y.data(), 1, p.y.size(), out) != p.y.size() ||
        std::fwrite(p.u.data(), 1, p.u.size(), out) != p.u.size() ||
        std::fwrite(p.v.data(), 1, p.v.size(), out) != p.v.size())
      state.SkipWithError("fwrite failed");
    // The same rotation interval as in the dump writer's loop, so both sides go on to a fresh file
    // equally often.
    if (++n % kPicturesPerFile == 0) {
      state.PauseTiming();
      std::fclose(out);
      ::unlink(file.c_str());
      out = std::fopen(file.c_str(), "wb");
      state.ResumeTiming();
    }
  }
  std::fclose(out);
  ::unlink(file.c_str());
  ::rmdir(dir.c_str());
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * (W * H * 3 / 2));
}
BENCHMARK(BM_FwritePlanes)->Unit(benchmark::kMicrosecond)->UseRealTime();

using kvx::ViE::PresentersRelay;

class BenchRelay : public PresentersRelay {
public:
  // Ids run from 2 to count + 1, so no participant shares the relay's own session id 1. The fields
  // vary by remainders: id 14 gets speaker rank 14 % 5 = 4, id 10 gets speech activity 110 % 97 =
  // 13, id 5 has video on, id 7 has it off, and even ids have no video entry set.
  explicit BenchRelay(unsigned count) {
    setOwnSessionID(1);
    for (uint32_t id = 2; id < 2 + count; ++id) {
      Participant p;
      p.id = id;
      p.speakerRank = id % 7 == 0 ? id % 5 : 0;
      p.speechActivity = id % 3 ? id * 11 % 97 : 0;
      if (id % 2) p.medias[kvx::VoIPClient::MT_Video] = id % 4 == 1;
      table[id] = p;
    }
  }
  void participantUpdated(unsigned) override {}
  // Returned by value, so each call copies the whole table of 500 entries.
  Participants getParticipants() override { return table; }
  void onPresentersChainChanged(kvx::ViE::ViewLayout, const Chain& c) override {
    benchmark::DoNotOptimize(c.items.data());
  }
  void onPresentersStackChanged(kvx::ViE::ViewLayout, unsigned) override {}
  void onRewindingEnded() override {}
  bool isCapturingEnabled() override { return false; }
  Participants table;
};

// The first argument picks the layout (1 is the gallery) and the second the number of streams. The
// mode is set before the update and the choice of presenter 7, which is an id present in the
// table.
void setupRelay(BenchRelay& r, benchmark::State& state) {
  const bool gallery = state.range(0) == 1;
  r.onConfModeChanged(gallery ? kvx::ViE::Gallery : kvx::ViE::Sidebar, 0,
                      static_cast<unsigned>(state.range(1)), false, false);
  r.onParticipantUpdated(0);
  r.onPrimaryPresenterChanged(7);
}

void BM_RelayParticipantUpdate(benchmark::State& state) {
  BenchRelay r(500);
  setupRelay(r, state);
  uint32_t id = 2;
  for (auto _ : state) {
    auto& p = r.table[id];
    // Stores the opposite of what hasMedia reports, so that repeated visits do not present the
    // same state again.
    p.medias[kvx::VoIPClient::MT_Video] = !p.hasMedia(kvx::VoIPClient::MT_Video, true);
    r.onParticipantUpdated(id);
    // Walks the ids 2 to 501 and starts over, which stays within the 500 entries the constructor
    // made.
    id = id >= 501 ? 2 : id + 1;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RelayParticipantUpdate)
    ->Args({1, 25})
    ->Args({0, 6})
    ->ArgNames({"gallery", "streams"})
    ->Unit(benchmark::kMicrosecond);

void BM_RelayChainBuild(benchmark::State& state) {
  BenchRelay r(500);
  setupRelay(r, state);
  // layout() hands out a const reference, and the cast lets the loop call update() directly,
  // without a participant change before it. The reference dynamic_cast would throw std::bad_cast
  // if the mode set in setupRelay did not match the branch.
  auto& layout = const_cast<PresentersRelay::Layout&>(r.layout());
  for (auto _ : state) {
    if (state.range(0) == 1)
      dynamic_cast<kvx::ViE::GalleryLayout&>(layout).update();
    else
      dynamic_cast<kvx::ViE::SidebarLayout&>(layout).update();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RelayChainBuild)
    ->Args({1, 25})
    ->Args({0, 6})
    ->ArgNames({"gallery", "streams"})
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
  BenchArgs args(argc, argv, {"--benchmark_repetitions=5"});
  benchmark::Initialize(args.argc(), args.argv());
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // A benchmark excluded by a filter leaves its rate at 0, and the check below then prints no
  // ratio.
  const double ours = reporter.rates["BM_DumpWriterWrite/real_time"];
  const double ref = reporter.rates["BM_FwritePlanes/real_time"];
  if (ours > 0 && ref > 0)
    std::printf("DumpWriter::write / fwrite of the same planes: %.2f\n", ours / ref);
  return 0;
}
