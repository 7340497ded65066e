// The notification handlers against the scripted conference bridge
// (tests/peers/rtbridge): the bridge's messages reach the client as the call
// line hands them over, what the client sends goes to the bridge, both ways
// in order. A thousand attendees join and fifty drop, the session starts
// once and then restarts, the attribute request of each version is answered
// and cached, chat and conference timers make their round trips.

#include "AttendeesManager.h"
#include "ChatController.h"
#include "ConferenceDescriptor.h"
#include "ConferenceTimersController.h"
#include "MeetingAttendee.h"
#include "MeetingClient.h"
#include "Support/NotifFixture.h"
#include "Support/RtBridgeRun.h"
#include "TimerAction.h"
#include "support/DPServer.h"

#include "Log/Levels.h"
#include "Log/LogCapture.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace mcnotifbridgetest {

using Lines = std::vector<std::string>;
using mctest::NotifWorld;
using testsupport::DPServer;

using mctest::BridgeRun;
using mctest::splitLine;

TEST(AttendeeNotifBridge, AThousandJoinAndFiftyDrop) {
  BridgeRun b;
  auto& w = b.w;
  ASSERT_TRUE(
      b.cmd(R"({"cmd":"configure","attendees":1000,"batch":7,"version":"4.0.188","ownId":2000})"));
  ASSERT_TRUE(b.cmd(R"({"cmd":"join"})"));
  b.pump();
  const auto registry = w.c.client->getAttendeesManager();
  EXPECT_EQ(1001u, b.count("onAttendeeJoined ")); // and the own session
  EXPECT_EQ(1001u, registry->getAttendeesCount(-2));

  // Every record holds what its join line said.
  size_t compared = 0;
  for (const std::string& l : b.outLines) {
    if (l.rfind("NOTIFY-JOIN ", 0) != 0) continue;
    const Lines t = splitLine(l);
    ASSERT_EQ(22u, t.size()) << l;
    const auto a = registry->getAttendee(static_cast<uint32_t>(std::stoul(t[1])));
    ASSERT_TRUE(a) << l;
    EXPECT_EQ(t[17], a->getName()) << l;
    EXPECT_EQ(t[16], a->getPhoneNumber()) << l;
    EXPECT_EQ(t[15], a->getCalledNumber()) << l;
    EXPECT_EQ(std::stoi(t[4]), a->getAudioKey()) << l;
    EXPECT_EQ(std::stoul(t[14]), a->getCreateTime()) << l;
    EXPECT_EQ(t[9] == "True", a->isMuted()) << l;
    EXPECT_EQ(t[3] == "Private" ? tvrq::types::CallOrigin::Private
                                : tvrq::types::CallOrigin::Foreign,
              a->getOrigin())
        << l;
    const unsigned media = t[2] == "audio" ? 1u : t[2] == "audio,video" ? 5u : 99u;
    EXPECT_EQ(media, a->getMediaFlags()) << l;
    const tvrq::types::CallRole role = t[5] == "Moderator" ? tvrq::types::CallRole::Moderator
                                       : t[5] == "Speaker" ? tvrq::types::CallRole::Speaker
                                       : t[5] == "Team"    ? tvrq::types::CallRole::Team
                                                           : tvrq::types::CallRole::Listener;
    EXPECT_EQ(role, a->getRole()) << l;
    ++compared;
  }
  EXPECT_EQ(1001u, compared);

  std::string ids;
  for (int i = 0; i < 50; ++i)
    ids += (i ? "," : "") + std::to_string(10000 + 2 * i);
  ASSERT_TRUE(b.cmd(R"({"cmd":"drop","reason":"Normal","ids":[)" + ids + "]}"));
  b.pump();
  EXPECT_EQ(50u, b.count("onAttendeeLeft "));
  EXPECT_EQ(951u, registry->getAttendeesCount(-2));
  EXPECT_FALSE(registry->getAttendee(10000));
  EXPECT_TRUE(registry->getAttendee(10001));

  // The session started once; a second conference record restarts it.
  EXPECT_EQ(1u, w.c.delegates.record.count("sessionStarted"));
  EXPECT_EQ(0u, w.c.delegates.record.count("sessionRestarted"));
  ASSERT_TRUE(b.cmd(
      R"({"cmd":"send","lines":["NOTIFY-CONFERENCE 987654321012 4242 False False False 1766000000"]})"));
  b.pump();
  EXPECT_EQ(1u, w.c.delegates.record.count("sessionStarted"));
  EXPECT_EQ(1u, w.c.delegates.record.count("sessionRestarted"));
}

// The attribute request of each version, answered by the bridge: each
// answered attribute is cached and reported once; asking again changes
// nothing.
TEST(AttendeeNotifBridge, AttributesOfEachVersionAreCachedAndReportedOnce) {
  // The client's catalogue knows every name asked for but
  // call_jobcodeonenter, and the bridge keeps conference_appspecific empty
  // (an item without a value): neither is reported.
  struct Case {
    const char* version;
    size_t names;
    size_t reported;
  } cases[] = {{"", 7, 5}, {"4.0.175", 8, 7}, {"4.0.176", 19, 18}};
  for (const Case& c : cases) {
    BridgeRun b;
    ASSERT_TRUE(b.cmd(std::string(R"({"cmd":"configure","attendees":1,"ownId":2000,"version":)") +
                      DPServer::quote(c.version) + "}"));
    ASSERT_TRUE(b.cmd(R"({"cmd":"join"})"));
    b.pump();
    ASSERT_EQ(1u, b.inLines.size()) << c.version;
    const Lines t = splitLine(b.inLines[0]);
    ASSERT_EQ(3u, t.size());
    EXPECT_EQ("ATTRIBUTE-GET", t[0]);
    EXPECT_EQ(c.names, size_t(std::count(t[2].begin(), t[2].end(), ',') + 1)) << c.version;
    const size_t expected = c.reported;
    EXPECT_EQ(expected, b.w.calls({"sessionAttributeChanged"}).size()) << c.version;
    // The same answers again report nothing new.
    ASSERT_TRUE(b.cmd(R"({"cmd":"send","lines":["NOTIFY-ENDOFJOINING"]})"));
    b.pump();
    EXPECT_EQ(2u, b.inLines.size());
    EXPECT_EQ(expected, b.w.calls({"sessionAttributeChanged"}).size()) << c.version;
  }
}

// The bridge's layouts of one notification each: group rights in 7 and 12
// tokens, media lists with holds, drops with their reasons, a name with a
// blank.
TEST(AttendeeNotifBridge, EachLayoutOfTheBridgeIsRead) {
  BridgeRun b;
  ASSERT_TRUE(b.cmd(R"({"cmd":"configure","attendees":3,"ownId":2000,"version":"4.0.188"})"));
  ASSERT_TRUE(b.cmd(R"({"cmd":"join"})"));
  b.pump();
  ASSERT_TRUE(b.cmd(R"({"cmd":"group","role":"Moderator","mute":"Strict","hold":true})"));
  ASSERT_TRUE(b.cmd(R"({"cmd":"group","role":"Speaker","mute":"Relaxed","rights":true,)"
                    R"("video":true,"screensharing":false,"chat":true})"));
  ASSERT_TRUE(b.cmd(R"({"cmd":"media","id":1001,"media":"audio:h(license),video:p"})"));
  ASSERT_TRUE(b.cmd(R"({"cmd":"notify","word":"NOTIFY-SET_CUSTOMNAME","fields":[1002,"Bob B"]})"));
  ASSERT_TRUE(b.cmd(R"({"cmd":"drop","ids":[1003],"reason":"Distributed conference ended"})"));
  b.pump();
  tvrq::GroupState moderators, speakers;
  b.w.c.onIo([&] {
    moderators = b.w.c.client->getGroupState(tvrq::types::CallRole::Moderator);
    speakers = b.w.c.client->getGroupState(tvrq::types::CallRole::Speaker);
  });
  EXPECT_EQ(tvrq::types::MutePolicy::Strict, moderators.mutePolicy);
  EXPECT_TRUE(moderators.hold);
  EXPECT_FALSE(moderators.videoAllowed || moderators.screenSharingAllowed ||
               moderators.chatAllowed);
  EXPECT_EQ(tvrq::types::MutePolicy::Relaxed, speakers.mutePolicy);
  EXPECT_FALSE(speakers.hold);
  EXPECT_TRUE(speakers.videoAllowed);
  EXPECT_FALSE(speakers.screenSharingAllowed);
  EXPECT_TRUE(speakers.chatAllowed);
  const auto registry = b.w.c.client->getAttendeesManager();
  const auto ann = registry->getAttendee(1001);
  ASSERT_TRUE(ann);
  EXPECT_EQ(21u, ann->getMediaFlags());
  EXPECT_EQ(tvrq::types::MediaHoldType::License, ann->getAudioHold());
  EXPECT_EQ((Lines{"sessionGroupChanged 1 1", "sessionGroupChanged 2 2"}),
            b.w.calls({"sessionGroupChanged"}));
  EXPECT_EQ(1u, b.count("onAttendeeCustomNameChanged 1002 Bob B"));
  EXPECT_FALSE(registry->getAttendee(1003));
  EXPECT_EQ(1u, b.count("onAttendeeLeft 1003"));
}

// Chat through the bridge: sent or failed per id, the bridge's CHAT-MSG
// from an attendee in, 255 for what is pending at tear-down.
TEST(MeetingChatBridge, MessagesRoundTrip) {
  BridgeRun b;
  ASSERT_TRUE(b.cmd(R"({"cmd":"configure","attendees":3,"ownId":2000})"));
  ASSERT_TRUE(b.cmd(R"({"cmd":"join"})"));
  b.pump();
  const auto chat = b.w.c.client->getChatController();
  b.w.c.onIo([&] {
    chat->sendRoomMessage(3, "hi", 101);
    chat->sendBroadcastMessage(5, "hi", 102);
    chat->sendPrivateMessage(999, "hi", 103);
  });
  b.pump();
  EXPECT_EQ((Lines{"CHAT-SEND 101 SC:3 aGk=", "CHAT-SEND 102 Moderator,Listener aGk=",
                   "CHAT-SEND 103 999 aGk="}),
            Lines(b.inLines.end() - 3, b.inLines.end()));
  EXPECT_EQ((Lines{"onMessageSent 101", "onMessageSent 102", "onMessageSendFailed 103 3"}),
            b.w.calls({"onMessage"}));
  const auto to = b.bridge.findEvents({"\"ev\":\"chat-msg\""});
  EXPECT_EQ(2u, to.size()); // Ann (moderator) and the listener
  b.w.clear();
  ASSERT_TRUE(b.cmd(R"({"cmd":"chat","from":1002,"type":"Broadcast","text":"hello there"})"));
  ASSERT_TRUE(b.cmd(R"({"cmd":"chat","from":4711,"type":"Broadcast","text":"who?"})"));
  b.pump();
  EXPECT_EQ((Lines{"onMessageReceived 1002 1 hello there"}), b.w.calls({"onMessage"}));
  ASSERT_TRUE(b.cmd(R"({"cmd":"policy","word":"CHAT-SEND","never":true})"));
  b.w.c.onIo([&] { chat->sendRoomMessage(1, "hi", 104); });
  b.pump();
  b.w.c.onIo([&] { b.w.c.client->destroyMeetingObjects(); });
  EXPECT_EQ((Lines{"onMessageReceived 1002 1 hello there", "onMessageSendFailed 104 255"}),
            b.w.calls({"onMessage"}));
}

// Timers through the bridge: "60 DROP 1234" answered with id 42 and kept
// until the bridge's clock runs it; a refusal is only logged.
TEST(ConferenceTimerBridge, ATimerIsKeptUntilTheBridgeRunsIt) {
  BridgeRun b;
  ASSERT_TRUE(b.cmd(R"({"cmd":"configure","attendees":3,"ownId":2000,"timerId":42})"));
  ASSERT_TRUE(b.cmd(R"({"cmd":"join"})"));
  b.pump();
  b.w.clear();
  const auto timers = b.w.c.client->getTimersController();
  const auto action = boost::make_shared<tvrq::DropCallTimerAction>(60, 1234);
  b.w.c.onIo([&] { b.w.c.client->setConferenceTimer(action); });
  b.pump();
  EXPECT_EQ(0u, b.inLines.back().rfind("SET-TIMER "));
  EXPECT_NE(std::string::npos, b.inLines.back().find(" 60 DROP 1234"));
  boost::shared_ptr<tvrq::TimerAction> kept;
  b.w.c.onIo([&] { kept = timers->getPendingTimer(42); });
  EXPECT_EQ(action, kept);
  EXPECT_EQ((Lines{"sessionSetTimer 42 60 DROP [1234]"}), b.w.calls({"session"}));
  ASSERT_TRUE(b.cmd(R"({"cmd":"advance","ms":59999})"));
  b.pump();
  b.w.c.onIo([&] { kept = timers->getPendingTimer(42); });
  EXPECT_EQ(action, kept);
  ASSERT_TRUE(b.cmd(R"({"cmd":"advance","ms":1})"));
  b.pump();
  b.w.c.onIo([&] { kept = timers->getPendingTimer(42); });
  EXPECT_FALSE(kept);
  EXPECT_EQ((Lines{"sessionSetTimer 42 60 DROP [1234]", "sessionExecTimer 42"}),
            b.w.calls({"session"}));

  // A deletion confirmed by the bridge, and a refused one.
  b.w.c.onIo([&] { b.w.c.client->setConferenceTimer(action); });
  b.pump();
  b.w.c.onIo([&] { b.w.c.client->deleteConferenceTimer(43); });
  b.pump();
  b.w.c.onIo([&] { kept = timers->getPendingTimer(43); });
  EXPECT_FALSE(kept);
  EXPECT_EQ("sessionDeleteTimer 43", b.w.calls({"session"}).back());
  ASSERT_TRUE(b.cmd(R"({"cmd":"policy","word":"SET-TIMER","code":3})"));
  LogTest::ScopedCapture log(Log::FLT);
  b.w.c.onIo([&] { b.w.c.client->setConferenceTimer(action); });
  b.pump();
  const Lines texts = log->texts();
  ASSERT_EQ(1u, texts.size());
  EXPECT_EQ(0u, texts[0].rfind("Invalid setConferenceTimer response "));
  EXPECT_NE(std::string::npos, texts[0].find(" result=3"));
  size_t n = 9;
  b.w.c.onIo([&] { n = timers->pendingTimerCount(); });
  EXPECT_EQ(0u, n);
}

} // namespace mcnotifbridgetest
