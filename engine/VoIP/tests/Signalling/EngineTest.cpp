// The SIP engine's dispatch: notices for sessions without a channel, types
// it ignores or rejects, failed and refused starts, and the stop of the
// engine with open channels.

#include "Log/LogCapture.h"
#include "OLCManager.h"
#include "SignallingFixture.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace sigtest {
namespace {

// Feeds notices straight to the engine and reads the outcome from three places: the session's
// recorded callbacks, the captured log and the controller's own output. Notices are handled
// asynchronously, so a test waits for an expected callback, or calls settle() before it checks
// that nothing happened. The last test also stops and releases the engine itself, so it can send
// nothing after that.
class EngineTest : public SignallingTest {
protected:
};

TEST_F(EngineTest, NoticesWithoutAChannel) {
  LogTest::ScopedCapture cap(Log::PNC | Log::FLT);
  const struct {
    kvx::SIPNotice::Type type;
    const char* attribute;
    const char* result; // "" for none
  } cases[] = {
      {kvx::SIPNotice::TypeStop, "retain", "callHungUp 3"},
      {kvx::SIPNotice::TypeHold, "enable", "callHeld 3 0"},
      {kvx::SIPNotice::TypeRTMessage, "msg", "messageSent 3"},
      {kvx::SIPNotice::TypeChatMessage, "msg", "chatMessageSent 3"},
      {kvx::SIPNotice::TypeDTMF, "dtmf", "DTMFSent 3"},
      {kvx::SIPNotice::TypeSetMedia, "set_media", ""},
      {kvx::SIPNotice::TypeVQR, "report", ""},
      {static_cast<kvx::SIPNotice::Type>(12), "x", ""},
  };
  // The log is cleared in each round because the comparison is with the whole list: one callback
  // and no other. TypeStop, for example, must leave exactly "callHungUp 3".
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    session->log.clear();
    kvx::SIPNotice n = notice(c.type);
    n.setAttribute(c.attribute, "1");
    notify(n);
    settle();
    if (*c.result)
      EXPECT_EQ(std::vector<std::string>{c.result}, session->log.lines());
    else
      EXPECT_TRUE(session->log.lines().empty());
  }
  // The capture is cumulative, so it must still be empty here for the exact list below to hold
  // only the second loop's entries.
  EXPECT_TRUE(cap->texts().empty());

  // Ignored types say nothing; unknown ones are logged and not answered.
  session->log.clear();
  // 3, 10 and 13 must leave no trace; 0, 9 and 14 are each logged, in the order sent.
  for (int type : {3, 10, 13, 0, 9, 14})
    notify(notice(static_cast<kvx::SIPNotice::Type>(type)));
  settle();
  EXPECT_TRUE(session->log.lines().empty());
  EXPECT_EQ((std::vector<std::string>{"SIPEngine::doNotify() - unknow notice 0",
                                      "SIPEngine::doNotify() - unknow notice 9",
                                      "SIPEngine::doNotify() - unknow notice 14"}),
            cap->texts());
}

TEST_F(EngineTest, FailedStartsKeepNoChannel) {
  LogTest::ScopedCapture cap(Log::FLT);
  kvx::SIPNotice noInfo = notice(kvx::SIPNotice::TypeStart);
  noInfo.setAttribute("secure_media", "1");
  notify(noInfo);
  ASSERT_TRUE(sessionSaid("callStarted 5"));
  EXPECT_TRUE(
      logged(cap, "Failed to process notice[1]: Failed to find attribute 'info' in notice"));

  // Each value must be refused as a whole: "1.5" and " 1" are not read as 1, nor is the empty
  // string taken as a default.
  for (const char* bad : {"x", "1.5", " 1", ""}) {
    SCOPED_TRACE(bad);
    // Without this, the "callStarted 5" of the round before would satisfy the wait below.
    session->log.clear();
    kvx::SIPNotice n = startNotice("ws://127.0.0.1:9/");
    n.setAttribute("secure_media", bad);
    notify(n);
    ASSERT_TRUE(sessionSaid("callStarted 5"));
  }
  // A base URL the channel cannot speak to.
  session->log.clear();
  notify(startNotice("ftp://127.0.0.1:9/"));
  ASSERT_TRUE(sessionSaid("callStarted 5"));
  EXPECT_EQ(0u, channelCount());
}

TEST_F(EngineTest, SecondStartIsRefused) {
  ASSERT_EQ("", sbc.start());
  LogTest::ScopedCapture cap(Log::FLT);
  notify(startNotice(base()));
  ASSERT_TRUE(sessionSaid("callStarted 1"));
  // Sent only after the first start is reported, so the engine already holds a call.
  notify(startNotice(base()));
  ASSERT_TRUE(sessionSaid("callStarted 2"));
  EXPECT_TRUE(logged(cap, "Call wasn't approved: one more audio call already exists"));
  EXPECT_EQ(1u, channelCount());
  EXPECT_TRUE(sbc.waitLine("recv 1 0 "));
  // Both starts name the same controller, so a second connection would be counted here.
  EXPECT_EQ(1u, sbc.count("upgrade /"));
}

// Stopping the engine closes every channel and returns once all are gone.
TEST_F(EngineTest, StopWithTwoOpenChannels) {
  // A second session is needed because one session is refused a second audio call.
  voiptest::RecordingClient line2;
  auto session2 = boost::dynamic_pointer_cast<SigSession>(
      kvx::OLCManager::instance()->registerClientSession(&line2));
  ASSERT_TRUE(session2);
  Controller sbc2;
  ASSERT_EQ("", sbc.start());
  ASSERT_EQ("", sbc2.start());
  connectCall(base());
  kvx::SIPNotice start2 = startNotice(base());
  start2 = kvx::SIPNotice(kvx::SIPNotice::TypeStart, session2);
  {
    kvx::SIPNotice n = startNotice("ws://127.0.0.1:" + std::to_string(sbc2.port()) + "/");
    // startNotice() addresses the fixture's session, so its attributes and media are copied into a
    // notice for session2.
    for (const auto& a : n)
      start2.setAttribute(a.first, a.second);
    start2.setMedia(n.media());
  }
  notify(start2);
  ASSERT_TRUE(sbc2.waitLine("recv 1 0 ")) << sbc2.output();
  // This controller never answers the invite, so the second call has no connection id and later
  // ends with "state 7 0", while the answered one ends with "state 7 55".
  ASSERT_TRUE(session2->log.waitFor("state 1 0"));
  EXPECT_EQ(2u, channelCount());

  kvx::SIPEngine::instance()->stop(false);
  kvx::SIPEngine::instance()->wait();
  // No waiting time: these callbacks must already have been made when wait() returns.
  EXPECT_TRUE(session->log.waitFor("state 7 55", 0ms));
  EXPECT_TRUE(session2->log.waitFor("state 7 0", 0ms));
  EXPECT_TRUE(service.log.waitFor("SIPEngine stopped", 0ms));
  EXPECT_TRUE(sbc.waitLine("recv 2 2 <stoped reason=\"bye\" />")) << sbc.output();
  EXPECT_TRUE(sbc2.waitLine("recv 2 0 <stoped reason=\"bye\" />")) << sbc2.output();
  // A stopped engine takes no more notices.
  EXPECT_FALSE(kvx::SIPEngine::instance()->notify(notice(kvx::SIPNotice::TypeStop)));
  kvx::SIPEngine::release();
  // line2 is a local registered by address, so it is unregistered before it goes out of scope.
  kvx::OLCManager::instance()->unregisterClientSession(&line2, session2);
}

} // namespace
} // namespace sigtest
