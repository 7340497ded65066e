// The channel's request queue as the border controller sees it: one
// request on the wire at a time, RT lines split into requests, answers and
// pings, status 6 resends with their bound, the message deadline, 491
// retries, failed invites, hold through the queue, DTMF, retain and resume,
// re-invites.

#include "Log/LogCapture.h"
#include "SignallingFixture.h"
#include "WSChannel.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <regex>

namespace sigtest {
namespace {

class QueueTest : public SignallingTest {
protected:
  void connect(const kvx::SignallingSettings* settings = nullptr) {
    if (settings) applySettings(*settings);
    ASSERT_EQ("", sbc.start());
    connectCall(base());
  }
  void rt(const std::string& text) {
    kvx::SIPNotice n = notice(kvx::SIPNotice::TypeRTMessage);
    n.setAttribute("msg", text);
    notify(n);
  }
  // Frames the controller received whose body holds the text.
  size_t received(const std::string& text) {
    size_t n = 0;
    for (const Frame& f : framesOf(sbc))
      if (f.body.find(text) != std::string::npos) ++n;
    return n;
  }
  bool waitReceived(const std::string& text, size_t n = 1, std::chrono::milliseconds t = 20s) {
    return testsupport::waitFor([&] { return received(text) >= n; }, t);
  }
  kvx::SIPNotice setMedia(std::set<kvx::VoIPClient::MediaInfo> media) {
    kvx::SIPNotice n = notice(kvx::SIPNotice::TypeSetMedia);
    n.setAttribute("set_media", 1);
    n.setAttribute("audio_codec", 1);
    n.setAttribute("welcome_prompt", 1);
    n.setAttribute("all_prompts", 1);
    n.setMedia(media);
    return n;
  }
  kvx::SIPNotice holdNotice(const char* enable) {
    kvx::SIPNotice n = notice(kvx::SIPNotice::TypeHold);
    n.setAttribute("enable", enable);
    return n;
  }
};

// Four lines: two requests (ids 5 and 6), a one-word line logged as
// malformed and dropped, an empty line dropped silently. The second goes
// only when the first is answered; "RESPONSE 6 6" sends it again and is not
// passed on; "RESPONSE 6 0" retires it.
TEST_F(QueueTest, OneRequestOnTheWireAndTheRTLineTable) {
  connect();
  LogTest::ScopedCapture cap(Log::FLT);
  rt("MUTE 5 True\r\n\r\nBOGUS\nSET 6");
  ASSERT_TRUE(waitReceived("<message>MUTE 5 True</message>"));
  settle();
  EXPECT_EQ(0u, received("SET 6"));
  const auto texts = cap->texts();
  EXPECT_EQ(1, std::count(texts.begin(), texts.end(), "Skipping malformed RT request: BOGUS"));

  // An answer for another id is passed on and retires nothing.
  sbc.command("send <message>RESPONSE 99 0</message>");
  ASSERT_TRUE(sessionSaid("message RESPONSE 99 0|"));
  settle();
  EXPECT_EQ(0u, received("SET 6"));

  sbc.command("send <message>RESPONSE 5 0\\nNOTIFY 1 x</message>");
  ASSERT_TRUE(sessionSaid("message RESPONSE 5 0|NOTIFY 1 x|"));
  ASSERT_TRUE(waitReceived("<message>SET 6</message>"));

  sbc.command("send <message>RESPONSE 6 6</message>");
  ASSERT_TRUE(waitReceived("<message>SET 6</message>", 2));
  sbc.command("send <message>RESPONSE 6 0</message>");
  ASSERT_TRUE(sessionSaid("message RESPONSE 6 0|"));
  EXPECT_EQ(0u, session->log.count("message RESPONSE 6 6|"));

  // A ping is not passed on, whatever follows it, and queues "PONG 1".
  sbc.command("send <message>PING 3 and more</message>");
  ASSERT_TRUE(waitReceived("<message>PONG 1</message>"));
  rt("NEXT 8 after-pong");
  settle();
  EXPECT_EQ(0u, received("NEXT 8"));
  sbc.command("send <message>RESPONSE 1 0</message>");
  ASSERT_TRUE(waitReceived("<message>NEXT 8 after-pong</message>"));
  for (const auto& l : session->log.lines())
    EXPECT_EQ(std::string::npos, l.find("PING")) << l;
  // Messages are acknowledged only when they fail.
  EXPECT_EQ(0u, session->log.count("messageSent 1"));
}

// Status 6 sends the message again after the delay, at most the bound; one
// more retires it with code 10 and the next request goes.
TEST_F(QueueTest, DelayedMessageIsResentAtMostTheBound) {
  kvx::SignallingSettings s = kvx::SignallingSettings::current();
  s.resendDelayMs = 20;
  s.maxResends = 3;
  connect(&s);
  rt("ASK 5 x\nLATER 6 y");
  for (size_t i = 1; i <= 4; ++i) {
    ASSERT_TRUE(waitReceived("<message>ASK 5 x</message>", i)) << i;
    sbc.command("send <message>RESPONSE 5 6</message>");
  }
  ASSERT_TRUE(sessionSaid("messageSent 10"));
  EXPECT_TRUE(sessionSaid("messageFailed 10 5")) << "the failure names its request";
  ASSERT_TRUE(waitReceived("<message>LATER 6 y</message>"));
  EXPECT_EQ(4u, received("<message>ASK 5 x</message>"));
  EXPECT_EQ(0u, session->log.count("message RESPONSE 5 6|"));
}

// The deadline counts only while the link is up: a message waiting through
// an outage longer than its deadline is sent again after the reconnect and
// its answer retires it, with no failure reported.
TEST_F(QueueTest, TheDeadlineWaitsWhileTheLinkIsDown) {
  kvx::SignallingSettings s = kvx::SignallingSettings::current();
  s.messageDeadlineMs = 300;
  s.reconnectSpacingMs = 100;
  connect(&s);
  rt("ASK 5 x");
  ASSERT_TRUE(waitReceived("<message>ASK 5 x</message>"));
  sbc.command("refuse on");
  sbc.command("drop");
  // Refused attempts at 0, 200, 400 and 800 ms: the deadline has passed.
  ASSERT_TRUE(sbc.waitCount("refused", 4, 10s)) << sbc.output();
  sbc.command("refuse off");
  ASSERT_TRUE(waitReceived("<message>ASK 5 x</message>", 2)) << sbc.output();
  sbc.command("send <message>RESPONSE 5 0</message>");
  ASSERT_TRUE(sessionSaid("message RESPONSE 5 0|"));
  EXPECT_EQ(0u, session->log.count("messageSent 10"));
  // The deadline runs again once the link is back.
  rt("NEXT 6 y");
  ASSERT_TRUE(sessionSaid("messageSent 10"));
  EXPECT_TRUE(sessionSaid("messageFailed 10 6"));
}

// A message without an answer is retired with code 10 at the deadline; the
// queue goes on. "PONG 1" waits like any other message.
TEST_F(QueueTest, UnansweredMessageIsRetiredAtTheDeadline) {
  kvx::SignallingSettings s = kvx::SignallingSettings::current();
  s.messageDeadlineMs = 200;
  connect(&s);
  sbc.command("send <message>PING 1</message>");
  ASSERT_TRUE(waitReceived("<message>PONG 1</message>"));
  rt("SECOND 4 z");
  ASSERT_TRUE(sessionSaid("messageSent 10"));
  ASSERT_TRUE(waitReceived("<message>SECOND 4 z</message>"));
  sbc.command("send <message>RESPONSE 4 0</message>");
  ASSERT_TRUE(sessionSaid("message RESPONSE 4 0|"));
  EXPECT_EQ(1u, session->log.count("messageSent 10"));
  // The channel's own PONG is nobody's request.
  EXPECT_EQ(0u, session->log.count("messageFailed "));
}

// A refused invite (491) is sent again 1 to 2 s later and is not retired.
// The channel logs the delay it arms (the rule's range is checked below);
// its timer cannot fire early, so the wait bounds the delay from below.
TEST_F(QueueTest, Status491RetriesTheSameRequest) {
  ASSERT_EQ("", sbc.start());
  notify(startNotice(base()));
  ASSERT_TRUE(waitReceived("<invite>"));
  LogTest::ScopedCapture cap(Log::INF);
  // Taken before the 491 is sent: the channel may take it and arm its timer
  // before the controller's acknowledgement of the command reaches the test.
  const auto refused = std::chrono::steady_clock::now();
  sbc.command("send <response status=\"491\"></response>");
  ASSERT_TRUE(waitReceived("<invite>", 2, 10s));
  const auto waited = std::chrono::steady_clock::now() - refused;
  const std::regex armed("sends the refused request again in ([0-9]+) ms");
  std::vector<unsigned> delays;
  for (const std::string& t : cap->texts()) {
    std::smatch m;
    if (std::regex_search(t, m, armed)) delays.push_back(static_cast<unsigned>(std::stoul(m[1])));
  }
  ASSERT_EQ(1u, delays.size());
  EXPECT_GE(delays[0], 1000u);
  EXPECT_LT(delays[0], 2000u);
  EXPECT_GE(waited, std::chrono::milliseconds(delays[0]));
  EXPECT_EQ(1u, session->log.count("callStarted 1"));
  EXPECT_EQ(0u, session->log.count("state 4 55"));
  sbc.command("send <response status=\"200\">" + answerSDP(false) + "</response>");
  ASSERT_TRUE(sessionSaid("state 4 55"));
}

// The retry delay is the base plus the clock's reading modulo the spread:
// 1 to 2 s by default, whatever the clock reads.
TEST(QueueRetryDelay, BasePlusTheClockModuloTheSpread) {
  const kvx::SignallingSettings defaults;
  struct Case {
    unsigned base, spread;
    uint32_t now;
    unsigned delay;
  } cases[] = {
      {defaults.retryBaseMs, defaults.retrySpreadMs, 0, 1000},
      {defaults.retryBaseMs, defaults.retrySpreadMs, 999, 1999},
      {defaults.retryBaseMs, defaults.retrySpreadMs, 1000, 1000},
      {defaults.retryBaseMs, defaults.retrySpreadMs, 123456789, 1789},
      {defaults.retryBaseMs, defaults.retrySpreadMs, UINT32_MAX, 1295},
      {200, 0, 777, 200}, // no spread: the base alone
      {0, 50, 120, 20},
  };
  for (const Case& c : cases) {
    kvx::SignallingSettings s;
    s.retryBaseMs = c.base;
    s.retrySpreadMs = c.spread;
    EXPECT_EQ(c.delay, kvx::WSChannel::retryDelayMs(s, c.now))
        << c.base << " " << c.spread << " " << c.now;
  }
}

// Any other answer to the first invite ends the call; to a media change it
// retires the change and the queue goes on.
TEST_F(QueueTest, FailedInvitesRetireTheirRequest) {
  ASSERT_EQ("", sbc.start());
  notify(startNotice(base()));
  ASSERT_TRUE(waitReceived("<invite>"));
  sbc.command("send <response status=\"486\"></response>");
  ASSERT_TRUE(sessionSaid("state 7 0"));
  const auto lines = session->log.lines();
  const auto ending = std::find(lines.begin(), lines.end(), "state 6 0");
  EXPECT_LT(ending - lines.begin(),
            std::find(lines.begin(), lines.end(), "state 7 0") - lines.begin());
  EXPECT_EQ(0u, channelCount());
}

TEST_F(QueueTest, FailedMediaChangeKeepsTheQueueMoving) {
  connect();
  notify(setMedia({{kvx::VoIPClient::MT_Audio, 0}, {kvx::VoIPClient::MT_Video, 0}}));
  rt("AFTER 3 x");
  ASSERT_TRUE(waitReceived("m=video ", 1));
  settle();
  EXPECT_EQ(0u, received("AFTER 3"));
  sbc.command("send <response status=\"488\"></response>");
  ASSERT_TRUE(waitReceived("<message>AFTER 3 x</message>"));
  EXPECT_EQ(0u, dispatcher->log.count("setupVideo"));
  EXPECT_EQ(1u, session->log.count("state 4 55"));
}

// An answer that drops video from the offer reports video as gone and sets
// no video engine up.
TEST_F(QueueTest, AnswerWithoutVideo) {
  connect();
  notify(setMedia({{kvx::VoIPClient::MT_Audio, 0}, {kvx::VoIPClient::MT_Video, 0}}));
  ASSERT_TRUE(waitReceived("m=video ", 1));
  sbc.command("send <response status=\"200\">" + answerSDP(false) + "</response>");
  ASSERT_TRUE(sessionSaid("media 4 7 0"));
  settle();
  EXPECT_EQ(0u, dispatcher->log.count("setupVideo"));
  EXPECT_EQ(2u, dispatcher->log.count("setupAudio 127.0.0.1:4000 1"));
  // The same media again is no change: no invite, retired at once.
  const size_t invites = received("<invite>");
  notify(setMedia({{kvx::VoIPClient::MT_Audio, 0}}));
  rt("THEN 4 y");
  ASSERT_TRUE(waitReceived("<message>THEN 4 y</message>"));
  EXPECT_EQ(invites, received("<invite>"));
}

// A set-media request made while the link is down waits and goes out on the
// new link.
TEST_F(QueueTest, RequestWaitsForTheTransport) {
  connect();
  sbc.command("refuse on");
  sbc.command("drop");
  ASSERT_TRUE(sbc.waitLine("refused"));
  notify(setMedia({{kvx::VoIPClient::MT_Audio, 0}, {kvx::VoIPClient::MT_Video, 0}}));
  settle();
  EXPECT_EQ(0u, received("m=video "));
  sbc.command("refuse off");
  ASSERT_TRUE(waitReceived("m=video ", 1, 10s)) << sbc.output();
}

TEST_F(QueueTest, HoldGoesThroughTheQueue) {
  ASSERT_EQ("", sbc.start());
  notify(startNotice(base()));
  ASSERT_TRUE(waitReceived("<invite>"));
  // Before the call is connected.
  notify(holdNotice("1"));
  ASSERT_TRUE(sessionSaid("callHeld 4 0"));
  sbc.command("send <response status=\"200\">" + answerSDP(false) + "</response>");
  ASSERT_TRUE(sessionSaid("state 4 55"));

  rt("FIRST 2 a");
  notify(holdNotice("1"));
  ASSERT_TRUE(waitReceived("<message>FIRST 2 a</message>"));
  settle();
  EXPECT_EQ(1u, received("<invite>"));
  sbc.command("send <message>RESPONSE 2 0</message>");
  ASSERT_TRUE(dispatcherSaid("holdAudio 1"));
  ASSERT_TRUE(waitReceived("c=IN IP4 0.0.0.0", 1));
  sbc.command("send <response status=\"200\">" + answerSDP(false) + "</response>");
  ASSERT_TRUE(sessionSaid("callHeld 1 1"));

  // A refused resume is reported and undone.
  notify(holdNotice("0"));
  ASSERT_TRUE(dispatcherSaid("holdAudio 0"));
  ASSERT_TRUE(waitReceived("<invite>", 3));
  sbc.command("send <response status=\"488\"></response>");
  ASSERT_TRUE(sessionSaid("callHeld 7 0"));
  EXPECT_EQ(2u, dispatcher->log.count("holdAudio 1"));
  notify(holdNotice("0"));
  ASSERT_TRUE(waitReceived("<invite>", 4));
  sbc.command("send <response status=\"200\">" + answerSDP(false) + "</response>");
  ASSERT_TRUE(sessionSaid("callHeld 1 0"));
}

TEST_F(QueueTest, DTMFCodes) {
  ASSERT_EQ("", sbc.start());
  notify(startNotice(base()));
  ASSERT_TRUE(waitReceived("<invite>"));
  kvx::SIPNotice d = notice(kvx::SIPNotice::TypeDTMF);
  d.setAttribute("dtmf", "1");
  notify(d);
  ASSERT_TRUE(sessionSaid("DTMFSent 4"));
  sbc.command("send <response status=\"200\">" + answerSDP(false) + "</response>");
  ASSERT_TRUE(sessionSaid("state 4 55"));
  const struct {
    const char* digits;
    const char* result;
  } cases[] = {{"0123456789*#", "DTMFSent 1"}, {"12a3", "DTMFSent 8"}, {"#", "DTMFSent 1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.digits);
    session->log.clear();
    d.setAttribute("dtmf", c.digits);
    notify(d);
    ASSERT_TRUE(sessionSaid(c.result));
  }
  EXPECT_TRUE(dispatcherSaid("DTMF 0123456789*#"));
  EXPECT_EQ(0u, dispatcher->log.count("DTMF 12a3"));
}

// A call without audio (the no-voice line only) sets up the control engine
// and refuses DTMF with code 9.
TEST_F(QueueTest, CallWithoutAudio) {
  ASSERT_EQ("", sbc.start());
  kvx::SIPNotice start = startNotice(base());
  start.setMedia({});
  notify(start);
  ASSERT_TRUE(waitReceived("NOVOICE"));
  sbc.command("send <response status=\"200\">i=connectionId:56\\nc=IN IP4 127.0.0.1\\n"
              "m=audio 4002 RTP/AVP 22\\na=rtpmap:22 NOVOICE/8000\\n</response>");
  ASSERT_TRUE(sessionSaid("state 4 56"));
  EXPECT_TRUE(dispatcherSaid("setupControl 127.0.0.1:4002"));
  kvx::SIPNotice d = notice(kvx::SIPNotice::TypeDTMF);
  d.setAttribute("dtmf", "1");
  notify(d);
  ASSERT_TRUE(sessionSaid("DTMFSent 9"));
}

// A stop with "retain" ends the call for the session but keeps the channel;
// the resuming set-media reports the start, then state 4, then queues
// "REFRESH 0" before the media change.
TEST_F(QueueTest, RetainAndResume) {
  connect();
  kvx::SIPNotice stop = notice(kvx::SIPNotice::TypeStop);
  stop.setAttribute("retain", 1);
  notify(stop);
  notify(stop);
  ASSERT_TRUE(sessionSaid("state 7 55"));
  settle();
  EXPECT_EQ(1u, session->log.count("state 7 55"));
  EXPECT_EQ(2u, session->log.count("callHungUp 1"));
  EXPECT_EQ(1u, channelCount());

  session->log.clear();
  kvx::SIPNotice resume =
      setMedia({{kvx::VoIPClient::MT_Audio, 0}, {kvx::VoIPClient::MT_Video, 0}});
  resume.setAttribute("retained_start", 1);
  notify(resume);
  ASSERT_TRUE(waitReceived("<message>REFRESH 0</message>"));
  settle();
  EXPECT_EQ((std::vector<std::string>{"callStarted 1", "state 4 55"}), session->log.lines());
  EXPECT_EQ(0u, received("m=video "));
  sbc.command("send <message>RESPONSE 0 0</message>");
  ASSERT_TRUE(waitReceived("m=video ", 1));
}

// The bridge's re-invite: "sendonly" audio turns the local direction to
// "recvonly"; the answer is a 200 response with the local SDP.
TEST_F(QueueTest, ReInvite) {
  connect();
  sbc.command("send <invite>i=connectionId:55\\nc=IN IP4 127.0.0.1\\nm=audio 4000 RTP/AVP 120 "
              "101\\na=rtpmap:120 opus/48000/2\\na=sendonly\\n</invite>");
  ASSERT_TRUE(waitReceived("<response status=\"200\">"));
  EXPECT_EQ(1u, received("a=recvonly"));
  ASSERT_TRUE(sessionSaid("media 1 4 1 127.0.0.1 4000 1"));

  // One the channel cannot apply is refused without an answer.
  LogTest::ScopedCapture cap(Log::FLT);
  sbc.command("send <invite>i=connectionId:55\\nc=IN IP4 127.0.0.1\\nm=video 4004 RTP/AVP 120\\n"
              "a=rtpmap:120 VP8/90000\\n</invite>");
  ASSERT_TRUE(cap->waitForPart("re-invite refused"));
  EXPECT_EQ(1u, received("<response status=\"200\">"));
}

} // namespace
} // namespace sigtest
