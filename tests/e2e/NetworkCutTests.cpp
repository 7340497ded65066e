// The first meeting with the demo participant's network cut for a while:
// the client shows it reconnecting, then hears it, sees its shared screen
// and its camera again in the same meeting, without anyone joining anew.

#include "DemoRun.h"
#include "MeetingScreen.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

// The attendee row of an attendee whose link is lost (ui/meeting.html).
constexpr e2e::Rgb kReconnectingRow{0xf3, 0xc9, 0x69};

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

long long msSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t)
      .count();
}

// The participant's tone on the default sink: nine blocks in ten sounding,
// the sound the 440 Hz tone.
bool toneHeard(const e2e::DemoRun& run, e2e::ToneReport* tone) {
  *tone = e2e::toneOf(run.recordSink(3));
  return tone->blocks > 0 && tone->sounding * 10 >= tone->blocks * 9 && tone->median > 0.9;
}

// The shared screen with the clock on it, in the meeting window.
bool clockShown(const e2e::Grab& s, e2e::Band* screen) {
  const e2e::Meeting m = e2e::meetingOf(s);
  *screen = e2e::sharedScreenOf(s, m);
  return m.shown() && !m.video.found() && screen->found() &&
         e2e::countColour(s, e2e::kClockDigits, screen->left, screen->top, screen->right,
                          screen->bottom, 40) > 500;
}

bool reconnectingShown(const e2e::Grab& s) {
  // The row's background runs across the attendee panel, its text cutting it.
  const e2e::Band row = e2e::findBand(s, kReconnectingRow, 100, 6);
  return row.found();
}

// The participant in the meeting, seen, heard and sharing; its network goes
// for 5 s (the demo drops its media pairs at the media bridge and its link
// at the data-distribution server; its signalling stays): its attendee row
// says it is reconnecting, then, its links back, the shared clock moves
// again and its tone plays again, no sooner than its network came back, and
// once it stops sharing its video tile shows its camera moving; neither the
// client nor the participant joined again (one join of each in the client's
// bridge log and one session start each), and no process has a sanitizer
// report.
TEST(FirstMeetingNetworkCut,
     TheParticipantIsShownReconnectingThenSeenHeardAndSharingWithoutANewJoin) {
  e2e::DemoRun run;
  ASSERT_TRUE(run.start()) << run.output();
  e2e::Grab g;
  ASSERT_TRUE(run.waitForScreen(e2e::signedIn, e2e::kWindowLimit, &g));
  const e2e::Home home = e2e::homeOf(g);
  ASSERT_NE(std::string::npos, run.participantOutput().find("ev sessionJoined"))
      << run.participantOutput() << run.output();
  ASSERT_TRUE(run.click(home.join.centreX(), home.join.centreY()));
  ASSERT_TRUE(
      run.waitForLog(e2e::DemoRun::Log::Client, "[app] session started", 1, e2e::kWindowLimit))
      << run.clientLog();

  // Before the cut: heard and sharing.
  e2e::Band screen;
  ASSERT_TRUE(run.waitForScreen([&](const e2e::Grab& s) { return clockShown(s, &screen); },
                                e2e::kWindowLimit, &g))
      << e2e::keptScreenshot(run, "cut-no-screen.png") << "\n"
      << e2e::participantTranscript(run);
  e2e::ToneReport tone;
  EXPECT_TRUE(testsupport::waitFor([&] { return toneHeard(run, &tone); }, e2e::kWindowLimit))
      << tone.sounding << " of " << tone.blocks << " blocks sounding, median " << tone.median;
  EXPECT_FALSE(reconnectingShown(g));
  // The client's log writes each bridge line where it arrives and where it
  // is handled: what counts is that the cut adds none.
  const std::string joinedLine = "NOTIFY-JOIN 2100 ";
  const size_t joins = occurrences(run.clientLog(), joinedLine);
  ASSERT_GE(joins, 1u);

  // The cut.
  const auto cut = std::chrono::steady_clock::now();
  ASSERT_TRUE(run.controlDemo("cut 5"));
  EXPECT_TRUE(run.waitForLog(e2e::DemoRun::Log::Demo, "demo: participant cut 5 s", 1,
                             std::chrono::seconds(10)))
      << run.demoLog();
  EXPECT_TRUE(run.waitForScreen(reconnectingShown, std::chrono::seconds(20), &g))
      << e2e::keptScreenshot(run, "cut-not-reconnecting.png") << "\n"
      << run.demoLog();
  const long long shownAfter = msSince(cut);
  // While it is away, the shared screen is not shown.
  EXPECT_FALSE(clockShown(g, &screen));

  // Back: its row as before, its screen shown and moving, its tone heard.
  EXPECT_TRUE(run.waitForScreen(
      [&](const e2e::Grab& s) { return !reconnectingShown(s) && clockShown(s, &screen); },
      e2e::kWindowLimit, &g))
      << e2e::keptScreenshot(run, "cut-not-back.png") << "\n"
      << e2e::participantTranscript(run);
  const long long backAfter = msSince(cut);
  EXPECT_GE(backAfter, 5000) << "back before its network was";
  EXPECT_NE(std::string::npos, run.demoLog().find("demo: participant back")) << run.demoLog();
  const e2e::Grab before = g;
  EXPECT_TRUE(run.waitForScreen(
      [&](const e2e::Grab& s) { return e2e::changedPixels(before, s, screen) > 200; },
      e2e::kWindowLimit))
      << "the shared clock did not change after the cut";
  EXPECT_TRUE(testsupport::waitFor([&] { return toneHeard(run, &tone); }, e2e::kWindowLimit))
      << tone.sounding << " of " << tone.blocks << " blocks sounding after the cut, median "
      << tone.median;
  // Its video: once it stops sharing (the shared screen takes the video
  // area's place), its tile shows its camera's pattern moving again.
  ASSERT_TRUE(run.controlDemo("share off"));
  e2e::Band videoArea;
  int bars = 0;
  EXPECT_TRUE(run.waitForScreen(
      [&](const e2e::Grab& s) {
        const e2e::Meeting m = e2e::meetingOf(s);
        videoArea = m.video;
        bars = m.video.found() ? e2e::barsIn(s, m.video) : 0;
        return bars >= 5;
      },
      e2e::kWindowLimit, &g))
      << bars << " bars in the video area after the cut; "
      << e2e::keptScreenshot(run, "cut-no-video.png") << "\n"
      << run.demoLog();
  const e2e::Grab still = g;
  size_t moved = 0;
  EXPECT_TRUE(run.waitForScreen(
      [&](const e2e::Grab& s) {
        bars = e2e::barsIn(s, videoArea);
        moved = e2e::changedPixels(still, s, videoArea);
        return bars >= 5 && moved > 300;
      },
      std::chrono::seconds(20), &g))
      << "the pattern did not move after the cut: " << bars << " bars, " << moved
      << " pixels changed; " << e2e::keptScreenshot(run, "cut-video-still.png");
  std::printf("cut: reconnecting shown after %lld ms, back after %lld ms; tone %zu of %zu "
              "blocks, median %.3f; video moving after %lld ms\n",
              shownAfter, backAfter, tone.sounding, tone.blocks, tone.median, msSince(cut));

  // The same meeting: no second join of the participant's session, no new
  // session of the client's or the participant's.
  const std::string log = run.clientLog();
  EXPECT_EQ(joins, occurrences(log, joinedLine));
  EXPECT_EQ(1u, occurrences(log, "[app] session started"));
  EXPECT_EQ(1u, occurrences(run.participantOutput(), "ev sessionJoined"))
      << e2e::participantTranscript(run);

  const e2e::Meeting meeting = e2e::meetingOf(g);
  ASSERT_TRUE(run.click(meeting.leave.centreX(), meeting.leave.centreY()));
  EXPECT_TRUE(run.waitForScreen([](const e2e::Grab& s) { return !e2e::meetingOf(s).shown(); },
                                e2e::kWindowLimit));
  EXPECT_EQ(0, run.quit()) << run.output();
  const std::vector<std::string> leftOver = run.left();
  EXPECT_TRUE(leftOver.empty()) << e2e::joined(leftOver);
  EXPECT_EQ("", e2e::sanitizerReports(testsupport::readFile(run.folder() + "/run/client.log")));
  EXPECT_EQ("", e2e::sanitizerReports(run.participantErrors()));
}

} // namespace
