// The camera and peer video streams on the fake session: the registry, the
// start and stop rules with their notifications and renderer registration,
// frames that announce, resize and rebind, the fill of the shared source
// from the engine's strided frames, and the fill's safety inside a draw.

#include "StreamDoubles.h"

#include "Log/Log.h"
#include "SDK/SdkAPI.h"
#include "UIEngine/SharedVideo.h"
#include "UIValue/Value.h"
#include "VideoLib/behavior-ucc-video.h"

#include <gtest/gtest.h>

#include <thread>

namespace streamtest {
namespace {

using video::video_stream;

class MeetingVideoStream : public ::testing::Test {
protected:
  void SetUp() override {
    session = boost::make_shared<meetingdoubles::FakeSession>();
    scope.reset(), scope.reset(new meetingdoubles::SessionScope(session));
    for (unsigned id : {256u, 3u, 7u})
      if (video_stream* s = video_stream::instance(id, true)) s->add(&observer);
  }
  void TearDown() override {
    if (!session) session = boost::make_shared<meetingdoubles::FakeSession>();
    scope.reset(), scope.reset(new meetingdoubles::SessionScope(session));
    resetStreams();
    scope.reset();
  }
  meetingdoubles::FakeVideo& video() { return session->fakeVideo(); }
  // A behaviour bound to the stream of `id` through the recording destination.
  sciter::ucc_video_stream* bindElement(unsigned id, RecordingDestination* d) {
    auto* b =
        static_cast<sciter::ucc_video_stream*>(sciter::ucc_video_factory_instance.create(nullptr));
    EXPECT_TRUE(b->setSource(sciter::value(static_cast<int>(id))));
    b->on_event(nullptr, nullptr, sciter::VIDEO_BIND_RQ, reinterpret_cast<uintptr_t>(d));
    b->setSource(sciter::value(static_cast<int>(id)));
    return b;
  }

  boost::shared_ptr<meetingdoubles::FakeSession> session;
  std::unique_ptr<meetingdoubles::SessionScope> scope;
  RecordingObserver observer;
};

TEST_F(MeetingVideoStream, TheRegistryMakesOnlyCameraAndPeerStreams) {
  EXPECT_EQ(nullptr, video_stream::instance(30, true));
  EXPECT_EQ(nullptr, video_stream::instance(300, true));
  EXPECT_EQ(nullptr, video_stream::instance(25, true));
  video_stream::release(24);
  EXPECT_EQ(nullptr, video_stream::instance(24, false));
  video_stream* self = video_stream::instance(256, true);
  ASSERT_NE(nullptr, self);
  EXPECT_EQ("LVS", self->name());
  EXPECT_EQ("PVS", video_stream::instance(3, true)->name());
  EXPECT_EQ(self, video_stream::instance(256, false));
  EXPECT_TRUE(video_stream::isSupported(0) && video_stream::isSupported(24) &&
              video_stream::isSupported(256));
  EXPECT_FALSE(video_stream::isSupported(25) || video_stream::isSupported(300));
  video_stream::instance(24, true);
  EXPECT_TRUE(video_stream::release(24));
  EXPECT_FALSE(video_stream::release(24));
}

TEST_F(MeetingVideoStream, StartAndStopNeedASessionAndRegisterTheRenderer) {
  video_stream* self = video_stream::instance(256, true);
  video_stream* peer = video_stream::instance(3, true);
  scope.reset(), scope.reset(new meetingdoubles::SessionScope(nullptr));
  EXPECT_FALSE(self->start());
  EXPECT_FALSE(self->is_alive());
  scope.reset(), scope.reset(new meetingdoubles::SessionScope(session));
  EXPECT_TRUE(self->start());
  EXPECT_EQ((std::vector<std::string>{"started 256", "started 256"}), observer.take());
  EXPECT_EQ(1u, video().renderers.count(self));
  EXPECT_FALSE(self->start()); // running: nothing, no second registration
  EXPECT_TRUE(observer.take().empty());
  EXPECT_EQ(1, video().rendererStarts);

  EXPECT_TRUE(peer->start());
  EXPECT_FALSE(peer->start()); // a running peer stream registers again
  EXPECT_EQ(3, video().rendererStarts);
  observer.take();

  EXPECT_TRUE(self->stop());
  EXPECT_EQ((std::vector<std::string>{"stopped 256", "stopped 256"}), observer.take());
  EXPECT_EQ(0u, video().renderers.count(self));
  EXPECT_FALSE(self->stop());
  EXPECT_TRUE(observer.take().empty());
}

TEST_F(MeetingVideoStream, FramesAnnounceResizeAndBindTheElements) {
  video_stream* self = video_stream::instance(256, true);
  RecordingDestination* d = RecordingDestination::make();
  sciter::ucc_video_stream* element = bindElement(256, d);
  ASSERT_EQ(self, element->getStream());
  ASSERT_TRUE(self->start());
  observer.take();
  d->take();

  EngineFrame vga(640, 480, 255, 0, 0, 77), hd(1280, 720, 0, 0, 255, 78);
  self->onFrameAvailable(vga.frame);
  EXPECT_EQ(std::vector<std::string>{"first 256 640x480"}, observer.take());
  tool::handle<gool::bitmap> b;
  ASSERT_TRUE(sciter::shared_video_source_find(256, b));
  EXPECT_EQ(640, b->width());
  EXPECT_EQ(480, b->height());
  EXPECT_EQ((std::vector<std::string>{"stop", "bind 256"}), d->take());
  EXPECT_EQ(77u, self->ownerId());
  const uint64_t counter = b->change_counter();
  self->onFrameAvailable(vga.frame); // same size: no rebinding, one more request
  EXPECT_TRUE(d->take().empty());
  EXPECT_TRUE(observer.take().empty());
  EXPECT_EQ(counter + 1, b->change_counter());

  self->onFrameAvailable(hd.frame);
  EXPECT_EQ(std::vector<std::string>{"restarted 256 1280x720"}, observer.take());
  tool::handle<gool::bitmap> b2;
  ASSERT_TRUE(sciter::shared_video_source_find(256, b2));
  EXPECT_NE(b.ptr(), b2.ptr());
  EXPECT_EQ(1280, b2->width());
  EXPECT_EQ((std::vector<std::string>{"stop", "bind 256"}), d->take());

  // Portrait and square frames report a 16:9 width; the source keeps the frame's.
  struct Row {
    unsigned w, h;
    const char* line;
  } rows[] = {{480, 640, "restarted 256 1138x640"},
              {500, 500, "restarted 256 889x500"},
              {720, 720, "restarted 256 1280x720"}};
  for (const Row& r : rows) {
    self->onFrameAvailable(sizeOnly(r.w, r.h));
    EXPECT_EQ(std::vector<std::string>{r.line}, observer.take());
    tool::handle<gool::bitmap> s;
    ASSERT_TRUE(sciter::shared_video_source_find(256, s));
    EXPECT_EQ(static_cast<int>(r.w), s->width());
    EXPECT_EQ(static_cast<int>(r.h), s->height());
  }
  EXPECT_EQ(1u, self->dim().ratio);

  // Stopped: frames change nothing; started again, the old size announces anew.
  ASSERT_TRUE(self->stop());
  EXPECT_EQ(0, self->getFrameDimension().width);
  observer.take();
  tool::handle<gool::bitmap> before;
  ASSERT_TRUE(sciter::shared_video_source_find(256, before));
  const uint64_t stoppedCounter = before->change_counter();
  self->onFrameAvailable(vga.frame);
  EXPECT_TRUE(observer.take().empty());
  EXPECT_EQ(stoppedCounter, before->change_counter());
  ASSERT_TRUE(self->start());
  observer.take();
  d->take();
  self->onFrameAvailable(sizeOnly(720, 720));
  EXPECT_EQ(std::vector<std::string>{"first 256 1280x720"}, observer.take());
  tool::handle<gool::bitmap> after;
  ASSERT_TRUE(sciter::shared_video_source_find(256, after));
  EXPECT_NE(before.ptr(), after.ptr()); // recreated although the size is the old one
  EXPECT_EQ((std::vector<std::string>{"stop", "bind 256"}), d->take());

  element->detached(nullptr); // leaves the stream, unbinding its destination
  EXPECT_EQ(std::vector<std::string>{"stop"}, d->take());
  EXPECT_EQ(0u, self->destinationCount());
  d->release();
}

TEST_F(MeetingVideoStream, AZeroSizedFrameKeepsTheSizeButUpdatesOwnerTimeAndBlackScreen) {
  video_stream* peer = video_stream::instance(3, true);
  ASSERT_TRUE(peer->start());
  observer.take();
  video_stream::setClock([] { return int64_t(1000); });
  peer->onFrameAvailable(sizeOnly(0, 0, 9, true));
  EXPECT_TRUE(observer.take().empty());
  EXPECT_EQ(0, peer->getFrameDimension().width);
  EXPECT_EQ(9u, peer->ownerId());
  EXPECT_TRUE(peer->blackScreen());
  EXPECT_EQ(1000, peer->lastFrameTimeNs());
  tool::handle<gool::bitmap> none;
  EXPECT_FALSE(sciter::shared_video_source_find(3, none));
  video_stream::setClock(nullptr);
}

TEST_F(MeetingVideoStream, TheFillConvertsTheEnginesStridedFrameAtItsSizeOrSmaller) {
  video_stream* peer = video_stream::instance(7, true);
  ASSERT_TRUE(peer->start());
  EngineFrame frame(64, 36, 255, 0, 0); // rows padded: strides above the width
  ASSERT_GT(frame.frame->strideSize(kvx::ViE::Frame::PlaneY), 64);
  video().setFrame(7, frame.frame);
  peer->onFrameAvailable(frame.frame);
  tool::handle<gool::bitmap> b;
  ASSERT_TRUE(sciter::shared_video_source_find(7, b));
  b->prepare_surface(nullptr); // the draw runs the fill
  const uint8_t* px = b->surface_pixels();
  ASSERT_NE(nullptr, px);
  for (size_t at : {size_t(0), size_t(64 * 36 - 1)}) {
    const uint32_t rgb =
        uint32_t(px[at * 4 + 2]) << 16 | uint32_t(px[at * 4 + 1]) << 8 | px[at * 4];
    EXPECT_TRUE(near(rgb, frame.rgb, 2)) << std::hex << rgb << " " << frame.rgb;
    EXPECT_EQ(255, px[at * 4 + 3]); // B, G, R, A: opaque
  }
  // A smaller size (a tile's): the frame scaled down to it, opaque; a
  // larger one: nothing written. The frame is handed back either way.
  std::vector<uint8_t> out(32 * 18 * 4, 0xAB);
  EXPECT_TRUE(peer->completeUpdate(32, 18, out.data()));
  for (size_t at : {size_t(0), size_t(32 * 18 - 1)}) {
    const uint32_t rgb =
        uint32_t(out[at * 4 + 2]) << 16 | uint32_t(out[at * 4 + 1]) << 8 | out[at * 4];
    EXPECT_TRUE(near(rgb, frame.rgb, 2)) << std::hex << rgb << " " << frame.rgb;
    EXPECT_EQ(255, out[at * 4 + 3]);
  }
  std::vector<uint8_t> larger(65 * 36 * 4, 0xAB);
  EXPECT_FALSE(peer->completeUpdate(65, 36, larger.data()));
  EXPECT_EQ(0xAB, larger[0]);
  EXPECT_FALSE(peer->completeUpdate(64, 36, nullptr));
  // A frame without pixels (a size only) fills nothing.
  video().setFrame(7, sizeOnly(64, 36));
  EXPECT_FALSE(peer->completeUpdate(64, 36, out.data()));
  EXPECT_EQ(video().locks, video().unlocks);
  EXPECT_GE(video().locks, 3);
  video().setFrame(7, nullptr);
  EXPECT_FALSE(peer->completeUpdate(64, 36, out.data())); // none: nothing to hand back
}

TEST_F(MeetingVideoStream, TheFillUsesTheSessionItWasStartedWithAndNothingLeavesIt) {
  video_stream* peer = video_stream::instance(7, true);
  EngineFrame frame(32, 18, 0, 255, 0);
  std::vector<uint8_t> out(32 * 18 * 4, 0);
  // Never started: no session of its own, and the facade is not asked.
  EXPECT_FALSE(video_stream::videoFrameUpdateCb(7, 32, 18, out.data(), nullptr));
  ASSERT_TRUE(peer->start());
  video().setFrame(7, frame.frame);
  // The facade now answers another session without frames: the fill keeps
  // to its own.
  auto other = boost::make_shared<meetingdoubles::FakeSession>();
  scope.reset(), scope.reset(new meetingdoubles::SessionScope(other));
  EXPECT_TRUE(video_stream::videoFrameUpdateCb(7, 32, 18, out.data(), nullptr));
  EXPECT_EQ(0, other->fakeVideo().locks);
  scope.reset(), scope.reset(new meetingdoubles::SessionScope(session));
  // A safe form: the registry refuses what a peer may pick beyond its limits.
  peer->onFrameAvailable(sizeOnly(9000, 10));
  tool::handle<gool::bitmap> huge;
  EXPECT_FALSE(sciter::shared_video_source_find(7, huge));
  ASSERT_TRUE(peer->stop());
  ASSERT_TRUE(peer->start());
  // The session gone: the fill answers false.
  scope.reset();
  session.reset();
  EXPECT_FALSE(video_stream::videoFrameUpdateCb(7, 32, 18, out.data(), nullptr));
}

TEST_F(MeetingVideoStream, FramesFromAnEngineThreadAgainstDrawsAndRebinding) {
  video_stream* self = video_stream::instance(256, true);
  RecordingDestination* d = RecordingDestination::make();
  sciter::ucc_video_stream* element = bindElement(256, d);
  ASSERT_TRUE(self->start());
  EngineFrame a(64, 48, 255, 255, 255), b(48, 64, 0, 0, 0);
  video().setFrame(256, a.frame);
  std::atomic<bool> stop{false};
  std::atomic<int> frames{0};
  std::thread engine([&] {
    for (int i = 0; !stop.load() || i < 200; ++i) {
      self->onFrameAvailable(i % 50 < 25 ? a.frame : b.frame);
      frames.fetch_add(1);
    }
  });
  // The UI side: draws (fills) and an element leaving and coming back, until
  // both sides have done a good many of each while the other ran.
  int fills = 0;
  for (int i = 0; fills < 100 || frames.load() < 200; ++i) {
    tool::handle<gool::bitmap> bm;
    if (sciter::shared_video_source_find(256, bm)) {
      bm->prepare_surface(nullptr);
      ++fills;
    }
    if (i % 40 == 0) {
      element->stop();
      element->start();
    }
    std::this_thread::yield();
  }
  stop = true;
  engine.join();
  EXPECT_GE(fills, 100);
  EXPECT_EQ(video().locks, video().unlocks);
  element->detached(nullptr);
  d->release();
}

} // namespace
} // namespace streamtest
