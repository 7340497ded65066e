#include "Mootline/Utils/DeviceController.h"

#include "SDK/SdkAPI.h"
#include "UIValue/TextConvert.h"
#include "Utils/ThreadAnnotations.h"

#include "Log/Log.h"

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/thread.hpp>

#include <exception>
#include <mutex>

namespace {

Utils::Mutex& instanceLock() {
  static Utils::Mutex m;
  return m;
}
DeviceController* s_instance = nullptr;

typedef Utils::LockGuard<Utils::SharedMutex> Exclusive;

} // namespace

DeviceController::DeviceController() = default;

DeviceController::~DeviceController() = default;

DeviceController* DeviceController::instance() {
  Utils::LockGuard<Utils::Mutex> lock(instanceLock());
  if (!s_instance) s_instance = new DeviceController;
  return s_instance;
}

void DeviceController::cleanUp() {
  VXLOG(Log::INF, "DeviceController cleanUp");
  DeviceController* doomed = nullptr;
  {
    Utils::LockGuard<Utils::Mutex> lock(instanceLock());
    doomed = s_instance;
    s_instance = nullptr;
  }
  delete doomed;
}

void DeviceController::RefreshAudioDevices() {
  Exclusive lock(_lock);
  _playout.clear();
  _record.clear();
  // Joined, not only met: a worker left to end on its own would outlive the
  // refresh (and, after the last one, the controller), unjoined.
  boost::thread worker([this] { DoGetAudioDevices(); });
  worker.join();
}

void DeviceController::DoGetAudioDevices() {
  Log::Logger::setThreadName("DEVLIST");
  // Whatever the SDK does, the worker must end so that its caller goes on.
  try {
    queryDevices();
  } catch (const std::exception& e) {
    VXLOGS(Log::WRN, "Audio devices query failed: " << e.what());
  } catch (...) {
    VXLOG(Log::WRN, "Audio devices query failed");
  }
}

void DeviceController::queryDevices() {
  // The caller holds the lock for this worker until it has ended. Nothing
  // of an earlier refresh survives a failed query.
  _defaultPlayout = _defaultRecord = -1;
  _defaultPlayoutName.clear();
  _defaultRecordName.clear();
  int playout = -1, record = -1;
  boost::shared_ptr<tvrq::meeting::MeetingSession> session = SdkAPI::session();
  tvrq::meeting::MeetingVoIPFeature* voip = session ? session->voip() : nullptr;
  if (voip) {
    for (int i = 0, n = voip->getNumberOfPlayoutDevices(); i < n; ++i)
      _playout.push_back(voip->getPlayoutDeviceAtIndex(static_cast<size_t>(i)));
    for (int i = 0, n = voip->getNumberOfRecordDevices(); i < n; ++i)
      _record.push_back(voip->getRecordDeviceAtIndex(static_cast<size_t>(i)));
    playout = voip->getDefaultPlayoutDevice();
    record = voip->getDefaultRecordDevice();
  }
  _defaultPlayout = playout;
  _defaultRecord = record;
  // A default outside the list is no default: a name kept from an earlier
  // refresh would name a device that may be gone.
  _defaultPlayoutName = playout >= 0 && static_cast<size_t>(playout) < _playout.size()
                            ? _playout[static_cast<size_t>(playout)]
                            : std::string();
  _defaultRecordName = record >= 0 && static_cast<size_t>(record) < _record.size()
                           ? _record[static_cast<size_t>(record)]
                           : std::string();
  VXLOGS(Log::INF, "defPalyDev: " << playout << ", defRecDev: " << record);
  VXLOGS(Log::INF, "defPalyDevName: '" << _defaultPlayoutName << "' defRecDevName: '"
                                       << _defaultRecordName << "'");
}

std::vector<std::string> DeviceController::GetPlayoutAudioDevices() const {
  Exclusive lock(_lock);
  return _playout;
}

std::vector<std::string> DeviceController::GetRecordAudioDevices() const {
  Exclusive lock(_lock);
  return _record;
}

int DeviceController::GetDefaultPlayoutDevice() const {
  Exclusive lock(_lock);
  return _defaultPlayout;
}

int DeviceController::GetDefaultRecordDevice() const {
  Exclusive lock(_lock);
  return _defaultRecord;
}

std::u16string DeviceController::GetDefaultPlayoutDeviceName() const {
  Exclusive lock(_lock);
  return aux::utf2w(_defaultPlayoutName.c_str());
}

std::u16string DeviceController::GetDefaultRecordDeviceName() const {
  Exclusive lock(_lock);
  return aux::utf2w(_defaultRecordName.c_str());
}

void DeviceController::AddDeviceObserver(void*, void*) {
  Exclusive lock(_lock);
  VXLOG(Log::INF, "-----AddDeviceObserver");
}

void DeviceController::RemoveDeviceObserver(void*, void*) {
  Exclusive lock(_lock);
  VXLOG(Log::INF, "-----RemoveDeviceObserver");
}
