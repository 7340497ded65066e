// The snapshot streams (the own screen pushed into the elements from the
// capture thread) and the whiteboard stream (the painter's picture through
// source 500), without a window, on the test's clock.

#include "StreamDoubles.h"

#include "KVXScreenImage.h"
#include "UIEngine/SharedVideo.h"
#include "UIValue/Value.h"
#include "VideoLib/behavior-ucc-video.h"
#include "WhiteBoard/LocalPainter.h"
#include "video/screen_sharing_stream.h"
#include "video/snapshot_stream.h"
#include "video/whiteboard_stream.h"

#include <gtest/gtest.h>

namespace streamtest {
namespace {

using video::snapshot_stream;
using video::whiteboard_stream;
using Rect = tvrq::types::Rect;

// Shared time for the snapshot cases, in milliseconds, read through testClock once SetUp installs
// it. It is never set back: cases only add to it. The streams outlive the cases, so a clock that
// restarted would put their earlier captures in the future.
std::atomic<uint64_t> g_now{100000};
uint64_t testClock() {
  return g_now.load();
}

// A captured image whose pixel at (x, y) is (y << 16 | x), rows `pad`
// pixels longer than the image.
struct Capture {
  std::vector<uint32_t> pixels;
  KVXScreenImage image;
  // The vector holds w + pad pixels per row but only the first w are filled, so padding stays 0
  // and shows up if a stream copies it by mistake.
  Capture(uint32_t w, uint32_t h, Rect area, uint32_t pad = 0) : pixels(size_t(w + pad) * h) {
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x)
        pixels[size_t(y) * (w + pad) + x] = y << 16 | x;
    // The image borrows the vector's memory, so the Capture has to outlive the call it is passed
    // to, and a copied Capture would still point at the first one's pixels.
    image.pixels = pixels.data();
    // The stride is in bytes: 320 pixels with a pad of 8 give 1312, where packed rows would take
    // 1280.
    image.width = w, image.height = h, image.stride = (w + pad) * 4;
    // The crop is stored as edges, not sizes: Rect{100, 100, 1000, 600} becomes left 100, top 100,
    // right 1100, bottom 700. Nothing clamps it to the image, which lets a case describe an area
    // that sticks out.
    image.cropLeft = area.left, image.cropTop = area.top;
    image.cropRight = area.left + area.width, image.cropBottom = area.top + area.height;
  }
};

// Stands in for elements on a page: pairs a real video behaviour, created without an element, with
// a destination that records its calls. It keeps one reference to each destination until it is
// destroyed.
class ElementBinder {
public:
  // Behaviours are detached first, while their destinations are still held, and only then are the
  // binder's own references dropped.
  ~ElementBinder() {
    for (sciter::ucc_video_stream* b : behaviours)
      b->detached(nullptr);
    for (RecordingDestination* d : destinations)
      d->release();
  }
  // The returned pointer is borrowed and stays valid as long as the binder does, even after
  // unbind.
  RecordingDestination* bind(int id) {
    RecordingDestination* d = RecordingDestination::make();
    auto* b =
        static_cast<sciter::ucc_video_stream*>(sciter::ucc_video_factory_instance.create(nullptr));
    b->on_event(nullptr, nullptr, sciter::VIDEO_BIND_RQ, reinterpret_cast<uintptr_t>(d));
    EXPECT_TRUE(b->setSource(sciter::value(id)));
    behaviours.push_back(b);
    destinations.push_back(d);
    // Throws away the calls noted while binding, so a case sees only what its own captures and
    // updates cause.
    d->take();
    return d;
  }
  // Erasing the entry keeps the destructor from detaching the same behaviour twice. The
  // destination stays in its list, so after this the indexes of the two vectors no longer match.
  void unbind(size_t i) {
    behaviours[i]->detached(nullptr);
    behaviours.erase(behaviours.begin() + static_cast<long>(i));
  }
  std::vector<sciter::ucc_video_stream*> behaviours;
  std::vector<RecordingDestination*> destinations;
};

// Runs a case on the test clock with one observer. The streams are shared by the whole process, so
// the cases use different ids to keep out of each other's state.
class SnapshotStream : public ::testing::Test {
protected:
  void SetUp() override { snapshot_stream::setClock(&testClock); }
  // Snapshot streams live for the process: a case starts a stream afresh by
  // showing it a tiny image while nothing watches.
  snapshot_stream* fresh(unsigned id) {
    snapshot_stream* s = snapshot_stream::instance(id);
    Capture tiny(2, 2, Rect{0, 0, 2, 2});
    // Callers do this before adding the observer or binding an element, so neither records the 2x2
    // image. The real capture that follows then differs in size and counts as a change.
    s->onKVXDCTImageCaptured(&tiny.image, 0);
    return s;
  }
  void TearDown() override {
    // The observer is a member of the fixture and the streams are not, so it has to come off
    // before the fixture goes, or a later capture would call a destroyed object.
    snapshot_stream::unsubscribe_from(&observer);
    snapshot_stream::setClock(nullptr);
  }
  RecordingObserver observer;
};

// Checks both sides of each boundary: 349 and 361 around the thumbnails, 399 and 401 around the
// preview. Asking twice for 352 must give the same object.
TEST_F(SnapshotStream, OnlyMonitorThumbnailsAndThePreviewHaveStreams) {
  for (unsigned id = 350; id <= 360; ++id)
    EXPECT_NE(nullptr, snapshot_stream::instance(id)) << id;
  EXPECT_NE(nullptr, snapshot_stream::instance(400));
  for (unsigned id : {0u, 300u, 349u, 361u, 399u, 401u, 500u})
    EXPECT_EQ(nullptr, snapshot_stream::instance(id)) << id;
  EXPECT_EQ(snapshot_stream::instance(352), snapshot_stream::instance(352));
  EXPECT_EQ(352u, snapshot_stream::instance(352)->getSource());
}

TEST_F(SnapshotStream, OnlyAShownStreamIsCapturedAndAtMostEvery1200ms) {
  snapshot_stream* s = snapshot_stream::instance(353);
  // Moves well past any earlier capture, so the refusal that follows can only come from having no
  // element.
  g_now += 5000;
  EXPECT_FALSE(s->isReadyForDC()) << "nothing shows it";
  ElementBinder elements;
  elements.bind(353);
  EXPECT_TRUE(s->isReadyForDC());
  Capture c(64, 32, Rect{0, 0, 64, 32});
  s->onKVXDCTImageCaptured(&c.image, 3);
  // The interval has to be exceeded, not just reached: with a capture at time T, T + 1200 is still
  // refused and T + 1201 is accepted.
  g_now += 1200;
  EXPECT_FALSE(s->isReadyForDC());
  g_now += 1;
  EXPECT_TRUE(s->isReadyForDC());
  // A failed capture changes nothing, not even the time.
  s->onKVXDCTImageCaptured(nullptr, 3);
  // Had the null image been stamped with the current time, the stream would now have to wait
  // another 1200 ms.
  EXPECT_TRUE(s->isReadyForDC());
  elements.unbind(0);
  // The interval is over, so it is the missing element that turns the capture off again.
  EXPECT_FALSE(s->isReadyForDC());
}

TEST_F(SnapshotStream, AWholeCompactImageIsRenderedStraightFromTheCapture) {
  snapshot_stream* s = fresh(354);
  s->add(&observer);
  ElementBinder elements;
  RecordingDestination* d = elements.bind(354);
  Capture c(1920, 1080, Rect{0, 0, 1920, 1080});
  // The crop covers the full image and the rows are packed, so the frame can go out from the
  // capture's own memory: 1920 * 1080 * 4 = 8294400 bytes.
  s->onKVXDCTImageCaptured(&c.image, 0);
  EXPECT_EQ((std::vector<std::string>{"area 354 1920x1080 0,0,1920,1080"}), observer.take());
  EXPECT_EQ((std::vector<std::string>{"stop", "start 1920x1080 cs8", "render 8294400"}), d->take());
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(c.pixels.data()), d->lastData) << "no copy";
  // Holds because no image on this stream has needed a copy: the 2x2 one from fresh() is whole and
  // packed as well.
  EXPECT_EQ(0, s->copyCapacity());
  // Later images of the same kind raise nothing and bind nothing.
  g_now += 2000;
  s->onKVXDCTImageCaptured(&c.image, 0);
  EXPECT_TRUE(observer.take().empty());
  // Neither size nor area has changed, so there is no stop and start, only the next frame.
  EXPECT_EQ((std::vector<std::string>{"render 8294400"}), d->take());
}

TEST_F(SnapshotStream, AnAreaIsCopiedRowByRowIntoTheCopyBuffer) {
  snapshot_stream* s = fresh(355);
  s->add(&observer);
  ElementBinder elements;
  RecordingDestination* d = elements.bind(355);
  Capture c(1920, 1080, Rect{100, 100, 1000, 600});
  s->onKVXDCTImageCaptured(&c.image, 0);
  EXPECT_EQ((std::vector<std::string>{"area 355 1000x600 100,100,1000,600"}), observer.take());
  EXPECT_EQ((std::vector<std::string>{"stop", "start 1000x600 cs8", "render 2400000"}), d->take());
  // The buffer is exactly the area in bytes, 1000 * 600 * 4, not the size of the full capture.
  EXPECT_EQ(2400000, s->copyCapacity());
  ASSERT_EQ(2400000u, d->lastFrame.size());
  // Reads the destination's own copy of the frame, made inside render_frame, so it doesn't depend
  // on the stream's buffer staying unchanged.
  const uint32_t* px = reinterpret_cast<const uint32_t*>(d->lastFrame.data());
  bool same = true;
  // Since a pixel's value is its position, this proves where each one came from: output (0, 0)
  // must be row 100, column 100, and the last output pixel row 699, column 1099.
  for (int i = 0; i < 600 && same; ++i)
    for (int j = 0; j < 1000 && same; ++j)
      same = px[size_t(i) * 1000 + j] == (uint32_t(100 + i) << 16 | uint32_t(100 + j));
  EXPECT_TRUE(same) << "rows from row 100, column 100";
  // A strided whole image is copied too (packed rows).
  Capture strided(320, 200, Rect{0, 0, 320, 200}, 8);
  s->onKVXDCTImageCaptured(&strided.image, 0);
  EXPECT_EQ((std::vector<std::string>{"stop", "start 320x200 cs8", "render 256000"}), d->take());
  EXPECT_NE(reinterpret_cast<const uint8_t*>(strided.pixels.data()), d->lastData);
  px = reinterpret_cast<const uint32_t*>(d->lastFrame.data());
  // The last pixel exposes padding left in the rows: with 328 pixels per row, index 63999 would be
  // row 195, column 39, instead of row 199, column 319.
  EXPECT_EQ(uint32_t(199) << 16 | 319u, px[320 * 200 - 1]);
}

TEST_F(SnapshotStream, AnAreaOutsideTheImageIsNotRead) {
  snapshot_stream* s = fresh(356);
  ElementBinder elements;
  RecordingDestination* d = elements.bind(356);
  Capture c(64, 64, Rect{32, 32, 64, 64});
  s->onKVXDCTImageCaptured(&c.image, 0);
  // The area reaches from 32 to 96 in an image of 64. The destination is still started at the
  // area's size, but no render call follows.
  EXPECT_EQ((std::vector<std::string>{"stop", "start 64x64 cs8"}), d->take());
}

// ---- the whiteboard ----------------------------------------------------------

class WhiteboardStream : public ::testing::Test {
protected:
  void SetUp() override {
    session = boost::make_shared<meetingdoubles::FakeSession>();
    // The presenter sees the whole painter (a viewer, the shared area).
    session->screenPresenter = true;
    scope.reset(new meetingdoubles::SessionScope(session));
    stream = whiteboard_stream::instance(500);
    ASSERT_NE(nullptr, stream);
    stream->add(&observer);
  }
  // The observer comes off while the stream still exists. Releasing the stream and its shared
  // source gives the next case a new stream with no painter or dimension, and the session is taken
  // away last.
  void TearDown() override {
    stream->remove(&observer);
    whiteboard_stream::release(500);
    sciter::shared_video_source_destroy(500);
    scope.reset();
  }
  RefObj::Ptr<WhiteBoard::Painter> painter(int w, int h) {
    RefObj::Ptr<WhiteBoard::Painter> p(new WhiteBoard::LocalPainter(7, 1, w, h, 0xFFFFFFFF));
    p->release(); // the pointer holds the one reference
    return p;
  }
  // Draws a dot so that the painter's change counter moves.
  void scribble(RefObj::Ptr<WhiteBoard::Painter>& p, int x, int y) {
    p->onMouseDown(x, y);
    p->onMouseMove(x + 2, y + 2);
    p->onMouseUp(x + 2, y + 2);
  }
  // Plays the part of the renderer: finds the shared source, sizes the output to its bitmap and
  // asks for a fill. False means there is no source or nothing was filled. The output is zeroed
  // first, so old pixels can't pass for a new picture.
  bool draw(std::vector<uint32_t>& out) {
    tool::handle<gool::bitmap> b;
    if (!sciter::shared_video_source_find(500, b)) return false;
    out.assign(size_t(b->width()) * size_t(b->height()), 0);
    return b->do_shared_video_source_update(b->width(), b->height(), out.data());
  }

  boost::shared_ptr<meetingdoubles::FakeSession> session;
  std::unique_ptr<meetingdoubles::SessionScope> scope;
  // Not owned here. Once release(500) has run it must be fetched again before use.
  whiteboard_stream* stream = nullptr;
  RecordingObserver observer;
};

TEST_F(WhiteboardStream, OnlyId500HasAStream) {
  EXPECT_EQ(nullptr, whiteboard_stream::instance(501));
  EXPECT_FALSE(whiteboard_stream::release(499));
  EXPECT_EQ(stream, whiteboard_stream::instance(500));
}

// The shared area counts only for a viewer in an active session. The third row is a viewer too,
// but with the session inactive it gets the full 1024x768.
TEST_F(WhiteboardStream, APresenterSeesTheWholePainterAndAViewerTheSharedArea) {
  struct Row {
    bool active, presenter;
    Rect shared;
    std::string size;
  } rows[] = {
      {true, true, Rect{0, 0, 800, 600}, "1024x768"},
      {true, false, Rect{0, 0, 800, 600}, "800x600"},
      {false, false, Rect{0, 0, 800, 600}, "1024x768"},
  };
  // The whiteboard takes the shared area from the dimension of stream 300, so each row sets it
  // there before asking for an update.
  video::screen_sharing_stream* shared = video::screen_sharing_stream::instance(300);
  for (const Row& r : rows) {
    session->active = r.active;
    session->screenPresenter = r.presenter;
    shared->updateFrameDimension(r.shared, true);
    RefObj::Ptr<WhiteBoard::Painter> p = painter(1024, 768);
    scribble(p, 10, 10);
    stream->requestUpdate(p);
    EXPECT_EQ((std::vector<std::string>{"restarted 500 " + r.size}), observer.take()) << r.size;
    std::vector<uint32_t> out;
    EXPECT_TRUE(draw(out));
    tool::handle<gool::bitmap> b;
    ASSERT_TRUE(sciter::shared_video_source_find(500, b));
    EXPECT_EQ(r.size, std::to_string(b->width()) + "x" + std::to_string(b->height()));
    // Each row needs a stream that remembers nothing of the row before. The new one has no
    // observer yet, so it is added again, which also suits the removal in TearDown.
    whiteboard_stream::release(500);
    stream = whiteboard_stream::instance(500);
    stream->add(&observer);
  }
  // The fixture doesn't reset stream 300, so the area is cleared here to keep 800x600 from
  // reaching later cases.
  shared->updateFrameDimension(Rect{}, true);
}

TEST_F(WhiteboardStream, AnUnchangedCounterDoesNothingAndTheFillCopiesThePicture) {
  ElementBinder elements;
  RecordingDestination* d = elements.bind(500);
  RefObj::Ptr<WhiteBoard::Painter> p = painter(200, 100);
  scribble(p, 50, 50);
  stream->requestUpdate(p);
  EXPECT_EQ((std::vector<std::string>{"restarted 500 200x100"}), observer.take());
  EXPECT_EQ((std::vector<std::string>{"stop", "bind 500"}), d->take());
  std::vector<uint32_t> out;
  ASSERT_TRUE(draw(out));
  {
    // The painter's mutex is held while its pixels are read, and the block ends the lock before
    // the painter is used again.
    Utils::LockGuard<Utils::Mutex> l(p->mutex());
    const ARGB::Image& image = p->picture().pixels();
    EXPECT_EQ(0, std::memcmp(out.data(), image.data, out.size() * 4));
  }
  // Without this, two blank pictures would satisfy the comparison above.
  EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](uint32_t px) { return px != 0xFFFFFFFFu; }))
      << "the scribble shows";
  // The same counter: nothing is asked of the source.
  stream->requestUpdate(p);
  // The first draw used up the fill that the first request asked for, and an unchanged counter
  // asks for no other.
  EXPECT_FALSE(draw(out)) << "no fill pending";
  EXPECT_TRUE(observer.take().empty());
  // The painter dropped: fills answer false.
  RefObj::Ptr<WhiteBoard::Painter> none;
  stream->requestUpdate(none);
  std::vector<uint32_t> buffer(200 * 100);
  // Size and buffer are both valid here, so only the missing painter can explain the refusal.
  EXPECT_FALSE(stream->completeUpdate(200, 100, buffer.data()));
}

// A board shown after the painter's last change (its element bound since)
// gets the picture at the next ask, with no change; after that an
// unchanged counter is nothing again.
TEST_F(WhiteboardStream, AnElementBoundAfterTheLastChangeGetsThePictureUnchanged) {
  RefObj::Ptr<WhiteBoard::Painter> p = painter(160, 90);
  scribble(p, 30, 30);
  stream->requestUpdate(p);
  EXPECT_EQ((std::vector<std::string>{"restarted 500 160x90"}), observer.take());
  std::vector<uint32_t> out;
  // Uses up the fill while no element is bound, so a later fill can only come from the new
  // element.
  ASSERT_TRUE(draw(out));
  ElementBinder elements;
  RecordingDestination* d = elements.bind(500);
  d->take();
  stream->requestUpdate(p);
  // The counter is the same as before: binding the element is what makes this request count.
  EXPECT_EQ((std::vector<std::string>{"stop", "bind 500"}), d->take());
  ASSERT_TRUE(draw(out)) << "a fill is asked for";
  stream->requestUpdate(p);
  EXPECT_TRUE(d->take().empty());
  EXPECT_FALSE(draw(out)) << "fed: nothing pending";
}

TEST_F(WhiteboardStream, AfterStopAndStartThePictureComesBackWithTheNextChange) {
  RefObj::Ptr<WhiteBoard::Painter> p = painter(120, 80);
  stream->start();
  scribble(p, 10, 10);
  stream->requestUpdate(p);
  // Drops what the first start and update reported, so that later checks see only the restart.
  observer.take();
  EXPECT_TRUE(stream->stop());
  EXPECT_TRUE(stream->getFrameDimension() == Rect{}) << "the stop clears the dimension";
  stream->start();
  observer.take();
  stream->requestUpdate(p); // the same counter: nothing
  // Even with the dimension cleared by the stop, a restart alone doesn't bring the picture back;
  // the counter has to move.
  EXPECT_TRUE(observer.take().empty());
  scribble(p, 20, 20);
  stream->requestUpdate(p);
  // The size is the same 120x80 as before, yet it is reported again because the stop cleared it.
  EXPECT_EQ((std::vector<std::string>{"restarted 500 120x80"}), observer.take());
}

TEST_F(WhiteboardStream, ANewPainterShowsWhateverItsCounter) {
  // A fresh painter's counter equals the fresh stream's last count (0):
  // it is another painter, so its picture shows all the same.
  RefObj::Ptr<WhiteBoard::Painter> p = painter(64, 48);
  stream->requestUpdate(p);
  EXPECT_EQ((std::vector<std::string>{"restarted 500 64x48"}), observer.take());
  std::vector<uint32_t> out;
  EXPECT_TRUE(draw(out));
  // draw() zeroes its output first, so these values must have come from the untouched painter.
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint32_t px) { return px == 0xFFFFFFFFu; }));
}

TEST_F(WhiteboardStream, AFillThatNoLongerFitsCopiesNothing) {
  RefObj::Ptr<WhiteBoard::Painter> p = painter(100, 100);
  scribble(p, 10, 10);
  stream->requestUpdate(p);
  std::vector<uint32_t> buffer(100 * 100);
  // The buffer is large enough for each of these calls, so the refusals come from the arguments or
  // the painter, not from its size.
  EXPECT_FALSE(stream->completeUpdate(50, 100, buffer.data())) << "another size";
  EXPECT_FALSE(stream->completeUpdate(100, 100, nullptr));
  // The stream has not been told of the new size, so the next fill still asks for 100x100 from a
  // picture that now has only 60x60 pixels.
  p->resize(60, 60);
  EXPECT_FALSE(stream->completeUpdate(100, 100, buffer.data())) << "the painter shrank";
  scribble(p, 5, 5);
  stream->requestUpdate(p);
  std::vector<uint32_t> out;
  EXPECT_TRUE(draw(out));
  // A change followed by a request brings the new size through to the shared source, and filling
  // works again.
  EXPECT_EQ(60u * 60u, out.size());
}

} // namespace
} // namespace streamtest
