// The shared screen's hand-over against what it competes with, in the same
// run (on the X server DISPLAY names, else a private Xvfb; without either
// the drawn pair is skipped and the run fails):
// - frames shown per second at 1080p through the hand-over: an engine-like
//   producer hands each snapshot to the shared-screen stream and is held;
//   the element's step sees the source change, the view's invalidated
//   region is processed at once (the fill copies the area inside the draw
//   and releases the producer) and the X server synchronised; against a
//   plain loop (memcpy into one reused image surface similar to the
//   window's, painted 1:1, the X server synchronised). Target: at least
//   0.75 of the plain loop's rate; the producer's hold p50 and p99 are
//   reported;
// - the area copy of the fill (a 1600 x 900 area of a 1920 x 1080
//   snapshot into packed rows) against memcpy of the same rows, each timed
//   alone, in turn within each iteration. Target: at least 0.9.

#include "DrawingDisplay.h"
#include "RateReporter.h"

#include "UIEngine/Behavior.h"
#include "UIEngine/Engine.h"
#include "UIEngine/SharedVideo.h"
#include "UIEngine/VideoControl.h"
#include "video/screen_sharing_stream.h"

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Rect = tvrq::types::Rect;
constexpr int kW = 1920, kH = 1080;

struct Snapshot {
  std::vector<uint32_t> pixels;
  Snapshot() : pixels(size_t(kW) * kH) {
    for (size_t i = 0; i < pixels.size(); ++i)
      pixels[i] = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
  }
  const unsigned char* data() const {
    return reinterpret_cast<const unsigned char*>(pixels.data());
  }
};

// Hands snapshots to the stream until stopped, timing each hold.
class Producer {
public:
  Producer(video::screen_sharing_stream* s, const Snapshot& snap, Rect area)
      : m_stream(s), m_snap(snap), m_area(area) {
    m_holds.reserve(1 << 20);
    m_thread = std::thread([this] { run(); });
  }
  ~Producer() { stop(); }
  void stop() {
    if (!m_thread.joinable()) return;
    m_stop = true;
    // A held producer lets go once the stream stops.
    while (m_stream->isWaiting())
      m_stream->completeUpdate(-1, -1, nullptr);
    m_thread.join();
  }
  // Hold times in milliseconds since the last call (the warm-up dropped).
  std::vector<double> takeHolds() {
    std::lock_guard<std::mutex> l(m_lock);
    std::vector<double> out;
    out.swap(m_holds);
    m_holds.reserve(1 << 20);
    return out;
  }

private:
  void run() {
    while (!m_stop) {
      const auto t0 = Clock::now();
      m_stream->updateSnapshot(m_snap.data(), kW, kH, m_area, 0, {});
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      std::lock_guard<std::mutex> l(m_lock);
      m_holds.push_back(ms);
    }
  }
  video::screen_sharing_stream* m_stream;
  const Snapshot& m_snap;
  Rect m_area;
  std::atomic<bool> m_stop{false};
  std::mutex m_lock;
  std::vector<double> m_holds;
  std::thread m_thread;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

void waitUntilHeld(video::screen_sharing_stream* s) {
  while (!s->isWaiting())
    std::this_thread::yield();
}

sciter::video_destination* g_destination = nullptr;

struct BindKeeper : sciter::event_handler {
  bool on_event(HELEMENT, HELEMENT, unsigned code, uintptr_t reason) override {
    if (code != sciter::VIDEO_BIND_RQ) return false;
    if (reason) g_destination = reinterpret_cast<sciter::video_destination*>(reason);
    return true;
  }
};
BindKeeper g_keeper;
struct BindFactory : sciter::behavior_factory {
  BindFactory() : behavior_factory("sharedscreenbind") {}
  sciter::event_handler* create(HELEMENT) override { return &g_keeper; }
} g_bindFactory;

void pump() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

GtkWidget* openView() {
  UIRect frame{0, 0, kW, kH};
  GtkWidget* win = SciterCreateWindow(0, &frame, nullptr, nullptr, nullptr);
  const std::string doc =
      "<html><head><style>html,body{margin:0;padding:0;background-color:#203040;}"
      "#v{behavior: sharedscreenbind video; width:" +
      std::to_string(kW) + "px; height:" + std::to_string(kH) +
      "px; background-color:#000000;}</style><script>view.show();</script></head>"
      "<body><div id=v></div></body></html>";
  SciterLoadHtml(win, reinterpret_cast<const uint8_t*>(doc.data()),
                 static_cast<uint32_t>(doc.size()), u"this://app/screen.html");
  gtk_window_resize(GTK_WINDOW(win), kW, kH);
  for (int i = 0; i < 50; ++i) {
    pump();
    g_usleep(10000);
  }
  return win;
}

bool g_haveDisplay = false;

void BM_HandOver(benchmark::State& state) {
  if (!g_haveDisplay) {
    state.SkipWithError("no X server: set DISPLAY");
    return;
  }
  g_destination = nullptr;
  GtkWidget* win = openView();
  HELEMENT he = nullptr;
  SciterSelectElement(win, "#v", &he);
  auto* control = html::behavior::zero_video_ctl::of(he);
  if (!g_destination || !control) {
    state.SkipWithError("the element did not bind");
    SciterDestroyWindow(win);
    return;
  }
  video::screen_sharing_stream* s = video::screen_sharing_stream::instance(300);
  s->setTimerContext(nullptr);
  s->start();
  static const Snapshot snap;
  GdkWindow* gw = gtk_widget_get_window(win);
  GdkDisplay* display = gdk_window_get_display(gw);
  {
    Producer producer(s, snap, Rect{0, 0, kW, kH});
    // The first snapshot makes source 300; the element shows it from then on.
    waitUntilHeld(s);
    g_destination->stop_streaming();
    g_destination->start_streaming(300);
    auto one = [&] {
      waitUntilHeld(s);
      control->step(); // the source changed: the element's box is invalidated
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      gdk_window_process_updates(gw, TRUE);
      G_GNUC_END_IGNORE_DEPRECATIONS
      gdk_display_sync(display);
    };
    for (int i = 0; i < 20; ++i)
      one();
    producer.takeHolds();
    for (auto _ : state)
      one();
    std::vector<double> holds = producer.takeHolds();
    state.counters["hold_p50_ms"] = percentile(holds, 0.5);
    state.counters["hold_p99_ms"] = percentile(holds, 0.99);
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetItemsProcessed(state.iterations());
    s->stop();
    producer.stop();
  }
  g_destination->stop_streaming();
  video::screen_sharing_stream::release(300);
  sciter::shared_video_source_destroy(300);
  pump();
  SciterDestroyWindow(win);
  pump();
}

void BM_PlainPaint(benchmark::State& state) {
  if (!g_haveDisplay) {
    state.SkipWithError("no X server: set DISPLAY");
    return;
  }
  GtkWidget* win = openView();
  GdkWindow* gw = gtk_widget_get_window(win);
  GdkDisplay* display = gdk_window_get_display(gw);
  cairo_surface_t* surface =
      gdk_window_create_similar_image_surface(gw, CAIRO_FORMAT_RGB24, kW, kH, 1);
  static const Snapshot snap;
  cairo_region_t* region = cairo_region_create();
  cairo_rectangle_int_t r{0, 0, kW, kH};
  cairo_region_union_rectangle(region, &r);
  const int stride = cairo_image_surface_get_stride(surface);
  auto one = [&] {
    cairo_surface_flush(surface);
    uint8_t* dst = cairo_image_surface_get_data(surface);
    if (stride == kW * 4) {
      std::memcpy(dst, snap.data(), size_t(kW) * kH * 4);
    } else {
      for (int y = 0; y < kH; ++y)
        std::memcpy(dst + size_t(y) * stride, snap.data() + size_t(y) * kW * 4, size_t(kW) * 4);
    }
    cairo_surface_mark_dirty(surface);
    GdkDrawingContext* dc = gdk_window_begin_draw_frame(gw, region);
    cairo_t* cr = gdk_drawing_context_get_cairo_context(dc);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_FAST);
    cairo_paint(cr);
    gdk_window_end_draw_frame(gw, dc);
    gdk_display_sync(display);
  };
  for (int i = 0; i < 20; ++i)
    one();
  for (auto _ : state)
    one();
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetItemsProcessed(state.iterations());
  cairo_region_destroy(region);
  cairo_surface_destroy(surface);
  SciterDestroyWindow(win);
  pump();
}

// The area of the copy pair: 1600 x 900 from (160, 90).
const Rect kArea{160, 90, 1600, 900};

// This thread's CPU time: the producer the copy wakes, and whatever else
// the loaded machine runs, are not counted against the copy.
double threadCpuUs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

// The fill's copy and memcpy of the same rows, in this thread's CPU time,
// in turn in each iteration (a load that changes meanwhile weighs on both
// alike). Whichever goes second finds the snapshot's rows in the cache, so
// the times fall into two groups; a median over both groups lands wherever
// the split falls. Each is compared with the other in the same place: the
// ratio is the mean of the two places' ratios of medians (both reported).
void BM_AreaCopyAgainstMemcpy(benchmark::State& state) {
  video::screen_sharing_stream* s = video::screen_sharing_stream::instance(300);
  s->setTimerContext(nullptr);
  s->setHold(std::chrono::seconds(5));
  s->start();
  static const Snapshot snap;
  // One destination for both, as the fill has one surface: with a second
  // one the pair's working set outgrows a loaded machine's shared cache, and
  // whichever buffer the other processes evicted decided the ratio.
  std::vector<uint8_t> dst(size_t(kArea.width) * kArea.height * 4);
  const size_t row = size_t(kArea.width) * 4;
  // [0]: timed first in its iteration, [1]: second.
  std::vector<double> copies[2], memcpys[2];
  {
    Producer producer(s, snap, kArea);
    bool copyFirst = true;
    auto one = [&](bool keep) {
      waitUntilHeld(s);
      double copyUs = 0, plainUs = 0;
      auto copy = [&] {
        const double t0 = threadCpuUs();
        const bool copied = s->completeUpdate(kArea.width, kArea.height, dst.data());
        copyUs = threadCpuUs() - t0;
        benchmark::DoNotOptimize(copied);
      };
      auto plain = [&] {
        benchmark::DoNotOptimize(dst.data());
        const double t0 = threadCpuUs();
        for (int y = 0; y < kArea.height; ++y)
          std::memcpy(dst.data() + size_t(y) * row,
                      snap.data() + (size_t(kArea.top + y) * kW + kArea.left) * 4, row);
        benchmark::ClobberMemory();
        plainUs = threadCpuUs() - t0;
      };
      if (copyFirst) {
        copy();
        plain();
      } else {
        plain();
        copy();
      }
      if (keep) {
        copies[copyFirst ? 0 : 1].push_back(copyUs);
        memcpys[copyFirst ? 1 : 0].push_back(plainUs);
      }
      copyFirst = !copyFirst;
      return (copyUs + plainUs) / 1e6;
    };
    for (int i = 0; i < 20; ++i)
      one(false);
    for (auto _ : state)
      state.SetIterationTime(one(true));
    s->stop();
    producer.stop();
  }
  double ratios[2] = {0, 0};
  for (int at = 0; at < 2; ++at) {
    const double copy = percentile(copies[at], 0.5), plain = percentile(memcpys[at], 0.5);
    const std::string place = at == 0 ? "first" : "second";
    state.counters["copy_p50_us_" + place] = copy;
    state.counters["memcpy_p50_us_" + place] = plain;
    ratios[at] = copy > 0 ? plain / copy : 0;
    state.counters["ratio_" + place] = ratios[at];
  }
  state.counters["ratio"] = (ratios[0] + ratios[1]) / 2;
  s->setHold(video::screen_sharing_stream::kHold);
  video::screen_sharing_stream::release(300);
  sciter::shared_video_source_destroy(300);
}

BENCHMARK(BM_PlainPaint)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_HandOver)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_AreaCopyAgainstMemcpy)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv) {
  DrawingDisplay display;
  g_haveDisplay = display.open("shared_screen_bench", &argc, &argv);
  benchmark::Initialize(&argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* ours, const char* reference, const char* what, double target) {
    auto a = reporter.rates.find(ours), b = reporter.rates.find(reference);
    if (a == reporter.rates.end() || b == reporter.rates.end() || b->second <= 0) return;
    std::printf("%s: %.3f of the reference (target at least %.2f)\n", what, a->second / b->second,
                target);
  };
  ratio("BM_HandOver/real_time", "BM_PlainPaint/real_time", "frames shown through the hand-over",
        0.75);
  std::printf("area copy of the fill: the ratio counter of BM_AreaCopyAgainstMemcpy (memcpy's "
              "median over the copy's, target at least 0.90)\n");
  // Without an X server the drawn pair measured nothing.
  return g_haveDisplay ? 0 : 1;
}
