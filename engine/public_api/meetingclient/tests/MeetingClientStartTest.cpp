// The meeting client's start, call commands and media commands over the
// engine's own call line: a VoIP service with a real event loop whose
// sessions are the engine's, every notice the line hands to the signalling
// engine taken by the test, the line's notice window on a hand-driven clock,
// and the line's events as the signalling layer reports them.

#include "CallLineFixture.h"
#include "ConferenceDescriptor.h"
#include "OLCManager.h"
#include "SIPEngine.h"
#include "SIPNotice.h"
#include "ScreenSharingEngine.h"
#include "Support/CoreClientFixture.h"
#include "VoE/Engine.h"
#include "VoIPClientImpl.h"
#include "VoIPClientProxy.h"
#include "VoIPNotice.h"

#include "Log/Levels.h"
#include "Log/LogCapture.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace mcstarttest {

using Line = kvx::VoIPClient;
using Lines = std::vector<std::string>;
using tvrq::MeetingSessionParameters;

// A baseline that startClient accepts as it stands. Each caller gets its own copy and changes only
// the fields its case is about. The prompt, tone, media, moderator and locale fields keep their
// defaults here, and wsURL is left without a final slash on purpose of the check that the line
// adds one.
MeetingSessionParameters startParameters() {
  MeetingSessionParameters p;
  p.phoneNumber = "100";
  p.meetingId = "200";
  p.wsURL = "wss://sbc.test/ws";
  p.remoteAddress = "bridge.test";
  p.email = "me@test";
  p.callingName = "Me";
  p.userPhoneNumber = "+15550100";
  p.userToken = "tok";
  p.sessionId = 31;
  p.sessionKey = 4242;
  return p;
}

// The voice engine the audio facade asks whether it runs: started without
// the media library for the cases that need audio.
class RunningVoiceEngine {
public:
  // The activation flag is cleared before create(), because create() has to find it already
  // cleared for the engine to come up without the media library.
  RunningVoiceEngine() {
    kvx::VoE::Engine::setActivated(false);
    kvx::VoE::Engine::create();
  }
  // The engine is destroyed while the flag is still cleared, and only then is the flag set back.
  // It is set to true rather than to an earlier value, so two of these objects must not overlap in
  // time.
  ~RunningVoiceEngine() {
    kvx::VoE::Engine::destroy();
    kvx::VoE::Engine::setActivated(true);
  }
};

// The test body runs on its own thread while client and line live on the service's loop. Commands
// and state reads therefore go through onLoop(), and time moves only through advance(). What the
// line sends lands in m_notices, what the client reports lands in the delegates' record, and tests
// compare both as lists of text lines.
class StartOverLine : public ::testing::Test {
protected:
  // The order matters: the client is built on the service's loop, so the service comes first, and
  // clock and sink are in place before makeClient() so that no notice of the new client is timed
  // or delivered elsewhere.
  void SetUp() override {
    service.reset(new calltest::LineService());
    kvx::NoticeClock::install(&clock);
    kvx::SIPEngine::setNoticeSink([this](const kvx::SIPNotice& n) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_notices.push_back(n);
    });
    makeClient();
  }
  // The client goes first, while the loop still runs, since dropClient() does its work there.
  // Moving the clock on by a second then releases what still waits in the notice window, and it is
  // drained into the sink before the sink is removed.
  void TearDown() override {
    dropClient();
    onLoop([this] {
      clock.advance(std::chrono::milliseconds(1000));
      return 0;
    });
    service->drain();
    // The sink holds this fixture's pointer and the installed clock is a member of it, so both are
    // taken out before the fixture is destroyed; otherwise the next notice would reach a dead
    // object.
    kvx::SIPEngine::setNoticeSink(nullptr);
    kvx::NoticeClock::install(nullptr);
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_notices.clear();
    }
    service.reset();
    kvx::OLCManager::cleanup();
  }

  // A client as the session makes it: objects, then delegates.
  void makeClient() {
    // The client keeps pointers into this set, ssRecord among them, and the reset destroys the
    // previous set. An earlier client must therefore have gone through dropClient() before
    // makeClient() is called again.
    delegates.reset(new mctest::DelegateSet());
    onLoop([this] {
      // The factory gives the client a real VoIPClientProxy for its line, so the commands under
      // test run through the engine's own line code instead of a stub.
      client = boost::make_shared<mctest::CoreTestClient>(
          service->ioService(),
          [](tvrq::VoIPClientDelegate* d) -> boost::shared_ptr<kvx::VoIPClient> {
            return boost::make_shared<tvrq::VoIPClientProxy>(d);
          });
      client->ssRecord = &delegates->record;
      client->createMeetingObjects();
      delegates->installOn(*client);
      return 0;
    });
  }
  // Does nothing without a client, so TearDown() may call it after a test that dropped its own. A
  // test may also have called cleanUp() already; it then runs a second time here. The fixture's
  // reference is released on the loop, not on the test's thread.
  void dropClient() {
    if (!client) return;
    onLoop([this] {
      client->armed = nullptr; // the hand-driven wait holds the client
      client->cleanUp();
      client.reset();
      return 0;
    });
    service->drain();
    service->drain();
  }

  // Runs fn on the loop and blocks until its result is there, which is why the task can live on
  // this stack and be posted by reference. Don't call it from a function already on the loop: the
  // posted task would queue behind a caller that is waiting for it. An exception thrown by fn
  // comes out of get() on the test's thread.
  template <class Fn> auto onLoop(Fn fn) -> decltype(fn()) {
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto result = task.get_future();
    boost::asio::post(*service->ioService(), [&task] { task(); });
    return result.get();
  }
  // onLoop() returns once its own function has run, not once the work that function posted has.
  // Helpers that feed the line a state or move the clock call this afterwards, so a test can
  // compare results straight away.
  void drain() {
    service->drain();
    service->drain();
  }
  // To be used inside onLoop(). The result is empty after a cleanUp() without a retained call, so
  // it must not be dereferenced then.
  boost::shared_ptr<kvx::VoIPClient> line() { return client->getVoIPClient(); }
  bool start(const MeetingSessionParameters& p) {
    return onLoop([&] { return client->startClient(p); });
  }
  // A call state of the line's current session as signalling reports it.
  void callState(int state, uint32_t sessionId = 0) {
    // The handler is given the line's current session, so a state of a parked session can't be
    // reported this way; ARetainedLineEndingWhileParked calls the handler itself for that. A
    // sessionId of 0 leaves the attribute out of the notice.
    onLoop([&] {
      kvx::VoIPNotice n;
      n.setAttribute("call_state", state);
      if (sessionId) n.setAttribute("session_id", static_cast<int>(sessionId));
      const auto l = line();
      l->onCallStateChangedHandler(n, l->implementation()->session);
      return 0;
    });
    drain();
  }
  // Reports a media state straight to the line's handler. The pairs in more are added as further
  // attributes, such as the endpoint address and port that go with an active screen sharing.
  void mediaState(int type, int mode, int state,
                  const std::vector<std::pair<std::string, std::string>>& more = {}) {
    onLoop([&] {
      kvx::VoIPNotice n;
      n.setAttribute("media_type", type);
      n.setAttribute("media_mode", mode);
      n.setAttribute("media_state", state);
      for (const auto& a : more)
        n.setAttribute(a.first, a.second);
      line()->onMediaStateChangedHandler(n);
      return 0;
    });
    drain();
  }
  // Walks the call through calling to active. The id becomes the client's own id, so after the
  // default establish() attendee 55 is the own attendee and another id is somebody else.
  void establish(uint32_t id = 55) {
    callState(Line::ST_Calling, id);
    callState(Line::ST_Active, id);
  }
  // The own attendee (or another one) joins with these media flags.
  void join(tvrq::types::SessionId id, tvrq::types::MediaFlags flags) {
    // Hands the attendee directly to the controller. Whether it counts as the own one is decided
    // by comparing id with the client id, which is set by establish(); joining 55 before that
    // would make it a stranger. In flags, 1 stands for audio, 2 for screen sharing and 4 for
    // video.
    onLoop([&] {
      tvrq::MeetingAttendee r(id, "'p" + std::to_string(id) + "'", tvrq::types::CallRole::Speaker,
                              0, tvrq::types::CallOrigin::Private, flags, "", "", 0, false,
                              tvrq::types::MutePolicy::Off, tvrq::types::MutePolicy::Off,
                              tvrq::types::MutePolicy::Off, 0);
      r.setMeetingClient(client);
      r.setLocalAttendee(id == client->getClientId());
      client->getAttendeesController()->onAttendeeJoined(r);
      return 0;
    });
  }
  // The clock moves on the loop, where the line works, and the drain then lets released notices
  // reach the sink. Without the drain a test could look at the list too early.
  void advance(int ms) {
    onLoop([&] {
      clock.advance(std::chrono::milliseconds(ms));
      return 0;
    });
    drain();
  }
  // Returns a copy made under the lock, because the sink may add to the list from the loop while
  // the test walks through its result.
  std::vector<kvx::SIPNotice> notices() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_notices;
  }
  // One line per notice, in the order sent. It begins with a number, as the expectations show: 1
  // for a start, 2 for a hang-up, 4 for media or a resumed start, 5 for hold, 6 for DTMF. Brackets
  // list media as type/mode/-1, with mode 0 for send and receive and 2 for receive only. Requested
  // attributes follow; one that a notice lacks is left out, so "6 dtmf=12#" shows no enable.
  Lines noticeLines(const Lines& attributes = {}) {
    Lines out;
    for (const auto& n : notices())
      out.push_back(calltest::describe(n, attributes));
    return out;
  }
  void clearNotices() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_notices.clear();
  }
  Lines calls() const { return delegates->calls(); }
  void clearCalls() { delegates->record.clear(); }

  std::unique_ptr<calltest::LineService> service;
  // Installed by address as the engine's notice clock, so it has to stay alive until TearDown()
  // installs nullptr.
  calltest::ManualClock clock;
  // Declared before client so that it is destroyed after it, since the client points into this
  // set.
  std::unique_ptr<mctest::DelegateSet> delegates;
  boost::shared_ptr<mctest::CoreTestClient> client;

private:
  // Guards m_notices, which the sink fills and the test's thread reads and clears.
  std::mutex m_mutex;
  std::vector<kvx::SIPNotice> m_notices;
};

// The text must match in full, not in part. A level of 0 accepts an entry of whatever level.
bool logged(LogTest::ScopedCapture& capture, unsigned level, const std::string& text) {
  for (const auto& e : capture->entries())
    if (e.text == text && (level == 0 || e.level == level)) return true;
  return false;
}

class MeetingClientCoreStart : public StartOverLine {};

// The number is phone, meeting, PIN and locale joined by underscores. A moderator's PIN place
// stays even when the PIN is empty, hence "100_200__de-CH" and the trailing underscore of
// "100_200_". An attendee's PIN is dropped: "9" with locale "fr" gives "100_200_fr". Without a
// meeting id only "100" is left. Chat on gives mode 3, chat off gives 2.
TEST_F(MeetingClientCoreStart, DestinationsAndTheCallDescription) {
  const struct {
    const char* name;
    bool moderator;
    const char* pin;
    const char* meeting;
    const char* locale;
    bool chat;
    const char* toNumber;
    unsigned chatMode;
  } rows[] = {
      {"attendee", false, "", "200", "", true, "100_200", 3},
      {"moderator with PIN and locale", true, "4711", "200", "en", false, "100_200_4711_en", 2},
      {"moderator without PIN", true, "", "200", "de-CH", true, "100_200__de-CH", 3},
      {"moderator without PIN or locale", true, "", "200", "", true, "100_200_", 3},
      {"no meeting id", false, "", "", "", false, "100", 2},
      {"attendee with locale", false, "9", "200", "fr", true, "100_200_fr", 3},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    MeetingSessionParameters p = startParameters();
    p.isModerator = r.moderator;
    p.hostPin = r.pin;
    p.meetingId = r.meeting;
    p.locale = r.locale;
    p.chatEnabled = r.chat;
    ASSERT_TRUE(start(p));
    EXPECT_EQ(r.toNumber, onLoop([this] { return client->getDstNumber(); }));
    EXPECT_EQ(std::string("sip:") + r.toNumber + "@bridge.test",
              onLoop([this] { return client->getSipURL(); }));
    const auto sent = notices();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(kvx::SIPNotice::TypeStart, sent[0].type());
    Line::CallInfo info;
    // The start notice carries the call description as one serialized attribute, so it is read
    // back into a CallInfo and compared field by field.
    info.deserialize(sent[0].attribute("info"));
    EXPECT_EQ("wss://sbc.test/ws/", info.sbcURL) << "the line appends the '/'";
    EXPECT_EQ(r.toNumber, info.toNumber);
    EXPECT_EQ("Me", info.userName);
    EXPECT_EQ("me@test", info.userEmail);
    EXPECT_EQ("+15550100", info.userNumber);
    EXPECT_EQ("tok", info.userToken);
    EXPECT_EQ(r.chatMode, info.chatMode);
    EXPECT_EQ(31u, info.sessionId);
    EXPECT_EQ(4242u, info.key);
    // The line's calling number is the e-mail address, not userPhoneNumber, which travels only in
    // the call description as userNumber.
    EXPECT_EQ("me@test", onLoop([this] { return line()->callingNumber(); }));
    EXPECT_EQ("Me", onLoop([this] { return line()->callingName(); }));
    // A started client refuses another start, so every row needs a fresh one. The notices are
    // cleared after the drop, because dropping a client with a call can itself send a hang-up that
    // the next row would count.
    dropClient();
    clearNotices();
    makeClient();
  }
}

TEST_F(MeetingClientCoreStart, PromptsAndTonesReachTheAudioFacade) {
  MeetingSessionParameters p = startParameters();
  p.enableWelcomePrompt = false;
  p.enableRingingTone = true;
  p.ringingTimeoutSec = 30;
  p.enableBusyTone = true;
  p.busyTimeoutSec = 5;
  ASSERT_TRUE(start(p));
  EXPECT_EQ((Lines{"1 welcome_prompt=0 all_prompts=0"}),
            noticeLines({"welcome_prompt", "all_prompts"}))
      << "the ringing tone switches the other prompts off";
  onLoop([this] {
    kvx::AudioEngine* a = line()->audioEngine();
    EXPECT_TRUE(a->announceActiveSpeaker());
    EXPECT_FALSE(a->welcomePromptEnabled());
    EXPECT_TRUE(a->ringingToneEnabled());
    EXPECT_EQ(30u, a->ringingToneTimeout());
    EXPECT_TRUE(a->busyToneEnabled());
    EXPECT_EQ(5u, a->busyToneTimeout());
    client->setWelcomePromptEnable(true);
    EXPECT_TRUE(a->welcomePromptEnabled());
    return 0;
  });
  // The session's start waits the ringing time the facade holds; nobody
  // else comes, so its end is reported.
  establish();
  join(55, 1);
  onLoop([this] {
    client->onSessionStarted();
    return 0;
  });
  // The wait is recorded instead of run: armedMs holds its length, here 30 s as 30000, and
  // expire() ends it by hand. Only the own attendee 55 has joined, so nobody has answered the
  // ringing.
  EXPECT_EQ(30000u, onLoop([this] { return client->armedMs; }));
  clearCalls();
  onLoop([this] {
    client->expire();
    return 0;
  });
  EXPECT_EQ((Lines{"sessionRingingTerminated 0"}), calls());
  // The last other attendee leaves: the busy time of the facade.
  join(56, 1);
  clearCalls();
  onLoop([this] {
    client->getAttendeesController()->onAttendeeLeft(56, false);
    return 0;
  });
  // With 56 gone only the own attendee is left, which arms the second wait: 5 s as 5000. Its end
  // is reported with 1, where the end of the ringing was reported with 0. The check counts that
  // single line, so other reports around the leaving don't disturb it.
  EXPECT_EQ(5000u, onLoop([this] { return client->armedMs; }));
  onLoop([this] {
    client->expire();
    return 0;
  });
  EXPECT_EQ(1u, delegates->record.count("sessionRingingTerminated 1"));
}

// Goes through the same two moments that armed a wait in the test before, the session's start and
// the last other attendee leaving, but with the tones at their defaults. The count of armed waits
// must stay 0.
TEST_F(MeetingClientCoreStart, RingingAndBusyTonesSwitchedOffWaitForNothing) {
  ASSERT_TRUE(start(startParameters()));
  establish();
  join(55, 1);
  join(56, 1);
  onLoop([this] {
    client->onSessionStarted();
    client->getAttendeesController()->onAttendeeLeft(56, false);
    return 0;
  });
  EXPECT_EQ(0, onLoop([this] { return client->arms; }));
}

// The flags add up: 6 is screen sharing (2) and video (4), and 7 adds audio (1). Audio is asked
// for only while a voice engine runs, so flags 1 without one gives a bare "1" and flags 5 without
// one gives only "[4/0/-1]". The call itself is still placed in both cases.
TEST_F(MeetingClientCoreStart, MediaSetsOfTheStartFlags) {
  const struct {
    unsigned flags;
    bool voiceEngine;
    const char* notice;
  } rows[] = {
      {0, true, "1"},
      {1, false, "1"},
      {6, false, "1 [2/0/-1,4/0/-1]"},
      {1, true, "1 [1/0/-1]"},
      {7, true, "1 [1/0/-1,2/0/-1,4/0/-1]"},
      {5, false, "1 [4/0/-1]"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE("flags " + std::to_string(r.flags) + (r.voiceEngine ? " with" : " without") +
                 " a voice engine");
    std::unique_ptr<RunningVoiceEngine> voe;
    if (r.voiceEngine) voe.reset(new RunningVoiceEngine());
    MeetingSessionParameters p = startParameters();
    p.mediaFlags = r.flags;
    ASSERT_TRUE(start(p));
    EXPECT_EQ((Lines{r.notice}), noticeLines());
    // Goes past the notice window, so a media request held back beside the start would show up as
    // a second notice.
    advance(200);
    EXPECT_EQ(1u, notices().size()) << "nothing stayed queued behind the start";
    dropClient();
    // The voice engine is kept until the client has been dropped, so that the client's clean-up
    // still finds it running.
    voe.reset();
    clearNotices();
    makeClient();
  }
}

// The first two rows fail on the form of a value and log only a warning; the last two fail the
// check of the start conditions and log a fault line as well. An underscore or an at sign would
// change how the destination reads: meeting "1_2" would give "100_1_2", which looks like meeting 1
// with one more part.
TEST_F(MeetingClientCoreStart, RefusedStarts) {
  LogTest::ScopedCapture cap(Log::WRN | Log::FLT);
  const struct {
    const char* name;
    std::function<void(MeetingSessionParameters&, tvrq::MeetingClient&)> change;
    const char* fault; // FLT line, if any
    const char* warning;
  } rows[] = {
      {"meeting id with an underscore",
       [](MeetingSessionParameters& p, tvrq::MeetingClient&) { p.meetingId = "1_2"; }, nullptr,
       "MeetingClient: the meeting id is not a number, not started"},
      {"locale with an at sign",
       [](MeetingSessionParameters& p, tvrq::MeetingClient&) { p.locale = "en@x"; }, nullptr,
       "MeetingClient: the locale holds other characters than letters and '-', not started"},
      {"no VoIP delegate",
       [](MeetingSessionParameters&, tvrq::MeetingClient& c) {
         c.setVoIPNotificationsDelegate(nullptr);
       },
       "m_pVoIPNotificationsDelegate should not be equal to 0",
       "MeetingClient didn't start due to invalid startup parameters"},
      {"no border controller",
       [](MeetingSessionParameters& p, tvrq::MeetingClient&) { p.wsURL.clear(); },
       "m_xMeetingSessionParameters.areValidForStart() should not be equal to 0",
       "MeetingClient didn't start due to invalid startup parameters"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // The last two rows expect the same warning, so without clearing the capture the fourth row
    // could pass on the third row's entry.
    cap->clear();
    clearNotices(); // the last row's line stopped its session
    MeetingSessionParameters p = startParameters();
    // The controller's address stands for the whole set of meeting objects. A start that got as
    // far as making objects would leave a different one here.
    const auto objectsBefore = onLoop([this] { return client->getRTNotificationsController(); });
    onLoop([&] {
      r.change(p, *client);
      return 0;
    });
    EXPECT_FALSE(start(p));
    EXPECT_TRUE(notices().empty()) << "no call placed";
    if (r.fault) EXPECT_TRUE(logged(cap, Log::FLT, r.fault));
    EXPECT_TRUE(logged(cap, Log::WRN, r.warning));
    EXPECT_EQ(objectsBefore, onLoop([this] { return client->getRTNotificationsController(); }))
        << "no objects made";
    EXPECT_EQ(p.meetingId,
              onLoop([this] { return client->getMeetingSessionParameters(); }).meetingId)
        << "the parameters are kept";
    EXPECT_TRUE(calls().empty()) << "no delegate called";
    dropClient();
    makeClient();
  }
}

// The running meeting's parameters survive: the stored id stays "200", not "300". This differs
// from a refused first start, after which the refused parameters are the ones stored.
TEST_F(MeetingClientCoreStart, ASecondStartIsRefused) {
  LogTest::ScopedCapture cap(Log::WRN);
  ASSERT_TRUE(start(startParameters()));
  establish();
  clearNotices();
  MeetingSessionParameters other = startParameters();
  other.meetingId = "300";
  EXPECT_FALSE(start(other));
  EXPECT_TRUE(logged(cap, Log::WRN, "MeetingClient started already"));
  EXPECT_TRUE(notices().empty());
  EXPECT_EQ("200", onLoop([this] { return client->getMeetingSessionParameters(); }).meetingId);
}

// Each step yields one report: the line's success answer gives sessionStartInitiated, the calling
// state sessionStarting, and the active state sessionEstablished. The end of the call resets the
// client id to 0 and the started flag, but the line and delegates stay until cleanUp() is called.
TEST_F(MeetingClientCoreStart, EstablishedWithTheOwnIdAndHungUpByTheBridge) {
  ASSERT_TRUE(start(startParameters()));
  onLoop([this] {
    line()->onCallStartedHandler(Line::EC_Success);
    return 0;
  });
  drain();
  establish(55);
  EXPECT_EQ(55u, onLoop([this] { return client->getClientId(); }));
  EXPECT_EQ("200", onLoop([this] { return client->getMeetingId(); }));
  EXPECT_EQ((Lines{"sessionStartInitiated", "sessionStarting", "sessionEstablished"}), calls());
  clearCalls();
  // The bridge ends the call: the line reports the end of its session.
  callState(Line::ST_Disconnecting);
  callState(Line::ST_Terminated);
  EXPECT_EQ((Lines{"sessionTerminatedWithReason ", "sessionCleanUpRequired"}), calls());
  EXPECT_FALSE(onLoop([this] { return client->isStarted(); }));
  EXPECT_EQ(0u, onLoop([this] { return client->getClientId(); }));
  EXPECT_EQ("requested=0, hasCall=0, lines=0",
            onLoop([this] { return client->advancedCallStateText(); }));
  // The application's clean-up: without a retained call the line and the
  // delegates go.
  onLoop([this] {
    client->cleanUp();
    return 0;
  });
  EXPECT_FALSE(onLoop([this] { return bool(client->getVoIPClient()); }));
  EXPECT_EQ(nullptr, onLoop([this] { return client->getSessionNotificationsDelegate(); }));
}

// Follows one call through parking, clean-up, resuming and its final end. In the state text,
// retainCall() sets requested to 1 and lines to 1; resuming turns that into requested 0 and
// hasCall 1 with lines still 1; the final end brings the three back to 0.
TEST_F(MeetingClientCoreStart, ARetainedCallIsKeptReusedAndEnded) {
  ASSERT_TRUE(start(startParameters()));
  establish(55);
  // Taken before the call is parked, so that the resumed start can be shown to use this very
  // session and not a new one.
  const auto parked = onLoop([this] { return line()->implementation()->session; });
  clearNotices();
  EXPECT_TRUE(onLoop([this] { return client->retainCall(); }));
  // Retaining is sent as a hang-up notice marked with retain=1. The end of the session that
  // follows is then reported with the reason "retained" instead of an empty one.
  EXPECT_EQ((Lines{"2 retain=1"}), noticeLines({"retain"}));
  EXPECT_EQ("requested=1, hasCall=0, lines=1",
            onLoop([this] { return client->advancedCallStateText(); }));
  clearCalls();
  callState(Line::ST_Terminated);
  EXPECT_EQ((Lines{"sessionTerminatedWithReason retained", "sessionCleanUpRequired"}), calls());
  EXPECT_TRUE(onLoop([this] { return client->hasAdvancedCall(); }));
  // The clean-up keeps the line and the delegates for the next start.
  const auto kept = onLoop([this] { return client->getVoIPClient(); });
  onLoop([this] {
    client->cleanUp();
    return 0;
  });
  EXPECT_EQ(kept, onLoop([this] { return client->getVoIPClient(); }));
  EXPECT_NE(nullptr, onLoop([this] { return client->getSessionNotificationsDelegate(); }));
  EXPECT_FALSE(onLoop([this] { return bool(client->getRTNotificationsController()); }));

  // The next start on the same client resumes the parked session.
  clearNotices();
  clearCalls();
  ASSERT_TRUE(start(startParameters()));
  EXPECT_TRUE(onLoop([this] { return bool(client->getRTNotificationsController()); }))
      << "new objects for the new session";
  auto sent = notices();
  ASSERT_EQ(1u, sent.size());
  // A resumed call sends no start notice of type 1. It goes out as a type 4 notice with
  // retained_start=1 on the parked session.
  EXPECT_EQ("4 retained_start=1", calltest::describe(sent[0], {"retained_start"}));
  EXPECT_EQ(parked, sent[0].session());
  onLoop([this] {
    line()->onCallStartedHandler(Line::EC_Success);
    return 0;
  });
  drain();
  callState(Line::ST_Active, 55);
  EXPECT_EQ((Lines{"sessionStartInitiated", "sessionEstablished"}), calls());
  EXPECT_EQ("requested=0, hasCall=1, lines=1",
            onLoop([this] { return client->advancedCallStateText(); }))
      << "the line taken over is not counted again";
  EXPECT_EQ(55u, onLoop([this] { return client->getClientId(); }));

  // Leaving keeps the retained call up (no hang-up of it).
  clearNotices();
  EXPECT_TRUE(onLoop([this] { return client->stopActiveCall(); }));
  EXPECT_TRUE(notices().empty()) << "with a retained call nothing is hung up";

  // The resumed call ends: it was the last line, so no retained call is left.
  clearCalls();
  onLoop([this] {
    // The first argument asks for the active call to be hung up and the second for the parked one,
    // as the next test shows with the values swapped. stopActiveCall() just above returned true
    // without sending a thing, so this is the call that really ends it.
    client->hangupCall(true, false);
    return 0;
  });
  EXPECT_EQ((Lines{"2"}), noticeLines());
  callState(Line::ST_Terminated);
  EXPECT_EQ((Lines{"sessionTerminatedWithReason ", "sessionCleanUpRequired"}), calls());
  EXPECT_EQ("requested=0, hasCall=0, lines=0",
            onLoop([this] { return client->advancedCallStateText(); }));
  onLoop([this] {
    client->cleanUp();
    return 0;
  });
  EXPECT_FALSE(onLoop([this] { return bool(client->getVoIPClient()); }))
      << "without the retained call the clean-up drops the line";
}

TEST_F(MeetingClientCoreStart, ARetainedLineEndingWhileParked) {
  ASSERT_TRUE(start(startParameters()));
  establish(55);
  onLoop([this] { return client->retainCall(); });
  callState(Line::ST_Terminated);
  ASSERT_TRUE(onLoop([this] { return client->hasAdvancedCall(); }));
  onLoop([this] {
    client->cleanUp();
    return 0;
  });
  // Parked sessions are the keys of the retained map. An empty map gives a null pointer, so the
  // assertion below fails cleanly instead of reading past the end of the map.
  const auto parked = onLoop([this] {
    const auto& r = line()->implementation()->retained;
    return r.empty() ? boost::shared_ptr<kvx::VoIPSession>() : r.begin()->first;
  });
  ASSERT_TRUE(parked);
  clearNotices();
  clearCalls();
  onLoop([this] {
    client->hangupCall(false, true);
    return 0;
  });
  const auto sent = notices();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(kvx::SIPNotice::TypeStop, sent[0].type());
  EXPECT_EQ(parked, sent[0].session());
  // The parked session is passed explicitly, because callState() would report the state for the
  // line's current session. The retained call's end is reported first, then the client's own end
  // with "retain terminated". No sessionCleanUpRequired follows here; the test calls cleanUp()
  // itself.
  onLoop([&] {
    kvx::VoIPNotice n;
    n.setAttribute("call_state", Line::ST_Terminated);
    line()->onCallStateChangedHandler(n, parked);
    return 0;
  });
  drain();
  EXPECT_EQ((Lines{"sessionRetainedTerminated", "sessionTerminatedWithReason retain terminated"}),
            calls());
  EXPECT_EQ("requested=0, hasCall=0, lines=0",
            onLoop([this] { return client->advancedCallStateText(); }));
  onLoop([this] {
    client->cleanUp();
    return 0;
  });
  EXPECT_FALSE(onLoop([this] { return bool(client->getVoIPClient()); }));
  EXPECT_EQ(nullptr, onLoop([this] { return client->getVideoNotificationsDelegate(); }));
}

class MeetingClientCoreCommands : public StartOverLine {};

TEST_F(MeetingClientCoreCommands, CallCommandsNeedTheEstablishedCall) {
  // With a voice engine running, the refusals of startAudio() and stopAudio() can only come from
  // the missing call. Starting screen sharing is not in the list below, since it is accepted
  // before the call is established.
  std::unique_ptr<RunningVoiceEngine> voe(new RunningVoiceEngine());
  ASSERT_TRUE(start(startParameters()));
  clearNotices();
  onLoop([this] {
    EXPECT_FALSE(client->sendDTMFCommand("1"));
    EXPECT_FALSE(client->toggleMute());
    EXPECT_FALSE(client->toggleHold());
    EXPECT_FALSE(client->startAudio());
    EXPECT_FALSE(client->stopAudio());
    EXPECT_FALSE(client->startVideo(true, false));
    EXPECT_FALSE(client->stopVideo(false));
    EXPECT_FALSE(client->stopScreenSharingMedia());
    return 0;
  });
  // Lets the notice window pass, so a command that returned false but still queued a request would
  // be caught.
  advance(200);
  EXPECT_TRUE(notices().empty());
  EXPECT_TRUE(calls().empty());
}

TEST_F(MeetingClientCoreCommands, DTMFMuteAndHoldRoundTrips) {
  ASSERT_TRUE(start(startParameters()));
  establish(55);
  clearNotices();
  clearCalls();
  EXPECT_TRUE(onLoop([this] { return client->sendDTMFCommand("12#"); }));
  EXPECT_TRUE(onLoop([this] { return client->toggleHold(); }));
  EXPECT_EQ((Lines{"6 dtmf=12#", "5 enable=1"}), noticeLines({"dtmf", "enable"}));
  // The line answers hold through the session; the flag flips then.
  onLoop([this] {
    // toggleHold() only sends the request. isClientOnHold() changes with this answer, and the next
    // toggle relies on it to ask for enable=0. That second request gets no answer here, so the
    // reports hold voipPutOnHold and nothing for its release.
    line()->onCallHeldHandler(Line::EC_Success, true);
    return 0;
  });
  drain();
  EXPECT_TRUE(onLoop([this] { return client->isClientOnHold(); }));
  clearNotices();
  EXPECT_TRUE(onLoop([this] { return client->toggleHold(); }));
  EXPECT_EQ((Lines{"5 enable=0"}), noticeLines({"enable"}));
  // Mute goes through the session's media and comes back as a result.
  EXPECT_TRUE(onLoop([this] { return client->toggleMute(); }));
  drain();
  EXPECT_TRUE(onLoop([this] { return client->isClientMuted(); }));
  EXPECT_TRUE(onLoop([this] { return client->toggleMute(); }));
  drain();
  EXPECT_FALSE(onLoop([this] { return client->isClientMuted(); }));
  // Mute leaves no trace in the notices checked above, so it is read from the newest dispatcher's
  // log: one switch on and one off, which rules out a repeated command.
  auto d = service->muteDispatchers();
  ASSERT_FALSE(d.empty());
  EXPECT_EQ(1u, d.back()->log.count("mute 1"));
  EXPECT_EQ(1u, d.back()->log.count("mute 0"));
  EXPECT_EQ((Lines{"voipPutOnHold", "voipMuted", "voipUnmuted"}), calls());
}

TEST_F(MeetingClientCoreCommands, AudioStartsAndStopsWithARunningVoiceEngine) {
  ASSERT_TRUE(start(startParameters()));
  establish(55);
  clearNotices();
  EXPECT_FALSE(onLoop([this] { return client->startAudio(); })) << "no voice engine";
  EXPECT_FALSE(onLoop([this] { return client->stopAudio(); }));
  advance(200);
  EXPECT_TRUE(notices().empty());
  RunningVoiceEngine voe;
  EXPECT_TRUE(onLoop([this] { return client->startAudio(); }));
  // Requests made within one window can be joined into one notice, as the video test below shows.
  // Passing the window between start and stop makes each go out on its own.
  advance(100);
  EXPECT_TRUE(onLoop([this] { return client->stopAudio(); }));
  advance(100);
  EXPECT_EQ((Lines{"4 [1/0/-1] set_media=1", "4 [1/0/-1] set_media=0"}),
            noticeLines({"set_media"}));
}

// The own attendee's flags hold audio (1), and that is what makes both starts wait. They return
// true although nothing has been sent yet, so true means accepted, not started.
TEST_F(MeetingClientCoreCommands, VideoWaitsForTheWelcomePromptWhileTheOwnAttendeeHasAudio) {
  LogTest::ScopedCapture cap(Log::INF);
  ASSERT_TRUE(start(startParameters()));
  establish(55);
  join(55, 1);
  clearNotices();
  EXPECT_TRUE(onLoop([this] { return client->startVideo(true, false); }));
  EXPECT_TRUE(onLoop([this] { return client->startScreenSharingMedia(false, true); }));
  advance(200);
  EXPECT_TRUE(notices().empty()) << "both wait for the welcome prompt";
  EXPECT_TRUE(logged(cap, Log::INF, "startVideo will be delayed till Welcome prompt played"));
  EXPECT_TRUE(
      logged(cap, Log::INF, "startScreenSharingMedia will be delayed till Welcome prompt played"));
  onLoop([this] {
    // The flag has to be set before startDelayedMedias(), as the starts are held back for as long
    // as the prompt counts as not played. Only the screen sharing asked for force, yet the joined
    // request carries br_force=1 for both media.
    client->setWelcomePlayed(true);
    client->startDelayedMedias();
    return 0;
  });
  advance(100);
  EXPECT_EQ((Lines{"4 [2/2/-1,4/0/-1] set_media=1 br_force=1"}),
            noticeLines({"set_media", "br_force"}))
      << "video as presenter (send and receive), screen sharing as viewer (receive only), "
         "in one request";
  clearNotices();
  // Again as the last start asked, without force; then the stop.
  EXPECT_TRUE(onLoop([this] { return client->startVideo(); }));
  advance(100);
  EXPECT_TRUE(onLoop([this] { return client->stopVideo(false); }));
  advance(100);
  EXPECT_TRUE(onLoop([this] { return client->stopScreenSharingMedia(); }));
  advance(100);
  EXPECT_EQ((Lines{"4 [4/0/-1] set_media=1 br_force=0", "4 [4/0/-1] set_media=0 br_force=0",
                   "4 [2/0/-1] set_media=0 br_force=0"}),
            noticeLines({"set_media", "br_force"}));
  // The line has reported no end of the screen sharing, so the stop still counts as under way.
  EXPECT_TRUE(onLoop([this] { return client->isScreenSharingMediaTerminating(); }));
}

// The right is taken only when three things hold together: the client is a moderator, the flag is
// passed, and speakers may still use video. Each of the last three rows breaks exactly one of
// them, and stopVideo() returns true in every row.
TEST_F(MeetingClientCoreCommands, AModeratorsVideoStopCanTakeTheSpeakersVideoRight) {
  const struct {
    const char* name;
    bool moderator;
    bool flag;
    bool speakersHaveVideo;
    bool proposed;
  } rows[] = {
      {"moderator, flag, speakers with video", true, true, true, true},
      {"moderator without the flag", true, false, true, false},
      {"speakers without video already", true, true, false, false},
      {"not a moderator", false, true, true, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    MeetingSessionParameters p = startParameters();
    p.isModerator = r.moderator;
    p.hostPin = "4711";
    ASSERT_TRUE(start(p));
    establish(55);
    onLoop([&] {
      tvrq::GroupState speakers;
      speakers.role = tvrq::types::CallRole::Speaker;
      speakers.videoAllowed = r.speakersHaveVideo;
      client->getGroupDescriptor()->updateGroup(speakers);
      return 0;
    });
    clearNotices();
    EXPECT_TRUE(onLoop([&] { return client->stopVideo(r.flag); }));
    advance(100);
    Lines rt;
    // The stop also sends its media request, so only real-time messages are picked out for the
    // comparison.
    for (const auto& n : notices())
      if (n.type() == kvx::SIPNotice::TypeRTMessage) rt.push_back(n.attribute("msg"));
    EXPECT_EQ(r.proposed ? Lines{"VIDEO-PROPOSAL-GROUP 1 False Speaker"} : Lines{}, rt);
    dropClient();
    clearNotices();
    makeClient();
  }
}

// The camera switch turned while its last start or stop is still under way
// (the bridge has not yet changed the own media flags): the new state is
// what goes out, and a start still waiting for the welcome prompt is
// dropped by the stop that follows it.
TEST_F(MeetingClientCoreCommands, TheCameraSwitchWinsOverAStartOrStopUnderWay) {
  // Start goes out as receive only (mode 2), stop with mode 0. In the first row the own flags
  // still show video (5) when "on" follows "off", yet a start is sent. In the second, the first
  // "off" sends nothing because no video runs, and the later "off" sends a stop although the flags
  // still say 1. In the third, the waiting start is gone by the time the prompt has played, so
  // only the stop is seen.
  const std::string kOn = "4 [4/2/-1] set_media=1", kOff = "4 [4/0/-1] set_media=0";
  const struct {
    const char* name;
    bool welcomePlayed;
    tvrq::types::MediaFlags flags; // the own media flags at the start
    Lines steps;                   // on, off, flags N, welcome
    Lines sent;
  } rows[] = {
      {"on again while the stop is under way",
       true,
       1 | 4,
       {"off", "on", "flags 1", "flags 5", "off"},
       {kOff, kOn, kOff}},
      {"off again while the start is under way",
       true,
       1,
       {"off", "on", "off", "flags 5", "flags 1", "on"},
       {kOn, kOff, kOn}},
      {"off while the start waits for the welcome prompt",
       false,
       1,
       {"off", "on", "off", "welcome"},
       {kOff}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_TRUE(start(startParameters()));
    establish(55);
    // The flags include audio in each row, so the start waits for the prompt exactly when
    // welcomePlayed is false.
    join(55, r.flags);
    onLoop([&] {
      client->setWelcomePlayed(r.welcomePlayed);
      return 0;
    });
    clearNotices();
    for (const std::string& step : r.steps) {
      onLoop([&] {
        const auto video = client->getVideoController();
        if (step == "on") {
          video->enableVideo();
        } else if (step == "off") {
          video->disableVideo(false);
        } else if (step == "welcome") {
          client->setWelcomePlayed(true);
          client->startDelayedMedias();
        } else {
          // This plays the bridge's part: the own flags change only in a "flags N" step. The
          // number begins at the seventh character, so "flags 5" gives 5.
          client->getAttendeesController()->onAttendeeMediaChanged(
              55, static_cast<unsigned>(std::stoul(step.substr(6))));
        }
        return 0;
      });
      // Passing the window after every step keeps a start and the stop after it in separate
      // notices, so the expected list shows their order.
      advance(100);
    }
    EXPECT_EQ(r.sent, noticeLines({"set_media"}));
    dropClient();
    clearNotices();
    makeClient();
  }
}

TEST_F(MeetingClientCoreCommands, WithoutAudioMediaGoAtOnceAndScreenSharingNeedsOnlyTheLine) {
  ASSERT_TRUE(start(startParameters()));
  clearNotices();
  // Before the call is established: only the screen-sharing start goes.
  EXPECT_TRUE(onLoop([this] { return client->startScreenSharingMedia(true, false); }));
  EXPECT_FALSE(onLoop([this] { return client->startVideo(false, false); }));
  establish(55);
  // The own attendee joins with video only (4). Without audio there is no prompt to wait for, so
  // the video start goes out although the prompt was never marked as played.
  join(55, 4);
  EXPECT_TRUE(onLoop([this] { return client->startVideo(false, false); }));
  advance(200);
  EXPECT_EQ((Lines{"4 [2/0/-1] set_media=1", "4 [4/2/-1] set_media=1"}), noticeLines({"set_media"}))
      << "the screen sharing waited on the line while calling; the video as viewer";
}

TEST_F(MeetingClientCoreCommands, TheScreenSharingAgentFollowsConferenceAndMedia) {
  ASSERT_TRUE(start(startParameters()));
  establish(55);
  // Reads the engine's agent on the loop as a plain pointer, which the checks compare with the
  // client's screen-sharing controller or with nullptr.
  const auto agentIs = [this] {
    return onLoop([this]() -> kvx::ScreenSharingEngine::Agent* {
      return line()->screenSharingEngine()->agent();
    });
  };
  const auto controller = [this] {
    return onLoop([this]() -> kvx::ScreenSharingEngine::Agent* {
      return client->getScreenSharingController().get();
    });
  };
  onLoop([this] {
    client->startScreenSharingAgent();
    return 0;
  });
  EXPECT_EQ(nullptr, agentIs()) << "no conference number yet";
  // A conference number beyond 32 bits, as the bridge gives them, reaches
  // the engine whole (it names its conference by it).
  LogTest::ScopedCapture cap(Log::EVT);
  onLoop([this] {
    // The number is above 4294967295, the largest 32-bit value. Cut to 32 bits it would be logged
    // as 4106810228, and the search for the full digits below would fail.
    client->getConferenceDescriptor()->setConferenceNumber(987654321012ull);
    client->startScreenSharingAgent();
    return 0;
  });
  EXPECT_EQ(controller(), agentIs());
  bool whole = false;
  for (const auto& t : cap->texts())
    whole =
        whole || (t.find("SSE: setAgent(") == 0 && t.find(", 987654321012)") != std::string::npos);
  EXPECT_TRUE(whole);
  // The end of the screen-sharing media lets it go.
  mediaState(Line::MT_ScreenSharing, Line::MM_SendRecv, Line::ST_Active,
             {{"endpoint_address", "127.0.0.1"}, {"endpoint_port", "9"}});
  mediaState(Line::MT_ScreenSharing, Line::MM_SendRecv, Line::ST_Terminated);
  EXPECT_EQ(nullptr, agentIs());
  onLoop([this] {
    client->startScreenSharingAgent();
    return 0;
  });
  EXPECT_EQ(controller(), agentIs());
  // The session's end lets it go too.
  callState(Line::ST_Terminated);
  EXPECT_EQ(nullptr, agentIs());
  onLoop([this] {
    client->startScreenSharingAgent();
    return 0;
  });
  // Clean-up lets it go before the controller does.
  onLoop([this] {
    client->destroyMeetingObjects();
    return 0;
  });
  EXPECT_EQ(nullptr, agentIs());
}

} // namespace mcstarttest
