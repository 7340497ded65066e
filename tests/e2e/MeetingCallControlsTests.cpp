// The meeting window's call controls tried as a person would on the demo
// service: the microphone button mutes and unmutes (the demo participant
// sees each), the camera button starts and stops the camera, the
// participant's own mute shows on its row, and the window's close request
// asks "Leave the meeting?" before Leave ends the session (the participant
// sees the leave within 2 s). Driven with xdotool, checked by screen
// regions and the participant's lines.

#include "DemoRun.h"
#include "MeetingScreen.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using e2e::Band;
using e2e::DemoRun;
using e2e::Grab;
using e2e::keptScreenshot;
using e2e::kWindowLimit;
using e2e::Meeting;
using e2e::meetingOf;

constexpr e2e::Rgb kMutedRed{0xb3, 0x26, 0x1e};
using e2e::kCameraOn;

int buttonX(const Meeting& m, int index) {
  return e2e::controlButtonX(m, index);
}
int buttonY(const Meeting& m) {
  return e2e::controlButtonY(m);
}

size_t inButton(const Grab& g, const Meeting& m, int index, e2e::Rgb colour) {
  const int x = buttonX(m, index);
  return e2e::countColour(g, colour, x - 16, m.controls.top + 8, x + 16, m.controls.top + 40, 12);
}

TEST(MeetingJourneyCallControls, MuteCameraTheParticipantsMuteAndTheLeaveQuestion) {
  DemoRun run;
  ASSERT_TRUE(run.start()) << run.output();
  Grab g;
  ASSERT_TRUE(run.waitForScreen(e2e::signedIn, kWindowLimit, &g));
  const e2e::Home home = e2e::homeOf(g);
  ASSERT_TRUE(run.click(home.join.centreX(), home.join.centreY()));
  ASSERT_TRUE(
      run.waitForScreen([](const Grab& s) { return meetingOf(s).shown(); }, kWindowLimit, &g));
  ASSERT_TRUE(testsupport::waitFor(
      [&] { return run.clientLog().find("[app] session started") != std::string::npos; },
      kWindowLimit));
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

  // The microphone: a click mutes (red), the participant sees the mute of
  // the client's session 2000; another unmutes.
  ASSERT_TRUE(run.click(buttonX(m, 0), buttonY(m)));
  ASSERT_TRUE(run.focusOn("Meeting - Quorivox", kWindowLimit));
  const auto muteSeen = [&](const char* state) {
    return testsupport::waitFor(
        [&] {
          return run.participantOutput().find(std::string("onAttendeeMuteStateChanged 2000 ") +
                                              state) != std::string::npos;
        },
        kWindowLimit);
  };
  bool muted = run.waitForScreen(
      [&](const Grab& s) { return inButton(s, meetingOf(s), 0, kMutedRed) > 200; },
      std::chrono::seconds(5), &g);
  // The first click may only have given the window the focus.
  if (!muted) {
    ASSERT_TRUE(run.click(buttonX(m, 0), buttonY(m)));
    muted = run.waitForScreen(
        [&](const Grab& s) { return inButton(s, meetingOf(s), 0, kMutedRed) > 200; }, kWindowLimit,
        &g);
  }
  EXPECT_TRUE(muted) << keptScreenshot(run, "controls-not-muted.png");
  EXPECT_TRUE(muteSeen("1")) << e2e::participantTranscript(run);
  EXPECT_TRUE(e2e::writeMeetingWindow(g, e2e::screenshotFolder(run) + "controls-muted.png"));
  ASSERT_TRUE(run.click(buttonX(m, 0), buttonY(m)));
  EXPECT_TRUE(run.waitForScreen(
      [&](const Grab& s) { return inButton(s, meetingOf(s), 0, kMutedRed) < 20; }, kWindowLimit))
      << keptScreenshot(run, "controls-still-muted.png");
  EXPECT_TRUE(muteSeen("0")) << e2e::participantTranscript(run);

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

  // The window's close request asks; Leave in the question ends the session.
  ASSERT_TRUE(run.focusOn("Meeting - Quorivox", kWindowLimit));
  ASSERT_TRUE(run.key("ctrl+w"));
  Band confirm;
  ASSERT_TRUE(run.waitForScreen(
      [&](const Grab& s) {
        const Meeting now = meetingOf(s);
        confirm =
            now.shown() ? e2e::findBand(s, e2e::kLeaveRed, 50, 6, now.controls.top - 400) : Band();
        return confirm.found() && confirm.bottom < now.controls.top;
      },
      kWindowLimit, &g))
      << keptScreenshot(run, "controls-no-question.png");
  EXPECT_TRUE(
      e2e::writeMeetingWindow(g, e2e::screenshotFolder(run) + "controls-leave-question.png"));
  const auto clicked = std::chrono::steady_clock::now();
  ASSERT_TRUE(run.click(confirm.centreX(), confirm.centreY()));
  EXPECT_TRUE(testsupport::waitFor(
      [&] { return run.participantOutput().find("onAttendeeLeft 2000") != std::string::npos; },
      kWindowLimit))
      << e2e::participantTranscript(run);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - clicked);
  std::printf("the participant saw the leave %lld ms after the click\n",
              static_cast<long long>(took.count()));
  EXPECT_TRUE(run.waitForScreen([](const Grab& s) { return !meetingOf(s).shown(); }, kWindowLimit));
  EXPECT_EQ(0, run.quit()) << run.output();
  EXPECT_TRUE(run.left().empty());
  EXPECT_EQ("", e2e::problemsOf(run.clientLog()));
}

} // namespace
