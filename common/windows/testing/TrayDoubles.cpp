// Recording stand-ins for what the tray window owns and its own parts
// complete: the presence and soft-phone handlers and the audio session
// (which the meeting handlers use too).
// They record like the meeting handlers' stand-ins ("CPresenceUI ctor",
// "CPresenceUI call native 1").

#include "HandlerDoubles.h"

#include "UI/handlers/PresenceUI.h"
#include "UI/handlers/SoftPhoneUI.h"
#include "UI/handlers/UIUtil.h"
#include "UIEngine/Engine.h"
#include "UIValue/TextConvert.h"
#include "UIValue/Value.h"

#include <string>

#define VX_TRAY_HANDLER_DOUBLE(Class)                                                              \
  Class::Class(IUserInterfaceHost* host) : m_host(host) {                                          \
    handlerdoubles::built(#Class, host);                                                           \
  }                                                                                                \
  Class::~Class() {                                                                                \
    handlerdoubles::calls().push_back(#Class " dtor");                                             \
  }                                                                                                \
  bool Class::on_script_call(HELEMENT, const char* name, unsigned argc, const sciter::value*,      \
                             sciter::value& result) {                                              \
    (void)m_host;                                                                                  \
    return handlerdoubles::offered(#Class, name, argc, result);                                    \
  }

VX_TRAY_HANDLER_DOUBLE(CPresenceUI)
VX_TRAY_HANDLER_DOUBLE(CSoftPhoneUI)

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
