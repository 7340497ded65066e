#pragma once

// The engine's device information: the media library's, plus the capture
// back end that serves a device. DeviceInfoProxy wraps (and owns) the
// media library's object.

#include "ViE/Types.h"

#include "MediaLayer/VideoCapture.h"

namespace kvx {
namespace ViE {

class DeviceInfo : public vxmedia::VideoCaptureModule::DeviceInfo {
public:
  virtual PlatformCaptureEngine getCaptureEngine(const char* uniqueId) = 0;
};

class DeviceInfoProxy : public DeviceInfo {
public:
  // Takes ownership of `info` (may be null).
  static DeviceInfoProxy* Create(vxmedia::VideoCaptureModule::DeviceInfo* info);
  ~DeviceInfoProxy() override;

  uint32_t NumberOfDevices() override;
  int32_t GetDeviceName(uint32_t number, char* name, uint32_t nameLength, char* uniqueId,
                        uint32_t uniqueIdLength, char* productId,
                        uint32_t productIdLength) override;
  int32_t NumberOfCapabilities(const char* uniqueId) override;
  int32_t GetCapability(const char* uniqueId, uint32_t number,
                        vxmedia::VideoCaptureCapability& capability) override;
  int32_t GetOrientation(const char* uniqueId, vxmedia::VideoRotation& orientation) override;
  int32_t GetBestMatchedCapability(const char* uniqueId,
                                   const vxmedia::VideoCaptureCapability& requested,
                                   vxmedia::VideoCaptureCapability& resulting) override;
  // There is no settings dialog: -1.
  int32_t DisplayCaptureSettingsDialogBox(const char* uniqueId, const char* title, void* parent,
                                          uint32_t x, uint32_t y) override;
  // The platform's one back end: 0.
  PlatformCaptureEngine getCaptureEngine(const char* uniqueId) override;

private:
  explicit DeviceInfoProxy(vxmedia::VideoCaptureModule::DeviceInfo* info);
  vxmedia::VideoCaptureModule::DeviceInfo* m_info;
};

} // namespace ViE
} // namespace kvx
