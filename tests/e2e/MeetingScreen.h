#pragma once

// What the journeys read on the screen and in the run's files: the tray
// and meeting windows found by their colour bands, the participant's shared
// screen, the tone on the sink, the client's problems and sanitizer reports.

#include "DemoRun.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

constexpr auto kWindowLimit = std::chrono::seconds(60);

std::string joined(const std::vector<std::string>& lines);
// How often `what` stands in `text` (a log's lines, a peer's output).
size_t occurrences(const std::string& text, const std::string& what);
// Log lines above WRN (ERR and FLT), each after the lines before it
// (indented); "" when there are none.
std::string problemsOf(const std::string& log);
// Sanitizer reports, each with what follows it (the stack).
std::string sanitizerReports(const std::string& output);

// The home window: its header band and its green join entry below. Signed
// in, the status line and the sign-out button lie between them (about 90
// pixels); signed out, the sign-in form (about 240).
struct Home {
  Band header, join;
  bool shown() const { return header.found() && join.found() && join.top > header.bottom; }
  int gap() const { return join.top - header.bottom; }
};
Home homeOf(const Grab& g);
bool signedIn(const Grab& g);

constexpr int kControlsHeight = 48;

// The meeting window: its controls bar with the red leave button, and the
// dark video area above them unless a shared screen replaces it.
struct Meeting {
  Band controls, leave, video;
  bool shown() const { return controls.found() && leave.found(); }
};
Meeting meetingOf(const Grab& g);
// The controls bar's buttons from its left end (0 microphone, 1 camera): 8
// pixels in, about 44 a button (icons only in the window's 900 pixels); the
// centre of button `index`.
inline int controlButtonX(const Meeting& m, int index) {
  return m.controls.left + 8 + 44 * index + 18;
}
inline int controlButtonY(const Meeting& m) {
  return m.controls.top + 8 + 16;
}
// The camera button's colour while the camera is on; the microphone's
// while muted.
constexpr Rgb kCameraOn{0x2e, 0x9d, 0x4a};
constexpr Rgb kMicrophoneMuted{0xb3, 0x26, 0x1e};
// Clicks the meeting window's leave button until the window goes (a shared
// screen arriving between the grab and the click moves the button); the
// last meeting seen goes to *last. False when it stayed.
bool leaveMeeting(const DemoRun& run, Meeting* last = nullptr);
// The meeting window's side panels by their titles' rows: the attendee
// list at the window's left, the chat at its right, each from its title's
// top to the bar; the chat's compose box lies at its bottom.
struct Panels {
  Band attendees, chat;
  bool found() const { return attendees.found() && chat.found(); }
  int composeY() const { return chat.bottom - 40; }
  // The chat's lines: below its title, above its compose box.
  int linesTop() const { return chat.top + 28; }
  int linesBottom() const { return chat.bottom - 92; }
};
Panels panelsOf(const Grab& g, const Meeting& m);
// The participant's shared screen in the meeting window (none when the
// video area is shown).
Band sharedScreenOf(const Grab& g, const Meeting& m);

// Where the journey's screenshots go: VX_SCREENSHOT_DIR when set, else the
// run's own screens folder.
std::string screenshotFolder(const DemoRun& run);
// A screenshot of the run's screen there: its path, or "(none taken)".
std::string keptScreenshot(const DemoRun& run, const std::string& name);

// How much of a recording is a tone (see toneOf).
struct ToneReport {
  size_t blocks = 0, sounding = 0;
  double median = 0; // of the sounding blocks' correlations
};
ToneReport toneOf(const std::vector<int16_t>& x, double hz = 440, int rate = 48000);
// A recording's level: its RMS in dB of full scale (-200 for silence or
// none).
double levelOf(const std::vector<int16_t>& x);
// Rows of the rectangle that hold text of the chat's dark colour, as runs
// of consecutive rows (one a line of text).
int textLinesIn(const Grab& g, int x0, int y0, int x1, int y1);
// Pixels that differ (by more than 40 in a channel) between two grabs in
// the rectangle.
size_t changedPixels(const Grab& a, const Grab& b, const Band& r);
// The participant's camera (the moving test pattern: eight 75 % colour bars
// scrolling) in a rectangle: how many of its six coloured bars show there,
// each over at least 200 pixels.
int barsIn(const Grab& g, const Band& r);
// The participant's lines for a failure message, without its frequent ones.
std::string participantTranscript(const DemoRun& run);
// The meeting window alone, small, for people: the README's pictures.
bool writeMeetingWindow(const Grab& g, const std::string& path);

} // namespace e2e
