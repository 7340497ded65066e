#pragma once

// A private X server (optionally with openbox) and the process's capture
// thread connected to it, published as the global capture thread.

#include "support/Xvfb.h"

#include "KVXDesktopCapture.h"
#include "KVXDesktopCaptureThread.h"
#include "lin/LinDesktopCaptureThread.h"
#include "lin/MonitorsListLin.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <vector>

namespace dcttest {

// A copy of a captured image.
struct Shot {
  bool ok = false;
  uint32_t width = 0, height = 0;
  int32_t cropLeft = 0, cropTop = 0, cropRight = 0, cropBottom = 0;
  int32_t originLeft = 0, originTop = 0;
  std::vector<uint32_t> pixels; // width x height, no padding
  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

Shot copyImage(const KVXScreenImage* image);

// One canned XRandR output.
MonitorsListLin::Output cannedOutput(const char* name, int x, int y, unsigned w, unsigned h,
                                     int modes = 1, bool crtc = true, bool readable = true);

class DCTFixture : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;
  // Called by SetUp before the server starts.
  virtual void configure(testsupport::Xvfb::Options&) {}
  // The server the test runs on: the fixture's own (started and stopped with
  // each test), or one that a suite shares and starts with its first test.
  virtual testsupport::Xvfb& server() { return xvfb; }

  void startThread();
  void stopThread();

  // Runs fn on the capture thread and waits for it.
  template <class Fn> auto onDCT(Fn fn) -> decltype(fn()) {
    auto task = std::make_shared<std::packaged_task<decltype(fn())()>>(std::move(fn));
    auto result = task->get_future();
    thread->postCall([task] { (*task)(); });
    return result.get();
  }
  // One capture of the configuration (null: main), on the capture thread.
  Shot capture(SILConfig* config = nullptr);
  void refresh();

  testsupport::Xvfb xvfb;
  LinDesktopCaptureThread* thread = nullptr;
};

} // namespace dcttest
