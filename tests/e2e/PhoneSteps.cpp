// The soft phone's journey on a run of the demo service (see PhoneSteps.h).

#include "PhoneSteps.h"

#include "JourneySteps.h"
#include "MeetingScreen.h"
#include "SinkTones.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using e2e::Band;
using e2e::DemoRun;
using e2e::Grab;
using e2e::keptScreenshot;
using e2e::kWindowLimit;
using e2e::Rgb;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

// The phone panel's colours (ui/phone.html) and the incoming window's.
constexpr Rgb kGreen{0x2e, 0x9d, 0x4a};
constexpr Rgb kDanger{0xc0, 0x39, 0x2b};
constexpr Rgb kButton{0xe8, 0xee, 0xf7};
constexpr Rgb kTab{0xf1, 0xf4, 0xf8};
constexpr Rgb kNewRow{0xff, 0xf7, 0xe0};
constexpr Rgb kRowLine{0xee, 0xf1, 0xf5};
constexpr Rgb kBar{0xdb, 0xe4, 0xf0};
constexpr Rgb kBarFill{0x1f, 0x6f, 0xd1};
constexpr Rgb kIncomingText{0xc7, 0xd2, 0xe0};
// The tone the journey feeds the client's microphone.
constexpr double kMicHz = 1000;

const char* const kPhone = "Phone - Quorivox";
const char* const kIncoming = "Incoming call - Quorivox";

bool near(Rgb a, Rgb b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance;
}

// The runs of at least `minRun` pixels of the colour in row y between x0
// and x1, left to right.
std::vector<Band> runsIn(const Grab& g, Rgb colour, int tolerance, int y, int x0, int x1,
                         int minRun) {
  std::vector<Band> out;
  if (y < 0 || y >= g.height) return out;
  int start = -1;
  for (int x = std::max(0, x0); x <= std::min(g.width, x1 + 1); ++x) {
    const bool in = x <= x1 && x < g.width && near(g.at(x, y), colour, tolerance);
    if (in && start < 0) start = x;
    if (!in && start >= 0) {
      if (x - start >= minRun) {
        Band b;
        b.top = b.bottom = y;
        b.left = start, b.right = x - 1;
        out.push_back(b);
      }
      start = -1;
    }
  }
  return out;
}

// The first band of rows of the rectangle holding such a run, from `fromY`.
Band bandIn(const Grab& g, Rgb colour, int minRun, int tolerance, const Band& area, int fromY) {
  Band band;
  for (int y = std::max(area.top, fromY); y <= area.bottom && y < g.height; ++y) {
    const std::vector<Band> runs = runsIn(g, colour, tolerance, y, area.left, area.right, minRun);
    if (runs.empty()) {
      if (band.found()) break;
      continue;
    }
    if (!band.found()) band = runs.front();
    band.bottom = y;
    band.left = std::min(band.left, runs.front().left);
    band.right = std::max(band.right, runs.back().right);
  }
  return band;
}

// Clicks a tab (found among the others by their colour) and waits until it
// is the current one, its background white: a click that a loaded window
// lost is given again, as a person would. (The rows under the tabs look
// alike on every tab: a lost click would pick a row of the wrong list.)
bool selectTab(const DemoRun& run, const Band& tab) {
  const int x = tab.left + 20, y = tab.top + 3;
  const auto current = [&](const Grab& s) {
    if (x >= s.width || y >= s.height) return false;
    const Rgb c = s.at(x, y);
    return c.r == 0xff && c.g == 0xff && c.b == 0xff;
  };
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!run.click(x, tab.centreY())) return false;
    if (run.waitForScreen(current, seconds(10))) return true;
  }
  return false;
}

// Where a window lies on the screen: its columns as the window manager
// tells, its rows from a little above (the frame's own offset varies).
Band areaOf(const DemoRun& run, const char* title) {
  Band b = run.windowOf(title);
  if (b.found()) b.top = std::max(0, b.top - 40);
  return b;
}

// The sink recorded for `ms` on a thread of its own, while the journey acts.
struct Recording {
  std::vector<int16_t> samples;
  steady_clock::time_point started;
  std::thread thread;
  // Returns once the sink's samples are coming in (so that what the
  // journey does next is heard from its start; a recorder started on a
  // loaded machine takes its time).
  Recording(const DemoRun& run, int secs) : started(steady_clock::now()) {
    std::remove(run.recordingFile().c_str());
    thread = std::thread([this, &run, secs] { samples = run.recordSink(secs); });
    testsupport::waitFor(
        [&] {
          std::ifstream f(run.recordingFile(), std::ios::binary | std::ios::ate);
          return f && f.tellg() > 4800;
        },
        seconds(secs));
  }
  std::vector<int16_t>& wait() {
    if (thread.joinable()) thread.join();
    return samples;
  }
  ~Recording() {
    if (thread.joinable()) thread.join();
  }
};

bool silent(const DemoRun& run, e2e::ToneReport* tone) {
  *tone = e2e::toneOf(run.recordSink(1), kMicHz);
  return tone->blocks > 0 && tone->sounding * 10 <= tone->blocks;
}

size_t demoLines(const DemoRun& run, const std::string& text) {
  const std::string log = run.demoLog();
  size_t n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
    ++n;
  return n;
}

bool demoSaysWithin(const DemoRun& run, const std::string& text, size_t before,
                    seconds limit = seconds(30)) {
  return run.waitForLog(DemoRun::Log::Demo, text, before + 1, limit);
}

bool toneBack(const DemoRun& run, e2e::ToneReport* tone) {
  *tone = e2e::toneOf(run.recordSink(2), kMicHz);
  return tone->blocks > 0 && tone->sounding * 10 >= tone->blocks * 9 && tone->median > 0.9;
}

// Bands of rows of the area holding a run of the colour at least `minRun`
// wide: the lines under the panel's rows, its rows marked new, the lines
// of a conversation.
int bandsOf(const Grab& g, Rgb colour, const Band& area, int minRun) {
  int n = 0;
  bool in = false;
  for (int y = area.top; y <= area.bottom && y < g.height; ++y) {
    const bool row = !runsIn(g, colour, 0, y, area.left, area.right, minRun).empty();
    if (row && !in) ++n;
    in = row;
  }
  return n;
}
int rowLines(const Grab& g, const Band& area) {
  return bandsOf(g, kRowLine, area, 200);
}
int newRows(const Grab& g, const Band& area) {
  return bandsOf(g, kNewRow, area, 200);
}

} // namespace

namespace e2e {

const std::vector<std::string> kPhoneRunEnvironment = {"VX_VOE_EC_DISABLE=1", "VX_VOE_NS_DISABLE=1",
                                                       "VX_VOE_AGC_DISABLE=1"};

void phoneJourney(const DemoRun& run) {
  Grab g;
  ASSERT_TRUE(run.feedMicrophone(kMicHz));

  // Show Dialpad opens the panel once the tray has its phone (before, the
  // menu's item does nothing yet).
  ASSERT_TRUE(testsupport::waitFor(
      [&] { return run.clickTrayItem("Show Dialpad") && run.focusOn(kPhone, seconds(3)); },
      kWindowLimit))
      << keptScreenshot(run, "phone-not-shown.png");
  // Tall enough that the lists' new rows stay in view.
  ASSERT_TRUE(testsupport::Process::run({"env", "DISPLAY=" + run.display(), "xdotool", "search",
                                         "--name", std::string("^") + kPhone + "$", "windowsize",
                                         "360", "900"}) == 0);
  Band phone;
  ASSERT_TRUE(testsupport::waitFor(
      [&] {
        phone = areaOf(run, kPhone);
        return phone.found() && phone.bottom - phone.top > 880;
      },
      kWindowLimit));

  // Each key of the dial pad with its DTMF pair at the sink.
  {
    Recording keys(run, 6);
    ASSERT_TRUE(testsupport::Process::run({"env", "DISPLAY=" + run.display(), "xdotool", "type",
                                           "--delay", "300", "123456789*0#"}) == 0);
    EXPECT_EQ("123456789*0#", e2e::dtmfKeysOf(keys.wait()));
  }
  ASSERT_TRUE(testsupport::Process::run({"env", "DISPLAY=" + run.display(), "xdotool", "key",
                                         "--repeat", "12", "BackSpace"}) == 0);
  // The Call button turns green once a number is typed and the phone is
  // ready.
  ASSERT_TRUE(run.type("15550123"));
  ASSERT_TRUE(run.waitForScreen(
      [&](const Grab& s) { return bandIn(s, kGreen, 60, 4, phone, phone.top).found(); },
      kWindowLimit, &g))
      << keptScreenshot(run, "phone-not-ready.png");
  const int rowsBefore = rowLines(g, phone);

  // Calling: ring-back at the sink while the caller rings, then its echo of
  // the microphone's tone.
  size_t mark = demoLines(run, "demo: phone call +15550123 ringing");
  ASSERT_TRUE(run.key("Return"));
  ASSERT_TRUE(demoSaysWithin(run, "demo: phone call +15550123 ringing", mark)) << run.demoLog();
  {
    const std::vector<int16_t> ringing = run.recordSink(1);
    const std::vector<bool> pair = e2e::pairBlocks(ringing, 440, 480);
    EXPECT_GE(std::count(pair.begin(), pair.end(), true), 20) << "ring-back blocks";
  }
  ASSERT_TRUE(demoSaysWithin(run, "demo: phone call +15550123 established", 0)) << run.demoLog();
  e2e::ToneReport tone;
  EXPECT_TRUE(testsupport::waitFor([&] { return toneBack(run, &tone); }, seconds(30)))
      << tone.sounding << " of " << tone.blocks << " blocks, median " << tone.median;
  std::printf("connected: %zu of %zu blocks sounding, median correlation %.3f\n", tone.sounding,
              tone.blocks, tone.median);
  keptScreenshot(run, "phone-call.png");
  EXPECT_TRUE(
      e2e::writeWindow(run, kPhone, e2e::screenshotFolder(run) + "first-run-phone-call.png"));

  // Ctrl+D mutes: the echo stops; again, it comes back.
  ASSERT_TRUE(run.focusOn(kPhone, kWindowLimit));
  ASSERT_TRUE(run.key("ctrl+d"));
  EXPECT_TRUE(testsupport::waitFor([&] { return silent(run, &tone); }, seconds(10)))
      << tone.sounding << " of " << tone.blocks << " blocks sounding while muted";
  ASSERT_TRUE(run.key("ctrl+d"));
  EXPECT_TRUE(testsupport::waitFor([&] { return toneBack(run, &tone); }, seconds(10)));

  // Keys in the call go to the caller.
  ASSERT_TRUE(testsupport::Process::run({"env", "DISPLAY=" + run.display(), "xdotool", "type",
                                         "--delay", "300", "123"}) == 0);
  const std::regex keys("heard key 1\n(.*\n)*.*heard key 2\n(.*\n)*.*heard key 3\n");
  EXPECT_TRUE(run.waitForLogUntil(
      DemoRun::Log::Demo, [&](const std::string& log) { return std::regex_search(log, keys); },
      seconds(20)))
      << run.demoLog();

  // Hang up: the talk's end sounds once, a new History row.
  g = run.grab();
  Band hangup = bandIn(g, kDanger, 40, 4, phone, phone.top);
  ASSERT_TRUE(hangup.found()) << keptScreenshot(run, "phone-no-hangup.png");
  {
    Recording end(run, 8);
    // A click the loaded window manager gives to the focus only is made
    // once more.
    bool dropped = false;
    for (int attempt = 0; attempt < 2 && !dropped; ++attempt) {
      ASSERT_TRUE(run.click(hangup.centreX(), hangup.centreY()));
      dropped = demoSaysWithin(run, "demo: phone call +15550123 finished (dropped)", 0, seconds(3));
    }
    EXPECT_TRUE(dropped) << run.demoLog();
    const std::vector<double> tones = e2e::toneBlocks(end.wait(), {660, 880, kMicHz});
    EXPECT_EQ(1, e2e::sequences(tones, 880, 660)) << "end-talk sounds";
  }
  EXPECT_TRUE(run.waitForScreen([&](const Grab& s) { return rowLines(s, phone) == rowsBefore + 1; },
                                seconds(20), &g))
      << rowsBefore << " row lines before; " << keptScreenshot(run, "phone-no-new-row.png");

  // A ring from the demo caller: its contact's name (with the number on a
  // second line) and its ringing, which stops on Accept, before the
  // call's sound.
  ASSERT_TRUE(run.controlDemo("ring +15550123"));
  ASSERT_TRUE(testsupport::waitFor([&] { return run.windowOf(kIncoming).found(); }, kWindowLimit));
  const Band incoming = areaOf(run, kIncoming);
  Band accept;
  ASSERT_TRUE(run.waitForScreen(
      [&](const Grab& s) {
        accept = bandIn(s, kGreen, 40, 4, incoming, incoming.top);
        return accept.found();
      },
      kWindowLimit, &g))
      << keptScreenshot(run, "incoming-not-shown.png");
  EXPECT_GT(e2e::countColour(g, kIncomingText, incoming.left, accept.top - 34, incoming.right,
                             accept.top - 12, 30),
            40u)
      << "no number under the contact's name; " << keptScreenshot(run, "incoming-no-name.png");
  keptScreenshot(run, "phone-incoming.png");
  EXPECT_TRUE(e2e::writeWindow(run, kIncoming,
                               e2e::screenshotFolder(run) + "first-run-phone-incoming.png"));
  {
    // The sink as it plays: Accept is clicked while the ringing sounds.
    const std::string raw = run.folder() + "/ringing.raw";
    testsupport::Process sink;
    sink.start({"sh", "-c",
                "PULSE_SERVER=unix:" + run.folder() +
                    "/run/pulse/native exec parec -d "
                    "nullsink.monitor --format=s16le --rate=48000 --channels=1 --raw "
                    "--latency-msec=20 > '" +
                    raw + "'"});
    const auto heard = [&] {
      const std::string bytes = testsupport::readFile(raw);
      std::vector<int16_t> x(bytes.size() / 2);
      for (size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                    (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
      return x;
    };
    size_t clickAt = 0;
    ASSERT_TRUE(testsupport::waitFor(
        [&] {
          const std::vector<int16_t> x = heard();
          if (x.size() < 5 * e2e::kToneBlock) return false;
          const std::vector<int16_t> tail(x.end() - 5 * e2e::kToneBlock, x.end());
          const std::vector<bool> p = e2e::pairBlocks(tail, 440, 480);
          if (std::count(p.begin(), p.end(), true) < 4) return false;
          clickAt = x.size();
          return true;
        },
        seconds(10)))
        << "no ringing at the sink";
    ASSERT_TRUE(run.click(accept.centreX(), accept.centreY()));
    // Recorded until the call's own sound, the microphone's tone echoed
    // back, has sounded for a fifth of a second: the ringing must have
    // ended before it, and not come back. (How soon after the click is
    // printed: on a loaded machine the click itself takes its time.)
    const auto callSounds = [&](const std::vector<int16_t>& x) {
      const std::vector<double> t = e2e::toneBlocks(x, {kMicHz});
      return std::count(t.begin() + static_cast<long>(clickAt / e2e::kToneBlock), t.end(),
                        static_cast<double>(kMicHz)) >= 10;
    };
    EXPECT_TRUE(testsupport::waitFor([&] { return callSounds(heard()); }, kWindowLimit))
        << "the call's sound never reached the sink";
    sink.stop(SIGTERM, seconds(5));
    const std::vector<int16_t> x = heard();
    const std::vector<bool> pair = e2e::pairBlocks(x, 440, 480);
    const std::vector<double> tones = e2e::toneBlocks(x, {kMicHz});
    size_t lastRing = 0, firstCall = tones.size();
    for (size_t i = 0; i < pair.size(); ++i)
      if (pair[i]) lastRing = i + 1;
    for (size_t i = clickAt / e2e::kToneBlock; i < tones.size() && firstCall == tones.size(); ++i)
      if (tones[i] == kMicHz) firstCall = i;
    std::printf(
        "ringing stopped %.0f ms after Accept, the call sounded %.0f ms after it\n",
        (static_cast<double>(lastRing * e2e::kToneBlock) - static_cast<double>(clickAt)) / 48.0,
        (static_cast<double>(firstCall * e2e::kToneBlock) - static_cast<double>(clickAt)) / 48.0);
    EXPECT_LE(lastRing, firstCall) << "ringing went on into the call";
  }
  EXPECT_TRUE(demoSaysWithin(run, "demo: phone call +15550123 established", 1)) << run.demoLog();
  EXPECT_TRUE(testsupport::waitFor([&] { return toneBack(run, &tone); }, seconds(30)))
      << tone.sounding << " of " << tone.blocks << " blocks, median " << tone.median;

  // Move to my meeting: the third button left of Hang up (all in one row
  // in a wider window); the caller enters the own meeting.
  ASSERT_TRUE(testsupport::Process::run({"env", "DISPLAY=" + run.display(), "xdotool", "search",
                                         "--name", std::string("^") + kPhone + "$", "windowsize",
                                         "760", "900"}) == 0);
  Band move;
  ASSERT_TRUE(run.waitForScreen(
      [&](const Grab& s) {
        phone = areaOf(run, kPhone);
        const Band h = bandIn(s, kDanger, 40, 4, phone, phone.top);
        if (!h.found()) return false;
        const std::vector<Band> buttons =
            runsIn(s, kButton, 0, h.centreY(), phone.left, h.left, 30);
        if (buttons.size() < 3) return false;
        move = buttons[2];
        return true;
      },
      kWindowLimit, &g))
      << keptScreenshot(run, "phone-no-move.png");
  ASSERT_TRUE(run.click(move.centreX(), move.centreY()));
  EXPECT_TRUE(demoSaysWithin(
      run, "demo: phone call moved to the meeting +15550199_7000001: Demo Caller", 0))
      << run.demoLog();
  EXPECT_TRUE(
      run.waitForScreen([](const Grab& s) { return e2e::meetingOf(s).shown(); }, kWindowLimit))
      << keptScreenshot(run, "phone-no-meeting.png");
  const std::regex joined("ActiveSpeakerManager::onAttendeeJoined sessionId=32[0-9][0-9]");
  EXPECT_TRUE(run.waitForLogUntil(
      DemoRun::Log::Client, [&](const std::string& log) { return std::regex_search(log, joined); },
      kWindowLimit));
  // Its row in the attendee list, below the own, the sample host's, the
  // sample phone caller's and the participant's.
  EXPECT_TRUE(run.waitForScreen(
      [](const Grab& s) {
        const e2e::Panels p = e2e::panelsOf(s, e2e::meetingOf(s));
        return p.attendees.found() &&
               e2e::textLinesIn(s, p.attendees.left, p.attendees.top + 56, p.attendees.right,
                                p.attendees.top + 256) >= 5;
      },
      kWindowLimit))
      << keptScreenshot(run, "phone-moved-no-row.png");
  keptScreenshot(run, "phone-moved.png");
  // The meeting ends (its close asks first).
  ASSERT_TRUE(run.focusOn("Meeting - Quorivox", kWindowLimit));
  ASSERT_TRUE(run.key("ctrl+w"));
  Band confirm;
  ASSERT_TRUE(run.waitForScreen(
      [&](const Grab& s) {
        const e2e::Meeting now = e2e::meetingOf(s);
        confirm =
            now.shown() ? e2e::findBand(s, e2e::kLeaveRed, 50, 6, now.controls.top - 400) : Band();
        return confirm.found() && confirm.bottom < now.controls.top;
      },
      kWindowLimit));
  ASSERT_TRUE(run.click(confirm.centreX(), confirm.centreY()));
  ASSERT_TRUE(
      run.waitForScreen([](const Grab& s) { return !e2e::meetingOf(s).shown(); }, kWindowLimit));

  // A ring the caller hangs up: a new missed call (a new row, the panel
  // showing History) and a new voicemail, whose tone plays as its bar
  // moves.
  phone = areaOf(run, kPhone);
  const int newBefore = newRows(run.grab(), phone);
  mark = demoLines(run, "demo: hung up 1");
  ASSERT_TRUE(run.controlDemo("ring +15550124"));
  ASSERT_TRUE(testsupport::waitFor([&] { return run.windowOf(kIncoming).found(); }, kWindowLimit));
  ASSERT_TRUE(run.controlDemo("hangup"));
  ASSERT_TRUE(demoSaysWithin(run, "demo: hung up 1", mark)) << run.demoLog();
  EXPECT_TRUE(run.waitForScreen([&](const Grab& s) { return newRows(s, phone) == newBefore + 1; },
                                seconds(20), &g))
      << newBefore << " new rows before; " << keptScreenshot(run, "phone-no-missed-row.png");
  // The incoming window goes with the ring; on a loaded machine it may
  // still lie over the panel, taking the clicks below.
  EXPECT_TRUE(testsupport::waitFor([&] { return !run.windowOf(kIncoming).found(); }, kWindowLimit))
      << keptScreenshot(run, "phone-incoming-stays.png");
  // The tab strip may still move as the new counts come (a current tab is
  // bold, a count grows): a click on a tab found before may land on
  // History, which then looks current. Only a voicemail row counts: the
  // History list's new row is the missed call, whose name is in the
  // danger red a voicemail row never shows, and whose first button calls
  // back; seeing it, the tab is looked for and clicked again.
  Band voicemailTab, play;
  bool listed = false, history = true;
  for (int attempt = 0; attempt < 3 && history; ++attempt) {
    ASSERT_TRUE(run.waitForScreen(
        [&](const Grab& s) {
          voicemailTab = bandIn(s, kTab, 60, 0, phone, phone.top);
          return voicemailTab.found();
        },
        seconds(20), &g))
        << keptScreenshot(run, "phone-no-tabs.png");
    ASSERT_TRUE(selectTab(run, voicemailTab)) << keptScreenshot(run, "phone-voicemail-tab.png");
    history = false;
    listed =
        run.waitForScreen(
            [&](const Grab& s) {
              const Band row = bandIn(s, kNewRow, 100, 0, phone, voicemailTab.bottom);
              if (!row.found()) return false;
              if (e2e::countColour(s, kDanger, row.left, row.top, row.right, row.bottom, 24) > 0) {
                history = true;
                return true;
              }
              // Above the button's label: its own colour across.
              const std::vector<Band> b =
                  runsIn(s, kButton, 0, row.top + 9, row.left, row.right, 20);
              if (b.empty()) return false;
              play = b.front();
              play.top = row.top + 6, play.bottom = row.top + 32;
              return true;
            },
            seconds(20), &g) &&
        !history;
  }
  ASSERT_TRUE(listed) << keptScreenshot(run, "phone-no-voicemail.png");
  {
    // The voicemail's tone lasts about 4 s and starts once its sound is
    // fetched and decoded, which a loaded machine takes seconds for: the
    // sink is heard long enough for a late start, and at least a second
    // of the tone must be in it.
    Recording played(run, 8);
    ASSERT_TRUE(run.click(play.centreX(), play.centreY()));
    // The bar's fill, as often as the screen can be read: it grows while
    // the tone plays (two readings at least, the later one longer).
    // (The bar is found by its empty part once: full, it has none.)
    std::vector<size_t> fills;
    bool moved = false;
    Band bar;
    for (const auto until = steady_clock::now() + seconds(10);
         steady_clock::now() < until && !moved;) {
      const Grab s = run.grab();
      if (!bar.found()) bar = bandIn(s, kBar, 100, 0, phone, voicemailTab.bottom);
      const size_t now = bar.found() ? e2e::countColour(s, kBarFill, bar.left - 2, bar.top - 2,
                                                        bar.right + 2, bar.bottom + 2, 4)
                                     : 0;
      if (now > 0) fills.push_back(now);
      moved = fills.size() >= 2 && fills.back() > fills.front();
    }
    EXPECT_TRUE(moved) << keptScreenshot(run, "phone-bar-still.png");
    const e2e::ToneReport vm = e2e::toneOf(played.wait(), 660);
    EXPECT_GE(vm.sounding, 20u) << "the voicemail's tone: " << vm.sounding << " of " << vm.blocks
                                << " blocks of 50 ms";
    EXPECT_GT(vm.median, 0.9);
  }
  keptScreenshot(run, "phone-voicemail.png");
  EXPECT_TRUE(
      e2e::writeWindow(run, kPhone, e2e::screenshotFolder(run) + "first-run-phone-voicemail.png"));

  // A text message: "Message" in the demo caller's row menu opens the
  // conversation with its history; a line typed and sent with Return
  // reaches the caller, whose answer comes in.
  // (The dialer's number cleared first: a stray Return must not call.)
  ASSERT_TRUE(run.focusOn(kPhone, kWindowLimit));
  ASSERT_TRUE(testsupport::Process::run({"env", "DISPLAY=" + run.display(), "xdotool", "key",
                                         "--repeat", "12", "BackSpace"}) == 0);
  Band historyTab;
  ASSERT_TRUE(run.waitForScreen(
      [&](const Grab& s) {
        historyTab = bandIn(s, kTab, 60, 0, phone, phone.top);
        return historyTab.found();
      },
      seconds(10), &g));
  ASSERT_TRUE(selectTab(run, historyTab)) << keptScreenshot(run, "phone-history-tab.png");
  Band more;
  ASSERT_TRUE(run.waitForScreen(
      [&](const Grab& s) {
        // The seeded missed calls of the demo caller: the lowest new row.
        Band row, next = bandIn(s, kNewRow, 100, 0, phone, historyTab.bottom);
        while (next.found()) {
          row = next;
          next = bandIn(s, kNewRow, 100, 0, phone, row.bottom + 2);
        }
        if (!row.found()) return false;
        const std::vector<Band> b = runsIn(s, kButton, 0, row.top + 9, row.left, row.right, 12);
        if (b.size() < 2) return false;
        more = b[1];
        more.top = row.top + 6, more.bottom = row.top + 32;
        return true;
      },
      seconds(10), &g))
      << keptScreenshot(run, "phone-no-row-menu.png");
  ASSERT_TRUE(run.click(more.centreX(), more.centreY()));
  // The menu's entries, one under the other, 140 pixels wide: down the
  // first one's padding (left of its label), each entry a stretch of its
  // colour; the second is Message.
  Band message;
  ASSERT_TRUE(run.waitForScreen(
      [&](const Grab& s) {
        for (int y = phone.top; y < s.height; ++y)
          for (const Band& r : runsIn(s, kButton, 0, y, 0, s.width - 1, 120)) {
            if (r.right - r.left >= 175) continue;
            const int x = r.left + 4;
            int entry = 0, top = -1;
            bool in = false;
            for (int yy = y; yy < s.height; ++yy) {
              const bool now = near(s.at(x, yy), kButton, 0);
              if (now && !in) {
                ++entry;
                top = yy;
              }
              if (!now && in && entry == 2) {
                message = r;
                message.top = top, message.bottom = yy - 1;
                return yy - top > 10;
              }
              in = now;
            }
            return false;
          }
        return false;
      },
      seconds(10), &g))
      << keptScreenshot(run, "phone-no-menu.png");
  keptScreenshot(run, "phone-row-menu.png");
  ASSERT_TRUE(run.click(message.centreX(), message.centreY()));
  constexpr Rgb kOwnLine{0xe3, 0xf1, 0xe6}, kTheirLine{0xee, 0xf2, 0xf7};
  const auto lines = [&](const Grab& s, Rgb colour) { return bandsOf(s, colour, phone, 150); };
  ASSERT_TRUE(run.waitForScreen(
      [&](const Grab& s) { return lines(s, kOwnLine) >= 1 && lines(s, kTheirLine) >= 1; },
      seconds(20), &g))
      << "Message at " << message.centreX() << "," << message.centreY() << "; "
      << keptScreenshot(run, "phone-no-conversation.png");
  const int theirs = lines(g, kTheirLine);
  ASSERT_TRUE(run.type("See you at 10"));
  ASSERT_TRUE(run.key("Return"));
  EXPECT_TRUE(demoSaysWithin(run, "demo: phone SMS heard \"See you at 10\"", 0)) << run.demoLog();
  EXPECT_TRUE(demoSaysWithin(run, "demo: phone SMS said \"Got it: See you at 10\"", 0));
  EXPECT_TRUE(
      run.waitForScreen([&](const Grab& s) { return lines(s, kTheirLine) > theirs; }, seconds(20)))
      << keptScreenshot(run, "phone-no-answer.png");
  keptScreenshot(run, "phone-sms.png");
}

} // namespace e2e
