/*
 * Scripts call in by name through on_script_call, and the methods behind its table work on three
 * stores of state: the saved preferences (with the proxy settings beside them), the audio session
 * and the process's capture manager. Answers go back as the call's result, while changes and
 * camera events leave as host events through raise(). A preview that really adds a capture user is
 * counted in m_previewStarts, and both detached() and the destructor stop previews until that
 * count is back at zero. First frames arrive on another thread and are posted to the main one
 * before they become an event.
 */
#include "UI/handlers/PreferencesUI.h"

#include "Log/Log.h"
#include "Mootline/Mootline.h"
#include "Mootline/Posting.h"
#include "Mootline/Utils/ProxySettings.h"
#include "SDK/SdkAPI.h"
#include "UI/IAppUI.h"
#include "UI/IUserInterfaceHost.h"
#include "UI/handlers/DeviceValues.h"
#include "UI/handlers/ScriptMethods.h"
#include "UI/handlers/UIUtil.h"
#include "UIValue/TextConvert.h"
#include "ViE/PostProcessing.h"
#include "ViE/Types.h"
#include "VideoLib/VideoCaptureManager.h"
#include "preferences.h"

#include <algorithm>

using devicevalues::hasIntegerData;
using devicevalues::integerOf;
using sciter::value;

namespace {

// StartPreview and StopPreview look the local stream up by this id and onStreamFirstFrame compares
// sources with it, so the three must agree.
const unsigned kLocalStream = 256;
// The video-effects add-on's channel.
const char kEffectsChannel[] = "prod_qzv_video_effects";

AppPreferences& preferencesStore() {
  return Util::Singleton<AppPreferences>::instance();
}

VideoLib::VideoCaptureManager* captures() {
  return VideoLib::VideoCaptureManager::instance();
}

// Asked for anew at each use, not cached. It is null when the application UI does not exist or has
// no session yet, so callers test it first.
boost::shared_ptr<AudioSession> preferencesAudioSession() {
  IAppUI* ui = IAppUI::instance();
  return ui ? ui->getAudioSession() : boost::shared_ptr<AudioSession>();
}

// The script value's text (UTF-16).
std::u16string textOf(const value& v) {
  return aux::conv_utf2u(json::to_string(v));
}

// True for non-zero integer data, false for zero, true when the value holds
// none (a text, say).
bool switchOf(const value& v) {
  return hasIntegerData(v) ? integerOf(v) != 0 : true;
}

// Keeps a volume within 0..100: -5 becomes 0 and 130 becomes 100.
int clampVolume(int v) {
  return std::max(0, std::min(100, v));
}

// The payload shared by the audio and video "preferences.changed" events. The value goes out just
// as the script passed it, not as the session took it.
value changed(const value& name, const value& v) {
  value data = value::make_map(2);
  data.set_item("name", name);
  data.set_item("value", v);
  return data;
}

} // namespace

CPreferencesUI::CPreferencesUI(IUserInterfaceHost* host)
    : m_host(host), m_previewStarts(0), m_alive(std::make_shared<int>(0)) {}

CPreferencesUI::~CPreferencesUI() {
  // Also when the host never called detached(): no stream may call a
  // handler that is gone, and no capture user may outlive it.
  video::video_stream::unsubscribe_from(this);
  // StopPreview lowers the count by one on each pass, which ends the loop. After detached() the
  // count is already 0 and nothing runs here.
  while (m_previewStarts > 0)
    StopPreview();
}

// Events raised after detached() has cleared the host are dropped silently.
void CPreferencesUI::raise(const char16_t* name, const value& data) {
  if (m_host) m_host->SendEvent(name, data);
}

bool CPreferencesUI::on_script_call(HELEMENT, const char* name, unsigned argc, const value* argv,
                                    value& result) {
  typedef CPreferencesUI P;
  // Built once, on the first call, and shared by the handlers of every window: the table holds
  // method pointers and the instance comes in as *this. The quoted names are what the scripts
  // call, so renaming one breaks its callers.
  static const ScriptMethods<P> methods{
      method<&P::UILoadPreferences>("loadPreferences"),
      method<&P::UISavePreferences>("savePreferences"),
      method<&P::UIOnAudioParameterChanged>("onAudioParameterChanged"),
      method<&P::UIOnVideoParameterChanged>("onVideoParameterChanged"),
      method<&P::UIPreviewControl>("previewControl"),
      method<&P::UIGetVideoDevices>("getVideoDevices"),
      method<&P::UIGetSelectedCaptureDeviceId>("getSelectedCaptureDeviceId"),
      method<&P::UIGetCaptureCapabilities>("getCaptureCapabilities"),
      method<&P::UISelectCapability>("selectCapability"),
      method<&P::UISelectQuality>("selectQuality"),
      method<&P::UIGetCurrentQuality>("getCurrentQuality"),
      method<&P::UISelectVideoBackground>("selectVideoBackground"),
  };
  return methods.call(*this, name, argc, argv, result);
}

// ---- preferences ----

void CPreferencesUI::GetVolumes(int& microphone, int& speakers) {
  // A stored volume wins if it is an integer of 0 or more, cut to 100. A missing or negative one
  // gives way to the session's live volume, so -1 stored with a live 40 shows 40. Without a
  // session the panel shows 0.
  const value mic = preferencesStore().getProperty(u"audio.mic_volume");
  if (mic.is_int() && integerOf(mic) >= 0) {
    microphone = std::min(100, integerOf(mic));
  } else {
    boost::shared_ptr<AudioSession> audio = preferencesAudioSession();
    microphone = audio ? clampVolume(audio->GetRecordingVolume()) : 0;
  }
  const value spk = preferencesStore().getProperty(u"audio.speakers_volume");
  if (spk.is_int() && integerOf(spk) >= 0) {
    speakers = std::min(100, integerOf(spk));
  } else {
    // The speakers fall back on the system mixer, not on the session. A negative mixer state means
    // no reading and shows as 0.
    const int mixer = os::LoadMixerState();
    speakers = mixer >= 0 ? std::min(100, mixer) : 0;
  }
}

// The section name is used directly as the preference path. Sections other than "connection" and
// "audio" come back just as stored.
value CPreferencesUI::UILoadPreferences(const value& section) {
  const std::u16string path = textOf(section);
  // A copy: what is added below must not reach the stored document.
  value result = preferencesStore().getProperty(path).isolate();
  if (path == u"connection") {
    ProxySettings* proxy = ProxySettings::instance();
    // The proxy settings are one shared object, so they are loaded again before their fields are
    // laid over the section's copy.
    proxy->Load();
    result.set_item("proxy_type", value(proxy->proxyType));
    result.set_item("host", value(proxy->host));
    result.set_item("port", value(proxy->port));
  } else if (path == u"audio") {
    int microphone = 0, speakers = 0;
    GetVolumes(microphone, speakers);
    result.set_item("mic_volume", value(microphone));
    result.set_item("speakers_volume", value(speakers));
  }
  return result;
}

// The "connection" section does not go into the preference store: its three known fields go to the
// proxy settings and other keys in the data are ignored. Any other section is stored under its own
// path, as a copy detached from the script's value.
value CPreferencesUI::UISavePreferences(const value& section, const value& data) {
  const std::u16string path = textOf(section);
  if (path == u"connection") {
    // The stored section first: its authentication settings are written
    // back with the three fields the panel edits.
    ProxySettings* proxy = ProxySettings::instance();
    proxy->Load();
    // Type and port fall back to 0 when the panel sends no usable integer.
    proxy->proxyType = integerOf(data.get_item("proxy_type"), 0);
    proxy->host = textOf(data.get_item("host"));
    proxy->port = integerOf(data.get_item("port"), 0);
    proxy->Save();
  } else {
    preferencesStore().setPropertySafe(path, data.isolate());
  }
  preferencesStore().save();
  return value();
}

// ---- parameters ----

value CPreferencesUI::UIOnAudioParameterChanged(const value& name, const value& v) {
  // This applies a change to the running session at once and writes nothing to the preference
  // store itself; keeping the value is the job of savePreferences. With no session, neither the
  // setter nor the event below happens.
  boost::shared_ptr<AudioSession> audio = preferencesAudioSession();
  if (!audio) return value();
  const std::string parameter = json::to_string(name);
  if (parameter == "noise_suppression")
    audio->setNoiseSuppression(switchOf(v));
  else if (parameter == "adjust")
    audio->setAutomaticGainControl(switchOf(v));
  else if (parameter == "mic")
    audio->SetRecordDeviceByName(textOf(v));
  else if (parameter == "speakers")
    audio->SetPlaybackDeviceByName(textOf(v));
  else if (parameter == "mic_volume")
    audio->SetRecordingVolume(integerOf(v, 50));
  else if (parameter == "speakers_volume")
    audio->SetPlaybackVolume(integerOf(v, 50));
  // Raised after the setter call, and for a name matched by none of the branches too, so listeners
  // also hear of parameters that the session does not handle here.
  raise(u"audio.preferences.changed", changed(name, v));
  return value();
}

value CPreferencesUI::UIOnVideoParameterChanged(const value& name, const value& v) {
  boost::shared_ptr<AudioSession> audio = preferencesAudioSession();
  if (!audio) return value();
  // "device" is the one name acted on here. Other names pass straight to the event, for listeners
  // to handle.
  if (json::to_string(name) == "device") audio->SelectCaptureDevice(textOf(v));
  raise(u"video.preferences.changed", changed(name, v));
  return value();
}

// ---- cameras ----

value CPreferencesUI::UIGetVideoDevices() {
  boost::shared_ptr<AudioSession> audio = preferencesAudioSession();
  if (!audio) return value();
  audio->ResetCaptureDevice();
  const std::vector<kvx::ViE::Device> devices = audio->GetCaptureDevices();
  // No session and no cameras look the same to the script: an empty value, not an empty array.
  if (devices.empty()) return value();
  value list = value::make_array();
  for (const kvx::ViE::Device& d : devices) {
    value entry = value::make_map(2);
    entry.set_item("name", json::to_val(d.name()));
    entry.set_item("id", json::to_val(d.id()));
    list.append(entry);
  }
  return list;
}

value CPreferencesUI::UIGetSelectedCaptureDeviceId() {
  boost::shared_ptr<AudioSession> audio = preferencesAudioSession();
  return audio ? value(audio->GetSelectedCaptureDeviceID()) : value();
}

value CPreferencesUI::UIGetCaptureCapabilities() {
  // The capture manager is asked directly, so this works without an audio session. The list
  // describes the current capture device, and each name is the capability's text form.
  const std::vector<kvx::ViE::DevCapability> capabilities =
      captures()->GetCaptureCapabilities(captures()->GetCaptureDevice());
  if (capabilities.empty()) return value();
  value list = value::make_array();
  for (const kvx::ViE::DevCapability& c : capabilities) {
    value entry = value::make_map(1);
    entry.set_item("name", json::to_val(c.toString()));
    list.append(entry);
  }
  return list;
}

// Takes a name as getCaptureCapabilities gave it and looks it up again for the current device. The
// text is the link between the two calls, so both must use the same form.
value CPreferencesUI::UISelectCapability(const value& name) {
  const kvx::ViE::Device device = captures()->GetCaptureDevice();
  captures()->SetCaptureDevice(device, captures()->FindCapability(device, json::to_string(name)));
  return value(true);
}

value CPreferencesUI::UISelectQuality(const value& quality) {
  boost::shared_ptr<AudioSession> audio = preferencesAudioSession();
  if (!audio) return value();
  const kvx::ViE::Device device = captures()->GetCaptureDevice();
  // Load, change one field, apply: the device's other saved settings pass through unchanged.
  // Building fresh settings here would reset them.
  VideoCaptureSettings settings = audio->LoadVideoCaptureSettings(device);
  settings.quality_type = integerOf(quality, 0);
  audio->ApplyVideoCaptureSettings(device, settings);
  return value();
}

value CPreferencesUI::UIGetCurrentQuality() {
  boost::shared_ptr<AudioSession> audio = preferencesAudioSession();
  if (!audio) return value();
  return value(audio->LoadVideoCaptureSettings(captures()->GetCaptureDevice()).quality_type);
}

// The background belongs to the meeting's video feature, not to the capture manager. The session
// pointer is held until the end of the method because the feature is used through a raw pointer
// taken from it. The script gets false when there is no session or no video feature.
value CPreferencesUI::UISelectVideoBackground(const value& background) {
  const boost::shared_ptr<tvrq::meeting::MeetingSession> session = SdkAPI::session();
  tvrq::meeting::MeetingVideoFeature* video = session ? session->video() : nullptr;
  if (!video) return value(false);
  // Processing is set up on first use and must be in place before the request is posted.
  if (!video->isVideoProcessingInitialized()) video->configureVideoProcessing(kEffectsChannel);
  const std::string text = json::to_string(background);
  PostProcessing::State request;
  // "none" asks for effect 0 and "blur" for effect 2. Any other text is taken as the background
  // itself: "office.png" gives effect 3 with background "office.png".
  request.parameter = 0;
  if (text == "none") {
    request.effect = 0;
  } else if (text == "blur") {
    request.effect = 2;
  } else {
    request.effect = 3;
    request.background = text;
  }
  video->postProcessVideo(request);
  return value(true);
}

// ---- preview ----

value CPreferencesUI::UIPreviewControl(const value& command) {
  // Commands other than "start" and "stop" are ignored.
  const std::string c = json::to_string(command);
  if (c == "start")
    StartPreview();
  else if (c == "stop")
    StopPreview();
  return value();
}

void CPreferencesUI::StartPreview() {
  boost::shared_ptr<AudioSession> audio = preferencesAudioSession();
  if (!audio || audio->GetCaptureDevices().empty()) return;
  video::video_stream* local = video::video_stream::instance(kLocalStream, true);
  // The handler joins the stream before capture starts, so that the first frame cannot slip by
  // before anyone listens.
  if (local) local->add(this);
  const kvx::ViE::Device device = captures()->GetCaptureDevice();
  // The camera's saved settings are applied before capture begins, so the preview opens with them.
  audio->ApplyVideoCaptureSettings(device, audio->LoadVideoCaptureSettings(device));
  // StartCapturing returns the new number of users, and the preview counts only if that number
  // rose. Going from 1 to 2 counts; staying at 1 means no user was added, and a later stop must
  // not take away someone else's.
  const int before = captures()->capturingCount();
  if (captures()->StartCapturing(true) > before) ++m_previewStarts;
  if (local) {
    // The stream is restarted even when it was already running for another user of the camera.
    local->stop();
    local->start();
  }
}

void CPreferencesUI::StopPreview() {
  // Only a preview this handler started: another user's capture (the
  // meeting's own camera) is not this panel's to end.
  if (m_previewStarts == 0) return;
  // Lowered before the stop, so the check two lines down sees what remains after this preview.
  --m_previewStarts;
  video::video_stream* local = video::video_stream::instance(kLocalStream, false);
  // The stream stops only when no capture user is left. If a meeting still holds the camera,
  // StopCapturing returns 1 and its picture goes on.
  if (captures()->StopCapturing(true) == 0 && local) local->stop();
  // After two starts and one stop the handler still observes the stream; the last stop removes it.
  if (local && m_previewStarts == 0) local->remove(this);
}

// The observers go first, so that no new first frame is posted while the previews end. The host is
// cleared last, and raise() then sends nothing more.
void CPreferencesUI::detached() {
  video::video_stream::unsubscribe_from(this);
  while (m_previewStarts > 0)
    StopPreview();
  m_host = nullptr;
}

void CPreferencesUI::streamFirstFrame(uint32_t source, uint32_t width, uint32_t height) {
  // The posted call carries a raw pointer to the handler, so it tests this weak reference before
  // touching it. The test runs on the main thread, where the handler is also destroyed, so the
  // handler cannot vanish between test and call.
  const std::weak_ptr<int> alive = m_alive;
  os::post_to_main_thread(
      [this, alive, source, width, height] {
        if (!alive.expired()) onStreamFirstFrame(source, width, height);
      },
      m_host ? m_host->GetWindow() : nullptr);
}

void CPreferencesUI::onStreamFirstFrame(unsigned source, unsigned width, unsigned height) {
  VXLOG(Log::INF, "CPreferencesUI::onStreamFirstFrame sourceName = %u uWidth = %u uHeight = %u",
        source, width, height);
  if (source != kLocalStream) return;
  value data = value::make_map(4);
  // Constant, since frames of other sources have returned above.
  data.set_item("self", value(true));
  data.set_item("peer", value(false));
  data.set_item("width", value(static_cast<int>(width)));
  data.set_item("height", value(static_cast<int>(height)));
  raise(u"video.started", data);
}

// ---- video notifications ----

void CPreferencesUI::OnvideoStopping() {
  boost::shared_ptr<AudioSession> audio = preferencesAudioSession();
  if (!audio) return;
  // When video stops, the current camera gets its saved settings applied again, by the same load
  // and apply that StartPreview uses.
  const kvx::ViE::Device device = captures()->GetCaptureDevice();
  audio->ApplyVideoCaptureSettings(device, audio->LoadVideoCaptureSettings(device));
}

void CPreferencesUI::OnvideoStartCaptureDeviceFailure(bool noPicture) {
  value data = value::make_map(1);
  data.set_item("no_picture", value(noPicture));
  raise(u"video.device_start_failed", data);
}

void CPreferencesUI::OnvideoEffectsStartFailed(int error) {
  value data = value::make_map(1);
  // The error number reaches the script unchanged.
  data.set_item("code", value(error));
  raise(u"addons.video_effects.start_failed", data);
}
