#pragma once

// The UI side of the meeting-session events, delivered on the GTK main
// thread to every subscriber. Every operation has an empty default body.

#include <string>

class CSessionNotifications {
public:
  virtual ~CSessionNotifications() = default;

  virtual void OnSessionStarted() {}
  virtual void OnSessionEnded() {}
  virtual void OnSessionTerminated() {}
  virtual void OnSessionTerminateNotificationReceived(const std::string&) {}
  virtual void OnSessionDropped() {}
};
