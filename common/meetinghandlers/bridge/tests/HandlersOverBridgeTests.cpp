// The meeting handlers over a real session: the process's meeting client
// with the application's own event wiring as its delegates, its session
// started against the scripted border controller and its RT bridge, and put
// behind the SDK facade's seam, so the handlers' script calls go through the
// public API to the bridge and what the bridge says comes back as the
// scripts' events. The VoIP engine runs on a private sound server (the
// join's call is the meeting's leg without voice; the call handler adds
// voice to it and takes it away again).

#include "HandlersOverBridge.h"
#include "QuietCore.h"

#include "Log/LogCapture.h"

#include <string>
#include <vector>

namespace overbridgetest {

TEST_F(HandlersOverBridge, SessionCallAndChatCommandsReachTheBridgeAndItsAnswersTheScripts) {
  LogTest::ScopedCapture log(Log::FLT | Log::WRN | Log::EVT);
  const auto logText = [&log] {
    std::string out;
    for (const std::string& l : log->texts())
      out += l + "\n";
    return out;
  };
  joinMeeting(R"({"version":"4.0.188","ownId":2000,"attendees":3})");
  if (HasFatalFailure()) {
    ADD_FAILURE() << logText();
    return;
  }
  EXPECT_TRUE(session->isActive());

  // The join placed the meeting's call without voice (its audio line
  // carries none, though the bridge lists the own session with audio): no
  // voice call is active, so "startAudioCall" adds voice, the bridge is
  // offered the voice medium and answers it; with voice up a second start
  // is refused with the scripts' failure event.
  EXPECT_TRUE(waitEvent("call.started")) << eventsText();
  EXPECT_EQ(tvrq::types::MediaAudio, session->getClientMedias() & tvrq::types::MediaAudio);
  EXPECT_FALSE(session->voip()->isVoIPCallActive());
  const auto offers = [this](const std::string& kind) {
    size_t n = 0;
    for (const std::string& l : sbc.lines())
      n += l.rfind("@1 offer " + kind + " ", 0) == 0;
    return n;
  };
  const auto waitVoice = [&](bool up) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (session->voip()->isVoIPCallActive() != up && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(10ms);
    return session->voip()->isVoIPCallActive() == up;
  };
  EXPECT_EQ("true",
            meetingdoubles::json(call(*voipUI, "startAudioCall", {text("Same as System")})));
  EXPECT_TRUE(sbc.waitLine("@1 offer audio ")) << sbc.output();
  ASSERT_TRUE(waitVoice(true)) << sbc.output();
  EXPECT_EQ("false",
            meetingdoubles::json(call(*voipUI, "startAudioCall", {text("Same as System")})));
  EXPECT_TRUE(waitEvent("call.start_failed")) << eventsText();

  // The session handler's group, hold, attribute and lobby-mode commands as
  // the bridge's transcript has them: the speakers' group unmuted, both
  // groups held, the sub-conference policy set (and its change heard back),
  // the lobby set to wait.
  call(*sessionUI, "muteGroup", {value(0)});
  EXPECT_TRUE(bridgeGot(" False Speaker</message>")) << sbc.output();
  call(*sessionUI, "holdGroup", {value(true)});
  EXPECT_TRUE(bridgeGot(" True Listener</message>")) << sbc.output();
  EXPECT_TRUE(bridgeGot(" True Speaker</message>")) << sbc.output();
  call(*sessionUI, "conferenceAttributeSet", {text("conference_subconf_policy"), text("hpl")});
  EXPECT_TRUE(bridgeGot(" conference_subconf_policy hpl</message>")) << sbc.output();
  EXPECT_TRUE(waitEvent("session.subconference.policy {\"policy\":\"hpl\"}")) << eventsText();
  call(*sessionUI, "conferenceAttributeSet", {text("conference_lobby"), text("wait")});
  EXPECT_TRUE(bridgeGot("<message>LOBBY-MODE ")) << sbc.output();
  EXPECT_TRUE(bridgeGot(" wait</message>")) << sbc.output();
  for (const char* word : {"MUTE-GROUP", "HOLD-GROUP", "ATTRIBUTE-SET"})
    EXPECT_TRUE(bridgeGot(std::string("<message>") + word + " ")) << word;

  // The call handler's mute toggles the client's microphone and back.
  call(*voipUI, "toggleMute", {});
  EXPECT_TRUE(waitEvent("call.muted")) << eventsText();
  call(*voipUI, "toggleMute", {});
  EXPECT_TRUE(waitEvent("call.unmuted")) << eventsText();

  // "stopAudioCall" takes the voice away again: the bridge is offered the
  // line without voice, and no voice call is active any more.
  const size_t withoutVoice = offers("novoice");
  call(*voipUI, "stopAudioCall", {});
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (offers("novoice") == withoutVoice && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(withoutVoice + 1, offers("novoice")) << sbc.output();
  EXPECT_TRUE(waitVoice(false));

  // Chat both ways: a room message answered by its id, a peer's message in
  // as display markup.
  const value id = call(*chatUI, "sendRoomMessage", {value(-1), text("hello room")});
  ASSERT_TRUE(id.is_int()) << meetingdoubles::json(id);
  EXPECT_TRUE(bridgeGot("<message>CHAT-SEND " + std::to_string(id.get(0)) +
                        " SC:-1 aGVsbG8gcm9vbQ==</message>"))
      << sbc.output();
  EXPECT_TRUE(waitEvent("chat.message_sent {\"requestId\":" + std::to_string(id.get(0)) + "}"))
      << eventsText();
  sbc.command("send <message>CHAT-MSG 1001 Broadcast aGVsbG8gPGI+</message>");
  EXPECT_TRUE(waitEvent(
      R"(chat.message_received_from {"sessionId":1001,"type":1,"message":"hello &lt;b&gt;"})"))
      << eventsText() << sbc.output();

  // Leaving: the close hangs the meeting's line up.
  leaveMeeting();
}

} // namespace overbridgetest

namespace kvx {
std::shared_ptr<KVXApplication> createApplication() {
  return std::make_shared<bridgecore::QuietCore>();
}
} // namespace kvx
