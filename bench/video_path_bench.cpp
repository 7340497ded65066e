// Frames shown per second through the UI engine's video path against a
// plain loop, on the same X server in the same run (the one DISPLAY names,
// else a private Xvfb; without either the benchmark says so and fails).
//
// Path: a producer asks the shared source for an update with a fill that
// converts an I420 frame (libyuv I420ToARGB, as the camera and peer
// streams' fill does); the element's step sees the change counter move and
// asks for a redraw of its box; the view's invalidated region is processed
// at once and the X server synchronised. The fill runs inside the draw.
// Plain: I420ToARGB into one reused image surface similar to the window's,
// painted 1:1 onto the window, and the X server synchronised.
//
// Reported per size: the medians' frame rates and their ratio (path /
// plain, target at least 0.75), allocations and minor page faults per
// frame after warm-up (targets 0 and 0).

#include "AllocCounter.h"
#include "DrawingDisplay.h"
#include "RateReporter.h"

#include "UIEngine/Behavior.h"
#include "UIEngine/Engine.h"
#include "UIEngine/SharedVideo.h"
#include "UIEngine/VideoControl.h"

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <libyuv/convert_argb.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Opens a window for each benchmark run, warms it up, and then times a lambda that draws and waits
// for the X server, with allocations and page faults counted over the same loop. On the engine's
// path the page's elements carry two behaviors: a keeper that catches the video destination
// offered to it, and the video control whose step() notices a changed source. The keepers store
// what they catch in globals, so a page has to be loaded and pumped before its destinations are
// used. The display is opened in main before any benchmark runs, and g_haveDisplay tells them
// whether to skip.
struct I420 {
  int w, h;
  std::vector<uint8_t> y, u, v;
  I420(int width, int height) : w(width), h(height) {
    y.resize(static_cast<size_t>(w) * h);
    // Halving rounds down, so width and height must be even for the chroma planes to cover the
    // picture; 1280 x 720 gives 640 x 360 samples each.
    u.resize(static_cast<size_t>(w / 2) * (h / 2));
    v.resize(u.size());
    // Luma stays within 16 to 234 and the chroma below within 16 to 239, inside the nominal video
    // range, while still varying from sample to sample.
    for (size_t i = 0; i < y.size(); ++i)
      y[i] = static_cast<uint8_t>(16 + (i * 7) % 219);
    for (size_t i = 0; i < u.size(); ++i) {
      u[i] = static_cast<uint8_t>(16 + (i * 3) % 224);
      v[i] = static_cast<uint8_t>(16 + (i * 5) % 224);
    }
  }
  // The destination rows must be packed at exactly w * 4 bytes, since no other stride is passed
  // on.
  void toArgb(uint8_t* dst) const {
    libyuv::I420ToARGB(y.data(), w, u.data(), w / 2, v.data(), w / 2, dst, w * 4, w, h);
  }
  // Static so that it fits the source's fill callback; param carries the I420 picture. A null
  // buffer or a size other than the picture's is refused with false, because the conversion always
  // writes w * h * 4 bytes.
  static bool fill(unsigned, int width, int height, void* pixels, void* param) {
    auto* f = static_cast<I420*>(param);
    if (!pixels || width != f->w || height != f->h) return false;
    f->toArgb(static_cast<uint8_t*>(pixels));
    return true;
  }
};

sciter::video_destination* g_destination = nullptr;

// A bind request with reason 0 brings no destination but is still claimed by returning true; a
// nonzero reason is the destination itself. Other event codes are left to other handlers.
struct BindKeeper : sciter::event_handler {
  bool on_event(HELEMENT, HELEMENT, unsigned code, uintptr_t reason) override {
    if (code != sciter::VIDEO_BIND_RQ) return false;
    if (reason) g_destination = reinterpret_cast<sciter::video_destination*>(reason);
    return true;
  }
};
BindKeeper g_keeper;
// Registers the name "benchbind", which the page's style refers to. Every element gets the same
// global keeper, so g_destination holds the one bound last.
struct BindFactory : sciter::behavior_factory {
  BindFactory() : behavior_factory("benchbind") {}
  sciter::event_handler* create(HELEMENT) override { return &g_keeper; }
} g_bindFactory;

// Dispatches what is pending without blocking, and ends as soon as an iteration finds nothing to
// do.
void pump() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Builds a page with one element of exactly w x h and no margins, so that the video box fills the
// view. The style names both behaviors, benchbind and video, on that element.
GtkWidget* openView(int w, int h) {
  UIRect frame{0, 0, w, h};
  GtkWidget* win = SciterCreateWindow(0, &frame, nullptr, nullptr, nullptr);
  const std::string doc =
      "<html><head><style>html,body{margin:0;padding:0;background-color:#203040;}"
      "#v{behavior: benchbind video; width:" +
      std::to_string(w) + "px; height:" + std::to_string(h) +
      "px; background-color:#000000;}</style><script>view.show();</script></head>"
      "<body><div id=v></div></body></html>";
  SciterLoadHtml(win, reinterpret_cast<const uint8_t*>(doc.data()),
                 static_cast<uint32_t>(doc.size()), u"this://app/bench.html");
  gtk_window_resize(GTK_WINDOW(win), w, h);
  // Fifty rounds of 10 ms give the window about half a second to be mapped, laid out and bound
  // before anything is measured.
  for (int i = 0; i < 50; ++i) {
    pump();
    g_usleep(10000);
  }
  return win;
}

// Minor faults are those served without disk access, such as the first touch of a fresh page, so a
// buffer newly mapped for each frame would show up here.
long minorFaults() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return r.ru_minflt;
}

bool g_haveDisplay = false;

void BM_Path(benchmark::State& state) {
  if (!g_haveDisplay) {
    state.SkipWithError("no X server: set DISPLAY");
    return;
  }
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  GtkWidget* win = openView(w, h);
  HELEMENT he = nullptr;
  SciterSelectElement(win, "#v", &he);
  auto* control = html::behavior::zero_video_ctl::of(he);
  I420 frame(w, h);
  const unsigned id = 7;
  // Any source still registered under the id is dropped first, so that creation starts afresh at
  // this run's size, for example when 1080p follows 720p.
  sciter::shared_video_source_destroy(id);
  sciter::shared_video_source_create(id, w, h);
  sciter::shared_video_source_set_opaque(id, true);
  // The destination is detached from whatever it may be streaming before it is tied to the new
  // source.
  g_destination->stop_streaming();
  g_destination->start_streaming(id);
  GdkWindow* gw = gtk_widget_get_window(win);
  GdkDisplay* display = gdk_window_get_display(gw);
  // One shown frame. The order matters: the request has to move the change counter before step()
  // looks at it, and step() has to invalidate the box before the window's updates are processed.
  // The final sync makes the time include the X server's work.
  auto one = [&] {
    sciter::shared_video_source_request_update(id, &I420::fill, &frame);
    control->step(); // the counter moved: the element's box is invalidated
    // gdk_window_process_updates is deprecated in GTK 3, but it draws immediately instead of
    // waiting for the frame clock, which would cap the rate; the macros silence the warning.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_process_updates(gw, TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gdk_display_sync(display);
  };
  // Twenty unmeasured frames let buffers and caches reach their final size, and the pump clears
  // leftover events, before the baselines are read.
  for (int i = 0; i < 20; ++i)
    one();
  pump();
  const uint64_t allocs = benchalloc::processAllocs();
  const long faults = minorFaults();
  for (auto _ : state)
    one();
  // The growth since the baseline spread over the frames: 1000 allocations in 500 iterations would
  // read 2.0.
  state.counters["allocs/frame"] =
      static_cast<double>(benchalloc::processAllocs() - allocs) / state.iterations();
  state.counters["faults/frame"] = static_cast<double>(minorFaults() - faults) / state.iterations();
  // kIsRate divides the iteration count by the elapsed time, which is wall time because of
  // UseRealTime.
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  // Streaming stops before its source is destroyed, and the window goes last, with pending events
  // handled in between.
  g_destination->stop_streaming();
  sciter::shared_video_source_destroy(id);
  pump();
  SciterDestroyWindow(win);
  pump();
}

void BM_Plain(benchmark::State& state) {
  if (!g_haveDisplay) {
    state.SkipWithError("no X server: set DISPLAY");
    return;
  }
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  GtkWidget* win = openView(w, h);
  GdkWindow* gw = gtk_widget_get_window(win);
  GdkDisplay* display = gdk_window_get_display(gw);
  // Created once and reused, with scale 1, so that one surface pixel is one window pixel.
  cairo_surface_t* s = gdk_window_create_similar_image_surface(gw, CAIRO_FORMAT_ARGB32, w, h, 1);
  I420 frame(w, h);
  cairo_region_t* region = cairo_region_create();
  cairo_rectangle_int_t r{0, 0, w, h};
  cairo_region_union_rectangle(region, &r);
  auto one = [&] {
    // Cairo requires a flush before its pixels are written directly and mark_dirty afterwards, or
    // it may paint stale contents. The packed rows toArgb writes fit this surface, as ARGB32 takes
    // four bytes a pixel.
    cairo_surface_flush(s);
    frame.toArgb(cairo_image_surface_get_data(s));
    cairo_surface_mark_dirty(s);
    GdkDrawingContext* dc = gdk_window_begin_draw_frame(gw, region);
    cairo_t* cr = gdk_drawing_context_get_cairo_context(dc);
    cairo_set_source_surface(cr, s, 0, 0);
    // At 1:1 no pixel needs interpolation, so the cheapest filter gives the same picture.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_FAST);
    cairo_paint(cr);
    gdk_window_end_draw_frame(gw, dc);
    gdk_display_sync(display);
  };
  for (int i = 0; i < 20; ++i)
    one();
  const uint64_t allocs = benchalloc::processAllocs();
  const long faults = minorFaults();
  for (auto _ : state)
    one();
  state.counters["allocs/frame"] =
      static_cast<double>(benchalloc::processAllocs() - allocs) / state.iterations();
  state.counters["faults/frame"] = static_cast<double>(minorFaults() - faults) / state.iterations();
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  cairo_region_destroy(region);
  cairo_surface_destroy(s);
  SciterDestroyWindow(win);
  pump();
}

// 25 tiles of 360p frames (a 5 x 5 gallery of 384 x 216 boxes in a 1920 x
// 1080 view): every tile gets a new frame per round; one redraw pass.
std::vector<sciter::video_destination*> g_tiles;
// Collects one destination per tile, in the order the elements are bound. As in BindKeeper, a
// request with reason 0 is claimed but adds nothing.
struct TileKeeper : sciter::event_handler {
  bool on_event(HELEMENT, HELEMENT, unsigned code, uintptr_t reason) override {
    if (code != sciter::VIDEO_BIND_RQ) return false;
    if (reason) g_tiles.push_back(reinterpret_cast<sciter::video_destination*>(reason));
    return true;
  }
};
TileKeeper g_tileKeeper;
struct TileFactory : sciter::behavior_factory {
  TileFactory() : behavior_factory("benchtile") {}
  sciter::event_handler* create(HELEMENT) override { return &g_tileKeeper; }
} g_tileFactory;

// Five boxes of 384 x 216 fill 1920 x 1080 each way. The 640 x 360 frames are larger than their
// boxes, so each draw scales by 0.6, unlike the 1:1 runs above.
constexpr int kTiles = 25, kTileW = 384, kTileH = 216, kFrameW = 640, kFrameH = 360;

GtkWidget* openTiles() {
  UIRect frame{0, 0, 1920, 1080};
  GtkWidget* win = SciterCreateWindow(0, &frame, nullptr, nullptr, nullptr);
  std::string doc =
      "<html><head><style>html,body{margin:0;padding:0;background-color:#203040;}"
      ".t{behavior: benchtile video; float:left; width:" +
      std::to_string(kTileW) + "px; height:" + std::to_string(kTileH) +
      "px; background-color:#000000;}</style><script>view.show();</script></head><body>";
  // The ids t0 to t24 let the benchmark find each control again; floating left makes the boxes
  // wrap after five.
  for (int i = 0; i < kTiles; ++i)
    doc += "<div class=t id=t" + std::to_string(i) + "></div>";
  doc += "</body></html>";
  SciterLoadHtml(win, reinterpret_cast<const uint8_t*>(doc.data()),
                 static_cast<uint32_t>(doc.size()), u"this://app/tiles.html");
  gtk_window_resize(GTK_WINDOW(win), 1920, 1080);
  for (int i = 0; i < 50; ++i) {
    pump();
    g_usleep(10000);
  }
  return win;
}

void BM_PathTiles(benchmark::State& state) {
  if (!g_haveDisplay) {
    state.SkipWithError("no X server: set DISPLAY");
    return;
  }
  // Repetitions open new windows, and destinations kept from an earlier one would be stale and
  // make the count below exceed 25.
  g_tiles.clear();
  GtkWidget* win = openTiles();
  std::vector<html::behavior::zero_video_ctl*> controls;
  for (int i = 0; i < kTiles; ++i) {
    HELEMENT he = nullptr;
    SciterSelectElement(win, ("#t" + std::to_string(i)).c_str(), &he);
    controls.push_back(html::behavior::zero_video_ctl::of(he));
  }
  // Checked before g_tiles is indexed up to kTiles - 1; this early exit has to close the window
  // itself.
  if (g_tiles.size() != static_cast<size_t>(kTiles) || controls.back() == nullptr) {
    state.SkipWithError("tiles not bound");
    SciterDestroyWindow(win);
    return;
  }
  I420 frame(kFrameW, kFrameH);
  // Each tile has a source of its own, ids 100 to 124, while all of them are filled from the same
  // picture.
  for (int i = 0; i < kTiles; ++i) {
    sciter::shared_video_source_destroy(100 + i);
    sciter::shared_video_source_create(100 + i, kFrameW, kFrameH);
    sciter::shared_video_source_set_opaque(100 + i, true);
    g_tiles[i]->stop_streaming();
    g_tiles[i]->start_streaming(static_cast<unsigned>(100 + i));
  }
  GdkWindow* gw = gtk_widget_get_window(win);
  GdkDisplay* display = gdk_window_get_display(gw);
  // All 25 requests and steps come before the single processing of updates, so the invalidated
  // boxes are redrawn in one pass and one sync.
  auto round = [&] {
    for (int i = 0; i < kTiles; ++i) {
      sciter::shared_video_source_request_update(100 + i, &I420::fill, &frame);
      controls[i]->step();
    }
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_process_updates(gw, TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gdk_display_sync(display);
  };
  for (int i = 0; i < 10; ++i)
    round();
  pump();
  const uint64_t allocs = benchalloc::processAllocs();
  const long faults = minorFaults();
  for (auto _ : state)
    round();
  // Allocations and faults are given per tile frame, but tile_fps counts rounds: 40 rounds a
  // second means 40 frames a second in each tile, 1000 in all.
  const double frames = static_cast<double>(state.iterations()) * kTiles;
  state.counters["allocs/frame"] =
      static_cast<double>(benchalloc::processAllocs() - allocs) / frames;
  state.counters["faults/frame"] = static_cast<double>(minorFaults() - faults) / frames;
  state.counters["tile_fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  for (int i = 0; i < kTiles; ++i) {
    g_tiles[i]->stop_streaming();
    sciter::shared_video_source_destroy(100 + i);
  }
  pump();
  SciterDestroyWindow(win);
  pump();
}

BENCHMARK(BM_Plain)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Path)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

BENCHMARK(BM_PathTiles)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv) {
  // Declared first so that the display stays open until every benchmark has run; g_haveDisplay
  // must be set before they start.
  DrawingDisplay display;
  g_haveDisplay = display.open("video_path_bench", &argc, &argv);
  benchmark::Initialize(&argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Returns -1 for a missing benchmark or counter, because 0 is a real value here: it is the
  // target for allocations.
  auto counter = [&](const std::string& name, const char* what) {
    auto b = reporter.counters.find(name);
    if (b == reporter.counters.end()) return -1.0;
    auto c = b->second.find(what);
    return c == b->second.end() ? -1.0 : c->second;
  };
  for (const char* size : {"1280/720", "1920/1080"}) {
    const std::string path = std::string("BM_Path/") + size + "/real_time";
    const std::string plain = std::string("BM_Plain/") + size + "/real_time";
    const double ours = counter(path, "fps"), ref = counter(plain, "fps");
    // The target is the 720p one; 1080p is reported beside it.
    if (ours > 0 && ref > 0 && std::string(size) == "1280/720")
      std::printf(
          "drawn video path / plain paint loop, %s frames a second: %.2f (target >= 0.75)\n", size,
          ours / ref);
    else if (ours > 0 && ref > 0)
      std::printf("drawn video path / plain paint loop, %s frames a second: ratio %.2f\n", size,
                  ours / ref);
    // The test is >= 0 so that a measured zero is still printed, while the -1 of a skipped run is
    // not.
    const double allocs = counter(path, "allocs/frame");
    if (allocs >= 0)
      std::printf("drawn video path, %s: %.1f heap allocations a frame (target 0)\n", size, allocs);
  }
  // A run that could draw nothing measured nothing.
  return g_haveDisplay ? 0 : 1;
}
