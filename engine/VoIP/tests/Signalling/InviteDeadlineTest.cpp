// An invite that the controller takes (and acknowledges) but never answers
// ends its attempt at the invite deadline, like any failed answer: the start
// ends the call, a media change is dropped and the queue goes on, a hold is
// reported as failed. Tests shorten the deadline; where the call must first
// be connected, it is long enough for that round trip.

#include "Log/LogCapture.h"
#include "SignallingFixture.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

namespace sigtest {
namespace {

class InviteDeadline : public SignallingTest {
protected:
  void start(unsigned deadlineMs) {
    kvx::SignallingSettings s = kvx::SignallingSettings::current();
    s.inviteDeadlineMs = deadlineMs;
    s.retryBaseMs = 50;
    s.retrySpreadMs = 1;
    applySettings(s);
    ASSERT_EQ("", sbc.start());
  }
  size_t received(const std::string& text) {
    size_t n = 0;
    for (const Frame& f : framesOf(sbc))
      if (f.body.find(text) != std::string::npos) ++n;
    return n;
  }
  bool waitReceived(const std::string& text, size_t n = 1) {
    return testsupport::waitFor([&] { return received(text) >= n; }, 20s);
  }
  void rt(const std::string& text) {
    kvx::SIPNotice n = notice(kvx::SIPNotice::TypeRTMessage);
    n.setAttribute("msg", text);
    notify(n);
  }
};

TEST_F(InviteDeadline, DefaultIsThirtyTwoSeconds) {
  EXPECT_EQ(32000u, kvx::SignallingSettings().inviteDeadlineMs);
}

// The first invite, acknowledged and left unanswered, with or without a
// 491 first (the invite sent again has its own deadline).
struct StartCase {
  const char* label;
  bool refusedFirst;
};
class InviteDeadlineStart : public InviteDeadline,
                            public ::testing::WithParamInterface<StartCase> {};

TEST_P(InviteDeadlineStart, UnansweredStartEndsTheCall) {
  start(GetParam().refusedFirst ? 2500 : 300);
  LogTest::ScopedCapture cap(Log::FLT);
  notify(startNotice(base()));
  ASSERT_TRUE(waitReceived("<invite>"));
  sbc.command("ack");
  if (GetParam().refusedFirst) {
    sbc.command("send <response status=\"491\"></response>");
    ASSERT_TRUE(waitReceived("<invite>", 2));
    sbc.command("ack");
  }
  ASSERT_TRUE(sessionSaid("state 7 0")) << sbc.output();
  EXPECT_TRUE(logged(cap, "no answer to the invite within"));
  EXPECT_LE(1u, session->log.count("state 6 0"));
  EXPECT_EQ(0u, session->log.count("state 4 55"));
  EXPECT_EQ(0u, channelCount());
}

INSTANTIATE_TEST_SUITE_P(Table, InviteDeadlineStart,
                         ::testing::Values(StartCase{"Silent", false},
                                           StartCase{"SilentAfter491", true}),
                         [](const ::testing::TestParamInfo<StartCase>& info) {
                           return std::string(info.param.label);
                         });

// A media change left unanswered is dropped, the next request goes out and
// the call stays connected.
TEST_F(InviteDeadline, UnansweredMediaChangeIsDropped) {
  start(2500);
  connectCall(base());
  kvx::SIPNotice n = notice(kvx::SIPNotice::TypeSetMedia);
  n.setAttribute("set_media", 1);
  n.setAttribute("audio_codec", 1);
  n.setAttribute("welcome_prompt", 1);
  n.setAttribute("all_prompts", 1);
  n.setMedia({{kvx::VoIPClient::MT_Audio, 0}, {kvx::VoIPClient::MT_Video, 0}});
  notify(n);
  rt("AFTER 3 x");
  ASSERT_TRUE(waitReceived("m=video "));
  EXPECT_EQ(0u, received("AFTER 3"));
  ASSERT_TRUE(waitReceived("<message>AFTER 3 x</message>")) << sbc.output();
  EXPECT_EQ(0u, dispatcher->log.count("setupVideo"));
  EXPECT_EQ(0u, session->log.count("state 6 55"));
  EXPECT_EQ(1u, channelCount());
}

// A hold left unanswered is reported as failed and undone.
TEST_F(InviteDeadline, UnansweredHoldIsReportedAsFailed) {
  start(2500);
  connectCall(base());
  kvx::SIPNotice n = notice(kvx::SIPNotice::TypeHold);
  n.setAttribute("enable", "1");
  notify(n);
  ASSERT_TRUE(waitReceived("c=IN IP4 0.0.0.0"));
  ASSERT_TRUE(sessionSaid("callHeld 7 0")) << sbc.output();
  EXPECT_TRUE(dispatcherSaid("holdAudio 0"));
  EXPECT_EQ(0u, session->log.count("state 6 55"));
  EXPECT_EQ(1u, channelCount());
}

} // namespace
} // namespace sigtest
