// Cameras through the V4L2 seam: the device list (capture nodes only, bus
// as id, card as name), their modes, capture start, stop and restart, every
// picture equal to libyuv's conversion of what the camera sent, a camera
// that vanishes, refusals; and the external capture module.

#include "MediaLayer/V4l2Capture.h"
#include "CameraSeam.h"
#include "MediaLayer/ExternalCapture.h"
#include "MediaLayer/Logging.h"
#include "MediaLayer/V4l2DeviceInfo.h"
#include "VideoPictures.h"
#include "support/Transcript.h"
#include "support/Wait.h"

#include <gtest/gtest.h>
#include <libyuv/convert.h>
#include <libyuv/video_common.h>
#include <linux/videodev2.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

using namespace vxmedia;
using testsupport::ScriptedCamera;

// Collects pictures; waits for a count without sleeping.
class Pictures : public VideoSinkInterface<VideoFrame> {
public:
  // The pixels are copied, so a kept picture does not change whatever the capture does with its
  // buffer afterwards. The count grows under the same lock that waitFor checks it under, so no
  // wakeup is lost.
  void OnFrame(const VideoFrame& f) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frames.push_back(I420Buffer::Copy(*f.video_frame_buffer()));
    m_cond.notify_all();
  }
  // Counts from the sink's creation, not from the call: a number already reached returns at once,
  // and a caller who wants new pictures adds them to the current count. After 20 seconds it gives
  // false, so a hang fails the test.
  bool waitFor(size_t n) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cond.wait_for(lock, std::chrono::seconds(20), [&] { return m_frames.size() >= n; });
  }
  // Hands out a copy of the list, so a test can index it while the capture is still appending to
  // the sink's own.
  std::vector<RefPtr<I420Buffer>> frames() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_cond;
  std::vector<RefPtr<I420Buffer>> m_frames;
};

// Gathers log messages from whichever thread writes them. It has to be removed from the logger
// before it is destroyed, because the logger is handed its address.
struct CaptureLogLines : LogSink {
  void OnLogMessage(const std::string& m) override { messages.add(m); }
  std::string get() const {
    std::string text;
    for (const std::string& m : messages.lines())
      text += m;
    return text;
  }
  // Looks for a part of a message, so the rest of the wording is free to change. A line that never
  // comes gives false after 20 seconds.
  bool waitFor(const std::string& needle) {
    return messages.waitForPart(needle, std::chrono::seconds(20));
  }
  testsupport::Transcript messages;
};

// Sets only the name, the bus and the modes. Switches such as late, paced or vanishAfter keep
// their defaults until a test sets them, which must happen before addDevice if the device is
// passed by then.
ScriptedCamera::Device camera(const char* card, const char* bus,
                              std::vector<ScriptedCamera::Mode> modes) {
  ScriptedCamera::Device d;
  d.card = card;
  d.bus = bus;
  d.modes = std::move(modes);
  return d;
}

// Scripts three nodes and expects two: the metadata node between the cameras must take no index,
// so the long-named camera is number 1 and number 2 is already out of range.
TEST(V4l2Capture, DeviceListHoldsCaptureNodesOnly) {
  mediatest::CameraSeam seam;
  seam.camera.addDevice(
      camera("Integrated Camera", "usb-0000:00:14.0-5", ScriptedCamera::exampleModes()));
  // Same card and bus as the real camera, so neither can tell the two nodes apart; only the kind
  // of node does.
  ScriptedCamera::Device meta = camera("Integrated Camera", "usb-0000:00:14.0-5", {});
  meta.metadataOnly = true;
  seam.camera.addDevice(meta);
  // Card and bus fill their 32-byte fields without a terminator.
  seam.camera.addDevice(camera("A camera whose name is long enough",
                               "usb-0000:00:1d.0-1.2.3.4.5.6.7.8.9",
                               {{V4L2_PIX_FMT_YUYV, 320, 180, 30}}));
  V4l2DeviceInfo info;
  ASSERT_EQ(2u, info.NumberOfDevices());
  char name[256], id[1024], product[128];
  ASSERT_EQ(0, info.GetDeviceName(0, name, sizeof name, id, sizeof id, product, sizeof product));
  EXPECT_STREQ("Integrated Camera", name);
  EXPECT_STREQ("usb-0000:00:14.0-5", id);
  EXPECT_STREQ("", product);
  ASSERT_EQ(0, info.GetDeviceName(1, name, sizeof name, id, sizeof id, product, sizeof product));
  // Both strings are 34 characters long and are cut to the 32 the fields hold. With no terminator
  // in the field, a reader that relied on one would run on into the bytes behind it and give
  // another length.
  EXPECT_EQ(32u, strlen(name));
  EXPECT_EQ(32u, strlen(id));
  // Five bytes leave room for four letters and the terminator. The product may be left out with a
  // null pointer and a length of 0.
  char tiny[5];
  ASSERT_EQ(0, info.GetDeviceName(0, tiny, sizeof tiny, id, sizeof id, nullptr, 0));
  EXPECT_STREQ("Inte", tiny) << "cut and terminated within the buffer";
  EXPECT_EQ(-1, info.GetDeviceName(2, name, sizeof name, id, sizeof id, nullptr, 0));
  // The example modes, in the driver's order.
  ASSERT_EQ(4, info.NumberOfCapabilities("usb-0000:00:14.0-5"));
  const struct {
    int w, h, fps;
    VideoType type;
  } want[] = {{1920, 1080, 30, VideoType::kMJPEG},
              {1280, 720, 30, VideoType::kMJPEG},
              {1280, 720, 10, VideoType::kYUY2},
              {640, 480, 5, VideoType::kYUY2}};
  for (uint32_t i = 0; i < 4; ++i) {
    VideoCaptureCapability c;
    ASSERT_EQ(0, info.GetCapability("usb-0000:00:14.0-5", i, c));
    EXPECT_EQ(want[i].w, c.width);
    EXPECT_EQ(want[i].h, c.height);
    EXPECT_EQ(want[i].fps, c.maxFPS);
    EXPECT_EQ(want[i].type, c.videoType);
  }
  VideoCaptureCapability c;
  // Four modes have the indices 0 to 3, so 4 is the first one refused. An unknown or null bus is
  // an error of -1, which keeps it apart from a camera with no modes.
  EXPECT_EQ(-1, info.GetCapability("usb-0000:00:14.0-5", 4, c));
  EXPECT_EQ(-1, info.NumberOfCapabilities("no-such-bus"));
  EXPECT_EQ(-1, info.NumberOfCapabilities(nullptr));
  VideoCaptureCapability req;
  // Matches entry 2 of the table exactly. Entry 1 has the same size but is MJPEG at 30, so a match
  // on size alone could stop there. The result is the index of the mode, not a status of 0.
  req.width = 1280, req.height = 720, req.maxFPS = 10, req.videoType = VideoType::kYUY2;
  EXPECT_EQ(2, info.GetBestMatchedCapability("usb-0000:00:14.0-5", req, c));
  EXPECT_EQ(0, seam.camera.openNodes()) << "every node closed again";
}

TEST(V4l2Capture, TheMachineHasNoCamera) {
  // No seam: the real /dev. A build machine has no V4L2 device.
  V4l2DeviceInfo info;
  // This depends on the machine: with a capture device attached the count is no longer 0 and the
  // test fails.
  EXPECT_EQ(0u, info.NumberOfDevices());
  EXPECT_FALSE(VideoCaptureFactory::Create("usb-0000:00:14.0-5"));
}

// One pixel layout under three names: what the camera sends, what the capture is asked for and
// what libyuv is told when it makes the reference. All three must agree in a row, or the
// comparison is between different layouts.
struct Format {
  uint32_t fourcc;
  VideoType type;
  uint32_t libyuvFourcc;
};

// Each format gets its own seam, camera, module and sink, so the numbering of pictures starts at 0
// again and frame i can be compared with scripted picture i.
TEST(V4l2Capture, EveryPictureEqualsLibyuvsConversion) {
  const Format formats[] = {{V4L2_PIX_FMT_YUYV, VideoType::kYUY2, libyuv::FOURCC_YUY2},
                            {V4L2_PIX_FMT_UYVY, VideoType::kUYVY, libyuv::FOURCC_UYVY},
                            {V4L2_PIX_FMT_YUV420, VideoType::kI420, libyuv::FOURCC_I420},
                            {V4L2_PIX_FMT_NV12, VideoType::kNV12, libyuv::FOURCC_NV12},
                            {V4L2_PIX_FMT_MJPEG, VideoType::kMJPEG, libyuv::FOURCC_MJPG}};
  for (const Format& f : formats) {
    // A failed ASSERT leaves the whole test, not just this round, so the trace tells which format
    // it stopped at.
    SCOPED_TRACE(static_cast<int>(f.type));
    mediatest::CameraSeam seam;
    const ScriptedCamera::Mode mode{f.fourcc, 320, 180, 30};
    seam.camera.addDevice(camera("Cam", "usb-1", {mode}));
    RefPtr<VideoCaptureModule> m = VideoCaptureFactory::Create("usb-1");
    ASSERT_TRUE(m);
    Pictures sink;
    m->RegisterCaptureDataCallback(&sink);
    VideoCaptureCapability cap;
    cap.width = 320, cap.height = 180, cap.maxFPS = 30, cap.videoType = f.type;
    ASSERT_EQ(0, m->StartCapture(cap));
    EXPECT_TRUE(m->CaptureStarted());
    ASSERT_TRUE(sink.waitFor(5));
    m->StopCapture();
    EXPECT_FALSE(m->CaptureStarted());
    // More than five may have come before the stop; only the first five are compared.
    const auto frames = sink.frames();
    for (int i = 0; i < 5; ++i) {
      // The scripted picture depends on the mode and the number alone, so the bytes sent can be
      // made again here. A picture lost or swapped on the way shows as a mismatch from that number
      // on.
      const auto raw = ScriptedCamera::picture(mode, i);
      // MJPEG is full range; what comes out is limited, as from the others.
      auto ref = f.type == VideoType::kMJPEG ? mediatest::limitedI420OfJpeg(raw, 320, 180)
                                             : I420Buffer::Create(320, 180);
      ASSERT_TRUE(ref);
      if (f.type != VideoType::kMJPEG)
        ASSERT_EQ(0, libyuv::ConvertToI420(raw.data(), raw.size(), ref->MutableDataY(),
                                           ref->StrideY(), ref->MutableDataU(), ref->StrideU(),
                                           ref->MutableDataV(), ref->StrideV(), 0, 0, 320, 180, 320,
                                           180, libyuv::kRotate0, f.libyuvFourcc));
      EXPECT_TRUE(mediatest::samePixels(*ref, *frames[i])) << "picture " << i;
    }
    // The sink is declared after the module and so is destroyed before it; the module has to let
    // go of its address first.
    m->DeRegisterCaptureDataCallback();
  }
}

TEST(V4l2Capture, StartStopRestartAndAnotherMode) {
  mediatest::CameraSeam seam;
  seam.camera.addDevice(camera(
      "Cam", "usb-1", {{V4L2_PIX_FMT_YUYV, 320, 180, 30}, {V4L2_PIX_FMT_YUYV, 160, 90, 30}}));
  RefPtr<VideoCaptureModule> m = VideoCaptureFactory::Create("usb-1");
  ASSERT_TRUE(m);
  EXPECT_STREQ("usb-1", m->CurrentDeviceName());
  Pictures sink;
  m->RegisterCaptureDataCallback(&sink);
  VideoCaptureCapability cap;
  cap.width = 320, cap.height = 180, cap.maxFPS = 30, cap.videoType = VideoType::kYUY2;
  // The sink keeps its pictures from round to round, so the number waited for is a total: 3, then
  // 6, then 9.
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(0, m->StartCapture(cap));
    ASSERT_EQ(0, m->StartCapture(cap)) << "the same mode again: nothing changes";
    ASSERT_TRUE(sink.waitFor(3 * (round + 1)));
    ASSERT_EQ(0, m->StopCapture());
    // Checked in every round: a stop has to give the device node back, not only halt the pictures.
    EXPECT_EQ(0, seam.camera.openNodes());
  }
  cap.width = 160, cap.height = 90;
  ASSERT_EQ(0, m->StartCapture(cap));
  // Read after the start in the new mode, so the two further pictures come from that mode and the
  // last one must be 160 wide.
  const size_t before = sink.frames().size();
  ASSERT_TRUE(sink.waitFor(before + 2));
  VideoCaptureCapability got;
  m->CaptureSettings(got);
  EXPECT_EQ(160, got.width);
  EXPECT_EQ(160, sink.frames().back()->width());
  m->StopCapture();
  m->StopCapture(); // twice: harmless
}

// The camera refuses at one of two steps, setting the format or starting the stream. The module
// can still be created, since the refusal comes only in StartCapture, which must then close the
// node it opened.
TEST(V4l2Capture, FailingCamerasAreReported) {
  struct Case {
    const char* what;
    bool failSetFormat, failStreamOn;
  } cases[] = {{"format refused", true, false}, {"stream refused", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mediatest::CameraSeam seam;
    ScriptedCamera::Device d = camera("Cam", "usb-1", {{V4L2_PIX_FMT_YUYV, 160, 90, 30}});
    d.failSetFormat = c.failSetFormat;
    d.failStreamOn = c.failStreamOn;
    seam.camera.addDevice(d);
    RefPtr<VideoCaptureModule> m = VideoCaptureFactory::Create("usb-1");
    ASSERT_TRUE(m);
    VideoCaptureCapability cap;
    cap.width = 160, cap.height = 90, cap.videoType = VideoType::kYUY2;
    EXPECT_EQ(-1, m->StartCapture(cap));
    EXPECT_FALSE(m->CaptureStarted());
    EXPECT_EQ(0, seam.camera.openNodes());
  }
}

// The camera goes away after three pictures. The log line is the sign that the capture noticed, so
// the test waits for it before it stops the module and counts.
TEST(V4l2Capture, VanishingCameraEndsCaptureWithALogLine) {
  mediatest::CameraSeam seam;
  ScriptedCamera::Device d = camera("Cam", "usb-1", {{V4L2_PIX_FMT_YUYV, 160, 90, 30}});
  d.vanishAfter = 3;
  seam.camera.addDevice(d);
  CaptureLogLines log;
  // Added before the capture starts, so the line cannot be written before anyone listens.
  LogMessage::AddLogToStream(&log, LS_ERROR);
  RefPtr<VideoCaptureModule> m = VideoCaptureFactory::Create("usb-1");
  Pictures sink;
  m->RegisterCaptureDataCallback(&sink);
  VideoCaptureCapability cap;
  cap.width = 160, cap.height = 90, cap.videoType = VideoType::kYUY2;
  ASSERT_EQ(0, m->StartCapture(cap));
  ASSERT_TRUE(sink.waitFor(3));
  // The capture thread ends by itself, with its line.
  EXPECT_TRUE(log.waitFor("camera gone")) << log.get();
  m->StopCapture();
  // The log sink lives on this function's stack, so the logger must drop it before the test
  // returns.
  LogMessage::RemoveLogToStream(&log);
  // Exactly three: the failure must not hand on an extra picture, such as a repeat of the last.
  EXPECT_EQ(3u, sink.frames().size());
  EXPECT_FALSE(m->CaptureStarted());
}

TEST(V4l2Capture, LateFirstPictureKeepsTheCaptureWaiting) {
  mediatest::CameraSeam seam;
  const ScriptedCamera::Mode mode{V4L2_PIX_FMT_YUYV, 160, 90, 30};
  ScriptedCamera::Device d = camera("Cam", "usb-1", {mode});
  d.late = true;
  seam.camera.addDevice(d);
  RefPtr<VideoCaptureModule> m = VideoCaptureFactory::Create("usb-1");
  ASSERT_TRUE(m);
  Pictures sink;
  m->RegisterCaptureDataCallback(&sink);
  VideoCaptureCapability cap;
  cap.width = 160, cap.height = 90, cap.videoType = VideoType::kYUY2;
  // Read before the start, because the capture thread may poll before StartCapture has returned.
  const int pollsBefore = seam.camera.polls();
  ASSERT_EQ(0, m->StartCapture(cap));
  // The capture thread waits for a picture that does not come yet.
  ASSERT_TRUE(testsupport::waitFor([&] { return seam.camera.polls() > pollsBefore; }));
  // The capture counts as started although no picture has come: waiting for a slow camera is not a
  // failure.
  EXPECT_EQ(0, seam.camera.delivered());
  EXPECT_TRUE(m->CaptureStarted());
  seam.camera.releasePictures(0);
  ASSERT_TRUE(sink.waitFor(3));
  // Comparing from number 0 shows that the wait skipped nothing; a capture that dropped its first
  // picture would have number 1 in its place.
  const auto frames = sink.frames();
  for (int i = 0; i < 3; ++i) {
    const auto raw = ScriptedCamera::picture(mode, i);
    auto ref = I420Buffer::Create(160, 90);
    // YUY2 takes two bytes a pixel, so a row of 160 pixels is 320 bytes.
    libyuv::YUY2ToI420(raw.data(), 320, ref->MutableDataY(), ref->StrideY(), ref->MutableDataU(),
                       ref->StrideU(), ref->MutableDataV(), ref->StrideV(), 160, 90);
    EXPECT_TRUE(mediatest::samePixels(*ref, *frames[i])) << "the first pictures, none lost";
  }
  m->StopCapture();
  m->DeRegisterCaptureDataCallback();
}

// A paced camera hands its pictures out at its mode's rate, and the capture
// waits for each in poll instead of spinning on EAGAIN.
TEST(V4l2Capture, APacedCameraGivesItsPicturesAtItsRate) {
  mediatest::CameraSeam seam;
  // At 20 pictures a second they are 50 ms apart.
  ScriptedCamera::Device d = camera("Cam", "usb-1", {{V4L2_PIX_FMT_YUYV, 160, 90, 20}});
  d.paced = true;
  seam.camera.addDevice(d);
  RefPtr<VideoCaptureModule> m = VideoCaptureFactory::Create("usb-1");
  ASSERT_TRUE(m);
  Pictures sink;
  m->RegisterCaptureDataCallback(&sink);
  VideoCaptureCapability cap;
  cap.width = 160, cap.height = 90, cap.videoType = VideoType::kYUY2;
  const int pollsBefore = seam.camera.polls();
  // Taken before the start, so the measured time includes all of the stream's own and the lower
  // bound holds however slow the machine is. There is no upper bound, which a busy machine could
  // break.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(0, m->StartCapture(cap));
  // Eleven pictures are numbers 0 to 10, which is ten gaps of 50 ms.
  ASSERT_TRUE(sink.waitFor(11));
  const auto took = std::chrono::steady_clock::now() - started;
  m->StopCapture();
  m->DeRegisterCaptureDataCallback();
  // Picture 10 is due half a second after the stream started.
  EXPECT_GE(took, std::chrono::milliseconds(500));
  // Allows about three polls a picture and a few spare: with 11 delivered the limit is 3 * 11 + 5
  // = 38. A loop that polled without blocking would pass that long before half a second is over.
  EXPECT_LE(seam.camera.polls() - pollsBefore, 3 * seam.camera.delivered() + 5);
}

// Calls the conversion directly, without a camera, so the sizes a driver reports can be set to
// values that do not fit the picture.
TEST(V4l2Capture, CapturedBytesAreCheckedBeforeUse) {
  I420BufferPool pool(2);
  VideoCaptureCapability f;
  f.width = 64, f.height = 36, f.videoType = VideoType::kYUY2;
  // 64 * 36 pixels at two bytes each make 4608 bytes, exactly one YUY2 picture.
  std::vector<uint8_t> bytes(64 * 36 * 2, 0x80);
  RefPtr<I420Buffer> out;
  struct Case {
    const char* what;
    // used is how much the driver says it filled, length how much memory there is. With 4608
    // bytes, a used of 4609 would be read past the end and 4607 is a byte short of a picture; both
    // are refused.
    size_t used, length;
    bool ok;
  } cases[] = {{"whole", bytes.size(), bytes.size(), true},
               {"bytesused beyond the buffer", bytes.size() + 1, bytes.size(), false},
               {"nothing used", 0, bytes.size(), false},
               {"short picture", bytes.size() - 1, bytes.size(), false}};
  for (const Case& c : cases)
    EXPECT_EQ(c.ok, V4l2Capture::convertCaptured(bytes.data(), c.used, c.length, f,
                                                 kVideoRotation_0, pool, &out))
        << c.what;
  // The size limits of raw pictures do not help with MJPEG, whose length varies; here the contents
  // decide.
  f.videoType = VideoType::kMJPEG;
  EXPECT_FALSE(V4l2Capture::convertCaptured(bytes.data(), bytes.size(), bytes.size(), f,
                                            kVideoRotation_0, pool, &out))
      << "not a JPEG";
  // A real JPEG of the stated size goes through, so the refusals before and after it are due to
  // the contents and to the size, not to the format as such.
  const auto jpeg = mediatest::jpegPicture(64, 36, 1);
  EXPECT_TRUE(V4l2Capture::convertCaptured(jpeg.data(), jpeg.size(), jpeg.size(), f,
                                           kVideoRotation_0, pool, &out));
  f.width = 128; // the driver's size is not the picture's
  EXPECT_FALSE(V4l2Capture::convertCaptured(jpeg.data(), jpeg.size(), jpeg.size(), f,
                                            kVideoRotation_0, pool, &out));
}

// There is no device here: the application pushes its pictures through input, which Create fills
// in, and they reach the sink registered on the module.
TEST(V4l2Capture, ExternalCaptureConvertsTheApplicationsPictures) {
  VideoCaptureExternal* input = nullptr;
  RefPtr<VideoCaptureModule> m = VideoCaptureFactory::Create(input);
  ASSERT_TRUE(m && input);
  Pictures sink;
  m->RegisterCaptureDataCallback(&sink);
  VideoCaptureCapability f;
  f.width = 64, f.height = 36, f.videoType = VideoType::kYUY2;
  ASSERT_EQ(0, m->StartCapture(f));
  std::vector<uint8_t> yuy2(CalcBufferSize(VideoType::kYUY2, 64, 36));
  // The values differ from byte to byte and wrap at 256, so swapped or shifted samples change the
  // result, which an even grey would hide.
  for (size_t i = 0; i < yuy2.size(); ++i)
    yuy2[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(0, input->IncomingFrame(yuy2.data(), yuy2.size(), f, 5));
  // One byte less than the format needs is refused, and so is a width of 0 below, even with enough
  // bytes.
  EXPECT_EQ(-1, input->IncomingFrame(yuy2.data(), yuy2.size() - 1, f, 6));
  f.width = 0;
  EXPECT_EQ(-1, input->IncomingFrame(yuy2.data(), yuy2.size(), f, 6));
  // Read without waiting, so a picture must have reached the sink by the time IncomingFrame
  // returns. The count of 1 also shows that neither refused picture got through.
  ASSERT_EQ(1u, sink.frames().size());
  auto ref = I420Buffer::Create(64, 36);
  libyuv::YUY2ToI420(yuy2.data(), 128, ref->MutableDataY(), ref->StrideY(), ref->MutableDataU(),
                     ref->StrideU(), ref->MutableDataV(), ref->StrideV(), 64, 36);
  EXPECT_TRUE(mediatest::samePixels(*ref, *sink.frames()[0]));
  m->SetCaptureRotation(kVideoRotation_90);
  // Restores the width set to 0 for the refusal above.
  f.width = 64;
  ASSERT_EQ(0, input->IncomingFrame(yuy2.data(), yuy2.size(), f, 7));
  // The picture itself is turned: 64x36 by 90 degrees comes out 36 wide.
  EXPECT_EQ(36, sink.frames().back()->width());
  m->DeRegisterCaptureDataCallback();
}

} // namespace
