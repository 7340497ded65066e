// Video elements on the private display: the bind requests a "video"
// element sends, frames from an engine-like thread bound to a shared source
// and drawn (colour bars read back from the X server), the element's
// children over the picture, the animation that starts and stops with
// the streaming, the wake that draws a new picture between two steps, and
// the steps that leave the main loop's posted calls their turn.

#include "GtkFixture.h"

#include "Mootline/PostCallbackProcessor.h"
#include "Mootline/Posting.h"
#include "UIEngine/EngineWindow.h"
#include "UIEngine/SharedVideo.h"
#include "UIEngine/VideoControl.h"
#include "UIEngine/Window.h"
#include "UIValue/Archive.h"
#include "UIValue/ArchiveBuilder.h"

#include <gtk/gtk.h>
#include <libyuv/convert_argb.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace videocontroltest {

using namespace uitest;

// Checks a video element end to end by playing the producer's part and reading the window's
// pixels. Loading the document attaches a recorder beside the video behavior on #v, and the
// recorder keeps the destination handed over in the bind request. The streaming tests create
// source 50, start that destination on it and request updates that Bars::fill paints;
// Bars::expected gives the colours to compare. g_recorder ties fixture and factory together, so it
// has to be set before the document loads and stay set until the view is closed.
const char* kVideoDoc = R"(<html><head><style>
html, body { margin: 0; padding: 0; background-color: #ffffff; }
#v { behavior: vidtest-bind video; width: 320px; height: 180px; background-color: #000080; }
#over { width: 20px; height: 20px; margin-left: 290px; background-color: #00ff00; }
#plain { behavior: video; width: 100px; height: 20px; background-color: #ff00ff; }
</style><script>view.show();</script></head><body>
<div id="v"><div id="over"></div></div><div id="plain"></div>
</body></html>)";

// Built on the first call and kept in a static, so the bytes handed to the archive stay valid from
// one test to the next. The length comes from strlen, so the terminating zero is not packed.
std::vector<uint8_t>& videoBlob() {
  static std::vector<uint8_t> b;
  if (b.empty()) {
    sciter::ArchiveBuilder builder;
    builder.add("video.html", reinterpret_cast<const uint8_t*>(kVideoDoc), std::strlen(kVideoDoc));
    builder.finish(b);
  }
  return b;
}

// Records the bind requests of its element and keeps the destination.
struct BindRecorder : sciter::event_handler {
  std::vector<uintptr_t> reasons;
  sciter::video_destination* destination = nullptr;
  // A zero reason is recorded as a plain question; a nonzero one is the destination's address
  // carried as an integer. The added reference keeps the pointer usable until detached() gives it
  // back. Other event codes return false, unhandled.
  bool on_event(HELEMENT, HELEMENT, unsigned code, uintptr_t reason) override {
    if (code != sciter::VIDEO_BIND_RQ) return false;
    reasons.push_back(reason);
    if (reason) {
      destination = reinterpret_cast<sciter::video_destination*>(reason);
      destination->add_ref();
    }
    return true;
  }
  // Clearing the pointer after the release keeps a second detach from releasing twice.
  void detached(HELEMENT) override {
    if (destination) destination->release();
    destination = nullptr;
  }
};
BindRecorder* g_recorder = nullptr;

struct BindFactory : sciter::behavior_factory {
  BindFactory() : behavior_factory("vidtest-bind") {}
  // Hands out the fixture's own member, not a new object, so the test can read what was recorded.
  // Only #v names this behavior, so one recorder serves one element.
  sciter::event_handler* create(HELEMENT) override { return g_recorder; }
} g_bindFactory;

// Eight colour bars in limited-range BT.601 I420, 40 pixels each.
struct Bars {
  int w, h;
  std::vector<uint8_t> y, u, v;
  static void yuvOf(int r, int g, int b, int& Y, int& U, int& V) {
    const double R = r / 255.0, G = g / 255.0, B = b / 255.0;
    Y = static_cast<int>(std::lround(16 + 65.481 * R + 128.553 * G + 24.966 * B));
    U = static_cast<int>(std::lround(128 - 37.797 * R - 74.203 * G + 112.0 * B));
    V = static_cast<int>(std::lround(128 + 112.0 * R - 93.786 * G - 18.214 * B));
  }
  static uint32_t rgbOf(int Y, int U, int V) {
    auto c = [](double x) { return static_cast<uint32_t>(std::clamp(std::lround(x), 0l, 255l)); };
    const double y = 1.164383 * (Y - 16);
    return c(y + 1.596027 * (V - 128)) << 16 |
           c(y - 0.391762 * (U - 128) - 0.812968 * (V - 128)) << 8 | c(y + 2.017232 * (U - 128));
  }
  static constexpr int kRgb[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                     {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
  Bars(int width, int height, int shift = 0) : w(width), h(height) {
    y.resize(static_cast<size_t>(w) * h);
    u.resize(static_cast<size_t>(w / 2) * (h / 2));
    v.resize(u.size());
    for (int x = 0; x < w; ++x) {
      int Y, U, V;
      const int* c = kRgb[(x / (w / 8) + shift) % 8];
      yuvOf(c[0], c[1], c[2], Y, U, V);
      for (int r = 0; r < h; ++r)
        y[static_cast<size_t>(r) * w + x] = static_cast<uint8_t>(Y);
      if (x % 2 == 0)
        for (int r = 0; r < h / 2; ++r) {
          u[static_cast<size_t>(r) * (w / 2) + x / 2] = static_cast<uint8_t>(U);
          v[static_cast<size_t>(r) * (w / 2) + x / 2] = static_cast<uint8_t>(V);
        }
    }
  }
  uint32_t expected(int bar, int shift = 0) const {
    int Y, U, V;
    const int* c = kRgb[(bar + shift) % 8];
    yuvOf(c[0], c[1], c[2], Y, U, V);
    return rgbOf(Y, U, V);
  }
  static bool fill(unsigned, int width, int height, void* pixels, void* param) {
    auto* b = static_cast<Bars*>(param);
    if (!pixels || width != b->w || height != b->h) return false;
    libyuv::I420ToARGB(b->y.data(), b->w, b->u.data(), b->w / 2, b->v.data(), b->w / 2,
                       static_cast<uint8_t*>(pixels), b->w * 4, b->w, b->h);
    return true;
  }
  // A scalable source's fill, as the video streams' own: any smaller size.
  static bool fillScaled(unsigned, int width, int height, void* pixels, void* param) {
    auto* b = static_cast<Bars*>(param);
    b->asked = std::to_string(width) + "x" + std::to_string(height);
    return sciter::shared_video_fill_i420(b->y.data(), b->w, b->u.data(), b->w / 2, b->v.data(),
                                          b->w / 2, b->w, b->h, width, height, pixels, b->scratch);
  }
  std::string asked;
  std::vector<uint8_t> scratch;
};
constexpr int Bars::kRgb[8][3];

// Compares blue, green and red separately and ignores the top byte. 0xFE0000 is near 0xFF0000 at
// tolerance 1, though the whole numbers are far apart.
bool near(uint32_t got, uint32_t want, int tolerance) {
  for (int s = 0; s < 24; s += 8) {
    const int a = (got >> s) & 0xFF, b = (want >> s) & 0xFF;
    if (std::abs(a - b) > tolerance) return false;
  }
  return true;
}

struct VideoView : sciter::window {
  VideoView() : window(0) {
    // This reference keeps the object, and the log inside it, alive past destroy() until close()
    // has seen the window handle go and releases it.
    add_ref();
    SciterSetupDebugOutput(get_hwnd(), &log, OutputLog::proc);
  }
  void close() {
    destroy();
    EXPECT_TRUE(waitFor([this] { return get_hwnd() == nullptr; }));
    release();
  }
  OutputLog log;
};

class SharedVideoSourceView : public GtkTest {
protected:
  void SetUp() override {
    GtkTest::SetUp();
    if (IsSkipped()) return;
    g_recorder = &recorder;
    ASSERT_TRUE(sciter::archive::instance().open(videoBlob().data(), videoBlob().size()));
    view = new VideoView;
    SciterSetOption(view->get_hwnd(), OptionScriptFeatures, FeatureEval);
    gtk_window_resize(GTK_WINDOW(view->get_hwnd()), 360, 240);
    ASSERT_TRUE(view->load_file(u"this://app/video.html"));
    ASSERT_TRUE(waitFor([this] { return pixel(330, 100) == 0xFFFFFF; }));
  }
  void TearDown() override {
    if (view) view->close();
    g_recorder = nullptr;
    sciter::shared_video_source_destroy(50);
  }
  uint32_t pixel(int x, int y) { return pixelAt(view->get_hwnd(), x, y); }
  html::behavior::zero_video_ctl* control(const char* selector) {
    HELEMENT he = nullptr;
    SciterSelectElement(view->get_hwnd(), selector, &he);
    return html::behavior::zero_video_ctl::of(he);
  }
  BindRecorder recorder;
  VideoView* view = nullptr;
};

TEST_F(SharedVideoSourceView, TheControlAsksTwiceForABindingAndStreamsNothingYet) {
  EXPECT_EQ(&sciter::video_instance, sciter::behavior_factory::find("video"));
  ASSERT_EQ(2u, recorder.reasons.size());
  EXPECT_EQ(0u, recorder.reasons[0]);
  ASSERT_NE(nullptr, recorder.destination);
  EXPECT_TRUE(recorder.destination->is_alive());
  auto* c = control("#v");
  ASSERT_NE(nullptr, c);
  // The cast converts to the base class first, so both sides are addresses of the same subobject.
  EXPECT_EQ(static_cast<sciter::video_destination*>(c), recorder.destination);
  EXPECT_EQ(255u, c->state());
  EXPECT_FALSE(c->animating());
  // Without a picture the element shows its own background.
  EXPECT_EQ(0x000080u, pixel(100, 100));
  EXPECT_EQ(0xFF00FFu, pixel(50, 190));
}

TEST_F(SharedVideoSourceView, FramesOfAnEngineThreadShowAsColourBarsUnderTheChildren) {
  ASSERT_NE(nullptr, recorder.destination);
  auto* c = control("#v");
  Bars bars(320, 180), moved(320, 180, 1);
  sciter::video_destination* dest = recorder.destination;
  // The test's own reference, independent of the recorder's, returned at the end.
  dest->add_ref();
  // The producer: source made, element bound, update asked for, on its own thread.
  std::thread engine([&] {
    sciter::shared_video_source_create(50, 320, 180);
    sciter::shared_video_source_set_opaque(50,
                                           true); // the element's box is then drawn over it only
    dest->stop_streaming();
    dest->start_streaming(50u);
    sciter::shared_video_source_request_update(50, &Bars::fill, &bars);
  });
  engine.join();
  // The join only proves the calls were made; the start reaches the control through the event
  // loop, hence the wait before reading its state.
  ASSERT_TRUE(waitFor([&] { return c->animating(); })); // VIDEO_STARTED arrived
  EXPECT_EQ(1u, c->state());
  EXPECT_TRUE(waitFor([&] { return near(pixel(20, 100), bars.expected(0), 2); }))
      << std::hex << pixel(20, 100);
  // Samples the middle of each bar, away from blended edges: bar 5 is read at x 220.
  for (int bar = 0; bar < 8; ++bar)
    EXPECT_TRUE(near(pixel(bar * 40 + 20, 100), bars.expected(bar), 2))
        << bar << " " << std::hex << pixel(bar * 40 + 20, 100) << " " << bars.expected(bar);
  // Red stays red, blue stays blue; the picture is opaque.
  EXPECT_TRUE(near(pixel(5 * 40 + 20, 100), 0xFF0000, 3)) << std::hex << pixel(220, 100);
  EXPECT_TRUE(near(pixel(6 * 40 + 20, 100), 0x0000FF, 3)) << std::hex << pixel(260, 100);
  tool::handle<gool::bitmap> b;
  ASSERT_TRUE(sciter::shared_video_source_find(50, b));
  // Byte 3 of a pixel is its alpha, as libyuv's ARGB lies in memory as B, G, R, A.
  EXPECT_EQ(0xFF, b->surface_pixels()[3]);
  // The child stacks over the picture.
  EXPECT_EQ(0x00FF00u, pixel(300, 10));

  // The next frame shows by the animation's step alone.
  std::thread next([&] { sciter::shared_video_source_request_update(50, &Bars::fill, &moved); });
  next.join();
  EXPECT_TRUE(waitFor([&] { return near(pixel(20, 100), moved.expected(0, 1), 2); }))
      << std::hex << pixel(20, 100);
  int cx = 0, cy = 0, cw = 0, ch = 0;
  EXPECT_TRUE(c->opaque_cover(cx, cy, cw, ch)); // that redraw painted the picture alone
  EXPECT_EQ(320, cw);
  EXPECT_EQ(0x00FF00u, pixel(300, 10)); // and the child over it
  for (int bar = 0; bar < 8; ++bar)
    EXPECT_TRUE(near(pixel(bar * 40 + 20, 150), moved.expected(bar, 1), 2)) << bar;

  // Stopped: the animation ends; the element shows its background again.
  dest->stop_streaming();
  EXPECT_TRUE(waitFor([&] { return !c->animating(); }));
  EXPECT_EQ(0u, c->state());
  gtk_widget_queue_draw(view->get_hwnd());
  EXPECT_TRUE(waitFor([&] { return pixel(100, 100) == 0x000080u; })) << std::hex << pixel(100, 100);
  dest->release();
}

TEST_F(SharedVideoSourceView, APictureOfAnotherSizeIsFittedIntoTheBox) {
  ASSERT_NE(nullptr, recorder.destination);
  Bars bars(160, 180); // half as wide: centred at its own size, bars of 20
  ASSERT_TRUE(sciter::shared_video_source_create(50, 160, 180));
  recorder.destination->start_streaming(50u);
  sciter::shared_video_source_request_update(50, &Bars::fill, &bars);
  // The 160-pixel picture leaves (320 - 160) / 2 = 80 pixels on either side. Bar 0 covers x 80 to
  // 99 and is read at 90; bar 7 covers 220 to 239 and is read at 230.
  EXPECT_TRUE(waitFor([&] { return near(pixel(80 + 10, 100), bars.expected(0), 2); }))
      << std::hex << pixel(90, 100);
  EXPECT_TRUE(near(pixel(80 + 150, 100), bars.expected(7), 2)) << std::hex << pixel(230, 100);
  EXPECT_EQ(0x000080u, pixel(40, 100)); // beside the picture: the background
  EXPECT_EQ(0x000080u, pixel(280, 100));
  auto* c = control("#v");
  recorder.destination->stop_streaming();
  EXPECT_TRUE(waitFor([&] { return !c->animating(); })); // VIDEO_STOPPED delivered
}

// Drawn straight into a context of our own, scaled down and up: the bars
// land where the scale puts them, nothing is painted outside the element's
// box (a scaled picture's filtered edge would reach past it), the context's
// transformation, clip and source are as they were, and a picture whose
// fitted edge falls inside a pixel still paints that pixel whole (its
// cover is the pixels it painted).
TEST_F(SharedVideoSourceView, AScaledPictureFillsItsBoxAndLeavesTheContextAsItWas) {
  ASSERT_NE(nullptr, recorder.destination);
  auto* c = control("#v");
  ASSERT_NE(nullptr, c);
  struct Case {
    int w, h;
  };
  // Each at its own size, and scaled by a scalable source's fill to the
  // size painted (at most its own).
  for (const bool scalable : {false, true})
    for (Case k : {Case{640, 360}, Case{160, 90}, Case{480, 180}, Case{1280, 722}}) {
      SCOPED_TRACE(std::to_string(k.w) + "x" + std::to_string(k.h) + (scalable ? " scalable" : ""));
      Bars bars(k.w, k.h);
      sciter::shared_video_source_destroy(50);
      ASSERT_TRUE(sciter::shared_video_source_create(50, k.w, k.h));
      sciter::shared_video_source_set_opaque(50, true);
      sciter::shared_video_source_set_scalable(50, scalable);
      recorder.destination->start_streaming(50u);
      ASSERT_TRUE(waitFor([&] { return c->animating(); })); // VIDEO_STARTED arrived
      sciter::shared_video_source_request_update(50, scalable ? &Bars::fillScaled : &Bars::fill,
                                                 &bars);

      cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 400, 300);
      cairo_t* cr = cairo_create(target);
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_paint(cr);
      cairo_translate(cr, 5, 7);
      cairo_rectangle(cr, 0, 0, 390, 290);
      cairo_clip(cr);
      cairo_set_source_rgb(cr, 0, 1, 0);
      cairo_pattern_t* source = cairo_get_source(cr);
      double cx1, cy1, cx2, cy2;
      cairo_clip_extents(cr, &cx1, &cy1, &cx2, &cy2);

      // The box: 320 x 180 at (10, 20) in user space, (15, 27) on the surface.
      const bool covers = c->draw_foreground(cr, nullptr, 10, 20, 320, 180);
      cairo_matrix_t m;
      cairo_get_matrix(cr, &m);
      EXPECT_EQ(1, m.xx);
      EXPECT_EQ(1, m.yy);
      EXPECT_EQ(0, m.xy);
      EXPECT_EQ(0, m.yx);
      EXPECT_EQ(5, m.x0);
      EXPECT_EQ(7, m.y0);
      double x1, y1, x2, y2;
      cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
      EXPECT_EQ(cx1, x1);
      EXPECT_EQ(cy1, y1);
      EXPECT_EQ(cx2, x2);
      EXPECT_EQ(cy2, y2);
      EXPECT_EQ(source, cairo_get_source(cr));
      EXPECT_FALSE(cairo_has_current_point(cr));
      // Green from the caller's source still paints green.
      cairo_rectangle(cr, 380, 280, 4, 4);
      cairo_fill(cr);
      cairo_destroy(cr);
      cairo_surface_flush(target);

      const uint8_t* px = cairo_image_surface_get_data(target);
      const int stride = cairo_image_surface_get_stride(target);
      auto at = [&](int x, int y) {
        uint32_t v;
        std::memcpy(&v, px + y * stride + x * 4, 4);
        return v & 0xFFFFFF;
      };
      EXPECT_EQ(0x00FF00u, at(386, 288));
      // Fitted: the scale that makes the picture fit, centred.
      const double scale = std::min(320.0 / k.w, 180.0 / k.h);
      const double dw = k.w * scale, left = 15 + (320 - dw) / 2;
      const double bar = dw / 8;
      for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(near(at(static_cast<int>(left + bar * i + bar / 2), 117), bars.expected(i), 3))
            << i << " " << std::hex << at(static_cast<int>(left + bar * i + bar / 2), 117);
      // Opaque: it covers the pixels it painted, its fitted box rounded.
      EXPECT_TRUE(covers);
      const double dh = k.h * scale;
      int cx = 0, cy = 0, cw = 0, ch = 0;
      ASSERT_TRUE(c->opaque_cover(cx, cy, cw, ch));
      const int coverX = static_cast<int>(std::lround(10 + (320 - dw) / 2));
      const int coverY = static_cast<int>(std::lround(20 + (180 - dh) / 2));
      EXPECT_EQ(coverX, cx);
      EXPECT_EQ(coverY, cy);
      EXPECT_EQ(static_cast<int>(std::lround(10 + (320 - dw) / 2 + dw)) - coverX, cw);
      EXPECT_EQ(static_cast<int>(std::lround(20 + (180 - dh) / 2 + dh)) - coverY, ch);
      // The last column is the last bar's, not blended with what was below.
      EXPECT_TRUE(near(at(5 + cx + cw - 1, 117), bars.expected(7), 3))
          << std::hex << at(5 + cx + cw - 1, 117);
      if (scalable)
        EXPECT_EQ(std::to_string(std::min(cw, k.w)) + "x" + std::to_string(std::min(ch, k.h)),
                  bars.asked);
      // Around the box, nothing of the picture.
      for (int y : {26, 207})
        for (int x = 0; x < 400; x += 7)
          EXPECT_EQ(0xFFFFFFu, at(x, y)) << x << "," << y;
      for (int y = 27; y < 207; y += 5) {
        EXPECT_EQ(0xFFFFFFu, at(static_cast<int>(std::floor(left)) - 1, y)) << y;
        EXPECT_EQ(0xFFFFFFu, at(static_cast<int>(std::ceil(left + dw)), y)) << y;
      }
      cairo_surface_destroy(target);
    }
  recorder.destination->stop_streaming();
  EXPECT_TRUE(waitFor([&] { return !c->animating(); }));
}

// The step period of the animations started while it lives; the usual
// period comes back at the end.
struct StepPeriod {
  explicit StepPeriod(unsigned ms) : before(html::behavior::zero_video_ctl::set_step_ms(ms)) {}
  ~StepPeriod() { html::behavior::zero_video_ctl::set_step_ms(before); }
  const unsigned before;
};
// Steps far apart (an hour), so that a picture drawn within the wait was
// drawn by the source's wake.
struct NoSteps : StepPeriod {
  NoSteps() : StepPeriod(3600 * 1000) {}
};

// Counts its fills; the pictures it writes are those of its bars.
struct CountedBars : Bars {
  using Bars::Bars;
  std::atomic<int> fills{0};
  static bool fill(unsigned id, int width, int height, void* pixels, void* param) {
    ++static_cast<CountedBars*>(param)->fills;
    return Bars::fill(id, width, height, pixels, param);
  }
};

TEST_F(SharedVideoSourceView, EachNewPictureIsDrawnWithoutWaitingForAStep) {
  ASSERT_NE(nullptr, recorder.destination);
  NoSteps noSteps;
  auto* c = control("#v");
  ASSERT_TRUE(sciter::shared_video_source_create(50, 320, 180));
  sciter::shared_video_source_set_opaque(50, true);
  recorder.destination->start_streaming(50u);
  ASSERT_TRUE(waitFor([&] { return c->animating(); }));
  // Pictures alternate; a few are asked for at once from an engine-like
  // thread while this thread's loop does not run: one wake waits for them,
  // and only the newest is filled.
  CountedBars bars[2] = {{320, 180, 0}, {320, 180, 3}};
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    CountedBars& newest = bars[round % 2];
    // A draw of something else may show the last picture before its wake
    // runs: every wake is let run first.
    ASSERT_TRUE(waitFor([] { return postCallbackProcessor.queued() == 0; }));
    const int fills[2] = {bars[0].fills.load(), bars[1].fills.load()};
    std::thread engine([&] {
      for (int k = round; k >= 0; --k)
        sciter::shared_video_source_request_update(50, &CountedBars::fill, &bars[(round - k) % 2]);
    });
    engine.join();
    EXPECT_EQ(1u, postCallbackProcessor.queued());
    const int shift = round % 2 ? 3 : 0;
    EXPECT_TRUE(waitFor([&] { return near(pixel(20, 100), newest.expected(0, shift), 2); }))
        << std::hex << pixel(20, 100);
    for (int bar = 0; bar < 8; ++bar)
      EXPECT_TRUE(near(pixel(bar * 40 + 20, 150), newest.expected(bar, shift), 2)) << bar;
    EXPECT_EQ(fills[round % 2] + 1, newest.fills.load());
    EXPECT_EQ(fills[1 - round % 2], bars[1 - round % 2].fills.load());
  }
  recorder.destination->stop_streaming();
  EXPECT_TRUE(waitFor([&] { return !c->animating(); }));
}

// A window of many videos on a slow machine: each draw outlasts the step
// period, so a step is due at every turn of the main loop. The steps must
// not outrank the calls posted to that loop (the streams' first pictures,
// the session's events), or those would wait for as long as the videos
// run. Each turn here comes after more than the period, so a step is due
// at each; the call posted before them runs within a few turns.
TEST_F(SharedVideoSourceView, APostedCallRunsWhileAStepIsDueAtEveryTurn) {
  ASSERT_NE(nullptr, recorder.destination);
  StepPeriod fast(1);
  auto* c = control("#v");
  ASSERT_TRUE(sciter::shared_video_source_create(50, 320, 180));
  recorder.destination->start_streaming(50u);
  ASSERT_TRUE(waitFor([&] { return c->animating(); }));
  ASSERT_TRUE(waitFor([] { return postCallbackProcessor.queued() == 0; }));
  // Shared: a call still waiting when the case ends runs later.
  auto ran = std::make_shared<bool>(false);
  os::post_to_main_thread([ran] { *ran = true; });
  int turns = 0;
  for (; turns < 100 && !*ran; ++turns) {
    const gint64 due = g_get_monotonic_time() + 2000; // two periods
    while (g_get_monotonic_time() < due) {
    }
    g_main_context_iteration(nullptr, FALSE);
  }
  EXPECT_TRUE(*ran) << "not run in " << turns << " turns";
  recorder.destination->stop_streaming();
  EXPECT_TRUE(waitFor([&] { return !c->animating(); }));
}

// The wake carries the source's id, not the element: an element gone before
// it runs is not drawn (nor touched: the sanitizer sees to that), and the
// source's next picture posts a wake of its own.
TEST_F(SharedVideoSourceView, AWakeWhoseElementIsGoneDrawsNothing) {
  ASSERT_NE(nullptr, recorder.destination);
  NoSteps noSteps;
  auto* c = control("#v");
  ASSERT_TRUE(sciter::shared_video_source_create(50, 320, 180));
  recorder.destination->start_streaming(50u);
  ASSERT_TRUE(waitFor([&] { return c->animating(); }));
  CountedBars bars(320, 180);
  ASSERT_TRUE(waitFor([] { return postCallbackProcessor.queued() == 0; }));
  std::thread engine(
      [&] { sciter::shared_video_source_request_update(50, &CountedBars::fill, &bars); });
  engine.join();
  ASSERT_EQ(1u, postCallbackProcessor.queued());
  view->close(); // the control goes with its element
  view = nullptr;
  EXPECT_TRUE(waitFor([] { return postCallbackProcessor.queued() == 0; }));
  EXPECT_EQ(0, bars.fills.load());
  sciter::shared_video_source_request_update(50, &CountedBars::fill, &bars);
  EXPECT_EQ(1u, postCallbackProcessor.queued());
  EXPECT_TRUE(waitFor([] { return postCallbackProcessor.queued() == 0; }));
  EXPECT_EQ(0, bars.fills.load());
}

// What a draw was asked for, read from the window's pending update area
// (taken: nothing of it is drawn): its extents, or a zero rectangle.
cairo_rectangle_int_t takeAsked(GtkWidget* hwnd) {
  cairo_rectangle_int_t ext{0, 0, 0, 0};
  auto* w = sciter::engine::EngineWindow::of(hwnd);
  if (!w) return ext;
  cairo_region_t* r = gdk_window_get_update_area(gtk_widget_get_window(w->area()));
  if (r) cairo_region_get_extents(r, &ext), cairo_region_destroy(r);
  return ext;
}

// A new picture while a change elsewhere in the document waits for its
// layout asks for the picture's place only, not the whole window; the
// layout then asks for what it changed. Both show.
TEST_F(SharedVideoSourceView, ANewPictureBesideAChangeWaitingForItsLayoutDrawsItsPlaceOnly) {
  ASSERT_NE(nullptr, recorder.destination);
  NoSteps noSteps;
  auto* c = control("#v");
  Bars bars(320, 180), moved(320, 180, 1);
  ASSERT_TRUE(sciter::shared_video_source_create(50, 320, 180));
  sciter::shared_video_source_set_opaque(50, true);
  recorder.destination->start_streaming(50u);
  ASSERT_TRUE(waitFor([&] { return c->animating(); }));
  sciter::shared_video_source_request_update(50, &Bars::fill, &bars);
  ASSERT_TRUE(waitFor([&] { return near(pixel(20, 100), bars.expected(0), 2); }));
  drain();
  GtkWidget* h = view->get_hwnd();
  takeAsked(h);

  sciter::value out;
  const std::u16string grow = u"$('#plain').setStyle('width', '140px')";
  ASSERT_TRUE(SciterEval(h, grow.c_str(), static_cast<unsigned>(grow.size()), &out));
  sciter::shared_video_source_request_update(50, &Bars::fill, &moved);
  html::behavior::zero_video_ctl::source_changed(50); // its wake, run now
  cairo_rectangle_int_t asked = takeAsked(h);
  EXPECT_EQ(0, asked.x);
  EXPECT_EQ(0, asked.y);
  EXPECT_EQ(320, asked.width);
  EXPECT_EQ(180, asked.height);

  sciter::engine::EngineWindow::of(h)->settle();
  asked = takeAsked(h);
  EXPECT_GE(asked.y, 180) << "the box that grew, below the picture";
  EXPECT_LE(asked.y + asked.height, 200);
  EXPECT_GE(asked.width, 140);
  gtk_widget_queue_draw(h);
  EXPECT_TRUE(waitFor([&] { return near(pixel(20, 100), moved.expected(0, 1), 2); }))
      << std::hex << pixel(20, 100);
  EXPECT_TRUE(waitFor([&] { return pixel(130, 190) == 0xFF00FFu; })) << std::hex << pixel(130, 190);
  recorder.destination->stop_streaming();
  EXPECT_TRUE(waitFor([&] { return !c->animating(); }));
}

} // namespace videocontroltest
