#pragma once

// The native side of the preferences panels and the in-meeting settings:
// preference sections loaded and saved (the proxy settings behind
// "connection", the live volumes behind "audio"), audio and video parameter
// changes applied through the audio session ("audio.preferences.changed",
// "video.preferences.changed"), the cameras with their capabilities and
// quality, the camera preview on the local stream ("video.started" on its
// first frame) and the virtual background. The main and preferences
// windows own one each. GTK main thread, except streamFirstFrame (the
// stream's frame thread), which only posts.

#include "Events/Subscriber.h"
#include "UI/notifications/VideoNotifications.h"
#include "UIEngine/Engine.h"
#include "UIValue/Value.h"
#include "VideoLib/video-source.h"

#include <memory>

class IUserInterfaceHost;

class CPreferencesUI : private CAutoSubscriber<CVideoNotifications, false>,
                       public video::istream_observer {
public:
  explicit CPreferencesUI(IUserInterfaceHost* host);
  ~CPreferencesUI() override;
  CPreferencesUI(const CPreferencesUI&) = delete;
  CPreferencesUI& operator=(const CPreferencesUI&) = delete;

  void OnvideoStopping() override;
  void OnvideoStartCaptureDeviceFailure(bool noPicture) override;
  // The background chosen in this window needs the effects add-on: the
  // window hears that it could not start, as the meeting window does.
  void OnvideoEffectsStartFailed(int error) override;

  virtual bool on_script_call(HELEMENT he, const char* name, unsigned argc,
                              const sciter::value* argv, sciter::value& result);
  void streamFirstFrame(uint32_t source, uint32_t width, uint32_t height) override;

  // Leaves every stream's observers, ends the previews this handler started
  // (so a window closed mid-preview leaves no capture user) and forgets the
  // host.
  void detached();

  sciter::value UILoadPreferences(const sciter::value& section);
  sciter::value UISavePreferences(const sciter::value& section, const sciter::value& data);
  sciter::value UIOnAudioParameterChanged(const sciter::value& name, const sciter::value& value);
  sciter::value UIOnVideoParameterChanged(const sciter::value& name, const sciter::value& value);
  sciter::value UIPreviewControl(const sciter::value& command);
  sciter::value UIGetVideoDevices();
  sciter::value UIGetSelectedCaptureDeviceId();
  sciter::value UIGetCaptureCapabilities();
  sciter::value UISelectCapability(const sciter::value& name);
  sciter::value UISelectQuality(const sciter::value& quality);
  sciter::value UIGetCurrentQuality();
  sciter::value UISelectVideoBackground(const sciter::value& background);

  void StartPreview();
  void StopPreview();
  // The microphone and speaker volumes the audio panel shows, in 0..100.
  void GetVolumes(int& microphone, int& speakers);
  void onStreamFirstFrame(unsigned source, unsigned width, unsigned height);

  // The capture users this handler's previews hold.
  int previewStarts() const { return m_previewStarts; }

private:
  void raise(const char16_t* name, const sciter::value& data);

  IUserInterfaceHost* m_host;
  int m_previewStarts;
  // Held by the handler alone: a posted first frame that finds it gone does
  // nothing.
  std::shared_ptr<int> m_alive;
};
