/*
 * Brings up an X server and a capture thread for each test and takes them down again. SetUp starts
 * the server unless it already runs, names it in VX_CAPTURE_DISPLAY and only then starts the
 * thread. Captures and refreshes go through onDCT, so they run on the capture thread while the
 * test waits. A captured image is copied there into a Shot that the test owns.
 */
#include "lin/DCTFixture.h"

#include "KVXScreenImage.h"

#include <cstdlib>
#include <cstring>

namespace dcttest {

// Copies row by row because the stride may exceed width * 4; the copy has no padding. A null image
// gives a Shot with ok false.
Shot copyImage(const KVXScreenImage* image) {
  Shot s;
  if (!image) return s;
  s.ok = true;
  s.width = image->width;
  s.height = image->height;
  s.cropLeft = image->cropLeft;
  s.cropTop = image->cropTop;
  s.cropRight = image->cropRight;
  s.cropBottom = image->cropBottom;
  s.originLeft = image->originLeft;
  s.originTop = image->originTop;
  s.pixels.resize(static_cast<size_t>(s.width) * s.height);
  for (uint32_t y = 0; y < s.height; ++y)
    std::memcpy(&s.pixels[static_cast<size_t>(y) * s.width],
                reinterpret_cast<const uint8_t*>(image->pixels) +
                    static_cast<size_t>(y) * image->stride,
                static_cast<size_t>(s.width) * 4);
  return s;
}

MonitorsListLin::Output cannedOutput(const char* name, int x, int y, unsigned w, unsigned h,
                                     int modes, bool crtc, bool readable) {
  MonitorsListLin::Output o;
  o.name = name;
  o.modes = modes;
  o.hasCrtc = crtc;
  o.crtcReadable = readable;
  o.x = x;
  o.y = y;
  o.width = w;
  o.height = h;
  return o;
}

void DCTFixture::SetUp() {
  testsupport::Xvfb::Options o;
  configure(o);
  std::string missing = testsupport::Xvfb::missingTools(o.windowManager);
  // Returns before anything is started, so thread is still null in TearDown.
  if (!missing.empty()) GTEST_SKIP() << "needs " << missing << " on PATH";
  testsupport::Xvfb& x = server();
  if (!x.running()) x.start(o);
  setenv("VX_CAPTURE_DISPLAY", x.display().c_str(), 1);
  startThread();
}

void DCTFixture::TearDown() {
  stopThread();
  unsetenv("VX_CAPTURE_DISPLAY");
  xvfb.stop();
}

void DCTFixture::startThread() {
  thread =
      static_cast<LinDesktopCaptureThread*>(KVXDesktopCaptureThread::createInstance(nullptr, 40));
  KVXDesktopCaptureThread::setGlobalCaptureThread(thread);
  thread->startDCT();
  ASSERT_TRUE(thread->isConnected());
  // As the application does before it shares: learn monitors and windows.
  thread->frontEnd->refresh();
}

void DCTFixture::stopThread() {
  // Makes a second call harmless, for tests that stop the thread themselves before TearDown.
  if (!thread) return;
  thread->stopDCT();
  // Withdrawn as the global thread before it is destroyed, so the global pointer never refers to a
  // dead object.
  KVXDesktopCaptureThread::setGlobalCaptureThread(nullptr);
  KVXDesktopCaptureThread::destroyInstance(thread);
  thread = nullptr;
}

Shot DCTFixture::capture(SILConfig* config) {
  return onDCT([this, config] { return copyImage(thread->frontEnd->captureScreen(config)); });
}

void DCTFixture::refresh() {
  onDCT([this] {
    thread->frontEnd->refresh();
    return 0;
  });
}

} // namespace dcttest
