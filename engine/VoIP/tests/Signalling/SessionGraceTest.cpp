// The scripted border controller keeps a WS2SIP session across a dropped
// connection for its grace period: the client's resume takes it over and
// gets, once and in order, what the controller sent meanwhile; after the
// period, or for a session the controller never had, the resume is refused
// with a stop the client ends its call on, never taken for a new session.

#include "SignallingFixture.h"

#include "support/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace sigtest {
namespace {

class SignallingSessionGrace : public SignallingTest {
protected:
  void call() {
    ASSERT_EQ("", sbc.start({"--multi"}));
    sbc.command(R"(callee {"connectionId":501,"audio":{"port":4000}})");
    notify(startNotice(base()));
    ASSERT_TRUE(sessionSaid("state 4 501")) << sbc.output();
  }
  // The position of the first log line that is the text, or the log's size.
  size_t positionOf(const std::string& text) {
    const auto lines = session->log.lines();
    return std::find(lines.begin(), lines.end(), text) - lines.begin();
  }
};

TEST_F(SignallingSessionGrace, AResumedSessionGetsWhatItMissedOnceInOrder) {
  call();
  // The client stays away while the bridge speaks.
  sbc.command("refuse on");
  sbc.command("@1 drop");
  ASSERT_TRUE(sbc.waitLine("@1 held 1001")) << sbc.output();
  sbc.command("@1 send <message>NOTIFY-FIRST 1</message>");
  sbc.command("@1 send <message>NOTIFY-SECOND 2</message>");
  ASSERT_TRUE(sbc.waitCount("refused", 1, 10s)) << sbc.output();
  sbc.command("refuse off");
  ASSERT_TRUE(sbc.waitLine("@1 resumed 1001 ")) << sbc.output();
  EXPECT_LE(1u, sbc.count("upgrade /ws2sip.1001?key=2001 ")) << sbc.output();
  EXPECT_EQ(1u, sbc.count("upgrade /ws2sip.new ")) << sbc.output();
  ASSERT_TRUE(sessionSaid("message NOTIFY-SECOND 2|")) << sbc.output();
  EXPECT_EQ(1u, session->log.count("message NOTIFY-FIRST 1|"));
  EXPECT_EQ(1u, session->log.count("message NOTIFY-SECOND 2|"));
  EXPECT_LT(positionOf("message NOTIFY-FIRST 1|"), positionOf("message NOTIFY-SECOND 2|"));
  // The call goes on: still one line, never ended, the channel's RT text
  // reaches the controller again.
  EXPECT_EQ(0u, sbc.count("expired"));
  EXPECT_EQ(0u, session->log.count("state 7 "));
  kvx::SIPNotice rt(kvx::SIPNotice::TypeRTMessage, session);
  rt.setAttribute("msg", "AFTER 7 x");
  notify(rt);
  EXPECT_TRUE(testsupport::waitFor(
      [&] {
        for (const auto& l : sbc.linesWith("@1 recv "))
          if (l.find("<message>AFTER 7 x</message>") != std::string::npos) return true;
        return false;
      },
      10s))
      << sbc.output();
  EXPECT_EQ(0u, sbc.count("@2 "));
}

// A resume after the grace period: the controller no longer knows the
// session and refuses it; the client hears it and ends its call.
TEST_F(SignallingSessionGrace, AnExpiredSessionIsRefusedOnResume) {
  call();
  sbc.command("grace 100");
  sbc.command("refuse on");
  sbc.command("@1 drop");
  ASSERT_TRUE(sbc.waitLine("@1 expired 1001")) << sbc.output();
  sbc.command("refuse off");
  ASSERT_TRUE(sbc.waitLine("unknown-session 1001")) << sbc.output();
  ASSERT_TRUE(sessionSaid("state 7 501")) << sbc.output();
  EXPECT_TRUE(sessionSaid("state 6 501"));
  EXPECT_EQ(0u, sbc.count("@2 ")) << "never taken for a new session";
  EXPECT_EQ(0u, sbc.count("@1 resumed"));
  EXPECT_EQ(0u, channelCount());
}

// A call that resumes a session the controller never welcomed is refused
// at once, not answered as a new one.
TEST_F(SignallingSessionGrace, ANeverWelcomedSessionIsRefused) {
  ASSERT_EQ("", sbc.start({"--multi"}));
  sbc.command(R"(callee {"connectionId":501,"audio":{"port":4000}})");
  notify(startNotice(base(), false, 4242, 17));
  ASSERT_TRUE(sbc.waitLine("unknown-session 4242")) << sbc.output();
  ASSERT_TRUE(sessionSaid("state 7 0")) << sbc.output();
  EXPECT_EQ(0u, sbc.count("@1 connected")) << sbc.output();
  EXPECT_EQ(0u, session->log.count("state 4 "));
}

} // namespace
} // namespace sigtest
