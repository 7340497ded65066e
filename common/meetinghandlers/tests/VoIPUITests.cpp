// The call handler: starting and stopping the call with the device reset,
// the microphone left unmuted after every start, failure and stop, the soft
// mute, DTMF, the speech levels behind their flag, who speaks, the headset's
// call signals and in-call state, and a missing audio session.

#include "HandlerFixture.h"

#include "Log/LogCapture.h"
#include "UI/handlers/UIUtil.h"
#include "UI/handlers/VoIPUI.h"
#include "VideoLib/HIDController.h"

#include <algorithm>

namespace voipuitest {

using namespace handlertest;

// Each test gets a fresh handler built on the fixture's host. A request goes in through call() or
// a direct OnvoipXxx or onHIDXxx notification, and the test then compares two records:
// session->calls, what the handler asked of the session, and host.events, what it raised towards
// the scripts.
class VoIPUI : public HandlerTest {
protected:
  void SetUp() override {
    HandlerTest::SetUp();
    // HIDController is reached through instance(), so its two device roles outlive a test. They
    // are cleared here and again in TearDown, or a headset role set by one test would change the
    // calls recorded in the next.
    VideoLib::HIDController::instance()->setPlayoutDevice(false);
    VideoLib::HIDController::instance()->setRecordingDevice(false);
    ui.reset(new CVoIPUI(&host));
  }
  void TearDown() override {
    // The handler was given a pointer to host, so it goes before the base fixture is torn down.
    ui.reset();
    VideoLib::HIDController::instance()->setPlayoutDevice(false);
    VideoLib::HIDController::instance()->setRecordingDevice(false);
    HandlerTest::TearDown();
  }
  // The session's device and volume settings among its recorded calls.
  std::vector<std::string> audioCalls() {
    std::vector<std::string> out;
    // rfind with position 0 matches only at the start, so this is a prefix test. It lets device,
    // volume and filter settings through and drops voip.start, voip.stop and
    // voip.toggleClientMute. voip.setSoftMuteMode would pass too, as it shares the voip.set
    // prefix.
    for (const std::string& c : session->calls)
      if (c.rfind("voip.set", 0) == 0 || c.rfind("voip.enable", 0) == 0) out.push_back(c);
    return out;
  }
  std::unique_ptr<CVoIPUI> ui;
};

TEST_F(VoIPUI, StartingResetsTheDevicesThenStartsTheCall) {
  session->playoutDevices = {"Speakers"};
  session->recordDevices = {"Microphone"};
  session->recordVolume = 70;
  app->getAudioSession(); // made (and its first reset done) before the call
  session->calls.clear();
  LogTest::ScopedCapture log(Log::EVT | Log::WRN);
  EXPECT_EQ("true", json(call(*ui, "startAudioCall", {text("Same as System")})));
  // No saved choice: the scripts' default name for both, the engine's
  // record volume kept, the filters set from the (missing) preferences.
  EXPECT_EQ((std::vector<std::string>{"voip.setRecordDeviceByName Same as System|",
                                      "voip.setPlayoutDeviceByName Same as System|",
                                      "voip.setRecordVolume 70", "voip.enableNoiseSuppression 0 1",
                                      "voip.enableAutomaticGainControl 0 1"}),
            audioCalls());
  ASSERT_FALSE(session->calls.empty());
  // Looking at the last call proves the order: the call starts only after every device, volume and
  // filter setting has been made.
  EXPECT_EQ("voip.start", session->calls.back());
  EXPECT_EQ(std::vector<std::string>{"#29772 Start VOIP call"}, log->texts());

  // A reset that finds no device: false, nothing started, no event.
  session->calls.clear();
  // Only the playout list is emptied and the microphone stays, so one missing kind of device is
  // enough to refuse the start. The empty call list below also shows that the record device is not
  // set before the refusal.
  session->playoutDevices.clear();
  EXPECT_EQ("false", json(call(*ui, "startAudioCall", {value(5)})));
  EXPECT_TRUE(session->calls.empty());
  EXPECT_TRUE(host.events.empty());
}

TEST_F(VoIPUI, StartingARunningCallFailsWithoutTouchingTheDevices) {
  LogTest::ScopedCapture log(Log::WRN);
  session->callActive = true;
  // The microphone starts muted so that the failure path has something to undo: the refused start
  // must raise call.start_failed and toggle the mute once, and do nothing else to the session.
  session->micMuted = true;
  EXPECT_EQ("false", json(call(*ui, "startAudioCall", {text("Same as System")})));
  EXPECT_EQ(std::vector<std::string>{"Requested to start call, but it is started"}, log->texts());
  EXPECT_TRUE(audioCalls().empty());
  EXPECT_EQ(std::vector<std::string>{"call.start_failed {}"}, host.events);
  EXPECT_EQ(std::vector<std::string>{"voip.toggleClientMute"}, session->calls);
  EXPECT_FALSE(session->micMuted);
}

// The null application UI has no audio session: the start is refused with
// a warning and the started event carries zeros.
TEST_F(VoIPUI, WithoutAnAudioSessionTheStartIsRefusedAndTheVolumesAreZero) {
  app->audio = false;
  LogTest::ScopedCapture log(Log::WRN);
  EXPECT_EQ("false", json(call(*ui, "startAudioCall", {text("Same as System")})));
  EXPECT_EQ(1u, log->texts().size());
  EXPECT_TRUE(session->calls.empty());
  app.reset(); // no application UI at all
  // The event must still be raised with all four fields present. Even the two minimums drop to 0
  // here, while with an audio session they are 30.
  ui->OnvoipStarted();
  EXPECT_EQ(
      (std::vector<std::string>{
          R"(call.started {"recording_volume":0,"playback_volume":0,"min_recording_volume":0,"min_playback_volume":0})"}),
      host.events);
}

TEST_F(VoIPUI, WithoutASessionTheMethodsAnswerTheirDefaults) {
  // With no session at all, startAudioCall still answers false and getSoftMute 0, while the other
  // methods answer undefined. This differs from a session without a call, where stopping and
  // muting do raise their failure events.
  noSession();
  EXPECT_EQ("false", json(call(*ui, "startAudioCall", {text("x")})));
  EXPECT_TRUE(call(*ui, "stopAudioCall", {}).is_undefined());
  EXPECT_TRUE(call(*ui, "toggleMute", {}).is_undefined());
  EXPECT_TRUE(call(*ui, "setSoftMute", {value(1)}).is_undefined());
  EXPECT_EQ("0", json(call(*ui, "getSoftMute", {})));
  EXPECT_TRUE(call(*ui, "getActiveSpeaker", {}).is_undefined());
  EXPECT_TRUE(call(*ui, "getActiveSpeakers", {value(3)}).is_undefined());
  EXPECT_TRUE(host.events.empty()) << "no session: not even the failure events";
}

TEST_F(VoIPUI, StopAndMuteWithoutACallRaiseTheirFailures) {
  call(*ui, "stopAudioCall", {});
  call(*ui, "toggleMute", {});
  // Without a call the DTMF request is dropped silently: it adds neither an event nor a session
  // call, unlike the two requests before it.
  call(*ui, "sendDTMFCommand", {text("12#")});
  EXPECT_EQ((std::vector<std::string>{"call.stop_failed {}", "call.mute_failed {}"}), host.events);
  EXPECT_TRUE(session->calls.empty());
  // The same three requests with a call running now reach the session and raise nothing
  // themselves. The number 5 given as the DTMF command arrives as the text 5.
  session->callActive = true;
  host.clear();
  call(*ui, "stopAudioCall", {});
  call(*ui, "toggleMute", {});
  call(*ui, "sendDTMFCommand", {value(5)});
  EXPECT_EQ(
      (std::vector<std::string>{"voip.stop", "voip.toggleClientMute", "voip.sendDTMFCommand 5"}),
      session->calls);
  EXPECT_TRUE(host.events.empty());
}

TEST_F(VoIPUI, TheMicrophoneIsUnmutedAfterStartFailureAndStop) {
  // The two volumes differ so that a swap of recording and playback in the started event would
  // show.
  app->getAudioSession()->SetRecordingVolume(80);
  app->getAudioSession()->SetPlaybackVolume(60);
  // Each pass mutes the microphone again and empties the call list, so each of the three
  // notifications has to unmute on its own, with exactly one toggle.
  for (int step = 0; step < 3; ++step) {
    session->micMuted = true;
    session->calls.clear();
    if (step == 0) ui->OnvoipStarted();
    if (step == 1) ui->OnvoipStartFailed();
    if (step == 2) ui->OnvoipStopped();
    EXPECT_FALSE(session->micMuted) << step;
    EXPECT_EQ(std::vector<std::string>{"voip.toggleClientMute"}, session->calls) << step;
  }
  EXPECT_EQ(
      (std::vector<std::string>{
          R"(call.started {"recording_volume":80,"playback_volume":60,"min_recording_volume":30,"min_playback_volume":30})",
          "call.start_failed {}", "call.stopped {}"}),
      host.events);
  // Not muted: nothing toggled.
  session->calls.clear();
  // The session offers a toggle rather than a plain unmute, so the handler must look at the mute
  // state first; an unconditional toggle would mute a microphone that is open.
  ui->OnvoipStarted();
  EXPECT_TRUE(session->calls.empty());
}

TEST_F(VoIPUI, SpeechLevelsFlowOnlyWhileEnabled) {
  // Sending is off in a new handler, so this first report is lost. Every report carries different
  // levels, so the single event with 5 and 6 shows which one got through.
  ui->OnvoipSpeechLevelsUpdated(3, 4);
  call(*ui, "enableSendVolume", {value(true)});
  ui->OnvoipSpeechLevelsUpdated(5, 6);
  call(*ui, "enableSendVolume", {value(false)});
  ui->OnvoipSpeechLevelsUpdated(7, 8);
  call(*ui, "enableSendVolume", {text("1")}); // a string reads as false
  ui->OnvoipSpeechLevelsUpdated(9, 9);
  EXPECT_EQ(std::vector<std::string>{R"(call.speech_levels {"input":5,"output":6})"}, host.events);
}

TEST_F(VoIPUI, TheOtherCallEvents) {
  LogTest::ScopedCapture log(Log::INF);
  ui->OnvoipStopFailed();
  ui->OnvoipMuted();
  ui->OnvoipUnmuted();
  // The argument 9 does not reach the scripts: call.mute_failed carries an empty object. The hold
  // type, in contrast, is passed on as its number, 2 for License, in both the event and the log.
  ui->OnvoipMuteChangeFailed(9);
  ui->OnvoipMediaOnHold(true, tvrq::types::MediaHoldType::License);
  ui->OnvoipWelcomePlayed();
  ui->OnvoipAudioRingingTerminated(false);
  EXPECT_EQ((std::vector<std::string>{
                "call.stop_failed {}", "call.muted {}", "call.unmuted {}", "call.mute_failed {}",
                R"(call.media_on_hold {"onHold":true,"holdType":2})", "call.welcome_played {}",
                R"(call.audio_ringing.terminated {"success":false})"}),
            host.events);
  EXPECT_EQ(std::vector<std::string>{"CVoIPUI::OnvoipMediaOnHold onHold = 1 type = 2"},
            log->texts());
}

TEST_F(VoIPUI, SoftMuteRecordingAndSpeakerAnnouncements) {
  // The result of setSoftMute is the session's own answer, here false, yet getSoftMute reports the
  // mode 3 that was passed on.
  session->softMuteAnswer = false;
  EXPECT_EQ("false", json(call(*ui, "setSoftMute", {value(3)})));
  EXPECT_EQ("3", json(call(*ui, "getSoftMute", {})));
  // A text is not converted to a number: "2" reaches the session as mode 0. In startSpcRecording
  // below it is the other way round, and the number 5551234 is accepted as text.
  call(*ui, "setSoftMute", {text("2")});
  call(*ui, "toggleRecording", {});
  call(*ui, "announceActiveSpeaker", {value(true), value(0)});
  call(*ui, "startSpcRecording", {text("c1"), value(5551234), text("Bo")});
  call(*ui, "stopSpcRecording", {});
  EXPECT_EQ((std::vector<std::string>{"voip.setSoftMuteMode 3", "voip.setSoftMuteMode 0",
                                      "toggleRecording", "announceActiveSpeaker 1 0",
                                      "spc.start c1 5551234 Bo", "spc.stop"}),
            session->calls);
  session->active = false;
  EXPECT_EQ("0", json(call(*ui, "getSoftMute", {})));
}

TEST_F(VoIPUI, TheActiveSpeakerAndTheSpeakersList) {
  FakeSession& s = *session;
  s.attendee(7).level = 40;
  s.attendee(7).room = 2;
  s.attendee(7).subscription = 12345;
  // Attendee 9 has a level of 50 but is muted, so it is reported with level 0. Its room and
  // subscription were never set and come out as -1 and an empty text.
  s.attendee(9).muted = true;
  s.attendee(9).level = 50;
  s.attendee(4).level = 10;
  s.activeSpeaker = 9;
  EXPECT_EQ(R"({"sessionId":9,"level":0,"room":-1,"subscriptionID":""})",
            json(call(*ui, "getActiveSpeaker", {})));
  s.activeSpeaker = 7;
  EXPECT_EQ(R"({"sessionId":7,"level":40,"room":2,"subscriptionID":"12345"})",
            json(call(*ui, "getActiveSpeaker", {})));
  // Losing audio zeroes the level just as muting does, but the room and subscription are still
  // reported.
  s.attendee(7).audio = false;
  EXPECT_EQ(R"({"sessionId":7,"level":0,"room":2,"subscriptionID":"12345"})",
            json(call(*ui, "getActiveSpeaker", {})));
  s.attendee(7).audio = true;
  // No attendee 31 exists, so the answer is an all-zero record. Its room is 0, not the -1 of a
  // known attendee without a room.
  s.activeSpeaker = 31;
  EXPECT_EQ(R"({"sessionId":0,"level":0,"room":0,"subscriptionID":""})",
            json(call(*ui, "getActiveSpeaker", {})));

  // The muted attendee 9 is left out, but the keys keep the positions of the session's list: 7 is
  // speaker_0 and 4 stays speaker_2, with no speaker_1.
  s.speakers = {7, 9, 4};
  EXPECT_EQ(R"({"speaker_0":7,"speaker_2":4})", json(call(*ui, "getActiveSpeakers", {value(3)})));
  s.calls.clear();
  // A count given as text is not read as 3; the session is asked for 1 speaker. Only the first
  // recorded call is compared, as others may follow it.
  EXPECT_EQ(R"({"speaker_0":7})", json(call(*ui, "getActiveSpeakers", {text("3")})));
  EXPECT_EQ(std::vector<std::string>{"getActiveSpeakers 1"},
            std::vector<std::string>(s.calls.begin(), s.calls.begin() + 1));
  // When every listed speaker is muted the answer is undefined, not an empty object.
  s.speakers = {9};
  EXPECT_TRUE(call(*ui, "getActiveSpeakers", {value(3)}).is_undefined());
}

TEST_F(VoIPUI, HeadsetCallSignalsStartAndStopTheCallOnlyInAJoinedSession) {
  LogTest::ScopedCapture log(Log::INF);
  ui->onHIDInCall(); // no client id yet
  EXPECT_TRUE(session->calls.empty());
  session->clientId = 5;
  ui->onHIDInCall();
  EXPECT_EQ(std::vector<std::string>{"voip.start"}, session->calls) << "no device reset";
  EXPECT_TRUE(audioCalls().empty());
  session->callActive = true;
  session->calls.clear();
  // With the call already running, a further in-call signal starts nothing, so the off-call
  // signal's voip.stop is the only call recorded. Each signal is logged, even one that has no
  // effect.
  ui->onHIDInCall();
  ui->onHIDOffCall();
  EXPECT_EQ(std::vector<std::string>{"voip.stop"}, session->calls);
  EXPECT_EQ((std::vector<std::string>{"CVoIPUI::onHIDInCall sessionId = 0 isVoIPCallActive = 0",
                                      "CVoIPUI::onHIDInCall sessionId = 5 isVoIPCallActive = 0",
                                      "CVoIPUI::onHIDInCall sessionId = 5 isVoIPCallActive = 1",
                                      "CVoIPUI::onHIDOffCall sessionId = 5 isVoIPCallActive = 1"}),
            log->texts());
}

TEST_F(VoIPUI, TheHeadsetFollowsTheCallWhenItIsTheDevice) {
  // No headset role: the controller is left alone (it would log nothing
  // anyway, so check the local attendee is not read).
  session->clientId = 5;
  session->attendee(5).muted = true;
  session->calls.clear();
  ui->OnvoipStarted();
  // Other calls may be recorded here, so the test only rules out the read of the local attendee
  // instead of expecting an empty list.
  for (const std::string& c : session->calls)
    EXPECT_NE("getAttendee 0", c);
  // The recording role alone is enough to make the handler read the local attendee; the playout
  // role stays off.
  VideoLib::HIDController::instance()->setRecordingDevice(true);
  session->calls.clear();
  ui->OnvoipStarted();
  EXPECT_NE(std::find(session->calls.begin(), session->calls.end(), "getAttendee 0"),
            session->calls.end())
      << "the headset's mute follows the local attendee";
}

} // namespace voipuitest
