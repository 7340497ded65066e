#pragma once

// One audio device module, seen through public device indexes in which 0 is
// always the system's default device, with volumes on a 0..255 scale.

#include "MediaLayer/AudioDeviceModule.h"
#include "MediaLayer/RefCount.h"
#include "MediaLayer/WebRTCNames.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kvx {
namespace VoE {

class DeviceManager {
public:
  // Makes the platform's default module; `adm` instead, when given (tests).
  DeviceManager();
  explicit DeviceManager(rtc::scoped_refptr<webrtc::AudioDeviceModule> adm);
  ~DeviceManager();
  DeviceManager(const DeviceManager&) = delete;
  DeviceManager& operator=(const DeviceManager&) = delete;

  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm() const { return m_pxAdm; }

  // The module index of the default device, or -1.
  int osxlinDefaultPlayoutDevice() const;
  int osxlinDefaultRecordDevice() const;
  std::vector<std::string> playoutDevices() const;
  std::vector<std::string> recordDevices() const;
  int playoutDevice() const;
  int recordDevice() const;
  int defaultPlayoutDevice() const;
  int defaultRecordDevice() const;
  // Opening a device stops the module's stream, chooses, initialises and
  // (with `start`) starts it again, on the voice engine's thread, which also
  // carries the call's packets: a slow source takes seconds to come back,
  // and the application chooses the same devices again and again (each
  // window's reset, each restart). The device already open (same index,
  // same name, initialised) is kept as it is, only started when asked.
  void setPlayoutDevice(int index, bool start);
  void setRecordDevice(int index, bool start);
  unsigned micVolume() const;
  unsigned speakerVolume() const;
  void setMicVolume(unsigned volume);
  void setSpeakerVolume(unsigned volume);
  void pinDefaultPlayoutDevice(bool) {}
  void setIgnoredPlayoutDeviceName(const std::string&) {}

  // The index conversions, given D (the default's module index, or -1).
  static int publicToModule(int index, int defaultModuleIndex);
  static int moduleToPublic(int index, int defaultModuleIndex);
  static unsigned deviceToPublicVolume(uint32_t value, uint32_t max);
  static uint32_t publicToDeviceVolume(unsigned value, uint32_t max);

private:
  void init();
  int defaultIndex(bool playout) const;
  std::vector<std::string> names(bool playout) const;
  void select(bool playout, int index, bool start);
  uint32_t maxVolume(bool mic) const;

  rtc::scoped_refptr<webrtc::AudioDeviceModule> m_pxAdm;
  int32_t m_iPlayoutDevice = -1;
  int32_t m_iRecordDevice = -1;
  // The device each stream was last opened on (module index and name).
  struct Open {
    int32_t index = -1;
    std::string name;
  };
  Open m_xOpenPlayout, m_xOpenRecord;
};

} // namespace VoE
} // namespace kvx
