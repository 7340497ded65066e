#pragma once

// The platform audio-device service: device names from the SDK and the
// observers of device arrivals and removals.

#include "Mootline/Singleton.h"
#include "Utils/Observable.h"
#include "Utils/ThreadAnnotations.h"

#include <mutex>
#include <set>
#include <string>
#include <vector>

// Repeats GTK's own typedef, which C++ permits, so this header need not include GTK.
typedef struct _GtkWidget GtkWidget;

namespace os {

typedef int DeviceChangedType;

class Devices {
public:
  class Notifications {
  public:
    virtual ~Notifications() = default;
    virtual void OnDevicesChanged(DeviceChangedType type) = 0;
  };

  virtual void AddDeviceObserver(Notifications* observer, GtkWidget* window) = 0;
  virtual void RemoveDeviceObserver(Notifications* observer, GtkWidget* window) = 0;
  virtual std::vector<std::string> GetPlayoutAudioDevices() const = 0;
  virtual std::vector<std::string> GetRecordAudioDevices() const = 0;
  // UTF-16, while the lists above hold narrow strings; comparing the two needs a conversion.
  virtual std::u16string GetDefaultPlayoutDeviceName() const = 0;
  virtual std::u16string GetDefaultRecordDeviceName() const = 0;
  virtual void RefreshAudioDevices() = 0;

protected:
  // Protected, so the service cannot be deleted through this interface.
  ~Devices() = default;
};

// The observers are a kvx::Observable's: a walk holds its lock through the
// calls (an observer may add or remove observers from its call, so the lock
// is recursive), a removal waits for a walk on another thread, and an
// observer removed during a walk is not called after its removal.
class DevicesImpl : public Devices,
                    public Singleton<DevicesImpl>,
                    private kvx::Observable<Devices::Notifications> {
public:
  void AddDeviceObserver(Notifications* observer, GtkWidget* window) override;
  void RemoveDeviceObserver(Notifications* observer, GtkWidget* window) override;
  std::vector<std::string> GetPlayoutAudioDevices() const override;
  std::vector<std::string> GetRecordAudioDevices() const override;
  std::u16string GetDefaultPlayoutDeviceName() const override;
  std::u16string GetDefaultRecordDeviceName() const override;
  void RefreshAudioDevices() override;
  virtual int GetDefaultPlayoutDevice() const;
  virtual int GetDefaultRecordDevice() const;
  ~DevicesImpl() override;

  // Calls OnDevicesChanged(type) on every observer, in address order, on
  // the caller's thread.
  void notifyObservers(DeviceChangedType type);

private:
  friend class Singleton<DevicesImpl>;
  DevicesImpl();
};

// The service, created on first use.
DevicesImpl* devices();

} // namespace os
