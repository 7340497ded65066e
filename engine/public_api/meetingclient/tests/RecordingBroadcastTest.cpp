// The recording broadcaster: the RP_OPEN forms of a start (and the starts it
// refuses), the states the bridge's notices move it through, the seek guard
// on the test's clock, and the getters read from another thread.

#include "MeetingClient.h"
#include "RTNotificationsController.h"
#include "RecordingBroadcastController.h"
#include "Support/NotifFixture.h"
#include "Support/RtBridgeRun.h"

#include "Log/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace mcrecbroadcasttest {

using Lines = std::vector<std::string>;
using tvrq::RecordingBroadcastController;
using tvrq::types::BroadcasterState;

// The world's client with a controllable clock on its recording broadcaster.
class RecordingWorld {
public:
  RecordingWorld() {
    w.c.onIo([&] { controller()->setClock([this] { return clock.load(); }); });
  }
  boost::shared_ptr<RecordingBroadcastController> controller() const {
    return w.c.client->getRecordingBroadcastController();
  }
  template <class F> void onIo(F f) {
    w.c.onIo([&] { f(*controller()); });
  }
  // Sent lines since the last call, the ids replaced by '#'.
  Lines sent() {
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
  // The broadcaster delegate's lines since the last call.
  Lines reported() {
    const Lines all = w.calls({"onStateChanged", "onPlayback"});
    const Lines out(all.begin() + static_cast<long>(std::min(m_reported, all.size())), all.end());
    m_reported = all.size();
    return out;
  }

  std::atomic<uint64_t> clock{1000000};
  mctest::NotifWorld w;

private:
  size_t m_sent = 0;
  size_t m_reported = 0;
};

TEST(RecordingBroadcast, StartFormsAndRefusals) {
  struct Case {
    const char* url;
    bool engine;
    const char* password;
    const char* open; // the RP_OPEN line, or nullptr when refused
  } cases[] = {
      // The scheme stays as given.
      {"https://rec.example/r/a.mp3", true, "",
       "RP_OPEN # https://rec.example/r/a.g722 https://rec.example/r/a.mp3.kvx"},
      {"http://rec.example/r/a.mp3", false, "", "RP_OPEN # http://rec.example/r/a.g722 "},
      {"http://rec.example/r/a", false, "", "RP_OPEN # http://rec.example/r/a.g722 "},
      {"http://rec.example/x.mp3/a.mp3", true, "",
       "RP_OPEN # http://rec.example/x.mp3/a.g722 http://rec.example/x.mp3/a.mp3.kvx"},
      {"https://rec.example/v.mp4", true, "", "RP_OPEN # https://rec.example/v.mp4"},
      {"https://rec.example/v.mp4", false, "pw", "RP_OPEN # https://rec.example/v.mp4?pswd=cHc="},
      {"HTTPS://rec.example/a.mp3", true, "pw",
       "RP_OPEN # HTTPS://rec.example/a.g722?pswd=cHc= HTTPS://rec.example/a.mp3.kvx?pswd=cHc="},
      {"https://rec.example/a.mp3", false, "pw", "RP_OPEN # https://rec.example/a.g722?pswd=cHc= "},
      // A password over plain http, or a URL that is not one token.
      {"http://rec.example/a.mp3", true, "s3cret", nullptr},
      {"https://rec.example/a b.mp3", true, "", nullptr},
      {"https://rec.example/a\x01.mp3", true, "", nullptr},
      // An empty URL is the bridge's to refuse.
      {"", true, "", "RP_OPEN # .g722 .kvx"},
      {"", false, "", "RP_OPEN # .g722 "},
  };
  for (const auto& c : cases) {
    RecordingWorld r;
    LogTest::ScopedCapture cap(0xFFFFFFFFu);
    r.onIo([&](RecordingBroadcastController& b) { b.start(c.url, c.engine, c.password); });
    if (c.open) {
      EXPECT_EQ(Lines{c.open}, r.sent()) << c.url;
      EXPECT_EQ(Lines{"onStateChanged 1"}, r.reported()) << c.url;
      EXPECT_EQ(BroadcasterState::Opening, r.controller()->getState());
    } else {
      EXPECT_TRUE(r.sent().empty()) << c.url;
      EXPECT_EQ(Lines{"onStateChanged 5"}, r.reported()) << c.url;
      bool warned = false;
      for (const auto& e : cap->entries()) {
        EXPECT_EQ(std::string::npos, e.text.find("s3cret")) << e.text;
        warned |= e.level == Log::WRN;
      }
      EXPECT_TRUE(warned) << c.url;
    }
  }
}

// A start while not idle stops first; the bridge's notices move the state
// and report only what changed.
TEST(RecordingBroadcast, StatesFollowTheNotices) {
  RecordingWorld r;
  r.onIo([](RecordingBroadcastController& b) { b.start("https://rec.example/a.mp3", false, ""); });
  EXPECT_EQ(Lines{"RP_OPEN # https://rec.example/a.g722 "}, r.sent());
  EXPECT_EQ(Lines{"onStateChanged 1"}, r.reported());

  struct Step {
    const char* notice;
    Lines sent;
    Lines reported;
    BroadcasterState state;
  } steps[] = {
      {"NOTIFY-RP_CREATED http://a/x.g722 http://a/x.kvx",
       {},
       {"onPlaybackResourceChanged http://a/x.g722 http://a/x.kvx"},
       BroadcasterState::Opening},
      {"NOTIFY-RP_CREATED http://a/x.g722 http://a/x.kvx", {}, {}, BroadcasterState::Opening},
      {"NOTIFY-RP_READY 10 600",
       {"RP_PLAY #"},
       {"onPlaybackParamsChanged 600 10", "onStateChanged 3"},
       BroadcasterState::Ready},
      {"NOTIFY-RP_PROGRESS 11",
       {},
       {"onPlaybackParamsChanged 600 11", "onStateChanged 2"},
       BroadcasterState::Active},
      {"NOTIFY-RP_PROGRESS 11", {}, {}, BroadcasterState::Active},
      {"NOTIFY-RP_READY 12 600",
       {},
       {"onPlaybackParamsChanged 600 12", "onStateChanged 3"},
       BroadcasterState::Ready},
      // Malformed: no effect.
      {"NOTIFY-RP_READY x 600", {}, {}, BroadcasterState::Ready},
      {"NOTIFY-RP_PROGRESS", {}, {}, BroadcasterState::Ready},
      {"NOTIFY-RP_PROGRESS 99999999999", {}, {}, BroadcasterState::Ready},
      {"NOTIFY-RP_CREATED only-one", {}, {}, BroadcasterState::Ready},
      // A minus wraps as the bridge's 32-bit numbers do.
      {"NOTIFY-RP_PROGRESS -1",
       {},
       {"onPlaybackParamsChanged 600 4294967295", "onStateChanged 2"},
       BroadcasterState::Active},
      {"NOTIFY-RP_FINISHED", {"RP_STOP #"}, {}, BroadcasterState::Active},
      {"NOTIFY-RP_FAILED", {"RP_STOP #"}, {"onStateChanged 5"}, BroadcasterState::Failed},
      {"NOTIFY-RP_STOPPED",
       {},
       {"onPlaybackParamsChanged 0 0", "onPlaybackResourceChanged  ", "onStateChanged 0"},
       BroadcasterState::Idle},
      {"NOTIFY-RP_STOPPED", {}, {}, BroadcasterState::Idle},
  };
  for (const Step& s : steps) {
    r.w.rt(s.notice);
    EXPECT_EQ(s.sent, r.sent()) << s.notice;
    EXPECT_EQ(s.reported, r.reported()) << s.notice;
    EXPECT_EQ(s.state, r.controller()->getState()) << s.notice;
  }
  EXPECT_EQ("", r.controller()->getResourceAudioUrl());
  EXPECT_EQ(0u, r.controller()->getDuration());

  // Ready, then a new start: stopped first, position and duration 0.
  r.onIo([](RecordingBroadcastController& b) { b.start("https://rec.example/b.mp4", true, ""); });
  r.w.rt("NOTIFY-RP_READY 5 300");
  r.sent();
  r.reported();
  r.onIo([](RecordingBroadcastController& b) {
    b.start("https://rec.example/c.mp4", true, "");
    b.play();
    b.pause();
    b.stop();
  });
  EXPECT_EQ((Lines{"RP_STOP #", "RP_OPEN # https://rec.example/c.mp4", "RP_PLAY #", "RP_PAUSE #",
                   "RP_STOP #"}),
            r.sent());
  EXPECT_EQ((Lines{"onPlaybackParamsChanged 0 0", "onStateChanged 1"}), r.reported());
}

// Progress reports within 5 s of a seek describe the old position; the
// clock is the test's.
TEST(RecordingBroadcast, SeekGuardOnTheInjectedClock) {
  RecordingWorld r;
  r.onIo([](RecordingBroadcastController& b) { b.start("https://rec.example/a.mp3", false, ""); });
  r.w.rt("NOTIFY-RP_READY 0 600\r\nNOTIFY-RP_PROGRESS 1");
  r.sent();
  r.reported();
  r.onIo([](RecordingBroadcastController& b) { b.seek(300); });
  EXPECT_EQ(Lines{"RP_SEEK # 300"}, r.sent());
  EXPECT_EQ((Lines{"onPlaybackParamsChanged 600 300", "onStateChanged 4"}), r.reported());
  struct Tick {
    uint64_t after; // ms since the seek
    const char* progress;
    Lines reported;
  } ticks[] = {
      {3000, "2", {}},
      {5000, "3", {}},
      {5001, "301", {"onPlaybackParamsChanged 600 301", "onStateChanged 2"}},
  };
  const uint64_t seekAt = r.clock.load();
  for (const Tick& t : ticks) {
    r.clock = seekAt + t.after;
    r.w.rt(std::string("NOTIFY-RP_PROGRESS ") + t.progress);
    EXPECT_EQ(t.reported, r.reported()) << t.after;
  }
  EXPECT_EQ(300u + 1, r.controller()->getProgress());

  // The clock's low 32 bits wrap between the seek and the report.
  r.clock = 0xFFFFFFFFull - 1000;
  r.onIo([](RecordingBroadcastController& b) { b.seek(10); });
  r.reported();
  r.clock = 0x100000000ull + 2000; // 3001 ms later
  r.w.rt("NOTIFY-RP_PROGRESS 500");
  EXPECT_TRUE(r.reported().empty());
  r.clock = 0x100000000ull + 4500; // 5501 ms
  r.w.rt("NOTIFY-RP_PROGRESS 11");
  EXPECT_EQ((Lines{"onPlaybackParamsChanged 600 11", "onStateChanged 2"}), r.reported());
}

// A refused command is only logged; with every log bit on, the password
// reaches no line, the tear-down's description of the pending start
// included.
TEST(RecordingBroadcast, FailuresAreLoggedAndThePasswordNever) {
  RecordingWorld r;
  LogTest::ScopedCapture cap(0xFFFFFFFFu);
  r.onIo([](RecordingBroadcastController& b) {
    b.start("https://rec.example/a.mp3", true, "Pa55word");
    b.play();
  });
  const Lines sent = r.w.sent();
  ASSERT_EQ(2u, sent.size());
  const std::string playId = sent[1].substr(8);
  r.w.rt("RESPONSE " + playId + " 2 \"No media\"");
  r.w.c.onIo([&] { r.w.c.client->getRTNotificationsController()->cleanup(); });
  EXPECT_EQ(BroadcasterState::Opening, r.controller()->getState());
  size_t failures = 0;
  for (const std::string& t : cap->texts()) {
    EXPECT_EQ(std::string::npos, t.find("Pa55word")) << t;
    EXPECT_EQ(std::string::npos, t.find("UGE1NXdvcmQ=")) << t; // its Base64
    failures += t.find("Failed to send RT message requestId = ") == 0;
  }
  // The refused play, and the start never answered.
  EXPECT_EQ(2u, failures);
}

// The getters are read on another thread while the notices change the
// fields on the I/O thread.
TEST(RecordingBroadcast, GettersFromAnotherThread) {
  RecordingWorld r;
  r.onIo([](RecordingBroadcastController& b) { b.start("https://rec.example/a.mp3", true, ""); });
  std::atomic<bool> done{false};
  std::atomic<unsigned> reads{0};
  std::thread reader([&] {
    const auto c = r.controller();
    while (!done.load() || reads.load() < 100) {
      const std::string a = c->getResourceAudioUrl();
      const std::string v = c->getResourceVistrelUrl();
      EXPECT_TRUE(a.empty() || a.rfind("http://a/", 0) == 0) << a;
      EXPECT_TRUE(v.empty() || v.rfind("http://a/", 0) == 0) << v;
      (void)c->getState();
      (void)c->getDuration();
      EXPECT_LE(c->getProgress(), 1000u);
      reads.fetch_add(1);
    }
  });
  for (int i = 0; i < 200; ++i) {
    const std::string n = std::to_string(i);
    r.w.rt("NOTIFY-RP_CREATED http://a/" + n +
           "-long-enough-to-leave-the-small-buffer.g722 http://a/" + n +
           ".kvx\r\nNOTIFY-RP_PROGRESS " + std::to_string(i % 1000) +
           (i % 7 == 0 ? "\r\nNOTIFY-RP_STOPPED" : ""));
  }
  done = true;
  reader.join();
  EXPECT_GE(reads.load(), 100u);
}

// Through the scripted bridge's player: the URLs it got, its progress on its
// clock, the seek guard on the client's, the end and the stop.
TEST(RecordingBroadcastBridge, PlayerRoundTrip) {
  mctest::BridgeRun b;
  ASSERT_TRUE(b.cmd(R"({"cmd":"configure","ownId":2000,"recordingDuration":600})"));
  ASSERT_TRUE(b.cmd(R"({"cmd":"join"})"));
  b.pump();
  std::atomic<uint64_t> clock{5000000};
  const auto rec = b.w.c.client->getRecordingBroadcastController();
  b.w.c.onIo([&] { rec->setClock([&clock] { return clock.load(); }); });
  b.w.clear();
  // Over plain http a password is refused before anything leaves.
  b.w.c.onIo([&] { rec->start("http://media.example/talk.mp3", true, "pw"); });
  b.pump();
  EXPECT_EQ(BroadcasterState::Failed, rec->getState());
  b.w.c.onIo([&] { rec->start("https://media.example/talk.mp3", true, "pw"); });
  b.pump();
  const std::string state = b.bridge.command(R"({"cmd":"state"})");
  EXPECT_NE(
      std::string::npos,
      state.find(
          R"("rpUrls":["https://media.example/talk.g722?pswd=cHc=","https://media.example/talk.mp3.kvx?pswd=cHc="])"))
      << state;
  EXPECT_EQ(BroadcasterState::Ready, rec->getState()); // RP_PLAY sent, nothing played yet
  EXPECT_EQ("https://media.example/talk.g722", rec->getResourceAudioUrl());
  EXPECT_EQ("https://media.example/talk.mp3.kvx", rec->getResourceVistrelUrl());
  ASSERT_TRUE(b.cmd(R"({"cmd":"advance","ms":2000})"));
  b.pump();
  EXPECT_EQ(BroadcasterState::Active, rec->getState());
  EXPECT_EQ(2u, rec->getProgress());
  EXPECT_EQ(600u, rec->getDuration());

  b.w.c.onIo([&] { rec->seek(598); });
  b.pump();
  ASSERT_TRUE(b.cmd(R"({"cmd":"advance","ms":1000})"));
  b.pump(); // 599 within the client's 5 s: still seeking at 598
  EXPECT_EQ(BroadcasterState::Seeking, rec->getState());
  EXPECT_EQ(598u, rec->getProgress());
  clock += 6000;
  ASSERT_TRUE(b.cmd(R"({"cmd":"advance","ms":1000})"));
  b.pump(); // 600: the end; the client stops the player
  EXPECT_EQ(BroadcasterState::Idle, rec->getState());
  EXPECT_EQ(0u, rec->getProgress());
  EXPECT_EQ("", rec->getResourceAudioUrl());
  const Lines in = b.inLines;
  ASSERT_GE(in.size(), 5u);
  EXPECT_EQ(0u, in[in.size() - 1].find("RP_STOP ")) << in.back();
  const Lines states = b.w.calls({"onStateChanged"});
  EXPECT_EQ((Lines{"onStateChanged 5", "onStateChanged 1", "onStateChanged 3", "onStateChanged 2",
                   "onStateChanged 4", "onStateChanged 2", "onStateChanged 0"}),
            states);
}

} // namespace mcrecbroadcasttest
