#pragma once

// The script handler of the audio and video devices: the device lists, the
// platform's default devices and the audio status for the scripts, camera
// pan, tilt, zoom and presets, and, when the platform reports a device
// change or a meeting session starts, the saved choice applied again
// through the audio session with "audio.info" and "video.info" telling the
// scripts whether audio and video can be used. The main, preferences and
// connection-test windows own one each. GTK main thread, except
// OnDevicesChanged (the platform's thread), which only posts.

#include "Events/SessionNotifications.h"
#include "Events/Subscriber.h"
#include "Mootline/Devices.h"
#include "UI/notifications/VoIPNotifications.h"
#include "UIEngine/Engine.h"
#include "UIValue/Value.h"

#include <memory>

class IUserInterfaceHost;

class CDevicesUI : public os::Devices::Notifications,
                   private CAutoSubscriber<CSessionNotifications, false>,
                   private CAutoSubscriber<CVoIPNotifications, false> {
public:
  explicit CDevicesUI(IUserInterfaceHost* host);
  ~CDevicesUI() override;
  CDevicesUI(const CDevicesUI&) = delete;
  CDevicesUI& operator=(const CDevicesUI&) = delete;

  void OnDevicesChanged(os::DeviceChangedType type) override;
  virtual bool on_script_call(HELEMENT he, const char* name, unsigned argc,
                              const sciter::value* argv, sciter::value& result);
  void OnSessionStarted() override;

  // Registered with the platform's device service while attached.
  void attached();
  void detached();

  sciter::value UIStartAudioDevicesVolumeObserver();
  sciter::value UIStopAudioDevicesVolumeObserver();
  sciter::value UIGetDefaultPlayoutDeviceName();
  sciter::value UIGetDefaultRecordDeviceName();
  sciter::value UIGetDefaultAudioDeviceName();
  sciter::value UIGetAudioDevices(const sciter::value& label);
  sciter::value UIResetAudioAndRecDevices();
  sciter::value UIGetAudioStatus();
  sciter::value UISetVoiceEngineActivated(const sciter::value& on);
  sciter::value UIGetVoiceEngineActivated();
  sciter::value UICameraMoveUp(const sciter::value& start);
  sciter::value UICameraMoveLeft(const sciter::value& start);
  sciter::value UICameraMoveRight(const sciter::value& start);
  sciter::value UICameraMoveDown(const sciter::value& start);
  sciter::value UICameraReset();
  sciter::value UIGetZoomRange();
  sciter::value UIGetZoom();
  sciter::value UISetZoom(const sciter::value& zoom);
  sciter::value UISetPreset(const sciter::value& preset);
  sciter::value UIGoToPreset(const sciter::value& preset);
  sciter::value UIGetPresetsNumber();
  sciter::value UIIsPtzVendorVideoDevice(const sciter::value& conference);
  sciter::value UIIsVolumeSettableDeviceWithName(const sciter::value& name,
                                                 const sciter::value& input,
                                                 const sciter::value& isDefault);
  sciter::value UIGetVolumeLevelForDeviceWithName(const sciter::value& name,
                                                  const sciter::value& input,
                                                  const sciter::value& isDefault);
  sciter::value UISetVolumeLevelForDeviceWithNameForInput(const sciter::value& volume,
                                                          const sciter::value& name,
                                                          const sciter::value& input,
                                                          const sciter::value& isDefault);

  // Posts SendDevicesEnabledInfo to the main thread, for the host's window.
  void RequestResetDevices(os::DeviceChangedType type);
  // Applies the saved choice again and tells the scripts (type 0 both, 1
  // audio, 2 video).
  void SendDevicesEnabledInfo(os::DeviceChangedType type);

private:
  IUserInterfaceHost* m_host;
  // Held by the handler alone: a posted reset that finds it gone (a handler
  // destroyed before its window was marked destroyed) does nothing.
  std::shared_ptr<int> m_alive;
};
