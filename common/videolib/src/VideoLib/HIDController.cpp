#include "VideoLib/HIDController.h"

#include "Log/Log.h"
#include "Utils/ThreadAnnotations.h"

#include <boost/thread/locks.hpp>

namespace VideoLib {

namespace {
HIDController* s_instance = nullptr;

typedef Utils::SharedLockGuard Shared;
typedef Utils::LockGuard<Utils::SharedMutex> Exclusive;
} // namespace

void HIDLogger::AppendText(const std::string& text) {
  VXLOG(Log::DG2, "%s", text.c_str());
}

HIDController::HIDController() : m_impl(new HIDControllerImpl(this)) {}

// Defined here because unique_ptr needs the complete HIDControllerImpl to delete it, and the class
// body only declares it.
HIDController::~HIDController() = default;

HIDController* HIDController::instance() {
  if (!s_instance) s_instance = new HIDController;
  return s_instance;
}

void HIDController::release() {
  // The pointer is cleared before the delete, so instance() cannot return an object that is being
  // destroyed. Without a controller this deletes null, which does nothing.
  HIDController* gone = s_instance;
  s_instance = nullptr;
  delete gone;
}

void HIDController::enumerate() {}

std::vector<DeviceInfo> HIDController::getDevices(bool) {
  Shared lock(m_impl->m_stateLock);
  return m_impl->m_devices;
}

DeviceInfo HIDController::getDevice(const std::wstring& name, bool all) {
  // Matching both ways lets "Headset" find "Headset (USB)" and the reverse. An empty `name`
  // matches the first listed device.
  for (const DeviceInfo& d : getDevices(all))
    if (d.name.find(name) != std::wstring::npos || name.find(d.name) != std::wstring::npos)
      return d;
  return DeviceInfo();
}

void HIDController::selectDevice(unsigned short productId) {
  Exclusive lock(m_impl->m_stateLock);
  // The comparison happens under the same exclusive lock as the write, and only a real change is
  // logged.
  if (productId == m_impl->m_selectedDevice) return;
  VXLOG(Log::DBG, "HIDController::selectDevice %u", static_cast<unsigned>(productId));
  m_impl->m_selectedDevice = productId;
}

void HIDController::setRecordingDevice(bool on) {
  VXLOG(Log::DBG, "HIDController::setRecordingDevice %d", on ? 1 : 0);
  Exclusive lock(m_impl->m_stateLock);
  m_impl->m_recordingDevice = on;
}

void HIDController::setPlayoutDevice(bool on) {
  VXLOG(Log::DBG, "HIDController::setPlayoutDevice %d", on ? 1 : 0);
  Exclusive lock(m_impl->m_stateLock);
  m_impl->m_playoutDevice = on;
}

void HIDController::setVideoDevice(bool on) {
  VXLOG(Log::DBG, "HIDController::setVideoDevice %d", on ? 1 : 0);
  Exclusive lock(m_impl->m_stateLock);
  m_impl->m_videoDevice = on;
}

unsigned short HIDController::selectedDevice() const {
  Shared lock(m_impl->m_stateLock);
  return m_impl->m_selectedDevice;
}

unsigned short HIDController::deviceState() const {
  Shared lock(m_impl->m_stateLock);
  return m_impl->m_deviceState;
}

bool HIDController::isRecordingDevice() const {
  Shared lock(m_impl->m_stateLock);
  return m_impl->m_recordingDevice;
}

bool HIDController::isPlayoutDevice() const {
  Shared lock(m_impl->m_stateLock);
  return m_impl->m_playoutDevice;
}

bool HIDController::isVideoDevice() const {
  Shared lock(m_impl->m_stateLock);
  return m_impl->m_videoDevice;
}

void HIDController::setInCall(bool) {}
void HIDController::setMute(bool) {}
void HIDController::inhibitEvents(bool) {}
void HIDController::reset() {}

void HIDController::add(IHIDObserver* observer) {
  m_impl->add(observer);
}

void HIDController::remove(IHIDObserver* observer) {
  m_impl->remove(observer);
}

} // namespace VideoLib
