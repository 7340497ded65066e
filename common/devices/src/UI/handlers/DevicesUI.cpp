/*
 * Serves the scripts' calls about audio devices, the voice engine and camera control, and tells
 * them when devices come or go. Calls enter through on_script_call, which picks a method from a
 * table; the methods pass the work to the device list, the audio session, the meeting session or
 * the camera manager. Device changes go the other way: OnDevicesChanged informs the meeting, posts
 * a reset to the main thread, and SendDevicesEnabledInfo resets the devices and sends the
 * resulting state as events. Both sessions can be absent, so they are fetched anew and tested at
 * each use.
 */
#include "UI/handlers/DevicesUI.h"

#include "Log/Log.h"
#include "Mootline/Posting.h"
#include "SDK/SdkAPI.h"
#include "UI/IAppUI.h"
#include "UI/IUserInterfaceHost.h"
#include "UI/handlers/DeviceValues.h"
#include "UI/handlers/ScriptMethods.h"
#include "UI/handlers/UIUtil.h"
#include "UIValue/TextConvert.h"
#include "VideoLib/HIDController.h"
#include "VideoLib/VideoCaptureManager.h"

using devicevalues::booleanOf;
using devicevalues::integerOf;
using devicevalues::kSameAsSystem;
using sciter::value;

namespace {

VideoLib::VideoCaptureManager* camera() {
  return VideoLib::VideoCaptureManager::instance();
}

// Empty while there is no application UI, so callers test the result before use.
boost::shared_ptr<AudioSession> devicesAudioSession() {
  IAppUI* ui = IAppUI::instance();
  return ui ? ui->getAudioSession() : boost::shared_ptr<AudioSession>();
}

// The scripts compare the text with "not_implemented" and keep their own
// volume controls.
value notImplemented() {
  return value::symbol(u"not_implemented");
}

value enabledInfo(bool enabled) {
  value data = value::make_map(1);
  data.set_item("enabled", value(enabled));
  return data;
}

} // namespace

// m_alive carries no data. Its lifetime stands for this object's: posted work holds a weak pointer
// to it and can tell whether the object still exists.
CDevicesUI::CDevicesUI(IUserInterfaceHost* host)
    : m_host(host), m_alive(std::make_shared<int>(0)) {}

CDevicesUI::~CDevicesUI() {}

void CDevicesUI::attached() {
  // Registered together with the host's window; detached has to pass the same pair to remove it.
  os::devices()->AddDeviceObserver(this, m_host ? m_host->GetWindow() : nullptr);
}

void CDevicesUI::detached() {
  os::devices()->RemoveDeviceObserver(this, m_host ? m_host->GetWindow() : nullptr);
}

bool CDevicesUI::on_script_call(HELEMENT, const char* name, unsigned argc, const value* argv,
                                value& result) {
  typedef CDevicesUI D;
  // Built once, on the first call, and shared by all instances; the object to act on is passed in
  // with each call.
  static const ScriptMethods<D> methods{
      method<&D::UIStartAudioDevicesVolumeObserver>("startAudioDevicesVolumeObserver"),
      method<&D::UIStopAudioDevicesVolumeObserver>("stopAudioDevicesVolumeObserver"),
      method<&D::UIGetDefaultPlayoutDeviceName>("getDefaultPlayoutDeviceName"),
      method<&D::UIGetDefaultRecordDeviceName>("getDefaultRecordDeviceName"),
      method<&D::UIGetDefaultAudioDeviceName>("getDefaultAudioDeviceName"),
      method<&D::UIGetAudioDevices>("getAudioDevices"),
      method<&D::UIResetAudioAndRecDevices>("resetAudioAndRecDevices"),
      method<&D::UIGetAudioStatus>("getAudioStatus"),
      method<&D::UISetVoiceEngineActivated>("setVoiceEngineActivated"),
      method<&D::UIGetVoiceEngineActivated>("getVoiceEngineActivated"),
      method<&D::UICameraMoveUp>("cameraMoveUp"),
      method<&D::UICameraMoveLeft>("cameraMoveLeft"),
      method<&D::UICameraMoveRight>("cameraMoveRight"),
      method<&D::UICameraMoveDown>("cameraMoveDown"),
      method<&D::UICameraReset>("cameraReset"),
      method<&D::UIGetZoomRange>("getZoomRange"),
      method<&D::UIGetZoom>("getZoom"),
      method<&D::UISetZoom>("setZoom"),
      method<&D::UISetPreset>("setPreset"),
      method<&D::UIGoToPreset>("goToPreset"),
      method<&D::UIGetPresetsNumber>("getPresetsNumber"),
      method<&D::UIIsPtzVendorVideoDevice>("isPtzVendorVideoDevice"),
      method<&D::UIIsVolumeSettableDeviceWithName>("isVolumeSettableDeviceWithName"),
      method<&D::UIGetVolumeLevelForDeviceWithName>("getVolumeLevelForDeviceWithName"),
      method<&D::UISetVolumeLevelForDeviceWithNameForInput>(
          "setVolumeLevelForDeviceWithNameAndChannel"),
  };
  return methods.call(*this, name, argc, argv, result);
}

// ---- script calls ----

value CDevicesUI::UIStartAudioDevicesVolumeObserver() {
  // There is no observer to start here: the call only refreshes the audio device list, and its
  // stop counterpart does nothing.
  os::devices()->RefreshAudioDevices();
  return value();
}

value CDevicesUI::UIStopAudioDevicesVolumeObserver() {
  return value();
}

value CDevicesUI::UIGetDefaultPlayoutDeviceName() {
  return value(os::devices()->GetDefaultPlayoutDeviceName());
}

value CDevicesUI::UIGetDefaultRecordDeviceName() {
  return value(os::devices()->GetDefaultRecordDeviceName());
}

value CDevicesUI::UIGetDefaultAudioDeviceName() {
  return value(kSameAsSystem);
}

value CDevicesUI::UIGetAudioDevices(const value& label) {
  // The label changes only the text of the first entry. A reset still passes kSameAsSystem to the
  // audio session, whatever the scripts chose to show.
  const value first =
      label.is_string() ? value(std::u16string(label.get_chars())) : value(kSameAsSystem);
  // Must come before the names are read below, or the lists could miss a device plugged in since
  // the last refresh.
  os::devices()->RefreshAudioDevices();
  value playout = value::make_array();
  value record = value::make_array();
  // The system entry leads both lists, so neither is empty even with no device present: two
  // speakers and no microphone give three playout entries and one record entry.
  playout.append(first);
  record.append(first);
  for (const std::string& name : os::devices()->GetPlayoutAudioDevices())
    playout.append(value(aux::conv_utf2u(name)));
  for (const std::string& name : os::devices()->GetRecordAudioDevices())
    record.append(value(aux::conv_utf2u(name)));
  value devices = value::make_map(2);
  devices.set_item("record", record);
  devices.set_item("playout", playout);
  return devices;
}

value CDevicesUI::UIResetAudioAndRecDevices() {
  if (boost::shared_ptr<AudioSession> audio = devicesAudioSession())
    audio->ResetAudioAndRecDevices(kSameAsSystem);
  return value();
}

value CDevicesUI::UIGetAudioStatus() {
  // These stay false when there is no meeting session or it has no voice feature, so the scripts
  // get a full map in every case.
  bool engineStarted = false, playout = false, record = false;
  const boost::shared_ptr<tvrq::meeting::MeetingSession> session = SdkAPI::session();
  if (tvrq::meeting::MeetingVoIPFeature* audio = session ? session->voip() : nullptr) {
    engineStarted = audio->isAudioEngineStarted();
    playout = audio->getNumberOfPlayoutDevices() != 0;
    record = audio->getNumberOfRecordDevices() != 0;
  }
  value status = value::make_map(4);
  status.set_item("engine_started", value(engineStarted));
  status.set_item("playout", value(playout));
  status.set_item("record", value(record));
  // All three are needed: a started engine with speakers but no microphone gives playout true,
  // record false and enabled false.
  status.set_item("enabled", value(engineStarted && playout && record));
  return status;
}

value CDevicesUI::UISetVoiceEngineActivated(const value& on) {
  if (boost::shared_ptr<AudioSession> audio = devicesAudioSession())
    audio->setVoiceEngineActivated(booleanOf(on));
  return value();
}

value CDevicesUI::UIGetVoiceEngineActivated() {
  boost::shared_ptr<AudioSession> audio = devicesAudioSession();
  // Without an audio session the engine counts as not activated.
  return value(audio && audio->getVoiceEngineActivated());
}

value CDevicesUI::UICameraMoveUp(const value& start) {
  return value(camera()->MoveUp(booleanOf(start)));
}

value CDevicesUI::UICameraMoveLeft(const value& start) {
  return value(camera()->MoveLeft(booleanOf(start)));
}

value CDevicesUI::UICameraMoveRight(const value& start) {
  return value(camera()->MoveRight(booleanOf(start)));
}

value CDevicesUI::UICameraMoveDown(const value& start) {
  return value(camera()->MoveDown(booleanOf(start)));
}

value CDevicesUI::UICameraReset() {
  return value(camera()->ResetCamera());
}

value CDevicesUI::UIGetZoomRange() {
  long minimum = 0, maximum = 0, step = 0, byDefault = 0;
  // A non-zero answer means failure. The values are cleared again because the call takes them by
  // reference and may have changed some before failing; the scripts then see a range of 0 to 0.
  if (camera()->GetZoomRange(minimum, maximum, step, byDefault) != 0)
    minimum = maximum = step = byDefault = 0;
  value range = value::make_map(4);
  range.set_item("min", value(static_cast<int>(minimum)));
  range.set_item("max", value(static_cast<int>(maximum)));
  range.set_item("step", value(static_cast<int>(step)));
  range.set_item("default", value(static_cast<int>(byDefault)));
  return range;
}

value CDevicesUI::UIGetZoom() {
  // The call's own result is not looked at, so the zero set here is what the scripts get if the
  // camera writes nothing.
  long zoom = 0;
  camera()->GetZoom(zoom);
  return value(static_cast<int>(zoom));
}

value CDevicesUI::UISetZoom(const value& zoom) {
  return value(camera()->SetZoom(integerOf(zoom)));
}

value CDevicesUI::UISetPreset(const value& preset) {
  return value(camera()->SetPreset(integerOf(preset)));
}

value CDevicesUI::UIGoToPreset(const value& preset) {
  return value(camera()->GoToPreset(integerOf(preset)));
}

value CDevicesUI::UIGetPresetsNumber() {
  return value(camera()->GetPresetsNumber());
}

value CDevicesUI::UIIsPtzVendorVideoDevice(const value& conference) {
  const bool answer = camera()->IsPtzVendorVideoDevice(booleanOf(conference));
  VXLOG(Log::INF, "IsPtzVendorVideoDevice = %d", answer ? 1 : 0);
  return value(answer);
}

value CDevicesUI::UIIsVolumeSettableDeviceWithName(const value&, const value&, const value&) {
  return notImplemented();
}

value CDevicesUI::UIGetVolumeLevelForDeviceWithName(const value&, const value&, const value&) {
  return notImplemented();
}

value CDevicesUI::UISetVolumeLevelForDeviceWithNameForInput(const value&, const value&,
                                                            const value&, const value&) {
  return notImplemented();
}

// ---- device changes ----

void CDevicesUI::OnDevicesChanged(os::DeviceChangedType type) {
  const boost::shared_ptr<tvrq::meeting::MeetingSession> session = SdkAPI::session();
  // Without a meeting session the change is dropped. OnSessionStarted makes up for it by resetting
  // and reporting both audio and video.
  if (!session) return;
  // Type 2 concerns capture devices only. The meeting hears of it at once, while the reset below
  // waits for the main thread.
  if (type == 2)
    if (tvrq::meeting::MeetingVideoFeature* video = session->video())
      video->onCaptureDevicesNumberChanged();
  // Every type goes on to the reset, which sorts out by itself which half applies.
  RequestResetDevices(type);
}

void CDevicesUI::RequestResetDevices(os::DeviceChangedType type) {
  // For the host's window: a window closed meanwhile drops the reset.
  const std::weak_ptr<int> alive = m_alive;
  os::post_to_main_thread(
      [this, alive, type] {
        // The test comes before any use of this. Once the object is destroyed its token is gone,
        // the weak pointer has expired and the posted call does nothing.
        if (!alive.expired()) SendDevicesEnabledInfo(type);
      },
      m_host ? m_host->GetWindow() : nullptr);
}

void CDevicesUI::SendDevicesEnabledInfo(os::DeviceChangedType type) {
  boost::shared_ptr<AudioSession> audio = devicesAudioSession();
  // Both halves below work through the audio session, the video one too, so nothing can be reset
  // or reported without it.
  if (!audio) {
    VXLOG(Log::WRN, "Incomplete UI");
    return;
  }
  // Type 0 takes both branches, 1 only the audio one and 2 only the video one; other values do
  // nothing.
  if (type == 0 || type == 1) {
    // Reset first, so that the event reports the devices as they stand afterwards.
    audio->ResetAudioAndRecDevices(kSameAsSystem);
    if (m_host) m_host->SendEvent(u"audio.info", enabledInfo(audio->HasAudioAndRecDevices()));
  }
  if (type == 0 || type == 2) {
    // The camera controller and the capture device are both reset before the list is queried. The
    // event says enabled when at least one capture device is listed.
    camera()->ResetCameraController();
    audio->ResetCaptureDevice();
    if (m_host) m_host->SendEvent(u"video.info", enabledInfo(!audio->GetCaptureDevices().empty()));
  }
}

void CDevicesUI::OnSessionStarted() {
  VideoLib::HIDController::instance()->reset();
  // Type 0 covers audio and video. The call is made directly, not posted, so both events are sent
  // before this returns, provided there is an audio session and a host.
  SendDevicesEnabledInfo(0);
}
