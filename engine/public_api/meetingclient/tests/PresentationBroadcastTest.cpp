// The presentation broadcaster: its commands (and the URLs it refuses), the
// states the bridge's notices move it through with the order of a failure's
// reports, and the getters read from another thread.

#include "MeetingClient.h"
#include "PresentationBroadcastController.h"
#include "RTNotificationsController.h"
#include "Support/NotifFixture.h"
#include "Support/RtBridgeRun.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace mcpresbroadcasttest {

using Lines = std::vector<std::string>;
using tvrq::PresentationBroadcastController;
using tvrq::types::BroadcasterState;

// Wraps the notification fixture and remembers how much of its sent lines and recorded reports has
// been handed out, so that each check sees just what happened since the one before.
class PresentationWorld {
public:
  boost::shared_ptr<PresentationBroadcastController> controller() const {
    return w.c.client->getPresentationBroadcastController();
  }
  // Runs f through the fixture's onIo with the controller as its argument. f is captured by
  // reference and the tests check its effects right afterwards, so they rely on the call having
  // finished on return.
  template <class F> void onIo(F f) {
    w.c.onIo([&] { f(*controller()); });
  }
  // Sent lines since the last call, the ids replaced by '#'.
  Lines sent() {
    // The second word of a command is its id, which the tests don't predict. A line "PP_OPEN 17
    // url" becomes "PP_OPEN # url"; without a second blank, as in "PP_STOP 18", nothing follows
    // the '#'. A line with no blank at all is kept whole.
    Lines out;
    for (const std::string& l : w.sentSince(m_sent)) {
      const size_t a = l.find(' ');
      const size_t b = a == std::string::npos ? a : l.find(' ', a + 1);
      out.push_back(a == std::string::npos
                        ? l
                        : l.substr(0, a) + " #" + (b == std::string::npos ? "" : l.substr(b)));
    }
    m_sent = w.sent().size();
    return out;
  }
  // Picks the four presentation callbacks by their two prefixes and returns those not yet
  // returned.
  Lines reported() {
    const Lines all = w.calls({"onStateChanged", "onPresentation"});
    // The min keeps the start iterator within the list if the record has become shorter than the
    // count, for instance after a clear.
    const Lines out(all.begin() + static_cast<long>(std::min(m_reported, all.size())), all.end());
    m_reported = all.size();
    return out;
  }
  mctest::NotifWorld w;

private:
  size_t m_sent = 0;
  size_t m_reported = 0;
};

TEST(PresentationBroadcast, CommandsAndStates) {
  PresentationWorld p;
  p.onIo([](PresentationBroadcastController& b) { b.start("https://pp.example/deck?id=1"); });
  EXPECT_EQ(Lines{"PP_OPEN # https://pp.example/deck?id=1"}, p.sent());
  EXPECT_EQ(Lines{"onStateChanged 1"}, p.reported());

  // The rows form one sequence: each starts from the state the previous one left, so they can't be
  // reordered or run alone. The numbers in the reports are the state values: 0 Idle, 1 Opening, 2
  // Active, 3 Ready, 5 Failed.
  struct Step {
    const char* notice;
    Lines sent;
    Lines reported;
    BroadcasterState state;
  } steps[] = {
      {"NOTIFY-PP_CREATED https://pp.example/deck",
       {},
       {"onPresentationChanged https://pp.example/deck"},
       BroadcasterState::Opening},
      // Reported every time, also unchanged.
      {"NOTIFY-PP_CREATED https://pp.example/deck",
       {},
       {"onPresentationChanged https://pp.example/deck"},
       BroadcasterState::Opening},
      {"NOTIFY-PP_READY", {}, {"onStateChanged 3"}, BroadcasterState::Ready},
      {"NOTIFY-PP_SHOW https://pp.example/p1.png",
       {},
       {"onStateChanged 2", "onPresentationPageChanged https://pp.example/p1.png"},
       BroadcasterState::Active},
      {"NOTIFY-PP_SHOW https://pp.example/p1.png",
       {},
       {"onPresentationPageChanged https://pp.example/p1.png"},
       BroadcasterState::Active},
      // Too few tokens: ignored.
      {"NOTIFY-PP_SHOW", {}, {}, BroadcasterState::Active},
      {"NOTIFY-PP_CREATED", {}, {}, BroadcasterState::Active},
      {"NOTIFY-PP_FAILED", {}, {}, BroadcasterState::Active},
      {"NOTIFY-PP_FAILED \"Cannot convert\"",
       {"PP_STOP #"},
       {"onStateChanged 5", "onPresentationError Cannot convert"},
       BroadcasterState::Failed},
      {"NOTIFY-PP_STOPPED", {}, {"onStateChanged 0"}, BroadcasterState::Idle},
      {"NOTIFY-PP_STOPPED", {}, {}, BroadcasterState::Idle},
  };
  for (const Step& s : steps) {
    p.w.rt(s.notice);
    EXPECT_EQ(s.sent, p.sent()) << s.notice;
    EXPECT_EQ(s.reported, p.reported()) << s.notice;
    EXPECT_EQ(s.state, p.controller()->getState()) << s.notice;
  }
  // The URLs outlive the stop.
  EXPECT_EQ("https://pp.example/deck", p.controller()->getPresentationUrl());
  EXPECT_EQ("https://pp.example/p1.png", p.controller()->getPageUrl());

  // Not idle: a start stops first; show and stop only send.
  p.w.rt("NOTIFY-PP_READY");
  // Uses up the report of the READY notice just given, which would otherwise show up in the
  // comparison below.
  p.reported();
  p.onIo([](PresentationBroadcastController& b) {
    b.start("https://pp.example/other");
    b.show("https://pp.example/p2.png");
    b.stop();
  });
  EXPECT_EQ((Lines{"PP_STOP #", "PP_OPEN # https://pp.example/other",
                   "PP_SHOW # https://pp.example/p2.png", "PP_STOP #"}),
            p.sent());
  // One report for three calls: the stop inside start does not report Idle, and show and stop
  // leave the state alone until the bridge answers.
  EXPECT_EQ(Lines{"onStateChanged 1"}, p.reported());
}

// A failure reports the state, then the error, and only then stops the
// broadcaster: each report notes how many lines had been sent by then.
class OrderProbe : public tvrq::IBroadcasterPresentationNotificationsDelegate {
public:
  // Keeps a reference, so the world has to outlive the probe; the test declares it first for that
  // reason.
  explicit OrderProbe(mctest::NotifWorld& w) : m_w(w) {}
  void onStateChanged(BroadcasterState s) override {
    events.push_back("state " + std::to_string(static_cast<int>(s)) + " at " + sentCount());
  }
  // The interface requires these two, but a URL notice plays no part in the order of a failure.
  void onPresentationChanged(const std::string&) override {}
  void onPresentationPageChanged(const std::string&) override {}
  void onPresentationError(const std::string& e) override {
    events.push_back("error " + e + " at " + sentCount());
  }
  Lines events;

private:
  // Read at the moment of the callback, which is what ties a report to the lines sent before it.
  std::string sentCount() const { return std::to_string(m_w.sent().size()); }
  mctest::NotifWorld& m_w;
};

TEST(PresentationBroadcast, FailureOrder) {
  PresentationWorld p;
  OrderProbe probe(p.w);
  p.w.c.onIo([&] { p.w.c.client->setBroadcasterPresentationNotificationsDelegate(&probe); });
  p.onIo([](PresentationBroadcastController& b) { b.start("https://pp.example/deck"); });
  // Taken after the start, so it already includes the PP_OPEN. The expected "state 1" at this same
  // count therefore also shows that the command goes out before Opening is reported.
  const size_t before = p.w.sent().size();
  p.w.rt("NOTIFY-PP_FAILED Unreadable");
  const std::string n = std::to_string(before);
  EXPECT_EQ((Lines{"state 1 at " + n, "state 5 at " + n, "error Unreadable at " + n}),
            probe.events);
  // The one additional line is the stop; both failure reports still saw the old count, so it
  // followed them.
  EXPECT_EQ(before + 1, p.w.sent().size());
  // The client was given the address of a local object. The fixture's own delegate goes back in
  // before the probe is destroyed, so that no later callback reaches a dead object.
  p.w.c.onIo([&] {
    p.w.c.client->setBroadcasterPresentationNotificationsDelegate(&p.w.c.delegates.presentation);
  });
}

TEST(PresentationBroadcast, RefusedUrls) {
  // Blanks separate the words of a command and CR LF separates commands, so the last URL would
  // otherwise put a second line, "RP_STOP 9", on the connection.
  const std::string bad[] = {"", "https://pp.example/a b", "https://pp.example/\x01",
                             "https://pp.example/a\r\nRP_STOP 9"};
  for (const std::string& url : bad) {
    // A new world for each URL, because the refusal leaves the broadcaster failed and a repeated
    // failure is not reported again.
    PresentationWorld p;
    p.onIo([&](PresentationBroadcastController& b) {
      b.start(url);
      b.show(url);
    });
    EXPECT_TRUE(p.sent().empty()) << url;
    // Both calls are refused, yet there is one state report and no onPresentationError. Unlike a
    // failure told by the bridge, nothing is sent either, not even a stop.
    EXPECT_EQ(Lines{"onStateChanged 5"}, p.reported()) << url;
  }
}

TEST(PresentationBroadcast, GettersFromAnotherThread) {
  PresentationWorld p;
  std::atomic<bool> done{false};
  std::atomic<unsigned> reads{0};
  std::thread reader([&] {
    const auto c = p.controller();
    // Goes on until the writer is done and at least 100 reads have happened, so a writer that
    // finishes early can't leave the getters untested.
    while (!done.load() || reads.load() < 100) {
      const std::string a = c->getPresentationUrl();
      const std::string g = c->getPageUrl();
      // A URL is either still empty or complete from its first character; a read mixed up with a
      // write could break the prefix.
      EXPECT_TRUE(a.empty() || a.rfind("https://pp.example/", 0) == 0) << a;
      EXPECT_TRUE(g.empty() || g.rfind("https://pp.example/", 0) == 0) << g;
      (void)c->getState();
      reads.fetch_add(1);
    }
  });
  // Each round feeds two notices in one piece, and every fifth round a third that stops the
  // broadcaster. The URLs differ and are long, so each write has to replace text held outside the
  // string object while the reader copies it.
  for (int i = 0; i < 200; ++i) {
    const std::string n = std::to_string(i);
    p.w.rt("NOTIFY-PP_CREATED https://pp.example/deck-" + n +
           "-long-enough-to-leave-the-small-buffer\r\nNOTIFY-PP_SHOW https://pp.example/page-" + n +
           "-long-enough-to-leave-the-small-buffer.png" +
           (i % 5 == 0 ? "\r\nNOTIFY-PP_STOPPED" : ""));
  }
  // Must come before the join, as the reader loops until it sees the flag.
  done = true;
  reader.join();
  EXPECT_GE(reads.load(), 100u);
}

// Through the scripted bridge's player: the URLs it got, the pages, a
// failure reported before the stop, and the stop.
TEST(PresentationBroadcastBridge, PlayerRoundTrip) {
  mctest::BridgeRun b;
  ASSERT_TRUE(b.cmd(R"({"cmd":"configure","ownId":2000})"));
  ASSERT_TRUE(b.cmd(R"({"cmd":"join"})"));
  b.pump();
  const auto pp = b.w.c.client->getPresentationBroadcastController();
  // Drops what configuring and joining recorded, so the list at the end starts with the first
  // command.
  b.w.clear();
  b.w.c.onIo([&] { pp->start("https://slides.example/deck-1"); });
  b.pump();
  EXPECT_EQ(BroadcasterState::Ready, pp->getState());
  EXPECT_EQ("https://slides.example/deck-1", pp->getPresentationUrl());
  b.w.c.onIo([&] { pp->show("https://slides.example/deck-1/p2.png"); });
  b.pump();
  EXPECT_EQ(BroadcasterState::Active, pp->getState());
  // The bridge's player fails on this page. The one pump below carries the failure, the client's
  // stop and the bridge's answer to it, so the test finds Idle and sees Failed just in the
  // recorded reports.
  b.w.c.onIo([&] { pp->show("https://slides.example/fail.png"); });
  b.pump(); // failed, then stopped by the client
  EXPECT_EQ(BroadcasterState::Idle, pp->getState());
  const std::string state = b.bridge.command(R"({"cmd":"state"})");
  // The match covers the whole array, so it checks the order and that no further URL arrived. The
  // failing page is in it too, since it did reach the player.
  EXPECT_NE(
      std::string::npos,
      state.find(
          R"("ppUrls":["https://slides.example/deck-1","https://slides.example/deck-1/p2.png","https://slides.example/fail.png"])"))
      << state;
  // The failing page has no onPresentationPageChanged: the state 5 and the error take its place,
  // and the 0 follows once the bridge has confirmed the stop.
  EXPECT_EQ(
      (Lines{"onStateChanged 1", "onPresentationChanged https://slides.example/deck-1",
             "onStateChanged 3", "onStateChanged 2",
             "onPresentationPageChanged https://slides.example/deck-1/p2.png", "onStateChanged 5",
             "onPresentationError Cannot load https://slides.example/fail.png",
             "onStateChanged 0"}),
      b.w.calls({"onStateChanged", "onPresentation"}));
}

} // namespace mcpresbroadcasttest
