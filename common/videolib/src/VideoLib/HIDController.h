#pragma once

// The headset (HID) controller: one process-wide controller that keeps which
// headset is in use and whether it serves as microphone, speaker or camera,
// is told of calls and mutes, and reports the headset's call-control buttons
// to its observers on whatever thread raises them. This platform has no
// headset library: no device is ever found and no event is ever raised, but
// the role flags the audio session sets are kept and answered.

#include "Utils/Observable.h"
#include "Utils/ThreadAnnotations.h"

#include <boost/thread/shared_mutex.hpp>

#include <memory>
#include <string>
#include <vector>

namespace VideoLib {

class IHIDObserver {
public:
  virtual ~IHIDObserver() = default;
  virtual void onHIDInCall() = 0;
  virtual void onHIDOffCall() = 0;
  virtual void onHIDPhoneMuted() = 0;
  virtual void onHIDPhoneUnmuted() = 0;
};

// The UI side of the headset events: empty bodies.
class HIDNotifications : public IHIDObserver {
public:
  void onHIDInCall() override {}
  void onHIDOffCall() override {}
  void onHIDPhoneMuted() override {}
  void onHIDPhoneUnmuted() override {}
};

// One headset of the device lists; the first wide string is its name, the
// second number its product id.
struct DeviceInfo {
  std::string path;
  std::string serial;
  std::wstring name;
  std::wstring manufacturer;
  unsigned short vendorId = 0;
  unsigned short productId = 0;
  unsigned short version = 0;
  unsigned short usage = 0;
  bool present = false;
};

// Receives a headset library's messages; written at DG2.
class HIDLogger {
public:
  void AppendText(const std::string& text);
};

class HIDController {
public:
  // Creates the controller on first use; takes no lock, so the first call
  // must not race any other use.
  static HIDController* instance();
  // Destroys the controller (observers and logger with it); a later
  // instance() builds a new one.
  static void release();

  HIDController(const HIDController&) = delete;
  HIDController& operator=(const HIDController&) = delete;

  // No device scan on this platform: the lists stay empty.
  void enumerate();
  std::vector<DeviceInfo> getDevices(bool all);
  // The first listed device whose name contains `name` or is contained in
  // it; an empty record when none does.
  DeviceInfo getDevice(const std::wstring& name, bool all);

  void selectDevice(unsigned short productId);
  void setRecordingDevice(bool on);
  void setPlayoutDevice(bool on);
  void setVideoDevice(bool on);

  unsigned short selectedDevice() const;
  unsigned short deviceState() const;
  bool isRecordingDevice() const;
  bool isPlayoutDevice() const;
  bool isVideoDevice() const;

  // Nothing to drive on this platform.
  void setInCall(bool inCall);
  void setMute(bool mute);
  void inhibitEvents(bool inhibit);
  void reset();

  void add(IHIDObserver* observer);
  void remove(IHIDObserver* observer);

  class HIDControllerImpl;

private:
  HIDController();
  ~HIDController();

  std::unique_ptr<HIDControllerImpl> m_impl;
  std::unique_ptr<HIDLogger> m_logger;
};

class HIDController::HIDControllerImpl : public kvx::Observable<IHIDObserver> {
public:
  explicit HIDControllerImpl(HIDController* owner) : m_owner(owner) {}
  virtual ~HIDControllerImpl() = default;
  // A headset library's event entry; no library here.
  virtual void OnHidEvent(unsigned short event) { (void)event; }

  HIDController* m_owner;
  // The role flags and the device lists: written by the audio session and
  // read by any thread.
  mutable Utils::SharedMutex m_stateLock;
  unsigned short m_selectedDevice VX_GUARDED_BY(m_stateLock) = 0;
  unsigned short m_deviceState VX_GUARDED_BY(m_stateLock) = 0;
  bool m_recordingDevice VX_GUARDED_BY(m_stateLock) = false;
  bool m_playoutDevice VX_GUARDED_BY(m_stateLock) = false;
  bool m_videoDevice VX_GUARDED_BY(m_stateLock) = false;
  // Filled by no headset library here.
  std::vector<DeviceInfo> m_devices VX_GUARDED_BY(m_stateLock);
};

} // namespace VideoLib
