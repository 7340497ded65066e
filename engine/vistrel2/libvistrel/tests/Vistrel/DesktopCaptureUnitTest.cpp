// The desktop-capture stream driven tick by tick through a test capture
// thread with a scripted capture module (no X server): the painter follows
// the screen size with its id kept, and a capture without an image warns at
// most every 2.5 s.

#include "CodecAdapterSupport.h"
#include "FakeCaptureThread.h"

#include "Log/LogCapture.h"

#include "SessionTestSupport.h"

#include "KVXScreenImage.h"
#include "Log/Log.h"
#include "Vistrel/AClient.h"
#include "Vistrel/DesktopCaptureStream.h"
#include "Vistrel/TaskThread.h"

#include "support/Wait.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <future>

using testsupport::onLoop;
using testsupport::waitFor;

namespace {

// Images of the size the test sets; null when `fail` is set.
class SizedModule : public CustomCaptureModule {
public:
  // Nothing to free: the module is a member of the fixture, which outlives the capture thread's
  // use of it.
  void release() override {}
  // The image points into `pixels`, so it holds until the next capture, whose assign may move the
  // buffer. The stride is in bytes: 64 pixels give 256.
  KVXScreenImage* capture(SILConfig*) override {
    if (fail) return nullptr;
    pixels.assign(static_cast<size_t>(width) * height, 0xFF204080u);
    image.pixels = pixels.data();
    image.width = width;
    image.height = height;
    image.stride = width * 4;
    return &image;
  }
  uint32_t width = 64, height = 32;
  bool fail = false;
  std::vector<uint32_t> pixels;
  KVXScreenImage image;
};

// Atomic because the test advances it while the capture side may read it from another thread.
std::atomic<uint64_t> s_now{0};
uint64_t captureTestClock() {
  return s_now.load();
}

struct DesktopCaptureUnit : ::testing::Test {
  void SetUp() override {
    SessionTest::initStatics();
    saved = Vistrel::DesktopCaptureStream::s_msecClock;
    Vistrel::DesktopCaptureStream::s_msecClock = captureTestClock;
    s_now = 100000;
    dct = new vtest::FakeCaptureThread();
    KVXDesktopCaptureThread::setGlobalCaptureThread(dct);
    onDCT([&] { dct->doSetCCM(&module); });
    client = onLoop(loop, [&] {
      return RefObj::Ptr<Vistrel::AClient>(new Vistrel::AClient(loop.ioService()),
                                           RefCounting::Adopt);
    });
    stream = onLoop(loop, [&] {
      RefObj::Ptr<Vistrel::DesktopCaptureStream> s(
          new Vistrel::DesktopCaptureStream(client.get(), "recording"), RefCounting::Adopt);
      s->attachKVXStream(new adaptertest::RecordingStream());
      s->startCapture();
      return s;
    });
    // Lets the work queued by the attach and the start finish, so that the first tick of a test
    // meets a stream that is set up.
    stream->appThread()->doSync();
  }
  // Takes things down from the user to the used: the stream stops and lets its recording stream
  // go, the capture thread drops the module, then the stream goes before the client it was built
  // on, and the thread last. The stream and client are released on the loop that created them.
  void TearDown() override {
    onLoop(loop, [&] {
      stream->stopCapture();
      stream->attachKVXStream(nullptr);
      return 0;
    });
    stream->appThread()->doSync();
    onDCT([&] { dct->doSetCCM(nullptr); });
    onLoop(loop, [&] {
      stream.reset();
      return 0;
    });
    loop.drain();
    onLoop(loop, [&] {
      client.reset();
      return 0;
    });
    dct->halt();
    KVXDesktopCaptureThread::setGlobalCaptureThread(nullptr);
    KVXDesktopCaptureThread::destroyInstance(dct);
    Vistrel::DesktopCaptureStream::s_msecClock = saved;
  }
  // Runs `fn` on the capture thread and returns when it is done. The wait is what allows the
  // posted lambda to hold references to `fn` and `done` on this stack frame.
  template <class Fn> void onDCT(Fn fn) {
    std::promise<void> done;
    dct->postCall([&] {
      fn();
      done.set_value();
    });
    done.get_future().wait();
  }
  // One capture pass, finished on return. A test can therefore change the module's size or `fail`
  // between ticks without a lock.
  void tick() {
    onDCT([&] { dct->onTimerTick(); });
  }

  SessionTest::Loop loop;
  SizedModule module;
  vtest::FakeCaptureThread* dct = nullptr;
  RefObj::Ptr<Vistrel::AClient> client;
  RefObj::Ptr<Vistrel::DesktopCaptureStream> stream;
  uint64_t (*saved)() = nullptr;
};

} // namespace

TEST_F(DesktopCaptureUnit, APainterFollowsTheScreenSizeWithItsIdKept) {
  stream->post_requestPainter(9);
  tick();
  // Holding a reference keeps the first painter alive, so its address cannot be reused and the
  // pointer comparison after the resize really means the same object.
  RefObj::Ptr<WhiteBoard::Painter> first = stream->painterRef();
  ASSERT_TRUE(first);
  EXPECT_EQ(9u, first->painterId());
  EXPECT_EQ(64, first->picture().pixels().width);
  // The setup encodes no image by itself; this one comes from the tick.
  EXPECT_EQ(1u, stream->encoder().imagesEncoded());
  module.width = 96;
  module.height = 48;
  tick();
  // Resized, not replaced.
  EXPECT_EQ(first.get(), stream->painterRef().get());
  EXPECT_EQ(96, first->picture().pixels().width);
  EXPECT_EQ(48, first->picture().pixels().height);
  EXPECT_EQ(96u, stream->screenWidth());
}

TEST_F(DesktopCaptureUnit, AMissingImageWarnsAtMostEveryTwoAndAHalfSeconds) {
  LogTest::ScopedCapture capture(Log::WRN);
  module.fail = true;
  // The ticks fall at 0, 1000, 2499, 2500 and 5000 ms. The third is one millisecond short of the
  // interval and stays silent, while the fourth meets it exactly and warns.
  const uint64_t steps[] = {0, 1000, 1499, 1, 2500};
  for (uint64_t step : steps) {
    s_now += step;
    tick();
  }
  VXLOG(Log::WRN, "ticks done"); // ends the logger's run of repeats
  const std::vector<std::string> texts = capture->texts();
  // At 0 (the first), at 2500 (1000 + 1499 + 1) and at 5000: one line and
  // the logger's count of its two repeats.
  auto first = std::find_if(texts.begin(), texts.end(), [](const std::string& t) {
    return t.find("Vistrel::DesktopCaptureStream not ready or IMG is NULL") == 0;
  });
  // Checks the iterator before stepping past it; the next assertion does the same for the line
  // that follows, which is read last.
  ASSERT_NE(texts.end(), first);
  ASSERT_NE(texts.end(), first + 1);
  EXPECT_EQ("The previous message repeated 2 times", *(first + 1));
}
