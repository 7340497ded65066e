#include "PreferencesJourney.h"

#include "MeetingScreen.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace e2e {

namespace {

constexpr Rgb kEntryGrey{0xe8, 0xee, 0xf7};
constexpr Rgb kButtonGrey{0xdb, 0xe4, 0xf0};
constexpr int kWidth = 760, kHeight = 640;
// A meter's level (the device checks').
constexpr Rgb kLevelGreen{0x2e, 0x9d, 0x4a};
// The tone fed to the microphone (the soft phone's, which the day feeds
// for its calls later).
constexpr double kMicHz = 1000;

bool near(const Rgb& a, const Rgb& b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance;
}

// The first button-sized run (100 to 160 pixels) of the buttons' grey on the
// page, right of the tabs, from row `fromY` down: the page's first button
// (below `fromY`).
Band firstButton(const Grab& g, const Preferences& p, int fromY = -1, int minWidth = 100,
                 int maxWidth = 160) {
  Band b;
  for (int y = std::max(p.y0(), fromY); y < std::min(g.height, p.y0() + kHeight); ++y) {
    for (int x = p.x0() + 150; x < std::min(g.width, p.x0() + kWidth);) {
      if (!near(g.at(x, y), kButtonGrey, 3)) {
        ++x;
        continue;
      }
      int end = x;
      while (end < g.width && near(g.at(end, y), kButtonGrey, 3))
        ++end;
      if (end - x >= minWidth && end - x <= maxWidth) {
        if (!b.found()) b.top = y, b.left = x, b.right = end - 1;
        b.bottom = y;
        break;
      }
      x = end;
    }
    if (b.found() && b.bottom < y) break;
  }
  return b;
}

// The demo camera's pictures (the scripted camera's gradient, red rising
// across and green down) in the Video page's preview: both of its far
// corners' colours, over hundreds of pixels each.
bool showsDemoCamera(const Grab& g, const Preferences& p) {
  size_t reddish = 0, greenish = 0;
  for (int y = p.y0() + 60; y < std::min(g.height, p.y0() + 360); y += 2)
    for (int x = p.x0() + 160; x < std::min(g.width, p.x0() + 560); x += 2) {
      const Rgb c = g.at(x, y);
      if (c.r > 180 && c.g < 90) ++reddish;
      if (c.g > 180 && c.r < 90) ++greenish;
    }
  return reddish > 300 && greenish > 300;
}

// 100 ms blocks of a recording above -30 dBFS.
int loudBlocks(const std::vector<int16_t>& s) {
  int n = 0;
  const size_t block = 4800;
  for (size_t i = 0; i + block <= s.size(); i += block) {
    double sum = 0;
    for (size_t j = i; j < i + block; ++j)
      sum += (s[j] / 32768.0) * (s[j] / 32768.0);
    if (std::sqrt(sum / block) > std::pow(10.0, -30.0 / 20)) ++n;
  }
  return n;
}

} // namespace

Preferences preferencesOf(const Grab& g) {
  Preferences p;
  p.header = findBand(g, kHeaderBlue, 140);
  return p;
}

void preferencesJourney(DemoRun& run, const std::string& shots) {
  SCOPED_TRACE("PreferencesJourney");
  Grab g;
  ASSERT_TRUE(run.waitForScreen(signedIn, kWindowLimit, &g));
  // Home's fourth row: Preferences (at its left, beside "Check audio and
  // video"), below Join, Join with an ID and Host, as far apart as the
  // first two (the entries' texts cut their rows, so the bands are the rows
  // above the texts).
  const Home home = homeOf(g);
  const Band next = findBand(g, kEntryGrey, 250, 6, home.join.bottom + 1);
  ASSERT_TRUE(next.found()) << keptScreenshot(run, "preferences-no-entry.png");
  const int step = next.top - home.join.top;
  ASSERT_GT(step, 30);
  ASSERT_TRUE(run.click(home.join.left + 40, home.join.centreY() + 3 * step));
  ASSERT_TRUE(
      run.waitForScreen([](const Grab& s) { return preferencesOf(s).shown(); }, kWindowLimit, &g))
      << keptScreenshot(run, "preferences-not-opened.png");
  const Preferences p = preferencesOf(g);

  // Audio: the speakers' test plays the built prompt on the default sink.
  ASSERT_TRUE(run.click(p.tabX(), p.tabY(1)));
  Band test;
  ASSERT_TRUE(run.waitForScreen(
      [&](const Grab& s) {
        test = firstButton(s, p);
        return test.found();
      },
      kWindowLimit, &g))
      << keptScreenshot(run, "preferences-audio-missing.png");
  ASSERT_TRUE(run.click(test.centreX(), (test.top + test.bottom) / 2));
  const std::vector<int16_t> heard = run.recordSink(5);
  EXPECT_GE(loudBlocks(heard), 10) << heard.size() << " samples; " << run.clientLog().size();

  // The microphone's test: its meter (just above its button) follows a
  // tone fed into the source: still before, green with the tone, empty
  // while the source is muted, green again.
  ASSERT_TRUE(run.feedMicrophone(kMicHz));
  Band mic;
  ASSERT_TRUE(run.waitForScreen(
      [&](const Grab& s) {
        mic = firstButton(s, p, test.bottom + 1);
        return mic.found();
      },
      kWindowLimit, &g))
      << keptScreenshot(run, "preferences-no-mic-test.png");
  const auto level = [&](const Grab& s) {
    return countColour(s, kLevelGreen, p.x0() + 150, mic.top - 40, p.x0() + kWidth, mic.top - 2, 8);
  };
  EXPECT_EQ(0u, level(g)) << keptScreenshot(run, "preferences-mic-level-before.png");
  ASSERT_TRUE(run.click(mic.centreX(), mic.centreY()));
  EXPECT_TRUE(run.waitForScreen([&](const Grab& s) { return level(s) > 100; }, kWindowLimit, &g))
      << keptScreenshot(run, "preferences-mic-level-still.png");
  EXPECT_TRUE(writePng(g, p.x0(), p.y0(), p.x0() + kWidth, p.y0() + kHeight,
                       shots + "preferences-audio.png"));
  ASSERT_TRUE(run.pactl({"set-source-mute", "tone.monitor", "1"}));
  EXPECT_TRUE(run.waitForScreen([&](const Grab& s) { return level(s) == 0; }, kWindowLimit))
      << keptScreenshot(run, "preferences-mic-level-stays.png");
  ASSERT_TRUE(run.pactl({"set-source-mute", "tone.monitor", "0"}));
  EXPECT_TRUE(run.waitForScreen([&](const Grab& s) { return level(s) > 100; }, kWindowLimit))
      << keptScreenshot(run, "preferences-mic-level-not-back.png");
  // The output's monitor the default source again, as the meeting finds
  // it (the phone feeds the tone again for its calls).
  ASSERT_TRUE(run.pactl({"set-default-source", "nullsink.monitor"}));

  // Video: the demo camera in the preview.
  ASSERT_TRUE(run.click(p.tabX(), p.tabY(2)));
  EXPECT_TRUE(
      run.waitForScreen([&](const Grab& s) { return showsDemoCamera(s, p); }, kWindowLimit, &g))
      << keptScreenshot(run, "preferences-no-camera.png");
  EXPECT_TRUE(writePng(g, p.x0(), p.y0(), p.x0() + kWidth, p.y0() + kHeight,
                       shots + "preferences-video.png"));

  // Shortcuts: "Enable keyboard shortcuts" (the page's first line), then
  // the mute shortcut's Change (its row the list's first; the row's button
  // the first of its size) and the new keys: the tray registers the
  // shortcut each time (its log says so).
  ASSERT_TRUE(run.click(p.tabX(), p.tabY(3)));
  Band change;
  ASSERT_TRUE(run.waitForScreen(
      [&](const Grab& s) {
        change = firstButton(s, p, p.y0() + 60, 50, 99);
        return change.found() && change.left > p.x0() + 400;
      },
      kWindowLimit, &g))
      << keptScreenshot(run, "preferences-no-shortcuts.png");
  const std::string registered = "[shortcuts] muteShortcut registered";
  size_t count = occurrences(run.clientLog(), registered);
  ASSERT_TRUE(run.click(p.x0() + 166, p.y0() + 56));
  EXPECT_TRUE(run.waitForLog(DemoRun::Log::Client, registered, count + 1, kWindowLimit))
      << "shortcuts not enabled; " << keptScreenshot(run, "preferences-shortcuts-off.png");
  count = occurrences(run.clientLog(), registered);
  ASSERT_TRUE(run.click(change.centreX(), change.centreY()));
  // While the keys are recorded the shortcut is let go; pressed, they are
  // stored and registered.
  // (The row's keys then ask for the new ones, in blue, on the button's
  // line: the band found is the button's face above its label, so the
  // line is looked at from its top to the label's foot.)
  ASSERT_TRUE(run.waitForScreen(
      [&](const Grab& s) {
        return countColour(s, kHeaderBlue, change.left - 160, change.top, change.left - 4,
                           change.top + 24, 40) > 20;
      },
      kWindowLimit))
      << keptScreenshot(run, "preferences-not-recording.png");
  ASSERT_TRUE(run.focusOn("Preferences - Quorivox", kWindowLimit));
  ASSERT_TRUE(run.key(kRecordedMuteKeys));
  EXPECT_TRUE(run.waitForLog(DemoRun::Log::Client, registered, count + 1, kWindowLimit))
      << "the new keys not registered; "
      << keptScreenshot(run, "preferences-keys-not-recorded.png");
  g = run.grab();
  EXPECT_TRUE(writePng(g, p.x0(), p.y0(), p.x0() + kWidth, p.y0() + kHeight,
                       shots + "preferences-shortcuts.png"));

  // Updates: Check now asks the configuration server, which has no update.
  ASSERT_TRUE(run.click(p.tabX(), p.tabY(6)));
  // Its tab current, the button below the version row.
  Band check;
  ASSERT_TRUE(run.waitForScreen(
      [&](const Grab& s) {
        // (right of the tab's text)
        if (!near(s.at(p.x0() + 135, p.tabY(6)), kHeaderBlue, 6)) return false;
        check = findBand(s, kHeaderBlue, 90, 6, p.y0() + 60);
        return check.found() && check.left > p.x0() + 148 && check.right - check.left < 160 &&
               check.top < p.y0() + 200;
      },
      kWindowLimit, &g))
      << keptScreenshot(run, "preferences-no-check.png");
  const size_t before = run.clientLog().size();
  ASSERT_TRUE(run.click(check.centreX(), check.centreY()));
  EXPECT_TRUE(run.waitForLog(DemoRun::Log::Client, "update check finished: no_download", 1,
                             kWindowLimit, before))
      << run.clientLog().substr(before);
  keptScreenshot(run, "preferences-updates.png");

  // Escape closes the window (its checks and preview end with it).
  EXPECT_TRUE(run.focusOn("Preferences - Quorivox", kWindowLimit));
  ASSERT_TRUE(run.key("Escape"));
  EXPECT_TRUE(
      run.waitForScreen([](const Grab& s) { return !preferencesOf(s).shown(); }, kWindowLimit, &g))
      << keptScreenshot(run, "preferences-not-closed.png");
  EXPECT_TRUE(run.waitForScreen(signedIn, kWindowLimit, &g));
}

} // namespace e2e
