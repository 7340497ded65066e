// The capture module and the capturer: the no-picture watch driven tick by
// tick by the test, the failback order, a late camera, the external still
// picture, the capturer's queue of two, its ordering by capture time, its
// scales, and its start and stop.

#include "ViE/Capturer.h"
#include "Log/LogLines.h"
#include "ViE/SendStreamFixture.h"
#include "VoIPException.h"

#include <linux/videodev2.h>

namespace capturer_test {

using kvx::ViE::CaptureStats;
// The class, not the overuse source of the same name.
typedef class kvx::ViE::Capturer Capturer;
using kvx::ViE::Engine;
using kvx::ViE::FrameBuffer;
using kvx::ViE::RawFormat;
using kvx::ViE::Size;
using kvx::ViE::StreamStats;

// The camera offers a second YUYV mode, 160x120, beside the 320x180 one the tests ask for, so a
// restart with an alternative capability has another mode to turn to. With silent set it never
// delivers; with late set it holds its pictures until the test releases them.
testsupport::ScriptedCamera::Device device(const std::string& card, const std::string& bus,
                                           bool silent, bool late) {
  testsupport::ScriptedCamera::Device d;
  d.card = card;
  d.bus = bus;
  d.modes = {{V4L2_PIX_FMT_YUYV, 320, 180, 30}, {V4L2_PIX_FMT_YUYV, 160, 120, 30}};
  d.silent = silent;
  d.late = late;
  return d;
}

// The capture time also picks the picture's content: the index is the time modulo 97, so 1000
// gives moving picture 30 and 1001 gives 31. Times must not be negative, or the index would be
// too.
vxmedia::VideoFrame pictureAt(int w, int h, int64_t us) {
  return vxmedia::VideoFrame(mediatest::movingPicture(w, h, static_cast<int>(us % 97)),
                             vxmedia::kVideoRotation_0, us);
}

class ViECapturer : public vietest::SendStreamFixture {};

// A camera that never delivers: at the fifth tick the alarm, a restart
// with the alternative capability; five ticks later, with settings a
// camera confirmed before, every failback is done, else the alternative
// engine is looked for (this platform has none); then the capabilities are
// logged and the channel hears of the failure.
TEST_F(ViECapturer, ACameraThatNeverDeliversFailsBackThenReports) {
  // The order of the rows matters: the confirmed settings are stored in the engine, which both
  // rounds share, and nothing here takes them back, so the unconfirmed round has to run first.
  const struct {
    bool confirmed;
    const char* secondStep;
  } cases[] = {{false, "Alternative capture engine wasn't found"},
               {true, "All capture failbacks have been done"}};
  plug(device("Silent Cam", "usb-1", true, false));
  for (const auto& k : cases) {
    SCOPED_TRACE(k.secondStep);
    if (k.confirmed) Engine::instance()->setConfirmedCaptureSettings(0, RawFormat::YUY2);
    // The channel keeps its failures over both rounds, so each round counts from where it began.
    const size_t failuresBefore = channel->failureCount();
    vietest::LogLines log;
    start(camera("usb-1", "Silent Cam", 320, 180, 30, RawFormat::YUY2));
    ASSERT_TRUE(stream->hasCaptureModule());
    // Four ticks stay just below the alarm's limit of five; the single tick after them reaches it.
    // The same split is used again below, which puts the second alarm at tick ten.
    tick(4);
    EXPECT_EQ(0u, log.count("No picture alarm"));
    tick();
    EXPECT_EQ(1u, log.count("No picture alarm for channel(id=4) with device(Silent Cam) "
                            "captured=0, skipped=0"))
        << ::testing::PrintToString(log.all());
    EXPECT_EQ(1u, log.count("Trying to find alternative capability to check"));
    EXPECT_TRUE(stream->hasCaptureModule()) << "restarted";
    EXPECT_EQ(failuresBefore, channel->failureCount());
    tick(4);
    EXPECT_EQ(1u, log.count("No picture alarm"));
    tick();
    EXPECT_EQ(2u, log.count("No picture alarm"));
    EXPECT_EQ(1u, log.count(k.secondStep));
    // The search for another engine belongs to the unconfirmed round only; with confirmed settings
    // the failback ends without it.
    EXPECT_EQ(k.confirmed ? 0u : 1u,
              log.count("Trying to find alternative capture engine to check"));
    EXPECT_FALSE(stream->hasCaptureModule());
    EXPECT_EQ(1u, log.count("Capture device(Silent Cam) capabilities("));
    EXPECT_GE(log.count(" capability#0: capability"), 1u);
    ASSERT_EQ(failuresBefore + 1, channel->failureCount());
    EXPECT_EQ("usb-1", channel->failures.back().device.id());
    EXPECT_EQ(320u, channel->failures.back().capability.width);
    EXPECT_TRUE(channel->failures.back().flag);
    // Ten ticks are two more alarm periods, so a watch still running would have reported again.
    tick(10);
    EXPECT_EQ(failuresBefore + 1, channel->failureCount()) << "nothing more without a module";
    // Stopped on the engine's loop, so the next round starts its camera afresh.
    onEngine([&] { stream->stop(); });
  }
}

TEST_F(ViECapturer, ACameraThatDeliversAfterThreeSecondsRaisesNoAlarm) {
  plug(device("Slow Cam", "usb-1", false, true));
  vietest::LogLines log;
  start(camera("usb-1", "Slow Cam", 320, 180, 30, RawFormat::YUY2));
  // Three ticks without a picture stay under the five that raise the alarm.
  tick(3);
  EXPECT_EQ(0u, stream->counters().captured);
  seam.camera.releasePictures(0);
  // The picture arrives on another thread. Ticking on before it is counted could reach the fifth
  // tick with nothing captured and raise the alarm after all.
  ASSERT_TRUE(testsupport::waitFor([&] { return stream->counters().captured > 0; }));
  // With the three before, this makes ten ticks, past both points (five and ten) where a camera
  // without pictures would raise an alarm.
  tick(7);
  EXPECT_EQ(0u, log.count("No picture alarm"));
  EXPECT_EQ(0u, channel->failureCount());
  EXPECT_TRUE(stream->hasCaptureModule());
  EXPECT_TRUE(Engine::instance()->hasConfirmedCaptureSettings()) << "the first picture confirms";
}

TEST_F(ViECapturer, AnExternalStillPictureIsFedAtCreationAndEverySecond) {
  auto c = external(160, 90);
  const auto bytes = i420Bytes(160, 90, 3);
  c.externalFrame = FrameBuffer(bytes.data(), bytes.size(), RawFormat::I420, 160, 90);
  vietest::LogLines log;
  start(c);
  ASSERT_TRUE(testsupport::waitFor([&] { return stream->counters().captured == 1; }))
      << "fed at creation";
  // One picture at creation and one for each of seven ticks make eight. Waiting for the count
  // after each tick keeps pictures from piling up in the capturer's queue, where one could be
  // dropped and spoil the exact number.
  for (uint32_t i = 2; i <= 8; ++i) {
    tick();
    ASSERT_TRUE(testsupport::waitFor([&] { return stream->counters().captured == i; })) << i;
  }
  EXPECT_EQ(0u, log.count("No picture alarm"));
  EXPECT_EQ(1u, log.count(" External capture module for channel(id=4) has been created"));
  auto self = stream->lockFrame();
  ASSERT_TRUE(self);
  EXPECT_EQ(160u, self->width());
  EXPECT_TRUE(stream->unlockFrame(self));
}

// Each wait lets the capture thread take the accepted picture before the next is queued, so a
// picture missing here was refused for its time and not pushed out of a full queue. Of 1000, 1000,
// 500, 1001 and 1002 the callback sees 1000, 1001 and 1002.
TEST_F(ViECapturer, PicturesNotLaterThanTheLastQueuedOneAreDropped) {
  vietest::RecordingCaptureCallback seen;
  auto c = external(160, 90);
  c.captureCallback = &seen;
  start(c);
  Capturer& capturer = stream->capturer();
  capturer.OnFrame(pictureAt(160, 90, 1000));
  ASSERT_TRUE(seen.waitSeen(1));
  capturer.OnFrame(pictureAt(160, 90, 1000)); // equal
  capturer.OnFrame(pictureAt(160, 90, 500));  // earlier
  capturer.OnFrame(pictureAt(160, 90, 1001));
  ASSERT_TRUE(seen.waitSeen(2));
  capturer.OnFrame(pictureAt(160, 90, 1002));
  ASSERT_TRUE(seen.waitSeen(3));
  const auto all = seen.all();
  ASSERT_EQ(3u, all.size());
  EXPECT_EQ(1000, all[0].timestampUs);
  EXPECT_EQ(1001, all[1].timestampUs);
  EXPECT_EQ(1002, all[2].timestampUs);
  // Counted after the callback returned: wait for the third count.
  EXPECT_TRUE(testsupport::waitFor([&] { return stream->counters().captured >= 3; }));
  EXPECT_EQ(3u, stream->counters().captured) << "dropped pictures are not counted";
  onEngine([&] { stream->stop(); }); // before the callback goes
}

// The held callback blocks the capture thread on picture 10, so 20 and 30 fill the queue of two
// and 40 pushes 20 out. The callback then sees 10, 30 and 40.
TEST_F(ViECapturer, ThreePicturesWhileTheCaptureThreadIsBusyKeepTheLatestTwo) {
  vietest::RecordingCaptureCallback seen;
  auto c = external(160, 90);
  c.captureCallback = &seen;
  start(c);
  Capturer& capturer = stream->capturer();
  seen.hold();
  capturer.OnFrame(pictureAt(160, 90, 10));
  // Without this wait, 10 could still be in the queue when the others come, and would be the one
  // pushed out.
  ASSERT_TRUE(seen.waitSeen(1)); // the capture thread holds this one
  capturer.OnFrame(pictureAt(160, 90, 20));
  capturer.OnFrame(pictureAt(160, 90, 30));
  capturer.OnFrame(pictureAt(160, 90, 40));
  seen.open();
  ASSERT_TRUE(seen.waitSeen(3));
  ASSERT_TRUE(testsupport::waitFor([&] { return stream->counters().captured == 3; }));
  const auto all = seen.all();
  ASSERT_EQ(3u, all.size());
  EXPECT_EQ(10, all[0].timestampUs);
  EXPECT_EQ(30, all[1].timestampUs) << "the oldest waiting one went";
  EXPECT_EQ(40, all[2].timestampUs);
  onEngine([&] { stream->stop(); });
}

// The sizes follow the factor, such as 0.75 x 1280 = 960, but a request for 0.25 still gives
// 640x360, the same as 0.5.
TEST_F(ViECapturer, ScaleFactorsShrinkOnTheCameraThread) {
  const struct {
    float requested;
    int w, h;
  } cases[] = {{1.0f, 1280, 720}, {0.75f, 960, 540}, {0.5f, 640, 360}, {0.25f, 640, 360}};
  vietest::RecordingCaptureCallback seen;
  // The time and the count of seen pictures run on through all cases: the callback is shared, and
  // times that keep rising (200, 300, 400, 500) leave no picture to be dropped as not later than
  // the last.
  int64_t us = 100;
  size_t n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.requested);
    auto c = external(1280, 720);
    c.captureCallback = &seen;
    c.captureScaling = k.requested;
    start(c);
    stream->capturer().OnFrame(pictureAt(1280, 720, us += 100));
    ASSERT_TRUE(seen.waitSeen(++n));
    EXPECT_EQ(k.w, seen.all().back().width);
    EXPECT_EQ(k.h, seen.all().back().height);
    StreamStats stats[3];
    CaptureStats capture;
    onEngine([&] { stream->getStats(stats, capture); });
    // The statistics report the size before scaling, whatever the factor.
    EXPECT_EQ(Size(1280, 720), capture.src_frame);
  }
  onEngine([&] { stream->stop(); });
}

TEST_F(ViECapturer, StartTwiceThrowsAndStopWithoutAThreadDoesNothing) {
  // A capturer of the test's own, apart from the one the stream holds, so its thread starts and
  // stops only by the calls below.
  Capturer capturer(stream.get());
  capturer.stop();
  EXPECT_FALSE(capturer.started());
  capturer.start();
  try {
    capturer.start();
    ADD_FAILURE() << "no failure";
  } catch (const kvx::VoIPException& e) {
    EXPECT_STREQ("Capturer is already started", e.what());
  }
  // The refused second start leaves the first one's thread running, so one stop is enough to end
  // it.
  capturer.stop();
  EXPECT_FALSE(capturer.started());
  capturer.stop();
  capturer.start(); // again after a stop
  EXPECT_TRUE(capturer.started());
  capturer.stop();
  EXPECT_FLOAT_EQ(1.0f, capturer.scaleFactor());
}

} // namespace capturer_test
