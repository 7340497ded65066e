#pragma once

// Video capture of the layer: capture modules (a camera by its unique id,
// or the external module the application feeds), the device information
// that lists cameras and their modes, and the factory that makes them. On
// Linux the cameras are V4L2 nodes, reached through V4l2System.

#include "MediaLayer/RefCount.h"
#include "MediaLayer/VideoConvert.h"
#include "MediaLayer/VideoFrame.h"

#include <cstddef>
#include <cstdint>

namespace vxmedia {

struct VideoCaptureCapability {
  int32_t width = 0;
  int32_t height = 0;
  int32_t maxFPS = 0;
  VideoType videoType = VideoType::kUnknown;
  bool interlaced = false;

  bool operator==(const VideoCaptureCapability& o) const {
    return width == o.width && height == o.height && maxFPS == o.maxFPS &&
           videoType == o.videoType && interlaced == o.interlaced;
  }
  bool operator!=(const VideoCaptureCapability& o) const { return !(*this == o); }
};

class VideoCaptureModule : public RefCountInterface {
public:
  class DeviceInfo {
  public:
    virtual ~DeviceInfo() = default;
    virtual uint32_t NumberOfDevices() = 0;
    // 0 on success: NUL-terminated UTF-8 texts, cut to the buffers given.
    virtual int32_t GetDeviceName(uint32_t deviceNumber, char* deviceNameUTF8,
                                  uint32_t deviceNameLength, char* deviceUniqueIdUTF8,
                                  uint32_t deviceUniqueIdUTF8Length,
                                  char* productUniqueIdUTF8 = nullptr,
                                  uint32_t productUniqueIdUTF8Length = 0) = 0;
    // Negative on failure.
    virtual int32_t NumberOfCapabilities(const char* deviceUniqueIdUTF8) = 0;
    virtual int32_t GetCapability(const char* deviceUniqueIdUTF8, uint32_t deviceCapabilityNumber,
                                  VideoCaptureCapability& capability) = 0;
    virtual int32_t GetOrientation(const char* deviceUniqueIdUTF8, VideoRotation& orientation) = 0;
    // The index of the mode closest to `requested` (or -1), copied to
    // `resulting`.
    virtual int32_t GetBestMatchedCapability(const char* deviceUniqueIdUTF8,
                                             const VideoCaptureCapability& requested,
                                             VideoCaptureCapability& resulting) = 0;
    virtual int32_t DisplayCaptureSettingsDialogBox(const char* deviceUniqueIdUTF8,
                                                    const char* dialogTitleUTF8, void* parentWindow,
                                                    uint32_t positionX, uint32_t positionY) = 0;
  };

  // Pictures go to the sink on the capture thread (for the external module,
  // on the thread that feeds it).
  virtual void RegisterCaptureDataCallback(VideoSinkInterface<VideoFrame>* sink) = 0;
  virtual void DeRegisterCaptureDataCallback() = 0;
  virtual int32_t StartCapture(const VideoCaptureCapability& capability) = 0;
  virtual int32_t StopCapture() = 0;
  virtual const char* CurrentDeviceName() const = 0;
  virtual bool CaptureStarted() = 0;
  virtual int32_t CaptureSettings(VideoCaptureCapability& settings) = 0;
  virtual int32_t SetCaptureRotation(VideoRotation rotation) = 0;

protected:
  ~VideoCaptureModule() override = default;
};

// The input of the external capture module: the application's raw pictures.
class VideoCaptureExternal {
public:
  // 0, or -1 when the bytes do not hold a picture of `frameInfo`.
  virtual int32_t IncomingFrame(uint8_t* videoFrame, size_t videoFrameLength,
                                const VideoCaptureCapability& frameInfo,
                                int64_t captureTimeMs = 0) = 0;

protected:
  virtual ~VideoCaptureExternal() = default;
};

class VideoCaptureFactory {
public:
  // The camera with that unique id (its V4L2 bus), or null.
  static RefPtr<VideoCaptureModule> Create(const char* deviceUniqueIdUTF8);
  // The external module; `externalCapture` is set to its input.
  static RefPtr<VideoCaptureModule> Create(VideoCaptureExternal*& externalCapture);
  // Owned by the caller.
  static VideoCaptureModule::DeviceInfo* CreateDeviceInfo();
};

} // namespace vxmedia
