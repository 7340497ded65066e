// The meeting with the demo participant through the faults of a real
// service, one demo run for all of them in sequence: the border controller
// stalled for 20 s, the media bridge stalled for 8 s, then stopped and
// restarted by the demo, the data-distribution server stalled for 8 s while
// the participant's screen is shown, every connection to the border
// controller reset,
// then the controller killed and started again by the demo, and last the
// web API gone at a join. At each phase the meeting window says what is
// true (its header, as the client's log
// records each change of it, and the screen), the meeting comes back by
// itself, and chat lines typed before and after each fault reach the
// participant exactly once, its answers the client.

#include "DemoRun.h"
#include "MeetingScreen.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <regex>
#include <string>

namespace {

using namespace std::chrono_literals;

using e2e::occurrences;

// The mark on a shared screen whose data stopped arriving.
constexpr e2e::Rgb kStalledAmber{0x9a, 0x67, 0x00};

// A server stopped (its sockets open, nothing answered) goes on when this
// goes, whatever fails meanwhile.
struct ContinueOnExit {
  int pid;
  ~ContinueOnExit() { ::kill(pid, SIGCONT); }
};

long long msSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t)
      .count();
}

std::string base64(const std::string& in) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                       (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], k[v & 63]};
  }
  if (i + 1 == in.size()) {
    const unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += {k[v >> 18], k[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    const unsigned v =
        (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], '='};
  }
  return out;
}

// A server's port and process in the demo's demo.json.
int demoField(const e2e::DemoRun& run, const std::string& server, const std::string& field) {
  const std::string json = testsupport::readFile(run.folder() + "/run/demo/demo.json");
  std::smatch m;
  const std::regex re("\"" + server + "\": \\{\\s*\"port\": (\\d+),\\s*\"pid\": (\\d+)");
  if (!std::regex_search(json, m, re)) return -1;
  return std::stoi(m[field == "port" ? 1 : 2]);
}

class MeetingFaults : public ::testing::Test {
protected:
  // The header's words in the order the client's log has them.
  std::vector<std::string> headers() const {
    std::vector<std::string> out;
    const std::string log = run.clientLog(), mark = "[app] meeting header: ";
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
      const size_t from = at + mark.size();
      out.push_back(log.substr(from, log.find('\n', from) - from));
    }
    return out;
  }
  // Whether the header said `first` and then `then`, after the first
  // `skip` header lines.
  bool saidInTurn(size_t skip, const std::string& first, const std::string& then) const {
    const std::vector<std::string> h = headers();
    size_t i = skip;
    while (i < h.size() && h[i] != first)
      ++i;
    while (i < h.size() && h[i] != then)
      ++i;
    return i < h.size();
  }
  size_t notConnectedSince(size_t skip) const {
    const std::vector<std::string> h = headers();
    size_t n = 0;
    for (size_t i = skip; i < h.size(); ++i)
      n += h[i].rfind("Not connected", 0) == 0;
    return n;
  }
  // A line typed into the chat's compose box and sent; true once the
  // participant answered it (unless `answered` is false: sent into a
  // fault, the answer comes after it).
  bool say(const std::string& text, bool answered = true) {
    const size_t before = occurrences(run.participantOutput(), "answered-chat 2000 ");
    e2e::Grab g = run.grab();
    const e2e::Meeting m = e2e::meetingOf(g);
    const e2e::Panels panels = e2e::panelsOf(g, m);
    if (!panels.found()) return false;
    const int x = panels.chat.centreX(), y = panels.composeY();
    if (!run.click(x, y) || !run.focusOn("Meeting - Quorivox", e2e::kWindowLimit) ||
        !run.clickAndType(x, y, text) || !run.key("Return"))
      return false;
    return !answered || run.waitForLog(e2e::DemoRun::Log::Participant, "answered-chat 2000 ",
                                       before + 1, e2e::kWindowLimit);
  }
  // How often the participant received the line (its RT text, base64).
  size_t received(const std::string& text) const {
    return occurrences(run.participantOutput(), "CHAT-MSG 2000 Broadcast " + base64(text));
  }
  bool inMeeting(size_t starts) const {
    return occurrences(run.clientLog(), "[app] session started") >= starts;
  }

  e2e::DemoRun run;
};

TEST_F(MeetingFaults, EachFaultIsSaidInTheWindowAndTheMeetingHealsByItself) {
  ASSERT_TRUE(run.start()) << run.output();
  e2e::Grab g;
  ASSERT_TRUE(run.waitForScreen(e2e::signedIn, e2e::kWindowLimit, &g));
  ASSERT_NE(std::string::npos, run.participantOutput().find("ev sessionJoined"))
      << run.participantOutput() << run.output();
  const e2e::Home home = e2e::homeOf(g);
  ASSERT_TRUE(run.click(home.join.centreX(), home.join.centreY()));
  ASSERT_TRUE(testsupport::waitFor([&] { return inMeeting(1); }, e2e::kWindowLimit))
      << run.clientLog();
  ASSERT_TRUE(run.waitForLog(e2e::DemoRun::Log::Participant, "ev onAttendeeJoined 2000", 1,
                             e2e::kWindowLimit))
      << e2e::participantTranscript(run);
  ASSERT_TRUE(run.waitForScreen([](const e2e::Grab& s) { return e2e::meetingOf(s).shown(); },
                                e2e::kWindowLimit));
  ASSERT_TRUE(say("before the faults")) << e2e::keptScreenshot(run, "faults-no-chat.png");
  EXPECT_EQ(1u, received("before the faults"));

  // Fault 1: the border controller stalls for 20 s (stopped, its sockets
  // open). The client's link times out: "Reconnecting…" while it tries
  // again; a line typed meanwhile waits. Once the controller goes on, the
  // client resumes the same session within 5 s (the controller kept it),
  // and the line reaches the participant once.
  size_t seen = headers().size();
  {
    const int pid = demoField(run, "sbc", "pid");
    ASSERT_GT(pid, 0);
    ASSERT_EQ(0, ::kill(pid, SIGSTOP));
    // Whatever fails below, the controller goes on.
    ContinueOnExit goOn{pid};
    const auto stopped = std::chrono::steady_clock::now();
    ASSERT_TRUE(say("during the stall", false));
    EXPECT_TRUE(testsupport::waitFor(
        [&] {
          const std::vector<std::string> h = headers();
          return h.size() > seen && h.back() == "Reconnecting\xe2\x80\xa6";
        },
        19s))
        << e2e::joined(headers());
    const long long said = msSince(stopped);
    // No sleep of its own: the screen is read until the stall's 20 s are up.
    e2e::Grab during;
    run.waitForScreen([&](const e2e::Grab&) { return msSince(stopped) >= 20000; }, 25s, &during);
    e2e::keptScreenshot(run, "faults-stalled.png");
    ::kill(pid, SIGCONT);
    const auto resumed = std::chrono::steady_clock::now();
    EXPECT_TRUE(testsupport::waitFor(
        [&] { return !headers().empty() && headers().back() == "Connected"; }, 5s))
        << e2e::joined(headers());
    std::printf("faults: stall said after %lld ms, back %lld ms after the controller went on\n",
                said, msSince(resumed));
  }
  // Its answer too, before the next line is typed.
  EXPECT_TRUE(testsupport::waitFor(
      [&] {
        return received("during the stall") >= 1 &&
               occurrences(run.participantOutput(), "answered-chat 2000 ") >= 2;
      },
      e2e::kWindowLimit))
      << e2e::participantTranscript(run);
  EXPECT_EQ(1u, occurrences(run.clientLog(), "[app] session started")) << "the same session";
  EXPECT_EQ(0u, notConnectedSince(seen)) << e2e::joined(headers());
  ASSERT_TRUE(say("after the stall"));

  // Fault 2: the media bridge stalls for 8 s: within 3 s of the last
  // voice the window says "Audio interrupted" (its log says when), and
  // once the bridge goes on the voice flows and the mark goes, in the same
  // session.
  {
    const int pid = demoField(run, "media", "pid");
    ASSERT_GT(pid, 0);
    const size_t before = occurrences(run.clientLog(), "[app] meeting audio interrupted");
    ASSERT_EQ(0, ::kill(pid, SIGSTOP));
    ContinueOnExit goOn{pid};
    const auto stopped = std::chrono::steady_clock::now();
    EXPECT_TRUE(run.waitForLog(e2e::DemoRun::Log::Client, "[app] meeting audio interrupted",
                               before + 1, 6s))
        << "no \"Audio interrupted\" after the bridge stopped";
    const long long said = msSince(stopped);
    run.waitForScreen([&](const e2e::Grab&) { return msSince(stopped) >= 8000; }, 12s);
    e2e::keptScreenshot(run, "faults-audio-interrupted.png");
    const size_t flows = occurrences(run.clientLog(), "[app] meeting audio flows");
    ::kill(pid, SIGCONT);
    const auto resumed = std::chrono::steady_clock::now();
    // Ordered, not timed: the scripted bridge first works through the 8 s
    // its sockets kept, which on a loaded machine takes seconds of its own
    // (the time is printed).
    EXPECT_TRUE(run.waitForLog(e2e::DemoRun::Log::Client, "[app] meeting audio flows", flows + 1,
                               e2e::kWindowLimit))
        << "the voice did not flow again";
    std::printf("faults: audio interrupted said after %lld ms, flowing %lld ms after the bridge "
                "went on\n",
                said, msSince(resumed));
  }
  EXPECT_EQ(1u, occurrences(run.clientLog(), "[app] session started")) << "the same session";

  // Fault 2b: the media bridge stopped, then restarted by the demo (a new
  // process on the same ports, given the calls' pairs and keys again): the
  // window says "Audio interrupted" while it is stopped, and the voice
  // flows again through the new bridge, in the same session. (A bridge
  // back without the calls' keys sends what does not decrypt: that never
  // counts as voice, so the mark would stay.)
  {
    const int pid = demoField(run, "media", "pid");
    ASSERT_GT(pid, 0);
    const size_t interrupted = occurrences(run.clientLog(), "[app] meeting audio interrupted");
    const size_t flows = occurrences(run.clientLog(), "[app] meeting audio flows");
    ASSERT_EQ(0, ::kill(pid, SIGSTOP));
    ContinueOnExit goOn{pid};
    EXPECT_TRUE(run.waitForLog(e2e::DemoRun::Log::Client, "[app] meeting audio interrupted",
                               interrupted + 1, e2e::kWindowLimit))
        << "no \"Audio interrupted\" after the bridge stopped";
    // Left stopped, the old bridge sends nothing more: the demo ends it
    // (SIGKILL once SIGTERM is not taken), so any voice after this comes
    // through the new one.
    ASSERT_TRUE(run.controlDemo("restart media"));
    ASSERT_TRUE(
        run.waitForLog(e2e::DemoRun::Log::Demo, "demo: media restarted", 1, e2e::kWindowLimit))
        << run.demoLog();
    const auto restarted = std::chrono::steady_clock::now();
    EXPECT_NE(pid, demoField(run, "media", "pid"));
    // Ended by the restart, not by itself.
    EXPECT_EQ(std::string::npos, run.demoLog().find("demo: media ended")) << run.demoLog();
    EXPECT_TRUE(run.waitForLog(e2e::DemoRun::Log::Client, "[app] meeting audio flows", flows + 1,
                               e2e::kWindowLimit))
        << "the voice did not flow through the restarted bridge";
    std::printf("faults: media bridge restarted, voice flowing %lld ms after\n",
                msSince(restarted));
  }
  EXPECT_EQ(1u, occurrences(run.clientLog(), "[app] session started")) << "the same session";

  // Fault 2c: the data-distribution server stalls (stopped, its sockets
  // open) while the participant's screen is shown: the window marks the
  // shared screen as not updating (its log says when), the meeting and its
  // chat go on meanwhile, and once the server goes on the screen's data
  // flow again and the mark goes, in the same session.
  {
    ASSERT_TRUE(run.waitForScreen(
        [](const e2e::Grab& s) { return e2e::sharedScreenOf(s, e2e::meetingOf(s)).found(); },
        e2e::kWindowLimit))
        << e2e::keptScreenshot(run, "faults-no-shared-screen.png");
    const int pid = demoField(run, "dp", "pid");
    ASSERT_GT(pid, 0);
    const size_t stalled = occurrences(run.clientLog(), "[app] meeting shared screen stalled");
    const size_t flows = occurrences(run.clientLog(), "[app] meeting shared screen flows");
    ASSERT_EQ(0, ::kill(pid, SIGSTOP));
    ContinueOnExit goOn{pid};
    const auto stopped = std::chrono::steady_clock::now();
    EXPECT_TRUE(run.waitForLog(e2e::DemoRun::Log::Client, "[app] meeting shared screen stalled",
                               stalled + 1, e2e::kWindowLimit))
        << "no mark on the shared screen after the data-distribution server stopped";
    const long long said = msSince(stopped);
    // The mark is seen: its amber on the stage, between the two panels.
    EXPECT_TRUE(run.waitForScreen(
        [](const e2e::Grab& s) {
          const e2e::Meeting m = e2e::meetingOf(s);
          const e2e::Panels p = e2e::panelsOf(s, m);
          return p.found() && e2e::countColour(s, kStalledAmber, p.attendees.right + 1, 0,
                                               p.chat.left - 1, m.controls.top, 4) > 300;
        },
        e2e::kWindowLimit))
        << e2e::keptScreenshot(run, "faults-screen-no-mark.png");
    EXPECT_TRUE(say("during the data stall"));
    run.waitForScreen([&](const e2e::Grab&) { return msSince(stopped) >= 8000; }, 12s);
    e2e::keptScreenshot(run, "faults-screen-stalled.png");
    ::kill(pid, SIGCONT);
    const auto resumed = std::chrono::steady_clock::now();
    EXPECT_TRUE(run.waitForLog(e2e::DemoRun::Log::Client, "[app] meeting shared screen flows",
                               flows + 1, e2e::kWindowLimit))
        << "the shared screen's data did not flow again";
    std::printf("faults: shared screen stalled said after %lld ms, flowing %lld ms after the "
                "data-distribution server went on\n",
                said, msSince(resumed));
  }
  EXPECT_EQ(1u, occurrences(run.clientLog(), "[app] session started")) << "the same session";

  // Fault 3: every connection to the border controller cut at once (the
  // demo destroys the sockets, as a network's reset does): "Reconnecting…",
  // then back in the same session (the controller kept it) within 5 s.
  seen = headers().size();
  const auto reset = std::chrono::steady_clock::now();
  ASSERT_TRUE(run.controlDemo("reset"));
  ASSERT_TRUE(
      run.waitForLog(e2e::DemoRun::Log::Demo, "demo: signalling reset (2 connections)", 1, 10s))
      << run.demoLog();
  EXPECT_TRUE(testsupport::waitFor(
      [&] { return saidInTurn(seen, "Reconnecting\xe2\x80\xa6", "Connected"); }, 5s))
      << e2e::joined(headers());
  std::printf("faults: reset said and healed in %lld ms\n", msSince(reset));
  EXPECT_EQ(1u, occurrences(run.clientLog(), "[app] session started")) << "the same session";
  EXPECT_EQ(0u, notConnectedSince(seen)) << e2e::joined(headers());
  ASSERT_TRUE(say("after the reset"));

  // Fault 4: the border controller killed; the demo starts it again on its
  // port. The client's resume is refused (the new controller knows no
  // session): "Reconnecting…" while it joins the same meeting again by
  // itself, then back within 10 s of the restart, the participant with it.
  const int sbcPid = demoField(run, "sbc", "pid");
  ASSERT_GT(sbcPid, 0);
  seen = headers().size();
  const auto kill = std::chrono::steady_clock::now();
  ASSERT_EQ(0, ::kill(sbcPid, SIGKILL));
  ASSERT_TRUE(run.waitForLog(e2e::DemoRun::Log::Demo, "demo: sbc restarted", 1, 30s))
      << run.demoLog();
  const auto restarted = std::chrono::steady_clock::now();
  EXPECT_TRUE(testsupport::waitFor(
      [&] { return inMeeting(2) && saidInTurn(seen, "Reconnecting\xe2\x80\xa6", "Connected"); },
      10s))
      << e2e::joined(headers()) << "\n"
      << run.demoLog();
  const long long back = msSince(restarted);
  // Never "Not connected" on the way: the window knew it was joining again.
  EXPECT_EQ(0u, notConnectedSince(seen)) << e2e::joined(headers());
  e2e::keptScreenshot(run, "faults-after-restart.png");
  ASSERT_TRUE(run.waitForLog(e2e::DemoRun::Log::Demo, "demo: participant joined again", 1,
                             e2e::kWindowLimit))
      << run.demoLog();
  ASSERT_TRUE(run.waitForLog(e2e::DemoRun::Log::Participant, "ev onAttendeeJoined 2000", 2,
                             e2e::kWindowLimit))
      << e2e::participantTranscript(run);
  std::printf("faults: restart said, back in the meeting %lld ms after the restart (%lld ms "
              "after the kill)\n",
              back, msSince(kill));
  ASSERT_TRUE(say("after the restart")) << e2e::keptScreenshot(run, "faults-restart-no-chat.png");

  // Every line once, and each answered once.
  for (const char* line : {"before the faults", "during the stall", "after the stall",
                           "during the data stall", "after the reset", "after the restart"})
    EXPECT_EQ(1u, received(line)) << line;
  // The panel: each own line ended "sent", none said "not delivered".
  // (The bridge's answer to the last line can come after the
  // participant's.)
  EXPECT_TRUE(run.waitForLog(e2e::DemoRun::Log::Client, ": sent\n", 6, e2e::kWindowLimit))
      << run.clientLog();
  EXPECT_EQ(6u, occurrences(run.clientLog(), ": sent\n"));
  EXPECT_EQ(0u, occurrences(run.clientLog(), ": not delivered"));
  EXPECT_EQ(6u, occurrences(run.participantOutput(), "answered-chat 2000 "))
      << e2e::participantTranscript(run);

  g = run.grab();
  const e2e::Meeting meeting = e2e::meetingOf(g);
  ASSERT_TRUE(meeting.shown());
  ASSERT_TRUE(run.click(meeting.leave.centreX(), meeting.leave.centreY()));
  EXPECT_TRUE(run.waitForScreen([](const e2e::Grab& s) { return !e2e::meetingOf(s).shown(); },
                                e2e::kWindowLimit));

  // Fault 5: the service gone at a join: the web API stopped (its sockets
  // open, nothing answered). Home's Join says "The service cannot be
  // reached." (its red line with Try again, the join page's words) after
  // the 10 s without an answer, and no meeting window opens. Once the web
  // API goes on, Try again starts the application over on the join page,
  // and the meeting is joined from there.
  {
    ASSERT_TRUE(
        run.waitForScreen([](const e2e::Grab& s) { return e2e::signedIn(s); }, e2e::kWindowLimit))
        << e2e::keptScreenshot(run, "faults-no-home.png");
    const int pid = demoField(run, "rest", "pid");
    ASSERT_GT(pid, 0);
    const size_t starts = occurrences(run.clientLog(), "[app] session start ");
    ASSERT_EQ(0, ::kill(pid, SIGSTOP));
    ContinueOnExit goOn{pid};
    const auto stopped = std::chrono::steady_clock::now();
    const e2e::Home home = e2e::homeOf(run.grab());
    ASSERT_TRUE(home.shown());
    ASSERT_TRUE(run.click(home.join.centreX(), home.join.centreY()));
    const std::string said = "the service cannot be reached (web API)";
    EXPECT_TRUE(run.waitForLog(e2e::DemoRun::Log::Client, said, 1, e2e::kWindowLimit))
        << run.clientLog().substr(run.clientLog().size() > 4000 ? run.clientLog().size() - 4000
                                                                : 0);
    const long long after = msSince(stopped);
    // The red line across the home window, its Try again a light button in it.
    e2e::Grab g5;
    e2e::Band line, retry;
    EXPECT_TRUE(run.waitForScreen(
        [&](const e2e::Grab& s) {
          line = e2e::findBand(s, e2e::kSignInError, 200);
          if (!line.found()) return false;
          // The button's first rows inside its border: a light run of 30
          // pixels or more (the line's white words have none).
          retry = e2e::Band();
          for (int y = line.top; y < line.top + 40 && y < s.height && !retry.found(); ++y) {
            int run0 = -1;
            for (int x = line.left; x <= line.right + 1 && x < s.width; ++x) {
              const e2e::Rgb c = s.at(x, y);
              const bool light = x <= line.right && c.r > 0xd0 && c.g > 0xd0 && c.b > 0xd0;
              if (light && run0 < 0) run0 = x;
              if (!light && run0 >= 0) {
                if (x - run0 >= 30) {
                  retry.top = y, retry.bottom = y + 16, retry.left = run0, retry.right = x - 1;
                  break;
                }
                run0 = -1;
              }
            }
          }
          return retry.found();
        },
        e2e::kWindowLimit, &g5))
        << e2e::keptScreenshot(run, "faults-service-gone-no-line.png");
    e2e::keptScreenshot(run, "faults-service-gone.png");
    EXPECT_FALSE(e2e::meetingOf(g5).shown()) << "a meeting window opened";
    EXPECT_EQ(starts, occurrences(run.clientLog(), "[app] session start "));
    std::printf("faults: service gone said %lld ms after the web API stopped\n", after);
    // Try again while the web API is still stopped: the application starts
    // over at once, and its new document's calls wait for the service. (Once
    // the service answers, any call of the old document takes the line and
    // its Try again away: clicked after that, the click met nothing.)
    ASSERT_TRUE(retry.found());
    const size_t reloads = occurrences(run.clientLog(), "[app] reload: try-again");
    ASSERT_TRUE(run.click(retry.centreX(), retry.centreY()));
    ASSERT_TRUE(run.waitForLog(e2e::DemoRun::Log::Client, "[app] reload: try-again", reloads + 1,
                               e2e::kWindowLimit))
        << e2e::keptScreenshot(run, "faults-try-again-not-taken.png");
    ::kill(pid, SIGCONT);
    // The new document: signed in, the line gone, the join page open with
    // its field focused.
    EXPECT_TRUE(run.waitForScreen(
        [](const e2e::Grab& s) { return !e2e::findBand(s, e2e::kSignInError, 200).found(); },
        e2e::kWindowLimit))
        << e2e::keptScreenshot(run, "faults-line-stays.png");
    ASSERT_TRUE(run.focusOn("Quorivox", e2e::kWindowLimit));
    ASSERT_TRUE(run.type("7000001") && run.key("Return"));
    EXPECT_TRUE(testsupport::waitFor([&] { return inMeeting(3); }, e2e::kWindowLimit))
        << e2e::keptScreenshot(run, "faults-no-join-after.png");
    EXPECT_TRUE(e2e::leaveMeeting(run));
  }
  EXPECT_EQ(0, run.quit()) << run.output();
  EXPECT_EQ("", e2e::sanitizerReports(testsupport::readFile(run.folder() + "/run/client.log")));
  EXPECT_EQ("", e2e::sanitizerReports(run.participantErrors()));
}

} // namespace
