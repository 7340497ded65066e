/*
 * Opens and controls the playback and recording devices of one WebRTC audio device module. Callers
 * use public indexes, converted through D, the default's module index, which is worked out from
 * the current device names on each use. What is kept is the chosen module index and the last
 * opened device of each stream. Every choice goes through select(), which reopens a stream only
 * when the device differs or is not initialised. Without a module, queries give empty lists, -1 or
 * 0, and setters do nothing.
 */
#include "VoE/DeviceManager.h"

#include "Log/Log.h"

#include <cstring>

namespace kvx {
namespace VoE {

DeviceManager::DeviceManager() : m_pxAdm(webrtc::AudioDeviceModule::Create()) {
  init();
}

DeviceManager::DeviceManager(rtc::scoped_refptr<webrtc::AudioDeviceModule> adm)
    : m_pxAdm(std::move(adm)) {
  init();
}

// Failures are only logged and the object is still built, so the other methods have to test for a
// null module.
void DeviceManager::init() {
  if (!m_pxAdm) {
    VXLOG(Log::FLT, "Failed to create AudioDeviceModule");
    return;
  }
  if (m_pxAdm->Init() != 0) VXLOG(Log::FLT, "AudioDeviceModule initialization error");
}

// The streams are stopped and the callback removed before Terminate(), so no audio is delivered to
// a receiver that may be going away. Holders of adm() can keep the module object alive beyond
// this.
DeviceManager::~DeviceManager() {
  if (m_pxAdm && m_pxAdm->Initialized()) {
    m_pxAdm->StopRecording();
    m_pxAdm->StopPlayout();
    m_pxAdm->RegisterAudioCallback(nullptr);
    m_pxAdm->Terminate();
  }
  m_pxAdm = nullptr;
}

std::vector<std::string> DeviceManager::names(bool playout) const {
  std::vector<std::string> out;
  if (!m_pxAdm) return out;
  const int count = playout ? m_pxAdm->PlayoutDevices() : m_pxAdm->RecordingDevices();
  char name[webrtc::AudioDeviceModule::kAdmMaxDeviceNameSize];
  char guid[webrtc::AudioDeviceModule::kAdmMaxGuidSize];
  for (int i = 0; i < count; ++i) {
    // Cleared for each device, so a failed query does not repeat the previous name. Each device
    // adds an entry, which keeps the position equal to the module index.
    std::memset(name, 0, sizeof(name));
    std::memset(guid, 0, sizeof(guid));
    if (playout)
      m_pxAdm->PlayoutDeviceName(static_cast<uint16_t>(i), name, guid);
    else
      m_pxAdm->RecordingDeviceName(static_cast<uint16_t>(i), name, guid);
    name[sizeof(name) - 1] = 0; // a module that fills all 128 bytes still ends here
    out.emplace_back(name);
  }
  return out;
}

// Entry 0 is taken to describe the default, with the real device's name inside its own. For
// "default: B", "A", "B" the result is 2; -1 means no match.
int DeviceManager::defaultIndex(bool playout) const {
  auto all = names(playout);
  if (all.empty()) return -1;
  for (size_t i = 1; i < all.size(); ++i)
    if (all[0].find(all[i]) != std::string::npos) return static_cast<int>(i);
  return -1;
}

int DeviceManager::osxlinDefaultPlayoutDevice() const {
  return defaultIndex(true);
}
int DeviceManager::osxlinDefaultRecordDevice() const {
  return defaultIndex(false);
}

// The default is moved to the front, so indexes from D on shift up by one. With D = 3, public 0,
// 1, 2, 3, 4 become module 3, 1, 2, 4, 5.
int DeviceManager::publicToModule(int index, int d) {
  if (d < 1) return index;
  if (index == 0) return d;
  return index >= d ? index + 1 : index;
}

// The way back for module indexes from 1 up: with D = 3, module 3, 1, 2, 4 become 0, 1, 2, 3. A
// negative index stays as it is.
int DeviceManager::moduleToPublic(int index, int d) {
  if (d < 1 || index < 0) return index;
  if (index == d) return 0;
  return index < d ? index : index - 1;
}

// With a default found, the order matches publicToModule(): "default: B", "A", "B", "C" give B, A,
// C, so public 2 is module 3. Fewer than two entries mean there is no device besides entry 0.
std::vector<std::string> DeviceManager::playoutDevices() const {
  auto all = names(true);
  std::vector<std::string> out;
  if (all.size() < 2) return out;
  int d = defaultIndex(true);
  if (d >= 1) out.push_back(all[static_cast<size_t>(d)]);
  for (size_t i = 1; i < all.size(); ++i)
    if (static_cast<int>(i) != d) out.push_back(all[i]);
  return out;
}

std::vector<std::string> DeviceManager::recordDevices() const {
  auto all = names(false);
  std::vector<std::string> out;
  if (all.size() < 2) return out;
  int d = defaultIndex(false);
  if (d >= 1) out.push_back(all[static_cast<size_t>(d)]);
  for (size_t i = 1; i < all.size(); ++i)
    if (static_cast<int>(i) != d) out.push_back(all[i]);
  return out;
}

// D is worked out again here, so the answer follows a change of the system default made after the
// choice.
int DeviceManager::playoutDevice() const {
  if (m_iPlayoutDevice < 0) return -1;
  return moduleToPublic(m_iPlayoutDevice, osxlinDefaultPlayoutDevice());
}

int DeviceManager::recordDevice() const {
  if (m_iRecordDevice < 0) return -1;
  return moduleToPublic(m_iRecordDevice, osxlinDefaultRecordDevice());
}

int DeviceManager::defaultPlayoutDevice() const {
  return !m_pxAdm || m_pxAdm->PlayoutDevices() < 1 ? -1 : 0;
}

int DeviceManager::defaultRecordDevice() const {
  return !m_pxAdm || m_pxAdm->RecordingDevices() < 1 ? -1 : 0;
}

void DeviceManager::select(bool playout, int index, bool start) {
  if (!m_pxAdm) return;
  const int d = defaultIndex(playout);
  // A reference, so the conversion and the fallback below change the member even when nothing gets
  // opened.
  int32_t& stored = playout ? m_iPlayoutDevice : m_iRecordDevice;
  stored = publicToModule(index, d);
  const int count = playout ? m_pxAdm->PlayoutDevices() : m_pxAdm->RecordingDevices();
  // An index past the end, perhaps from a list read before a device was unplugged, falls back to
  // the default, or to -1 when there is none.
  if (stored >= count) stored = d;
  if (stored < 0) return;
  const char* what = playout ? "playout" : "record";
  Open& open = playout ? m_xOpenPlayout : m_xOpenRecord;
  const std::vector<std::string> all = names(playout);
  const std::string name =
      static_cast<size_t>(stored) < all.size() ? all[static_cast<size_t>(stored)] : std::string();
  const bool initialised =
      playout ? m_pxAdm->PlayoutIsInitialized() : m_pxAdm->RecordingIsInitialized();
  // The name is compared too, as the same index can mean another device after one was plugged in
  // or removed.
  if (initialised && open.index == stored && open.name == name) {
    const bool running = playout ? m_pxAdm->Playing() : m_pxAdm->Recording();
    if (!start || running) {
      VXLOGS(Log::DBG, "The " << what << " device [" << name << "] is already open");
      return;
    }
    const int r = playout ? m_pxAdm->StartPlayout() : m_pxAdm->StartRecording();
    if (r != 0)
      VXLOGS(Log::FLT,
             (playout ? "Failed to start playout (code=" : "Failed to start recording (code=")
                 << r << ")");
    return;
  }
  int r;
  if (playout) {
    // WebRTC modules refuse a new device while the stream is initialised, so it is stopped first.
    m_pxAdm->StopPlayout();
    r = m_pxAdm->SetPlayoutDevice(static_cast<uint16_t>(stored));
  } else {
    m_pxAdm->StopRecording();
    r = m_pxAdm->SetRecordingDevice(static_cast<uint16_t>(stored));
  }
  // Only a device chosen and initialised counts as open: anything else is
  // tried again at the next choice.
  open = Open();
  // Kept apart because r is overwritten by the initialisation below.
  const bool chosen = r == 0;
  if (!chosen)
    VXLOGS(Log::FLT,
           "Failed to set " << what << " device with idx=" << stored << " (code=" << r << ")");
  r = playout ? m_pxAdm->InitPlayout() : m_pxAdm->InitRecording();
  if (r != 0)
    VXLOGS(Log::FLT, (playout ? "Failed to init playout (code=" : "Failed to init recording (code=")
                         << r << ")");
  else if (chosen)
    open = Open{stored, name};
  if (start) {
    r = playout ? m_pxAdm->StartPlayout() : m_pxAdm->StartRecording();
    if (r != 0)
      VXLOGS(Log::FLT,
             (playout ? "Failed to start playout (code=" : "Failed to start recording (code=")
                 << r << ")");
  }
}

void DeviceManager::setPlayoutDevice(int index, bool start) {
  select(true, index, start);
}
void DeviceManager::setRecordDevice(int index, bool start) {
  select(false, index, start);
}

// Needs a module; the volume methods test for one before they call. A result of 0 means the
// maximum is unknown.
uint32_t DeviceManager::maxVolume(bool mic) const {
  uint32_t max = 0;
  int r = mic ? m_pxAdm->MaxMicrophoneVolume(&max) : m_pxAdm->MaxSpeakerVolume(&max);
  if (r != 0 || max == 0) {
    VXLOGS(Log::FLT, "Failed to get" << (mic ? "record" : "playout") << " device max volume");
    return 0;
  }
  return max;
}

// A max of 0 is answered first, as it cannot be divided by. The product is formed in 64 bits
// because value * 255 can exceed 32.
unsigned DeviceManager::deviceToPublicVolume(uint32_t value, uint32_t max) {
  if (max == 0) return 0;
  if (value >= max) return 255;
  return static_cast<unsigned>((static_cast<uint64_t>(value) * 255 + 127) / max);
}

// Adding 127, half of 255, rounds to the nearest step: with max 100, value 129 gives 13027 / 255 =
// 51, where plain division gives 50.
uint32_t DeviceManager::publicToDeviceVolume(unsigned value, uint32_t max) {
  return static_cast<uint32_t>((static_cast<uint64_t>(value) * max + 127) / 255);
}

unsigned DeviceManager::micVolume() const {
  if (!m_pxAdm) return 0;
  uint32_t v = 0;
  m_pxAdm->MicrophoneVolume(&v);
  return deviceToPublicVolume(v, maxVolume(true));
}

unsigned DeviceManager::speakerVolume() const {
  if (!m_pxAdm) return 0;
  uint32_t v = 0;
  m_pxAdm->SpeakerVolume(&v);
  return deviceToPublicVolume(v, maxVolume(false));
}

void DeviceManager::setMicVolume(unsigned volume) {
  if (!m_pxAdm) return;
  if (m_pxAdm->SetMicrophoneVolume(publicToDeviceVolume(volume, maxVolume(true))) != 0)
    VXLOG(Log::WRN, "Failed to set microphone volume");
}

void DeviceManager::setSpeakerVolume(unsigned volume) {
  if (!m_pxAdm) return;
  if (m_pxAdm->SetSpeakerVolume(publicToDeviceVolume(volume, maxVolume(false))) != 0)
    VXLOG(Log::WRN, "Failed to set speaker volume");
}

} // namespace VoE
} // namespace kvx
