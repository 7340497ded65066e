// 1080p camera pictures through the capture handler with the dump on, into
// a tmpfs folder, against the dump writer's own write of the same pictures
// called directly, in the same run: the handler's mutex and its view of the
// picture should cost nothing next to the write (target: at least 0.95 of
// the writer's rate, in CPU time: on a shared machine wall time mostly
// measures the other processes). Files restart every 32 pictures (about
// 100 MB), out of the timing, so that the folder never fills the memory.

#include "CaptureHandler.h"
#include "DumpWriter.h"
#include "MediaLayer/VideoFrame.h"
#include "RateReporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <dirent.h>
#include <unistd.h>

namespace {

const int kW = 1920, kH = 1080;
const size_t kBytes = size_t(kW) * kH * 3 / 2;
const unsigned kPerFile = 32;

std::vector<vxmedia::RefPtr<vxmedia::I420Buffer>> g_pictures;

void makePictures() {
  for (int k = 0; k < 4; ++k) {
    auto p = vxmedia::I420Buffer::Create(kW, kH);
    for (int i = 0; i < p->StrideY() * kH; ++i)
      p->MutableDataY()[i] = static_cast<uint8_t>(i * 7 + k);
    for (int i = 0; i < p->StrideU() * p->ChromaHeight(); ++i) {
      p->MutableDataU()[i] = static_cast<uint8_t>(i * 5 + k);
      p->MutableDataV()[i] = static_cast<uint8_t>(i * 3 + k);
    }
    g_pictures.push_back(p);
  }
}

// A folder in /dev/shm (memory, as the target's tmpfs), emptied on demand
// and removed at the end.
class ShmFolder {
public:
  ShmFolder() {
    char name[] = "/dev/shm/vx-dump-bench-XXXXXX";
    if (::mkdtemp(name)) m_path = name;
  }
  ~ShmFolder() {
    clear();
    if (!m_path.empty()) ::rmdir(m_path.c_str());
  }
  const std::string& path() const { return m_path; }
  void clear() {
    if (DIR* d = ::opendir(m_path.c_str())) {
      while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') ::unlink((m_path + "/" + e->d_name).c_str());
      ::closedir(d);
    }
  }

private:
  std::string m_path;
};

tvrq::VideoProcessing::I420FrameBuffer viewOf(const vxmedia::I420Buffer& p) {
  tvrq::VideoProcessing::I420FrameBuffer f;
  f.y = p.DataY();
  f.u = p.DataU();
  f.v = p.DataV();
  f.width = p.width();
  f.height = p.height();
  f.strideY = p.StrideY();
  f.strideU = p.StrideU();
  f.strideV = p.StrideV();
  return f;
}

void BM_HandlerDump1080p(benchmark::State& state) {
  ShmFolder folder;
  tvrq::CaptureHandler* h = tvrq::CaptureHandler::instance();
  h->configureVideoDump({folder.path(), "handler_"});
  if (folder.path().empty() || !h->writeDump()) {
    state.SkipWithError("no dump file in /dev/shm");
    return;
  }
  size_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(h->onCapturedVideoFrame(g_pictures[n & 3], 0));
    if (++n % kPerFile == 0) {
      state.PauseTiming();
      h->stopDump();
      folder.clear();
      h->writeDump();
      state.ResumeTiming();
    }
  }
  if (!h->isDumpActive()) state.SkipWithError("a write failed");
  h->stopDump();
  state.SetItemsProcessed(static_cast<int64_t>(n));
  state.SetBytesProcessed(static_cast<int64_t>(n * kBytes));
}

void BM_WriterDump1080p(benchmark::State& state) {
  ShmFolder folder;
  DumpWriter& w = DumpWriter::instance();
  w.configure({folder.path(), "writer_"});
  if (folder.path().empty() || !w.start()) {
    state.SkipWithError("no dump file in /dev/shm");
    return;
  }
  size_t n = 0;
  bool ok = true;
  for (auto _ : state) {
    ok &= w.write(viewOf(*g_pictures[n & 3]));
    if (++n % kPerFile == 0) {
      state.PauseTiming();
      w.stop();
      folder.clear();
      w.start();
      state.ResumeTiming();
    }
  }
  if (!ok) state.SkipWithError("a write failed");
  w.stop();
  state.SetItemsProcessed(static_cast<int64_t>(n));
  state.SetBytesProcessed(static_cast<int64_t>(n * kBytes));
}

BENCHMARK(BM_HandlerDump1080p)->MinTime(1.0);
BENCHMARK(BM_WriterDump1080p)->MinTime(1.0);

} // namespace

int main(int argc, char** argv) {
  // Repetitions interleaved at random and compared by their medians: on a
  // shared machine, two runs one after the other see different loads.
  BenchArgs args(argc, argv,
                 {"--benchmark_repetitions=9", "--benchmark_enable_random_interleaving=true",
                  "--benchmark_display_aggregates_only=true"});
  benchmark::Initialize(args.argc(), args.argv());
  makePictures();
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const char* ours = "BM_HandlerDump1080p/min_time:1.000";
  const char* ref = "BM_WriterDump1080p/min_time:1.000";
  if (reporter.rates.count(ours) && reporter.rates.count(ref))
    std::printf("\ncapture handler / dump writer, 1080p into tmpfs: %5.3f (target >= 0.95)\n",
                reporter.rates[ours] / reporter.rates[ref]);
  benchmark::Shutdown();
  return 0;
}
