// Recording stand-ins for what the tray window owns and its own parts
// complete: the audio session (which the meeting handlers use too); and for
// the soft-phone handler, whose phone, tones and playback the tray window's
// suites do without. They record like the meeting handlers' stand-ins
// ("CSoftPhoneUI ctor", "CSoftPhoneUI call native 1").

#include "HandlerDoubles.h"

#include "UI/handlers/SoftPhoneUI.h"
#include "UI/handlers/UIUtil.h"
#include "UIEngine/Engine.h"
#include "UIValue/TextConvert.h"
#include "UIValue/Value.h"

#include <string>

// The soft-phone handler is the real class: its stand-in defines every
// virtual operation (so that the real one's object never joins the link),
// records its construction, destruction and the calls offered to it, and
// makes no phone.
CSoftPhoneUI::CSoftPhoneUI(IUserInterfaceHost* host) : m_pHost(host) {
  handlerdoubles::built("CSoftPhoneUI", host);
}
CSoftPhoneUI::~CSoftPhoneUI() {
  handlerdoubles::calls().push_back("CSoftPhoneUI dtor");
}
bool CSoftPhoneUI::on_script_call(HELEMENT, const char* name, unsigned argc, const sciter::value*,
                                  sciter::value& result) {
  (void)m_pHost;
  return handlerdoubles::offered("CSoftPhoneUI", name, argc, result);
}
void CSoftPhoneUI::onStateChanged(SPC::AClient::State, SPC::AClient::State) {}
void CSoftPhoneUI::onError(int, int, const std::string&) {}
void CSoftPhoneUI::onNewCall(SPC::ACall*) {}
void CSoftPhoneUI::onCallChanged(SPC::ACall*) {}
void CSoftPhoneUI::onCallFinished(SPC::ACall*, const std::string&) {}
void CSoftPhoneUI::onSubscriptionChanged() {}
void CSoftPhoneUI::onHistoryItemAdded(const SPP::HistoryItem*, unsigned, bool) {}
void CSoftPhoneUI::onHistoryItemRemoved(const SPP::HistoryItem*, unsigned) {}
void CSoftPhoneUI::onVoiceMailAdded(const SPP::VoiceMail*, unsigned, bool) {}
void CSoftPhoneUI::onVoiceMailRemoved(const SPP::VoiceMail*, unsigned) {}
void CSoftPhoneUI::onVoiceMailChanged(const SPP::VoiceMail*, unsigned) {}
void CSoftPhoneUI::onRecordingAdded(const SPP::Recording*, unsigned, bool) {}
void CSoftPhoneUI::onRecordingRemoved(const SPP::Recording*, unsigned) {}
void CSoftPhoneUI::OnSessionStarted() {}
void CSoftPhoneUI::onAttendeeJoined(tvrq::types::SessionId) {}

namespace {
void record(const std::string& call) {
  handlerdoubles::calls().push_back(call);
}
} // namespace

AudioSession::AudioSession() {
  record("AudioSession ctor");
}
AudioSession::~AudioSession() {
  record("AudioSession dtor");
}
bool AudioSession::ResetAudioAndRecDevices(const std::u16string& device) {
  record("AudioSession ResetAudioAndRecDevices " + aux::w2utf(device));
  return handlerdoubles::audioAnswers().resetSucceeds;
}
int AudioSession::GetRecordingVolume() {
  record("AudioSession GetRecordingVolume");
  return handlerdoubles::audioAnswers().recordingVolume;
}
int AudioSession::GetPlaybackVolume() {
  record("AudioSession GetPlaybackVolume");
  return handlerdoubles::audioAnswers().playbackVolume;
}
int AudioSession::GetMinRecordingVolume() {
  record("AudioSession GetMinRecordingVolume");
  return handlerdoubles::audioAnswers().minRecordingVolume;
}
int AudioSession::GetMinPlaybackVolume() {
  record("AudioSession GetMinPlaybackVolume");
  return handlerdoubles::audioAnswers().minPlaybackVolume;
}
VideoCaptureSettings AudioSession::LoadVideoCaptureSettings(const kvx::ViE::Device&) {
  record("AudioSession LoadVideoCaptureSettings");
  return VideoCaptureSettings();
}
void AudioSession::ApplyVideoCaptureSettings(const kvx::ViE::Device&,
                                             const VideoCaptureSettings& settings) {
  record("AudioSession ApplyVideoCaptureSettings " + std::to_string(settings.quality_type));
}
