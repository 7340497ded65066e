#pragma once

// A recording application core for the event path's tests: the real core
// (with the real event wiring) whose screen-sharing operations record every
// call the delegate makes of them (with answers the test sets). It stands
// in for the headset controller and the file-storage adaptor, and sets the
// SDK facade up once over the core's recording meeting client, whose
// session and facades record into the same list.

#include "KVXApplication.h"
#include "VideoLib/HIDController.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace recordedcore {

// Calls in the order made, one text each; any thread.
void record(const std::string& call);
std::vector<std::string> calls();
void clearCalls();

struct Answers {
  Answers(std::atomic<bool>& active, std::atomic<unsigned>& presenter, std::atomic<bool>& known)
      : activeSession(active), presenterId(presenter), presenterKnown(known) {}
  // The session's answers (the meeting client stand-in's).
  std::atomic<bool>& activeSession;
  std::atomic<unsigned>& presenterId;
  // The presenter is a known attendee.
  std::atomic<bool>& presenterKnown;
  std::atomic<unsigned long> cpuUsage{0};
  int cursorX = 0, cursorY = 0;
  bool shapeChanged = false;
  std::vector<unsigned char> cursorImage;
  int hotX = 0, hotY = 0;
  int clipboardType = 0;
  std::vector<unsigned char> clipboard;
  // Thrown by the headset controller's add() (once), to fail the wiring's
  // construction at its 18th member.
  std::atomic<bool> failHeadsetAdd{false};
};
Answers& answers();

// The headset controller's observers (what the adaptor registered).
std::vector<VideoLib::IHIDObserver*> headsetObservers();
// Whether a headset controller exists now, and how many were built.
bool headsetControllerExists();
int headsetControllersBuilt();

// Destroys the core (and its wiring); the next access builds a new one.
void resetCore();

} // namespace recordedcore
