// Whiteboard pen and eraser segments against cairo stroking the same
// segments (round caps, the same widths, an ARGB32 image surface), on a
// 1920 x 1080 picture: short mouse-move segments of about 8 pixels in every
// direction. Also the host painter's own path (a step appended, arrows
// checked, the segment drawn) for the pen. The ratios printed at the end are
// our segments per second over cairo's (targets: pen 5, eraser 1.5).

#include "WhiteBoard/Graphics.h"
#include "WhiteBoard/Image.h"
#include "WhiteBoard/LocalPainter.h"

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kW = 1920, kH = 1080;

struct Seg {
  int x, y, dx, dy;
};

// A walk over the picture in steps of about 8 pixels, turning a little at
// each step so that every direction occurs.
const std::vector<Seg>& segments() {
  static const std::vector<Seg> segs = [] {
    std::vector<Seg> v;
    double x = kW / 2, y = kH / 2, a = 0;
    uint32_t r = 12345;
    for (int i = 0; i < 8192; ++i) {
      r = r * 1103515245 + 12345;
      a += ((r >> 16) % 100) / 100.0 - 0.3;
      int dx = int(std::lround(8 * std::cos(a))), dy = int(std::lround(8 * std::sin(a)));
      if (x + dx < 20 || x + dx > kW - 20) dx = -dx;
      if (y + dy < 20 || y + dy > kH - 20) dy = -dy;
      v.push_back(Seg{int(x), int(y), dx, dy});
      x += dx, y += dy;
    }
    return v;
  }();
  return segs;
}

std::map<std::string, double>& rates() {
  static std::map<std::string, double> m;
  return m;
}

template <class F> void run(benchmark::State& state, const std::string& name, F&& draw) {
  const std::vector<Seg>& segs = segments();
  // Warm the picture and the caches.
  for (const Seg& s : segs)
    draw(s);
  size_t i = 0;
  int64_t n = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    draw(segs[i]);
    if (++i == segs.size()) i = 0;
    ++n;
  }
  const double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  state.SetItemsProcessed(n);
  rates()[name] = n / sec;
}

void BM_OurPen(benchmark::State& state) {
  WhiteBoard::Image pic(kW, kH, 0xFFFFFFFF);
  WhiteBoard::Graphics g(pic, 0xFFFFFFFF);
  g.setDrawColor(0xFF000080);
  run(state, "pen", [&](const Seg& s) { g.drawLine(s.x, s.y, s.dx, s.dy); });
}

void BM_OurEraser(benchmark::State& state) {
  WhiteBoard::Image pic(kW, kH, 0xFF000000);
  WhiteBoard::Graphics g(pic, 0xFFFFFFFF);
  run(state, "eraser", [&](const Seg& s) { g.eraseLine(s.x, s.y, s.dx, s.dy); });
}

// The whole road of a host's mouse move. The stroke restarts now and then so
// that the history stays small.
void BM_OurPainterPen(benchmark::State& state) {
  WhiteBoard::LocalPainter* p = new WhiteBoard::LocalPainter(1, 1, kW, kH, 0xFFFFFFFF);
  int moves = 0;
  run(state, "painter pen", [&](const Seg& s) {
    if (moves++ % 4096 == 0) {
      p->onMouseUp(s.x, s.y);
      p->onMouseDown(s.x, s.y);
    }
    p->onMouseMove(s.x + s.dx, s.y + s.dy);
  });
  p->release();
}

void cairoRun(benchmark::State& state, const std::string& name, double width) {
  cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  cairo_t* cr = cairo_create(surf);
  cairo_set_source_rgba(cr, 1, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgba(cr, 0, 0, 0.5, 1);
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  run(state, name, [&](const Seg& s) {
    cairo_move_to(cr, s.x, s.y);
    cairo_line_to(cr, s.x + s.dx, s.y + s.dy);
    cairo_stroke(cr);
  });
  cairo_surface_flush(surf);
  cairo_destroy(cr);
  cairo_surface_destroy(surf);
}

void BM_CairoPen(benchmark::State& state) {
  cairoRun(state, "cairo pen", 3.8);
}
void BM_CairoEraser(benchmark::State& state) {
  cairoRun(state, "cairo eraser", 21);
}

BENCHMARK(BM_OurPen);
BENCHMARK(BM_CairoPen);
BENCHMARK(BM_OurPainterPen);
BENCHMARK(BM_OurEraser);
BENCHMARK(BM_CairoEraser);

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  auto& r = rates();
  auto ratio = [&](const char* ours, const char* ref, const char* target) {
    if (r.count(ours) && r.count(ref) && r[ref] > 0)
      std::printf("%s: %.0f segments/s, cairo %.0f segments/s, ratio %.2f (target %s)\n", ours,
                  r[ours], r[ref], r[ours] / r[ref], target);
  };
  ratio("pen", "cairo pen", "5");
  ratio("painter pen", "cairo pen", "5");
  ratio("eraser", "cairo eraser", "1.5");
  benchmark::Shutdown();
  return 0;
}
