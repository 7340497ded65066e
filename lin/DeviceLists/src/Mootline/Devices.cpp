#include "Mootline/Devices.h"

#include "Mootline/Utils/DeviceController.h"
#include "Utils/ThreadAnnotations.h"

namespace os {

DevicesImpl::DevicesImpl() = default;
DevicesImpl::~DevicesImpl() = default;

void DevicesImpl::AddDeviceObserver(Notifications* observer, GtkWidget*) {
  add(observer);
}

void DevicesImpl::RemoveDeviceObserver(Notifications* observer, GtkWidget*) {
  // Waits for a walk in progress on another thread: once this returns, the
  // observer is not called again.
  remove(observer);
}

void DevicesImpl::notifyObservers(DeviceChangedType type) {
  raise([type](Notifications* observer) { observer->OnDevicesChanged(type); });
}

std::vector<std::string> DevicesImpl::GetPlayoutAudioDevices() const {
  return DeviceController::instance()->GetPlayoutAudioDevices();
}

std::vector<std::string> DevicesImpl::GetRecordAudioDevices() const {
  return DeviceController::instance()->GetRecordAudioDevices();
}

std::u16string DevicesImpl::GetDefaultPlayoutDeviceName() const {
  return DeviceController::instance()->GetDefaultPlayoutDeviceName();
}

std::u16string DevicesImpl::GetDefaultRecordDeviceName() const {
  return DeviceController::instance()->GetDefaultRecordDeviceName();
}

void DevicesImpl::RefreshAudioDevices() {
  DeviceController::instance()->RefreshAudioDevices();
}

int DevicesImpl::GetDefaultPlayoutDevice() const {
  return DeviceController::instance()->GetDefaultPlayoutDevice();
}

int DevicesImpl::GetDefaultRecordDevice() const {
  return DeviceController::instance()->GetDefaultRecordDevice();
}

DevicesImpl* devices() {
  return Singleton<DevicesImpl>::inst(false);
}

} // namespace os
