#include "JourneySteps.h"

#include "support/Process.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace e2e {

namespace {

// The largest of the windows xdotool finds with `search` (the words after
// it), by their geometry on the run's display; none when it finds none.
Band largestWindow(const DemoRun& run, const std::vector<std::string>& search) {
  std::vector<std::string> argv = {"env", "DISPLAY=" + run.display(), "xdotool", "search"};
  argv.insert(argv.end(), search.begin(), search.end());
  for (const char* word : {"getwindowgeometry", "--shell", "%@"})
    argv.push_back(word);
  std::string text;
  testsupport::Process::run(argv, &text);
  Band b;
  long area = 0;
  const std::regex re("X=(-?[0-9]+)\\nY=(-?[0-9]+)\\nWIDTH=([0-9]+)\\nHEIGHT=([0-9]+)");
  for (std::sregex_iterator i(text.begin(), text.end(), re), end; i != end; ++i) {
    const int w = std::stoi((*i)[3]), h = std::stoi((*i)[4]);
    if (static_cast<long>(w) * h <= area) continue;
    area = static_cast<long>(w) * h;
    b.left = std::stoi((*i)[1]), b.top = std::stoi((*i)[2]);
    b.right = b.left + w - 1, b.bottom = b.top + h - 1;
  }
  return b;
}

} // namespace

Band trayOf(const DemoRun& run) {
  const Band b = largestWindow(run, {"--class", "trayer"});
  return b.found() && b.right - b.left >= 12 && b.bottom - b.top >= 12 ? b : Band();
}

Band shownWindowOf(const DemoRun& run, const std::string& title) {
  return largestWindow(run, {"--onlyvisible", "--name", "^" + title + "$"});
}

bool writeWindow(const DemoRun& run, const std::string& title, const std::string& path) {
  const Band b = shownWindowOf(run, title);
  if (!b.found()) return false;
  const Grab g = run.grab();
  // The rows xdotool tells lie a title bar's height below the window's
  // own: the picture starts at the title bar (the first row of its blue,
  // twice that height above the row told) and ends at the window's
  // bottom, a title bar's height above the row told.
  int top = b.top;
  const int x = std::min(g.width - 1, b.left + 4);
  for (int y = std::max(0, b.top - 60); y < b.top; ++y) {
    const Rgb c = g.at(x, y);
    if (c.b > c.r + 40 && c.b > 0xb0 && c.g > 0x90) {
      top = y;
      break;
    }
  }
  const int bar = (b.top - top) / 2;
  return writePng(g, b.left, top, b.right + 1, std::min(g.height, b.bottom + 1 - bar), path);
}

bool windowShows(const DemoRun& run, const std::string& title) {
  return testsupport::Process::run({"env", "DISPLAY=" + run.display(), "xdotool", "search",
                                    "--onlyvisible", "--name", "^" + title + "$"}) == 0;
}

bool minimizeWindow(const DemoRun& run, const std::string& title) {
  testsupport::Process::run({"env", "DISPLAY=" + run.display(), "xdotool", "search",
                             "--onlyvisible", "--name", "^" + title + "$", "windowminimize"});
  return testsupport::waitFor([&] { return !windowShows(run, title); }, kWindowLimit);
}

void secondStartHandsOver(const DemoRun& run, std::string* output) {
  const int client = run.pidOf("client");
  ASSERT_GT(client, 0) << "no client in the run's pids";
  // The environment the script gave the client, NUL-separated.
  const std::string environ = testsupport::readFile("/proc/" + std::to_string(client) + "/environ");
  ASSERT_FALSE(environ.empty());
  std::vector<std::string> argv = {"env", "-i"};
  for (size_t at = 0; at < environ.size();) {
    const size_t end = std::min(environ.find('\0', at), environ.size());
    if (end > at) argv.push_back(environ.substr(at, end - at));
    at = end + 1;
  }
  argv.push_back(VX_PROGRAM);
  std::string out;
  const int status = testsupport::Process::run(argv, &out, kWindowLimit);
  if (output) *output = out;
  // The launcher's answer for a second start: it handed its command line
  // over and ended (255: its main never ran; its logger never started).
  EXPECT_EQ(255, status) << out;
  // The first shows its main screen.
  EXPECT_TRUE(
      testsupport::waitFor([&] { return windowShows(run, "Team Chat - Quorivox"); }, kWindowLimit))
      << keptScreenshot(run, "second-start.png");
  EXPECT_TRUE(minimizeWindow(run, "Team Chat - Quorivox"));
  EXPECT_TRUE(run.waitForScreen(signedIn, kWindowLimit))
      << "the home window again; " << keptScreenshot(run, "second-start-home.png");
  EXPECT_EQ(client, run.pidOf("client"));
  EXPECT_EQ(0, ::kill(client, 0)) << "the first instance still runs";
}

void signOutAndInWithTheKeyboard(const DemoRun& run, const std::string& shots) {
  Grab g;
  ASSERT_TRUE(run.waitForScreen(signedIn, kWindowLimit, &g));
  const Home home = homeOf(g);
  // The home window's header is no control: a click there gives the window
  // the focus and takes it from any control.
  ASSERT_TRUE(run.click(home.header.centreX(), home.header.centreY()));
  ASSERT_TRUE(run.focusOn("Quorivox", kWindowLimit)) << keptScreenshot(run, "keys-no-focus.png");
  // Signed in, Sign out is the first control (home's status line).
  ASSERT_TRUE(run.key("Tab"));
  ASSERT_TRUE(run.key("Return"));
  ASSERT_TRUE(run.waitForScreen(
      [](const Grab& s) { return homeOf(s).shown() && homeOf(s).gap() > 150; }, kWindowLimit, &g))
      << "the sign-in form after Tab, Enter; " << keptScreenshot(run, "keys-signed-in.png");
  {
    const Home out = homeOf(g);
    EXPECT_TRUE(writePng(g, out.header.left - 1, out.header.top - 1, out.header.right + 2,
                         out.header.top + 521, shots + "first-run-signed-out.png"));
  }
  // Out of a meeting the sign-out starts the application over: the form
  // shows in the new document's home window, which takes the keys once the
  // window manager gave it the focus. The form gives its e-mail field the
  // focus; Enter in the password signs in (the demo's account and
  // password, as the README gives them).
  ASSERT_TRUE(run.focusOn("Quorivox", kWindowLimit))
      << keptScreenshot(run, "keys-form-no-focus.png");
  ASSERT_TRUE(run.type("demo@quorivox.test"));
  ASSERT_TRUE(run.key("Tab"));
  ASSERT_TRUE(run.type("demo-password"));
  ASSERT_TRUE(run.key("Return"));
  EXPECT_TRUE(run.waitForScreen(signedIn, kWindowLimit, &g))
      << "signed in again by the keys; " << keptScreenshot(run, "keys-not-signed-in.png");
}

void joinFromHomeAndLeaveAtOnce(const DemoRun& run, const std::string& shots) {
  Grab g;
  ASSERT_TRUE(run.waitForScreen(signedIn, kWindowLimit, &g));
  const Home home = homeOf(g);
  const size_t sessions = occurrences(run.clientLog(), "[app] session started");
  const auto clicked = std::chrono::steady_clock::now();
  ASSERT_TRUE(run.click(home.join.centreX(), home.join.centreY()));
  ASSERT_TRUE(
      run.waitForScreen([](const Grab& s) { return meetingOf(s).shown(); }, kWindowLimit, &g))
      << keptScreenshot(run, "home-join-no-meeting.png");
  const auto opened = std::chrono::steady_clock::now() - clicked;
  // Within 2 s on an idle machine; the sanitized build on a loaded one is
  // given the window limit, and the time is printed.
  std::printf("meeting window after %lld ms\n",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(opened).count()));
  EXPECT_TRUE(run.screenshot(shots + "first-run-meeting.png"));
  // The join dials the account's meeting room through the demo's border
  // controller, and the scripted conference takes the session in.
  EXPECT_TRUE(
      run.waitForLog(DemoRun::Log::Client, "[app] session started", sessions + 1, kWindowLimit))
      << run.clientLog();

  // Leave at once: the demo participant shares its screen (which moves the
  // window's controls) only seconds after its camera reached the client.
  // Should the share come between the grab and the click, the click is
  // given again where leave is then.
  Meeting meeting;
  const bool left = leaveMeeting(run, &meeting);
  EXPECT_TRUE(left) << "leave at " << meeting.leave.centreX() << "," << meeting.leave.centreY()
                    << "; " << keptScreenshot(run, "leave-missed.png");
  EXPECT_TRUE(run.waitForScreen(signedIn, kWindowLimit, &g))
      << "header/join gap " << homeOf(g).gap();
  // The tray window alone, small, for people (the README's picture).
  const Home back = homeOf(g);
  EXPECT_TRUE(writePng(g, back.header.left - 1, back.header.top - 1, back.header.right + 2,
                       back.header.top + 521, shots + "first-run-home.png"));
}

void joinFromTheTray(const DemoRun& run, const std::string& meetingId) {
  const std::string page = "[app] home page: join";
  const size_t before = occurrences(run.clientLog(), page);
  const size_t sessions = occurrences(run.clientLog(), "[app] session started");
  ASSERT_TRUE(run.clickTrayItem("Join a Meeting"));
  ASSERT_TRUE(run.waitForLog(DemoRun::Log::Client, page, before + 1, kWindowLimit))
      << keptScreenshot(run, "join-page-missing.png");
  ASSERT_TRUE(run.focusOn("Quorivox", kWindowLimit)) << keptScreenshot(run, "join-no-focus.png");
  // The join page gives the meeting ID's field the focus; Enter joins.
  ASSERT_TRUE(run.type(meetingId));
  ASSERT_TRUE(run.key("Return"));
  Grab g;
  ASSERT_TRUE(
      run.waitForScreen([](const Grab& s) { return meetingOf(s).shown(); }, kWindowLimit, &g))
      << keptScreenshot(run, "join-no-meeting.png");
  EXPECT_TRUE(
      run.waitForLog(DemoRun::Log::Client, "[app] session started", sessions + 1, kWindowLimit))
      << run.clientLog();
}

namespace {

long long msSince(std::chrono::steady_clock::time_point t) {
  return static_cast<long long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t)
          .count());
}

} // namespace

void meetTheDemoParticipant(const DemoRun& run, const std::string& shots) {
  const auto started = std::chrono::steady_clock::now();
  Grab g;
  // Its video tile shows its camera, the moving pattern: its bars'
  // colours in the video area, moving between two shots (before it starts
  // sharing, which replaces the video area). On a loaded machine the
  // participant's share (8 s after its picture reached the bridge) can
  // replace the video area before the camera was seen, or seen moving:
  // then the camera is looked at once the share has been checked and
  // stopped again (below).
  Band videoArea;
  int bars = 0;
  bool shareFirst = false;
  const auto shareShows = [](const Grab& s) {
    const Meeting m = meetingOf(s);
    return m.shown() && !m.video.found() && sharedScreenOf(s, m).found();
  };
  // The camera's bars in the video area; with `orShare`, or the share.
  const auto seeTheCamera = [&](bool orShare) {
    const bool ok = run.waitForScreen(
        [&](const Grab& s) {
          if (orShare && shareShows(s)) return shareFirst = true;
          const Meeting m = meetingOf(s);
          videoArea = m.video;
          bars = m.video.found() ? barsIn(s, m.video) : 0;
          return bars >= 5;
        },
        kWindowLimit, &g);
    EXPECT_TRUE(ok) << bars << " bars in the video area; "
                    << keptScreenshot(run, "participant-no-video.png") << "\n"
                    << participantTranscript(run);
    return ok;
  };
  // Moving: the bars still there and the area changed since the first
  // shot; with `orShare`, or the share.
  const auto seeItMove = [&](bool orShare) {
    const Grab still = g;
    const auto seen = std::chrono::steady_clock::now();
    size_t moved = 0;
    const bool ok = run.waitForScreen(
        [&](const Grab& s) {
          if (orShare && shareShows(s)) return shareFirst = true;
          bars = barsIn(s, videoArea);
          moved = changedPixels(still, s, videoArea);
          return bars >= 5 && moved > 300;
        },
        std::chrono::seconds(20), &g);
    if (shareFirst) return;
    EXPECT_TRUE(ok) << "the pattern did not move: at last " << bars << " bars and " << moved
                    << " pixels changed, " << msSince(seen) << " ms after it was first seen; "
                    << keptScreenshot(run, "participant-still.png") << "\n"
                    << participantTranscript(run);
    std::printf("video tile %lld ms after the session started, seen moving %lld ms later\n",
                msSince(started) - msSince(seen), msSince(seen));
    EXPECT_TRUE(writeMeetingWindow(g, shots + "first-run-video.png"));
  };
  ASSERT_TRUE(seeTheCamera(true));
  if (!shareFirst) seeItMove(true);

  // The attendee list holds the participant (the bridge's join of its
  // session, with its name, and its row drawn among the others).
  EXPECT_TRUE(run.waitForLogUntil(
      DemoRun::Log::Client,
      [](const std::string& log) {
        return log.find("NOTIFY-JOIN 2100 ") != std::string::npos &&
               log.find("Demo Participant") != std::string::npos;
      },
      kWindowLimit));
  // The list's rows below its title (28 pixels high), in the panel at the
  // window's left: the own, the sample host's, the sample phone caller's
  // (a phone leg of its own) and the participant's.
  int rows = 0;
  EXPECT_TRUE(run.waitForScreen(
      [&](const Grab& s) {
        const Panels p = panelsOf(s, meetingOf(s));
        rows = p.attendees.found() ? textLinesIn(s, p.attendees.left, p.attendees.top + 56,
                                                 p.attendees.right, p.attendees.top + 256)
                                   : 0;
        return rows >= 4;
      },
      kWindowLimit))
      << rows << " rows in the attendee list; " << keptScreenshot(run, "participant-no-rows.png");

  // Its tone on the default sink: what plays is sound (nine blocks in ten:
  // the tone without gaps), and the sound is the 440 Hz tone.
  ToneReport tone;
  EXPECT_TRUE(testsupport::waitFor(
      [&] {
        tone = toneOf(run.recordSink(3));
        return tone.blocks > 0 && tone.sounding * 10 >= tone.blocks * 9 && tone.median > 0.9;
      },
      kWindowLimit))
      << tone.sounding << " of " << tone.blocks << " blocks sounding, median correlation "
      << tone.median;
  std::printf("tone: %zu of %zu blocks sounding, median correlation %.3f\n", tone.sounding,
              tone.blocks, tone.median);

  // The shared screen replaces the video area; the clock on it advances
  // between two shots.
  Band screen;
  ASSERT_TRUE(run.waitForScreen(
      [&](const Grab& s) {
        const Meeting m = meetingOf(s);
        screen = sharedScreenOf(s, m);
        return m.shown() && !m.video.found() && screen.found() &&
               countColour(s, kClockDigits, screen.left, screen.top, screen.right, screen.bottom,
                           40) > 500;
      },
      kWindowLimit, &g))
      << keptScreenshot(run, "participant-no-screen.png") << "\n"
      << participantTranscript(run);
  const Grab before = g;
  Grab after;
  EXPECT_TRUE(run.waitForScreen(
      [&](const Grab& s) { return changedPixels(before, s, screen) > 200; }, kWindowLimit, &after))
      << "the shared clock did not change";
  EXPECT_TRUE(writeMeetingWindow(after, shots + "first-run-sharing.png"));
  if (shareFirst) {
    // The share came before the camera was seen moving: stopped, the video
    // area comes back with the camera, which moves; then the share again.
    std::printf("the share came before the camera was seen moving: seen again without it\n");
    ASSERT_TRUE(run.controlDemo("share off"));
    shareFirst = false;
    ASSERT_TRUE(seeTheCamera(false));
    seeItMove(false);
    ASSERT_TRUE(run.controlDemo("share on"));
    ASSERT_TRUE(run.waitForScreen(
        [&](const Grab& s) {
          const Meeting m = meetingOf(s);
          return m.shown() && !m.video.found() && sharedScreenOf(s, m).found();
        },
        kWindowLimit, &after))
        << keptScreenshot(run, "participant-no-screen-again.png");
  }

  // A chat line typed in the window reaches the participant, whose answer
  // shows in the chat panel (own line and answer: a name and a text line
  // each).
  const Meeting meeting = meetingOf(after);
  const Panels panels = panelsOf(after, meeting);
  ASSERT_TRUE(panels.found()) << keptScreenshot(run, "participant-no-panels.png");
  const std::string text = "hello from the newcomer";
  const int composeX = panels.chat.centreX(), composeY = panels.composeY();
  // A first click gives the window the focus, the second the field.
  ASSERT_TRUE(run.click(composeX, composeY));
  ASSERT_TRUE(run.focusOn("Meeting - Quorivox", kWindowLimit))
      << keptScreenshot(run, "participant-chat-focus.png");
  ASSERT_TRUE(run.clickAndType(composeX, composeY, text));
  ASSERT_TRUE(run.key("Return"));
  EXPECT_TRUE(run.waitForLog(DemoRun::Log::Participant, "answered-chat 2000 ", 1, kWindowLimit))
      << "typed at " << composeX << "," << composeY << "; "
      << keptScreenshot(run, "participant-chat-typed.png") << "\n"
      << participantTranscript(run);
  // What the participant received: the text as sent (base64 on the RT link).
  EXPECT_NE(std::string::npos, run.participantOutput().find(
                                   "CHAT-MSG 2000 Broadcast aGVsbG8gZnJvbSB0aGUgbmV3Y29tZXI="));
  int lines = 0;
  EXPECT_TRUE(run.waitForScreen(
      [&](const Grab& s) {
        lines = textLinesIn(s, panels.chat.left + 2, panels.linesTop(), panels.chat.right - 2,
                            panels.linesBottom());
        return lines >= 4;
      },
      kWindowLimit, &g))
      << lines << " lines of text in the chat panel; "
      << keptScreenshot(run, "participant-chat.png");
  EXPECT_TRUE(writeMeetingWindow(g, shots + "first-run-chat.png"));
}

void muteAndUnmuteByTheKeys(const DemoRun& run, const std::string& keys) {
  Grab g;
  ASSERT_TRUE(run.waitForScreen([](const Grab& s) { return meetingOf(s).shown(); }, kWindowLimit));
  ASSERT_TRUE(run.focusOn("Meeting - Quorivox", kWindowLimit));
  const auto mutedShown = [](const Grab& s) {
    const Meeting m = meetingOf(s);
    const int x = controlButtonX(m, 0);
    return m.shown() && countColour(s, kMicrophoneMuted, x - 16, m.controls.top + 8, x + 16,
                                    m.controls.top + 40, 12) > 200;
  };
  // What the participant receives of the client: sound, or silence.
  double level = -200;
  const auto heard = [&](bool sound) {
    return testsupport::waitFor(
        [&] {
          level = levelOf(run.recordParticipant(2));
          return sound ? level > -50 : level < -70;
        },
        kWindowLimit);
  };
  EXPECT_TRUE(heard(true)) << "the participant hears the client at " << level << " dBFS";
  for (const bool mute : {true, false}) {
    const std::string seen = std::string("onAttendeeMuteStateChanged 2000 ") + (mute ? "1" : "0");
    const size_t before = occurrences(run.participantOutput(), seen);
    ASSERT_TRUE(run.key(keys));
    EXPECT_TRUE(run.waitForLog(DemoRun::Log::Participant, seen, before + 1, kWindowLimit))
        << keys << (mute ? " did not mute; " : " did not unmute; ")
        << keptScreenshot(run, mute ? "keys-not-muted.png" : "keys-still-muted.png");
    EXPECT_TRUE(
        run.waitForScreen([&](const Grab& s) { return mutedShown(s) == mute; }, kWindowLimit, &g))
        << keptScreenshot(run, mute ? "keys-mute-not-shown.png" : "keys-mute-stays.png");
    EXPECT_TRUE(heard(!mute)) << (mute ? "muted" : "unmuted") << ", the participant hears the "
                              << "client at " << level << " dBFS";
    std::printf("%s by %s: the participant hears %.1f dBFS\n", mute ? "muted" : "unmuted",
                keys.c_str(), level);
  }
}

namespace {

constexpr Rgb kAway{0xf0, 0xa3, 0x0a};

// The focused window's client area on the screen (xdotool's shell words).
bool focusedWindow(const DemoRun& run, int& x, int& y, int& w, int& h) {
  std::string out;
  if (testsupport::Process::run({"env", "DISPLAY=" + run.display(), "xdotool", "getwindowfocus",
                                 "getwindowgeometry", "--shell"},
                                &out) != 0)
    return false;
  auto word = [&](const std::string& name) {
    std::smatch m;
    return std::regex_search(out, m, std::regex(name + "=(-?[0-9]+)"))
               ? std::atoi(m[1].str().c_str())
               : -1;
  };
  x = word("X"), y = word("Y"), w = word("WIDTH"), h = word("HEIGHT");
  return w > 0 && h > 0;
}

// The first band of rows of the rectangle [x0, x1) x [y0, y1) holding a run
// of at least `minRun` pixels of the colour, with the runs' outer columns.
Band bandInside(const Grab& g, Rgb c, int minRun, int x0, int y0, int x1, int y1) {
  auto near = [&](Rgb p) {
    return std::abs(p.r - c.r) <= 6 && std::abs(p.g - c.g) <= 6 && std::abs(p.b - c.b) <= 6;
  };
  Band band;
  for (int y = std::max(0, y0); y < std::min(g.height, y1); ++y) {
    int run = 0, left = -1, right = -1;
    for (int x = std::max(0, x0); x < std::min(g.width, x1); ++x) {
      run = near(g.at(x, y)) ? run + 1 : 0;
      if (run >= minRun) {
        if (left < 0 || x - run + 1 < left) left = x - run + 1;
        right = x;
      }
    }
    if (right < 0) {
      if (band.found()) break;
      continue;
    }
    if (!band.found()) band.top = y, band.left = left, band.right = right;
    band.bottom = y;
    band.left = std::min(band.left, left);
    band.right = std::max(band.right, right);
  }
  return band;
}

// The middle of the first run of at least `minRun` pixels of the colour in
// the top `rows` rows of the rectangle; x < 0 when there is none.
std::pair<int, int> firstRun(const Grab& g, Rgb c, int x0, int y0, int w, int rows, int minRun) {
  auto near = [&](Rgb p) {
    return std::abs(p.r - c.r) <= 6 && std::abs(p.g - c.g) <= 6 && std::abs(p.b - c.b) <= 6;
  };
  for (int y = std::max(0, y0); y < std::min(g.height, y0 + rows); ++y) {
    int run = 0;
    for (int x = std::max(0, x0); x < std::min(g.width, x0 + w); ++x) {
      run = near(g.at(x, y)) ? run + 1 : 0;
      if (run >= minRun) return {x - minRun / 2, y};
    }
  }
  return {-1, -1};
}

// Bands of rows in the column x whose pixel is the colour, at least
// `minRows` high, from y0 to y1: each band's top and bottom row.
std::vector<std::pair<int, int>> rowBands(const Grab& g, Rgb c, int x, int y0, int y1,
                                          int minRows) {
  auto near = [&](Rgb p) {
    return std::abs(p.r - c.r) <= 3 && std::abs(p.g - c.g) <= 3 && std::abs(p.b - c.b) <= 3;
  };
  std::vector<std::pair<int, int>> out;
  int top = -1;
  for (int y = std::max(0, y0); y <= std::min(g.height, y1); ++y) {
    const bool in = y < std::min(g.height, y1) && x >= 0 && x < g.width && near(g.at(x, y));
    if (in && top < 0) top = y;
    if (!in && top >= 0) {
      if (y - top >= minRows) out.push_back({top, y - 1});
      top = -1;
    }
  }
  return out;
}

// Whether the rectangle shows a link's preview card: its blue left edge, at
// least 30 rows high, beside a pale ground at least 300 pixels wide (a file
// box's pale ground has a grey frame, its progress bar is a few rows).
bool showsPreviewCard(const Grab& g, int x0, int y0, int w, int h) {
  auto near = [](Rgb p, Rgb c) {
    return std::abs(p.r - c.r) <= 4 && std::abs(p.g - c.g) <= 4 && std::abs(p.b - c.b) <= 4;
  };
  const Rgb ground{0xf3, 0xf6, 0xfa};
  for (int y = std::max(0, y0); y < std::min(g.height, y0 + h); ++y)
    for (int x = std::max(0, x0); x + 301 < std::min(g.width, x0 + w); ++x) {
      if (!near(g.at(x, y), kHeaderBlue) || !near(g.at(x + 1, y), ground)) continue;
      int run = 1;
      while (run <= 300 && near(g.at(x + run, y), ground))
        ++run;
      int high = 1;
      while (high < 30 && y + high < g.height && near(g.at(x, y + high), kHeaderBlue))
        ++high;
      if (run > 300 && high >= 30) return true;
    }
  return false;
}

// The file's SHA-256 ("" when it cannot be read).
std::string sha256Of(const std::string& path) {
  std::string out;
  if (testsupport::Process::run({"sha256sum", path}, &out) != 0) return std::string();
  return out.substr(0, out.find(' '));
}

// The demo's answer to a query line: its next line that starts with
// `prefix` ("" when none came).
std::string askDemo(const DemoRun& run, const std::string& line, const std::string& prefix) {
  auto count = [&] {
    const std::string log = run.demoLog();
    size_t n = 0;
    for (size_t at = log.find(prefix); at != std::string::npos; at = log.find(prefix, at + 1))
      ++n;
    return n;
  };
  const size_t before = count();
  if (!run.controlDemo(line)) return std::string();
  if (!testsupport::waitFor([&] { return count() > before; }, std::chrono::seconds(20)))
    return std::string();
  const std::string log = run.demoLog();
  const size_t at = log.rfind(prefix);
  return log.substr(at, log.find('\n', at) - at);
}

// Asks the demo again (a tenth of a second apart, as the screen is read)
// until its answer satisfies `done`; the last answer goes to *last.
bool waitAsking(const DemoRun& run, const std::string& line, const std::string& prefix,
                const std::function<bool(const std::string&)>& done, std::string* last) {
  const auto deadline = std::chrono::steady_clock::now() + kWindowLimit;
  for (;;) {
    *last = askDemo(run, line, prefix);
    if (done(*last)) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

} // namespace

void teamChatWithTheContact(const DemoRun& run, const std::string& shots) {
  Grab last;
  // The tray connects the chat after the sign-in (its token from the web
  // API, the server from the configuration server).
  ASSERT_TRUE(run.waitForLog(DemoRun::Log::Client, "UCC::NetClient assign UID 2001", 1,
                             std::chrono::seconds(60)))
      << run.demoLog();
  // The contact writes first: its chat is the newest of the list. The list
  // orders by the chats' last times, in whole seconds: the contact writes
  // in a second after the step's start, later than anything before it (the
  // phone's text messages are chats of that list too).
  const std::time_t began = std::time(nullptr);
  ASSERT_TRUE(
      testsupport::waitFor([&] { return std::time(nullptr) > began; }, std::chrono::seconds(5)));
  const size_t said = occurrences(run.demoLog(), "demo: chat said \"Hi, are you there?\"");
  ASSERT_TRUE(run.controlDemo("chat say Hi, are you there?"));
  ASSERT_TRUE(run.waitForLog(DemoRun::Log::Demo, "demo: chat said \"Hi, are you there?\"", said + 1,
                             std::chrono::seconds(20)))
      << run.demoLog();

  const std::string chatWindow = "Team Chat - Quorivox";
  ASSERT_TRUE(run.clickTrayItem("Show Team Chat"));
  ASSERT_TRUE(run.focusOn(chatWindow, std::chrono::seconds(60)))
      << keptScreenshot(run, "teamchat-not-shown.png");
  int cx = 0, cy = 0, cw = 0, ch = 0;
  ASSERT_TRUE(focusedWindow(run, cx, cy, cw, ch));
  // The chats known only from the server's recent list (the group chat,
  // the earlier private chat) show their newest lines as the contact's
  // does: the rows' grey second lines, left in the list's column (a row's
  // grey time stands at its right end).
  auto lastLines = [&](const Grab& g) {
    const Rgb grey{0x5b, 0x67, 0x75};
    int bands = 0, gap = 3;
    for (int y = std::max(0, cy + 100); y < std::min(g.height, cy + ch); ++y) {
      const bool text = countColour(g, grey, cx + 8, y, cx + 200, y + 1, 10) >= 2;
      if (text && gap >= 3) ++bands;
      gap = text ? 0 : gap + 1;
    }
    return bands;
  };
  EXPECT_TRUE(
      run.waitForScreen([&](const Grab& g) { return lastLines(g) >= 3; }, kWindowLimit, &last))
      << lastLines(last) << " rows with their last line"
      << keptScreenshot(run, "teamchat-rows-without-lines.png");
  // The list has the focus: Down goes to its first chat and Return opens
  // it, the compose field takes the keys; Shift+Return breaks the line,
  // Return sends.
  ASSERT_TRUE(run.key("Down"));
  ASSERT_TRUE(run.key("Return"));
  // The chat open: its compose row with the blue Send button (in the lower
  // half of the chat window; the header's blue is at its top).
  auto composeRow = [&](const Grab& g) {
    return bandInside(g, kHeaderBlue, 50, cx, cy + ch / 2, cx + cw, cy + ch);
  };
  ASSERT_TRUE(run.waitForScreen([&](const Grab& g) { return composeRow(g).found(); },
                                std::chrono::seconds(20), &last))
      << keptScreenshot(run, "teamchat-not-open.png");
  // Return gave the compose field the keys: its frame turns blue (a run
  // far wider than Send). A Return lost on a loaded machine leaves it
  // grey, and another window (the phone's, with its own compose field)
  // may have taken the focus since: then the field is clicked, as a
  // person would, until the chat window has the focus and the field the
  // keys, checked again just before typing.
  auto composeFocused = [&](const Grab& g) {
    const Band b = composeRow(g);
    return b.found() && b.right - b.left >= 300;
  };
  auto chatHasKeys = [&](std::chrono::milliseconds limit) {
    return run.focusOn(chatWindow, std::chrono::milliseconds(500)) &&
           run.waitForScreen(composeFocused, limit, &last) &&
           run.focusOn(chatWindow, std::chrono::milliseconds(500));
  };
  for (int attempt = 0; !chatHasKeys(attempt ? kWindowLimit : std::chrono::seconds(10));
       ++attempt) {
    ASSERT_LT(attempt, 3) << keptScreenshot(run, "teamchat-compose-not-focused.png");
    const Band send = composeRow(last.width ? last : run.grab());
    ASSERT_TRUE(send.found()) << keptScreenshot(run, "teamchat-compose-not-found.png");
    ASSERT_TRUE(run.click(send.left - 300, send.centreY()));
  }
  ASSERT_TRUE(run.type("Yes, here"));
  ASSERT_TRUE(run.key("shift+Return"));
  ASSERT_TRUE(run.type("second line"));
  ASSERT_TRUE(run.key("Return"));
  ASSERT_TRUE(run.waitForLog(DemoRun::Log::Demo, "demo: chat heard \"Yes, here\\nsecond line\"", 1,
                             std::chrono::seconds(30)))
      << run.demoLog() << keptScreenshot(run, "teamchat-not-sent.png");
  // Its answer shows (the window grows a line), then its presence changes
  // its dot to amber.
  ASSERT_TRUE(run.waitForLog(DemoRun::Log::Demo, "demo: chat said \"Robin here", 1,
                             std::chrono::seconds(20)));
  // The conversation's compose field, left of the blue Send button at the
  // window's foot; from it Shift+Tab goes to the lines.
  int wx = 0, wy = 0, ww = 0, wh = 0;
  ASSERT_TRUE(focusedWindow(run, wx, wy, ww, wh));
  Band send;
  ASSERT_TRUE(run.waitForScreen(
      [&](const Grab& g) {
        send = findBand(g, kHeaderBlue, 50, 6, wy + wh / 2);
        return send.found();
      },
      std::chrono::seconds(10), &last));
  // The chat's lines counted from its first (Home), so that a line still
  // on its way does not move the one reached.
  auto toLine = [&](int down) {
    EXPECT_TRUE(run.click(wx + 320, send.centreY()));
    EXPECT_TRUE(run.key("shift+Tab"));
    EXPECT_TRUE(run.key("Home"));
    for (int i = 0; i < down; ++i)
      EXPECT_TRUE(run.key("Down"));
  };
  // The focused line's actions (Enter): Reply, the four reactions, Copy,
  // then an own line's Edit and Delete (a file line's Download first);
  // `right` steps from the first.
  auto lineAction = [&](int right) {
    EXPECT_TRUE(run.key("Return"));
    for (int i = 0; i < right; ++i)
      EXPECT_TRUE(run.key("Right"));
    EXPECT_TRUE(run.key("Return"));
  };
  std::string st;
  auto storeHolds = [&](const std::function<bool(const std::string&)>& done) {
    return waitAsking(run, "chat store", "demo: chat store ", done, &st);
  };
  const std::string me = "\"" + std::string("2001") + "\"";
  // The chat so far: the contact's first line, the own two-line message,
  // its answer. A reaction to the own message: the server's store has it.
  toLine(1);
  lineAction(1);
  EXPECT_TRUE(storeHolds([&](const std::string& s) {
    return s.find("\"reactions\":{" + me + ":128077}") != std::string::npos;
  })) << st
      << keptScreenshot(run, "teamchat-no-reaction.png");
  // Edited: the line's Edit puts its text into the compose field, which
  // takes a new one.
  toLine(1);
  lineAction(6);
  ASSERT_TRUE(run.key("ctrl+a"));
  ASSERT_TRUE(run.type("Yes, here (edited)"));
  ASSERT_TRUE(run.key("Return"));
  EXPECT_TRUE(storeHolds([&](const std::string& s) {
    return s.find("\"text\":\"Yes, here (edited)\"") != std::string::npos &&
           s.find("second line") == std::string::npos;
  })) << st
      << keptScreenshot(run, "teamchat-not-edited.png");
  // Deleted after asking: a new line, answered; its Delete, the question's
  // Delete button (Shift+Tab from Cancel, which has the focus).
  ASSERT_TRUE(run.type("delete me"));
  ASSERT_TRUE(run.key("Return"));
  ASSERT_TRUE(run.waitForLog(
      DemoRun::Log::Demo, "demo: chat said \"Robin here: got \\\"delete me\\\"\"", 1, kWindowLimit))
      << run.demoLog();
  ASSERT_TRUE(storeHolds([&](const std::string& s) {
    return s.find("\"text\":\"delete me\"") != std::string::npos;
  })) << st;
  toLine(3);
  lineAction(7);
  ASSERT_TRUE(run.key("shift+Tab"));
  ASSERT_TRUE(run.key("Return"));
  // (The store keeps a deleted line, its text gone; the answer quotes it.)
  EXPECT_TRUE(storeHolds([&](const std::string& s) {
    return s.find("\"text\":\"delete me\"") == std::string::npos &&
           s.find("{\"from\":" + me + ",\"text\":\"\"") != std::string::npos;
  })) << st
      << keptScreenshot(run, "teamchat-not-deleted.png");
  keptScreenshot(run, "teamchat-edited-journey.png");

  // Own status: the header's status button, its menu's second item (Busy)
  // by Down and Enter; the chat server has it and the own dot turns red.
  std::pair<int, int> status{-1, -1};
  ASSERT_TRUE(run.waitForScreen(
      [&](const Grab& g) {
        status = firstRun(g, Rgb{0x1a, 0x5f, 0xb4}, wx, wy, ww / 2, 44, 20);
        return status.first >= 0;
      },
      std::chrono::seconds(10), &last))
      << keptScreenshot(run, "teamchat-no-status.png");
  const size_t redBefore = countColour(last, kLeaveRed, wx, wy, wx + ww, wy + 44, 4);
  // (The client may have set its status already today: counted from here.)
  const size_t busyBefore = occurrences(run.demoLog(), "demo: chat status 5 ");
  ASSERT_TRUE(run.click(status.first, status.second + 4));
  // The menu open, its first item focused (the item's whole width lit;
  // the Contacts tab below it is narrower).
  ASSERT_TRUE(run.waitForScreen(
      [&](const Grab& g) {
        return firstRun(g, kPanelTitle, wx + 110, wy + 40, 220, 35, 180).first >= 0;
      },
      kWindowLimit, &last))
      << keptScreenshot(run, "teamchat-no-status-menu.png");
  ASSERT_TRUE(run.key("Down"));
  ASSERT_TRUE(run.key("Return"));
  EXPECT_TRUE(
      run.waitForLog(DemoRun::Log::Demo, "demo: chat status 5 ", busyBefore + 1, kWindowLimit))
      << run.demoLog() << keptScreenshot(run, "teamchat-not-busy.png");
  EXPECT_TRUE(run.waitForScreen(
      [&](const Grab& g) {
        return countColour(g, kLeaveRed, wx, wy, wx + ww, wy + 44, 4) >= redBefore + 60;
      },
      kWindowLimit, &last))
      << keptScreenshot(run, "teamchat-busy-dot.png");

  // A 2 MiB file: Attach (left of Send), the file dialog's typed path; the
  // contact's download by the link its line carries is the file byte for
  // byte (its SHA-256), and the line's Download saves it whole into the
  // Home's Downloads.
  const std::string file = run.folder() + "/report.bin";
  {
    std::ofstream out(file, std::ios::binary);
    uint32_t x = 2463534242u;
    for (int i = 0; i < (2 << 20) / 4; ++i) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      out.write(reinterpret_cast<const char*>(&x), 4);
    }
  }
  const std::string digest = sha256Of(file);
  ASSERT_EQ(64u, digest.size());
  // Send is the band's right end (the focused compose field's frame is
  // blue too): its left edge along its lowest rows, below its word.
  int sendLeft = send.right;
  {
    const Grab g = run.grab();
    const Rgb blue = kHeaderBlue;
    auto isBlue = [&](int x) {
      const Rgb p = g.at(x, send.bottom - 3);
      return std::abs(p.r - blue.r) <= 6 && std::abs(p.g - blue.g) <= 6 &&
             std::abs(p.b - blue.b) <= 6;
    };
    while (sendLeft > 0 && isBlue(sendLeft - 1))
      --sendLeft;
  }
  ASSERT_GT(send.right - sendLeft, 30);
  ASSERT_TRUE(run.click(sendLeft - 20, send.centreY()));
  ASSERT_TRUE(run.focusOn("Attach a file", kWindowLimit))
      << keptScreenshot(run, "teamchat-no-dialog.png") << " " << sendLeft << "," << send.centreY();
  // Typed as a path: "/" opens the dialog's location field (in its own
  // time: keys typed before it shows are lost), then the rest, slowly
  // enough for its completion to follow, and Return opens it.
  int dx = 0, dy = 0, dw = 0, dh = 0;
  ASSERT_TRUE(focusedWindow(run, dx, dy, dw, dh));
  const Grab closed = run.grab();
  auto topRows = [&](const Grab& g) {
    size_t n = 0;
    for (int y = std::max(0, dy); y < std::min(g.height, dy + 90); ++y)
      for (int x = std::max(0, dx); x < std::min(g.width, dx + dw); ++x) {
        const Rgb a = g.at(x, y), b = closed.at(x, y);
        n += a.r != b.r || a.g != b.g || a.b != b.b;
      }
    return n;
  };
  ASSERT_TRUE(run.key("slash"));
  ASSERT_TRUE(run.waitForScreen([&](const Grab& g) { return topRows(g) > 20; }, kWindowLimit))
      << keptScreenshot(run, "teamchat-no-location.png");
  ASSERT_TRUE(run.typeLines({file.substr(1)}, 60));
  // The field's completion may take that Return (it showed its list of
  // names late): the dialog stays with the whole path, and Return again
  // opens the file, as a person would.
  for (int again = 0;
       again < 2 && !testsupport::waitFor([&] { return !windowShows(run, "Attach a file"); },
                                          std::chrono::seconds(10));
       ++again)
    ASSERT_TRUE(run.key("Return"));
  std::string files;
  EXPECT_TRUE(waitAsking(
      run, "chat files", "demo: chat files ",
      [&](const std::string& f) {
        return f.find("report.bin 2097152 sha256 " + digest) != std::string::npos;
      },
      &files))
      << files << " " << digest << keptScreenshot(run, "teamchat-not-uploaded.png");
  keptScreenshot(run, "teamchat-file-journey.png");
  // The dialog gone, the window has the keys again once clicked.
  ASSERT_TRUE(run.click(wx + 320, send.centreY()));
  ASSERT_TRUE(run.focusOn("Team Chat - Quorivox", kWindowLimit))
      << keptScreenshot(run, "teamchat-dialog-left.png");
  // The file line (after the deleted line, still shown as deleted, and its
  // answer): its first action is Download, once the contact has answered
  // the file. On a loaded machine the window may learn that the upload
  // ended only after that answer: its line's actions then still begin with
  // the upload's Cancel, which becomes Download under the keys, and the
  // focus goes back to the line (the next Enter opens the actions again):
  // Escape, and once more, as a person would.
  ASSERT_TRUE(run.waitForLog(DemoRun::Log::Demo, "demo: chat said \"Robin here: got your file\"", 1,
                             kWindowLimit));
  auto downloaded = [&](const std::string& name) {
    std::string out;
    testsupport::Process::run({"find", run.folder() + "/run/home/Downloads", "-name", name}, &out);
    return out.substr(0, out.find('\n'));
  };
  for (int attempt = 0; attempt < 3 && downloaded("report.bin*").empty(); ++attempt) {
    if (attempt > 0) ASSERT_TRUE(run.key("Escape"));
    toLine(5);
    lineAction(0);
    testsupport::waitFor([&] { return !downloaded("report.bin*").empty(); },
                         std::chrono::seconds(5));
  }
  std::string saved;
  EXPECT_TRUE(testsupport::waitFor(
      [&] {
        saved = downloaded("report.bin");
        return !saved.empty() && sha256Of(saved) == digest;
      },
      kWindowLimit))
      << saved << keptScreenshot(run, "teamchat-not-saved.png");

  // A link from the contact with its preview (what its client attached):
  // the line shows it as a card, kept in view at the conversation's end.
  ASSERT_FALSE(showsPreviewCard(run.grab(), wx, wy, ww, wh))
      << keptScreenshot(run, "teamchat-card-before.png");
  ASSERT_TRUE(run.controlDemo("chat link"));
  ASSERT_TRUE(run.waitForLog(
      DemoRun::Log::Demo, "demo: chat said \"Robin here: the plan is at https://", 1, kWindowLimit))
      << run.demoLog();
  EXPECT_TRUE(run.waitForScreen([&](const Grab& g) { return showsPreviewCard(g, wx, wy, ww, wh); },
                                kWindowLimit, &last))
      << keptScreenshot(run, "teamchat-no-card.png");
  keptScreenshot(run, "teamchat-card-journey.png");

  // The contacts tab (the side's second tab): the web API's blocked number
  // listed; a number typed into the field below it is blocked in the book.
  // The tab by the keyboard from the status button (its menu opened and
  // closed again): Tab to Chats, Tab to Contacts, Enter.
  ASSERT_TRUE(run.click(status.first, status.second + 4));
  ASSERT_TRUE(run.waitForScreen(
      [&](const Grab& g) {
        return firstRun(g, kPanelTitle, wx + 110, wy + 40, 220, 35, 180).first >= 0;
      },
      kWindowLimit, &last));
  ASSERT_TRUE(run.key("Escape"));
  ASSERT_TRUE(run.key("Tab"));
  ASSERT_TRUE(run.key("Tab"));
  ASSERT_TRUE(run.key("Return"));
  // Its three sections (Directory, Phone contacts, Blocked), grey bands,
  // once the web API's book has come: more than one phone row, and the
  // blocked number's row (dark text) under Blocked.
  // The field below the rows is clicked where the rows end: the sections
  // are taken once two grabs in a row agree (rows still arriving move it).
  std::vector<std::pair<int, int>> sections, previous;
  ASSERT_TRUE(run.waitForScreen(
      [&](const Grab& g) {
        sections = rowBands(g, Rgb{0xee, 0xf2, 0xf7}, wx + 150, wy + 100, wy + wh, 20);
        const bool shown = sections.size() >= 3 && sections[2].first - sections[1].second > 45 &&
                           countColour(g, Rgb{0x1d, 0x27, 0x33}, wx + 4, sections[2].second + 2,
                                       wx + 200, sections[2].second + 29, 40) > 30;
        const bool settled = shown && sections == previous;
        previous = sections;
        return settled;
      },
      kWindowLimit, &last))
      << sections.size() << keptScreenshot(run, "teamchat-no-contacts.png");
  keptScreenshot(run, "teamchat-contacts-journey.png");
  // One blocked row (30 pixels), then the field.
  ASSERT_TRUE(run.click(wx + 100, sections[2].second + 31 + 6 + 10));
  ASSERT_TRUE(run.type("+1 555 010 4242"));
  ASSERT_TRUE(run.key("Return"));
  std::string book;
  EXPECT_TRUE(waitAsking(
      run, "book", "demo: book blocked",
      [&](const std::string& b) {
        return b.find("+15550106666") != std::string::npos &&
               b.find("+15550104242") != std::string::npos;
      },
      &book))
      << book << keptScreenshot(run, "teamchat-not-blocked.png");
  keptScreenshot(run, "teamchat-blocked-journey.png");

  const Grab before = run.grab();
  const size_t amberBefore = countColour(before, kAway, 0, 0, before.width, before.height, 4);
  ASSERT_TRUE(run.controlDemo("presence away"));
  EXPECT_TRUE(run.waitForScreen(
      [&](const Grab& g) {
        return countColour(g, kAway, 0, 0, g.width, g.height, 4) >= amberBefore + 40;
      },
      kWindowLimit, &last))
      << keptScreenshot(run, "teamchat-presence.png");
  // The picture once the last notice ("Blocked", a dark box in the
  // header's middle for a few seconds) has gone.
  EXPECT_TRUE(run.waitForScreen(
      [&](const Grab& g) {
        return countColour(g, Rgb{0x1d, 0x27, 0x33}, wx + 150, wy - 40, wx + ww - 150, wy + 44, 4) <
               800;
      },
      kWindowLimit, &last))
      << keptScreenshot(run, "teamchat-notice-stays.png");
  EXPECT_TRUE(writeWindow(run, "Team Chat - Quorivox", shots + "first-run-team-chat.png"));
  // Start meeting, the green button of the conversation's head (the window
  // is still the focused one), opens the meeting window.
  std::pair<int, int> start{-1, -1};
  ASSERT_TRUE(run.waitForScreen(
      [&](const Grab& g) {
        start = firstRun(g, kJoinGreen, wx, wy, ww, 160, 60);
        return start.first >= 0;
      },
      std::chrono::seconds(10), &last))
      << wx << "," << wy << " " << ww << "x" << wh << keptScreenshot(run, "teamchat-no-start.png");
  const size_t sessions = occurrences(run.clientLog(), "[app] session started");
  // A few rows into the button, not on its edge.
  ASSERT_TRUE(run.click(start.first, start.second + 8));
  EXPECT_TRUE(run.focusOn("Meeting - Quorivox", kWindowLimit))
      << keptScreenshot(run, "teamchat-no-meeting.png") << run.clientLog();
  EXPECT_TRUE(
      run.waitForLog(DemoRun::Log::Client, "[app] session started", sessions + 1, kWindowLimit))
      << run.clientLog();
  keptScreenshot(run, "teamchat-meeting.png");
  EXPECT_TRUE(leaveMeeting(run)) << keptScreenshot(run, "teamchat-leave-missed.png");
}

} // namespace e2e
