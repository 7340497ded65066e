/*
 * Supplies the media library's capture modules and device information, and wraps the latter in a
 * proxy that stands in when there is no object behind it. The started flag and the capture engine
 * number are process-wide atomics that are merely stored and read back: no creation call below
 * consults them, so init() is not a precondition for making a module. Device information comes
 * from a replaceable source function when one is set, otherwise from the library through the
 * proxy.
 */
#include "ViE/Factory.h"

#include "ViE/DeviceInfo.h"

#include "Log/Log.h"
#include "MediaLayer/VideoCapture.h"

#include <atomic>

namespace kvx {
namespace ViE {
namespace {
std::atomic<bool> g_bInited{false};
std::atomic<PlatformCaptureEngine> g_iPlatformCaptureEngine{0};
std::atomic<Factory::DeviceInfoSource> g_deviceInfoSource{nullptr};
} // namespace

void Factory::init() {
  g_bInited = true;
}

void Factory::shutdown() {
  g_bInited = false;
}

bool Factory::inited() {
  return g_bInited;
}

PlatformCaptureEngine Factory::platformCaptureEngine() {
  return g_iPlatformCaptureEngine;
}

void Factory::setPlatformCaptureEngine(PlatformCaptureEngine engine) {
  g_iPlatformCaptureEngine = engine;
}

// False tells the caller that there is nothing left to try; the argument is left as it was.
bool Factory::nextPlatformCaptureEngine(PlatformCaptureEngine&) {
  return false;
}

// The engine number is ignored, so every value leads to the same library factory.
vxmedia::RefPtr<vxmedia::VideoCaptureModule> Factory::createCaptureModule(PlatformCaptureEngine,
                                                                          const char* uniqueId) {
  return createCaptureModule(uniqueId);
}

vxmedia::RefPtr<vxmedia::VideoCaptureModule> Factory::createCaptureModule(const char* uniqueId) {
  return vxmedia::VideoCaptureFactory::Create(uniqueId);
}

vxmedia::RefPtr<vxmedia::VideoCaptureModule>
Factory::createExternalCaptureModule(vxmedia::VideoCaptureExternal*& input) {
  return vxmedia::VideoCaptureFactory::Create(input);
}

DeviceInfo* Factory::createDeviceInfo() {
  // The pointer is loaded once and then both tested and called, so another thread setting it to
  // null in between cannot lead to a call through null.
  if (DeviceInfoSource source = g_deviceInfoSource.load()) return source();
  // The proxy is made with new and no reference to it is kept here, so the caller has to delete
  // it.
  return DeviceInfoProxy::Create(vxmedia::VideoCaptureFactory::CreateDeviceInfo());
}

void Factory::setDeviceInfoSource(DeviceInfoSource source) {
  g_deviceInfoSource = source;
}

DeviceInfo* Factory::createDeviceInfo(PlatformCaptureEngine) {
  return createDeviceInfo();
}

// ---- proxy ------------------------------------------------------------------------

DeviceInfoProxy* DeviceInfoProxy::Create(vxmedia::VideoCaptureModule::DeviceInfo* info) {
  return new DeviceInfoProxy(info);
}

// Takes ownership of info, which the destructor deletes. Null is accepted: the queries then answer
// with their failure values instead of forwarding.
DeviceInfoProxy::DeviceInfoProxy(vxmedia::VideoCaptureModule::DeviceInfo* info) : m_info(info) {
  VXLOGS(Log::MA1, "DeviceInfoProxy::DeviceInfoProxy(" << static_cast<const void*>(this) << ")");
}

DeviceInfoProxy::~DeviceInfoProxy() {
  VXLOGS(Log::MA1, "DeviceInfoProxy::~DeviceInfoProxy(" << static_cast<const void*>(this) << ")");
  delete m_info;
}

// Without a library object the count is 0 rather than -1, because the result is unsigned and a
// loop over the devices must simply not run.
uint32_t DeviceInfoProxy::NumberOfDevices() {
  return m_info ? m_info->NumberOfDevices() : 0;
}

int32_t DeviceInfoProxy::GetDeviceName(uint32_t number, char* name, uint32_t nameLength,
                                       char* uniqueId, uint32_t uniqueIdLength, char* productId,
                                       uint32_t productIdLength) {
  return m_info ? m_info->GetDeviceName(number, name, nameLength, uniqueId, uniqueIdLength,
                                        productId, productIdLength)
                : -1;
}

// Unlike the device count this result is signed, so -1 keeps "no library object" apart from a
// device with 0 capabilities.
int32_t DeviceInfoProxy::NumberOfCapabilities(const char* uniqueId) {
  return m_info ? m_info->NumberOfCapabilities(uniqueId) : -1;
}

int32_t DeviceInfoProxy::GetCapability(const char* uniqueId, uint32_t number,
                                       vxmedia::VideoCaptureCapability& capability) {
  return m_info ? m_info->GetCapability(uniqueId, number, capability) : -1;
}

int32_t DeviceInfoProxy::GetOrientation(const char* uniqueId, vxmedia::VideoRotation& rotation) {
  return m_info ? m_info->GetOrientation(uniqueId, rotation) : -1;
}

int32_t DeviceInfoProxy::GetBestMatchedCapability(const char* uniqueId,
                                                  const vxmedia::VideoCaptureCapability& requested,
                                                  vxmedia::VideoCaptureCapability& resulting) {
  return m_info ? m_info->GetBestMatchedCapability(uniqueId, requested, resulting) : -1;
}

// Fails even when a library object is present; the request is not forwarded to it.
int32_t DeviceInfoProxy::DisplayCaptureSettingsDialogBox(const char*, const char*, void*, uint32_t,
                                                         uint32_t) {
  return -1;
}

// Answers 0 for any device, whatever setPlatformCaptureEngine stored.
PlatformCaptureEngine DeviceInfoProxy::getCaptureEngine(const char*) {
  return 0;
}

} // namespace ViE
} // namespace kvx
