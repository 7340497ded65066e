#pragma once

// Definitions of the application interfaces the platform layer calls, for
// its tests: every call is recorded as one line, and the answers (busy UI,
// a meeting session or none) are set by the test.

#include "UI/IAppUI.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace recorded {

void record(const std::string& call);
std::vector<std::string> calls();
void clearCalls();
// Called with each call as it is recorded, on the recording thread (null:
// none).
void setListener(std::function<void(const std::string&)> listener);
// Waits (running nothing) until `count` calls were recorded.
bool waitCalls(size_t count, int timeoutMs = 10000);

struct Answers {
  std::atomic<bool> busy{false};
  std::atomic<bool> hasSession{true};
};
Answers& answers();

// What the recorded session's voice feature reports (defined with the
// recorded session). `voice` false: the session has no voice feature.
struct AudioDevices {
  std::vector<std::string> playout;
  std::vector<std::string> record;
  int defaultPlayout = -1;
  int defaultRecord = -1;
  bool voice = true;
};
void setAudioDevices(const AudioDevices& devices);
// Each voice-feature query runs this first (null: nothing), on the asking
// thread; it may throw.
void setVoiceHook(std::function<void()> hook);

// The tray window's part: records each operation by name; applyCommandLine
// records its value as JSON-literal text.
class RecordingUI : public IAppUI {
public:
  void joinMeeting() override { record("joinMeeting"); }
  void hostMeeting() override { record("hostMeeting"); }
  void recordMeeting() override { record("recordMeeting"); }
  void leaveMeeting() override { record("leaveMeeting"); }
  void videoDump() override { record("videoDump"); }
  void stopConference() override { record("stopConference"); }
  void about() override { record("about"); }
  void showSplashScreen() override { record("showSplashScreen"); }
  void showTeamChat() override { record("showTeamChat"); }
  bool isBusy() override { return answers().busy; }
  bool isInMeeting() override { return false; }
  bool exit(bool, bool) override { return false; }
  void showPreferences(const std::string& page) override { record("showPreferences " + page); }
  void applyCommandLine(sciter::value& commandLine) override;
  void updatedRects(sciter::value&) override { record("updatedRects"); }
  void showTutorial() override { record("showTutorial"); }
  void viewWall() override { record("viewWall"); }
  void showCameraController() override { record("showCameraController"); }
  void systemSessionSuspended() override { record("systemSessionSuspended"); }
  void systemSessionResumed() override { record("systemSessionResumed"); }
  void systemSessionLocked() override { record("systemSessionLocked"); }
  void systemSessionUnlocked() override { record("systemSessionUnlocked"); }
  void showDialPad() override { record("showDialPad"); }
  void showVideoStatistics() override { record("showVideoStatistics"); }
  void reportAProblem() override { record("reportAProblem"); }
  bool isModalWindowShown() override { return false; }
  sciter::value getUQ() override { return sciter::value(); }
  void notifyAppActivated(bool active) override {
    record(std::string("notifyAppActivated ") + (active ? "true" : "false"));
  }
  void notifyViewerSwitched(bool) override { record("notifyViewerSwitched"); }
  boost::shared_ptr<AudioSession> getAudioSession() override { return nullptr; }
  std::string getLocalizedString(const std::string& key) override { return key; }
  std::u16string getLocalizedString(const std::u16string& key) override { return key; }
  void sendEvent(const std::u16string&, const sciter::value&) override { record("sendEvent"); }
  UILocale getLocale() override { return UILocale(); }
};

} // namespace recorded
