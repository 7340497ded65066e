// The meeting window's call controls tried as a person would on the demo
// service: the participant hears the client's microphone (a steady tone fed
// into the client's sound server) and the microphone button
// silences it (the participant sees the mute and the level it receives
// falls to silence) and brings it back; the camera button starts and stops
// the camera; the participant's own mute, camera and new name show on its
// row and tile, its tone stops and sounds again; taking presenting back
// from the sharing participant, sharing the screen from the bar's picker,
// each stopped from the sharing strip (the participant receives the
// client's screen, then no more; paused, it is told so; it reports the
// colour of a test window on the client's screen, and the window's next
// colour, but not the one it takes while paused), and making the
// participant presenter from its row's menu (it accepts and presents);
// the participant controlling the client's shared screen and the client
// the participant's, each until it ends; the whiteboard shared, drawn on
// in two colours and one stroke undone; 60 chat lines keep the
// newest in view, and scrolled up a line the participant says gives the
// "new messages" mark; a link in its line opens in the desktop's browser
// (the demo's, which lists the addresses it gets); a private line reaches
// the participant alone; the host's menu mutes everyone (the participant's
// tone leaves the client's sink) and unmutes them, records (the
// participant hears of it, the header shows it), and a guest removed from
// its row's menu leaves; the lobby's guest admitted, a raised hand let
// talk, reactions both ways; the window's close request asks "Leave the
// meeting?" before Leave ends the session (the participant sees the leave
// at once, not by the border controller's time-out). One demo run for the cases, in their order.
// Driven with xdotool, checked by screen regions, the sound the participant receives and its lines.

#include "DemoRun.h"
#include "MeetingScreen.h"
#include "support/Process.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using e2e::Band;
using e2e::DemoRun;
using e2e::Grab;
using e2e::keptScreenshot;
using e2e::kWindowLimit;
using e2e::Meeting;
using e2e::meetingOf;

constexpr e2e::Rgb kMutedRed = e2e::kMicrophoneMuted;
using e2e::kCameraOn;
constexpr e2e::Rgb kShareBlue{0x1a, 0x5f, 0xb4};
// The sharing strip while paused.
constexpr e2e::Rgb kPausedAmber{0x9a, 0x67, 0x00};
// The control prompt's Allow and the strip while the screen is controlled.
constexpr e2e::Rgb kControlGreen{0x2e, 0x7d, 0x32};
// The bar's Request control / Release control, shown while a screen is
// viewed: after the microphone, camera, share, host, layout, attendee
// list, chat, clipboard and connection check buttons.
constexpr int kScreenControlButton = 9;
// React, at the bar's end (after Raise hand) while no screen is viewed.
constexpr int kReactButton = 10;
// The speaker's frame and name band on a tile.
constexpr e2e::Rgb kSpeakerGreen{0x2e, 0x9d, 0x4a};

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

// The screen capture's count of encoded pictures, one a line its engine
// logs at each tick ("... encoded N images, sent to DP ..."), in order.
std::vector<long> encodedCounts(const std::string& log) {
  std::vector<long> out;
  const std::string mark = "] encoded ";
  for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
    const size_t end = log.find(" images, sent to DP", at);
    const size_t eol = log.find('\n', at);
    if (end == std::string::npos || (eol != std::string::npos && end > eol)) continue;
    out.push_back(std::strtol(log.c_str() + at + mark.size(), nullptr, 10));
  }
  return out;
}

// The participant's lines (or the demo's) hold `what` at least `times`
// times, within the window limit.
bool participantSaid(const DemoRun& run, const std::string& what, size_t times) {
  return run.waitForLog(DemoRun::Log::Participant, what, times, kWindowLimit);
}
bool demoSaidTimes(const DemoRun& run, const std::string& what, size_t times) {
  return run.waitForLog(DemoRun::Log::Demo, what, times, kWindowLimit);
}

// What the participant last saw of the screen shared with it (the demo's
// shared-screen line, asked now): the picture's size and the colours at the
// centres of an 8 x 8 grid over it, row by row.
struct SeenScreen {
  int width = 0, height = 0;
  std::vector<e2e::Rgb> grid;
  std::string line; // as the demo said it
  bool found() const { return grid.size() == 64 && width > 0 && height > 0; }
};
SeenScreen seenByParticipant(const DemoRun& run) {
  const std::string mark = "demo: participant shared screen ";
  const size_t asked = occurrences(run.demoLog(), mark);
  SeenScreen seen;
  if (!run.controlDemo("shared-screen") || !demoSaidTimes(run, mark, asked + 1)) return seen;
  // The answer to this question: the demo answers its lines in order.
  const std::string log = run.demoLog();
  size_t at = log.find(mark);
  for (size_t n = 0; n < asked && at != std::string::npos; ++n)
    at = log.find(mark, at + 1);
  if (at == std::string::npos) return seen;
  at += mark.size();
  seen.line = log.substr(at, log.find('\n', at) - at);
  std::istringstream in(seen.line);
  std::string pictures, colour;
  if (!(in >> seen.width >> seen.height >> pictures)) return seen;
  while (in >> colour) {
    const unsigned long c = std::strtoul(colour.c_str(), nullptr, 16);
    seen.grid.push_back({int(c >> 16 & 0xff), int(c >> 8 & 0xff), int(c & 0xff)});
  }
  return seen;
}
// The grid's cells whose centres lie inside the test window (8 pixels in
// from its edges), on a screen of `screenWidth` x `screenHeight`: each
// within 24 of `colour` in every channel (the screen codec may keep fewer
// bits of a channel). False when no cell lies inside.
bool showsColour(const SeenScreen& seen, const e2e::ColourWindow& w, int screenWidth,
                 int screenHeight, e2e::Rgb colour) {
  if (!seen.found()) return false;
  size_t inside = 0;
  for (int row = 0; row < 8; ++row)
    for (int column = 0; column < 8; ++column) {
      const int x = (2 * column + 1) * seen.width / 16 * screenWidth / seen.width;
      const int y = (2 * row + 1) * seen.height / 16 * screenHeight / seen.height;
      if (x < w.x() + 8 || x >= w.x() + w.width() - 8 || y < w.y() + 8 ||
          y >= w.y() + w.height() - 8)
        continue;
      const e2e::Rgb c = seen.grid[size_t(row * 8 + column)];
      if (std::abs(c.r - colour.r) > 24 || std::abs(c.g - colour.g) > 24 ||
          std::abs(c.b - colour.b) > 24)
        return false;
      ++inside;
    }
  return inside > 0;
}

int buttonX(const Meeting& m, int index) {
  return e2e::controlButtonX(m, index);
}
int buttonY(const Meeting& m) {
  return e2e::controlButtonY(m);
}

// The bar's Share clicked until its picker shows (a click may only give
// the window the focus), then the window given the keys for the picker's
// rows. `g` holds the screen with the picker.
bool openSharePicker(DemoRun& run, const Meeting& m, Grab* g) {
  bool picker = false;
  for (int attempt = 0; attempt < 6 && !picker; ++attempt) {
    if (!run.click(buttonX(m, 2), buttonY(m))) return false;
    picker = run.waitForScreen(
        [&](const Grab& s) { return e2e::findBand(s, kShareBlue, 60, 4).found(); },
        std::chrono::seconds(5), g);
  }
  return picker && run.focusOn("Meeting - Quorivox", kWindowLimit);
}

size_t inButton(const Grab& g, const Meeting& m, int index, e2e::Rgb colour) {
  const int x = buttonX(m, index);
  return e2e::countColour(g, colour, x - 16, m.controls.top + 8, x + 16, m.controls.top + 40, 12);
}

// What the client plays for two seconds: the participant's tone (sounding,
// and like the tone), or silence.
bool sinkPlays(const DemoRun& run, bool tone, e2e::ToneReport* last) {
  return testsupport::waitFor(
      [&] {
        *last = e2e::toneOf(run.recordSink(2));
        return tone ? last->blocks > 0 && last->sounding * 10 >= last->blocks * 8 &&
                          last->median > 0.8
                    : last->blocks > 0 && last->sounding == 0;
      },
      kWindowLimit);
}

// A step of the journey, with the wall-clock time its log lines carry.
void step(const char* what);

// The host's menu (the bar's Host button after microphone, camera and
// share; white rows above the bar): the item `downs` arrows below the
// first, taken by Enter.
void chooseHostItem(const DemoRun& run, const Meeting& m, int downs, const char* what) {
  step(what);
  const int hostX = buttonX(m, 3);
  const auto menuShown = [&](const Grab& s) {
    return e2e::countColour(s, e2e::kWhite, hostX - 10, m.controls.top - 40, hostX + 200,
                            m.controls.top - 10, 2) > 2000;
  };
  bool open = false;
  // A click may only give the window the focus.
  for (int attempt = 0; attempt < 3 && !open; ++attempt) {
    ASSERT_TRUE(run.click(hostX, buttonY(m)));
    open = run.waitForScreen(menuShown, std::chrono::seconds(5));
  }
  ASSERT_TRUE(open) << keptScreenshot(run, std::string("host-no-menu-") + what + ".png");
  ASSERT_TRUE(run.focusOn("Meeting - Quorivox", kWindowLimit));
  for (int i = 0; i < downs; ++i)
    ASSERT_TRUE(run.key("Down"));
  ASSERT_TRUE(run.key("Return"));
  EXPECT_TRUE(run.waitForScreen([&](const Grab& s) { return !menuShown(s); }, kWindowLimit))
      << keptScreenshot(run, std::string("host-menu-stays-") + what + ".png");
}

// The red button of a question over the meeting window (Leave, Remove),
// above the bar and so not the bar's own Leave.
bool redQuestionButton(const DemoRun& run, Band* button, Grab* g) {
  return run.waitForScreen(
      [&](const Grab& s) {
        const Meeting now = meetingOf(s);
        *button =
            now.shown() ? e2e::findBand(s, e2e::kLeaveRed, 50, 6, now.controls.top - 400) : Band();
        return button->found() && button->bottom < now.controls.top;
      },
      kWindowLimit, g);
}

// An attendee's row menu: the list's filter narrowed to `name` (one row
// left), that row's menu by the secondary button, open at its first item;
// the failure's screenshots named after `what`.
void openRowMenuOf(const DemoRun& run, const e2e::Panels& p, const std::string& name,
                   const std::string& what) {
  const auto rows = [&](const Grab& s) {
    return e2e::textLinesIn(s, p.attendees.left, p.attendees.top + 56, p.attendees.right,
                            p.attendees.top + 256);
  };
  ASSERT_TRUE(run.click(p.attendees.centreX(), p.attendees.top + 42));
  ASSERT_TRUE(run.focusOn("Meeting - Quorivox", kWindowLimit));
  ASSERT_TRUE(run.click(p.attendees.centreX(), p.attendees.top + 42));
  ASSERT_TRUE(run.type(name));
  EXPECT_TRUE(run.waitForScreen([&](const Grab& s) { return rows(s) == 1; }, kWindowLimit))
      << keptScreenshot(run, what + "-filter-not-one.png");
  // The row: the list's first, under the filter.
  const int x = p.attendees.left + 40, y = p.attendees.top + 83;
  ASSERT_TRUE(run.click(x, y, 3));
  ASSERT_TRUE(run.waitForScreen(
      [&](const Grab& s) {
        return e2e::countColour(s, e2e::kWhite, x + 20, y + 60, x + 150, y + 85, 2) > 1000;
      },
      kWindowLimit))
      << keptScreenshot(run, what + "-no-row-menu.png");
}
// The filter emptied of its `typed` letters: the whole list again.
void clearFilter(const DemoRun& run, const e2e::Panels& p, int typed, const std::string& what) {
  ASSERT_TRUE(run.click(p.attendees.centreX(), p.attendees.top + 42));
  for (int i = 0; i < typed; ++i)
    ASSERT_TRUE(run.key("BackSpace"));
  EXPECT_TRUE(run.waitForScreen(
      [&](const Grab& s) {
        return e2e::textLinesIn(s, p.attendees.left, p.attendees.top + 56, p.attendees.right,
                                p.attendees.top + 256) >= 2;
      },
      kWindowLimit))
      << keptScreenshot(run, what + "-filter-stays.png");
}

// A step of the journey, with the wall-clock time its log lines carry.
void step(const char* what) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const long ms = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  char at[32];
  std::strftime(at, sizeof at, "%H:%M:%S", std::localtime(&t));
  std::printf("%s.%03ld %s\n", at, ms, what);
}

// The client's microphone: a steady tone of its own (the participant's is
// 440 Hz), fed before the call starts.
constexpr double kMicHz = 660;

// What the participant receives of the client for two seconds: how much of
// it is the client's tone, and its level (RMS in dB of full scale).
struct Heard {
  e2e::ToneReport tone;
  double db = -200;
  bool sounds() const {
    return tone.blocks > 0 && tone.sounding * 10 >= tone.blocks * 8 && tone.median > 0.8;
  }
  bool silent() const { return tone.blocks > 0 && tone.sounding == 0; }
};
Heard heardBy(const DemoRun& run) {
  const std::vector<int16_t> x = run.recordParticipant(2);
  Heard h;
  h.tone = e2e::toneOf(x, kMicHz);
  h.db = e2e::levelOf(x);
  return h;
}
std::string said(const Heard& h) {
  char line[160];
  std::snprintf(line, sizeof line, "%zu of %zu blocks sounding, level %.1f dBFS", h.tone.sounding,
                h.tone.blocks, h.db);
  return line;
}

// The chat list's scroll bar at the chat panel's right edge: its track
// and thumb rows (the engine's colours).
constexpr e2e::Rgb kTrack{0xe4, 0xe8, 0xed}, kThumb{0x8a, 0x96, 0xa3};
constexpr e2e::Rgb kNewMark{0x1a, 0x5f, 0xb4};
struct Scrollbar {
  int trackTop = -1, trackBottom = -1, thumbTop = -1, thumbBottom = -1;
  bool found() const { return thumbTop >= 0 && trackTop >= 0; }
  bool atEnd() const { return found() && trackBottom - thumbBottom <= 2; }
  bool atStart() const { return found() && thumbTop - trackTop <= 2; }
  int thumb() const { return thumbBottom - thumbTop + 1; }
  int track() const { return trackBottom - trackTop + 1; }
};
Scrollbar chatScrollbar(const Grab& g, const e2e::Panels& p) {
  Scrollbar b;
  // Above the compose box (and the mark, when it shows).
  for (int y = p.linesTop(); y < p.chat.bottom - 90; ++y) {
    const bool thumb =
        e2e::countColour(g, kThumb, p.chat.right - 14, y, p.chat.right + 1, y + 1, 4) >= 4;
    const bool track =
        e2e::countColour(g, kTrack, p.chat.right - 14, y, p.chat.right + 1, y + 1, 4) >= 4;
    if (!thumb && !track) continue;
    if (b.trackTop < 0) b.trackTop = y;
    b.trackBottom = y;
    if (thumb) {
      if (b.thumbTop < 0) b.thumbTop = y;
      b.thumbBottom = y;
    }
  }
  return b;
}
size_t newMark(const Grab& g, const e2e::Panels& p) {
  return e2e::countColour(g, kNewMark, p.chat.left, p.linesTop(), p.chat.right, p.chat.bottom, 8);
}

// One demo run for the suite's cases, in their order: the first joins the
// meeting, the next ones go on in it (each case has its own time).
class MeetingJourneyCallControls : public ::testing::Test {
protected:
  static void TearDownTestSuite() {
    if (s_run && !s_quit) s_run->quit();
    s_run.reset();
  }
  static std::unique_ptr<DemoRun> s_run;
  static bool s_quit;
};
std::unique_ptr<DemoRun> MeetingJourneyCallControls::s_run;
bool MeetingJourneyCallControls::s_quit = false;

TEST_F(MeetingJourneyCallControls, MicrophoneCameraAndTheParticipantsStateShow) {
  s_run.reset(new DemoRun);
  DemoRun& run = *s_run;
  ASSERT_TRUE(run.start()) << run.output();
  // The client's microphone is a tone before the call starts.
  ASSERT_TRUE(run.feedMicrophone(kMicHz));
  Grab g;
  ASSERT_TRUE(run.waitForScreen(e2e::signedIn, kWindowLimit, &g));
  const e2e::Home home = e2e::homeOf(g);
  ASSERT_TRUE(run.click(home.join.centreX(), home.join.centreY()));
  ASSERT_TRUE(
      run.waitForScreen([](const Grab& s) { return meetingOf(s).shown(); }, kWindowLimit, &g));
  ASSERT_TRUE(run.waitForLog(DemoRun::Log::Client, "[app] session started", 1, kWindowLimit));
  // The participant's row among the others.
  ASSERT_TRUE(run.waitForScreen(
      [](const Grab& s) {
        const e2e::Panels p = e2e::panelsOf(s, meetingOf(s));
        return p.attendees.found() &&
               e2e::textLinesIn(s, p.attendees.left, p.attendees.top + 56, p.attendees.right,
                                p.attendees.top + 256) >= 3;
      },
      kWindowLimit, &g))
      << keptScreenshot(run, "controls-no-rows.png");
  const Meeting m = meetingOf(g);

  // The participant hears the client.
  Heard heard;
  EXPECT_TRUE(testsupport::waitFor([&] { return (heard = heardBy(run)).sounds(); }, kWindowLimit))
      << said(heard);
  std::printf("unmuted: %s\n", said(heard).c_str());

  // The microphone: a click mutes (red), the participant sees the mute of
  // the client's session 2000 and hears silence; another unmutes and the
  // tone is back.
  ASSERT_TRUE(run.click(buttonX(m, 0), buttonY(m)));
  ASSERT_TRUE(run.focusOn("Meeting - Quorivox", kWindowLimit));
  const auto muteSeen = [&](const char* state) {
    return run.waitForLog(DemoRun::Log::Participant,
                          std::string("onAttendeeMuteStateChanged 2000 ") + state, 1, kWindowLimit);
  };
  bool muted = run.waitForScreen(
      [&](const Grab& s) { return inButton(s, meetingOf(s), 0, kMutedRed) > 200; },
      std::chrono::seconds(5), &g);
  // The first click may only have given the window the focus. Clicked
  // again only if the participant has not seen the mute either: on a
  // loaded machine the window can show a mute later than this wait, and a
  // second click would then unmute.
  if (!muted) {
    if (occurrences(run.participantOutput(), "onAttendeeMuteStateChanged 2000 1") == 0)
      ASSERT_TRUE(run.click(buttonX(m, 0), buttonY(m)));
    muted = run.waitForScreen(
        [&](const Grab& s) { return inButton(s, meetingOf(s), 0, kMutedRed) > 200; }, kWindowLimit,
        &g);
  }
  EXPECT_TRUE(muted) << keptScreenshot(run, "controls-not-muted.png");
  EXPECT_TRUE(muteSeen("1")) << e2e::participantTranscript(run);
  EXPECT_TRUE(e2e::writeMeetingWindow(g, e2e::screenshotFolder(run) + "controls-muted.png"));
  EXPECT_TRUE(testsupport::waitFor([&] { return (heard = heardBy(run)).silent(); }, kWindowLimit))
      << said(heard);
  std::printf("muted: %s\n", said(heard).c_str());
  // And stays so (the call's own mute is not undone behind the window).
  heard = heardBy(run);
  EXPECT_TRUE(heard.silent()) << said(heard);
  ASSERT_TRUE(run.click(buttonX(m, 0), buttonY(m)));
  EXPECT_TRUE(run.waitForScreen(
      [&](const Grab& s) { return inButton(s, meetingOf(s), 0, kMutedRed) < 20; }, kWindowLimit))
      << keptScreenshot(run, "controls-still-muted.png");
  EXPECT_TRUE(muteSeen("0")) << e2e::participantTranscript(run);
  EXPECT_TRUE(testsupport::waitFor([&] { return (heard = heardBy(run)).sounds(); }, kWindowLimit))
      << said(heard);
  std::printf("unmuted again: %s\n", said(heard).c_str());

  // The camera (the demo's scripted one): on (green), then off again.
  ASSERT_TRUE(run.click(buttonX(m, 1), buttonY(m)));
  EXPECT_TRUE(run.waitForScreen(
      [&](const Grab& s) { return inButton(s, meetingOf(s), 1, kCameraOn) > 200; }, kWindowLimit))
      << keptScreenshot(run, "controls-no-camera.png");
  ASSERT_TRUE(run.click(buttonX(m, 1), buttonY(m)));
  EXPECT_TRUE(run.waitForScreen(
      [&](const Grab& s) { return inButton(s, meetingOf(s), 1, kCameraOn) < 20; }, kWindowLimit))
      << keptScreenshot(run, "controls-camera-stays.png");

  // The participant mutes itself: its row shows the struck microphone.
  step("participant mute on");
  ASSERT_TRUE(run.controlDemo("mute on"));
  EXPECT_TRUE(run.waitForScreen(
      [&](const Grab& s) {
        const e2e::Panels p = e2e::panelsOf(s, meetingOf(s));
        return p.attendees.found() &&
               e2e::countColour(s, kMutedRed, p.attendees.left, p.attendees.top + 56,
                                p.attendees.right, p.attendees.bottom, 40) > 10;
      },
      kWindowLimit, &g))
      << keptScreenshot(run, "controls-participant-not-muted.png") << "\n"
      << run.demoLog();
  EXPECT_TRUE(
      e2e::writeMeetingWindow(g, e2e::screenshotFolder(run) + "controls-participant-muted.png"));
}

// Sharing while the participant is muted: take back, the picker, the
// hand-over from its row's menu.
TEST_F(MeetingJourneyCallControls, SharingTakeBackThePickerAndTheHandOver) {
  ASSERT_TRUE(s_run) << "the first case did not start the run";
  DemoRun& run = *s_run;
  Grab g;
  ASSERT_TRUE(
      run.waitForScreen([](const Grab& s) { return meetingOf(s).shown(); }, kWindowLimit, &g));
  const Meeting m = meetingOf(g);
  // Sharing. The participant shares its clock (one screen is shared at a
  // time): the strip over it has Take back, which makes the client the
  // presenter (the blue strip; the participant receives the client's
  // screen) and the strip's Stop ends that. Then the bar's Share opens the
  // picker, Enter shares the chosen screen, Stop ends it.
  const auto heard = [&](const std::string& what, size_t times) {
    return participantSaid(run, what, times);
  };
  const auto stripOf = [](const Grab& s) { return e2e::findBand(s, kShareBlue, 300, 4); };
  const auto stopSharing = [&](const char* what) {
    Band strip;
    ASSERT_TRUE(run.waitForScreen(
        [&](const Grab& s) {
          // The strip's rows above its buttons.
          strip = stripOf(s);
          return strip.found();
        },
        kWindowLimit, &g))
        << keptScreenshot(run, std::string(what) + "-no-strip.png");
    EXPECT_TRUE(e2e::writeMeetingWindow(g, e2e::screenshotFolder(run) + what + "-sharing.png"));
    const size_t stops = occurrences(run.participantOutput(), "ev screenSharingStreamStopped");
    // Stop: the strip's first button.
    ASSERT_TRUE(run.click(strip.left + 28, strip.top + 16));
    EXPECT_TRUE(heard("ev screenSharingStreamStopped", stops + 1))
        << e2e::participantTranscript(run);
    EXPECT_TRUE(run.waitForScreen([&](const Grab& s) { return !stripOf(s).found(); }, kWindowLimit))
        << keptScreenshot(run, std::string(what) + "-strip-stays.png");
  };
  ASSERT_TRUE(run.waitForScreen(
      [](const Grab& s) { return sharedScreenOf(s, meetingOf(s)).found(); }, kWindowLimit, &g))
      << keptScreenshot(run, "share-participant-not-shown.png");
  EXPECT_TRUE(e2e::writeMeetingWindow(g, e2e::screenshotFolder(run) + "share-viewer.png"));
  const e2e::Panels p = e2e::panelsOf(g, meetingOf(g));
  ASSERT_TRUE(p.attendees.found());
  size_t clientStreams = occurrences(run.participantOutput(), "ev screenSharingStreamStarted 2000");
  // Take back: the strip over the shared screen, its first button.
  ASSERT_TRUE(run.click(p.attendees.right + 40, p.attendees.top + 16));
  EXPECT_TRUE(heard("ev screenSharingStreamStarted 2000", ++clientStreams))
      << keptScreenshot(run, "share-not-taken-back.png") << "\n"
      << e2e::participantTranscript(run);
  stopSharing("share-taken-back");
  if (HasFatalFailure()) return;
  // A test window of a known colour on the client's screen, above the
  // meeting window: what the participant must see of the shared screen,
  // in that colour, then in the next one it turns (a still or wrong
  // picture fails).
  constexpr e2e::Rgb kFirst{0xc0, 0x30, 0x30}, kSecond{0x30, 0xa0, 0x40}, kThird{0x30, 0x50, 0xd0};
  e2e::ColourWindow tester(run.display(), 0, 0, 560, 170, kFirst);
  ASSERT_TRUE(tester.shown());
  SeenScreen seen;
  const auto participantSees = [&](e2e::Rgb colour, const char* what) {
    const bool ok = testsupport::waitFor(
        [&] {
          seen = seenByParticipant(run);
          return showsColour(seen, tester, g.width, g.height, colour);
        },
        kWindowLimit);
    EXPECT_TRUE(ok) << "the participant never saw the test window " << what << ": "
                    << (seen.line.empty() ? "no answer" : seen.line) << "; "
                    << keptScreenshot(run, std::string("share-colour-not-seen-") + what + ".png");
    if (ok) step((std::string("the participant sees the test window ") + what).c_str());
    return ok;
  };
  // The picker, Enter for its first row.
  ASSERT_TRUE(openSharePicker(run, m, &g))
      << e2e::writeMeetingWindow(g, e2e::screenshotFolder(run) + "share-no-picker.png");
  EXPECT_TRUE(e2e::writeMeetingWindow(g, e2e::screenshotFolder(run) + "share-picker.png"));
  ASSERT_TRUE(run.key("Return"));
  EXPECT_TRUE(heard("ev screenSharingStreamStarted 2000", ++clientStreams))
      << keptScreenshot(run, "share-not-received.png") << "\n"
      << e2e::participantTranscript(run);
  // The participant reports the test window's colour, and its next one.
  participantSees(kFirst, "red");
  ASSERT_TRUE(tester.paint(kSecond));
  participantSees(kSecond, "green");
  // Pause (the strip's second button): the strip turns amber and the
  // participant's screen is told it is paused; Resume (the same button)
  // brings the blue strip and the live screen back.
  {
    Band strip;
    ASSERT_TRUE(run.waitForScreen([&](const Grab& s) { return (strip = stripOf(s)).found(); },
                                  kWindowLimit))
        << keptScreenshot(run, "share-pause-no-strip.png");
    const auto pauseClick = [&] { return run.click(strip.left + 90, strip.top + 16); };
    const auto amber = [](const Grab& s) { return e2e::findBand(s, kPausedAmber, 300, 4).found(); };
    step("pause");
    ASSERT_TRUE(pauseClick());
    EXPECT_TRUE(heard("ev screenSharingPaused", 1)) << e2e::participantTranscript(run);
    EXPECT_TRUE(run.waitForScreen(amber, kWindowLimit, &g))
        << keptScreenshot(run, "share-not-paused.png");
    EXPECT_TRUE(e2e::writeMeetingWindow(g, e2e::screenshotFolder(run) + "share-paused.png"));
    // The picture freezes: from the pause on nothing more of the screen is
    // encoded (the capture's own count, which it logs at each engine tick,
    // stands still; the first tick after the pause may have been written
    // before it) although the screen goes on changing (the meeting's clock,
    // the participant's camera). The participant is meanwhile handed its
    // last picture again, the same one.
    // The test window turns blue once a tick has passed in the pause:
    // the participant still sees it green after two more.
    size_t from = run.clientLog().size();
    std::vector<long> ticks;
    EXPECT_TRUE(run.waitForLogUntil(
        DemoRun::Log::Client,
        [&](const std::string& log) {
          return (ticks = encodedCounts(log.substr(std::min(from, log.size())))).size() >= 2;
        },
        kWindowLimit));
    ASSERT_TRUE(tester.paint(kThird));
    EXPECT_TRUE(run.waitForLogUntil(
        DemoRun::Log::Client,
        [&](const std::string& log) {
          return (ticks = encodedCounts(log.substr(std::min(from, log.size())))).size() >= 4;
        },
        kWindowLimit));
    ASSERT_GE(ticks.size(), 4u);
    const long paused = ticks[1];
    EXPECT_EQ(paused, ticks.back()) << "the screen was encoded while paused";
    seen = seenByParticipant(run);
    EXPECT_TRUE(showsColour(seen, tester, g.width, g.height, kSecond))
        << "the paused picture changed: " << seen.line;
    step("resume");
    from = run.clientLog().size();
    ASSERT_TRUE(pauseClick());
    EXPECT_TRUE(heard("ev screenSharingUnpaused", 1)) << e2e::participantTranscript(run);
    EXPECT_TRUE(run.waitForLogUntil(
        DemoRun::Log::Client,
        [&](const std::string& log) {
          ticks = encodedCounts(log.substr(std::min(from, log.size())));
          return !ticks.empty() && ticks.back() > paused;
        },
        kWindowLimit))
        << "nothing encoded after Resume";
    EXPECT_TRUE(run.waitForScreen([&](const Grab& s) { return !amber(s) && stripOf(s).found(); },
                                  kWindowLimit))
        << keptScreenshot(run, "share-stays-paused.png");
    // Live again: the window's new colour reaches the participant.
    participantSees(kThird, "blue");
  }
  stopSharing("share-picked");
  if (HasFatalFailure()) return;

  // The hand-over: the participant's row (the middle of its muted
  // microphone's pixels), its menu by the secondary button, Make presenter
  // (the menu's third item); the participant accepts and presents, the
  // client sees its screen.
  long sumY = 0, count = 0;
  for (int y = p.attendees.top + 56; y < p.attendees.bottom; ++y)
    for (int x = p.attendees.left; x < p.attendees.right; ++x)
      if (e2e::countColour(g, kMutedRed, x, y, x + 1, y + 1, 40) > 0) sumY += y, ++count;
  ASSERT_GT(count, 10) << keptScreenshot(run, "handover-no-row.png");
  const int rowY = static_cast<int>(sumY / count), rowX = p.attendees.left + 40;
  const size_t presentings =
      occurrences(run.participantOutput(), "ev screenSharingPresentingStarted");
  ASSERT_TRUE(run.click(rowX, rowY, 3));
  ASSERT_TRUE(run.waitForScreen(
      [&](const Grab& s) {
        return e2e::countColour(s, e2e::Rgb{0xff, 0xff, 0xff}, rowX + 20, rowY + 60, rowX + 150,
                                rowY + 85, 2) > 1000;
      },
      kWindowLimit, &g))
      << keptScreenshot(run, "handover-no-menu.png");
  EXPECT_TRUE(e2e::writeMeetingWindow(g, e2e::screenshotFolder(run) + "handover-menu.png"));
  ASSERT_TRUE(run.click(rowX + 50, rowY + 73));
  EXPECT_TRUE(heard("ev screenSharingPromotedAsPresenter", 1))
      << keptScreenshot(run, "handover-not-offered.png") << "\n"
      << e2e::participantTranscript(run);
  EXPECT_TRUE(heard("ev screenSharingPresentingStarted", presentings + 1))
      << e2e::participantTranscript(run);
  EXPECT_TRUE(run.waitForScreen(
      [](const Grab& s) { return sharedScreenOf(s, meetingOf(s)).found(); }, kWindowLimit, &g))
      << keptScreenshot(run, "handover-no-screen.png");
  EXPECT_TRUE(e2e::writeMeetingWindow(g, e2e::screenshotFolder(run) + "handover-viewer.png"));
}

// The participant's own state: its camera off and on, its tone off and on
// (the speaker's frame on its tile going and coming with it), its new name.
TEST_F(MeetingJourneyCallControls, TheParticipantsCameraToneAndNameShow) {
  ASSERT_TRUE(s_run) << "the first case did not start the run";
  DemoRun& run = *s_run;
  Grab g;
  ASSERT_TRUE(
      run.waitForScreen([](const Grab& s) { return meetingOf(s).shown(); }, kWindowLimit, &g));
  ASSERT_TRUE(run.controlDemo("mute off"));

  // Its tile in the video area (its share ended): its camera's bars, a
  // plain tile when it stops the camera, the bars again when it starts it.
  step("share off");
  ASSERT_TRUE(run.controlDemo("share off"));
  const auto videoShows = [&](const std::function<bool(const Grab&, const e2e::Band&)>& ok,
                              const char* shot) {
    const bool shown = run.waitForScreen(
        [&](const Grab& s) {
          const Meeting now = meetingOf(s);
          return now.video.found() && ok(s, now.video);
        },
        kWindowLimit, &g);
    EXPECT_TRUE(shown) << keptScreenshot(run, shot) << "\n" << run.demoLog();
    return shown;
  };
  videoShows([](const Grab& s, const e2e::Band& v) { return e2e::barsIn(s, v) >= 5; },
             "controls-no-participant-camera.png");
  step("camera off");
  ASSERT_TRUE(run.controlDemo("camera off"));
  videoShows([](const Grab& s, const e2e::Band& v) { return e2e::barsIn(s, v) == 0; },
             "controls-camera-still-on.png");
  EXPECT_TRUE(e2e::writeMeetingWindow(g, e2e::screenshotFolder(run) +
                                             "controls-participant-camera-off.png"));
  step("camera on");
  ASSERT_TRUE(run.controlDemo("camera on"));
  videoShows([](const Grab& s, const e2e::Band& v) { return e2e::barsIn(s, v) >= 5; },
             "controls-camera-not-back.png");
  // Its tone goes silent and sounds again: what the client plays.
  const auto plays = [&](bool tone) {
    e2e::ToneReport r;
    EXPECT_TRUE(sinkPlays(run, tone, &r))
        << r.sounding << " of " << r.blocks << " blocks sounding, correlation " << r.median;
  };
  // The speaker's frame (green around its tile and under its name) follows
  // the speech levels the bridge sends with its audio.
  const auto framed = [&](bool speaking, const char* shot) {
    EXPECT_TRUE(run.waitForScreen(
        [&](const Grab& s) {
          const Meeting now = meetingOf(s);
          if (!now.video.found()) return false;
          const size_t green = e2e::countColour(s, kSpeakerGreen, now.video.left, now.video.top,
                                                now.video.right, now.video.bottom, 6);
          return speaking ? green > 200 : green < 20;
        },
        kWindowLimit, &g))
        << keptScreenshot(run, shot);
  };
  framed(true, "controls-no-speaker-frame.png");
  EXPECT_TRUE(
      e2e::writeMeetingWindow(g, e2e::screenshotFolder(run) + "controls-speaker-frame.png"));
  step("speak off");
  ASSERT_TRUE(run.controlDemo("speak off"));
  plays(false);
  framed(false, "controls-speaker-frame-stays.png");
  ASSERT_TRUE(run.controlDemo("speak on"));
  plays(true);
  framed(true, "controls-speaker-frame-not-back.png");
  // Its new name reaches the client and its row.
  {
    const e2e::Panels before = e2e::panelsOf(g, meetingOf(g));
    const Grab old = g;
    ASSERT_TRUE(run.controlDemo("name Demo Renamed"));
    EXPECT_TRUE(run.waitForLog(DemoRun::Log::Client, "Demo Renamed", 1, kWindowLimit))
        << run.demoLog();
    e2e::Band rows = before.attendees;
    rows.top += 56;
    EXPECT_TRUE(run.waitForScreen(
        [&](const Grab& s) { return e2e::changedPixels(old, s, rows) > 40; }, kWindowLimit, &g))
        << keptScreenshot(run, "controls-name-unchanged.png");
  }
}

// Remote control of the client's screen: the client shares its desktop;
// the participant asks for control and the prompt's Allow lets it in (the
// green strip); its key reaches a test window on the client's display;
// the strip's Take back ends it, and its next key reaches nothing (a key
// typed here after it arrives alone, and the participant's next request
// comes after it, which Escape declines).
TEST_F(MeetingJourneyCallControls, TheParticipantControlsTheSharedScreenUntilTakenBack) {
  ASSERT_TRUE(s_run) << "the first case did not start the run";
  DemoRun& run = *s_run;
  Grab g;
  ASSERT_TRUE(
      run.waitForScreen([](const Grab& s) { return meetingOf(s).shown(); }, kWindowLimit, &g));
  const Meeting m = meetingOf(g);
  const auto demoSaid = [&](const std::string& what, size_t times) {
    return demoSaidTimes(run, what, times);
  };
  // A window that writes down the keys it gets, at the screen's bottom
  // right corner (beside the meeting window).
  testsupport::Process keys;
  keys.start({"xev", "-display", run.display(), "-geometry", "160x120-0-0", "-event", "keyboard"});
  const auto keysShow = [&](const char* keysym) {
    return keys.output().find(std::string("(keysym ") + keysym + ",") != std::string::npos;
  };
  Band tester;
  ASSERT_TRUE(testsupport::waitFor(
      [&] {
        tester = run.windowOf("Event Tester");
        return tester.found();
      },
      kWindowLimit));
  const auto focusKeys = [&] {
    ASSERT_TRUE(run.click(tester.centreX(), tester.centreY()));
    ASSERT_TRUE(run.focusOn("Event Tester", kWindowLimit));
  };
  // The desktop shared from the bar's picker.
  size_t streams = occurrences(run.participantOutput(), "ev screenSharingStreamStarted 2000");
  ASSERT_TRUE(openSharePicker(run, m, &g)) << keptScreenshot(run, "control-no-picker.png");
  ASSERT_TRUE(run.key("Return"));
  ASSERT_TRUE(run.waitForLog(DemoRun::Log::Participant, "ev screenSharingStreamStarted 2000",
                             streams + 1, kWindowLimit))
      << e2e::participantTranscript(run);
  ++streams;
  // Whatever happens below, the next cases find nothing shared: the
  // sharing strip's Stop (its first button) ends it.
  struct AtEnd {
    std::function<void()> run;
    ~AtEnd() { run(); }
  } stopAtEnd{[&] {
    const Band b = e2e::findBand(run.grab(), kShareBlue, 300, 4);
    const size_t stops = occurrences(run.participantOutput(), "ev screenSharingStreamStopped");
    if (!b.found() || !run.click(b.left + 28, b.top + 16)) return;
    run.waitForLog(DemoRun::Log::Participant, "ev screenSharingStreamStopped", stops + 1,
                   kWindowLimit);
  }};

  // The participant asks: the prompt with Allow (green) over the stage.
  // Its stream's start reaches the participant by the signalling, ahead of
  // its own screen-sharing link to the client's conference: a request sent
  // before that link is up goes nowhere, so an unanswered one is asked
  // again, as a person would.
  Band allow;
  const auto prompt = [&](const Grab& s) {
    allow = e2e::findBand(s, kControlGreen, 40, 6, meetingOf(s).controls.top - 600);
    return allow.found() && allow.bottom - allow.top < 40;
  };
  bool prompted = false;
  for (int ask = 0; ask < 3 && !prompted; ++ask) {
    ASSERT_TRUE(run.controlDemo("request-control"));
    prompted = run.waitForScreen(prompt, std::chrono::seconds(20), &g);
  }
  ASSERT_TRUE(prompted) << keptScreenshot(run, "control-no-prompt.png") << "\n" << run.demoLog();
  EXPECT_TRUE(e2e::writeMeetingWindow(g, e2e::screenshotFolder(run) + "control-prompt.png"));
  ASSERT_TRUE(run.click(allow.centreX(), allow.centreY()));
  ASSERT_TRUE(demoSaid("demo: participant controls 2000", 1))
      << keptScreenshot(run, "control-not-allowed.png") << "\n"
      << run.demoLog();
  // The green strip with Take back, wide as the stage.
  Band strip;
  ASSERT_TRUE(run.waitForScreen(
      [&](const Grab& s) {
        strip = e2e::findBand(s, kControlGreen, 250, 6);
        return strip.found();
      },
      kWindowLimit, &g))
      << keptScreenshot(run, "control-no-strip.png");
  EXPECT_TRUE(e2e::writeMeetingWindow(g, e2e::screenshotFolder(run) + "control-strip.png"));

  // Its key reaches the focused test window.
  focusKeys();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(run.controlDemo("control-key a"));
  EXPECT_TRUE(testsupport::waitFor([&] { return keysShow("0x61"); }, kWindowLimit))
      << keys.output() << "\n"
      << run.demoLog() << "\n"
      << e2e::participantTranscript(run);

  // Take back: the strip's button (a first click may only give the
  // meeting window the focus back); the participant hears the end.
  bool ended = false;
  for (int attempt = 0; attempt < 3 && !ended; ++attempt) {
    ASSERT_TRUE(run.click(strip.left + 36, strip.top + 16));
    ended = run.waitForLog(DemoRun::Log::Demo, "demo: participant control of 2000 ended", 1,
                           std::chrono::seconds(10));
  }
  ASSERT_TRUE(ended) << keptScreenshot(run, "control-not-taken-back.png") << "\n"
                     << run.demoLog() << "\n"
                     << e2e::participantTranscript(run);
  EXPECT_TRUE(run.waitForScreen(
      [&](const Grab& s) { return !e2e::findBand(s, kControlGreen, 250, 6).found(); }, kWindowLimit,
      &g))
      << keptScreenshot(run, "control-strip-stays.png");
  // Its next key goes nowhere: a key typed here after it arrives alone,
  // and its next request (sent after the key) asks again.
  focusKeys();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(run.controlDemo("control-key b"));
  ASSERT_TRUE(demoSaid("demo: participant key b sent to 2000", 1)) << run.demoLog();
  ASSERT_TRUE(run.key("c"));
  EXPECT_TRUE(testsupport::waitFor([&] { return keysShow("0x63"); }, kWindowLimit))
      << keys.output();
  ASSERT_TRUE(run.controlDemo("request-control"));
  ASSERT_TRUE(run.waitForScreen(
      [&](const Grab& s) {
        allow = e2e::findBand(s, kControlGreen, 40, 6, meetingOf(s).controls.top - 600);
        return allow.found() && allow.bottom - allow.top < 40;
      },
      kWindowLimit, &g))
      << keptScreenshot(run, "control-no-second-prompt.png");
  EXPECT_FALSE(keysShow("0x62")) << keys.output();
  // Escape declines.
  ASSERT_TRUE(run.click(allow.right + 60, allow.top - 30));
  ASSERT_TRUE(run.focusOn("Meeting - Quorivox", kWindowLimit));
  ASSERT_TRUE(run.key("Escape"));
  EXPECT_TRUE(run.waitForScreen(
      [&](const Grab& s) {
        return !e2e::findBand(s, kControlGreen, 40, 6, meetingOf(s).controls.top - 600).found();
      },
      kWindowLimit, &g))
      << keptScreenshot(run, "control-prompt-stays.png");
  EXPECT_FALSE(keysShow("0x62")) << keys.output();
  // The sharing ends from its strip (at the case's end).
}

// The client controls the participant's screen: the participant presents
// its clock, the bar's Request control asks, the participant grants it (a
// second later), the button turns green; a key typed over the shared
// screen reaches the participant's screen; Release lets go (the
// participant hears the end) and the next key stays in the client's
// window. The grant and the end, relayed by the presenter to everyone,
// are taken by the client as the presenter's (the log check at the
// journey's end).
TEST_F(MeetingJourneyCallControls, TheClientControlsTheParticipantsScreenUntilReleased) {
  ASSERT_TRUE(s_run) << "the first case did not start the run";
  DemoRun& run = *s_run;
  Grab g;
  ASSERT_TRUE(
      run.waitForScreen([](const Grab& s) { return meetingOf(s).shown(); }, kWindowLimit, &g));
  const auto heard = [&](const std::string& what, size_t times) {
    return participantSaid(run, what, times);
  };
  const auto demoSaid = [&](const std::string& what, size_t times) {
    return demoSaidTimes(run, what, times);
  };
  step("participant shares again");
  ASSERT_TRUE(run.controlDemo("share on"));
  ASSERT_TRUE(run.waitForScreen(
      [](const Grab& s) { return sharedScreenOf(s, meetingOf(s)).found(); }, kWindowLimit, &g))
      << keptScreenshot(run, "director-no-screen.png") << "\n"
      << run.demoLog();
  const Meeting m = meetingOf(g);
  // Request control: the bar's button after the connection check (shown
  // while a screen is viewed), green once granted.
  const int controlX = buttonX(m, kScreenControlButton);
  const auto granted = [&](const Grab& s) {
    return inButton(s, meetingOf(s), kScreenControlButton, kCameraOn) > 200;
  };
  const std::string keyEvent = "ev screenSharingDirectorKeyboardEvent";
  // A first click may only give the window the focus; an unanswered request
  // (sent before the participant's own link to the shared screen was up)
  // is asked again, as a person would.
  bool inControl = false;
  for (int ask = 0; ask < 3 && !inControl; ++ask) {
    ASSERT_TRUE(run.click(controlX, buttonY(m)));
    inControl = run.waitForScreen(granted, std::chrono::seconds(ask == 0 ? 5 : 20), &g);
  }
  ASSERT_TRUE(inControl) << keptScreenshot(run, "director-not-granted.png") << "\n"
                         << run.demoLog() << "\n"
                         << e2e::participantTranscript(run);
  EXPECT_TRUE(demoSaid("demo: participant grants control to 2000", 1)) << run.demoLog();
  // The participant, presenting, took the client's yes.
  EXPECT_TRUE(heard("ev screenSharingDirectorPromoteStatus 2000 2000 2", 1))
      << e2e::participantTranscript(run);
  EXPECT_TRUE(e2e::writeMeetingWindow(g, e2e::screenshotFolder(run) + "director-in-control.png"));

  // A key over the shared screen reaches the participant's screen.
  const Band screen = sharedScreenOf(g, meetingOf(g));
  ASSERT_TRUE(screen.found());
  ASSERT_TRUE(run.focusOn("Meeting - Quorivox", kWindowLimit));
  const size_t keys = occurrences(run.participantOutput(), keyEvent);
  ASSERT_TRUE(run.key("k"));
  EXPECT_TRUE(heard(keyEvent, keys + 1)) << e2e::participantTranscript(run);

  // Release (the same button): the participant hears the end; the button
  // is no longer green.
  const size_t ends =
      occurrences(run.participantOutput(), "ev screenSharingDirectorPromoteStatus 2000 2000 4");
  ASSERT_TRUE(run.click(controlX, buttonY(m)));
  EXPECT_TRUE(heard("ev screenSharingDirectorPromoteStatus 2000 2000 4", ends + 1))
      << keptScreenshot(run, "director-not-released.png") << "\n"
      << e2e::participantTranscript(run);
  EXPECT_TRUE(run.waitForScreen([&](const Grab& s) { return !granted(s); }, kWindowLimit, &g))
      << keptScreenshot(run, "director-still-green.png");
  // The next key stays here: the client sends no key any more (its own
  // log, by the time the share's end, asked after the key, shows on its
  // screen) and none reaches the participant.
  const size_t keysBefore = occurrences(run.participantOutput(), keyEvent);
  const size_t sentBefore = occurrences(run.clientLog(), "directorKeyboardData sent");
  ASSERT_TRUE(run.key("m"));
  step("participant share off");
  ASSERT_TRUE(run.controlDemo("share off"));
  EXPECT_TRUE(run.waitForScreen(
      [](const Grab& s) { return !sharedScreenOf(s, meetingOf(s)).found(); }, kWindowLimit))
      << keptScreenshot(run, "director-screen-stays.png");
  EXPECT_EQ(keysBefore, occurrences(run.participantOutput(), keyEvent))
      << e2e::participantTranscript(run);
  EXPECT_EQ(sentBefore, occurrences(run.clientLog(), "directorKeyboardData sent"))
      << "the client still sent keys after it let go";
}

// The whiteboard, shared from the bar's picker (its last row): a stroke in
// the pen's first colour (red), the second colour (blue) chosen from the
// tools beside the board and a stroke in it, then Undo takes the blue
// stroke back and leaves the red one; the strip's Stop ends the sharing.
TEST_F(MeetingJourneyCallControls, TheWhiteboardDrawsInTwoColoursAndUndoes) {
  ASSERT_TRUE(s_run) << "the first case did not start the run";
  DemoRun& run = *s_run;
  Grab g;
  ASSERT_TRUE(
      run.waitForScreen([](const Grab& s) { return meetingOf(s).shown(); }, kWindowLimit, &g));
  const Meeting m = meetingOf(g);
  // The pen's colours and the chosen tool's background.
  constexpr e2e::Rgb kPenRed{0xd0, 0x10, 0x10}, kPenBlue{0x1a, 0x5f, 0xb4},
      kPenGreen{0x2e, 0x9d, 0x4a}, kChosen{0xcf, 0xe0, 0xf5};
  size_t streams = occurrences(run.participantOutput(), "ev screenSharingStreamStarted 2000");
  ASSERT_TRUE(openSharePicker(run, m, &g)) << keptScreenshot(run, "board-no-picker.png");
  // The whiteboard is the picker's last row (Down stops there).
  for (int i = 0; i < 12; ++i)
    ASSERT_TRUE(run.key("Down"));
  ASSERT_TRUE(run.key("Return"));
  EXPECT_TRUE(participantSaid(run, "ev screenSharingStreamStarted 2000", streams + 1))
      << keptScreenshot(run, "board-not-received.png") << "\n"
      << e2e::participantTranscript(run);
  // Stopped at the case's end, whatever happens: the strip's Stop.
  struct AtEnd {
    std::function<void()> run;
    ~AtEnd() { run(); }
  } stopAtEnd{[&] {
    const Band b = e2e::findBand(run.grab(), kShareBlue, 300, 4);
    const size_t stops = occurrences(run.participantOutput(), "ev screenSharingStreamStopped");
    if (!b.found() || !run.click(b.left + 28, b.top + 16)) return;
    EXPECT_TRUE(participantSaid(run, "ev screenSharingStreamStopped", stops + 1))
        << e2e::participantTranscript(run);
  }};
  // The board (white, over the stage between the panels) and its tools at
  // its top right: the red pen's swatch, the green one below it (the
  // tools stand two a row, square: the row's pitch is the column's).
  e2e::Panels p;
  Band red, green;
  ASSERT_TRUE(run.waitForScreen(
      [&](const Grab& s) {
        p = e2e::panelsOf(s, meetingOf(s));
        if (!p.found()) return false;
        red = e2e::findBand(s, kPenRed, 12, 8, p.chat.top);
        if (!red.found() || red.left < p.attendees.right || red.right > p.chat.left) return false;
        green = e2e::findBand(s, kPenGreen, 12, 8, red.bottom + 1);
        return green.found() && std::abs(green.centreX() - red.centreX()) <= 2 &&
               green.top - red.bottom < 30;
      },
      kWindowLimit, &g))
      << keptScreenshot(run, "board-no-tools.png");
  const int pitch = green.centreY() - red.centreY();
  // The strokes: across the board's left half, under the tools' rows.
  const int x0 = p.attendees.right + 60, x1 = (p.attendees.right + red.left) / 2;
  const int y1 = red.centreY() + 8 * pitch, y2 = y1 + 60;
  ASSERT_LT(y2 + 20, m.controls.top);
  const auto inStroke = [&](const Grab& s, int y, e2e::Rgb colour) {
    return e2e::countColour(s, colour, x0, y - 8, x1, y + 9, 40);
  };
  const size_t length = size_t(x1 - x0);
  ASSERT_EQ(0u, inStroke(g, y1, kPenRed)) << keptScreenshot(run, "board-not-empty.png");
  step("red stroke");
  ASSERT_TRUE(run.drag(x0, x1, y1));
  EXPECT_TRUE(run.waitForScreen([&](const Grab& s) { return inStroke(s, y1, kPenRed) > length; },
                                kWindowLimit, &g))
      << keptScreenshot(run, "board-no-red-stroke.png");
  // Blue: its swatch chosen (its button's background marks it; a click
  // may only give the window the focus).
  const int blueX = red.centreX() + pitch, blueY = red.centreY();
  bool chosen = false;
  for (int attempt = 0; attempt < 3 && !chosen; ++attempt) {
    ASSERT_TRUE(run.click(blueX, blueY));
    chosen = run.waitForScreen(
        [&](const Grab& s) {
          return e2e::countColour(s, kChosen, blueX - 12, blueY - 12, blueX + 13, blueY + 13, 6) >
                 20;
        },
        std::chrono::seconds(10));
  }
  ASSERT_TRUE(chosen) << keptScreenshot(run, "board-blue-not-chosen.png");
  step("blue stroke");
  ASSERT_TRUE(run.drag(x0, x1, y2));
  EXPECT_TRUE(run.waitForScreen(
      [&](const Grab& s) {
        return inStroke(s, y2, kPenBlue) > length && inStroke(s, y1, kPenRed) > length;
      },
      kWindowLimit, &g))
      << keptScreenshot(run, "board-no-blue-stroke.png");
  EXPECT_TRUE(e2e::writeMeetingWindow(g, e2e::screenshotFolder(run) + "board-two-colours.png"));
  // Undo (the tools' fifth row, first column): the blue stroke goes, the
  // red one stays. Once: a second Undo would take the red one too.
  step("undo");
  ASSERT_TRUE(run.click(red.centreX(), red.centreY() + 4 * pitch));
  EXPECT_TRUE(run.waitForScreen(
      [&](const Grab& s) {
        return inStroke(s, y2, kPenBlue) == 0 && inStroke(s, y1, kPenRed) > length;
      },
      kWindowLimit, &g))
      << keptScreenshot(run, "board-undo-not-done.png");
  EXPECT_TRUE(e2e::writeMeetingWindow(g, e2e::screenshotFolder(run) + "board-undone.png"));
}

// The chat: 60 lines typed, each answered by the participant; the newest
// line in view (the scroll bar's thumb at the track's end, a thumb small
// for the whole scrollback), the start reached by scrolling up, and while
// scrolled up a new line gives the "new messages" mark, whose click goes
// back to the newest. Then the participant's line with a link, whose click
// hands exactly its address to the browser, and a private line to the
// participant from its row's menu.
TEST_F(MeetingJourneyCallControls, SixtyChatLinesKeepTheNewestInView) {
  ASSERT_TRUE(s_run) << "the first case did not start the run";
  DemoRun& run = *s_run;
  Grab g;
  ASSERT_TRUE(
      run.waitForScreen([](const Grab& s) { return meetingOf(s).shown(); }, kWindowLimit, &g));
  {
    const Meeting now = meetingOf(g);
    const e2e::Panels p = e2e::panelsOf(g, now);
    ASSERT_TRUE(p.found()) << keptScreenshot(run, "controls-no-panels.png");
    std::vector<std::string> lines;
    for (int i = 1; i <= 60; ++i)
      lines.push_back("Chat line " + std::to_string(i) + " of 60");
    ASSERT_TRUE(run.click(p.chat.centreX(), p.composeY()));
    ASSERT_TRUE(run.focusOn("Meeting - Quorivox", kWindowLimit));
    ASSERT_TRUE(run.click(p.chat.centreX(), p.composeY()));
    ASSERT_TRUE(run.typeLines(lines, 4));
    const auto answers = [&] {
      const std::string out = run.participantOutput();
      size_t n = 0;
      for (size_t at = out.find("answered-chat 2000 "); at != std::string::npos;
           at = out.find("answered-chat 2000 ", at + 1))
        ++n;
      return n;
    };
    EXPECT_TRUE(run.waitForLog(DemoRun::Log::Participant, "answered-chat 2000 ", 60, kWindowLimit))
        << answers() << " answers; " << e2e::participantTranscript(run);
    Scrollbar bar;
    EXPECT_TRUE(run.waitForScreen(
        [&](const Grab& s) {
          bar = chatScrollbar(s, p);
          // The participant's answers may still be on their way to the
          // window: at the end with the thumb of all 120 lines.
          return bar.atEnd() && bar.thumb() * 8 < bar.track() && newMark(s, p) < 300;
        },
        kWindowLimit, &g))
        << bar.thumbTop << "-" << bar.thumbBottom << " in " << bar.trackTop << "-"
        << bar.trackBottom << " (the thumb of 120 lines under an eighth of the track); "
        << keptScreenshot(run, "controls-chat-not-at-end.png");
    EXPECT_TRUE(e2e::writeMeetingWindow(g, e2e::screenshotFolder(run) + "controls-chat-60.png"));
    // Up to the first line: the wheel turned again while the start does
    // not show, as a person would (400 steps are about the whole
    // scrollback; a busy machine merges some of them).
    bool atStart = false;
    for (int turn = 0; turn < 4 && !atStart; ++turn) {
      EXPECT_TRUE(run.wheel(p.chat.centreX(), (p.linesTop() + p.linesBottom()) / 2, -400));
      atStart = run.waitForScreen(
          [&](const Grab& s) {
            bar = chatScrollbar(s, p);
            return bar.atStart();
          },
          turn == 3 ? kWindowLimit : std::chrono::seconds(15), &g);
    }
    EXPECT_TRUE(atStart) << bar.thumbTop << "-" << bar.thumbBottom << " in " << bar.trackTop << "-"
                         << bar.trackBottom << "; "
                         << keptScreenshot(run, "controls-chat-no-start.png");
    // The participant says a line while the view is scrolled up: the
    // mark, and the view stays.
    ASSERT_TRUE(run.controlDemo("say Are you still there?"));
    EXPECT_TRUE(run.waitForScreen(
        [&](const Grab& s) {
          bar = chatScrollbar(s, p);
          return newMark(s, p) > 1500 && bar.atStart();
        },
        kWindowLimit, &g))
        << keptScreenshot(run, "controls-chat-no-mark.png");
    EXPECT_TRUE(
        e2e::writeMeetingWindow(g, e2e::screenshotFolder(run) + "controls-chat-new-mark.png"));
    const e2e::Band mark = e2e::findBand(g, kNewMark, 150, 8, p.linesTop());
    ASSERT_TRUE(mark.found());
    ASSERT_TRUE(run.click(mark.centreX(), mark.centreY()));
    EXPECT_TRUE(run.waitForScreen(
        [&](const Grab& s) {
          bar = chatScrollbar(s, p);
          return bar.atEnd() && newMark(s, p) < 300;
        },
        kWindowLimit, &g))
        << keptScreenshot(run, "controls-chat-mark-stays.png");

    // A link in the participant's line, clicked, goes to the desktop's
    // browser (the demo's, which lists what it is handed): exactly that
    // address, its query's characters as they were (a top-level domain
    // longer than five letters is a link too).
    step("a link");
    const std::string link = "https://kite.example/?a=1&b=2";
    const size_t opened = run.openedLinks().size();
    ASSERT_TRUE(run.controlDemo("say The plan: " + link));
    // The link's underline: the lowest row of the link colour among the
    // lines (the scroll bar left out), the newest line's.
    int underline = -1, linkX = -1;
    EXPECT_TRUE(run.waitForScreen(
        [&](const Grab& s) {
          underline = -1;
          for (int y = p.linesBottom(); y >= p.linesTop() && underline < 0; --y)
            for (int x = p.chat.left; x < p.chat.right - 16; ++x)
              if (e2e::countColour(s, kNewMark, x, y, x + 30, y + 1, 8) >= 30) {
                underline = y;
                linkX = x;
                break;
              }
          return underline >= 0;
        },
        kWindowLimit, &g))
        << keptScreenshot(run, "controls-chat-no-link.png");
    ASSERT_GE(underline, 0);
    EXPECT_TRUE(e2e::writeMeetingWindow(g, e2e::screenshotFolder(run) + "controls-chat-link.png"));
    // A click may only give the window the focus.
    bool handed = false;
    for (int attempt = 0; attempt < 3 && !handed; ++attempt) {
      ASSERT_TRUE(run.click(linkX + 12, underline - 5));
      handed = testsupport::waitFor([&] { return run.openedLinks().size() > opened; },
                                    std::chrono::seconds(10));
    }
    const std::vector<std::string> links = run.openedLinks();
    ASSERT_GT(links.size(), opened) << "the link was not handed to the browser; "
                                    << keptScreenshot(run, "controls-chat-link-not-opened.png");
    for (size_t i = opened; i < links.size(); ++i)
      EXPECT_EQ(link, links[i]);

    // A private line to the participant: its row (the attendee filter
    // finds it by the name it took) and its menu's second item, then
    // typed and Enter. The
    // participant gets it as private; the meeting's other attendees get
    // nothing of it (the demo counts what its bridge delivers them: the 60
    // lines to everyone reached them).
    step("a private line");
    const auto others = [&] {
      const std::string mark = "demo: meeting chat to others ";
      const size_t asked = occurrences(run.demoLog(), mark);
      std::string said;
      if (run.controlDemo("meeting-chat") && demoSaidTimes(run, mark, asked + 1)) {
        const std::string log = run.demoLog();
        const size_t at = log.rfind(mark);
        said = log.substr(at + mark.size(), log.find('\n', at) - at - mark.size());
      }
      return said;
    };
    const std::string before = others();
    ASSERT_FALSE(before.empty()) << run.demoLog();
    EXPECT_GE(std::strtol(before.c_str(), nullptr, 10), 60) << before;
    const e2e::Panels people = e2e::panelsOf(g, meetingOf(g));
    openRowMenuOf(run, people, "Demo R", "controls-private");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(run.key("Down"));
    ASSERT_TRUE(run.key("Return"));
    // The compose box has the keys, for the participant alone.
    const std::string secret = "Just between us: the plan is on";
    ASSERT_TRUE(run.typeLines({secret}, 4));
    EXPECT_TRUE(participantSaid(run, "ev onMessageReceived 2000 0 " + secret, 1))
        << keptScreenshot(run, "controls-private-not-received.png") << "\n"
        << e2e::participantTranscript(run);
    // The own line says to whom: "to NAME (private)" in the private mark's
    // colour, wider than the "(private)" of the lines received.
    constexpr e2e::Rgb kPrivate{0x8a, 0x3f, 0xfc};
    const auto ownPrivateLine = [&](const Grab& s) {
      int widest = 0, left = -1, right = -1;
      for (int y = p.linesTop(); y <= p.linesBottom() + 1; ++y) {
        int l = -1, r = -1;
        for (int x = p.chat.left; y <= p.linesBottom() && x < p.chat.right - 16; ++x)
          if (e2e::countColour(s, kPrivate, x, y, x + 1, y + 1, 30)) {
            if (l < 0) l = x;
            r = x;
          }
        if (l >= 0) {
          left = left < 0 ? l : std::min(left, l);
          right = std::max(right, r);
        } else if (left >= 0) {
          widest = std::max(widest, right - left);
          left = right = -1;
        }
      }
      return widest > 80;
    };
    EXPECT_TRUE(run.waitForScreen(ownPrivateLine, kWindowLimit, &g))
        << keptScreenshot(run, "controls-private-no-mark.png");
    EXPECT_TRUE(
        e2e::writeMeetingWindow(g, e2e::screenshotFolder(run) + "controls-chat-private.png"));
    EXPECT_EQ(0u, occurrences(run.participantOutput(), "ev onMessageReceived 2000 1 " + secret))
        << "the private line also came as a line to everyone";
    EXPECT_EQ(before, others()) << "the private line reached others";
    clearFilter(run, people, 6, "controls-private");
  }
}

// The host's menu (the bar's Host button, its items by the arrows and
// Enter): Mute everyone keeps the participant's tone out of what the
// client plays (the demo's bridge mixes a host-muted speaker out) and
// Unmute everyone brings it back; Start recording shows the header's red
// mark and the participant hears of the recording, Stop recording ends
// it; a guest found by the list's filter and removed from its row's menu
// (after its question) leaves the list.
TEST_F(MeetingJourneyCallControls, TheHostMutesEveryoneRecordsAndRemovesAGuest) {
  ASSERT_TRUE(s_run) << "the first case did not start the run";
  DemoRun& run = *s_run;
  Grab g;
  ASSERT_TRUE(
      run.waitForScreen([](const Grab& s) { return meetingOf(s).shown(); }, kWindowLimit, &g));
  const Meeting m = meetingOf(g);
  const auto heard = [&](const std::string& what, size_t times) {
    return participantSaid(run, what, times);
  };
  const auto demoSaid = [&](const std::string& what, size_t times) {
    return demoSaidTimes(run, what, times);
  };
  const auto hostItem = [&](int downs, const char* what) { chooseHostItem(run, m, downs, what); };
  e2e::ToneReport r;
  ASSERT_TRUE(sinkPlays(run, true, &r)) << r.sounding << " of " << r.blocks << " blocks sounding";

  // Mute everyone (the first item): the participant is muted by the host,
  // its tone gone; Unmute everyone (the third) brings it back.
  hostItem(0, "mute everyone");
  EXPECT_TRUE(demoSaid("demo: participant muted by the host", 1)) << run.demoLog();
  EXPECT_TRUE(heard("onAttendeeMuteStateChanged 2100 1", 1)) << e2e::participantTranscript(run);
  EXPECT_TRUE(sinkPlays(run, false, &r)) << r.sounding << " of " << r.blocks << " blocks sounding";
  EXPECT_TRUE(run.waitForScreen(
      [&](const Grab& s) {
        const e2e::Panels p = e2e::panelsOf(s, meetingOf(s));
        return p.attendees.found() &&
               e2e::countColour(s, kMutedRed, p.attendees.left, p.attendees.top + 56,
                                p.attendees.right, p.attendees.bottom, 40) > 10;
      },
      kWindowLimit, &g))
      << keptScreenshot(run, "host-muted-no-mark.png");
  EXPECT_TRUE(e2e::writeMeetingWindow(g, e2e::screenshotFolder(run) + "host-muted-everyone.png"));
  hostItem(2, "unmute everyone");
  EXPECT_TRUE(demoSaid("demo: participant unmuted by the host", 1)) << run.demoLog();
  EXPECT_TRUE(sinkPlays(run, true, &r)) << r.sounding << " of " << r.blocks << " blocks sounding";

  // Recording (the sixth item): the participant hears it start, the
  // header shows the red mark; the same item stops it.
  const auto recMark = [&](const Grab& s) {
    const e2e::Panels p = e2e::panelsOf(s, meetingOf(s));
    return p.found() ? e2e::countColour(s, kMutedRed, p.attendees.left, p.attendees.top - 40,
                                        p.chat.right, p.attendees.top, 40)
                     : 0;
  };
  // No mark before (the demo's meeting may record, and does not yet).
  EXPECT_TRUE(run.waitForScreen([&](const Grab& s) { return recMark(s) == 0; }, kWindowLimit, &g))
      << keptScreenshot(run, "host-rec-before.png");
  hostItem(5, "start recording");
  EXPECT_TRUE(heard("sessionRecordingStarted", 1)) << e2e::participantTranscript(run);
  EXPECT_TRUE(run.waitForScreen([&](const Grab& s) { return recMark(s) > 40; }, kWindowLimit, &g))
      << keptScreenshot(run, "host-no-rec.png");
  EXPECT_TRUE(e2e::writeMeetingWindow(g, e2e::screenshotFolder(run) + "host-recording.png"));
  hostItem(5, "stop recording");
  EXPECT_TRUE(heard("sessionRecordingStopped", 1)) << e2e::participantTranscript(run);
  EXPECT_TRUE(run.waitForScreen([&](const Grab& s) { return recMark(s) == 0; }, kWindowLimit))
      << keptScreenshot(run, "host-rec-stays.png");

  // Remove Ann: the filter finds her row, the list's keys open its menu,
  // its seventh item asks, Remove (the question's red button) removes her.
  step("remove a guest");
  const e2e::Panels p = e2e::panelsOf(g, meetingOf(g));
  ASSERT_TRUE(p.attendees.found());
  const auto rows = [&](const Grab& s) {
    return e2e::textLinesIn(s, p.attendees.left, p.attendees.top + 56, p.attendees.right,
                            p.attendees.top + 256);
  };
  // Her row's menu, the seventh item by the arrows.
  openRowMenuOf(run, p, "Ann", "host");
  if (HasFatalFailure()) return;
  for (int i = 0; i < 6; ++i)
    ASSERT_TRUE(run.key("Down"));
  EXPECT_TRUE(
      e2e::writeMeetingWindow(run.grab(), e2e::screenshotFolder(run) + "host-row-menu.png"));
  ASSERT_TRUE(run.key("Return"));
  Band remove;
  ASSERT_TRUE(redQuestionButton(run, &remove, &g))
      << keptScreenshot(run, "host-no-remove-question.png");
  EXPECT_TRUE(e2e::writeMeetingWindow(g, e2e::screenshotFolder(run) + "host-remove-question.png"));
  ASSERT_TRUE(run.click(remove.centreX(), remove.centreY()));
  // The bridge drops her: her row goes (the filter then finds nobody).
  EXPECT_TRUE(run.waitForScreen([&](const Grab& s) { return rows(s) == 0; }, kWindowLimit, &g))
      << keptScreenshot(run, "host-guest-stays.png");
  EXPECT_TRUE(e2e::writeMeetingWindow(g, e2e::screenshotFolder(run) + "host-guest-removed.png"));
  clearFilter(run, p, 3, "host");
}

// The host's lobby, questions and answers, and reactions: with the lobby on
// (the Host menu) a guest who knocks waits at the top of the list and Admit
// lets it in; with questions and answers on, the participant's raised hand
// is listed and Allow lets it talk; the participant's reaction is counted
// above the list, and the client's own (the bar's React) reaches the
// participant.
TEST_F(MeetingJourneyCallControls, TheLobbyRaisedHandsAndReactions) {
  ASSERT_TRUE(s_run) << "the first case did not start the run";
  DemoRun& run = *s_run;
  Grab g;
  ASSERT_TRUE(
      run.waitForScreen([](const Grab& s) { return meetingOf(s).shown(); }, kWindowLimit, &g));
  const Meeting m = meetingOf(g);
  const e2e::Panels p = e2e::panelsOf(g, m);
  ASSERT_TRUE(p.attendees.found()) << keptScreenshot(run, "people-no-list.png");
  const auto heard = [&](const std::string& what, size_t times) {
    return participantSaid(run, what, times);
  };
  const auto demoSaid = [&](const std::string& what, size_t times) {
    return demoSaidTimes(run, what, times);
  };
  // A panel's title row (its own background) and its green buttons (Admit,
  // Allow) in the attendee list.
  const auto inList = [&](const Grab& s, e2e::Rgb colour) {
    return e2e::countColour(s, colour, p.attendees.left, p.attendees.top + 40, p.attendees.right,
                            p.attendees.bottom, 6);
  };
  const auto greenButton = [&](const Grab& s) {
    return e2e::findBand(s, kControlGreen, 40, 6, p.attendees.top + 40);
  };
  const auto clickGreen = [&](const char* what) {
    Band yes;
    ASSERT_TRUE(run.waitForScreen(
        [&](const Grab& s) {
          yes = greenButton(s);
          return yes.found() && yes.left >= p.attendees.left && yes.right <= p.attendees.right;
        },
        kWindowLimit, &g))
        << keptScreenshot(run, std::string("people-no-") + what + ".png");
    EXPECT_TRUE(e2e::writeMeetingWindow(g, e2e::screenshotFolder(run) + "people-" + what + ".png"));
    ASSERT_TRUE(run.click(yes.centreX(), yes.centreY()));
  };

  // The lobby (the Host menu's seventh item), then a guest knocks.
  constexpr e2e::Rgb kLobbyTitle{0xff, 0xf4, 0xd6}, kHandsTitle{0xe6, 0xf0, 0xff};
  const size_t modes = occurrences(run.participantOutput(), "ev sessionLobbyMode ");
  chooseHostItem(run, m, 6, "lobby on");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(heard("ev sessionLobbyMode ", modes + 1)) << e2e::participantTranscript(run);
  ASSERT_TRUE(run.controlDemo("lobby-guest"));
  ASSERT_TRUE(run.waitForScreen([&](const Grab& s) { return inList(s, kLobbyTitle) > 2000; },
                                kWindowLimit, &g))
      << keptScreenshot(run, "people-no-lobby.png") << "\n"
      << run.demoLog();
  clickGreen("lobby-admit");
  if (HasFatalFailure()) return;
  // Admitted: the bridge says so, and the waiting rows go.
  EXPECT_TRUE(run.waitForLog(DemoRun::Log::Client, "NOTIFY-LOBBY-ADMIT 5001", 1, kWindowLimit))
      << run.demoLog();
  EXPECT_TRUE(run.waitForScreen([&](const Grab& s) { return inList(s, kLobbyTitle) < 100; },
                                kWindowLimit, &g))
      << keptScreenshot(run, "people-lobby-stays.png");
  chooseHostItem(run, m, 6, "lobby off");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(heard("ev sessionLobbyMode ", modes + 2)) << e2e::participantTranscript(run);

  // Questions and answers (the eighth item): the participant's hand, Allow.
  const size_t qa = occurrences(run.participantOutput(), "ev sessionQAModeChanged 1");
  chooseHostItem(run, m, 7, "questions on");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(heard("ev sessionQAModeChanged 1", qa + 1)) << e2e::participantTranscript(run);
  ASSERT_TRUE(run.controlDemo("raise-hand"));
  EXPECT_TRUE(demoSaid("demo: participant hand up", 1)) << run.demoLog();
  ASSERT_TRUE(run.waitForScreen([&](const Grab& s) { return inList(s, kHandsTitle) > 2000; },
                                kWindowLimit, &g))
      << keptScreenshot(run, "people-no-hands.png");
  clickGreen("hand-allow");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(heard("ev onAttendeeQATalkChanged 2100 1", 1)) << e2e::participantTranscript(run);
  const size_t qaOff = occurrences(run.participantOutput(), "ev sessionQAModeChanged 0");
  chooseHostItem(run, m, 7, "questions off");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(heard("ev sessionQAModeChanged 0", qaOff + 1)) << e2e::participantTranscript(run);

  // Reactions: the participant's is counted above the list (a line of
  // text between the filter and the rows); the client's own, the bar's
  // React menu's first, reaches the participant.
  const Grab before = run.grab();
  ASSERT_TRUE(run.controlDemo("react 2"));
  EXPECT_TRUE(demoSaid("demo: participant react 2", 1)) << run.demoLog();
  // The first rows under the filter (their icons at the right left out):
  // the counts' line pushes them down.
  e2e::Band counts = p.attendees;
  counts.left += 8;
  counts.right -= 40;
  counts.top += 52;
  counts.bottom = counts.top + 48;
  EXPECT_TRUE(run.waitForScreen(
      [&](const Grab& s) { return e2e::changedPixels(before, s, counts) > 40; }, kWindowLimit, &g))
      << keptScreenshot(run, "people-no-reaction-count.png");
  EXPECT_TRUE(e2e::writeMeetingWindow(g, e2e::screenshotFolder(run) + "people-reaction.png"));
  const size_t reactions =
      occurrences(run.participantOutput(), "ev onAttendeeReactionChanged 2000 ");
  const Meeting now = meetingOf(g);
  const int reactX = buttonX(now, kReactButton);
  bool menu = false;
  for (int attempt = 0; attempt < 3 && !menu; ++attempt) {
    ASSERT_TRUE(run.click(reactX, buttonY(now)));
    menu = run.waitForScreen(
        [&](const Grab& s) {
          return e2e::countColour(s, e2e::kWhite, reactX - 100, now.controls.top - 40, reactX + 100,
                                  now.controls.top - 10, 2) > 1000;
        },
        std::chrono::seconds(5), &g);
  }
  ASSERT_TRUE(menu) << keptScreenshot(run, "people-no-react-menu.png");
  EXPECT_TRUE(e2e::writeMeetingWindow(g, e2e::screenshotFolder(run) + "people-react-menu.png"));
  ASSERT_TRUE(run.focusOn("Meeting - Quorivox", kWindowLimit));
  ASSERT_TRUE(run.key("Return"));
  EXPECT_TRUE(heard("ev onAttendeeReactionChanged 2000 ", reactions + 1))
      << e2e::participantTranscript(run);
}

// The window's close request asks; Leave in the question ends the session
// at once: the participant sees the leave, long before a lost connection
// would have ended it.
TEST_F(MeetingJourneyCallControls, CtrlWAsksAndLeaveEndsTheSessionAtOnce) {
  ASSERT_TRUE(s_run) << "the first case did not start the run";
  DemoRun& run = *s_run;
  Grab g;
  ASSERT_TRUE(
      run.waitForScreen([](const Grab& s) { return meetingOf(s).shown(); }, kWindowLimit, &g));
  ASSERT_TRUE(run.focusOn("Meeting - Quorivox", kWindowLimit));
  ASSERT_TRUE(run.key("ctrl+w"));
  Band confirm;
  ASSERT_TRUE(redQuestionButton(run, &confirm, &g))
      << keptScreenshot(run, "controls-no-question.png");
  EXPECT_TRUE(
      e2e::writeMeetingWindow(g, e2e::screenshotFolder(run) + "controls-leave-question.png"));
  const auto clicked = std::chrono::steady_clock::now();
  ASSERT_TRUE(run.click(confirm.centreX(), confirm.centreY()));
  EXPECT_TRUE(run.waitForLog(DemoRun::Log::Participant, "onAttendeeLeft 2000", 1, kWindowLimit))
      << e2e::participantTranscript(run);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - clicked);
  std::printf("the participant saw the leave %lld ms after the click\n",
              static_cast<long long>(took.count()));
  // A session the client only dropped would end for the others by the
  // border controller's time-out for a lost connection (60 s): far sooner
  // than that, the client said it leaves. (No tighter bound: on a loaded
  // machine of two cores the click itself takes its time.)
  EXPECT_LT(took, std::chrono::seconds(30)) << "the leave came by the border controller's time-out";
  EXPECT_TRUE(run.waitForScreen([](const Grab& s) { return !meetingOf(s).shown(); }, kWindowLimit));
  s_quit = true;
  EXPECT_EQ(0, run.quit()) << run.output();
  EXPECT_TRUE(run.left().empty());
  EXPECT_EQ("", e2e::problemsOf(run.clientLog()));
}

} // namespace
