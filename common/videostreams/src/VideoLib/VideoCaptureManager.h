#pragma once

// The one place that decides which camera the meeting session captures
// from, at which capability or resolution, and when: capture users count,
// capture starts with the first and stops with the last. Camera control
// (pan, tilt, zoom, presets) goes through a camera controller, which this
// platform does not have. Capture work is the session video feature's;
// without a session the manager only keeps its settings. UI thread.

#include "Utils/ThreadAnnotations.h"
#include "ViE/Types.h"

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace VideoLib {

class ICameraController;

class IVideoCaptureObserver {
public:
  virtual ~IVideoCaptureObserver() = default;
  virtual void onObserverAdded(IVideoCaptureObserver* observer) { (void)observer; }
  virtual void onObserverRemoved(IVideoCaptureObserver* observer) { (void)observer; }
  virtual void onCaptureStarted() {}
  virtual void onCaptureStopped() {}
};

enum VideoSize : int {
  VideoSize0 = 0,
  VideoSize128x96,
  VideoSize160x120,
  VideoSize176x144,
  VideoSize320x200,
  VideoSize320x240,
  VideoSize352x240,
  VideoSize400x240,
  VideoSize352x288,
  VideoSize512x288,
  VideoSize576x448,
  VideoSize640x480,
  VideoSize720x432,
  VideoSize768x432,
  VideoSize704x480,
  VideoSize768x448,
  VideoSize720x480,
  VideoSize800x448,
  VideoSize800x480,
  VideoSize704x576,
  VideoSize800x600,
  VideoSize960x544,
  VideoSize1024x576,
  VideoSize960x720,
  VideoSize1024x768,
  VideoSize1280x720,
  VideoSize1440x1080,
  VideoSize1920x1080,
};

class VideoCaptureManager {
public:
  static constexpr uint32_t DefaultWidth = 640;
  static constexpr uint32_t DefaultHeight = 480;

  static VideoCaptureManager* instance();
  // Destroys the manager (once, when the UI main loop has ended).
  static void release();

  virtual ~VideoCaptureManager();

  int StartCapturing(bool force) VX_EXCLUDES(m_lock);
  int StopCapturing(bool force) VX_EXCLUDES(m_lock);
  void SetCaptureDevice(const kvx::ViE::Device& device, const kvx::ViE::DevCapability& capability)
      VX_EXCLUDES(m_lock);
  kvx::ViE::Device GetCaptureDevice() VX_EXCLUDES(m_lock);
  void SetResolution(uint32_t width, uint32_t height) VX_EXCLUDES(m_lock);
  void SetResolution(VideoSize size) VX_EXCLUDES(m_lock);
  uint32_t GetWidth() VX_EXCLUDES(m_lock);
  uint32_t GetHeight() VX_EXCLUDES(m_lock);
  double GetAspectRatio() VX_EXCLUDES(m_lock);
  std::pair<uint32_t, uint32_t> GetVideoSize(VideoSize size) const;
  std::vector<kvx::ViE::Device> GetCaptureDevices() VX_EXCLUDES(m_lock);
  std::vector<kvx::ViE::DevCapability> GetCaptureCapabilities(const kvx::ViE::Device& device)
      VX_EXCLUDES(m_lock);
  kvx::ViE::DevCapability FindCapability(const kvx::ViE::Device& device, const std::string& text)
      VX_EXCLUDES(m_lock);
  bool IsCapturingStarted() VX_EXCLUDES(m_lock);
  void onDevicesStateChanged() VX_EXCLUDES(m_lock);
  void AddObserver(IVideoCaptureObserver* observer) VX_EXCLUDES(m_lock);
  void RemoveObserver(IVideoCaptureObserver* observer) VX_EXCLUDES(m_lock);

  // Camera control: -1 without a controller (always so here).
  int MoveLeft(bool start);
  int MoveRight(bool start);
  int MoveUp(bool start);
  int MoveDown(bool start);
  int ResetPanTilt();
  int GetZoomRange(long& minimum, long& maximum, long& step, long& byDefault);
  int GetZoom(long& value);
  int SetZoom(long value);
  int SetPreset(int number);
  int GoToPreset(int number);
  int GetPresetsNumber();
  bool IsPtzVendorVideoDevice(bool onlyPanTiltZoom);
  int ResetCamera() VX_EXCLUDES(m_lock);
  void ResetCameraController();

  uint16_t vendorId() const VX_EXCLUDES(m_lock);
  uint16_t productId() const VX_EXCLUDES(m_lock);
  int capturingCount() const VX_EXCLUDES(m_lock);
  // Tests put a controller in place (owned from then on).
  void setCameraController(ICameraController* controller);

private:
  VideoCaptureManager();
  void startOnSession(bool force) VX_REQUIRES(m_lock);
  std::vector<kvx::ViE::DevCapability> capabilitiesOf(const kvx::ViE::Device& device)
      VX_REQUIRES(m_lock);

  // Guards the settings and the observer list; observers are called after
  // it is let go (they may call back in), the session's video feature under
  // it (its answers come back through the event path, never inside the call).
  mutable Utils::Mutex m_lock;
  kvx::ViE::Device m_device VX_GUARDED_BY(m_lock);
  kvx::ViE::DevCapability m_capability VX_GUARDED_BY(m_lock);
  std::vector<IVideoCaptureObserver*> m_observers VX_GUARDED_BY(m_lock);
  uint32_t m_width VX_GUARDED_BY(m_lock) = DefaultWidth;
  uint32_t m_height VX_GUARDED_BY(m_lock) = DefaultHeight;
  // Filled by the constructor, read only after.
  std::map<VideoSize, std::pair<uint32_t, uint32_t>> m_sizes;
  int32_t m_capturingCount VX_GUARDED_BY(m_lock) = 0;
  uint16_t m_vendorId VX_GUARDED_BY(m_lock) = 0;
  uint16_t m_productId VX_GUARDED_BY(m_lock) = 0;
  std::unique_ptr<ICameraController> m_controller;
  static VideoCaptureManager* pVideoCaptureManagerInstance;
};

} // namespace VideoLib
