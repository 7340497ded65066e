// The scripted border controller with several calls at once, through the
// real SIP engine: each session's connection is a line of its own, commands
// name the line, answer mode welcomes and answers the invites from the
// offer (ringing first, or the 200 held back until the test confirms),
// chat goes from one line to the other, a resumed call's refresh is
// answered, and a reconnect keeps its line.

#include "SignallingFixture.h"

#include "OLCManager.h"

#include <gtest/gtest.h>

#include <sstream>

namespace sigtest {
namespace controller_lines {

// The words of a report line.
std::vector<std::string> wordsOf(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string t; in >> t;)
    w.push_back(t);
  return w;
}

class ControllerLines : public SignallingTest {
protected:
  void SetUp() override {
    SignallingTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    other = boost::dynamic_pointer_cast<SigSession>(
        kvx::OLCManager::instance()->registerClientSession(&otherLine));
    ASSERT_TRUE(other);
    otherDispatcher = boost::dynamic_pointer_cast<SigDispatcher>(
        kvx::OLCManager::instance()->mediaDispatcherBySession(other));
    ASSERT_TRUE(otherDispatcher);
  }
  void TearDown() override {
    if (session) {
      // The second line's calls end with the engine (stopped by the base).
      other.reset();
      otherDispatcher.reset();
    }
    SignallingTest::TearDown();
  }
  void sendRT(const boost::shared_ptr<kvx::VoIPSession>& s, const std::string& text) {
    kvx::SIPNotice n(kvx::SIPNotice::TypeRTMessage, s);
    n.setAttribute("msg", text);
    notify(n);
  }
  // Both sessions call; each line answers with its own connection id.
  void callBoth(bool secureFirst) {
    ASSERT_EQ("", sbc.start({"--multi"}));
    sbc.command(R"(callee {"connectionId":501,"audio":{"port":4000}})");
    sbc.command(R"(callee {"connectionId":502,"audio":{"port":4002}})");
    notify(startNoticeFor(session, base(), secureFirst));
    ASSERT_TRUE(sessionSaid("state 4 501")) << sbc.output();
    notify(startNoticeFor(other, base()));
    ASSERT_TRUE(other->log.waitFor("state 4 502", 20s)) << sbc.output();
  }

  voiptest::RecordingClient otherLine;
  boost::shared_ptr<SigSession> other;
  boost::shared_ptr<SigDispatcher> otherDispatcher;
};

TEST_F(ControllerLines, TwoCallsAnsweredFromTheirOffersWithChatBetweenThem) {
  callBoth(true);
  // Each line rang first, then answered; its reports carry its number.
  // (The controller's reports reach the test through a pipe: what the
  // client already acted on may still be on its way.)
  for (const char* n : {"@1 ", "@2 "}) {
    ASSERT_TRUE(sbc.waitLine(std::string(n) + "responded 200")) << sbc.output();
    EXPECT_EQ(1u, sbc.count(std::string(n) + "connected"));
    EXPECT_EQ(1u, sbc.count(std::string(n) + "responded 180"));
    EXPECT_EQ(1u, sbc.count(std::string(n) + "responded 200"));
  }
  EXPECT_TRUE(session->log.waitFor("state 2 0", 1s));
  EXPECT_TRUE(dispatcherSaid("setupAudio 127.0.0.1:4000 1"));
  EXPECT_TRUE(otherDispatcher->log.waitFor("setupAudio 127.0.0.1:4002 1", 20s));
  // The welcome of each line: its own sid and key.
  EXPECT_EQ(1001u, session->sbcInfo()->sid());
  EXPECT_EQ(2001u, session->sbcInfo()->key());
  EXPECT_EQ(1002u, other->sbcInfo()->sid());

  // The secure line's offer named its key; the answer gave the
  // controller's own (reported beside it), the plain line's none.
  const std::vector<std::string> media = sbc.linesWith("@1 media audio ");
  ASSERT_EQ(1u, media.size()) << sbc.output();
  const std::vector<std::string> w = wordsOf(media[0]);
  ASSERT_EQ(7u, w.size()) << media[0];
  EXPECT_EQ("AES_CM_128_HMAC_SHA1_80", w[4]);
  const std::string offer = sbc.linesWith("@1 recv 1 0 ").at(0);
  EXPECT_NE(std::string::npos, offer.find("AES_CM_128_HMAC_SHA1_80 inline:" + w[5])) << offer;
  EXPECT_NE("-", w[6]);
  EXPECT_NE(w[5], w[6]);
  const std::vector<std::string> plain = sbc.linesWith("@2 media audio ");
  ASSERT_EQ(1u, plain.size()) << sbc.output();
  EXPECT_EQ(" - - -", plain[0].substr(plain[0].size() - 6)) << plain[0];

  // Chat from the first call reaches the second, with the sender's name.
  kvx::VoIPClient::ChatMessage chat;
  chat.from = "501";
  chat.to = "502";
  chat.text = "hi <you>";
  std::string json;
  chat.serializeTo(json);
  kvx::SIPNotice cn(kvx::SIPNotice::TypeChatMessage, session);
  cn.setAttribute("msg", json);
  notify(cn);
  ASSERT_TRUE(other->log.waitFor(
      "chat {\"from\":\"501\",\"to\":\"502\",\"text\":\"hi <you>\",\"meta\":\"\"}", 20s))
      << sbc.output();
  EXPECT_TRUE(sbc.waitLine("@1 chat-to 2"));
  EXPECT_TRUE(sbc.waitLine("@2 recv ")) << sbc.output();
  // And back, to every other line when it names none.
  chat.from = "502";
  chat.to = "";
  chat.text = "back";
  json.clear();
  chat.serializeTo(json);
  kvx::SIPNotice back(kvx::SIPNotice::TypeChatMessage, other);
  back.setAttribute("msg", json);
  notify(back);
  ASSERT_TRUE(sessionSaid("chat {\"from\":\"502\",\"to\":\"\",\"text\":\"back\",\"meta\":\"\"}"))
      << sbc.output();
  EXPECT_EQ(0u, other->log.count("chat {\"from\":\"502\""));

  // RT lines go to the line the command names, and to no other.
  sbc.command("@2 send <message>NOTE 1 two</message>");
  ASSERT_TRUE(other->log.waitFor("message NOTE 1 two|", 20s));
  sbc.command("@1 send <message>NOTE 2 one</message>");
  ASSERT_TRUE(sessionSaid("message NOTE 2 one|"));
  EXPECT_EQ(0u, session->log.count("message NOTE 1 two|"));
  EXPECT_EQ(0u, other->log.count("message NOTE 2 one|"));

  // A resumed call's refresh is answered on its own line.
  sendRT(session, "REFRESH 0");
  ASSERT_TRUE(sessionSaid("message RESPONSE 0 0|"));
  EXPECT_EQ(0u, other->log.count("message RESPONSE 0 0|"));

  // A re-invite (a media change) is answered at once, without ringing.
  kvx::SIPNotice hold(kvx::SIPNotice::TypeHold, other);
  hold.setAttribute("enable", 1);
  notify(hold);
  ASSERT_TRUE(other->log.waitFor("callHeld 1 1", 20s)) << sbc.output();
  EXPECT_TRUE(sbc.waitCount("@2 responded 200", 2));
  EXPECT_EQ(1u, sbc.count("@2 responded 180"));
}

// A cut connection reconnects naming its WS2SIP session: it takes its line
// over, keeping the line's number and frame numbers; the other line is not
// touched.
TEST_F(ControllerLines, AReconnectKeepsItsLine) {
  callBoth(false);
  const size_t framesBefore = sbc.count("@1 recv ");
  sbc.command("@1 drop");
  ASSERT_TRUE(sbc.waitCount("@1 connected", 2)) << sbc.output();
  EXPECT_TRUE(sbc.waitLine("upgrade /ws2sip.1001?key=2001 ")) << sbc.output();
  EXPECT_EQ(1u, sbc.count("@2 connected"));
  EXPECT_EQ(0u, sbc.count("@3 "));
  sbc.command("@1 send <message>NOTE 3 again</message>");
  ASSERT_TRUE(sessionSaid("message NOTE 3 again|"));
  sendRT(session, "CMD 9 after");
  ASSERT_TRUE(sbc.waitLine("@1 recv ") && sbc.waitCount("@1 recv ", framesBefore + 1))
      << sbc.output();
  EXPECT_EQ(1u, session->log.count("state 4 501"));
  EXPECT_EQ(0u, other->log.count("state 7 "));
}

// "confirm" holds the first 200 back: the call rings until the test lets
// it through.
TEST_F(ControllerLines, ConfirmHoldsTheFirstAnswerBack) {
  ASSERT_EQ("", sbc.start({"--multi"}));
  sbc.command(R"(callee {"connectionId":700,"confirm":true,"audio":{"port":4000}})");
  notify(startNoticeFor(session, base()));
  ASSERT_TRUE(sessionSaid("state 2 0")) << sbc.output();
  ASSERT_TRUE(sbc.waitLine("@1 media audio ")) << sbc.output();
  settle();
  EXPECT_EQ(0u, sbc.count("@1 responded 200"));
  EXPECT_EQ(0u, session->log.count("state 4 "));
  sbc.command("@1 confirm");
  ASSERT_TRUE(sessionSaid("state 4 700")) << sbc.output();
}

// With an RT bridge on the line, the bridge answers the call's RT commands
// and its join sequence reaches the session after the answer.
TEST_F(ControllerLines, AnRTBridgeOnTheLineAnswersItsCommands) {
  ASSERT_EQ("", sbc.start({"--multi"}));
  sbc.command(R"(callee {"connectionId":2000,"audio":{"port":4000},)"
              R"("rt":{"version":"4.0.188","attendees":1},"join":true})");
  notify(startNoticeFor(session, base()));
  ASSERT_TRUE(sessionSaid("state 4 2000")) << sbc.output();
  ASSERT_TRUE(sessionSaid("message NOTIFY-VERSION 4.0.188|")) << sbc.output();
  ASSERT_TRUE(sessionSaid("message NOTIFY-ENDOFJOINING|")) << sbc.output();
  EXPECT_TRUE(sbc.waitLine("@1 rt-out NOTIFY-JOIN 1001 "));
  sbc.command(R"(@1 rt-policy {"word":"MUTE","code":3})");
  sendRT(session, "MUTE 12 True");
  ASSERT_TRUE(sessionSaid("message RESPONSE 12 3|")) << sbc.output();
}

// Without --multi, a default answer serves every call on the one line: a
// second call after the first ended rings and is answered again (its
// answers start again, the frame numbers go on).
TEST_F(ControllerLines, ADefaultAnswerServesEachNewCallOnTheOneLine) {
  ASSERT_EQ("", sbc.start());
  sbc.command(R"(callee default {"connectionId":900,"audio":{"port":4000}})");
  notify(startNoticeFor(session, base()));
  ASSERT_TRUE(sessionSaid("state 4 900")) << sbc.output();
  notify(notice(kvx::SIPNotice::TypeStop));
  ASSERT_TRUE(sessionSaid("state 7 900")) << sbc.output();
  ASSERT_TRUE(sbc.waitLine("closed ")) << sbc.output();
  notify(startNoticeFor(other, base()));
  ASSERT_TRUE(other->log.waitFor("state 4 900", 20s)) << sbc.output();
  ASSERT_TRUE(sbc.waitCount("responded 200", 2)) << sbc.output();
  EXPECT_EQ(2u, sbc.count("responded 180"));
  EXPECT_EQ(2u, sbc.count("connected"));
  EXPECT_EQ(0u, sbc.count("@1 "));
}

} // namespace controller_lines
} // namespace sigtest
