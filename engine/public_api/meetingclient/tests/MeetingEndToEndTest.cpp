// A meeting as an application runs it through the public API: the delegate
// provider with recording delegates, the process's meeting client, its
// init and start (the lobby starts the real VoIP service on the SDK's I/O
// thread and the capture thread on a private X server), the session's start
// against the scripted border controller whose RT bridge holds 1,000
// attendees, commands through the session and its facades as the bridge
// receives them, the engine operations of the facades as the call line's
// engines hold them, and the close, stop and release after which the bridge
// has seen the hang-up and no meeting object is left.

#include "ChatController.h"
#include "KVXDesktopCaptureThread.h"
#include "MeetingAttendee.h"
#include "MeetingClient.h"
#include "MeetingClientSession.h"
#include "MeetingLobby.h"
#include "RecordingDelegates.h"
#include "Support/BridgeMeetingFixture.h"
#include "Support/CoreClientFixture.h"
#include "Support/IOLatch.h"
#include "ViE/Types.h"
#include "VideoEngine.h"
#include "VoE/VQEConfig.h"
#include "VoIPClient.h"
#include "VoIPService.h"
#include "proxies/DelegatesProvider.h"
#include "proxies/MeetingAttendeeReadonly.h"
#include "proxies/MeetingClient.h"
#include "proxies/MeetingSessionParameters.h"
#include "proxies/VideoRenderer.h"

#include "Log/LogCapture.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace endtoendtest {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

constexpr unsigned kOwnId = 2000;
constexpr unsigned kAttendees = 1000;

// The people of the bridge's conference: every one a session of its own
// (distinct audio keys, so no two are bundled), speakers and listeners.
std::string people() {
  std::string out = "[";
  for (unsigned i = 0; i < kAttendees; ++i) {
    if (i) out += ",";
    out += "{\"id\":" + std::to_string(10000 + i) + ",\"name\":\"Guest " + std::to_string(i) +
           "\",\"phone\":\"\",\"called\":\"\",\"role\":\"" + (i % 2 ? "Listener" : "Speaker") +
           "\",\"origin\":\"Private\",\"media\":\"" + (i % 3 ? "audio" : "audio,video") +
           "\",\"audioKey\":" + std::to_string(500000 + i) +
           ",\"muted\":" + (i % 5 ? "false" : "true") + "}";
  }
  return out + "]";
}

class MeetingEndToEnd : public bridgemeeting::BridgeMeeting {
protected:
  bool waitFor(const std::string& line, std::chrono::milliseconds t = 30s) {
    return delegates.record.waitFor(line, t);
  }
  size_t count(const std::string& prefix) const { return delegates.record.countPrefix(prefix); }
  bool waitCount(const std::string& prefix, size_t n, std::chrono::seconds t = 60s) {
    return delegates.record.waitForPrefix(prefix, n, t);
  }

  // Runs the call on the SDK's I/O thread and gives its result.
  template <class Fn> auto onIO(Fn fn) -> decltype(fn()) {
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto result = task.get_future();
    boost::asio::post(io, [&task] { task(); });
    return result.get();
  }

  mctest::DelegateSet delegates;
};

TEST_F(MeetingEndToEnd, AMeetingOfAThousandThroughThePublicApi) {
  // The application's side.
  const boost::shared_ptr<tvrq::IDelegatesConfiguration> provider =
      tvrq::factory::createDelegateProvider();
  provider->setSessionDelegate(&delegates.session)
      ->setVoIPDelegate(&delegates.voip)
      ->setAttendeeDelegate(&delegates.attendee)
      ->setBundledAttendeeDelegate(&delegates.bundled)
      ->setChatDelegate(&delegates.chat)
      ->setScreenDelegate(&delegates.screenSharing)
      ->setRawRTMessageDelegate(&delegates.raw)
      ->setSpeakersDelegate(&delegates.speaker)
      ->setRecordingBroadcasterDelegate(&delegates.recording)
      ->setPresentationBroadcasterDelegate(&delegates.presentation)
      ->setSPCRecordingDelegate(&delegates.spc)
      ->setVideoDelegate(&delegates.video);
  boost::shared_ptr<tvrq::meeting::MeetingClient> client = tvrq::meeting::getMeetingClient();
  tvrq::meeting::MeetingClient::Parameters params;
  params.delegates = provider;
  ASSERT_TRUE(client->init(params));
  ASSERT_TRUE(client->start());

  answerWithBridge(kOwnId, "{\"version\":\"4.0.188\",\"ownId\":" + std::to_string(kOwnId) +
                               ",\"attendees\":" + people() + ",\"batch\":50}");
  boost::shared_ptr<tvrq::meeting::MeetingSession> session = client->getSession();
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->start(sessionParameters()));
  ASSERT_TRUE(waitFor("sessionEstablished")) << sbc.output();

  // Everybody is there: 1,000 joins heard, 1,000 snapshots (and the own).
  // The attendee delegate hears each of the 1,000 join (the own one too).
  const auto heard = [this] {
    std::set<std::string> ids;
    for (const std::string& l : delegates.record.lines())
      if (l.rfind("onAttendeeJoined ", 0) == 0) ids.insert(l.substr(17));
    ids.erase(std::to_string(kOwnId));
    return ids.size();
  };
  testsupport::waitFor([&] { return heard() >= kAttendees; }, 60s);
  ASSERT_EQ(kAttendees, heard()) << session->getAttendeesCount(-2);
  std::set<tvrq::types::SessionId> seen;
  tvrq::types::AttendeeQueryParams all;
  ASSERT_TRUE(session->attendees()->queryAttendees(all, [&](tvrq::MeetingAttendeeReadonly* a) {
    seen.insert(a->getId());
    return true;
  }));
  seen.erase(kOwnId);
  EXPECT_EQ(kAttendees, seen.size())
      << "registry " << session->getAttendeesCount(-2) << ", joins " << count("onAttendeeJoined")
      << ", last " << (seen.empty() ? 0 : *seen.rbegin());
  EXPECT_EQ(10000u, *seen.begin());
  EXPECT_EQ(kOwnId, session->getClientId());
  EXPECT_TRUE(session->isActive());

  // Weak links to the meeting's objects, all of which must be gone after
  // release: the session, its meeting client and controllers, an attendee
  // record and an attendee object.
  auto* lobby = dynamic_cast<tvrq::MeetingLobby*>(client->getIOServiceProvider());
  ASSERT_NE(nullptr, lobby);
  std::vector<boost::weak_ptr<void>> meetingObjects;
  {
    const boost::shared_ptr<tvrq::MeetingClientSession> s = lobby->getSession().lock();
    ASSERT_TRUE(s);
    const boost::shared_ptr<tvrq::MeetingClient> core = s->meetingClient();
    ASSERT_TRUE(core);
    meetingObjects = {s,
                      core,
                      core->getAttendeesController(),
                      core->getAttendeesManager(),
                      core->getChatController(),
                      core->getVideoController(),
                      core->getScreenSharingController(),
                      s->getAttendee(10001),
                      session->attendees()->getAttendee(10001),
                      session->attendees()->getBridgeAttendee(10002)};
    for (const auto& w : meetingObjects)
      ASSERT_FALSE(w.expired());
  }

  // Commands through the session and its facades reach the bridge.
  session->setConferenceAttribute(
      tvrq::meeting::Attribute(static_cast<tvrq::types::ConferenceAttributeType>(3841), 1u));
  session->setLobbyMode(tvrq::types::LobbyMode::Wait);
  session->video()->promoteVideoGroup(tvrq::types::CallRole::Listener, true);
  session->rt()->sendMessage("APPDATA 900 raw");
  EXPECT_TRUE(bridgeGot("ATTRIBUTE-SET ")) << sbc.output();
  EXPECT_TRUE(bridgeGot("LOBBY-MODE ")) << sbc.output();
  EXPECT_TRUE(bridgeGot("VIDEO-PROPOSAL-GROUP ")) << sbc.output();
  EXPECT_TRUE(bridgeGot("APPDATA 900 raw")) << sbc.output();

  // Chat to a room and to roles: each id answered.
  const unsigned toRoom = session->chat()->sendRoomMessage(-1, "hello room");
  const unsigned toRoles = session->chat()->sendBroadcastMessage(5, "hello roles");
  ASSERT_NE(0u, toRoom);
  ASSERT_NE(toRoom, toRoles);
  EXPECT_TRUE(waitFor("onMessageSent " + std::to_string(toRoom)));
  EXPECT_TRUE(waitFor("onMessageSent " + std::to_string(toRoles)));

  // A call-drop timer runs out on the bridge's clock.
  session->setCallDropTimer(30, 10001);
  ASSERT_TRUE(waitCount("sessionSetTimer", 1, 20s)) << sbc.output();
  sbc.command("@1 rt-advance 31000");
  EXPECT_TRUE(waitCount("sessionExecTimer", 1, 20s)) << sbc.output();

  // A room time-out set, then deleted by the id the bridge gave it.
  session->subconference()->setRoomTimeout(2, 600, true);
  ASSERT_TRUE(waitCount("sessionSetTimer", 2, 20s));
  std::string timer;
  for (const std::string& l : delegates.record.lines())
    if (l.rfind("sessionSetTimer ", 0) == 0 && l.find("SUBCONF-ROOM-CLOSE") != std::string::npos)
      timer = l.substr(16, l.find(' ', 16) - 16);
  ASSERT_FALSE(timer.empty());
  session->deleteTimer(std::stoull(timer));
  EXPECT_TRUE(waitFor("sessionDeleteTimer " + timer)) << sbc.output();

  // Engine operations through the facades reach the call line's engines.
  // The voice-quality filters, each set through the VoIP facade with a mode
  // other than its default and read back through it, then switched off
  // again (the voice engine runs).
  using Q = kvx::VoE::VQEConfig;
  tvrq::meeting::MeetingVoIPFeature* voip = session->voip();
  ASSERT_TRUE(voip->isAudioEngineStarted());
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "on" : "off");
    voip->enableEchoCancellation(on, on ? Q::EcMobile : Q::EcConference);
    voip->enableAutomaticGainControl(on, on ? Q::AgcDigital : Q::AgcFixed);
    voip->enableNoiseSuppression(on, on ? Q::NsVeryHigh : Q::NsModerate);
    onIO([] { return 0; }); // the settings went to the I/O thread
    bool enabled = !on;
    Q::EcMode ec = on ? Q::EcConference : Q::EcMobile;
    ASSERT_TRUE(voip->getEchoCancellationStatus(enabled, ec));
    EXPECT_EQ(on, enabled);
    EXPECT_EQ(on ? Q::EcMobile : Q::EcConference, ec);
    enabled = !on;
    Q::AgcMode agc = Q::AgcAnalog;
    // (This reading answers the enabled flag; both outputs are filled.)
    EXPECT_EQ(on, voip->getAutomaticGainControlStatus(enabled, agc));
    EXPECT_EQ(on, enabled);
    EXPECT_EQ(on ? Q::AgcDigital : Q::AgcFixed, agc);
    enabled = !on;
    Q::NsLevel ns = Q::NsLow;
    ASSERT_TRUE(voip->getNoiseSuppressionStatus(enabled, ns));
    EXPECT_EQ(on, enabled);
    EXPECT_EQ(on ? Q::NsVeryHigh : Q::NsModerate, ns);
  }
  {
    // The render format reaches the line's video engine; a renderer
    // started through the video facade is the video controller's for its
    // source until the facade stops that source.
    const boost::shared_ptr<tvrq::MeetingClient> core = lobby->getSession().lock()->meetingClient();
    ASSERT_TRUE(core);
    const auto renderFormat = [&] {
      return onIO([&] {
        const auto line = core->getVoIPClient();
        return line && line->videoEngine() ? static_cast<int>(line->videoEngine()->renderFormat())
                                           : -1;
      });
    };
    for (const int format : {static_cast<int>(kvx::ViE::RawFormat::NV12),
                             static_cast<int>(kvx::ViE::RawFormat::ARGB)}) {
      session->video()->setRenderFormat(format);
      EXPECT_EQ(format, renderFormat());
    }
    struct Renderer : tvrq::VideoRenderer {
      using tvrq::VideoRenderer::VideoRenderer;
      void onFrameAvailable(boost::shared_ptr<kvx::ViE::Frame>) override {}
    };
    Renderer first(41), second(42);
    session->video()->startVideoRenderer(&first);
    session->video()->startVideoRenderer(&second);
    EXPECT_EQ(&first, onIO([&] { return core->getRenderer(41); }));
    EXPECT_EQ(&second, onIO([&] { return core->getRenderer(42); }));
    session->video()->stopVideoRenderer(41u);
    EXPECT_EQ(nullptr, onIO([&] { return core->getRenderer(41); }));
    EXPECT_EQ(&second, onIO([&] { return core->getRenderer(42); }));
    session->video()->stopVideoRenderer(42u);
    EXPECT_EQ(nullptr, onIO([&] { return core->getRenderer(42); }));
    // A renderer started, at once stopped and freed while the I/O thread is
    // busy: the start that runs afterwards keeps its pointer for the
    // source read at the call and never touches the freed renderer.
    {
      mctest::IOLatch hold(io);
      std::unique_ptr<Renderer> brief(new Renderer(43));
      session->video()->startVideoRenderer(brief.get());
      session->video()->stopVideoRenderer(brief.get());
      brief.reset();
    }
    EXPECT_EQ(nullptr, onIO([&] { return core->getRenderer(43); }));
  }

  // Leaving: close, stop, release.
  EXPECT_TRUE(session->close());
  EXPECT_TRUE(sbc.waitLine("@1 closed")) << sbc.output();
  session.reset();
  EXPECT_TRUE(client->stop());
  EXPECT_TRUE(client->release());
  client.reset();
  for (size_t i = 0; i < meetingObjects.size(); ++i)
    EXPECT_TRUE(meetingObjects[i].expired()) << i;
  EXPECT_FALSE(kvx::VoIPService::isRunning());
  EXPECT_EQ(nullptr, KVXDesktopCaptureThread::s_globalCaptureThread.load());
}

} // namespace endtoendtest
