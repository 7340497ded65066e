#pragma once

// The application UI as native code outside the windows sees it. Callers ask
// IAppUI::instance() for every use: it is the tray window while the UI is
// ready, otherwise a null object that logs the call and answers safely.

#include "UIValue/Value.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

class AudioSession;
class IncompleteAppUI;

struct UILocale {
  std::string code;
  bool rtl = false;
};

class UIStatus {
public:
  enum StatusEnum : int32_t { NotReady = 0, Finalizing = 1, Ready = 2 };
  // Logs and stores a status that differs from the current one.
  void setStatus(StatusEnum status);
  StatusEnum status() const { return _status; }

private:
  StatusEnum _status = NotReady;
};

class IAppUI {
public:
  IAppUI() = default;
  virtual ~IAppUI();

  virtual void joinMeeting() = 0;
  virtual void hostMeeting() = 0;
  virtual void recordMeeting() = 0;
  virtual void leaveMeeting() = 0;
  virtual void videoDump() = 0;
  virtual void stopConference() = 0;
  virtual void about() = 0;
  virtual void showSplashScreen() = 0;
  virtual void showTeamChat() = 0;
  // Also asked from other threads than the GTK one.
  virtual bool isBusy() = 0;
  virtual bool isInMeeting() = 0;
  virtual bool exit(bool silent, bool withShortcut) = 0;
  virtual void showPreferences(const std::string& page) = 0;
  virtual void applyCommandLine(sciter::value& commandLine) = 0;
  virtual void updatedRects(sciter::value& rects) = 0;
  virtual void showTutorial() = 0;
  virtual void viewWall() = 0;
  virtual void showCameraController() = 0;
  virtual void systemSessionSuspended() = 0;
  virtual void systemSessionResumed() = 0;
  virtual void systemSessionLocked() = 0;
  virtual void systemSessionUnlocked() = 0;
  virtual void showDialPad() = 0;
  virtual void showVideoStatistics() = 0;
  virtual void reportAProblem() = 0;
  virtual bool isModalWindowShown() = 0;
  virtual sciter::value getUQ() = 0;
  virtual void notifyAppActivated(bool active) = 0;
  virtual void notifyViewerSwitched(bool mainView) = 0;
  virtual boost::shared_ptr<AudioSession> getAudioSession() = 0;
  virtual std::string getLocalizedString(const std::string& key) = 0;
  virtual std::u16string getLocalizedString(const std::u16string& key) = 0;
  virtual void sendEvent(const std::u16string& name, const sciter::value& data) = 0;
  virtual UILocale getLocale() = 0;

  // The tray window while it exists and the status is ready, else the null
  // object.
  static IAppUI* instance();
  static IncompleteAppUI* incomplete();

  static IAppUI* c_xInstance;
  static UIStatus c_xStatus;
  // The null object: made on the first request, never freed.
  static IncompleteAppUI* c_xIncompleteUI;

  // A reload of the UI asked by the scripts: the UI main loop clears it
  // before each run and, when it was requested, makes the tray window anew
  // and hands `parameter` to the new document.
  struct ReloadRequest {
    bool requested = false;
    sciter::value parameter;
  };
  static ReloadRequest c_xReload;

private:
  IAppUI(const IAppUI&) = delete;
  IAppUI& operator=(const IAppUI&) = delete;
};
