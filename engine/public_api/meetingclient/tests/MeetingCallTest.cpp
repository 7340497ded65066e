// A meeting client's call over the real signalling engine and the scripted
// border controller: the start with a moderator's destination, the answer
// and the established call with the own id, RT commands and notifications
// in the controller's message frames, the bridge's hang-up and the clean-up
// with commands still waiting. Every log bit is on; no line may hold a
// password, PIN or token.

#include "AttendeesManager.h"
#include "BridgeDetails.h"
#include "CallLineFixture.h"
#include "ChatController.h"
#include "ConferenceTimersController.h"
#include "MeetingAttendee.h"
#include "OLCManager.h"
#include "RTNotificationsController.h"
#include "SIPEngine.h"
#include "SignallingFixture.h"
#include "SignallingSettings.h"
#include "Support/CoreClientFixture.h"
#include "TimerAction.h"
#include "VoIPClientProxy.h"
#include "WSTestSupport.h"

#include "Log/LogCapture.h"
#include "support/Transcript.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace mccalltest {

using Lines = std::vector<std::string>;

// Whether the text holds the secret as a value of its own: not inside a
// longer number or a hexadecimal address.
bool holdsSecret(const std::string& text, const std::string& secret) {
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 1)) {
    const bool before =
        at > 0 && (isxdigit(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == 'x');
    const size_t end = at + secret.size();
    const bool after = end < text.size() && isxdigit(static_cast<unsigned char>(text[end]));
    if (!before && !after) return true;
  }
  return false;
}

// Command results as "id code description".
class Results {
public:
  tvrq::RTNotificationsController::ResultCallback callback() {
    return [this](unsigned id, tvrq::types::RTResponseCodes code, const std::string& text) {
      m_lines.add(std::to_string(id) + " " + std::to_string(static_cast<int>(code)) + " " + text);
    };
  }
  bool waitCount(size_t n) const {
    return m_lines.waitUntil([n](const Lines& lines) { return lines.size() >= n; },
                             std::chrono::seconds(20));
  }
  Lines lines() const { return m_lines.lines(); }

private:
  testsupport::Transcript m_lines;
};

class MeetingCall : public ::testing::Test {
protected:
  void SetUp() override {
    const std::string missing = WSTest::nodePeerMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    kvx::SignallingSettings s;
    s.threadPriority = 0; // tests ask for no real-time scheduling
    kvx::SignallingSettings::set(s);
    service.reset(new calltest::LineService());
    kvx::SIPEngine::instance()->start();
    ASSERT_EQ("", sbc.start(controllerArgs()));
    onLoop([this] {
      client = boost::make_shared<mctest::CoreTestClient>(
          service->ioService(),
          [](tvrq::VoIPClientDelegate* d) -> boost::shared_ptr<kvx::VoIPClient> {
            return boost::make_shared<tvrq::VoIPClientProxy>(d);
          });
      client->ssRecord = &delegates.record;
      client->createMeetingObjects();
      delegates.installOn(*client);
      return 0;
    });
  }
  void TearDown() override {
    if (!service) return;
    if (client) {
      onLoop([this] {
        client->armed = nullptr;
        client->cleanUp();
        client.reset();
        return 0;
      });
    }
    service->drain();
    kvx::SIPEngine::instance()->stop(false);
    kvx::SIPEngine::instance()->wait();
    kvx::SIPEngine::release();
    kvx::OLCManager::instance()->stopAllWorkers();
    service->drain();
    service.reset();
    kvx::OLCManager::cleanup();
    sbc.stop();
    kvx::SignallingSettings::set(kvx::SignallingSettings());
  }

  virtual std::vector<std::string> controllerArgs() const { return {}; }
  // A call that the controller's RT bridge joins (one other attendee, 1001),
  // up to the end of its join sequence; `line` is the reports' line prefix.
  void joinWithBridge(const std::string& line) {
    sbc.command(R"(callee {"connectionId":2000,"novoice":{"port":4000},)"
                R"("rt":{"version":"4.0.188","ownId":2000,"attendees":1},"join":true})");
    tvrq::MeetingSessionParameters p;
    p.phoneNumber = "100";
    p.meetingId = "200";
    p.wsURL = base();
    p.remoteAddress = "bridge.test";
    p.callingName = "Me";
    ASSERT_TRUE(onLoop([&] { return client->startClient(p); }));
    ASSERT_TRUE(said("sessionEstablished")) << sbc.output();
    ASSERT_TRUE(sbc.waitLine(line + "rt-out NOTIFY-ENDOFJOINING")) << sbc.output();
  }

  template <class Fn> auto onLoop(Fn fn) -> decltype(fn()) {
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto result = task.get_future();
    boost::asio::post(*service->ioService(), [&task] { task(); });
    return result.get();
  }
  std::string base() const { return "ws://127.0.0.1:" + std::to_string(sbc.port()) + "/"; }
  bool said(const std::string& line) { return delegates.record.waitFor(line); }
  // The controller received a frame holding the text.
  bool received(const std::string& part) {
    for (int i = 0; i < 200; ++i) {
      for (const auto& l : sbc.linesWith("recv "))
        if (l.find(part) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // A message the raw RT delegate got holds the text (it gets each message
  // whole, lines and all).
  bool rawHolds(const std::string& part) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
      for (const auto& l : delegates.record.lines())
        if (l.rfind("onRawRTMessageReceived ", 0) == 0 && l.find(part) != std::string::npos)
          return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

  // The session, VoIP and video delegates' calls without the attribute
  // reports, which the bridge's answers bring at their own pace.
  Lines callsWithoutAttributes() const {
    Lines out;
    for (const auto& l : delegates.calls())
      if (l.rfind("sessionAttributeChanged", 0) != 0) out.push_back(l);
    return out;
  }

  std::unique_ptr<calltest::LineService> service;
  sigtest::Controller sbc;
  mctest::DelegateSet delegates;
  boost::shared_ptr<mctest::CoreTestClient> client;
};

TEST_F(MeetingCall, AModeratorsCallKeepsItsSecretsOutOfTheLog) {
  LogTest::ScopedCapture cap(0xFFFFFFFFu);
  tvrq::MeetingSessionParameters p;
  p.phoneNumber = "100";
  p.meetingId = "200";
  p.isModerator = true;
  p.hostPin = "4711";
  p.locale = "en";
  p.wsURL = base();
  p.remoteAddress = "bridge.test";
  p.email = "me@test";
  p.callingName = "Me";
  p.userPhoneNumber = "+15550100";
  p.userToken = "tok-SECRET";
  ASSERT_TRUE(onLoop([&] { return client->startClient(p); }));
  ASSERT_TRUE(sbc.waitLine("recv 1 0 ")) << sbc.output();
  EXPECT_TRUE(received("toNumber=\"100_200_4711_en\"")) << "the controller gets the PIN itself";
  sbc.command("send <welcome sid=\"9\" key=\"987654321\" version=\"65545\"/>");
  // Without a voice engine the offer carries the placeholder codec only; the
  // answer takes it, over SRTP as offered.
  sbc.command(std::string("send <response status=\"200\">i=connectionId:55\\nc=IN IP4 "
                          "127.0.0.1\\nm=audio 4000 RTP/SAVP 22\\na=rtpmap:22 NOVOICE/8000\\n"
                          "a=crypto:2 AES_CM_128_HMAC_SHA1_80 inline:") +
              sigtest::SignallingTest::PeerKey + "\\na=sendrecv\\n</response>");
  ASSERT_TRUE(said("sessionEstablished")) << sbc.output();
  EXPECT_EQ(55u, onLoop([this] { return client->getClientId(); })) << "the answer's own id";

  // Commands that carry a secret, one frame each. The signalling sends the
  // next RT request once the bridge answered the last; the bridge leaves the
  // last one unanswered.
  Results results;
  const struct {
    const char* word;
    const char* arguments;
    const char* answer; // the bridge's lines, or none
  } commands[] = {
      {"PASSWORD", "s3cret-pw", "RESPONSE 1 0"},
      {"SET-MODERATOR", "4711", "RESPONSE 2 3 \"bad pin\""},
      {"DIALOUT", "+15557654 8642 Bob", "RESPONSE 3 0\\nNOTIFY-PIN 9753"},
      {"RP_OPEN", "https://rec.test/x?pswd=pw-SECRET", nullptr},
  };
  size_t answered = 0;
  for (const auto& c : commands) {
    const unsigned id = onLoop([&] {
      return client->getRTNotificationsController()->sendRTCommand(c.word, c.arguments,
                                                                   results.callback());
    });
    EXPECT_TRUE(
        received(std::string("<message>") + c.word + " " + std::to_string(id) + " " + c.arguments))
        << c.word << "\n"
        << sbc.output();
    if (!c.answer) continue;
    sbc.command(std::string("send <message>") + c.answer + "</message>");
    EXPECT_TRUE(results.waitCount(++answered)) << c.word;
  }
  EXPECT_EQ((Lines{"1 0 ", "2 3 bad pin", "3 0 "}), results.lines());
  ASSERT_TRUE(sigtest::logged(cap, "RT_MESSAGE: NOTIFY-PIN")) << "the notification was read";

  // The bridge ends the call.
  delegates.record.clear();
  sbc.command("send <stoped reason=\"bye\"/>");
  ASSERT_TRUE(said("sessionCleanUpRequired")) << sbc.output();
  EXPECT_EQ((Lines{"sessionTerminatedWithReason ", "sessionCleanUpRequired"}), delegates.calls());
  EXPECT_FALSE(onLoop([this] { return client->isStarted(); }));
  // The application's clean-up: the waiting command ends with its masked
  // text.
  onLoop([this] {
    client->cleanUp();
    return 0;
  });
  EXPECT_EQ((Lines{"1 0 ", "2 3 bad pin", "3 0 ", "4 255 RP_OPEN 4 ***"}), results.lines());
  EXPECT_FALSE(onLoop([this] { return bool(client->getVoIPClient()); }));

  std::string all;
  for (const auto& t : cap->texts())
    all += t + "\n";
  for (const char* secret :
       {"4711", "s3cret-pw", "8642", "pw-SECRET", "9753", "tok-SECRET", "987654321"})
    for (const auto& t : cap->texts())
      EXPECT_FALSE(holdsSecret(t, secret)) << secret << " in: " << t;
  // The masked forms are there: the lines were logged, not left out.
  for (const char* masked :
       {"Starting call(100_200_***_en)...", "toNumber=\"100_200_***_en\"",
        "RT_COMMAND: PASSWORD 1 ***", "RT_COMMAND: SET-MODERATOR 2 ***",
        "RT_COMMAND: DIALOUT 3 ***", "RT_COMMAND: RP_OPEN 4 ***", "NOTIFY-PIN ***"})
    EXPECT_NE(std::string::npos, all.find(masked)) << masked;
}

// The border controller answers as a bridge's does, and the scripted RT
// bridge on its line joins the client, answers its commands under its
// policy and sends what the bridge has to say; then the bridge ends the call.
TEST_F(MeetingCall, TheBridgeJoinsAnswersAndEnds) {
  sbc.command(R"(callee {"connectionId":2000,"novoice":{"port":4000},)"
              R"("rt":{"version":"4.0.188","ownId":2000,"attendees":1},"join":true})");
  tvrq::MeetingSessionParameters p;
  p.phoneNumber = "100";
  p.meetingId = "200";
  p.wsURL = base();
  p.remoteAddress = "bridge.test";
  p.email = "me@test";
  p.callingName = "Me";
  ASSERT_TRUE(onLoop([&] { return client->startClient(p); }));
  ASSERT_TRUE(said("sessionEstablished")) << sbc.output();
  EXPECT_EQ(2000u, onLoop([this] { return client->getClientId(); }))
      << "the bridge's id of this participant";
  ASSERT_TRUE(sbc.waitLine("rt-out NOTIFY-ENDOFJOINING")) << sbc.output();
  // The join sequence reached the application's raw delegate, and the
  // bridge's version the RT layer.
  ASSERT_TRUE(rawHolds("NOTIFY-VERSION 4.0.188")) << sbc.output();
  EXPECT_TRUE(rawHolds("NOTIFY-JOIN 2000 audio"));
  EXPECT_TRUE(rawHolds("NOTIFY-ENDOFJOINING"));
  EXPECT_EQ("4.0.188", onLoop([this] {
              return client->getRTNotificationsController()->bridgeDetails()->version();
            }));

  // A command answered under the bridge's policy, one with its default.
  sbc.command(R"(rt-policy {"word":"MUTE","code":3})");
  Results results;
  const auto send = [&](const char* word) {
    return onLoop([&] {
      return client->getRTNotificationsController()->sendRTCommand(word, "1001 True",
                                                                   results.callback());
    });
  };
  const unsigned mute = send("MUTE");
  ASSERT_TRUE(results.waitCount(1)) << sbc.output();
  const unsigned hold = send("HOLD");
  ASSERT_TRUE(results.waitCount(2)) << sbc.output();
  // "id result description": the policy's failure, then success.
  EXPECT_EQ((Lines{std::to_string(mute) + " 3 ", std::to_string(hold) + " 0 "}), results.lines());

  delegates.record.clear();
  sbc.command("send <stoped reason=\"bye\"/>");
  ASSERT_TRUE(said("sessionCleanUpRequired")) << sbc.output();
  EXPECT_EQ((Lines{"sessionTerminatedWithReason ", "sessionCleanUpRequired"}),
            callsWithoutAttributes());
  onLoop([this] {
    client->cleanUp();
    return 0;
  });
  EXPECT_FALSE(onLoop([this] { return bool(client->getVoIPClient()); }));
}

// A chat line the bridge never answers: the signalling gives up on it at its
// deadline, the line fails at once with "never answered", and the commands
// after it are sent and answered.
TEST_F(MeetingCall, ACommandNeverAnsweredFailsAtTheDeadlineAndTheQueueMovesOn) {
  LogTest::ScopedCapture cap(Log::WRN | Log::FLT);
  kvx::SignallingSettings s = kvx::SignallingSettings::current();
  s.messageDeadlineMs = 300;
  kvx::SignallingSettings::set(s);
  ASSERT_NO_FATAL_FAILURE(joinWithBridge(""));
  sbc.command(R"(rt-policy {"word":"CHAT-SEND","never":true})");

  Results results;
  onLoop([this] {
    client->getChatController()->sendRoomMessage(3, "hi", 900);
    return 0;
  });
  const unsigned hold = onLoop([&] {
    return client->getRTNotificationsController()->sendRTCommand("HOLD", "1001 True",
                                                                 results.callback());
  });
  ASSERT_TRUE(said("onMessageSendFailed 900 255")) << sbc.output();
  ASSERT_TRUE(results.waitCount(1)) << sbc.output();
  EXPECT_EQ((Lines{std::to_string(hold) + " 0 "}), results.lines());
  EXPECT_TRUE(received("<message>CHAT-SEND 900 SC:3 aGk=</message>"));
  for (const auto& l : delegates.record.lines())
    EXPECT_NE("onMessageSent 900", l) << "a failed line is never reported sent";
  EXPECT_EQ((std::vector<unsigned>{}),
            onLoop([this] { return client->getRTNotificationsController()->pendingIds(); }));
  for (const auto& t : cap->texts())
    EXPECT_EQ(std::string::npos, t.find("unexpected iCode")) << t;

  sbc.command("send <stoped reason=\"bye\"/>");
  ASSERT_TRUE(said("sessionCleanUpRequired")) << sbc.output();
}

// The controller with a line per session, which it holds across a dropped
// connection.
class ChatAcrossReconnect : public MeetingCall {
protected:
  std::vector<std::string> controllerArgs() const override { return {"--multi"}; }
  size_t heard(const std::string& line) const {
    size_t n = 0;
    for (const auto& l : delegates.record.lines())
      n += l == line;
    return n;
  }
};

// Lines sent while the connection is down leave after the reconnect, in
// order and once; lines the bridge sent meanwhile reach the client once.
TEST_F(ChatAcrossReconnect, NothingLostNothingTwice) {
  ASSERT_NO_FATAL_FAILURE(joinWithBridge("@1 "));
  ASSERT_TRUE(said("onAttendeeJoined 1001")) << sbc.output();
  const auto chat = [this](unsigned id, const char* text) {
    onLoop([&] {
      client->getChatController()->sendRoomMessage(3, text, id);
      return 0;
    });
  };
  chat(900, "before");
  ASSERT_TRUE(said("onMessageSent 900")) << sbc.output();

  // The connection drops and the client is held off while both sides talk.
  sbc.command("refuse on");
  sbc.command("@1 drop");
  ASSERT_TRUE(sbc.waitLine("@1 held ")) << sbc.output();
  // The session hears of the outage (its window says "Reconnecting…").
  ASSERT_TRUE(said("sessionConnectionChanged 0")) << sbc.output();
  chat(901, "during one");
  chat(902, "during two");
  sbc.command("@1 send <message>CHAT-MSG 1001 Broadcast aW4x</message>");
  sbc.command("@1 send <message>CHAT-MSG 1001 Broadcast aW4y</message>");
  ASSERT_TRUE(sbc.waitLine("refused")) << sbc.output();
  sbc.command("refuse off");
  ASSERT_TRUE(sbc.waitLine("@1 resumed ")) << sbc.output();

  ASSERT_TRUE(said("onMessageSent 902")) << sbc.output();
  ASSERT_TRUE(said("onMessageReceived 1001 1 in2")) << sbc.output();
  ASSERT_TRUE(said("sessionConnectionChanged 1")) << sbc.output();
  chat(903, "after");
  ASSERT_TRUE(said("onMessageSent 903")) << sbc.output();
  for (const char* l :
       {"onMessageSent 900", "onMessageSent 901", "onMessageSent 902", "onMessageSent 903",
        "onMessageReceived 1001 1 in1", "onMessageReceived 1001 1 in2",
        // Once an outage, whatever its refused attempts.
        "sessionConnectionChanged 0", "sessionConnectionChanged 1"})
    EXPECT_EQ(1u, heard(l)) << l;
  // The bridge took each line once, in the order sent. (Its own line for
  // the last answer may come after the client heard that answer.)
  ASSERT_TRUE(sbc.waitLine("@1 rt-out RESPONSE 903")) << sbc.output();
  std::vector<std::string> answered;
  for (const auto& l : sbc.linesWith("@1 rt-out RESPONSE 9")) {
    // "RESPONSE id code", whatever description follows.
    std::istringstream in(l.substr(std::string("@1 rt-out ").size()));
    std::string w, id, code;
    in >> w >> id >> code;
    answered.push_back(w + " " + id + " " + code);
  }
  EXPECT_EQ((Lines{"RESPONSE 900 0", "RESPONSE 901 0", "RESPONSE 902 0", "RESPONSE 903 0"}),
            answered)
      << sbc.output();
  const Lines order = delegates.record.lines();
  EXPECT_LT(std::find(order.begin(), order.end(), "onMessageReceived 1001 1 in1"),
            std::find(order.begin(), order.end(), "onMessageReceived 1001 1 in2"));
  EXPECT_EQ(0u, sbc.count("@2 ")) << "the same session, not a new one";
  EXPECT_EQ(0u, heard("sessionCleanUpRequired"));

  sbc.command("@1 send <stoped reason=\"bye\"/>");
  ASSERT_TRUE(said("sessionCleanUpRequired")) << sbc.output();
}

// A retained call over the signalling: the session ends as "retained" while
// the channel stays, the next start resumes it (the bridge answers its
// refresh) without counting the line again, and its hang-up ends it for good.
TEST_F(MeetingCall, ARetainedCallIsKeptReusedAndEnded) {
  sbc.command(R"(callee {"connectionId":2000,"novoice":{"port":4000},)"
              R"("rt":{"version":"4.0.188","ownId":2000,"attendees":1},"join":true})");
  tvrq::MeetingSessionParameters p;
  p.phoneNumber = "100";
  p.meetingId = "200";
  p.wsURL = base();
  p.remoteAddress = "bridge.test";
  ASSERT_TRUE(onLoop([&] { return client->startClient(p); }));
  ASSERT_TRUE(said("sessionEstablished")) << sbc.output();
  ASSERT_TRUE(said("sessionJoined")) << "the join sequence went through\n" << sbc.output();
  const auto line = onLoop([this] { return client->getVoIPClient(); });

  delegates.record.clear();
  onLoop([this] { return client->retainCall(); });
  ASSERT_TRUE(said("sessionCleanUpRequired")) << sbc.output();
  // The stop is acknowledged (ended), then the session ends as retained.
  EXPECT_EQ(
      (Lines{"sessionEnded", "sessionTerminatedWithReason retained", "sessionCleanUpRequired"}),
      callsWithoutAttributes());
  EXPECT_EQ("requested=0, hasCall=1, lines=1",
            onLoop([this] { return client->advancedCallStateText(); }));
  onLoop([this] {
    client->cleanUp();
    return 0;
  });
  EXPECT_EQ(line, onLoop([this] { return client->getVoIPClient(); })) << "the line is kept";
  EXPECT_EQ(0u, sbc.count("closed ")) << "the connection stays";

  // The next session on the same client resumes the call.
  delegates.record.clear();
  const size_t refreshes = sbc.count("rt-out RESPONSE");
  ASSERT_TRUE(onLoop([&] { return client->startClient(p); }));
  ASSERT_TRUE(said("sessionEstablished")) << sbc.output();
  EXPECT_TRUE(sbc.waitCount("rt-out RESPONSE", refreshes + 1)) << "the refresh was answered";
  EXPECT_EQ("requested=0, hasCall=1, lines=1",
            onLoop([this] { return client->advancedCallStateText(); }))
      << "the resumed line is not counted again";
  EXPECT_EQ(2000u, onLoop([this] { return client->getClientId(); }));
  EXPECT_EQ(1u, sbc.count("connected")) << "one connection all along";

  // Its hang-up ends it: no retained call is left, the clean-up drops the
  // line.
  delegates.record.clear();
  onLoop([this] { return client->hangupCall(true, false); });
  ASSERT_TRUE(said("sessionCleanUpRequired")) << sbc.output();
  EXPECT_EQ((Lines{"sessionEnded", "sessionTerminatedWithReason ", "sessionCleanUpRequired"}),
            callsWithoutAttributes());
  EXPECT_TRUE(sbc.waitLine("closed ")) << sbc.output();
  EXPECT_EQ("requested=0, hasCall=0, lines=0",
            onLoop([this] { return client->advancedCallStateText(); }));
  onLoop([this] {
    client->cleanUp();
    return 0;
  });
  EXPECT_FALSE(onLoop([this] { return bool(client->getVoIPClient()); }));
}

// The notification handlers on a real call line: the scripted bridge on the
// border controller's line joins a thousand attendees, answers the
// attribute request of its version, drops fifty, takes a chat message and a
// conference timer and runs the timer on its clock.
class AttendeeNotifCallBridge : public MeetingCall {
protected:
  template <class Pred> bool until(Pred pred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
      if (onLoop(pred)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }
  size_t count(const std::string& prefix) const {
    size_t n = 0;
    for (const auto& l : delegates.record.lines())
      n += l.rfind(prefix, 0) == 0;
    return n;
  }
};

TEST_F(AttendeeNotifCallBridge, AThousandJoinFiftyDropChatAndTimers) {
  sbc.command(R"(callee {"connectionId":2000,"novoice":{"port":4000},)"
              R"("rt":{"version":"4.0.176","ownId":2000,"attendees":1000,"batch":7,"timerId":42},)"
              R"("join":true})");
  tvrq::MeetingSessionParameters p;
  p.phoneNumber = "100";
  p.meetingId = "200";
  p.wsURL = base();
  p.remoteAddress = "bridge.test";
  p.email = "me@test";
  p.callingName = "Me";
  ASSERT_TRUE(onLoop([&] { return client->startClient(p); }));
  ASSERT_TRUE(said("sessionJoined")) << sbc.output();
  const auto registry = client->getAttendeesManager();
  ASSERT_TRUE(until([&] { return registry->getAttendeesCount(-2) == 1001u; }));
  // The attendee delegate and the per-person view each hear every join.
  EXPECT_LE(1001u, count("onAttendeeJoined "));
  EXPECT_EQ(1u, count("sessionStarted"));
  const auto a = registry->getAttendee(10001);
  ASSERT_TRUE(a);
  EXPECT_EQ("Guest 0001", a->getName());
  EXPECT_EQ(tvrq::types::CallRole::Listener, a->getRole());
  // The attribute request of 4.0.176 went out and its answers are cached.
  ASSERT_TRUE(received("<message>ATTRIBUTE-GET ")) << sbc.output();
  ASSERT_TRUE(said("sessionAttributeChanged 9=auto")) << sbc.output();
  EXPECT_NE(0xFFFFFFFFu, onLoop([this] {
              return client->getCachedAttribute(tvrq::types::ConferenceAttributeType::StopWait);
            }));

  std::string drops;
  for (int i = 0; i < 50; ++i)
    drops += std::string(i ? "\\n" : "") + "NOTIFY-DROP " + std::to_string(10000 + 2 * i) +
             " Moderator Normal";
  sbc.command("send <message>" + drops + "</message>");
  ASSERT_TRUE(until([&] { return registry->getAttendeesCount(-2) == 951u; })) << sbc.output();

  // Chat: a room message answered, a message of an attendee in.
  onLoop([this] {
    client->getChatController()->sendRoomMessage(3, "hi", 900);
    return 0;
  });
  ASSERT_TRUE(said("onMessageSent 900")) << sbc.output();
  EXPECT_TRUE(received("<message>CHAT-SEND 900 SC:3 aGk=</message>"));

  // A timer kept under the bridge's id until the bridge's clock runs it.
  const auto action = boost::make_shared<tvrq::DropCallTimerAction>(60, 10001);
  onLoop([&] {
    client->setConferenceTimer(action);
    return 0;
  });
  ASSERT_TRUE(said("sessionSetTimer 42 60 DROP [10001]")) << sbc.output();
  EXPECT_TRUE(until([&] { return client->getTimersController()->getPendingTimer(42) == action; }));
  sbc.command("rt-advance 60000");
  ASSERT_TRUE(said("sessionExecTimer 42")) << sbc.output();
  EXPECT_FALSE(onLoop([&] { return bool(client->getTimersController()->getPendingTimer(42)); }));

  sbc.command("send <stoped reason=\"bye\"/>");
  ASSERT_TRUE(said("sessionCleanUpRequired")) << sbc.output();
}

} // namespace mccalltest
