#pragma once

// The application UI while the tray window is missing, being built or torn
// down, or while the scripts finalise: every call is logged at warning level
// and answered with a fixed safe value (busy, a modal window shown, not in a
// meeting, no exit, keys returned untranslated, no audio session).

#include "UI/IAppUI.h"

class IncompleteAppUI : public IAppUI {
public:
  void joinMeeting() override;
  void hostMeeting() override;
  void recordMeeting() override;
  void leaveMeeting() override;
  void videoDump() override;
  void stopConference() override;
  void about() override;
  void showSplashScreen() override;
  void showTeamChat() override;
  bool isBusy() override;
  bool isInMeeting() override;
  bool exit(bool silent, bool withShortcut) override;
  void showPreferences(const std::string& page) override;
  void applyCommandLine(sciter::value& commandLine) override;
  void updatedRects(sciter::value& rects) override;
  void showTutorial() override;
  void viewWall() override;
  void showCameraController() override;
  void systemSessionSuspended() override;
  void systemSessionResumed() override;
  void systemSessionLocked() override;
  void systemSessionUnlocked() override;
  void showDialPad() override;
  void showVideoStatistics() override;
  void reportAProblem() override;
  bool isModalWindowShown() override;
  sciter::value getUQ() override;
  void notifyAppActivated(bool active) override;
  void notifyViewerSwitched(bool mainView) override;
  // Empty: the callers check it.
  boost::shared_ptr<AudioSession> getAudioSession() override;
  std::string getLocalizedString(const std::string& key) override;
  std::u16string getLocalizedString(const std::u16string& key) override;
  void sendEvent(const std::u16string& name, const sciter::value& data) override;
  UILocale getLocale() override;
};
