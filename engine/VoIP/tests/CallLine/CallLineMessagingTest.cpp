// The call line's messages: RT text with its command ids and MUTE-SELF,
// the bridge's lines that concern the line itself, broadcasting requests,
// chat and mute.

#include "CallLineFixture.h"

#include "Log/LogCapture.h"
#include "SIPNotice.h"
#include "SessionController.h"
#include "VoIPException.h"
#include "VoIPSession.h"

#include <gtest/gtest.h>

namespace calltest {
namespace {

using Line = kvx::VoIPClient;
using MI = kvx::VoIPClient::MediaInfo;

class CallLineMessaging : public CallLineTest {
protected:
  // The id matters here: bridge lines name a session, and the line acts only on those that name
  // its own, 77 by default.
  void activate(uint32_t id = 77) {
    callState(Line::ST_Calling, id);
    callState(Line::ST_Active, id);
    clearNotices();
  }
  // Keeps the dispatcher's "server" and "mute" entries, which are the mutes applied by the
  // bridge's side and by the user. It reads the dispatcher of the line's current session.
  std::vector<std::string> mutes() {
    std::vector<std::string> out;
    for (const auto& l : dispatcherOfCurrent()->log.lines())
      if (l.rfind("server", 0) == 0 || l.rfind("mute", 0) == 0) out.push_back(l);
    return out;
  }
};

TEST_F(CallLineMessaging, CommandIdsCountFromOnePerSession) {
  // The calls inside the braces are evaluated from left to right, so the expected order is well
  // defined.
  EXPECT_EQ((std::vector<unsigned>{1, 2, 3}), onLoop([this] {
              return std::vector<unsigned>{line->nextRTCommandId(), line->nextRTCommandId(),
                                           line->nextRTCommandId()};
            }));
}

// A plain MUTE-SELF for the own session mutes as soon as it is sent. With "novoice" the mute waits
// for a response that has the same command id and status 0.
TEST_F(CallLineMessaging, SelfMuteTakesEffectAtOnceOrOnlyWhenTheBridgeConfirms) {
  struct Case {
    const char* sent;
    const char* response;
    std::vector<std::string> atOnce;
    std::vector<std::string> afterResponse;
  };
  // The rows without any mute cover another session (78), a refused command (status 1), a response
  // to another command (13 instead of 12) and a session number that does not parse (x77).
  const std::vector<Case> cases = {
      {"MUTE-SELF 12 True 77", "RESPONSE 12 0", {"server 1"}, {"server 1"}},
      {"MUTE-SELF 12 False 77", "RESPONSE 12 0", {"server 0"}, {"server 0"}},
      {"MUTE-SELF 12 True 78", "RESPONSE 12 0", {}, {}},
      {"MUTE-SELF 12 True 77 novoice", "RESPONSE 12 0", {}, {"server 1"}},
      {"MUTE-SELF 12 False 77 novoice", "RESPONSE 12 0", {}, {"server 0"}},
      {"MUTE-SELF 12 True 77 novoice", "RESPONSE 12 1", {}, {}},
      {"MUTE-SELF 12 True 77 novoice", "RESPONSE 13 0", {}, {}},
      {"MUTE-SELF 12 True x77", "RESPONSE 12 0", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent + std::string(" / ") + c.response);
    onLoop([this] {
      line.reset(new TestLine());
      return 0;
    });
    activate();
    const auto d = dispatcherOfCurrent();
    onLoop([&] {
      line->sendMessage(c.sent);
      return 0;
    });
    EXPECT_EQ(c.atOnce, mutes());
    EXPECT_EQ((std::vector<std::string>{std::string("7 msg=") + c.sent}), noticeLines({"msg"}))
        << "the line is sent in any case";
    rt(c.response);
    // The log is not cleared after the first check, so "server 1" in both columns also shows that
    // the response does not apply the mute a second time.
    EXPECT_EQ(c.afterResponse, mutes());
    EXPECT_TRUE(line->log.waitFor(std::string("rt ") + c.response + "\n"))
        << "the owner hears it too (each line ended by the filter)";
  }
}

// The lines of one message are recorded in order until one cannot be parsed. GET-X 5 is recorded,
// BROKEN ends the recording, and MUTE-SELF 6 is never seen, though the text still goes out as one
// notice.
TEST_F(CallLineMessaging, AMalformedRequestIsSentAndEndsTheRecording) {
  activate();
  LogTest::ScopedCapture cap(Log::FLT);
  onLoop([this] {
    line->sendMessage("GET-X 5\nBROKEN\nMUTE-SELF 6 True 77 novoice");
    return 0;
  });
  EXPECT_EQ(1u, notices().size());
  EXPECT_EQ(1u, onLoop([this] { return impl().pendingRT.size(); }))
      << "the commands after the bad line are not recorded";
  bool logged = false;
  for (const auto& t : cap->texts())
    logged = logged || t == "RT parsing error: malformed RT request format (BROKEN)";
  EXPECT_TRUE(logged);
  // Would confirm the mute if command 6 had been recorded; as it was not, nothing is muted.
  rt("RESPONSE 6 0");
  EXPECT_TRUE(mutes().empty());
}

TEST_F(CallLineMessaging, BridgeLinesAboutTheLineItself) {
  activate();
  mediaState(Line::MT_Audio, Line::MM_SendRecv, Line::ST_Active);
  mediaState(Line::MT_Video, Line::MM_SendRecv, Line::ST_Active);
  line->log.clear();
  // The fourth token is the flag's predecessor and the last two are the flag and the session. A
  // hold for session 77 reports all the line's media as held.
  rt("NOTIFY-HOLD 1 2 True 77");
  // Waits for the video line and then only counts the audio one, which relies on audio being
  // reported first.
  EXPECT_TRUE(line->log.waitFor("media 4 3"));
  EXPECT_EQ(1u, line->log.count("media 1 3"));
  EXPECT_TRUE(onLoop([this] { return impl().held; }));
  rt("NOTIFY-HOLD 1 2 False 77");
  EXPECT_TRUE(line->log.waitFor("media 4 4"));
  EXPECT_FALSE(onLoop([this] { return impl().held; }));
  line->log.clear();
  rt("NOTIFY-HOLD 1 2 True");
  EXPECT_FALSE(onLoop([this] { return impl().held; })) << "four tokens are not a hold";
  rt("NOTIFY-HOLD 1 2 True 78");
  EXPECT_FALSE(onLoop([this] { return impl().held; })) << "another session's hold";

  // The first line applies the mute. The second names session 78, so no "server 0" may follow.
  rt("NOTIFY-MUTE 1 2 3 True 77");
  rt("NOTIFY-MUTE 1 2 3 False 78");
  EXPECT_EQ((std::vector<std::string>{"server 1"}), mutes());

  // Leaving without having entered is harmless: the value stays 0.
  rt("NOTIFY-SUBCONFERENCE-LEAVE 77");
  EXPECT_EQ(0u, onLoop([this] { return impl().subConference; }));
  // The sub-conference id is the last token, 42; the session comes first and decides whether the
  // line is concerned.
  rt("NOTIFY-SUBCONFERENCE-ENTER 77 x 42");
  EXPECT_EQ(42u, onLoop([this] { return impl().subConference; }));
  rt("NOTIFY-SUBCONFERENCE-ENTER 77 x");
  EXPECT_EQ(42u, onLoop([this] { return impl().subConference; })) << "too short: ignored";
  // Session 78 leaving must not clear the value that belongs to 77.
  rt("NOTIFY-SUBCONFERENCE-LEAVE 78");
  EXPECT_EQ(42u, onLoop([this] { return impl().subConference; }));
  rt("NOTIFY-SUBCONFERENCE-LEAVE 77");
  EXPECT_EQ(0u, onLoop([this] { return impl().subConference; }));
}

TEST_F(CallLineMessaging, ABadNumberEndsTheLinesButTheOwnerGetsTheWholeText) {
  activate();
  LogTest::ScopedCapture cap(Log::FLT);
  // The session "7x" is not a number, so handling stops there, and the valid mute in the second
  // line is not applied.
  const std::string text = "NOTIFY-HOLD 1 2 True 7x\nNOTIFY-MUTE 1 2 3 True 77";
  rt(text);
  EXPECT_TRUE(mutes().empty()) << "the line after the bad one is not handled";
  EXPECT_TRUE(line->log.waitFor("rt " + text + "\n"));
  bool logged = false;
  for (const auto& t : cap->texts())
    logged = logged || t.rfind("RT parsing error: ", 0) == 0;
  EXPECT_TRUE(logged);
}

// A resumed call swallows one response that the owner did not ask for. Only RESPONSE lines count:
// NOTIFY-X passes, RESPONSE 99 is taken out, and RESPONSE 100 is passed on from the same text.
TEST_F(CallLineMessaging, AfterResumingTheFirstResponseIsNotTheOwners) {
  onLoop([this] {
    Line::CallInfo info;
    info.toNumber = "900";
    line->startCall(info);
    return 0;
  });
  activate(7);
  onLoop([this] {
    line->retainCall();
    return 0;
  });
  callState(Line::ST_Terminated);
  onLoop([this] {
    Line::CallInfo info;
    info.toNumber = "900";
    line->startCall(info);
    return 0;
  });
  // The resumed session 7 becomes active directly, with no calling state before it.
  callState(Line::ST_Active, 7);
  line->log.clear();
  rt("NOTIFY-X 1\nRESPONSE 99 0\nRESPONSE 100 0");
  EXPECT_TRUE(line->log.waitFor("rt NOTIFY-X 1\nRESPONSE 100 0\n"));
  // Shows that the swallowing happens once per resumption and not once per text.
  rt("RESPONSE 101 0");
  EXPECT_TRUE(line->log.waitFor("rt RESPONSE 101 0\n"));
}

TEST_F(CallLineMessaging, BroadcastingRequests) {
  activate();
  onLoop([this] {
    // With the third argument false the entry gets mode 2, with true it gets mode 0. The merged
    // notice has br_force=0 although this request alone would give 1, and the removal stays a
    // separate notice behind it.
    line->enableBroadcasting(Line::MT_Video, true, false, true);
    line->enableBroadcasting(Line::MT_ScreenSharing, true, true, false);
    line->enableBroadcasting(Line::MT_Video, false, false, false);
    return 0;
  });
  advance(100);
  EXPECT_EQ((std::vector<std::string>{"4 [2/0/-1,4/2/-1] set_media=1 br_force=0",
                                      "4 [4/0/-1] set_media=0 br_force=0"}),
            noticeLines({"set_media", "br_force"}))
      << "the second addition merged into the first";
  clearNotices();
  onLoop([this] {
    EXPECT_THROW(
        {
          try {
            // The inner handler compares the text and throws again, so that the outer check still
            // sees the exception's type.
            line->enableBroadcasting(Line::MT_Audio, true, true, false);
          } catch (const kvx::VoIPException& e) {
            EXPECT_STREQ("Wrong media type to enable broadcasting", e.what());
            throw;
          }
        },
        kvx::VoIPException);
    return 0;
  });
  // Lets a whole window pass to show that the refused request left nothing in the queue.
  advance(100);
  EXPECT_TRUE(notices().empty());
}

TEST_F(CallLineMessaging, BroadcastingAloneKeepsItsModeAndForce) {
  activate();
  onLoop([this] {
    line->enableBroadcasting(Line::MT_Video, true, false, true);
    return 0;
  });
  advance(100);
  EXPECT_EQ((std::vector<std::string>{"4 [4/2/-1] set_media=1 br_force=1"}),
            noticeLines({"set_media", "br_force"}));
}

TEST_F(CallLineMessaging, ChatDTMFHoldAndMute) {
  activate();
  onLoop([this] {
    line->sendChatMessage(Line::ChatMessage{"a", "b", "hi \"x\"", "m"});
    line->sendDTMF("1#");
    line->holdCall(false);
    line->muteCall(true);
    return 0;
  });
  // Four requests give three notices, all without waiting for a window: the mute goes to the
  // dispatcher and the owner, not into a notice.
  auto sent = notices();
  ASSERT_EQ(3u, sent.size());
  Line::ChatMessage back;
  // Reading the message back shows that the quotes in its text survive the round trip.
  back.deserialize(sent[0].attribute("msg"));
  EXPECT_EQ("hi \"x\"", back.text);
  EXPECT_EQ("6 dtmf=1#", describe(sent[1], {"dtmf"}));
  EXPECT_EQ("5 enable=0", describe(sent[2], {"enable"}));
  EXPECT_TRUE(line->log.waitFor("muted 1"));
  EXPECT_EQ((std::vector<std::string>{"mute 1"}), mutes());
}

TEST_F(CallLineMessaging, ScreenSharingRemovalStopsTheEngineBeforeTheNotice) {
  activate();
  // A held screen sharing is enough to mark the engine's start as pending, so there is something
  // for the removal to cancel.
  mediaState(Line::MT_ScreenSharing, Line::MM_SendRecv, Line::ST_Held);
  EXPECT_TRUE(onLoop([this] { return impl().screenSharingPending; }));
  onLoop([this] {
    line->delMedia({MI(Line::MT_ScreenSharing, -1)});
    return 0;
  });
  // The removal clears the pending start at once, and its notice needs no advance of the clock
  // because no addition is waiting.
  EXPECT_FALSE(onLoop([this] { return impl().screenSharingPending; }));
  EXPECT_EQ((std::vector<std::string>{"4 [2/0/-1] set_media=0"}), noticeLines({"set_media"}));
}

} // namespace
} // namespace calltest
