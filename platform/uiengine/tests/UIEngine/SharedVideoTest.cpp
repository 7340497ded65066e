// The shared video-source registry and the video control without a
// display: creation rules, the pending fill, lookups of unknown ids, the
// control's streaming states, and a producer that rebinds a control while a
// drawer thread prepares and fills the bitmap.

#include "UIEngine/SharedVideo.h"
#include "UIEngine/VideoControl.h"
#include "Utils/ThreadAnnotations.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <libyuv/convert_argb.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sharedvideotest {

struct FillLog {
  std::vector<std::string> calls;
  static bool fill(unsigned id, int w, int h, void* pixels, void* param) {
    auto* self = static_cast<FillLog*>(param);
    self->calls.push_back(std::to_string(id) + " " + std::to_string(w) + "x" + std::to_string(h) +
                          (pixels ? " pixels" : " null"));
    if (pixels) std::memset(pixels, 0x7F, static_cast<size_t>(w) * h * 4);
    return pixels != nullptr;
  }
};

// Removes the ids a case used, whatever it left.
struct Ids {
  std::vector<unsigned> ids;
  ~Ids() {
    for (unsigned id : ids)
      sciter::shared_video_source_destroy(id);
  }
};

TEST(SharedVideoSource, CreateNeverResizesAndRefusesBadSizes) {
  Ids used{{5, 7, 8, 9}};
  EXPECT_TRUE(sciter::shared_video_source_create(5, 640, 480));
  EXPECT_FALSE(sciter::shared_video_source_create(5, 320, 240));
  tool::handle<gool::bitmap> b;
  ASSERT_TRUE(sciter::shared_video_source_find(5, b));
  EXPECT_EQ(640, b->width());
  EXPECT_EQ(480, b->height());
  EXPECT_TRUE(b->is_shared_source());
  EXPECT_EQ(5u, b->source_id());
  EXPECT_TRUE(sciter::shared_video_source_destroy(5));
  EXPECT_FALSE(sciter::shared_video_source_destroy(5));
  EXPECT_TRUE(sciter::shared_video_source_create(5, 320, 240));

  struct Row {
    int w, h;
    bool ok;
  } rows[] = {{-1, 480, false},  {640, -1, false}, {8193, 10, false},
              {10, 8193, false}, {8192, 1, true},  {0, 0, true}};
  for (const Row& r : rows) {
    EXPECT_EQ(r.ok, sciter::shared_video_source_create(7, r.w, r.h)) << r.w << "x" << r.h;
    tool::handle<gool::bitmap> f;
    EXPECT_EQ(r.ok, sciter::shared_video_source_find(7, f));
    sciter::shared_video_source_destroy(7);
  }
  // A non-shared bitmap never calls a fill; a fresh shared one is black.
  EXPECT_EQ(gool::bitmap::kNoSource, gool::bitmap(4, 4, false).source_id());
  ASSERT_TRUE(sciter::shared_video_source_create(8, 2, 2));
  tool::handle<gool::bitmap> fresh;
  ASSERT_TRUE(sciter::shared_video_source_find(8, fresh));
  fresh->prepare_surface(nullptr);
  const uint8_t* px = fresh->surface_pixels();
  ASSERT_NE(nullptr, px);
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(0, px[i]);
}

TEST(SharedVideoSource, OnlyTheLastRequestRunsOnceAtThePreparation) {
  Ids used{{7, 11}};
  FillLog first, second, empty;
  ASSERT_TRUE(sciter::shared_video_source_create(11, 4, 2));
  tool::handle<gool::bitmap> b;
  ASSERT_TRUE(sciter::shared_video_source_find(11, b));
  const uint64_t before = b->change_counter();
  sciter::shared_video_source_request_update(11, &FillLog::fill, &first);
  sciter::shared_video_source_request_update(11, &FillLog::fill, &second);
  EXPECT_EQ(before + 2, b->change_counter());
  EXPECT_TRUE(first.calls.empty() && second.calls.empty()); // nothing before a draw
  b->prepare_surface(nullptr);
  b->prepare_surface(nullptr); // unchanged: drawn as it is
  EXPECT_TRUE(first.calls.empty());
  EXPECT_EQ(std::vector<std::string>{"11 4x2 pixels"}, second.calls);
  EXPECT_EQ(0x7F, b->surface_pixels()[0]);
  EXPECT_FALSE(b->do_shared_video_source_update(4, 2, nullptr)); // nothing pending

  // An empty source's fill gets no buffer.
  ASSERT_TRUE(sciter::shared_video_source_create(7, 0, 0));
  tool::handle<gool::bitmap> e;
  ASSERT_TRUE(sciter::shared_video_source_find(7, e));
  sciter::shared_video_source_request_update(7, &FillLog::fill, &empty);
  EXPECT_EQ(nullptr, e->prepare_surface(nullptr));
  EXPECT_EQ(std::vector<std::string>{"7 0x0 null"}, empty.calls);
}

// A scalable source is filled at the size drawn (the largest asked since its
// last fill, never past its own); another keeps its own size whatever is
// asked. A fill that refuses a new size leaves the last picture shown.
TEST(SharedVideoSource, AScalableSourceIsFilledAtTheSizeItIsDrawnAt) {
  Ids used{{13, 14}};
  ASSERT_TRUE(sciter::shared_video_source_create(13, 64, 36));
  ASSERT_TRUE(sciter::shared_video_source_create(14, 64, 36));
  EXPECT_TRUE(sciter::shared_video_source_set_scalable(13, true));
  EXPECT_FALSE(sciter::shared_video_source_set_scalable(4242, true));
  struct Ask {
    int w, h;
  };
  struct Case {
    std::vector<Ask> draws; // the drawers of one picture, in order
    const char* filled;     // the size the scalable source's fill was asked for
  };
  const Case cases[] = {
      {{{16, 9}}, "16x9"},
      // A second drawer, larger, after the fill: its size counts next.
      {{{16, 9}, {32, 18}}, "16x9"},
      {{{16, 9}}, "32x18"},
      {{{16, 9}}, "16x9"},
      {{{200, 100}}, "64x36"},
      {{{0, 0}}, "64x36"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.filled);
    for (unsigned id : {13u, 14u}) {
      FillLog log;
      tool::handle<gool::bitmap> b;
      ASSERT_TRUE(sciter::shared_video_source_find(id, b));
      sciter::shared_video_source_request_update(id, &FillLog::fill, &log);
      cairo_surface_t* s = nullptr;
      for (const Ask& a : k.draws)
        s = b->prepare_surface(nullptr, a.w, a.h);
      const std::string size = id == 13 ? k.filled : "64x36";
      EXPECT_EQ(std::vector<std::string>{std::to_string(id) + " " + size + " pixels"}, log.calls);
      ASSERT_NE(nullptr, s);
      EXPECT_EQ(size, std::to_string(cairo_image_surface_get_width(s)) + "x" +
                          std::to_string(cairo_image_surface_get_height(s)));
    }
  }
  // Refused at a new size: the last picture (16x9 of 0x7F) stays.
  tool::handle<gool::bitmap> b;
  ASSERT_TRUE(sciter::shared_video_source_find(13, b));
  FillLog log;
  sciter::shared_video_source_request_update(13, &FillLog::fill, &log);
  cairo_surface_t* s = b->prepare_surface(nullptr, 16, 9);
  sciter::shared_video_source_request_update(
      13, [](unsigned, int, int, void*, void*) { return false; }, nullptr);
  EXPECT_EQ(s, b->prepare_surface(nullptr, 40, 20));
  EXPECT_EQ(16, cairo_image_surface_get_width(s));
  EXPECT_EQ(0x7F, b->surface_pixels()[0]);
}

// The I420 fill of scalable sources: at the frame's size it converts as
// libyuv does; smaller, the picture is scaled first (its halves stay their
// colours); larger sizes, short strides and missing planes write nothing.
TEST(SharedVideoSource, TheI420FillScalesDownBeforeItConverts) {
  const int fw = 64, fh = 36;
  // Left half red, right half blue (limited-range BT.601).
  std::vector<uint8_t> y(fw * fh), u(fw / 2 * fh / 2), v(u.size());
  for (int r = 0; r < fh; ++r)
    for (int c = 0; c < fw; ++c)
      y[r * fw + c] = c < fw / 2 ? 81 : 41;
  for (int r = 0; r < fh / 2; ++r)
    for (int c = 0; c < fw / 2; ++c) {
      u[r * fw / 2 + c] = c < fw / 4 ? 90 : 240;
      v[r * fw / 2 + c] = c < fw / 4 ? 240 : 110;
    }
  std::vector<uint8_t> want(fw * fh * 4);
  ASSERT_EQ(0, libyuv::I420ToARGB(y.data(), fw, u.data(), fw / 2, v.data(), fw / 2, want.data(),
                                  fw * 4, fw, fh));
  std::vector<uint8_t> scratch;
  struct Case {
    int w, h, strideY;
    bool planes, ok;
  };
  const Case cases[] = {
      {64, 36, 64, true, true},  {16, 9, 64, true, true},   {33, 17, 64, true, true},
      {65, 36, 64, true, false}, {64, 37, 64, true, false}, {16, 9, 63, true, false},
      {16, 9, 64, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.w) + "x" + std::to_string(k.h) + " " + std::to_string(k.strideY));
    std::vector<uint8_t> px(static_cast<size_t>(k.w) * k.h * 4 + 4, 0xAB);
    const bool ok =
        sciter::shared_video_fill_i420(y.data(), k.strideY, k.planes ? u.data() : nullptr, fw / 2,
                                       v.data(), fw / 2, fw, fh, k.w, k.h, px.data(), scratch);
    EXPECT_EQ(k.ok, ok);
    EXPECT_EQ(0xAB, px.back()) << "nothing past the pixels";
    if (!k.ok) {
      EXPECT_EQ(0xAB, px[0]);
      continue;
    }
    if (k.w == fw && k.h == fh) {
      EXPECT_EQ(0, std::memcmp(want.data(), px.data(), want.size()));
      continue;
    }
    auto at = [&](int x, int r) {
      uint32_t p;
      std::memcpy(&p, px.data() + (static_cast<size_t>(r) * k.w + x) * 4, 4);
      return p;
    };
    for (int r = 0; r < k.h; r += 3) {
      const uint32_t left = at(k.w / 4, r), right = at(k.w * 3 / 4, r);
      EXPECT_GT((left >> 16) & 0xFF, 200u) << std::hex << left;
      EXPECT_LT(left & 0xFF, 60u) << std::hex << left;
      EXPECT_GT(right & 0xFF, 200u) << std::hex << right;
      EXPECT_LT((right >> 16) & 0xFF, 60u) << std::hex << right;
      EXPECT_EQ(0xFFu, left >> 24);
    }
  }
}

TEST(SharedVideoSource, UnknownIdsChangeNothingAndAHeldBitmapOutlivesItsEntry) {
  Ids used{{12}};
  FillLog log;
  sciter::shared_video_source_request_update(4242, &FillLog::fill, &log);
  tool::handle<gool::bitmap> none;
  EXPECT_FALSE(sciter::shared_video_source_find(4242, none));
  EXPECT_TRUE(none.is_null());
  EXPECT_FALSE(sciter::shared_video_source_destroy(4242));

  ASSERT_TRUE(sciter::shared_video_source_create(12, 8, 8));
  tool::handle<gool::bitmap> held;
  ASSERT_TRUE(sciter::shared_video_source_find(12, held));
  sciter::shared_video_source_request_update(12, &FillLog::fill, &log);
  EXPECT_TRUE(sciter::shared_video_source_destroy(12));
  tool::handle<gool::bitmap> again;
  EXPECT_FALSE(sciter::shared_video_source_find(12, again));
  // The drawer's reference keeps it: its pending fill still runs there.
  held->prepare_surface(nullptr);
  EXPECT_EQ(std::vector<std::string>{"12 8x8 pixels"}, log.calls);
}

// A control made as the engine makes one, released as its element would.
struct Control {
  html::behavior::zero_video_ctl* c = new html::behavior::zero_video_ctl;
  ~Control() { c->release(); }
};

TEST(SharedVideoSource, AControlWithoutAViewStreamsWithoutEvents) {
  Ids used{{13}};
  Control k;
  EXPECT_EQ(255u, k.c->state());
  EXPECT_EQ(html::behavior::zero_video_ctl::kUnbound, k.c->bound_id());
  EXPECT_TRUE(k.c->stop_streaming()); // never streamed: no change
  EXPECT_EQ(255u, k.c->state());
  EXPECT_FALSE(k.c->is_alive());

  EXPECT_TRUE(k.c->start_streaming(13u));
  EXPECT_EQ(1u, k.c->state());
  EXPECT_EQ(13u, k.c->bound_id());
  EXPECT_FALSE(k.c->animating()); // no VIDEO_STARTED reached it
  int w = -1, h = -1;
  k.c->get_movie_normal_size(w, h);
  EXPECT_EQ(0, w); // not registered: (0, 0)
  EXPECT_EQ(0, h);
  {
    Utils::LockGuard<Utils::Mutex> drawing(k.c->lock());
    EXPECT_TRUE(k.c->provide_fore_image().is_null());
  }
  ASSERT_TRUE(sciter::shared_video_source_create(13, 64, 36));
  k.c->get_movie_normal_size(w, h);
  EXPECT_EQ(64, w);
  EXPECT_EQ(36, h);
  EXPECT_EQ(32u, k.c->step());
  EXPECT_TRUE(k.c->start_streaming(14u)); // again: only the id changes
  EXPECT_EQ(14u, k.c->bound_id());
  EXPECT_TRUE(k.c->stop_streaming());
  EXPECT_EQ(0u, k.c->state());
  EXPECT_EQ(html::behavior::zero_video_ctl::kUnbound, k.c->bound_id());

  // The ordinary path: a pushed RGB32 frame in the control's own bitmap.
  EXPECT_FALSE(k.c->start_streaming(2, 2, 99));
  EXPECT_FALSE(k.c->start_streaming(9000, 2, sciter::COLOR_SPACE_RGB32));
  ASSERT_TRUE(k.c->start_streaming(2, 1, sciter::COLOR_SPACE_RGB32));
  const uint8_t frame[8] = {1, 2, 3, 255, 4, 5, 6, 255};
  EXPECT_FALSE(k.c->render_frame(frame, 7)); // short
  EXPECT_TRUE(k.c->render_frame(frame, 8));
  tool::handle<gool::bitmap> own;
  {
    Utils::LockGuard<Utils::Mutex> drawing(k.c->lock());
    own = k.c->provide_fore_image();
  }
  ASSERT_FALSE(own.is_null());
  EXPECT_FALSE(own->is_shared_source());
  own->prepare_surface(nullptr);
  EXPECT_EQ(0, std::memcmp(frame, own->surface_pixels(), 8));
  EXPECT_FALSE(k.c->render_frame_part(frame, 4, 1, 0, 2, 1)); // outside
  EXPECT_TRUE(k.c->render_frame_part(frame, 4, 1, 0, 1, 1));
}

TEST(SharedVideoSource, AProducerRebindsWhileADrawerThreadFills) {
  Ids used{{20}};
  Control k;
  Utils::Mutex streamLock; // held by the producer while it binds
  std::atomic<bool> stop{false};
  std::atomic<int> fills{0}, bad{0};
  struct Param {
    std::atomic<int>* fills;
    std::atomic<int>* bad;
  } param{&fills, &bad};
  auto fill = [](unsigned id, int w, int h, void* pixels, void* p) -> bool {
    auto* q = static_cast<Param*>(p);
    // Runs under the control's lock; takes no lock of the producer's.
    if (id != 20 || !pixels || (w != 32 && w != 48) || h != 16) q->bad->fetch_add(1);
    if (pixels) std::memset(pixels, 0xFF, static_cast<size_t>(w) * h * 4);
    q->fills->fetch_add(1);
    return true;
  };
  sciter::shared_video_source_fill fn = fill;
  std::atomic<int> passes{0};
  std::thread drawer([&] {
    while (!stop.load()) {
      {
        Utils::LockGuard<Utils::Mutex> drawing(k.c->lock());
        tool::handle<gool::bitmap> img = k.c->provide_fore_image();
        if (img) img->prepare_surface(nullptr);
      }
      passes.fetch_add(1);
      std::this_thread::yield();
    }
  });
  const int rounds = 300;
  for (int i = 0; i < rounds; ++i) {
    {
      Utils::LockGuard<Utils::Mutex> binding(streamLock);
      const int w = i % 2 ? 32 : 48;
      sciter::shared_video_source_destroy(20);
      sciter::shared_video_source_create(20, w, 16);
      k.c->stop_streaming();
      k.c->start_streaming(20u);
      sciter::shared_video_source_request_update(20, fn, &param);
    }
    // A whole pass of the drawer after the request has filled it; the next
    // round rebinds meanwhile.
    const int seen = passes.load();
    while (passes.load() < seen + 2)
      std::this_thread::yield();
    if (i % 3 == 0) sciter::shared_video_source_request_update(20, fn, &param);
  }
  stop = true;
  drawer.join();
  EXPECT_GE(fills.load(), rounds);
  EXPECT_EQ(0, bad.load());
}

} // namespace sharedvideotest
