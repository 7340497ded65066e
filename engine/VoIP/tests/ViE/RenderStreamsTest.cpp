// Render streams and the renderer: back pictures, lending and giving back,
// mirroring, the black picture, the rates; the renderer's registry, frames
// per display position, lending by position, the announcement timer and
// the threads that meet in it (decoder, engine, application).

#include "Log/LogLines.h"
#include "ViE/Channel.h"
#include "ViE/Engine.h"
#include "ViE/RenderStream.h"
#include "ViE/Renderer.h"

#include "MediaLayer/VideoFrame.h"
#include "VideoPictures.h"

#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>
#include <libyuv/planar_functions.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace render_streams_test {

using namespace kvx::ViE;
// The class, not the overuse source of the same name (a batch of sources
// compiled as one may have declared that first).
typedef class kvx::ViE::Renderer Renderer;

// A rate cut to whole pictures, as the cases that read 50 a second check.
int whole(double rate) {
  return static_cast<int>(rate);
}

// A test clock for the picture rates.
std::atomic<int64_t> g_renderNowUs{1000000000};
// Given to a stream as its clock, so time moves only when a test adds to g_renderNowUs and the
// measured rates come out as exact numbers.
int64_t renderTestClock() {
  return g_renderNowUs.load();
}

// A clock that, once armed, stops the thread that reads it until released:
// a stream's picture rate is updated under the stream's lock, so the stream
// stays busy under that lock meanwhile (as a holder the scheduler put aside).
struct ClockHold {
  // Guards the three flags below; both the parked thread and the test change them under it and
  // then notify.
  std::mutex mutex;
  std::condition_variable changed;
  // armed is set by the test and cleared by the first read that sees it, holding tells the test
  // that a thread is now parked, and released lets that thread go on.
  bool armed = false, holding = false, released = false;
};
ClockHold g_clockHold;
int64_t heldClock() {
  std::unique_lock<std::mutex> l(g_clockHold.mutex);
  if (g_clockHold.armed) {
    // Disarmed before waiting, so exactly one read parks and later reads return at once.
    g_clockHold.armed = false;
    g_clockHold.holding = true;
    g_clockHold.changed.notify_all();
    // The wait gives up the mutex while it sleeps, which is what lets the test take it and set
    // released. Checking the flag also covers a release that came before the wait and a wake-up
    // without cause.
    g_clockHold.changed.wait(l, [] { return g_clockHold.released; });
  }
  return g_renderNowUs.load();
}

// A channel with a real renderer that records the announcements.
class RecordingChannel : public Channel {
public:
  explicit RecordingChannel(uint32_t sessionId, bool mirroring = true) : Channel(0) {
    m_config.sessionID = sessionId;
    m_config.selfMirroring = mirroring;
    m_renderer = boost::make_shared<Renderer>(this);
  }
  void setup(const Config&) override {}
  void renderFrames(std::map<unsigned, boost::shared_ptr<Frame>>&, unsigned&) override {}
  void onVideoFramesAnnounced() override {}
  void participantUpdated(unsigned) override {}
  void stop() override {}
  void announceRenderFramesAvailable() override {
    std::lock_guard<std::mutex> l(mutex);
    ++announced;
    changed.notify_all();
  }
  bool waitAnnounced(int n) {
    std::unique_lock<std::mutex> l(mutex);
    return changed.wait_for(l, std::chrono::seconds(30), [&] { return announced >= n; });
  }
  int announcedSoFar() {
    std::lock_guard<std::mutex> l(mutex);
    return announced;
  }
  std::mutex mutex;
  std::condition_variable changed;
  int announced = 0;
};

// Returns once everything posted to the engine's loop before it has run.
void drainEngineLoop() {
  std::promise<void> done;
  boost::asio::post(Engine::instance()->ioService(), [&done] { done.set_value(); });
  done.get_future().wait();
}

// The same size and index give the same pixels again, so a test can rebuild an expected picture
// later instead of keeping it. The timestamp grows by 33000 microseconds an index, about 30
// pictures a second.
vxmedia::VideoFrame picture(int w, int h, int index) {
  return vxmedia::VideoFrame(mediatest::movingPicture(w, h, index), vxmedia::kVideoRotation_0,
                             index * 33000);
}

// The type is also the display position the renderer tests ask for: slot(1, 5) is found at
// position 1, bit 0x2 of a mask. The SSRC is type + 1, so it is never zero for the types used here
// and differs between slots of different type.
StreamSource slot(uint32_t type, uint32_t owner, bool bss = false) {
  StreamSource s;
  s.type = type;
  s.owner = owner;
  s.bss = bss;
  s.ssrc = type + 1;
  return s;
}

// The planes a lent frame shows, as a picture of its own.
vxmedia::RefPtr<vxmedia::I420Buffer> planesOf(const Frame& f) {
  // A deep copy, so the result can still be compared after the frame was given back and its memory
  // reused.
  return vxmedia::I420Buffer::Copy(static_cast<int>(f.width()), static_cast<int>(f.height()),
                                   f.strideBuffer(Frame::PlaneY), f.strideSize(Frame::PlaneY),
                                   f.strideBuffer(Frame::PlaneU), f.strideSize(Frame::PlaneU),
                                   f.strideBuffer(Frame::PlaneV), f.strideSize(Frame::PlaneV));
}

class ViERenderStreams : public ::testing::Test {
protected:
  // The renderer's timer runs on the engine's loop: the engine comes first.
  void SetUp() override {
    // The channel's constructor makes the renderer, so the engine has to exist and run before the
    // channel does.
    Engine::create({});
    Engine::instance()->start();
    channel.reset(new RecordingChannel(0x123));
  }
  void TearDown() override {
    // The reverse order of SetUp: the renderer goes with the channel while the engine's loop still
    // exists. Streams keep a plain pointer to the channel, so a test has to be done with its
    // streams before this point.
    channel.reset();
    Engine::destroy();
  }
  std::unique_ptr<RecordingChannel> channel;
  // Used from the test's own thread only; the test with several threads gives each of its threads
  // a router of its own.
  StreamsRouter router;
};

// The first picture allocates two back pictures of its size, one log line each, and leaves one
// report for frame(). That report is a descriptor with owner, type and size but no planes, and
// fetching it uses it up.
TEST_F(ViERenderStreams, FirstPictureAllocatesBothBackPicturesAndNotifiesUntilReported) {
  vietest::LogLines log;
  RenderStream s(channel.get(), slot(2, 7));
  s.init();
  s.RenderFrame(picture(64, 36, 1));
  EXPECT_EQ(2u, log.count("Allocated render frame("));
  auto d = s.frame();
  ASSERT_TRUE(d);
  EXPECT_EQ(7u, d->ownerID());
  EXPECT_EQ(2u, d->sourceType());
  EXPECT_EQ(64u, d->width());
  EXPECT_EQ(nullptr, d->strideBuffer(Frame::PlaneY)); // a descriptor: no pixels
  EXPECT_FALSE(s.frame());                            // reported once
  s.RenderFrame(picture(64, 36, 2));
  EXPECT_EQ(2u, log.count("Allocated render frame(")); // same size: no new pictures
  // Nothing is lent at this point, so reset() can free both back pictures itself, which gives the
  // two release lines.
  s.reset();
  EXPECT_EQ(1u, log.count("All back frames are unlocked"));
  EXPECT_EQ(2u, log.count("Released render frame("));
}

// With one of the two back pictures lent, new pictures can only go into the other one, each
// replacing the one before it.
TEST_F(ViERenderStreams, LentPictureIsNeverWrittenAndTheSameIsLentAgain) {
  RenderStream s(channel.get(), slot(1, 5));
  s.init();
  auto first = picture(64, 36, 1);
  s.RenderFrame(first);
  auto lent = s.lockFrame();
  ASSERT_TRUE(lent);
  const void* pic = lent->rawVideoFramePtr();
  // Four pictures, 2 to 5, arrive during the loan. The lent frame must still show picture 1
  // afterwards, and the next loan must show 5, not the older 2, 3 or 4.
  for (int i = 2; i < 6; ++i)
    s.RenderFrame(picture(64, 36, i));
  EXPECT_TRUE(mediatest::samePixels(*first.video_frame_buffer(), *planesOf(*lent)));
  // Without a new lock nothing moves: the same frame and picture again.
  auto again = s.lockFrame();
  EXPECT_EQ(lent, again);
  EXPECT_EQ(pic, again->rawVideoFramePtr());
  // One unlock ends the loan although lockFrame() was called twice: the stream does not count
  // locks. Counting is done by the renderer, per position.
  EXPECT_TRUE(s.unlockFrame(lent));
  auto next = s.lockFrame();
  ASSERT_TRUE(next);
  EXPECT_TRUE(mediatest::samePixels(*picture(64, 36, 5).video_frame_buffer(), *planesOf(*next)));
  EXPECT_TRUE(s.unlockFrame(next));
  s.reset();
}

// The size change is split in two: the free picture is reallocated at once, the lent one when it
// comes back. Freeing the lent one early would pull the planes away from under its holder.
TEST_F(ViERenderStreams, NewSizeWhileLentReallocatesOnlyTheOtherPicture) {
  vietest::LogLines log;
  RenderStream s(channel.get(), slot(1, 5));
  s.init();
  auto first = picture(64, 36, 1);
  s.RenderFrame(first);
  auto lent = s.lockFrame();
  ASSERT_TRUE(lent);
  s.RenderFrame(picture(32, 18, 2));
  // One release so far: of the two 64x36 pictures only the free one was replaced by a 32x18 one.
  EXPECT_EQ(1u, log.count("Released render frame("));
  EXPECT_TRUE(mediatest::samePixels(*first.video_frame_buffer(), *planesOf(*lent)));
  unsigned w = 0, h = 0;
  // The reported resolution is already that of the newest picture, although the lent frame is
  // still 64x36.
  s.getFrameResolution(w, h);
  EXPECT_EQ(32u, w);
  EXPECT_TRUE(s.unlockFrame(lent)); // the lent one takes the new size now
  EXPECT_EQ(2u, log.count("Released render frame("));
  auto next = s.lockFrame();
  ASSERT_TRUE(next);
  EXPECT_EQ(32u, next->width());
  EXPECT_EQ(18u, next->height());
  EXPECT_TRUE(s.unlockFrame(next));
  s.reset();
}

// Two refusals with different log lines: a stream that has lent nothing, and a stream that has
// lent a frame other than the one handed in.
TEST_F(ViERenderStreams, UnlockOfAFrameFromAnotherStreamIsRefused) {
  vietest::LogLines log;
  RenderStream a(channel.get(), slot(1, 5)), b(channel.get(), slot(2, 6));
  a.init();
  b.init();
  EXPECT_FALSE(a.unlockFrame(boost::make_shared<Frame>()));
  EXPECT_EQ(1u, log.count("no locked frames at all"));
  a.RenderFrame(picture(16, 16, 1));
  b.RenderFrame(picture(16, 16, 2));
  auto fa = a.lockFrame();
  auto fb = b.lockFrame();
  EXPECT_FALSE(a.unlockFrame(fb));
  EXPECT_EQ(1u, log.count(") isn't locked"));
  // The refused unlock must leave the stream's own loan as it was, so that the right frame can
  // still be given back.
  EXPECT_TRUE(a.hasLockedFrame());
  EXPECT_TRUE(a.unlockFrame(fa));
  EXPECT_TRUE(b.unlockFrame(fb));
  a.reset();
  b.reset();
}

// One row of the mirroring table: the slot and the channel's setting go in, mirrored is the
// expected outcome, and name becomes the suffix of the test's name.
struct MirrorCase {
  const char* name;
  uint32_t type, owner;
  bool mirroring;
  bool mirrored;
};

// Adds the parameter to the common fixture, so these cases get the same engine and channel set-up.
class ViERenderStreamsMirror : public ViERenderStreams,
                               public ::testing::WithParamInterface<MirrorCase> {};

TEST_P(ViERenderStreamsMirror, MirrorsOnlyTheOwnVideoIntoItsOwnBuffer) {
  const MirrorCase& c = GetParam();
  // The channel made by SetUp has mirroring on, so it is replaced by one with the case's setting
  // before a stream takes a pointer to it.
  channel.reset(new RecordingChannel(0x123, c.mirroring));
  RenderStream s(channel.get(), slot(c.type, c.owner));
  s.init();
  // Odd sizes: the chroma planes round up.
  auto in = picture(33, 17, 4);
  // Taken before the first RenderFrame() and deep, so it can show at the end whether the input
  // picture was written to.
  auto before = vxmedia::I420Buffer::Copy(*in.video_frame_buffer());
  // Three rounds with two back pictures mean that at least one of them is filled a second time, so
  // reuse is covered as well as first use.
  for (int i = 0; i < 3; ++i) {
    s.RenderFrame(in);
    auto f = s.lockFrame();
    ASSERT_TRUE(f);
    auto shown = planesOf(*f);
    if (c.mirrored) {
      auto expected = vxmedia::I420Buffer::Create(33, 17);
      // The expected picture is made by libyuv from the untouched copy. At 33x17 the chroma planes
      // are 17x9, so a plane size rounded down would lose the last column and row.
      libyuv::I420Mirror(before->DataY(), before->StrideY(), before->DataU(), before->StrideU(),
                         before->DataV(), before->StrideV(), expected->MutableDataY(),
                         expected->StrideY(), expected->MutableDataU(), expected->StrideU(),
                         expected->MutableDataV(), expected->StrideV(), 33, 17);
      EXPECT_TRUE(mediatest::samePixels(*expected, *shown));
      // A mirrored picture needs memory of its own: the input buffer may still be in use by
      // whoever produced it.
      EXPECT_NE(in.video_frame_buffer()->DataY(), f->strideBuffer(Frame::PlaneY));
    } else {
      EXPECT_TRUE(mediatest::samePixels(*before, *shown));
      // Held by reference, not copied.
      EXPECT_EQ(in.video_frame_buffer()->DataY(), f->strideBuffer(Frame::PlaneY));
    }
    EXPECT_TRUE(s.unlockFrame(f));
  }
  // The decoder's or encoder's picture is never written.
  EXPECT_TRUE(mediatest::samePixels(*before, *in.video_frame_buffer()));
  s.reset();
}

// Two slots count as own video: type 256, the self view, and a received stream whose owner is the
// channel's session id 0x123. The same type 3 with owner 0x456 stays unmirrored, and switching the
// setting off leaves even the self view alone.
INSTANTIATE_TEST_SUITE_P(Cases, ViERenderStreamsMirror,
                         ::testing::Values(MirrorCase{"SelfView", 256, 0, true, true},
                                           MirrorCase{"OwnVideoReceived", 3, 0x123, true, true},
                                           MirrorCase{"OtherParticipant", 3, 0x456, true, false},
                                           MirrorCase{"MirroringOff", 256, 0, false, false}),
                         [](const ::testing::TestParamInfo<MirrorCase>& i) {
                           // googletest accepts only letters, digits and underscores in such a
                           // name, which the names in the table keep to.
                           return std::string(i.param.name);
                         });

// While mirroring is off the back pictures hold the incoming buffers by reference. Once it is
// switched on, writing the mirror into such a buffer would change a picture that belongs to
// someone else, so a new buffer has to be taken first.
TEST_F(ViERenderStreams, MirroringAfterAnUnmirroredPictureTakesABufferOfItsOwn) {
  RenderStream s(channel.get(), slot(256, 0));
  s.enableMirroring(false);
  s.init();
  auto shared = picture(16, 16, 1);
  s.RenderFrame(shared); // both back pictures now share buffers with the library
  s.RenderFrame(picture(16, 16, 2));
  // The reference for the last check, taken while the shared picture is still known to be
  // unchanged.
  auto copy = vxmedia::I420Buffer::Copy(*shared.video_frame_buffer());
  s.enableMirroring(true);
  s.RenderFrame(picture(16, 16, 3));
  s.RenderFrame(picture(16, 16, 4));
  EXPECT_TRUE(mediatest::samePixels(*copy, *shared.video_frame_buffer()));
  s.reset();
}

TEST_F(ViERenderStreams, EmptyPictureIsBlack640x480NumberedFromTheSharedCounter) {
  RenderStream s(channel.get(), slot(4, 9));
  s.init();
  // Reading the counter also takes a number from it, so the black picture, numbered later from the
  // same counter, must have a greater id.
  const uint32_t before = RenderStream::nextBackFrameID();
  s.renderEmptyFrame();
  auto f = s.lockFrame();
  ASSERT_TRUE(f);
  EXPECT_EQ(640u, f->width());
  EXPECT_EQ(480u, f->height());
  EXPECT_GT(f->id(), before);
  // Black in I420 is luma 0 with both chroma planes at 128; zero chroma would show as green.
  EXPECT_EQ(0, f->strideBuffer(Frame::PlaneY)[0]);
  EXPECT_EQ(128, f->strideBuffer(Frame::PlaneU)[0]);
  // A chroma row of a 640 wide picture has 320 bytes, so index 319 is the last one of the first
  // row.
  EXPECT_EQ(128, f->strideBuffer(Frame::PlaneV)[319]);
  // I420 takes 12 bits a pixel: 640 * 480 * 12 / 8 = 460800 bytes.
  EXPECT_EQ(640u * 480 * 12 / 8, f->size());
  EXPECT_EQ(f->strideBuffer(Frame::PlaneY), f->data());
  EXPECT_TRUE(s.unlockFrame(f));
  s.reset();
}

TEST_F(ViERenderStreams, BlackScreenStreamsCountNoPictures) {
  RenderStream normal(channel.get(), slot(1, 5), &renderTestClock);
  RenderStream black(channel.get(), slot(2, 6, true), &renderTestClock);
  normal.init();
  black.init();
  for (int i = 0; i < 150; ++i) {
    g_renderNowUs += 20000; // 50 pictures a second
    normal.RenderFrame(picture(16, 16, i));
    black.RenderFrame(picture(16, 16, i));
    for (RenderStream* s : {&normal, &black}) {
      auto f = s->lockFrame();
      ASSERT_TRUE(f);
      ASSERT_TRUE(s->unlockFrame(f));
    }
  }
  EXPECT_EQ(50, whole(normal.decoderRate()));
  EXPECT_EQ(50, whole(normal.renderRate()));
  EXPECT_EQ(0, black.decoderRate());
  EXPECT_EQ(0, black.renderRate());
  normal.reset();
  black.reset();
}

// The rendered rate counts pictures, not lends: a picture lent again, to a
// second holder while lent or for a redraw after it came back, is one
// picture drawn (counted per lend, a 30-a-second video read as drawn in
// full while pictures were overwritten before anyone took them).
TEST_F(ViERenderStreams, APictureLentAgainCountsOnce) {
  struct Case {
    const char* name;
    int whileLent, afterReturn;
  };
  for (const Case& c : {Case{"once", 0, 0}, Case{"second holder", 1, 0}, Case{"redrawn", 0, 2},
                        Case{"both", 2, 1}}) {
    RenderStream s(channel.get(), slot(1, 5), &renderTestClock);
    s.init();
    for (int i = 0; i < 150; ++i) {
      g_renderNowUs += 20000; // 50 pictures a second
      s.RenderFrame(picture(16, 16, i));
      auto f = s.lockFrame();
      ASSERT_TRUE(f) << c.name;
      for (int k = 0; k < c.whileLent; ++k)
        ASSERT_EQ(f, s.lockFrame()) << c.name;
      ASSERT_TRUE(s.unlockFrame(f)) << c.name;
      for (int k = 0; k < c.afterReturn; ++k) {
        auto again = s.lockFrame();
        ASSERT_EQ(f, again) << c.name;
        ASSERT_TRUE(s.unlockFrame(again)) << c.name;
      }
    }
    EXPECT_EQ(50, whole(s.decoderRate())) << c.name;
    EXPECT_EQ(50, whole(s.renderRate())) << c.name;
    s.reset();
  }
}

// A stream whose pictures stop (its slot now shows a session that sends
// none) reads a decoded rate that falls to 0 within the window once the
// statistics bring it to now; the rendered rate keeps its last value (a
// hidden view is not a renderer that falls behind).
TEST_F(ViERenderStreams, TheDecodedRateFallsOncePicturesStop) {
  RenderStream s(channel.get(), slot(1, 5), &renderTestClock);
  s.init();
  for (int i = 0; i < 500; ++i) {
    g_renderNowUs += 20000; // 50 pictures a second for the whole window
    s.RenderFrame(picture(16, 16, i));
    auto f = s.lockFrame();
    ASSERT_TRUE(f);
    ASSERT_TRUE(s.unlockFrame(f));
  }
  s.refreshDecodedRate();
  EXPECT_EQ(50, whole(s.decoderRate())) << "pictures up to now";
  struct Step {
    int64_t idleMs;
    int low, high;
  };
  // Idle time counts as a span without pictures: 3 s of the 10 take 3/10
  // of the rate, 7 s 7/10, the window's length all of it.
  for (const Step& step : {Step{3000, 34, 36}, Step{4000, 14, 16}, Step{3500, 0, 0}}) {
    const double before = s.decoderRate();
    g_renderNowUs += step.idleMs * 1000;
    EXPECT_EQ(before, s.decoderRate()) << "unchanged until the statistics read it";
    s.refreshDecodedRate();
    EXPECT_GE(whole(s.decoderRate()), step.low) << step.idleMs;
    EXPECT_LE(whole(s.decoderRate()), step.high) << step.idleMs;
    EXPECT_EQ(50, whole(s.renderRate()));
  }
  // Pictures again: the rate builds up from them.
  for (int i = 0; i < 100; ++i) {
    g_renderNowUs += 20000;
    s.RenderFrame(picture(16, 16, i));
  }
  s.refreshDecodedRate();
  EXPECT_EQ(50, whole(s.decoderRate()));
  s.reset();
}

// ---- renderer ---------------------------------------------------------------------------

using ViERenderer = ViERenderStreams;

TEST_F(ViERenderer, TimerPeriodFollowsTheFastestDecoder) {
  Renderer& r = *channel->renderer();
  r.start();
  EXPECT_EQ(std::chrono::milliseconds(25), r.timerPeriod());
  r.stop();
  RenderStream s(channel.get(), slot(1, 5), &renderTestClock);
  s.init();
  for (int i = 0; i < 100; ++i) {
    g_renderNowUs += 20000;
    s.RenderFrame(picture(16, 16, i));
  }
  ASSERT_EQ(50, whole(s.decoderRate()));
  r.start();
  EXPECT_EQ(std::chrono::milliseconds(20), r.timerPeriod());
  r.stop();
  s.reset();
}

// The rates keep their fractions and the timer's period follows them: a
// picture every 70 ms is 14.3 a second, which as 14 whole ones gave a
// period of 71 ms, slower than the pictures. Over a full window the period
// is the interval (the meter reads a little high, never low), up to the
// longest period, a second here.
TEST_F(ViERenderer, RatesAndPeriodKeepTheFraction) {
  Renderer& r = *channel->renderer();
  r.setLongestPeriod(std::chrono::seconds(1));
  for (const int64_t intervalMs : {45, 70, 110}) {
    RenderStream s(channel.get(), slot(1, 5), &renderTestClock);
    s.init();
    for (int64_t t = 0; t < 12000; t += intervalMs) {
      g_renderNowUs += intervalMs * 1000;
      s.RenderFrame(picture(16, 16, static_cast<int>(t)));
      auto f = s.lockFrame();
      ASSERT_TRUE(f);
      ASSERT_TRUE(s.unlockFrame(f));
    }
    EXPECT_NEAR(1000.0 / intervalMs, s.decoderRate(), 0.15) << intervalMs;
    EXPECT_NEAR(1000.0 / intervalMs, s.renderRate(), 0.15) << intervalMs;
    r.start();
    EXPECT_LE(r.timerPeriod(), std::chrono::milliseconds(intervalMs)) << intervalMs;
    EXPECT_GE(r.timerPeriod(), std::chrono::milliseconds(intervalMs - 1)) << intervalMs;
    r.stop();
    s.reset();
  }
}

TEST_F(ViERenderer, NewPicturesAreAnnounced) {
  Renderer& r = *channel->renderer();
  RenderStream s(channel.get(), slot(1, 5));
  s.init();
  r.start();
  s.RenderFrame(picture(16, 16, 1));
  EXPECT_TRUE(channel->waitAnnounced(1));
  std::map<unsigned, boost::shared_ptr<Frame>> frames;
  unsigned mask = 0;
  PresentersRelay::Chain chain;
  // Masks have one bit per display position, so 0x2 asks for position 1, where slot(1, 5) is
  // registered. Fetching the frame here reports the first picture before the second one is
  // rendered.
  r.renderFrames(chain, router, 0x2, 0x2, frames, mask);
  ASSERT_EQ(1u, frames.count(1));
  s.RenderFrame(picture(16, 16, 2));
  EXPECT_TRUE(channel->waitAnnounced(2));
  r.stop();
  s.reset();
}

// A picture is announced as it arrives, not on the timer's next tick (here
// an hour away): a picture that waited for the tick and then for the
// application's drawing cycle was often overwritten before it was drawn.
// The channel's handshake still bounds the announcements: a picture of a
// stream whose last one the dispatcher has not taken yet goes with that
// announcement, and nothing is announced once the renderer stopped.
TEST_F(ViERenderer, APictureIsAnnouncedOnArrivalWithoutWaitingForTheTimer) {
  Renderer& r = *channel->renderer();
  r.setLongestPeriod(std::chrono::hours(1));
  RenderStream s(channel.get(), slot(1, 5));
  s.init();
  r.start();
  ASSERT_EQ(std::chrono::hours(1), r.timerPeriod());
  const auto take = [&] {
    std::map<unsigned, boost::shared_ptr<Frame>> frames;
    unsigned mask = 0;
    r.renderFrames(PresentersRelay::Chain(), router, 0x2, 0x2, frames, mask);
    return frames.count(1);
  };
  s.RenderFrame(picture(16, 16, 1));
  EXPECT_TRUE(channel->waitAnnounced(1));
  s.RenderFrame(picture(16, 16, 2)); // the first not taken yet
  drainEngineLoop();
  EXPECT_EQ(1, channel->announcedSoFar());
  EXPECT_EQ(1u, take());
  s.RenderFrame(picture(16, 16, 3));
  EXPECT_TRUE(channel->waitAnnounced(2));
  EXPECT_EQ(1u, take());
  r.stop();
  s.RenderFrame(picture(16, 16, 4));
  drainEngineLoop();
  EXPECT_EQ(2, channel->announcedSoFar());
  s.reset();
}

// A picture that came before the start has had no loop to post to: the
// timer, behind the announcements on arrival, takes it.
TEST_F(ViERenderer, APictureBeforeTheStartGoesWithTheTimersTick) {
  Renderer& r = *channel->renderer();
  RenderStream s(channel.get(), slot(1, 5));
  s.init();
  s.RenderFrame(picture(16, 16, 1));
  r.start();
  EXPECT_TRUE(channel->waitAnnounced(1));
  r.stop();
  s.reset();
}

// Decoding threads post their announcements while the renderer starts and
// stops: a post never outlives the loop it went to, and none announces
// after the stop.
TEST_F(ViERenderer, StartsAndStopsWhileDecodersPost) {
  Renderer& r = *channel->renderer();
  RenderStream a(channel.get(), slot(1, 5)), b(channel.get(), slot(2, 6));
  a.init();
  b.init();
  std::atomic<bool> done{false};
  const auto decode = [&](RenderStream& s) {
    for (int i = 0; i < 400; ++i)
      s.RenderFrame(picture(16, 16, i));
  };
  std::thread first([&] { decode(a); });
  std::thread second([&] { decode(b); });
  std::thread dispatcher([&] {
    StreamsRouter own;
    while (!done) {
      std::map<unsigned, boost::shared_ptr<Frame>> frames;
      unsigned mask = 0;
      r.renderFrames(PresentersRelay::Chain(), own, 0x6, 0x6, frames, mask);
    }
  });
  for (int i = 0; i < 200; ++i) {
    r.start();
    r.stop();
  }
  first.join();
  second.join();
  done = true;
  dispatcher.join();
  drainEngineLoop();
  const int announced = channel->announcedSoFar();
  std::map<unsigned, boost::shared_ptr<Frame>> frames;
  unsigned mask = 0;
  r.renderFrames(PresentersRelay::Chain(), router, 0x6, 0x6, frames, mask);
  a.RenderFrame(picture(16, 16, 1));
  drainEngineLoop();
  EXPECT_EQ(announced, channel->announcedSoFar()) << "announced after the stop";
  a.reset();
  b.reset();
}

// The renderer counts the locks of a position: both callers get the same frame, and the stream
// gets it back with the last unlock, so one of them cannot end the loan of the other.
TEST_F(ViERenderer, TwoLocksOfAPositionLendOneFrameBackWithTheSecondUnlock) {
  Renderer& r = *channel->renderer();
  RenderStream s(channel.get(), slot(1, 5));
  s.init();
  s.RenderFrame(picture(16, 16, 1));
  auto a = r.lockFrame(router, 1);
  auto b = r.lockFrame(router, 1);
  ASSERT_TRUE(a);
  EXPECT_EQ(a, b);
  r.unlockFrame(a);
  EXPECT_TRUE(s.hasLockedFrame());
  r.unlockFrame(b);
  EXPECT_FALSE(s.hasLockedFrame());
  s.reset();
}

// Once a window the renderer logs how evenly the received videos were
// drawn: the intervals between the pictures taken to draw, of all streams
// and of the worst one. The self view and a black screen do not count, a
// picture that arrives without being drawn makes a longer interval, and
// each window starts afresh.
TEST_F(ViERenderer, FrameDelayOfTheDrawnVideosLoggedOnceAWindow) {
  vietest::LogLines log;
  Renderer& r = *channel->renderer();
  RenderStream smooth(channel.get(), slot(1, 5), &renderTestClock);
  RenderStream skipping(channel.get(), slot(2, 6), &renderTestClock);
  RenderStream black(channel.get(), slot(3, 7, true), &renderTestClock);
  RenderStream self(channel.get(), StreamSource(), &renderTestClock);
  for (RenderStream* s : {&smooth, &skipping, &black, &self})
    s->init();
  const auto draw = [](RenderStream& s, int i, bool drawn) {
    s.RenderFrame(picture(16, 16, i));
    if (!drawn) return;
    auto f = s.lockFrame();
    ASSERT_TRUE(f);
    ASSERT_TRUE(s.unlockFrame(f));
  };
  const auto window = [&] {
    for (unsigned t = 0; t < Renderer::kFrameDelaySeconds; ++t)
      r.onTimerEvent();
  };
  const std::string line = "Rendering frame delay: ";
  // 101 pictures 20 ms apart, one 300 ms late; every tenth of the skipping
  // stream's is not drawn: its 90 intervals hold 9 of 40 ms and one of
  // 320 ms (the late one after one not drawn).
  for (int i = 0; i <= 100; ++i) {
    g_renderNowUs += i == 50 ? 300000 : 20000;
    draw(smooth, i, true);
    draw(skipping, i, i % 10 != 9);
    draw(black, i, true);
    draw(self, i, true);
  }
  for (unsigned t = 1; t < Renderer::kFrameDelaySeconds; ++t)
    r.onTimerEvent();
  EXPECT_EQ(0u, log.count(line)) << "not before the window's end";
  r.onTimerEvent();
  ASSERT_EQ(1u, log.count(line));
  for (const std::string& l : log.all())
    if (l.find(line) != std::string::npos)
      EXPECT_NE(std::string::npos, l.find("streams=2, pictures=190, p50=20 ms, p95=40 ms, "
                                          "max=320 ms, worst stream p95=40 ms"))
          << l;
  window();
  EXPECT_EQ(1u, log.count(line)) << "nothing drawn in the next window";
  for (int i = 0; i < 3; ++i) {
    g_renderNowUs += 66000;
    draw(smooth, i, true);
  }
  window();
  ASSERT_EQ(2u, log.count(line));
  EXPECT_NE(std::string::npos,
            log.all().back().find("streams=1, pictures=3, p50=66 ms, p95=66 ms, max=66 ms"))
      << "counted afresh: " << log.all().back();
  for (RenderStream* s : {&smooth, &skipping, &black, &self})
    s->reset();
}

// The application may keep a frame longer than its stream lives. The stream then gives the lent
// picture up instead of freeing it, and the renderer's unlock frees it.
TEST_F(ViERenderer, UnlockAfterTheStreamStoppedFreesThePicture) {
  vietest::LogLines log;
  Renderer& r = *channel->renderer();
  // On the heap, so that the stream can be destroyed in the middle of the test while its frame is
  // still held.
  auto s = std::make_unique<RenderStream>(channel.get(), slot(1, 5));
  s->init();
  s->RenderFrame(picture(16, 16, 1));
  auto f = r.lockFrame(router, 1);
  ASSERT_TRUE(f);
  s->reset();
  s.reset();
  EXPECT_EQ(1u, log.count("BackFrame"));
  // Taken after the stream is gone, so the one release added below can only come from the late
  // unlock.
  const size_t released = log.count("Released render frame(");
  r.unlockFrame(f);
  EXPECT_EQ(1u, log.count(") without owner"));
  EXPECT_EQ(released + 1, log.count("Released render frame("));
}

// The self view normally has type 256. With a self peer id set, the own picture also stands at
// that position, ahead of the stream registered there, here the one of 0x777.
TEST_F(ViERenderer, SelfViewAtTheOwnPosition) {
  vietest::LogLines log;
  Renderer& r = *channel->renderer();
  RenderStream self(channel.get(), StreamSource());
  self.init(); // the camera's self view in place of the placeholder
  EXPECT_EQ(1u, log.count("Registered render stream(256,"));
  RenderStream other(channel.get(), slot(3, 0x777));
  other.init();
  r.setSelfPeerID(3);
  EXPECT_EQ(1u, log.count("Self PeerID is set to 3"));
  // Switching the self stream off takes away the entry 256 but not the own picture at position 3.
  for (bool enabled : {true, false}) {
    r.enableSelfStream(enabled);
    self.RenderFrame(picture(16, 16, 1));
    other.RenderFrame(picture(16, 16, 2));
    std::map<unsigned, boost::shared_ptr<Frame>> frames;
    unsigned mask = 0;
    r.renderFrames(PresentersRelay::Chain(), router, 0x1, 0x8, frames, mask);
    ASSERT_EQ(1u, frames.count(3));
    EXPECT_EQ(0x123u, frames[3]->ownerID());
    // The frame carries the type of the position it was asked for, 3, and not 256 of the stream it
    // comes from.
    EXPECT_EQ(3u, frames[3]->sourceType());
    EXPECT_EQ(enabled ? 1u : 0u, frames.count(256));
    // Position 3 is bit 0x8, and the primary position 0 adds 0x1.
    EXPECT_EQ(0x9u, mask);
  }
  auto f = r.lockFrame(router, 3);
  ASSERT_TRUE(f);
  EXPECT_EQ(0x123u, f->ownerID());
  EXPECT_EQ(3u, f->sourceType());
  // The loan by position 3 reaches through to the camera's stream, so that stream is the one that
  // is busy and gets the frame back.
  EXPECT_TRUE(self.hasLockedFrame());
  r.unlockFrame(f);
  EXPECT_FALSE(self.hasLockedFrame());
  r.setSelfPeerID(-1);
  EXPECT_EQ(1u, log.count("Self PeerID is disabled"));
  self.reset();
  // Once the camera's stream is gone, the renderer puts its own placeholder back at 256.
  EXPECT_EQ(1u, log.count("Registered self render stream(256,"));
  other.reset();
}

// The camera's stream is made with the channel, before its settings, and
// registered when the camera starts: it takes the mirroring set meanwhile
// (a call that received video before the camera went on showed the own
// picture mirrored).
TEST_F(ViERenderer, AStreamRegisteredLaterFollowsTheMirroringSetMeanwhile) {
  Renderer& r = *channel->renderer();
  for (bool mirroring : {false, true}) {
    // Set to the opposite first, so the stream is made under the wrong value and can pass only if
    // it takes the later one.
    r.enableSelfMirroring(!mirroring);
    RenderStream self(channel.get(), StreamSource());
    r.enableSelfMirroring(mirroring);
    self.init();
    EXPECT_EQ(mirroring, self.mirroringEnabled());
    self.reset();
  }
}

// With a replacement id in the chain, position 0 yields a black screen frame owned by 0x99,
// although a real stream of 0x42 with a picture is registered there.
TEST_F(ViERenderer, PlaceholdersForReplacementAndEmptyMask) {
  Renderer& r = *channel->renderer();
  RenderStream primary(channel.get(), slot(0, 0x42));
  primary.init();
  primary.RenderFrame(picture(16, 16, 1));
  PresentersRelay::Chain chain;
  chain.replacementID = 0x99;
  std::map<unsigned, boost::shared_ptr<Frame>> frames;
  unsigned mask = 0;
  r.renderFrames(chain, router, 0x1, 0x1, frames, mask);
  ASSERT_EQ(1u, frames.count(0));
  EXPECT_EQ(0x99u, frames[0]->ownerID());
  EXPECT_TRUE(frames[0]->isBSFrame());
  // Nothing requested, nothing to show: the primary position still counts.
  frames.clear();
  r.renderFrames(PresentersRelay::Chain(), router, 0, 0, frames, mask);
  EXPECT_TRUE(frames.empty());
  EXPECT_EQ(0x1u, mask);
  primary.reset();
}

// The renderer's timer reads every stream's rate under the renderer's lock;
// a stream busy under its own lock must hold up neither the timer nor,
// through the renderer's lock, another stream's decoding thread.
TEST_F(ViERenderer, AStreamBusyUnderItsLockHoldsUpNeitherTheTimerNorAnotherStream) {
  Renderer& r = *channel->renderer();
  // The clock that can park is given to this stream alone; the other one must be able to run
  // freely.
  RenderStream busy(channel.get(), slot(1, 5), &heldClock);
  RenderStream other(channel.get(), slot(2, 6));
  busy.init();
  other.init();
  {
    std::lock_guard<std::mutex> l(g_clockHold.mutex);
    // Armed after both init() calls and before the renderer starts, so the read that parks is the
    // one made by RenderFrame() on the decoder thread. The other flags are cleared because the
    // hold is a global.
    g_clockHold.armed = true;
    g_clockHold.holding = g_clockHold.released = false;
  }
  std::thread decoder([&] { busy.RenderFrame(picture(16, 16, 1)); });
  bool holding = false;
  {
    // The step below proves something only if the stream is already busy, so the test waits until
    // the decoder thread is parked.
    std::unique_lock<std::mutex> l(g_clockHold.mutex);
    holding = g_clockHold.changed.wait_for(l, std::chrono::seconds(30),
                                           [] { return g_clockHold.holding; });
  }
  // Runs on a thread of its own, so that a blocked start or picture shows as a timeout here and
  // does not hang the test.
  auto step = std::async(std::launch::async, [&] {
    r.start();
    other.RenderFrame(picture(16, 16, 2));
  });
  const bool free = step.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  {
    // Released whatever the outcome was: the join and get() below would otherwise wait for ever on
    // a parked thread.
    std::lock_guard<std::mutex> l(g_clockHold.mutex);
    g_clockHold.released = true;
    g_clockHold.changed.notify_all();
  }
  decoder.join();
  step.get();
  // Without this the test could pass with no stream ever having been held.
  EXPECT_TRUE(holding);
  EXPECT_TRUE(free) << "the timer's start or the other stream's picture waited for the busy stream";
  EXPECT_TRUE(channel->waitAnnounced(1));
  r.stop();
  busy.reset();
  other.reset();
}

// A decoder thread renders, the application locks and unlocks, the
// dispatcher asks for frames and the engine changes settings, all at once.
TEST_F(ViERenderer, DecoderEngineAndApplicationThreads) {
  Renderer& r = *channel->renderer();
  RenderStream s(channel.get(), slot(1, 5));
  s.init();
  r.start();
  std::atomic<bool> done{false};
  std::thread decoder([&] {
    // The width goes 16, 32, 48, changing at pictures 100 and 200, so back pictures are
    // reallocated while the other threads lock and fetch.
    for (int i = 0; i < 300; ++i)
      s.RenderFrame(picture(16 + 16 * (i / 100), 16, i));
    done = true;
  });
  std::thread app([&] {
    StreamsRouter own;
    while (!done) {
      auto f = r.lockFrame(own, 1);
      // Empty until the decoder has delivered its first picture, so that is not a failure.
      if (f) {
        ASSERT_NE(nullptr, f->strideBuffer(Frame::PlaneY));
        r.unlockFrame(f);
      }
    }
  });
  std::thread dispatcher([&] {
    StreamsRouter own;
    while (!done) {
      std::map<unsigned, boost::shared_ptr<Frame>> frames;
      unsigned mask = 0;
      r.renderFrames(PresentersRelay::Chain(), own, 0x2, 0x2, frames, mask);
      // Flips the setting with what the fetch returned, so mirroring changes back and forth
      // between pictures while the decoder is running.
      r.enableSelfMirroring(frames.empty());
    }
  });
  decoder.join();
  app.join();
  dispatcher.join();
  r.stop();
  // The application thread pairs each lock with an unlock before it looks at done again, so no
  // loan may be left once the threads are joined.
  EXPECT_FALSE(s.hasLockedFrame());
  s.reset();
}

} // namespace render_streams_test
