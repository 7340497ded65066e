#pragma once

// The native end of the speaker and microphone checks: hands the scripts
// the "devicesCheck" object (whose calls start and stop a check in the
// voice engine) and relays the engine's measured levels to them as
// "devicesCheck.playout_device_checked" and
// "devicesCheck.record_device_checked". The main and preferences windows own
// one each. GTK main thread.

#include "Events/Subscriber.h"
#include "UI/notifications/VoIPNotifications.h"
#include "UIEngine/Engine.h"
#include "UIValue/Value.h"

class IUserInterfaceHost;

class CDevicesCheckUI : private CAutoSubscriber<CVoIPNotifications, false> {
public:
  explicit CDevicesCheckUI(IUserInterfaceHost* host);
  ~CDevicesCheckUI() override;
  CDevicesCheckUI(const CDevicesCheckUI&) = delete;
  CDevicesCheckUI& operator=(const CDevicesCheckUI&) = delete;

  void OnvoipPlayoutDeviceChecked(int device, unsigned level, bool completed) override;
  void OnvoipRecordDeviceChecked(int device, unsigned level) override;

  virtual bool on_script_call(HELEMENT he, const char* name, unsigned argc,
                              const sciter::value* argv, sciter::value& result);

private:
  IUserInterfaceHost* m_host;
};
