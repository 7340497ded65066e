/*
 * Connects the factory's interface to the concrete V4L2 camera, external module and
 * device-information classes.
 */
#include "MediaLayer/ExternalCapture.h"
#include "MediaLayer/V4l2Capture.h"
#include "MediaLayer/V4l2DeviceInfo.h"

namespace vxmedia {

RefPtr<VideoCaptureModule> VideoCaptureFactory::Create(const char* uniqueId) {
  return V4l2Capture::Create(uniqueId);
}

RefPtr<VideoCaptureModule> VideoCaptureFactory::Create(VideoCaptureExternal*& input) {
  auto* module = new RefCounted<ExternalCapture>();
  // `input` is a plain pointer to the same object and holds no reference, so it is valid only
  // while the module is referenced.
  input = module;
  return RefPtr<VideoCaptureModule>(module);
}

VideoCaptureModule::DeviceInfo* VideoCaptureFactory::CreateDeviceInfo() {
  return new V4l2DeviceInfo();
}

} // namespace vxmedia
