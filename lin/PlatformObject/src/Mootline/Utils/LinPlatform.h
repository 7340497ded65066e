#pragma once

// The process-wide Linux platform object: the D-Bus services with their
// callbacks (a command line handed over by a second start, sleep and
// shutdown), the device arrival monitor, an observer of the meeting session
// (screensaver inhibition while a meeting runs) and an X11 connection of its
// own for the Num Lock state.

#include "Events/SessionNotifications.h"
#include "Mootline/Singleton.h"
#include "Mootline/Utils/AVDevMonitor.h"
#include "Mootline/Utils/DBus/DBusPlatform.h"
#include "Utils/ThreadAnnotations.h"

#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>

#include <atomic>
#include <string>

template <class T, bool Flag> class CSubscriber;
typedef struct _XDisplay Display;

class LinPlatform : public Singleton<LinPlatform>,
                    public DBusPlatform,
                    public AVDevMonitor,
                    public CSessionNotifications {
public:
  enum AppState { Idle = 0, Busy = 1, InSession = 2 };

  ~LinPlatform() override;

  // Opens the display, then starts the D-Bus services. Without a display the
  // services stay off and the process acts as the only instance.
  void start(const std::string& appName);
  // Stops the D-Bus services and closes the display; the device monitor and
  // the session subscription stay.
  void stop();

  bool isNumlockPressed();
  // Busy (the UI says so) wins over a running meeting session.
  int obtainAppState();

  void onInvoke(const std::string& commandLine) override;
  void onPrepareForShutdown(bool start) override;
  void onPrepareForSleep(bool start) override;
  void onDevicesChanged() override;
  void OnSessionEnded() override;
  void OnSessionTerminated() override;
  void OnSessionTerminateNotificationReceived(const std::string& text) override;
  void OnSessionDropped() override;
  void OnSessionStarted() override;

private:
  friend class Singleton<LinPlatform>;
  LinPlatform();

  void sessionOver();

  std::atomic<bool> _inSession{false};
  boost::shared_ptr<CSubscriber<CSessionNotifications, false>> _sessionSubscription;
  Utils::Mutex _startStopLock;
  Utils::Mutex _displayLock;
  Display* _display VX_GUARDED_BY(_displayLock) = nullptr;
};
