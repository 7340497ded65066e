#pragma once

// Recording stand-ins for the suites of the application's handlers, windows
// and event path: the process-wide meeting client (with its configuration,
// session and the session's facades; MeetingClientDouble.cpp, which the
// core's own suites leave out to run over the real module) and the screen
// capture (over a real desktop capture whose monitors the test sets;
// CoreDoubles.cpp). Every call is recorded as one text; the answers come
// from answers().

#include "MonitorsList.h"
#include "proxies/MeetingClient.h"
#include "proxies/MeetingSessionParameters.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class KVXDesktopCapture;

namespace coredoubles {

// Calls in the order made; any thread.
void record(const std::string& call);
std::vector<std::string> calls();
void clearCalls();
// Sends every recorded call to `sink` instead (null: back to the list).
void setRecorder(std::function<void(const std::string&)> sink);

struct Answers {
  // The meeting client.
  std::atomic<bool> clientStarted{false};
  std::atomic<bool> startSucceeds{true};
  std::atomic<int> starts{0};
  std::atomic<bool> initSucceeds{true};
  std::atomic<bool> hasConfiguration{true};
  std::atomic<bool> hasSession{true};
  // Waits this many milliseconds inside start (to let threads meet there).
  std::atomic<int> startMs{0};
  // The session and its facades.
  std::atomic<bool> sessionActive{true};
  std::atomic<unsigned> presenterId{7};
  std::atomic<bool> presenterKnown{true};
  std::atomic<unsigned> directorId{0};
  std::atomic<bool> isPresenter{false};
  std::atomic<bool> isDirector{false};
  std::atomic<bool> screenActive{false};
  std::atomic<bool> paused{false};
  std::atomic<unsigned> clientId{0};
  // The video facade: whether the session has one, and whether it refuses
  // conference modes as the engine does (streams outside 1 to 25).
  std::atomic<bool> hasVideo{true};
  std::atomic<bool> videoChecksStreams{true};
  // The configuration's default devices.
  std::atomic<int> defaultPlayout{-1};
  std::atomic<int> defaultRecord{-1};
  // The session's VoIP feature: how many playout and record devices.
  std::atomic<int> playoutDevices{0};
  std::atomic<int> recordDevices{0};
  // The media flags of every attendee the attendee feature answers.
  std::atomic<unsigned> attendeeMedia{1};
  // The screen capture's cursor and answers.
  int cursorX = 0, cursorY = 0;
  bool shapeChanged = false;
  std::vector<unsigned char> cursorPng;
  int hotX = 0, hotY = 0;
  std::atomic<bool> activeWindowShared{true};
  std::atomic<bool> pointShared{true};
};
Answers& answers();
// Back to the defaults above (the counters too).
void resetAnswers();

// The parameters of the session's last start.
tvrq::MeetingSessionParameters lastStartParameters();
// The video facade's conference mode.
tvrq::types::ConferenceMode conferenceMode();
void setConferenceMode(const tvrq::types::ConferenceMode& mode);
// What the video facade's statistics answer.
void setVideoStatistics(const tvrq::types::VideoStatistics& video,
                        const tvrq::types::ScreenSharingStatistics& screen);

// One canned monitor: name, left, top, width, height.
struct Monitor {
  std::string name;
  int left, top;
  unsigned width, height;
};
// Replaces the monitors the screen capture reports (its list refreshes to
// these), and returns the capture itself for direct looks.
KVXDesktopCapture* setMonitors(const std::vector<Monitor>& monitors);

// Starts the process's desktop capture thread, connected to the X server
// that VX_CAPTURE_DISPLAY names, so that the screen capture lists that
// server's windows (true when connected); and stops it again.
bool startCaptureThread();
void stopCaptureThread();
// Makes the screen capture the running thread's front end, as the SDK's
// proxy is: the thread captures the capture's configurations on its canned
// monitors, and listeners added to the capture go to the thread (false
// without a thread). stopCaptureThread undoes it.
bool shareCaptureWithThread();

// The proxies the script and engine HTTP requests were last given.

} // namespace coredoubles
