// The session's password and leaving commands against the scripted RT
// bridge: the lines the bridge receives, its answers and their effects.

#include "AttendeesController.h"
#include "Log/LogCapture.h"
#include "MeetingClient.h"
#include "MeetingClientSession.h"
#include "Support/SessionFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace sessionbridgetest {

using Lines = std::vector<std::string>;

// The lines of `all` starting with `prefix`.
Lines starting(const Lines& all, const std::string& prefix) {
  Lines out;
  for (const std::string& l : all)
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

// ---- password ----

struct PasswordRow {
  const char* what;
  std::string given;
  bool accepted;
  std::string refusal; // the WRN line of a refusal
};

TEST(SessionPassword, RightWrongAndEmptyPasswordsOnTheBridge) {
  const std::string secret = "Tr0ub4dor&3";
  const std::vector<PasswordRow> rows = {
      {"right", secret, true, ""},
      {"wrong", "guess", false, "RT_PASSWORD response code=1"},
      {"empty", "", false, "RT_PASSWORD response code=1"},
  };
  for (const PasswordRow& r : rows) {
    SCOPED_TRACE(r.what);
    mctest::SessionWorld w;
    w.configure();
    mctest::SessionBridge b(w);
    ASSERT_TRUE(b.cmd(R"({"cmd":"configure","password":")" + secret + R"(","attendees":2})"));
    LogTest::ScopedCapture cap(0xFFFFFFFFu);
    ASSERT_TRUE(b.cmd(R"({"cmd":"join"})"));
    b.pump();
    EXPECT_EQ(1u, w.delegates.record.count("sessionPasswordRequired"));
    w.session->provideSessionPassword(r.given);
    w.io.drain();
    b.pump();
    const Lines sent = starting(b.inLines, "PASSWORD ");
    ASSERT_EQ(1u, sent.size());
    // Byte-exact: the id, and the password unchanged after one blank; an
    // empty one leaves no trailing blank.
    const std::string id = sent[0].substr(9, sent[0].find(' ', 9) - 9);
    EXPECT_EQ(r.given.empty() ? "PASSWORD " + id : "PASSWORD " + id + " " + r.given, sent[0]);
    Lines refusals;
    for (const LogTest::Entry& e : cap->entries())
      if (e.text.rfind("RT_PASSWORD response code=", 0) == 0) {
        EXPECT_EQ(static_cast<unsigned>(Log::WRN), e.level);
        refusals.push_back(e.text);
      }
    if (r.accepted) {
      EXPECT_TRUE(refusals.empty());
      // The join went on: the conference and its people arrived.
      EXPECT_FALSE(starting(b.outLines, "NOTIFY-CONFERENCE ").empty());
      EXPECT_EQ(3u, w.session->getAttendeesCount(-2));
    } else {
      EXPECT_EQ((Lines{r.refusal}), refusals);
      EXPECT_EQ(2u, w.delegates.record.count("sessionPasswordRequired"));
    }
    // With every level on, the password is in no line.
    if (!r.given.empty())
      for (const LogTest::Entry& e : cap->entries())
        EXPECT_EQ(std::string::npos, e.formatted.find(r.given)) << e.formatted;
  }
}

TEST(SessionPassword, WithoutAClientNothingIsSentOrLogged) {
  mctest::SessionWorld w;
  LogTest::ScopedCapture cap(0xFFFFFFFFu);
  w.session->provideSessionPassword("Tr0ub4dor&3");
  w.io.drain();
  for (const LogTest::Entry& e : cap->entries())
    EXPECT_EQ(std::string::npos, e.text.find("PASSWORD")) << e.text;
  EXPECT_EQ(0, w.made.load());
}

// ---- leaving ----

// The own computer session (video only, audio key 44) with its phone leg
// 2001 (audio) on the bridge; or the own session alone.
class LeaveMeeting : public ::testing::Test {
protected:
  void start(bool twoLegs, const std::string& extra = "") {
    w.configure();
    if (twoLegs)
      ASSERT_TRUE(b.cmd(R"({"cmd":"configure","ownMedia":"video","ownAudioKey":44,)"
                        R"("attendees":[{"id":2001,"name":"+15550101","phone":"+15550101",)"
                        R"("origin":"Foreign","media":"audio","audioKey":44}])" +
                        extra + "}"));
    else
      ASSERT_TRUE(b.cmd(R"({"cmd":"configure","attendees":1)" + extra + "}"));
    ASSERT_TRUE(b.cmd(R"({"cmd":"join"})"));
    b.pump();
    ASSERT_TRUE(w.client()->isStarted());
  }
  size_t hangUps() { return w.line()->log.count("hangUpCall"); }
  void leave() {
    w.session->stopMeetingSession();
    w.io.drain();
    b.pump();
  }

  mctest::SessionWorld w;
  mctest::SessionBridge b{w};
};

TEST_F(LeaveMeeting, TwoLegsDropThePhoneLegAndKeepTheCallUntilItsDrop) {
  start(true);
  ASSERT_TRUE(b.cmd(R"({"cmd":"policy","word":"DROP","delay":1000})"));
  leave();
  const Lines drops = starting(b.inLines, "DROP ");
  ASSERT_EQ(1u, drops.size());
  EXPECT_EQ(" 2001", drops[0].substr(drops[0].rfind(' ')));
  EXPECT_TRUE(w.client()->isStarted());
  EXPECT_EQ(0u, hangUps());
  ASSERT_TRUE(b.cmd(R"({"cmd":"advance","ms":1000})"));
  b.pump();
  EXPECT_FALSE(starting(b.outLines, "NOTIFY-DROP 2001 ").empty());
  EXPECT_FALSE(w.client()->isStarted());
  EXPECT_EQ(1u, hangUps());
}

struct EndingRow {
  const char* what;
  const char* policy; // the DROP policy, or the drop reason
  bool reason;
};

// The other endings attendee control has: a refused drop, an unanswered one
// (after its time-out) and the leg's drop because the conference ended all
// end the call too.
TEST_F(LeaveMeeting, RefusedUnansweredOrConferenceEndedDropsEndTheCallToo) {
  start(true);
  const EndingRow rows[] = {
      {"refused", R"({"cmd":"policy","word":"DROP","code":4,"description":"not now"})", false},
      {"unanswered", R"({"cmd":"policy","word":"DROP","never":true})", false},
      {"conference ended", R"({"cmd":"configure","dropReason":"Distributed conference ended"})",
       true},
  };
  size_t ends = 0;
  for (const EndingRow& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_TRUE(b.cmd(r.policy));
    w.io.run([&] {
      w.client()->setStarted(true);
      w.client()->getAttendeesController()->setDropTimeoutMs(30);
    });
    leave();
    // The unanswered drop ends by its timer on the I/O thread.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (w.client()->isStarted() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    // The end runs as one job on the I/O thread: done once it is drained.
    w.io.drain();
    EXPECT_FALSE(w.client()->isStarted());
    EXPECT_EQ(++ends, hangUps());
    ASSERT_TRUE(b.cmd(R"({"cmd":"policy","word":"DROP"})"));
  }
}

TEST_F(LeaveMeeting, ASingleSessionEndsTheCallAtOnceWithoutADrop) {
  start(false);
  leave();
  EXPECT_TRUE(starting(b.inLines, "DROP ").empty());
  EXPECT_FALSE(w.client()->isStarted());
  EXPECT_EQ(1u, hangUps());
}

TEST_F(LeaveMeeting, WithoutAClientNothingHappens) {
  LogTest::ScopedCapture cap(0xFFFFFFFFu);
  w.session->stopMeetingSession();
  w.session->stopConference();
  w.io.drain();
  EXPECT_TRUE(cap->entries().empty());
  EXPECT_EQ(0, w.made.load());
}

} // namespace sessionbridgetest
