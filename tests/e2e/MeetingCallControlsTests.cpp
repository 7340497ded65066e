// The meeting window's call controls tried as a person would on the demo
// service: the microphone button mutes and unmutes (the demo participant
// sees each), the camera button starts and stops the camera, the
// participant's own mute shows on its row, and the window's close request
// asks "Leave the meeting?" before Leave ends the session (the participant
// sees the leave within 2 s); taking presenting back from the sharing
// participant, sharing the screen from the bar's picker, each stopped from
// the sharing strip (the participant receives the client's screen, then no
// more), and making the participant presenter from its row's menu (it
// accepts and presents). Driven with xdotool, checked by
// screen regions and the participant's lines.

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
constexpr e2e::Rgb kShareBlue{0x1a, 0x5f, 0xb4};

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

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

TEST(MeetingJourneyCallControls, MuteCameraTheParticipantsMuteSharingHandOverAndTheLeaveQuestion) {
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

  // Sharing. The participant shares its clock (one screen is shared at a
  // time): the strip over it has Take back, which makes the client the
  // presenter (the blue strip; the participant receives the client's
  // screen) and the strip's Stop ends that. Then the bar's Share opens the
  // picker, Enter shares the chosen screen, Stop ends it.
  const auto heard = [&](const std::string& what, size_t times) {
    return testsupport::waitFor([&] { return occurrences(run.participantOutput(), what) >= times; },
                                kWindowLimit);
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
  // The picker: a click may only give the window the focus.
  bool picker = false;
  for (int attempt = 0; attempt < 6 && !picker; ++attempt) {
    ASSERT_TRUE(run.click(buttonX(m, 2), buttonY(m)));
    picker = run.waitForScreen(
        [&](const Grab& s) { return e2e::findBand(s, kShareBlue, 60, 4).found(); },
        std::chrono::seconds(5), &g);
  }
  ASSERT_TRUE(picker) << e2e::writeMeetingWindow(g, e2e::screenshotFolder(run) +
                                                        "share-no-picker.png");
  EXPECT_TRUE(e2e::writeMeetingWindow(g, e2e::screenshotFolder(run) + "share-picker.png"));
  ASSERT_TRUE(run.focusOn("Meeting - Quorivox", kWindowLimit));
  ASSERT_TRUE(run.key("Return"));
  EXPECT_TRUE(heard("ev screenSharingStreamStarted 2000", ++clientStreams))
      << keptScreenshot(run, "share-not-received.png") << "\n"
      << e2e::participantTranscript(run);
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
