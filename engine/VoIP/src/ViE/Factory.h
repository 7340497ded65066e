#pragma once

// Static entry points to the media library's video capture: camera capture
// modules, the external module for application-fed pictures, the device
// information, and the choice of the platform's capture back end (this
// platform has one, 0).

#include "ViE/Types.h"

#include "MediaLayer/RefCount.h"

namespace vxmedia {
class VideoCaptureModule;
class VideoCaptureExternal;
} // namespace vxmedia

namespace kvx {
namespace ViE {

class DeviceInfo;

class Factory {
public:
  static void init();
  static void shutdown();
  static bool inited();
  static PlatformCaptureEngine platformCaptureEngine();
  static void setPlatformCaptureEngine(PlatformCaptureEngine engine);
  // The back end to try after `engine`: none on this platform.
  static bool nextPlatformCaptureEngine(PlatformCaptureEngine& engine);
  static vxmedia::RefPtr<vxmedia::VideoCaptureModule>
  createCaptureModule(PlatformCaptureEngine engine, const char* uniqueId);
  static vxmedia::RefPtr<vxmedia::VideoCaptureModule> createCaptureModule(const char* uniqueId);
  static vxmedia::RefPtr<vxmedia::VideoCaptureModule>
  createExternalCaptureModule(vxmedia::VideoCaptureExternal*& input);
  static DeviceInfo* createDeviceInfo();
  static DeviceInfo* createDeviceInfo(PlatformCaptureEngine engine);

  // Where createDeviceInfo takes its object from: the media library's
  // cameras, or (in tests) cameras whose single reads fail as a real
  // driver's can. Null restores the media library's.
  using DeviceInfoSource = DeviceInfo* (*)();
  static void setDeviceInfoSource(DeviceInfoSource source);
};

} // namespace ViE
} // namespace kvx
