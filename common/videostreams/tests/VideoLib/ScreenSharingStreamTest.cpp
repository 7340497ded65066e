// The shared screen's stream without a window: the area rules, the
// notifications and bindings of snapshots, the hand-over of the pixels to a
// drawer on another thread (what the fill copies, who releases the
// producer, how long it is held when nobody draws) and the cursor's data.

#include "StreamDoubles.h"

#include "UIEngine/SharedVideo.h"
#include "UIValue/Value.h"
#include "VideoLib/behavior-ucc-video.h"
#include "fuzz/ScreenCursorFuzzEntry.h"
#include "video/screen_sharing_stream.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

namespace streamtest {
namespace {

using video::screen_sharing_stream;
using Rect = tvrq::types::Rect;

// Areas are compared as text in the order left, top, width, height, so a failed expectation prints
// all four numbers; the observer's "area" lines end in the same form.
std::string text(const Rect& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.width) +
         "," + std::to_string(r.height);
}

// Edges are cut to the nearer one: for 1800,1000,400,400 the right edge 2200 becomes 1920 and the
// bottom 1400 becomes 1080, leaving 120 x 80. Areas with a gap between them give all zeros, while
// touching ones keep their place with one zero side. In the last row 100 + 2147483647 no longer
// fits a 32-bit int, yet the width must come out as 1920 - 100 = 1820.
TEST(RectIntersect, OverlapsTouchesAndMisses) {
  struct Row {
    Rect a, b, want;
  } rows[] = {
      {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
      {{0, 0, 1920, 1080}, {100, 50, 800, 600}, {100, 50, 800, 600}},
      {{0, 0, 1920, 1080}, {1800, 1000, 400, 400}, {1800, 1000, 120, 80}},
      {{0, 0, 1920, 1080}, {2000, 0, 10, 10}, {0, 0, 0, 0}},
      {{0, 0, 1920, 1080}, {-50, -20, 100, 40}, {0, 0, 50, 20}},
      {{0, 0, 10, 10}, {10, 0, 5, 5}, {10, 0, 0, 5}}, // touching: empty at the place
      {{0, 0, 10, 10}, {0, 10, 5, 5}, {0, 10, 5, 0}},
      {{0, 0, 10, 10}, {11, 0, 5, 5}, {0, 0, 0, 0}},
      {{5, 5, 0, 0}, {0, 0, 10, 10}, {5, 5, 0, 0}},
      // A peer's sums past 2^31 do not wrap.
      {{0, 0, 1920, 1080}, {2147483000, 0, 2147483000, 10}, {0, 0, 0, 0}},
      {{0, 0, 1920, 1080}, {100, 0, 2147483647, 2147483647}, {100, 0, 1820, 1080}},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(text(r.want), text(video::rectIntersect(r.a, r.b)))
        << text(r.a) << " and " << text(r.b);
    // The swapped call holds every row to the same answer whichever area comes first.
    EXPECT_EQ(text(r.want), text(video::rectIntersect(r.b, r.a)));
  }
}

// A snapshot whose pixel at (x, y) is (y << 16 | x).
struct Snapshot {
  int width, height;
  std::vector<uint32_t> pixels;
  // The sides are widened to size_t before they are multiplied. Row and column take 16 bits each,
  // so every pixel has a value of its own as long as both sides stay within 65536; pixel (0, 0) is
  // 0 and looks like an untouched buffer.
  Snapshot(int w, int h) : width(w), height(h), pixels(size_t(w) * size_t(h)) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        pixels[size_t(y) * w + x] = uint32_t(y) << 16 | uint32_t(x);
  }
  // Rows lie one after another without padding, four bytes a pixel. The pointer is into this
  // object, so the snapshot has to outlive the call that hands it over.
  const unsigned char* data() const {
    return reinterpret_cast<const unsigned char*>(pixels.data());
  }
};

// Waits (without a fixed sleep) until the condition holds, at most 10 s.
template <class F> bool eventually(F f) {
  // A steady clock keeps the limit right when the system time is set meanwhile.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!f()) {
    // The condition is asked before the clock, so one that already holds succeeds at once. On a
    // timeout the answer is false and the caller has to check it.
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

// Each case gets the stream of source 300 stopped, with an observer attached and a hold of 20 s;
// it calls start() itself where it needs a running stream. The case's own thread plays the drawer,
// and a second thread plays the producer wherever something has to happen during the wait.
class ScreenSharingStream : public ::testing::Test {
protected:
  void SetUp() override {
    stream = screen_sharing_stream::instance(300);
    ASSERT_NE(nullptr, stream);
    stream->setTimerContext(nullptr); // the wait's own deadline
    // The drawer must find the producer waiting, whatever the load: the
    // cases that time the hold set it back.
    stream->setHold(std::chrono::seconds(20));
    stream->add(&observer);
  }
  void TearDown() override {
    // The elements are detached before their destinations are released, and the observer, a member
    // of the fixture, leaves the stream before it is destroyed. The bitmap of source 300 is looked
    // up by its id and not through the stream, so it is destroyed separately; otherwise a later
    // case that expects no source could find this one.
    stream->setHold(screen_sharing_stream::kHold);
    for (sciter::ucc_video_stream* b : behaviours)
      b->detached(nullptr);
    for (RecordingDestination* d : destinations)
      d->release();
    stream->stop();
    stream->remove(&observer);
    screen_sharing_stream::release(300);
    sciter::shared_video_source_destroy(300);
  }
  // Makes an element without a window: the behaviour gets its destination through the bind event,
  // as an integer parameter, and then the source id. Both are kept in the order of the calls, so
  // behaviours[1] belongs to the second bind().
  RecordingDestination* bind() {
    RecordingDestination* d = RecordingDestination::make();
    auto* b =
        static_cast<sciter::ucc_video_stream*>(sciter::ucc_video_factory_instance.create(nullptr));
    b->on_event(nullptr, nullptr, sciter::VIDEO_BIND_RQ, reinterpret_cast<uintptr_t>(d));
    EXPECT_TRUE(b->setSource(sciter::value(300)));
    behaviours.push_back(b);
    destinations.push_back(d);
    // Empties the record of the binding itself, so that a case sees only what its snapshots cause.
    d->take();
    return d;
  }
  // Hands the snapshot over on a producer thread, draws source 300 like the
  // UI does once the producer waits, and answers what the drawer got.
  bool deliverAndDraw(const Snapshot& s, const Rect& area, std::vector<uint32_t>& drawn,
                      int drawWidth = -1, int drawHeight = -1) {
    // updateSnapshot blocks until the pixels are taken or the hold ends, so it needs a thread of
    // its own. The captured references stay valid because the thread is joined before this method
    // returns.
    std::thread producer([&] { stream->updateSnapshot(s.data(), s.width, s.height, area, 0, {}); });
    bool filled = false;
    // The source is looked up only once the producer waits: at a second delivery 300 already
    // exists, and an earlier look could find the bitmap of the former area.
    const bool waited = eventually([&] { return stream->isWaiting(); });
    tool::handle<gool::bitmap> bitmap;
    if (waited && sciter::shared_video_source_find(300, bitmap)) {
      // A negative size stands for the bitmap's own; other values let a case ask for a fill of the
      // wrong size.
      const int w = drawWidth < 0 ? bitmap->width() : drawWidth;
      const int h = drawHeight < 0 ? bitmap->height() : drawHeight;
      // Zeroed first, so that a fill which copies nothing can be told from one that does.
      drawn.assign(size_t(w) * size_t(h), 0);
      filled = bitmap->do_shared_video_source_update(w, h, drawn.data());
    }
    // If nothing was filled, this join lasts until the hold runs out.
    producer.join();
    return waited && filled;
  }

  // Not owned. A case that releases the stream has to fetch it again, because TearDown uses this
  // pointer.
  screen_sharing_stream* stream = nullptr;
  RecordingObserver observer;
  std::vector<sciter::ucc_video_stream*> behaviours;
  std::vector<RecordingDestination*> destinations;
};

TEST_F(ScreenSharingStream, OnlyTheSharedScreenIdHasAStream) {
  EXPECT_EQ(nullptr, screen_sharing_stream::instance(301));
  EXPECT_EQ(nullptr, screen_sharing_stream::instance(0));
  EXPECT_EQ(stream, screen_sharing_stream::instance(300));
  // Releasing another id is refused and leaves the stream of 300 in place, which the next line
  // still uses.
  EXPECT_FALSE(screen_sharing_stream::release(301));
  EXPECT_EQ(300u, stream->getSource());
}

TEST_F(ScreenSharingStream, ASnapshotWhileStoppedIsDroppedAtOnce) {
  // The real hold replaces the fixture's 20 s because it is the measure here: start() was not
  // called, so the call has to return sooner than a producer that waits in vain.
  stream->setHold(screen_sharing_stream::kHold);
  Snapshot s(64, 32);
  const auto start = std::chrono::steady_clock::now();
  stream->updateSnapshot(s.data(), 64, 32, Rect{0, 0, 64, 32}, 0, {});
  EXPECT_LT(std::chrono::steady_clock::now() - start, screen_sharing_stream::kHold);
  EXPECT_TRUE(observer.take().empty());
  tool::handle<gool::bitmap> b;
  EXPECT_FALSE(sciter::shared_video_source_find(300, b));
}

TEST_F(ScreenSharingStream, TheFirstSnapshotAnnouncesItsAreaAndBindsTheElements) {
  RecordingDestination* d = bind();
  stream->start();
  // Drops whatever start() reported, so that the list below holds the snapshot's notices alone.
  observer.take();
  Snapshot s(1920, 1080);
  std::vector<uint32_t> drawn;
  ASSERT_TRUE(deliverAndDraw(s, Rect{0, 0, 1920, 1080}, drawn));
  // The order counts: the area is announced before the first picture. The area line gives the
  // snapshot's size and then the shown part.
  EXPECT_EQ((std::vector<std::string>{"area 300 1920x1080 0,0,1920,1080", "first 300 1920x1080"}),
            observer.take());
  // An element is stopped before it is bound, even at its first snapshot.
  EXPECT_EQ((std::vector<std::string>{"stop", "bind 300"}), d->take());
  tool::handle<gool::bitmap> b;
  ASSERT_TRUE(sciter::shared_video_source_find(300, b));
  EXPECT_EQ(1920, b->width());
  EXPECT_EQ(1080, b->height());
  EXPECT_TRUE(drawn == s.pixels);
  EXPECT_FALSE(stream->isWaiting());
}

TEST_F(ScreenSharingStream, TheFillCopiesExactlyTheShownArea) {
  stream->start();
  Snapshot s(1920, 1080);
  std::vector<uint32_t> drawn;
  ASSERT_TRUE(deliverAndDraw(s, Rect{100, 50, 800, 600}, drawn));
  ASSERT_EQ(800u * 600u, drawn.size());
  bool same = true;
  // Drawn row i, column j has to be snapshot row 50 + i, column 100 + j: the first pixel is 50 <<
  // 16 | 100, the last 649 << 16 | 899. One flag ends the loops at the first difference instead of
  // reporting up to 480000 of them.
  for (int i = 0; i < 600 && same; ++i)
    for (int j = 0; j < 800 && same; ++j)
      same = drawn[size_t(i) * 800 + j] == (uint32_t(50 + i) << 16 | uint32_t(100 + j));
  EXPECT_TRUE(same) << "rows 50 to 649 from column 100";
  EXPECT_EQ("100,50,800,600", text(stream->getFrameDimension()));
}

TEST_F(ScreenSharingStream, AnAreaOutsideTheSnapshotIsCut) {
  stream->start();
  Snapshot s(1920, 1080);
  std::vector<uint32_t> drawn;
  ASSERT_TRUE(deliverAndDraw(s, Rect{1800, 1000, 400, 400}, drawn));
  EXPECT_EQ("1800,1000,120,80", text(stream->getFrameDimension()));
  // The corners prove that the pixels were cut like the area: 1000 + 80 - 1 = 1079 is the last row
  // and 1800 + 120 - 1 = 1919 the last column.
  EXPECT_EQ(uint32_t(1000) << 16 | 1800u, drawn.front());
  EXPECT_EQ(uint32_t(1079) << 16 | 1919u, drawn.back());
  observer.take();
  // Wholly outside: nothing to show, and nobody fills it (the deadline
  // releases the producer).
  stream->setHold(screen_sharing_stream::kHold);
  stream->updateSnapshot(s.data(), 1920, 1080, Rect{3000, 0, 10, 10}, 0, {});
  EXPECT_EQ("0,0,0,0", text(stream->getFrameDimension()));
  // The stream has shown a picture before, so the empty area counts as a restart, with size 0x0,
  // and not as a first picture.
  EXPECT_EQ((std::vector<std::string>{"area 300 1920x1080 0,0,0,0", "restarted 300 0x0"}),
            observer.take());
}

// Other threads read the shown area (the whiteboard clips itself to it)
// while snapshots change it: they get a copy taken under the stream's lock.
TEST_F(ScreenSharingStream, TheShownAreaIsReadWhileSnapshotsChangeIt) {
  stream->start();
  stream->setHold(std::chrono::milliseconds(1)); // nobody draws: no wait worth the name
  Snapshot s(64, 48);
  std::atomic<bool> done{false};
  std::thread producer([&] {
    // Odd rounds show the whole snapshot. The last round is i = 199, which is why the area must be
    // 0,0,64,48 after the join.
    for (int i = 0; i < 200; ++i)
      stream->updateSnapshot(s.data(), s.width, s.height,
                             i % 2 ? Rect{0, 0, 64, 48} : Rect{8, 8, 16, 16}, 0, {});
    done = true;
  });
  // A set keeps each distinct text once, however often the loop reads.
  std::set<std::string> seen;
  while (!done) {
    seen.insert(text(stream->getFrameDimension()));
    std::this_thread::yield(); // the producer takes the lock in between
  }
  producer.join();
  // All zeros is the area before the first snapshot. Anything else, such as 8,8,64,48, would be a
  // mixture of two areas read halfway through a change.
  for (const std::string& a : seen)
    EXPECT_TRUE(a == "0,0,0,0" || a == "0,0,64,48" || a == "8,8,16,16") << a;
  EXPECT_EQ("0,0,64,48", text(stream->getFrameDimension()));
}

TEST_F(ScreenSharingStream, AMoveByOnePixelRestartsAndTheSameAreaRaisesNothing) {
  RecordingDestination* d1 = bind();
  RecordingDestination* d2 = bind();
  stream->start();
  Snapshot s(640, 480);
  std::vector<uint32_t> drawn;
  ASSERT_TRUE(deliverAndDraw(s, Rect{10, 10, 320, 240}, drawn));
  tool::handle<gool::bitmap> first;
  ASSERT_TRUE(sciter::shared_video_source_find(300, first));
  observer.take(), d1->take(), d2->take();

  // Only the left edge moves, from 10 to 11. The size stays 320 x 240, yet the source is replaced
  // and both elements are bound again.
  ASSERT_TRUE(deliverAndDraw(s, Rect{11, 10, 320, 240}, drawn));
  EXPECT_EQ((std::vector<std::string>{"area 300 640x480 11,10,320,240", "restarted 300 320x240"}),
            observer.take());
  tool::handle<gool::bitmap> second;
  ASSERT_TRUE(sciter::shared_video_source_find(300, second));
  EXPECT_NE(first.ptr(), second.ptr()) << "the source is made anew";
  EXPECT_EQ((std::vector<std::string>{"stop", "bind 300"}), d1->take());
  EXPECT_EQ((std::vector<std::string>{"stop", "bind 300"}), d2->take());

  // The same size and area: only the element that asks is bound again.
  behaviours[1]->setNeedRestartRender(true);
  ASSERT_TRUE(deliverAndDraw(s, Rect{11, 10, 320, 240}, drawn));
  EXPECT_TRUE(observer.take().empty());
  EXPECT_TRUE(d1->take().empty());
  EXPECT_EQ((std::vector<std::string>{"stop", "bind 300"}), d2->take());
  tool::handle<gool::bitmap> third;
  ASSERT_TRUE(sciter::shared_video_source_find(300, third));
  // Binding one element again keeps the bitmap, so the other element goes on with the source it
  // has.
  EXPECT_EQ(second.ptr(), third.ptr());
}

TEST_F(ScreenSharingStream, AFillOfAnotherSizeCopiesNothingButReleasesTheProducer) {
  stream->start();
  Snapshot s(320, 240);
  std::vector<uint32_t> drawn;
  // The producer waits and the source is found; false comes from the fill itself, which is asked
  // for 160 x 120 while the source is 320 x 240.
  EXPECT_FALSE(deliverAndDraw(s, Rect{0, 0, 320, 240}, drawn, 160, 120));
  EXPECT_TRUE(std::all_of(drawn.begin(), drawn.end(), [](uint32_t p) { return p == 0; }));
  EXPECT_FALSE(stream->isWaiting());
  // Nothing pending: the fill and the timer do nothing.
  std::vector<uint32_t> buffer(320 * 240);
  // The size is right this time, so the refusal comes from there being no hand-over to complete.
  EXPECT_FALSE(stream->completeUpdate(320, 240, buffer.data()));
  // An error code without an error is what a timer passes when it really expires, as opposed to
  // being cancelled.
  stream->updateTimerExpired(boost::system::error_code());
  EXPECT_FALSE(stream->isWaiting());
}

TEST_F(ScreenSharingStream, StopReleasesAWaitingProducerAtOnce) {
  stream->start();
  Snapshot s(320, 240);
  std::atomic<bool> returned{false};
  std::thread producer([&] {
    stream->updateSnapshot(s.data(), 320, 240, Rect{0, 0, 320, 240}, 0, {});
    returned = true;
  });
  // Stopping before the producer waits would test a dropped snapshot instead of a released one.
  ASSERT_TRUE(eventually([&] { return stream->isWaiting(); }));
  EXPECT_TRUE(stream->stop());
  producer.join();
  EXPECT_TRUE(returned);
  EXPECT_FALSE(stream->isWaiting());
  // Stopping also resets the shown area, so readers do not keep the area of the last snapshot.
  EXPECT_EQ("0,0,0,0", text(stream->getFrameDimension()));
  EXPECT_TRUE(stream->cursorPositions().empty());
}

// With nothing drawing, the producer is held for the whole hold and not
// much longer: by the wait's own deadline without a timer context, by the
// timer on a running one, and by the deadline again when the context runs
// nothing.
TEST_F(ScreenSharingStream, WithNothingDrawingTheProducerIsHeldForTheHoldOnly) {
  // The real hold is needed here because its length is what the case measures.
  stream->setHold(screen_sharing_stream::kHold);
  stream->start();
  Snapshot s(64, 64);
  // Runs the hand-over on the case's own thread, where nobody can draw, so the time it takes is
  // the time the producer was held.
  auto held = [&] {
    const auto start = std::chrono::steady_clock::now();
    stream->updateSnapshot(s.data(), 64, 64, Rect{0, 0, 64, 64}, 0, {});
    return std::chrono::steady_clock::now() - start;
  };
  auto ok = [](std::chrono::steady_clock::duration d) {
    // The lower bound catches an early release. The upper one leaves room for a loaded machine but
    // stays far below the fixture's 20 s.
    return d >= screen_sharing_stream::kHold && d < std::chrono::seconds(5);
  };
  EXPECT_TRUE(ok(held())) << "own deadline";

  auto running = boost::make_shared<boost::asio::io_context>();
  // Without the guard run() would return at once, as nothing is queued yet, and the timers would
  // never fire.
  auto work = boost::asio::make_work_guard(*running);
  std::thread fast([&] { running->run(); });
  stream->setTimerContext(running);
  // Repeated so that a timer left from one round would show up as an early release in the next.
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(ok(held())) << "timer, round " << i;
  // The thread is joined before the stream is given another context, so no handler of this one
  // runs beside the rounds that follow.
  work.reset();
  running->stop();
  fast.join();

  auto idle = boost::make_shared<boost::asio::io_context>();
  stream->setTimerContext(idle);
  EXPECT_TRUE(ok(held())) << "a context that runs nothing";
  // Its queued timers find the stream gone and touch nothing.
  stream->setTimerContext(nullptr);
  screen_sharing_stream::release(300);
  // Runs the left-over handlers on this thread, after the release. The stream is then fetched anew
  // and gets the observer again, since TearDown expects both.
  idle->run();
  stream = screen_sharing_stream::instance(300);
  stream->add(&observer);
}

TEST_F(ScreenSharingStream, ATimerOfAnEarlierHandOverReleasesNothingLater) {
  // Nobody runs this context but the case itself, which decides when the queued handlers get their
  // turn.
  auto context = boost::make_shared<boost::asio::io_context>();
  stream->setTimerContext(context);
  stream->start();
  Snapshot s(64, 64);
  // The first hand-over ends by the fill; its timer is still queued.
  std::vector<uint32_t> drawn;
  ASSERT_TRUE(deliverAndDraw(s, Rect{0, 0, 64, 64}, drawn));
  std::thread producer([&] {
    stream->updateSnapshot(s.data(), 64, 64, Rect{0, 0, 64, 64}, 0, {});
  });
  ASSERT_TRUE(eventually([&] { return stream->isWaiting(); }));
  // Runs the first hand-over's arm and cancel and the second's arm; before
  // the second's deadline nothing may release it.
  context->poll();
  // poll() runs what is ready and does not wait, so a release seen here could only come from the
  // first hand-over's handlers.
  EXPECT_TRUE(stream->isWaiting());
  tool::handle<gool::bitmap> bitmap;
  ASSERT_TRUE(sciter::shared_video_source_find(300, bitmap));
  // A successful fill proves that the second hand-over was still pending, beyond what the flag
  // says. It also frees the producer, without which the join would last for the rest of the hold.
  const bool filled = bitmap->do_shared_video_source_update(64, 64, drawn.data());
  EXPECT_TRUE(filled);
  producer.join();
  // Drains what the second hand-over left queued while the stream still exists.
  context->run();
  stream->setTimerContext(nullptr);
}

TEST_F(ScreenSharingStream, CursorPositionsLeaveOutTheOriginAndNoneIsUndefined) {
  // Only a position with both coordinates zero is left out; {0, 5} stays. A list of nothing but
  // such positions ends like an empty one, as undefined and not as an empty array.
  const sciter::value d = screen_sharing_stream::cursorPositionsData({{0, 0}, {10, 20}, {0, 5}});
  EXPECT_EQ(R"([{"x":10,"y":20},{"x":0,"y":5}])", meetingdoubles::json(d));
  EXPECT_TRUE(screen_sharing_stream::cursorPositionsData({}).is_undefined());
  EXPECT_TRUE(screen_sharing_stream::cursorPositionsData({{0, 0}, {0, 0}}).is_undefined());
  const std::vector<unsigned char> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13,
                                       'I',  'H', 'D', 'R', 0,    0,    0,    32,   0, 0, 0, 32};
  const sciter::value image = screen_sharing_stream::cursorImageData(png, 3, 4);
  // The argument of get() is the value used when there is no number, so hot spots other than 0
  // make a missing item fail.
  EXPECT_EQ(3, image.get_item("hotSpotX").get(0));
  EXPECT_EQ(4, image.get_item("hotSpotY").get(0));
  ASSERT_TRUE(image.get_item("image").is_bytes());
  EXPECT_EQ(png.size(), image.get_item("image").get_bytes().second);
}

TEST_F(ScreenSharingStream, APeersCursorPictureBeyondTheLimitsIsDropped) {
  // Builds a picture's first 24 bytes, with width and height as four bytes each, the highest
  // first: 257 becomes 0, 0, 1, 1. The extra bytes are zeros and only make the picture longer, so
  // its size can pass the limit while its sides do not.
  auto png = [](uint32_t w, uint32_t h, size_t extra) {
    std::vector<unsigned char> p{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
                                 0,    0,   0,   13,  'I',  'H',  'D',  'R'};
    for (uint32_t v : {w, h})
      for (int s = 24; s >= 0; s -= 8)
        p.push_back(static_cast<unsigned char>(v >> s));
    p.resize(p.size() + extra);
    return p;
  };
  struct Row {
    std::vector<unsigned char> image;
    bool kept;
  } rows[] = {
      {png(32, 32, 100), true},
      {png(256, 256, 0), true},
      {png(257, 16, 0), false},
      {png(16, 257, 0), false},
      {png(0, 16, 0), false},
      {png(16, 16, 256 * 1024), false},
      {std::vector<unsigned char>(10, 0x89), false},
      {{}, false},
  };
  int i = 0;
  for (const Row& r : rows) {
    // The row with no bytes depends on this: had the stored picture been cleared, it would equal
    // the empty one and count as kept. So a refused picture has to leave the former one in place.
    stream->updateCursorImage(png(1, 1, 0), 0, 0); // a known picture first
    stream->updateCursorImage(r.image, 7, 8);
    int hx = 0, hy = 0;
    const std::vector<unsigned char> kept = stream->cursorImage(hx, hy);
    EXPECT_EQ(r.kept, kept == r.image) << "row " << i;
    // The hot spot follows the picture: 7 arrives only with a kept one, and a refused one leaves
    // the 0 from before.
    EXPECT_EQ(r.kept, hx == 7) << "row " << i;
    ++i;
  }
}

TEST_F(ScreenSharingStream, TheCursorIsStoredAndPostedAgainAtTheNextRestart) {
  bind();
  stream->start();
  const std::vector<unsigned char> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13,
                                       'I',  'H', 'D', 'R', 0,    0,    0,    8,    0, 0, 0, 8};
  stream->updateCursorPosition({{5, 6}});
  stream->updateCursorImage(png, 1, 2);
  EXPECT_EQ((std::vector<std::pair<int, int>>{{5, 6}}), stream->cursorPositions());
  int hx = 0, hy = 0;
  EXPECT_EQ(png, stream->cursorImage(hx, hy));
  EXPECT_EQ(1, hx);
  EXPECT_EQ(2, hy);
  stream->setNeedRefresh(); // clears a flag, nothing else
  EXPECT_TRUE(stream->stop());
  // Stopping forgets positions, picture and hot spot. hx still held 1 from the earlier read, so
  // the 0 below shows that cursorImage writes it even when there is no picture.
  EXPECT_TRUE(stream->cursorPositions().empty());
  EXPECT_TRUE(stream->cursorImage(hx, hy).empty());
  EXPECT_EQ(0, hx);
}

// The cursor fuzz target's seeds, each through the checks.
TEST(ScreenSharingStreamFuzzReplay, SeedsKeepTheCursorInvariants) {
  const std::filesystem::path dir =
      std::filesystem::path(VX_SOURCE_DIR) / "fuzz/corpus/screen_cursor";
  size_t seeds = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(e.path(), std::ios::binary);
    // The extra parentheses keep this from being read as the declaration of a function.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(
        vxfuzz::screenCursorFuzzOne(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))
        << e.path();
    ++seeds;
  }
  // Without a count an empty directory would pass with nothing checked.
  EXPECT_GE(seeds, 8u);
  // The 16 x 16 seed's picture is kept, the 257-wide one's is not.
  std::ifstream in(dir / "png_16_with_positions", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The picture lies between the first 2 bytes and the last 24, so the seed has to be longer than
  // both together; otherwise the unsigned subtraction below would wrap to a huge length.
  ASSERT_GT(bytes.size(), 2u + 24u);
  uint32_t w = 0, h = 0;
  EXPECT_TRUE(video::cursor::readPicture(reinterpret_cast<const unsigned char*>(bytes.data()) + 2,
                                         bytes.size() - 2 - 24, w, h));
  EXPECT_EQ(16u, w);
}

} // namespace
} // namespace streamtest
