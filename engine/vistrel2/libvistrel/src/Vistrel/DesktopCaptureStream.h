#pragma once

// Shares the desktop captured by the process's capture thread. Its app side
// is the capture thread itself (a DCTaskThread), so encoding, painter work
// and capture callbacks never overlap. The whiteboard is drawn over the
// screen by the participants; the commits gathered at one capture are
// announced at the next, after the image that shows them was encoded.

#include "KVXDesktopCaptureThread.h"
#include "Vistrel/AHostStream.h"

#include <deque>

namespace Vistrel {

class DesktopCaptureStream : public AHostStream {
public:
  class DCTListener : public KVXDesktopCaptureThread::Listener {
  public:
    explicit DCTListener(DesktopCaptureStream* owner);
    bool isReadyForDC() override;
    void onKVXDCLRemoved() override;
    void onKVXDCTImageWillCpature() override;
    void onKVXDCTImageCaptured(const KVXScreenImage* image, uint32_t ms) override;

    DesktopCaptureStream* stream;
    bool forceFrame = false;
    uint32_t lastWarningMs;
  };
  static constexpr unsigned kWarningMs = 2500;

  DesktopCaptureStream(AClient* client, const char* name);
  ~DesktopCaptureStream() override;

  // Client side.
  void startCapture();
  void stopCapture();
  bool isCapturing() const { return m_capturing; }

  void app_fixUpPainter() override;
  virtual void app_onScreenSizeChanged();

  uint32_t screenWidth() const { return m_screenWidth; }
  uint32_t screenHeight() const { return m_screenHeight; }

  // Millisecond clock of the warnings; tests replace it.
  static uint64_t (*s_msecClock)();

private:
  struct PendingState {
    uint32_t user;
    uint32_t first;
    uint32_t second;
  };

  void dct_willCapture();
  void dct_captured(const KVXScreenImage* image);

  DCTListener* m_listener;
  bool m_capturing = false;
  std::deque<PendingState> m_pendingDrawStates;
  uint32_t m_screenWidth = 0;
  uint32_t m_screenHeight = 0;
};

} // namespace Vistrel
