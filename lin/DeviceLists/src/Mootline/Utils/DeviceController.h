#pragma once

// The loudspeaker and microphone names and the system's defaults, as the
// meeting SDK's voice feature reports them. A refresh asks the SDK on a
// short-lived worker thread while the caller waits, holding the lock so
// that no reader sees a half-filled list; the worker has ended when the
// refresh returns, so no thread of the controller outlives a refresh.

#include "Utils/ThreadAnnotations.h"

#include <boost/thread/shared_mutex.hpp>

#include <string>
#include <vector>

class DeviceController {
public:
  // Created on the first call; empty lists and names, indexes -1.
  static DeviceController* instance();
  // Destroys the instance; a later instance() makes a fresh one.
  static void cleanUp();

  // Re-reads lists, defaults and default names from the SDK; returns when
  // they are all in place. Throws boost::thread_resource_error when the
  // worker cannot be started.
  void RefreshAudioDevices();

  std::vector<std::string> GetPlayoutAudioDevices() const;
  std::vector<std::string> GetRecordAudioDevices() const;
  int GetDefaultPlayoutDevice() const;
  int GetDefaultRecordDevice() const;
  // The default device's name (empty when the SDK reports no default).
  std::u16string GetDefaultPlayoutDeviceName() const;
  std::u16string GetDefaultRecordDeviceName() const;

  // Logged only: observers live in os::devices().
  void AddDeviceObserver(void* observer, void* window);
  void RemoveDeviceObserver(void* observer, void* window);
  void RemoveObservers() {}

  ~DeviceController();
  DeviceController(const DeviceController&) = delete;
  DeviceController& operator=(const DeviceController&) = delete;

private:
  DeviceController();
  // The worker: fills the fields for the caller, which holds the lock and
  // joins it (a hold the analysis cannot see across the thread).
  void DoGetAudioDevices() VX_NO_THREAD_SAFETY_ANALYSIS;
  void queryDevices() VX_REQUIRES(_lock);

  mutable Utils::SharedMutex _lock;
  std::vector<std::string> _playout VX_GUARDED_BY(_lock);
  std::vector<std::string> _record VX_GUARDED_BY(_lock);
  int _defaultPlayout VX_GUARDED_BY(_lock) = -1;
  int _defaultRecord VX_GUARDED_BY(_lock) = -1;
  std::string _defaultPlayoutName VX_GUARDED_BY(_lock);
  std::string _defaultRecordName VX_GUARDED_BY(_lock);
};
