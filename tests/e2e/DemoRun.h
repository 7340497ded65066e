#pragma once

// One run of scripts/run as a person starts it, without a display or a
// sound server of the caller's (so on its private Xvfb with openbox and its
// private PulseAudio), with the test build's program and no build of its
// own; the run folder is a temporary one. Also what the journeys check on
// the screen: bands of one colour, clicks and typing through xdotool.

#include "ScreenGrab.h"
#include "support/Process.h"
#include "support/TempDir.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

// The first band of rows holding a run of at least `minRun` pixels within
// `tolerance` of `colour` (each channel), with the columns of those runs.
struct Band {
  int top = -1, bottom = -1, left = -1, right = -1;
  bool found() const { return top >= 0; }
  int centreX() const { return (left + right) / 2; }
  int centreY() const { return (top + bottom) / 2; }
};
Band findBand(const Grab& grab, Rgb colour, int minRun, int tolerance = 6, int fromY = 0);
// Pixels within `tolerance` of `colour` inside the rectangle.
size_t countColour(const Grab& grab, Rgb colour, int x0, int y0, int x1, int y1, int tolerance);

// The application's own colours (ui/css).
constexpr Rgb kHeaderBlue{0x1f, 0x6f, 0xd1};
constexpr Rgb kJoinGreen{0x2e, 0x9d, 0x4a};
// An entry greyed while nobody is signed in.
constexpr Rgb kEntryDisabled{0xf1, 0xf3, 0xf6};
constexpr Rgb kLeaveRed{0xd2, 0x3c, 0x3c};
constexpr Rgb kVideoArea{0x10, 0x15, 0x1c};
constexpr Rgb kSignInError{0xb3, 0x26, 0x1e};
constexpr Rgb kControlsBar{0x1d, 0x27, 0x33};
constexpr Rgb kPanelTitle{0xdb, 0xe4, 0xf0};
constexpr Rgb kWhite{0xff, 0xff, 0xff};
// The demo participant's shared screen (its clock's background and digits).
constexpr Rgb kClockBackground{0x20, 0x30, 0x40};
constexpr Rgb kClockDigits{0xf0, 0xe0, 0x60};

class DemoRun {
public:
  // The test build's program; or `program`, whose folder must hold the
  // screenshot tool and sit in a build tree as the script expects (the
  // benchmark's Release program, or a wrapper beside links to it).
  DemoRun();
  explicit DemoRun(std::string program);
  ~DemoRun();

  // Variables ("NAME=value") the script, and so the client, runs with.
  void setEnvironment(std::vector<std::string> env) { m_env = std::move(env); }
  // Starts scripts/run with `args` (after --no-build --program) and waits
  // for its first screenshot; false (with the reason in output()) when the
  // client's window never came.
  bool start(const std::vector<std::string>& args = {});
  // The run's stdout and stderr so far.
  std::string output() const;

  const std::string& display() const { return m_display; }
  std::string folder() const { return m_dir.path(); }
  std::string clientLog() const;
  // What the demo participant wrote (its driver's lines) and its stderr.
  std::string participantOutput() const;
  std::string participantErrors() const;
  // The demo service's own lines, and one control line to it (demo.js
  // reads them on its stdin, the run's control pipe).
  std::string demoLog() const;
  bool controlDemo(const std::string& line) const;
  // Waits until `what` occurs `times` times or more in one of the run's
  // logs from its byte `from` on (read as it grows, woken as the file
  // changes; occurrences counted as occurrences() counts them); false when
  // `limit` passed first.
  enum class Log { Client, Demo, Participant };
  bool waitForLog(Log log, const std::string& what, size_t times, std::chrono::milliseconds limit,
                  size_t from = 0) const;
  // Waits until `holds` is true of the log's text (asked at the start and
  // each time the file changes).
  bool waitForLogUntil(Log log, const std::function<bool(const std::string&)>& holds,
                       std::chrono::milliseconds limit) const;
  // Records what the run's sound server plays (its null sink's monitor) for
  // `seconds`, as 48 kHz mono samples; empty when it could not.
  std::vector<int16_t> recordSink(int seconds) const;
  // The same of what the demo participant hears (its own sound server's
  // sink): the client's voice as the participant receives it.
  std::vector<int16_t> recordParticipant(int seconds) const;
  // The file a recording writes as it goes (one recording at a time): it
  // grows once the samples come.
  std::string recordingFile() const { return m_dir.file("sink.raw"); }
  // pactl on the run's sound server; its output into *out.
  bool pactl(const std::vector<std::string>& args, std::string* out = nullptr) const;
  // The client's microphone becomes a steady sine of `hz` (a null sink of
  // its own with the sine, whose monitor hands the samples over as they are
  // asked for, as the default source); what records the output stays on
  // the output's monitor. Fed again later in the run: the same sink, the
  // default source again, the sine at the new pitch.
  bool feedMicrophone(double hz) const;
  // Clicks the tray menu's item with that label through its menu's D-Bus
  // interface (the desktop's tray shows that menu; the private run has no
  // tray to click in).
  bool clickTrayItem(const std::string& label) const;
  // The name of the icon the client's tray item shows (its D-Bus
  // property), or "" when the item cannot be asked.
  std::string trayIconName() const;
  // The tray menu's item with that label is shown and can be chosen (as
  // its menu's D-Bus interface says).
  bool trayItemShown(const std::string& label) const;
  // The screen rectangle of the window titled `title` (its frame
  // excluded), or none.
  Band windowOf(const std::string& title) const;
  // The run's pids file: pid and name of each process it started.
  std::vector<std::pair<int, std::string>> processes() const;
  int pidOf(const std::string& name) const;

  Grab grab() const { return grabScreen(m_display); }
  // Waits (polling the screen) until `ready` holds for a grab; the last grab
  // goes to *last. No fixed sleep: each poll reads the screen again.
  template <class Ready>
  bool waitForScreen(Ready ready, std::chrono::milliseconds limit, Grab* last = nullptr) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      Grab g = grab();
      const bool ok = g.width > 0 && ready(g);
      if (last) *last = std::move(g);
      if (ok) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      pause();
    }
  }
  // xdotool on the run's display (button 3: the secondary one).
  bool click(int x, int y, int button = 1) const;
  bool type(const std::string& text) const;
  // `delayMs` between two keys (xdotool's --delay).
  bool clickAndType(int x, int y, const std::string& text, int delayMs = 20) const;
  // Each line typed (`delayMs` between two keys), then Return.
  bool typeLines(const std::vector<std::string>& lines, int delayMs = 20) const;
  // A drag with the main button from (x0, y) to (x1, y): pressed at the
  // start, moved on in steps of 12 pixels, released at the end.
  bool drag(int x0, int x1, int y) const;
  // The addresses the run's opener (the demo's browser, xdg-open on the
  // private display) was handed so far, in order.
  std::vector<std::string> openedLinks() const;
  // The wheel turned at the point: `clicks` notches down (negative: up).
  bool wheel(int x, int y, int clicks) const;
  // Waits until the window titled `title` has the keyboard focus: the window
  // manager gives it to a clicked window in its own time, and keys typed
  // before that go to the window that had it.
  bool focusOn(const std::string& title, std::chrono::milliseconds limit) const;
  // One key by its X name ("Return").
  bool key(const std::string& name) const;
  // The script's own screenshot tool: the screen into `path`.
  bool screenshot(const std::string& path) const;

  // The program started once more as the desktop starts it (a launcher,
  // a link's opener) while the client runs: the client's own environment,
  // `args` after the program; its exit status once it has ended (-1 when
  // it did not within `limit`), its output into *out.
  int startAgain(const std::vector<std::string>& args, std::string* out = nullptr,
                 std::chrono::seconds limit = std::chrono::seconds(60)) const;
  // Ends the client as the desktop's session end does (SIGTERM); returns
  // the script's exit status once it has stopped what it started.
  int quit(std::chrono::seconds limit = std::chrono::seconds(90));
  // The processes of the pids file still alive (as "pid name").
  std::vector<std::string> alive() const;
  // What is left once the run has ended: those still alive after `limit`.
  // The demo kills what did not end in its grace and then ends itself; on a
  // loaded machine a killed process can take a while to be gone.
  std::vector<std::string> left(std::chrono::seconds limit = std::chrono::seconds(5)) const;

private:
  std::string logPath(Log log) const;
  static void pause();
  // The tray menu's layout with those properties, from the bus name that
  // serves it (into *dest); empty when none does.
  std::string trayMenu(const std::vector<std::string>& properties, std::string* dest) const;
  std::vector<int16_t> record(const std::string& socket, const std::string& device,
                              int seconds) const;

  testsupport::TempDir m_dir;
  std::string m_suppressions;
  std::string m_program;
  testsupport::Process m_script;
  std::string m_display;
  std::vector<std::string> m_env;
};

} // namespace e2e
