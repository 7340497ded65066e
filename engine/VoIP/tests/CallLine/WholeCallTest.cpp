// Whole calls through the scripted controller and media bridge (the fixture:
// WholeCallFixture.h): every call feature, video each way, a shared screen,
// and an application ending mid-call.

#include "CallLine/WholeCallFixture.h"

namespace wholecall {

TEST_F(WholeCall, TwoLinesCallThroughTheBridgeWithSrtpAndEveryCallFeature) {
  call(a);
  call(b);
  // Each line made one session and one voice channel so far.
  EXPECT_EQ(2, counts->alive("VoE::Channel"));

  // A tone each way, one way at a time (the other side silent, so that no
  // echo canceller hears its own tone from the far end): the bridge only
  // relays across, so each sink hears the other side.
  mute(b, true);
  EXPECT_TRUE(toneReaches(monitorOf(b))) << "A's tone did not reach B\n" << diagnostics();
  mute(b, false);
  mute(a, true);
  EXPECT_TRUE(toneReaches(monitorOf(a))) << "B's tone did not reach A\n" << diagnostics();
  mute(a, false);
  for (int pair : {1, 2}) {
    const std::string stats =
        bridge->command("{\"cmd\":\"stats\",\"pair\":" + std::to_string(pair) + "}");
    EXPECT_EQ(0u, DPServer::uintField(stats, "srtpFailRtp", 999)) << stats;
  }

  // DTMF: the bridge decodes A's telephone events (opened with A's key).
  onHost([this] { a.line->sendDTMF("1#"); });
  EXPECT_TRUE(a.line->log.waitFor("dtmfSent 1"));
  EXPECT_NE("", bridge->waitEvent(
                    [](const std::string& e) {
                      return e.find("\"ev\":\"dtmf\"") != std::string::npos &&
                             DPServer::uintField(e, "pair") == 1 &&
                             DPServer::uintField(e, "event", 99) == 1;
                    },
                    20s))
      << bridge->log();
  EXPECT_NE("", bridge->waitEvent(
                    [](const std::string& e) {
                      return e.find("\"ev\":\"dtmf\"") != std::string::npos &&
                             DPServer::uintField(e, "pair") == 1 &&
                             DPServer::uintField(e, "event", 99) == 11;
                    },
                    20s));

  // The bridge holds A: every medium of A is held, then let go.
  a.line->log.clear();
  rt(a, "NOTIFY-HOLD 0 x True " + std::to_string(kIdA));
  EXPECT_TRUE(a.line->log.waitFor("media 1 3"));
  rt(a, "NOTIFY-HOLD 0 x False " + std::to_string(kIdA));
  EXPECT_TRUE(a.line->log.waitFor("media 1 4"));
  EXPECT_EQ(0u, b.line->log.count("media 1 3"));

  // MUTE-SELF with four tokens mutes at the server at once; with "novoice"
  // only once the bridge said yes.
  onHost([this] { a.line->sendMessage("MUTE-SELF 12 True " + std::to_string(kIdA)); });
  EXPECT_TRUE(counts->waitFor("Server mute state is on"));
  // The channel sends the next request once the bridge answered this one.
  ASSERT_TRUE(testsupport::waitFor([&] {
    for (const auto& l : sbc.linesWith("@1 recv "))
      if (l.find("MUTE-SELF 12 True") != std::string::npos) return true;
    return false;
  })) << sbc.output();
  rt(a, "RESPONSE 12 0");
  EXPECT_TRUE(a.line->log.waitFor("message RESPONSE 12 0|"));
  const unsigned cmd = onHost([this] { return a.line->nextRTCommandId(); });
  onHost([this, cmd] {
    a.line->sendMessage("MUTE-SELF " + std::to_string(cmd) + " False " + std::to_string(kIdA) +
                        " novoice");
  });
  ASSERT_TRUE(testsupport::waitFor([&] {
    for (const auto& l : sbc.linesWith("@1 recv "))
      if (l.find("novoice") != std::string::npos) return true;
    return false;
  })) << sbc.output();
  EXPECT_EQ(0u, counts->count("Server mute state is off"));
  rt(a, "RESPONSE " + std::to_string(cmd) + " 0");
  EXPECT_TRUE(counts->waitFor("Server mute state is off"));
  EXPECT_TRUE(a.line->log.waitFor("message RESPONSE " + std::to_string(cmd) + " 0|"));

  // Chat both ways through the controller.
  onHost([this] {
    VoIPClient::ChatMessage m;
    m.from = std::to_string(kIdA);
    m.to = std::to_string(kIdB);
    m.text = "hello B";
    a.line->sendChatMessage(m);
  });
  EXPECT_TRUE(
      b.line->log.waitFor("chat " + std::to_string(kIdA) + " " + std::to_string(kIdB) + " hello B"))
      << sbc.output();
  onHost([this] {
    VoIPClient::ChatMessage m;
    m.from = std::to_string(kIdB);
    m.to = std::to_string(kIdA);
    m.text = "hello A";
    b.line->sendChatMessage(m);
  });
  EXPECT_TRUE(
      a.line->log.waitFor("chat " + std::to_string(kIdB) + " " + std::to_string(kIdA) + " hello A"))
      << sbc.output();

  // A parks its call: its audio goes, the stop with "retain" follows, the
  // line moves to a fresh session. A start to the same number resumes the
  // parked call (the controller answers its refresh, which the owner never
  // hears), with audio again.
  a.line->log.clear();
  onHost([this] { a.line->retainCall(); });
  ASSERT_TRUE(a.line->log.waitFor("media 1 7")) << sbc.output();
  ASSERT_TRUE(a.line->log.waitFor("state 7")) << sbc.output();
  EXPECT_EQ(3, counts->made("VoIPSession")) << "the line moved to a fresh session";
  a.line->log.clear();
  onHost([this] {
    a.line->addMedia({VoIPClient::MediaInfo(VoIPClient::MT_Audio, -1)});
    VoIPClient::CallInfo info;
    info.toNumber = "899";
    info.userNumber = "10A";
    a.line->startCall(info);
  });
  ASSERT_TRUE(a.line->log.waitFor("started 1")) << sbc.output();
  ASSERT_TRUE(a.line->log.waitFor("state 4 resumed")) << sbc.output();
  ASSERT_TRUE(testsupport::waitFor([&] {
    for (const auto& l : sbc.linesWith("@1 recv "))
      if (l.find("REFRESH 0") != std::string::npos) return true;
    return false;
  })) << sbc.output();
  EXPECT_EQ(1u, sbc.count("@1 connected")) << "the parked call kept its connection";
  EXPECT_TRUE(a.line->log.waitFor("media 1 4")) << sbc.output();
  // Answers so far on A's line: the call, the retain's removal (its
  // control leg without voice is reported as "novoice"), the resume.
  keyAudioPair(a, 2);
  rt(a, "RESPONSE 99 0");
  ASSERT_TRUE(a.line->log.waitFor("message RESPONSE 99 0|"));
  for (const auto& l : a.line->log.lines())
    EXPECT_EQ(std::string::npos, l.find("message RESPONSE 0 0")) << "the refresh's answer";
  EXPECT_TRUE(toneReaches(monitorOf(b))) << "A's tone after the resume\n" << diagnostics();

  // Both hang up, the parked sessions with them.
  onHost([this] {
    a.line->hangUpCall(true, true);
    b.line->hangUpCall(true, true);
  });
  EXPECT_TRUE(a.line->log.waitFor("state 7"));
  EXPECT_TRUE(b.line->log.waitFor("state 7"));
  EXPECT_TRUE(testsupport::waitFor([&] { return counts->alive("VoE::Channel") == 0; }))
      << counts->alive("VoE::Channel");

  // The service stops and everything is cleaned up: no session, line,
  // channel or transport is left.
  onHost([this] {
    delete a.line;
    delete b.line;
    a.line = b.line = nullptr;
    kvx::VoIPService::instance()->stop();
    kvx::VoIPService::cleanup();
  });
  serviceStarted = false;
  for (const char* kind :
       {"VoIPSession", "VoIPClient", "VoE::Channel", "DualRTPTransport", "UDPRTPChannel"})
    EXPECT_EQ(0, counts->alive(kind)) << kind;
  EXPECT_LE(3, counts->made("VoIPSession"));
  EXPECT_EQ(2, counts->made("VoIPClient"));
}

// Video each way through the bridge's video pairs, with SRTP: A sends its
// camera, B pictures its application hands in; each facade lends, for slot
// 0, the other side's picture (above the floor), owned by the other side.
TEST_F(WholeCall, VideoEachWayThroughTheBridge) {
  call(a);
  call(b);
  joinBoth();
  onHost([this] {
    kvx::ViE::DevCapability camera(kW, kH);
    camera.fps = kFps;
    camera.rawFormat = kvx::ViE::RawFormat::MJPEG;
    a.line->videoEngine()->setCaptureDevice(kvx::ViE::Device("usb-1", "Cam"), camera);
    a.line->videoEngine()->update();
    kvx::ViE::DevCapability own(kW, kH);
    own.fps = kFps;
    own.rawFormat = kvx::ViE::RawFormat::I420;
    b.line->videoEngine()->setExternalDevCapability(own);
    b.line->videoEngine()->enableExternalCapture(true, kvx::ViE::FrameBuffer());
    b.line->videoEngine()->update();
  });
  addVideo(a);
  addVideo(b);
  double atA = 0, atB = 0;
  uint32_t ownerA = 0, ownerB = 0;
  EXPECT_TRUE(waitFor(
      [&] {
        feedB();
        atA = slotPsnr(a, bridgepictures::recentMovingPictures(kW, kH, fed), &ownerA);
        atB =
            slotPsnr(b, bridgepictures::recentCameraPictures(seam->camera, kW, kH, kFps), &ownerB);
        return atA > kPsnrFloor && atB > kPsnrFloor;
      },
      40s))
      << "PSNR at A " << atA << ", at B " << atB << "\n"
      << diagnostics();
  EXPECT_EQ(kIdB, ownerA);
  EXPECT_EQ(kIdA, ownerB);
  for (const Side* s : {&a, &b}) {
    const std::string stats =
        bridge->command("{\"cmd\":\"stats\",\"pair\":" + std::to_string(s->videoPair) + "}");
    EXPECT_EQ(0u, DPServer::uintField(stats, "srtpFailRtp", 999)) << stats;
    EXPECT_LT(0u, DPServer::uintField(stats, "videoIn", 0)) << stats;
  }
  onHost([this] {
    a.line->hangUpCall(true, true);
    b.line->hangUpCall(true, true);
  });
  EXPECT_TRUE(a.line->log.waitFor("state 7"));
  EXPECT_TRUE(b.line->log.waitFor("state 7"));
}

// Screen sharing: the controller's answers name the data-distribution
// server for it; A presents its private X screen, B views. Each line's
// screen-sharing media turns active with the server's endpoint, its facade
// starts, and B's agent decodes A's screen.
TEST_F(WholeCall, OneSidesScreenReachesTheOtherSidesAgent) {
  ASSERT_TRUE(desktop); // made before the service started (SetUp)
  const int w = kDesktopW, h = kDesktopH;
  const uint32_t conference = 4242;
  vistrel =
      ",\"vistrel\":{\"host\":\"127.0.0.1\",\"port\":" + std::to_string(desktop->serverPort()) +
      ",\"cname\":\"localhost\"}";
  call(a);
  call(b);
  joinBoth("audio,screensharing:p", "audio,screensharing");
  onHost([&] {
    a.line->screenSharingEngine()->setAgent(&presenterAgent, conference);
    b.line->screenSharingEngine()->setAgent(&viewerAgent, conference);
    a.line->enableBroadcasting(VoIPClient::MT_ScreenSharing, true, true, false);
    b.line->enableBroadcasting(VoIPClient::MT_ScreenSharing, true, false, false);
  });
  ASSERT_TRUE(a.line->log.waitFor("media 2 4", 20s)) << sbc.output();
  ASSERT_TRUE(b.line->log.waitFor("media 2 4", 20s)) << sbc.output();
  for (Side* s : {&a, &b}) {
    const std::vector<std::string> media =
        sbc.linesWith("@" + std::to_string(s->lineNo) + " media vistrel ");
    ASSERT_FALSE(media.empty()) << sbc.output();
  }
  // The bridge names A the presenter now that both facades run.
  for (Side* s : {&a, &b})
    rt(*s, "NOTIFY-SET_MEDIA " + std::to_string(kIdA) + " audio,screensharing:p");
  ASSERT_TRUE(viewerAgent.waitFor("started " + std::to_string(kIdA))) << [&] {
    std::string t;
    for (const auto& l : viewerAgent.lines())
      t += l + "\n";
    for (const auto& l : desktop->server().events())
      t += "dp: " + l + "\n";
    return t;
  }();
  double q = 0;
  EXPECT_TRUE(waitFor(
      [&] {
        const testsupport::Screen got = viewerAgent.image();
        if (got.w != w || got.h != h) return false;
        q = testsupport::psnr(got, desktop->screen());
        return q >= 25.0;
      },
      30s))
      << "PSNR " << q;
  onHost([this] {
    a.line->hangUpCall(true, true);
    b.line->hangUpCall(true, true);
  });
  EXPECT_TRUE(a.line->log.waitFor("state 7"));
  EXPECT_TRUE(b.line->log.waitFor("state 7"));
}

// The application ends while both calls run: the lines go first, then the
// service stops and is cleaned up; nothing of the calls is left.
// Another microphone chosen right after the call started (the preferences'
// choice while the meeting is joined): the capture is opened again on the
// voice engine's thread, which also carries the call's transport. The call
// goes on from the new device (the old one silenced: only the new one's tone
// can reach B), its audio never falls to pending and no ping is judged lost.
TEST_F(WholeCall, AnotherMicrophoneChosenRightAfterTheStartKeepsTheCallFlowing) {
  pulse.pactl({"load-module", "module-remap-source", "master=micsink.monitor",
               "source_name=tonemic2", "source_properties=device.description=Second-Mic"});
  call(a);
  const int chosen = onHost([this] {
    const std::vector<std::string> listed = a.line->audioEngine()->availableRecordDevices();
    for (size_t i = 0; i < listed.size(); ++i)
      if (listed[i].find("Second-Mic") != std::string::npos) {
        a.line->audioEngine()->setRecordDevice(static_cast<int>(i));
        return static_cast<int>(i);
      }
    return -1;
  });
  ASSERT_GT(chosen, 0) << "the second microphone is not listed";
  a.line->log.clear();
  call(b);
  mute(b, true);
  pulse.pactl({"set-source-mute", "tonemic", "1"});
  EXPECT_TRUE(toneReaches(monitorOf(b))) << "A's new microphone did not reach B\n" << diagnostics();
  for (const std::string& l : a.line->log.lines())
    EXPECT_TRUE(l.rfind("media 1 ", 0) != 0 || l == "media 1 4") << l;
  for (const LogTest::Entry& e : (*capture)->entries())
    EXPECT_EQ(std::string::npos, e.text.find("stream lost")) << e.text;
}

TEST_F(WholeCall, EndingTheApplicationMidCallLeavesNothingBehind) {
  call(a);
  call(b);
  onHost([this] {
    delete a.line;
    delete b.line;
    a.line = b.line = nullptr;
    kvx::VoIPService::instance()->stop();
    kvx::VoIPService::cleanup();
  });
  serviceStarted = false;
  for (const char* kind :
       {"VoIPSession", "VoIPClient", "VoE::Channel", "DualRTPTransport", "UDPRTPChannel"})
    EXPECT_EQ(0, counts->alive(kind)) << kind;
}

} // namespace wholecall
