/*
 * Keeps the meeting's microphone, speakers, headset and camera in line with the saved preferences
 * and the user's choices. ResetAudioAndRecDevices refreshes the device lists, takes devices and
 * volumes from the audio preferences, passes them to the session's voice feature and saves the
 * resulting volumes. With a session, a change of audio device ends in UpdateInCallHIDDevice, so
 * that the headset follows the device in use. For video, ResetCaptureDevice fills
 * m_captureDevices, which the look-ups by id depend on, and a newly selected camera gets its own
 * saved settings applied.
 */
#include "UI/handlers/UIUtil.h"

#include "Log/Log.h"
#include "Mootline/Devices.h"
#include "Mootline/Mootline.h"
#include "SDK/SdkAPI.h"
#include "UIValue/TextConvert.h"
#include "Utils/DeviceNames.h"
#include "ViE/Types.h"
#include "VideoLib/HIDController.h"
#include "VideoLib/VideoCaptureManager.h"
#include "preferences.h"

namespace {

const char16_t kSameAsSystem[] = u"Same as System";
const int kMinVolume = 30;
const int kMaxVolume = 100;

typedef boost::shared_ptr<tvrq::meeting::MeetingSession> SessionPtr;

// The raw pointer comes from the session, so callers hold the SessionPtr in a local for as long as
// they use it. No session gives null.
tvrq::meeting::MeetingVoIPFeature* audioOf(const SessionPtr& session) {
  return session ? session->voip() : nullptr;
}

AppPreferences& preferences() {
  return Util::Singleton<AppPreferences>::instance();
}

VideoLib::HIDController* headset() {
  return VideoLib::HIDController::instance();
}

VideoLib::VideoCaptureManager* captureManager() {
  return VideoLib::VideoCaptureManager::instance();
}

// A value's integer when it holds one (booleans count), else `otherwise`.
int integerOf(const sciter::value& v, int otherwise) {
  if (v.is_int() || v.is_bool()) return static_cast<int>(static_cast<int32_t>(v.raw_data()));
  return otherwise;
}

std::wstring wide(const std::string& utf8) {
  return aux::conv_u2w(aux::conv_utf2u(utf8));
}

// The meeting client's configuration, which lists the devices the engine
// uses by index.
boost::shared_ptr<tvrq::meeting::MeetingConfiguration> configuration() {
  boost::shared_ptr<tvrq::meeting::MeetingClient> client = SdkAPI::instance()->meetingClient();
  return client ? client->configuration() : nullptr;
}

} // namespace

AudioSession::AudioSession() : m_recordingVolume(100), m_playbackVolume(100) {
  ResetAudioAndRecDevices(kSameAsSystem);
}

AudioSession::~AudioSession() {}

bool AudioSession::FindAudioDevice(const std::vector<std::string>& list, const std::string& name) {
  return Utils::matchDeviceName(list, name) >= 0;
}

bool AudioSession::ResetAudioAndRecDevices(const std::u16string& defaultName) {
  os::devices()->RefreshAudioDevices();
  const std::vector<std::string> playout = os::devices()->GetPlayoutAudioDevices();
  const std::vector<std::string> record = os::devices()->GetRecordAudioDevices();

  VideoLib::HIDController* hid = headset();
  hid->enumerate();
  const std::vector<VideoLib::DeviceInfo> headsets = hid->getDevices(false);
  // Only a single headset is picked on its own. With none or several, product id 0 is passed, the
  // value that the look-ups below treat as no device.
  hid->selectDevice(headsets.size() == 1 ? headsets.front().productId : 0);

  // This comes after the headset choice but before the preferences are read, so a machine lacking
  // either kind of device keeps its saved names and volumes.
  if (playout.empty() || record.empty()) return false;

  sciter::value group = preferences().getProperty(u"audio");
  // A missing or malformed group becomes an empty map, so that the volumes can be written into it
  // below.
  if (!group.has_keys()) group = sciter::value::make_map();
  const std::string mic = json::to_string(group.get_item("mic"));
  const std::string speakers = json::to_string(group.get_item("speakers"));
  // A saved name is used only while such a device is present. The fallback is not written to the
  // preferences, so the saved device is chosen again by a later reset once it is back.
  const std::u16string recordChoice =
      FindAudioDevice(record, mic) ? aux::conv_utf2u(mic) : defaultName;
  const std::u16string playoutChoice =
      FindAudioDevice(playout, speakers) ? aux::conv_utf2u(speakers) : defaultName;
  SetRecordDeviceByName(recordChoice);
  SetPlaybackDeviceByName(playoutChoice);

  const SessionPtr session = SdkAPI::session();
  tvrq::meeting::MeetingVoIPFeature* audio = audioOf(session);

  int mic_volume = integerOf(group.get_item("mic_volume"), -1);
  // A saved 130 becomes 100. A missing or non-integer value reads as -1 and, like any negative
  // one, is replaced with the engine's current level when there is a session.
  if (mic_volume > kMaxVolume) mic_volume = kMaxVolume;
  if (mic_volume < 0 && audio) mic_volume = audio->getRecordVolume();
  SetRecordingVolume(mic_volume);
  group.set_item("mic_volume", sciter::value(mic_volume));

  int speakers_volume = integerOf(group.get_item("speakers_volume"), -1);
  if (speakers_volume > kMaxVolume) speakers_volume = kMaxVolume;
  // The speakers fall back to the system mixer's level and not the engine's, so this step needs no
  // session.
  if (speakers_volume < 0) speakers_volume = os::LoadMixerState();
  SetPlaybackVolume(speakers_volume);
  group.set_item("speakers_volume", sciter::value(speakers_volume));

  // Both filters are off when their key is missing. The modes match those in setNoiseSuppression
  // and setAutomaticGainControl, so a reset and a later toggle give the same processing.
  if (audio) {
    audio->enableNoiseSuppression(integerOf(group.get_item("noise_suppression"), 0) != 0,
                                  kvx::VoE::VQEConfig::NsModerate);
    audio->enableAutomaticGainControl(integerOf(group.get_item("adjust"), 0) != 0,
                                      kvx::VoE::VQEConfig::AgcDigital);
  }
  // The whole group goes back: the volumes as resolved above, the other keys as they were read.
  preferences().setProperty(u"audio", group);
  return true;
}

bool AudioSession::HasAudioAndRecDevices() {
  os::devices()->RefreshAudioDevices();
  return !os::devices()->GetPlayoutAudioDevices().empty() &&
         !os::devices()->GetRecordAudioDevices().empty();
}

void AudioSession::SetPlaybackDeviceByName(const std::u16string& name) {
  const SessionPtr session = SdkAPI::session();
  tvrq::meeting::MeetingVoIPFeature* audio = audioOf(session);
  if (!audio) return;
  // The default device's real name goes along because the choice may be the "Same as System"
  // label, which names no device.
  audio->setPlayoutDeviceByName(aux::conv_u2utf(name),
                                aux::conv_u2utf(os::devices()->GetDefaultPlayoutDeviceName()));
  // Has to follow the switch, since it asks the engine which playout device is now in use.
  UpdatePlaybackHIDDevice();
}

void AudioSession::SetRecordDeviceByName(const std::u16string& name) {
  const SessionPtr session = SdkAPI::session();
  tvrq::meeting::MeetingVoIPFeature* audio = audioOf(session);
  if (!audio) return;
  audio->setRecordDeviceByName(aux::conv_u2utf(name),
                               aux::conv_u2utf(os::devices()->GetDefaultRecordDeviceName()));
  UpdateRecordHIDDevice();
}

void AudioSession::SetPlaybackVolume(int volume) {
  // Zero is ignored, so the engine and m_playbackVolume both keep their last level; the recording
  // setter has no such rule.
  if (volume == 0) return;
  m_playbackVolume = volume;
  const SessionPtr session = SdkAPI::session();
  if (tvrq::meeting::MeetingVoIPFeature* audio = audioOf(session)) audio->setPlayoutVolume(volume);
}

void AudioSession::SetRecordingVolume(int volume) {
  m_recordingVolume = volume;
  const SessionPtr session = SdkAPI::session();
  if (tvrq::meeting::MeetingVoIPFeature* audio = audioOf(session)) audio->setRecordVolume(volume);
}

int AudioSession::GetRecordingVolume() {
  return m_recordingVolume;
}

int AudioSession::GetPlaybackVolume() {
  return m_playbackVolume;
}

int AudioSession::GetMinRecordingVolume() {
  return kMinVolume;
}

int AudioSession::GetMinPlaybackVolume() {
  return kMinVolume;
}

void AudioSession::setNoiseSuppression(bool on) {
  const SessionPtr session = SdkAPI::session();
  if (tvrq::meeting::MeetingVoIPFeature* audio = audioOf(session))
    audio->enableNoiseSuppression(on, kvx::VoE::VQEConfig::NsModerate);
}

void AudioSession::setAutomaticGainControl(bool on) {
  const SessionPtr session = SdkAPI::session();
  if (tvrq::meeting::MeetingVoIPFeature* audio = audioOf(session))
    audio->enableAutomaticGainControl(on, kvx::VoE::VQEConfig::AgcDigital);
}

void AudioSession::setVoiceEngineActivated(bool on) {
  const SessionPtr session = SdkAPI::session();
  if (tvrq::meeting::MeetingVoIPFeature* audio = audioOf(session))
    audio->setVoiceEngineActivated(on);
}

bool AudioSession::getVoiceEngineActivated() {
  const SessionPtr session = SdkAPI::session();
  tvrq::meeting::MeetingVoIPFeature* audio = audioOf(session);
  return audio && audio->getVoiceEngineActivated();
}

// Finds out whether the speakers in use belong to a headset: the engine gives an index, the
// configuration turns it into a name, and the headset controller looks that name up. Product id 0
// in the result means no headset matched.
void AudioSession::UpdatePlaybackHIDDevice() {
  const SessionPtr session = SdkAPI::session();
  tvrq::meeting::MeetingVoIPFeature* audio = audioOf(session);
  if (!audio) return;
  std::string name;
  if (boost::shared_ptr<tvrq::meeting::MeetingConfiguration> c = configuration()) {
    const int count = c->getNumberOfPlayoutDevices();
    const int index = audio->getPlayoutDevice();
    // An index outside the list, such as -1, leaves the name empty instead of reading past the
    // configuration's devices.
    if (index >= 0 && index < count) name = c->getPlayoutDeviceAtIndex(static_cast<size_t>(index));
  }
  headset()->setPlayoutDevice(headset()->getDevice(wide(name), false).productId != 0);
  UpdateInCallHIDDevice();
}

void AudioSession::UpdateRecordHIDDevice() {
  const SessionPtr session = SdkAPI::session();
  tvrq::meeting::MeetingVoIPFeature* audio = audioOf(session);
  if (!audio) return;
  std::string name;
  if (boost::shared_ptr<tvrq::meeting::MeetingConfiguration> c = configuration()) {
    const int count = c->getNumberOfRecordDevices();
    const int index = audio->getRecordDevice();
    if (index >= 0 && index < count) name = c->getRecordDeviceAtIndex(static_cast<size_t>(index));
  }
  headset()->setRecordingDevice(headset()->getDevice(wide(name), false).productId != 0);
  UpdateInCallHIDDevice();
}

// Either role, speakers or microphone, is enough to put the headset in call, but only while a VoIP
// call is active. When it has neither role, its state is reset, so both update methods call this
// after setting their flag.
void AudioSession::UpdateInCallHIDDevice() {
  VideoLib::HIDController* hid = headset();
  if (hid->isPlayoutDevice() || hid->isRecordingDevice()) {
    const SessionPtr session = SdkAPI::session();
    tvrq::meeting::MeetingVoIPFeature* audio = audioOf(session);
    if (audio && audio->isVoIPCallActive()) hid->setInCall(true);
  } else {
    hid->reset();
  }
}

std::vector<kvx::ViE::Device> AudioSession::DiscoverCaptureDevices() {
  return captureManager()->GetCaptureDevices();
}

std::vector<kvx::ViE::Device> AudioSession::GetCaptureDevices() {
  return m_captureDevices;
}

// Searches the list taken by the last ResetCaptureDevice, so nothing is found before that. On
// failure `device` is left untouched, which ResetCaptureDevice relies on for its fallback.
bool AudioSession::FindCaptureDevice(const std::u16string& id, kvx::ViE::Device& device) {
  if (m_captureDevices.empty()) return false;
  const std::string wanted = aux::conv_u2utf(id);
  for (const kvx::ViE::Device& d : m_captureDevices) {
    if (d.id() == wanted) {
      device = d;
      return true;
    }
  }
  VXLOGS(Log::WRN, "Capture device id " << wanted << " not found");
  return false;
}

void AudioSession::SelectCaptureDevice(const kvx::ViE::Device& device) {
  VXLOGS(Log::EVT, "Select capture device " << device.id());
  const std::u16string id = aux::conv_utf2u(device.id());
  // Selecting the current camera again does nothing, so settings changed for it meanwhile are not
  // applied by this call.
  if (id == m_selectedCaptureDeviceId) return;
  ApplyVideoCaptureSettings(device, LoadVideoCaptureSettings(device));
  m_selectedCaptureDeviceId = id;
  headset()->setVideoDevice(headset()->getDevice(wide(device.name()), false).productId != 0);
}

void AudioSession::SelectCaptureDevice(const std::u16string& id) {
  kvx::ViE::Device device;
  if (FindCaptureDevice(id, device))
    SelectCaptureDevice(device);
  else
    VXLOGS(Log::WRN, "Unknown device was not selected: " << aux::conv_u2utf(id));
}

void AudioSession::ResetCaptureDevice() {
  VXLOG(Log::EVT, "Reset Capture Devices");
  m_captureDevices = DiscoverCaptureDevices();
  VXLOG(Log::INF, ">> List returned by DiscoverCaptureDevices");
  for (const kvx::ViE::Device& d : m_captureDevices)
    VXLOG(Log::INF, "- capture device %s", d.name().c_str());
  const std::string saved = json::to_string(preferences().getProperty(u"video.device_id"));
  VXLOGS(Log::EVT, "Saved Capture Device: " << saved);
  kvx::ViE::Device candidate;
  // The first camera is the fallback, and its id is stored when nothing was saved. A saved camera
  // that is merely unplugged keeps its preference, so a later reset can choose it again.
  if (!m_captureDevices.empty()) {
    candidate = m_captureDevices.front();
    if (saved.empty()) preferences().setProperty(u"video.device_id", json::to_val(candidate.id()));
  }
  if (!FindCaptureDevice(aux::conv_utf2u(saved), candidate))
    VXLOG(Log::EVT, "Saved capture device not found. Use default.");
  SelectCaptureDevice(candidate);
}

std::u16string AudioSession::GetSelectedCaptureDeviceID() {
  return m_selectedCaptureDeviceId;
}

// The first record whose device_id matches wins. Entries that are no maps or have no id are
// skipped, and no match returns the default settings.
VideoCaptureSettings AudioSession::LoadVideoCaptureSettings(const kvx::ViE::Device& device) {
  VideoCaptureSettings settings;
  const sciter::value all = preferences().getProperty(u"video.camera_settings");
  if (!all.is_array()) return settings;
  for (size_t i = 0; i < all.length(); ++i) {
    const sciter::value record = all.get_item(i);
    if (record.is_undefined() || !record.has_keys()) continue;
    const sciter::value id = record.get_item("device_id");
    if (id.is_undefined()) continue;
    if (json::to_string(id) != device.id()) continue;
    const sciter::value quality = record.get_item("quality_type");
    // A missing quality counts as 1, while one that is present but holds no integer counts as 0.
    settings.quality_type = quality.is_undefined() ? 1 : integerOf(quality, 0);
    const sciter::value capability = record.get_item("custom_capability");
    if (!capability.is_undefined()) settings.custom_capability = json::to_string(capability);
    const sciter::value enabled = record.get_item("custom_capability_enabled");
    // Type 2 stands only with a non-empty custom capability and a non-zero enabled flag. A record
    // with type 2 and a capability but no flag is therefore loaded as type 1.
    if (settings.quality_type == 2 &&
        (settings.custom_capability.empty() || enabled.is_undefined() || !integerOf(enabled, 0)))
      settings.quality_type = 1;
    return settings;
  }
  return settings;
}

void AudioSession::ApplyVideoCaptureSettings(const kvx::ViE::Device& device,
                                             const VideoCaptureSettings& settings) {
  kvx::ViE::DevCapability capability;
  // Only type 2 looks up a capability; the other types pass a default-constructed one. Type 0 asks
  // for 640 by 480, and all others, type 2 included, for 1280 by 720.
  if (!settings.custom_capability.empty() && settings.quality_type == 2)
    capability = captureManager()->FindCapability(device, settings.custom_capability);
  if (settings.quality_type == 0)
    captureManager()->SetResolution(640, 480);
  else
    captureManager()->SetResolution(VideoLib::VideoSize1280x720);
  captureManager()->SetCaptureDevice(device, capability);
}
