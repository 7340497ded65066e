#pragma once

// Small shared helpers of the script handlers: the registry of open windows,
// the engine's debug output into the application log, the script-call
// logger, text conversions between the engine's UTF-16, wide strings and
// UTF-8, meeting-id grouping and the chat-text linkifier. GTK main thread
// only (the converters and formatters are pure and can run anywhere).

#include "Util/Singleton.h"

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace sciter {
class value;
}

// The registry of open application windows by behaviour name. Names are kept
// by pointer (literals living for the whole process) and compared by text,
// except that two names both beginning with "*" compare by address. Reached
// through Util::Singleton<AppWindows>::instance(); no lock.
class AppWindows {
public:
  class WindowEventListener {
  public:
    virtual ~WindowEventListener() = default;
    virtual void onWindowOpened(GtkWidget* window, const char* name) { (void)window, (void)name; }
    virtual void onWindowClosed(GtkWidget* window, const char* name) { (void)window, (void)name; }
  };

  // Keeps an earlier entry of the same name (with a warning); tells every
  // listener.
  void notifyWindowOpened(GtkWidget* window, const char* name);
  // Tells every listener and removes the entry; a warning when unknown.
  void notifyWindowClosed(const char* name);
  // The window registered under the name, or null.
  GtkWidget* findWindow(const char* name);
  void addWindowListener(WindowEventListener* listener);
  void removeWindowListener(WindowEventListener* listener);

private:
  struct m_strCmp {
    bool operator()(const char* a, const char* b) const {
      if (a[0] == '*' && b[0] == '*') return a < b;
      return std::strcmp(a, b) < 0;
    }
  };
  std::map<const char*, GtkWidget*, m_strCmp> m_windows;
  std::set<WindowEventListener*> m_listeners;
};

// The engine's diagnostics for all windows, written to the application log:
// warnings at WRN, other severities dropped.
class UIDebugOutput {
public:
  virtual ~UIDebugOutput();
  // Makes this the engine's debug-output sink for every window.
  void install();
  // subsystem: 0 DOM, 1 css parser, 2 css, 3 script; severity: 0
  // information, 1 warning, 2 error. `text` holds `length` units and a 0.
  virtual void output(unsigned subsystem, unsigned severity, const char16_t* text, unsigned length);

  // The line output() would log, for any severity.
  static std::string format(unsigned subsystem, const char16_t* text, unsigned length);

private:
  static void proc(void* param, unsigned subsystem, unsigned severity, const char16_t* text,
                   unsigned length);
};

namespace json {

// Logs "Sciter script: >>>> name(a, b)" at EVT with each argument's simple
// text; secret members (tokens, passwords, codes) and guids are masked.
void log_function_call(const char* name, unsigned argc, const sciter::value* argv);
// The line log_function_call writes.
std::string function_call_text(const char* name, unsigned argc, const sciter::value* argv);

} // namespace json

namespace aux {

// One 16-bit unit to one wide character and back (no surrogate handling).
std::wstring conv_u2w(const std::u16string& text);
std::u16string conv_w2u(const std::wstring& text);
// UTF-16 to UTF-8: surrogate pairs are combined; an unpaired surrogate is
// dropped and the unit after it decoded on its own.
std::string conv_u2utf(const std::u16string& text);
// UTF-8 to UTF-16: a malformed, overlong, surrogate or out-of-range sequence
// is dropped, and decoding resumes at the byte that broke it.
std::u16string conv_utf2u(const std::string& text);

} // namespace aux

// "123456789" -> "123-456-789": a dash after the third and the seventh
// character of ids longer than 3 and 7 characters.
std::wstring FormatMeetingId(const std::wstring& id);
// Regroups an id whose characters other than dashes are all digits; any
// other id (a personal meeting name, "1e5", "") is returned unchanged.
std::wstring SmartFormatMeetingId(const std::wstring& id);

namespace Util {

// Turns plain chat text into HTML: markup characters and quotes escaped,
// line feeds as <br>, words that are web addresses or e-mail addresses made
// into links. A word the matcher cannot decide within its limits stays plain.
void makeLink(std::string& text);

} // namespace Util

// The two script calls every window answers alike.
namespace UIUtil {
// "testStandalone": true (the scripts only test whether the call exists).
sciter::value UITestStandalone();
} // namespace UIUtil

class CCommonUI {
public:
  // "cancelPopup": closes the tray menu's pop-up; os::cancelPopup's answer.
  static sciter::value UICancelPopup();
};

namespace kvx {
namespace ViE {
class Device;
}
} // namespace kvx

// The camera settings saved for one device: quality 0 (640 x 480), 1 (the
// default, 1280 x 720) or 2 (the custom capability's text).
struct VideoCaptureSettings {
  int quality_type = 1;
  std::string custom_capability;
};

// The application's one audio and video device session, made by the
// application UI on the first request and shared from then on; handlers ask
// the application UI for it each time. It keeps the user's microphone,
// speakers and camera choice (the preferences "audio", "video.device_id" and
// "video.camera_settings"), applies it with the volumes and the voice filters
// to the current meeting session's audio, and the camera with its quality to
// the capture manager, and keeps the headset controller told which devices
// are headsets. Without a meeting session the audio steps change nothing in
// the engine but the volumes and preferences are kept for the next reset.
// GTK main thread only; no lock.
class AudioSession {
public:
  // Applies the saved audio choice at once ("Same as System" the fallback).
  AudioSession();
  ~AudioSession();
  AudioSession(const AudioSession&) = delete;
  AudioSession& operator=(const AudioSession&) = delete;

  // Re-reads the devices and applies the saved choice, `device` standing in
  // for a saved device that is not listed; false (nothing applied) when
  // there is no playout or no record device.
  bool ResetAudioAndRecDevices(const std::u16string& device);
  // Refreshes the lists: at least one playout and one record device.
  bool HasAudioAndRecDevices();
  // Whether a listed name stands for `name` (Utils/DeviceNames.h).
  static bool FindAudioDevice(const std::vector<std::string>& list, const std::string& name);
  void SetPlaybackDeviceByName(const std::u16string& name);
  void SetRecordDeviceByName(const std::u16string& name);
  // 0 is ignored for playout; stored, and applied with a session.
  void SetPlaybackVolume(int volume);
  void SetRecordingVolume(int volume);
  // The stored volumes.
  int GetRecordingVolume();
  int GetPlaybackVolume();
  // 30 each.
  int GetMinRecordingVolume();
  int GetMinPlaybackVolume();
  void setNoiseSuppression(bool on);
  void setAutomaticGainControl(bool on);
  void setVoiceEngineActivated(bool on);
  bool getVoiceEngineActivated();
  // The headset roles of the devices in use.
  void UpdatePlaybackHIDDevice();
  void UpdateRecordHIDDevice();
  void UpdateInCallHIDDevice();

  // The capture manager's devices now, and as last discovered.
  std::vector<kvx::ViE::Device> DiscoverCaptureDevices();
  std::vector<kvx::ViE::Device> GetCaptureDevices();
  bool FindCaptureDevice(const std::u16string& id, kvx::ViE::Device& device);
  // Applies the device's saved settings unless it is the one selected.
  void SelectCaptureDevice(const kvx::ViE::Device& device);
  void SelectCaptureDevice(const std::u16string& id);
  // Rediscovers the cameras and selects the saved one (else the first).
  void ResetCaptureDevice();
  std::u16string GetSelectedCaptureDeviceID();
  // The camera settings saved for the device, and applying them.
  VideoCaptureSettings LoadVideoCaptureSettings(const kvx::ViE::Device& device);
  void ApplyVideoCaptureSettings(const kvx::ViE::Device& device,
                                 const VideoCaptureSettings& settings);

private:
  int m_recordingVolume;
  int m_playbackVolume;
  std::u16string m_selectedCaptureDeviceId;
  std::vector<kvx::ViE::Device> m_captureDevices;
};
