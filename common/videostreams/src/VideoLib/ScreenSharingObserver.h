#pragma once

// The process-wide listener of the desktop capture while the user presents:
// which area of the desktop is shared (the scripts' getSharedArea) and, on
// request, one captured image of it. It joins the capture's listeners only
// when first asked for either, asks for an image at most once a second, or
// at once while a frame request waits, and leaves when presenting stops.
//
// The frame request runs on the desktop-capture thread, without the
// observer's lock (it may ask for the next frame); it must hand UI work to
// the UI thread.

#include "Singleton.h"
#include "Utils/ThreadAnnotations.h"
#include "proxies/ScreenCaptureProxy.h"

#include <boost/function.hpp>

#include <array>
#include <atomic>
#include <cstdint>

class ScreenSharingObserver : public tvrq::Singleton<ScreenSharingObserver>,
                              public tvrq::capture::ScreenCaptureListener {
public:
  typedef boost::function<void(const KVXScreenImage*)> FrameRequest;
  static constexpr uint32_t kCaptureInterval = 1000;

  ScreenSharingObserver();
  ~ScreenSharingObserver() override;

  // UI thread.
  void start();
  void stop();
  // Attaches to the screen capture when not attached yet; the shared area
  // as left, top, right, bottom.
  std::array<int32_t, 4> getSharedArea();
  // Replaces a pending request (the older one is never called); owner
  // names who asked.
  void requestFrame(const FrameRequest& request, const void* owner = nullptr);
  // Drops the pending request when that owner made it.
  void dropFrameRequest(const void* owner);

  // The capture thread.
  bool isReadyForDC() override;
  void onKVXDCTImageCaptured(const KVXScreenImage* image, uint32_t ms) override;

  bool isStarted();
  bool isListening();
  bool hasPendingRequest();

  // The shared part of a captured picture in desktop coordinates (left,
  // top, right, bottom); all 0 when nothing is shared.
  static std::array<int32_t, 4> desktopArea(const KVXScreenImage& image);

  // The millisecond clock (Utils::HRClock::msec64 unless set; tests set theirs).
  typedef uint64_t (*Clock)();
  static void setClock(Clock clock);
  // Where the screen capture comes from (the SDK facade's unless set).
  typedef boost::shared_ptr<tvrq::capture::ScreenCapture> (*CaptureSource)();
  static void setCaptureSource(CaptureSource source);

private:
  void attach();
  static uint32_t now();

  Utils::SharedMutex m_lock;
  const uint32_t m_interval = kCaptureInterval;
  std::atomic<uint32_t> m_lastImage{0};
  int32_t m_left VX_GUARDED_BY(m_lock) = 0;
  int32_t m_top VX_GUARDED_BY(m_lock) = 0;
  int32_t m_right VX_GUARDED_BY(m_lock) = 0;
  int32_t m_bottom VX_GUARDED_BY(m_lock) = 0;
  FrameRequest m_request VX_GUARDED_BY(m_lock);
  const void* m_requestOwner VX_GUARDED_BY(m_lock) = nullptr;
  bool m_started VX_GUARDED_BY(m_lock) = false;
  bool m_listening VX_GUARDED_BY(m_lock) = false;
};
