// The VoIP controller as the agent of the call line's audio facade: level,
// ringing and device-check reports reach the VoIP delegate unchanged (the
// current one each time), active speakers reach the attendee record, the
// attendee delegate and the registry, and the call's audio switches the
// facade's level announcements.

#include "VoIPController.h"
#include "AttendeesManager.h"
#include "AudioEngine.h"
#include "Log/LogCapture.h"
#include "MeetingAttendee.h"
#include "Support/CoreClientFixture.h"

#include <gtest/gtest.h>

#include <sstream>

namespace voipcontroller_test {

using mctest::CoreTestClient;
using mctest::IoThread;
using meetingtest::CallRecord;

// The recording line with an audio facade bound to no session.
class AudioLine : public mctest::IdLine {
public:
  // Returns the address of a member, so the facade lives exactly as long as the line and callers
  // never own it. The tests drive the same object directly through line->audio.
  kvx::AudioEngine* audioEngine() override { return &audio; }
  kvx::AudioEngine audio{nullptr};
};
using AudioProxy = tvrq::VoIPClientProxyT<AudioLine>;

// Everything that touches the client's objects goes through io.run. The tests read values set by
// reference inside the lambda right after it, so they count on run returning only once the lambda
// has run.
class VoIPController : public ::testing::Test {
protected:
  void SetUp() override {
    client = boost::make_shared<CoreTestClient>(
        &io.io(), [this](tvrq::VoIPClientDelegate* d) -> boost::shared_ptr<kvx::VoIPClient> {
          auto l = boost::make_shared<AudioProxy>(d);
          // Keeps a raw pointer beside the shared one handed to the client, so the tests can reach
          // the facade without prolonging the line's life. It must not be used once the client has
          // let the line go.
          line = l.get();
          return l;
        });
    client->ssRecord = &delegates.record;
    io.run([this] {
      client->createMeetingObjects();
      delegates.installOn(*client);
      client->setAttendeeNotificationsDelegate(&attendee);
      client->setBundledAttendeeNotificationsDelegate(&bundled);
      client->setStarted(true);
      client->setClientId(77);
    });
  }
  // The meeting objects and delegates go on the I/O thread, where they were made. The client
  // itself is released last, on the test's thread.
  void TearDown() override {
    io.run([this] {
      client->destroyMeetingObjects();
      client->destroyDelegates();
    });
    // Runs what the destruction may have left queued while the client still exists.
    io.drain();
    client.reset();
  }
  // Sessions joined with the same nonzero key become one bundle, as 101 and 102 with key 5 do
  // below. The default 0 is for an attendee who stands alone.
  void join(tvrq::types::SessionId id, tvrq::types::AudioKey key = 0) {
    io.run([&] {
      tvrq::MeetingAttendee r(id, "'p" + std::to_string(id) + "'", tvrq::types::CallRole::Speaker,
                              key, tvrq::types::CallOrigin::Private, 1, "", "", 0, false,
                              tvrq::types::MutePolicy::Off, tvrq::types::MutePolicy::Off,
                              tvrq::types::MutePolicy::Off, 0);
      r.setMeetingClient(client);
      client->getAttendeesController()->onAttendeeJoined(r);
    });
  }
  // Asked of the client each time, because destroying and recreating the meeting objects replaces
  // the controller. A test that kept the shared pointer would also keep the old controller alive.
  boost::shared_ptr<tvrq::VoIPController> controller() { return client->getVoIPController(); }
  std::vector<std::string> voipLines() {
    std::vector<std::string> out;
    // rfind with start position 0 can match only at the very beginning, so this is a prefix test
    // that does not search the rest of the line.
    for (const std::string& l : delegates.record.lines())
      if (l.rfind("voip", 0) == 0) out.push_back(l);
    return out;
  }

  IoThread io;
  mctest::DelegateSet delegates;
  meetingtest::RecordingAttendeeDelegate attendee;
  meetingtest::RecordingBundledAttendeeDelegate bundled;
  boost::shared_ptr<CoreTestClient> client;
  AudioLine* line = nullptr;
};

TEST_F(VoIPController, IsTheAgentOfTheAudioFacadeWhileTheObjectsLive) {
  ASSERT_TRUE(controller());
  kvx::AudioEngine::Agent* agent = nullptr;
  io.run([&] { agent = line->audio.agent(); });
  // The cast converts to the Agent base before comparing, since a base subobject need not have the
  // same address as the whole controller.
  EXPECT_EQ(static_cast<kvx::AudioEngine::Agent*>(controller().get()), agent);
  std::ostringstream address;
  // The address is written down while the controller exists, to recognise its destructor's log
  // line later. The shared pointer used here is a temporary, so no reference is left to hold the
  // destructor back.
  address << static_cast<void*>(controller().get());
  LogTest::ScopedCapture capture(Log::EVT);
  io.run([&] { client->destroyMeetingObjects(); });
  EXPECT_FALSE(client->getVoIPController());
  io.run([&] { agent = line->audio.agent(); });
  // The line and its facade outlive the controller, so an agent pointer left in place would
  // dangle.
  EXPECT_EQ(nullptr, agent);
  bool logged = false;
  for (const std::string& t : capture->texts())
    logged |= t == "VoIPController::~VoIPController - " + address.str();
  EXPECT_TRUE(logged);
  // Made again, the new controller is the agent.
  io.run([&] { client->createMeetingObjects(); });
  io.run([&] { agent = line->audio.agent(); });
  EXPECT_EQ(static_cast<kvx::AudioEngine::Agent*>(controller().get()), agent);
}

TEST_F(VoIPController, EventsReachTheVoIPDelegateUnchanged) {
  struct Case {
    std::function<void(tvrq::VoIPController&)> event;
    std::string line;
  };
  // The values are picked to show that nothing is converted on the way: negative numbers keep
  // their sign, flags print as 1 or 0, and 4294967295, the largest 32-bit unsigned value, is
  // neither clamped nor turned into -1.
  const std::vector<Case> cases = {
      {[](tvrq::VoIPController& c) { c.onAudioRingingTerminated(true); },
       "voipAudioRingingTerminated 1"},
      {[](tvrq::VoIPController& c) { c.onAudioRingingTerminated(false); },
       "voipAudioRingingTerminated 0"},
      {[](tvrq::VoIPController& c) { c.onRecordDeviceInitError(-7); },
       "voipRecordDeviceInitError -7"},
      {[](tvrq::VoIPController& c) { c.onSpeechLevelsUpdated(9, 0); },
       "voipSpeechLevelsUpdated 9 0"},
      {[](tvrq::VoIPController& c) { c.onVolumeLevelsUpdated(100, -1); },
       "voipVolumeLevelsUpdated 100 -1"},
      {[](tvrq::VoIPController& c) { c.onPlayoutDeviceChecked(1, 7, false); },
       "voipPlayoutDeviceChecked 1 7 0"},
      // The test sound ended: level 0 with the ended flag.
      {[](tvrq::VoIPController& c) { c.onPlayoutDeviceChecked(1, 0, true); },
       "voipPlayoutDeviceChecked 1 0 1"},
      {[](tvrq::VoIPController& c) { c.onRecordDeviceChecked(0, 4294967295u); },
       "voipRecordDeviceChecked 0 4294967295"},
  };
  for (const Case& c : cases) {
    // Starting each case with an empty record lets the comparison below also catch an event
    // delivered twice or to a second callback.
    delegates.record.clear();
    io.run([&] { c.event(*controller()); });
    EXPECT_EQ(std::vector<std::string>{c.line}, delegates.record.lines()) << c.line;
  }
}

TEST_F(VoIPController, TheFacadesFilteredLevelsComeThrough) {
  io.run([&] {
    // Both announcements start switched off, so without these two calls the facade would have
    // nothing to pass on.
    line->audio.enableSpeechLevelsAnnounce(true);
    line->audio.enableVolumeLevelsAnnounce(true);
    line->audio.onSpeechLevelsUpdated(5, 6);
    line->audio.onSpeechLevelsUpdated(5, 6); // unchanged: not passed on
    // The facade scales 0..255 to percent before its agent sees the values: 255 gives 100, and 128
    // * 100 / 255 is about 50.2, reported as 50.
    line->audio.onVolumeLevelsUpdated(255, 128);
  });
  EXPECT_EQ(
      (std::vector<std::string>{"voipSpeechLevelsUpdated 5 6", "voipVolumeLevelsUpdated 100 50"}),
      voipLines());
}

TEST_F(VoIPController, AReplacedDelegateGetsTheNextEvent) {
  // The client is given a plain pointer to this local, so it has to be replaced before the test
  // body ends; TearDown runs after the local is gone.
  meetingtest::RecordingVoIPDelegate second;
  io.run([&] { controller()->onSpeechLevelsUpdated(1, 2); });
  io.run([&] { client->setVoIPNotificationsDelegate(&second); });
  io.run([&] { controller()->onSpeechLevelsUpdated(3, 4); });
  EXPECT_EQ(std::vector<std::string>{"voipSpeechLevelsUpdated 1 2"}, voipLines());
  EXPECT_EQ(std::vector<std::string>{"voipSpeechLevelsUpdated 3 4"}, second.lines());
  // Without a delegate the event goes nowhere, and nothing breaks.
  io.run([&] { client->setVoIPNotificationsDelegate(nullptr); });
  io.run([&] { controller()->onSpeechLevelsUpdated(5, 6); });
  EXPECT_EQ(1u, second.lines().size());
}

TEST_F(VoIPController, ActiveSpeakersReachTheRecordTheDelegatesAndTheRegistry) {
  join(101, 5);
  join(102, 5); // one person's two sessions: one bundle
  join(103);
  const auto registry = client->getAttendeesManager();
  // The bundle goes by the id of one of its sessions. Letting the other one speak makes the two
  // delegates' lines differ: with bundle 101, the attendee delegate gets "102 15" and the bundled
  // one "101 15".
  const tvrq::types::SessionId bundle = registry->getAbstractAttendee(101)->getId();
  ASSERT_EQ(bundle, registry->getAbstractAttendee(102)->getId());
  // The bundle's other session speaks.
  const tvrq::types::SessionId speaker = bundle == 101 ? 102 : 101;
  // Joining may already have been recorded, and the comparisons below expect the report's lines
  // alone.
  attendee.record().clear();
  bundled.record().clear();
  io.run([&] {
    // A period of one hour keeps the registry's periodic announcement from firing during the test
    // and adding lines of its own.
    registry->setAnnouncePeriodMs(3600 * 1000);
    registry->announceActiveSpeaker(true, true);
    line->audio.enableActiveSpeakerAnnounce(true);
    // One report: the speaker at 15, 103 at 3, 999 (unknown) at 9.
    line->audio.onActiveSpeakerUpdated({{speaker, 15}, {103, 3}, {999, 9}});
  });
  EXPECT_EQ(15u, registry->getAttendee(speaker)->getSpeakerLevel());
  EXPECT_EQ(3u, registry->getAttendee(103)->getSpeakerLevel());
  // The unknown session reaches neither delegate.
  EXPECT_EQ(
      (std::vector<std::string>{"onAttendeeActiveSpeakerUpdated " + std::to_string(speaker) + " 15",
                                "onAttendeeActiveSpeakerUpdated 103 3"}),
      attendee.lines());
  // The registry carries the speaker's level to its bundle.
  EXPECT_EQ(
      (std::vector<std::string>{"onAttendeeActiveSpeakerUpdated " + std::to_string(bundle) + " 15",
                                "onAttendeeActiveSpeakerUpdated 103 3"}),
      bundled.lines());
  EXPECT_EQ(15u, registry->getAbstractAttendee(speaker)->getSpeakerLevel());
  // The whole report reached the registry's speaker tracking: its loudest
  // entry leads the scores.
  bool leads = false;
  // The scores are keyed by session id, so the entry looked for is the speaker's and not its
  // bundle's.
  for (const auto& s : registry->speakerScores())
    leads |= s.first == speaker && s.second > 0;
  EXPECT_TRUE(leads);
}

TEST_F(VoIPController, AnUnknownSessionChangesNothingButTheMapStillReachesTheRegistry) {
  attendee.record().clear();
  bundled.record().clear();
  io.run([&] {
    client->getAttendeesManager()->setAnnouncePeriodMs(3600 * 1000);
    client->getAttendeesManager()->announceActiveSpeaker(true, true);
    // The two overloads take different paths: this one concerns a single attendee and finds none
    // for 555, while the map below carries a whole report to the registry's speaker tracking.
    controller()->onActiveSpeakerUpdated(555, 12);
    controller()->onActiveSpeakerUpdated(std::map<unsigned, int>{{555, 12}});
  });
  EXPECT_TRUE(attendee.lines().empty());
  EXPECT_TRUE(bundled.lines().empty());
  bool seen = false;
  // The tracking does not ask whether an id has joined, so 555 has a score entry although no
  // attendee 555 exists.
  for (const auto& s : client->getAttendeesManager()->speakerScores())
    seen |= s.first == 555;
  EXPECT_TRUE(seen);
}

TEST_F(VoIPController, TheCallsAudioSwitchesTheLevelAnnouncements) {
  // Reads both flags in one run on the I/O thread, after any state change made by an earlier run,
  // so the pair belongs to one moment.
  auto announcing = [&] {
    std::pair<bool, bool> on;
    io.run([&] { on = {line->audio.announceSpeechLevels(), line->audio.announceVolumeLevels()}; });
    return on;
  };
  EXPECT_EQ(std::make_pair(false, false), announcing());
  io.run([&] {
    client->onTransportMediaStateChanged(kvx::VoIPClient::MT_Audio, kvx::VoIPClient::ST_Active);
  });
  EXPECT_EQ(std::make_pair(true, true), announcing());
  // Video or screen sharing leave them.
  io.run([&] {
    client->onTransportMediaStateChanged(kvx::VoIPClient::MT_Video, kvx::VoIPClient::ST_Terminated);
  });
  EXPECT_EQ(std::make_pair(true, true), announcing());
  io.run([&] {
    client->onTransportMediaStateChanged(kvx::VoIPClient::MT_Audio, kvx::VoIPClient::ST_Terminated);
  });
  EXPECT_EQ(std::make_pair(false, false), announcing());
  // Held audio is audio too; the call's end switches them off.
  io.run([&] {
    client->onTransportMediaStateChanged(kvx::VoIPClient::MT_Audio, kvx::VoIPClient::ST_Held);
  });
  EXPECT_EQ(std::make_pair(true, true), announcing());
  // This comes through the call's state, not the audio's: the held audio never reported its own
  // end, so the call's end has to switch both flags off by itself.
  io.run([&] { client->onTransportCallStateChanged(kvx::VoIPClient::ST_Terminated, false); });
  EXPECT_EQ(std::make_pair(false, false), announcing());
}

} // namespace voipcontroller_test
