// The meeting client's start checks and destination, the session's start
// and termination, clean-up, what it does with each call-line event (through
// the proxy's callbacks), the ringing waits on a hand-driven timer, the
// welcome gate, and its state queries, also read on another thread.

#include "AttendeesManager.h"
#include "ConferenceDescriptor.h"
#include "MeetingClient.h"
#include "Support/CoreClientFixture.h"

#include "Log/Levels.h"
#include "Log/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace mccoretest {

using Lines = std::vector<std::string>;
using kvx::VoIPClient;
using mctest::CoreClient;
using mctest::IoThread;
using tvrq::MeetingSessionParameters;

// Looks for an entry whose whole text is equal, unlike countText(), which accepts a part of one.
bool hasText(LogTest::ScopedCapture& capture, const std::string& text) {
  for (const auto& e : capture->entries())
    if (e.text == text) return true;
  return false;
}

// Counts matching entries, not occurrences: an entry that holds the part twice adds one. Entries
// that the logger folded into a repeat count are therefore not counted one by one.
size_t countText(LogTest::ScopedCapture& capture, const std::string& part) {
  size_t n = 0;
  for (const auto& e : capture->entries())
    n += e.text.find(part) != std::string::npos;
  return n;
}

// Parameters that pass the start check once all delegates are installed. Tests change single
// fields of the returned copy, so a different outcome can be put down to that field.
MeetingSessionParameters validParameters() {
  MeetingSessionParameters p;
  p.phoneNumber = "100";
  p.meetingId = "200";
  p.wsURL = "wss://sbc.example/ws";
  p.remoteAddress = "bridge.example";
  return p;
}

// The io thread is declared before the client because the client is built on it. Members are
// destroyed in reverse order, so the client also goes first at the end; swapping the two lines
// would break both.
class MeetingClientCore : public ::testing::Test {
protected:
  IoThread io;
  CoreClient c{io};
};

// The two arrays run in parallel: names[i] is the member that the log must name after clear[i] has
// emptied its slot. A new delegate needs an entry at the same index in both, and the loop bound of
// 12 raised.
TEST_F(MeetingClientCore, ReadyToStartNamesTheFirstMissingDelegate) {
  const char* names[] = {"m_pSessionNotificationsDelegate",
                         "m_pScreenSharingNotificationsDelegate",
                         "m_pVoIPNotificationsDelegate",
                         "m_pAttendeeNotificationsDelegate",
                         "m_pBundledAttendeeNotificationsDelegate",
                         "m_pChatNotificationsDelegate",
                         "m_pRawRTMessageNotificationsDelegate",
                         "m_pSpeakerNotificationsDelegate",
                         "m_pRecordingBroadcasterNotificationsDelegate",
                         "m_pPresentationBroadcasterNotificationsDelegate",
                         "m_pSPCRecordingNotificationsDelegate",
                         "m_pVideoNotificationsDelegate"};
  auto& d = c.delegates;
  // Each setter's slot cleared in turn, in the order they are tested.
  const std::function<void(tvrq::MeetingClient&)> clear[] = {
      [](tvrq::MeetingClient& m) { m.setSessionNotificationsDelegate(nullptr); },
      [](tvrq::MeetingClient& m) { m.setScreenSharingNotificationsDelegate(nullptr); },
      [](tvrq::MeetingClient& m) { m.setVoIPNotificationsDelegate(nullptr); },
      [](tvrq::MeetingClient& m) { m.setAttendeeNotificationsDelegate(nullptr); },
      [](tvrq::MeetingClient& m) { m.setBundledAttendeeNotificationsDelegate(nullptr); },
      [](tvrq::MeetingClient& m) { m.setChatNotificationsDelegate(nullptr); },
      [](tvrq::MeetingClient& m) { m.setRawRTMessageNotificationsDelegate(nullptr); },
      [](tvrq::MeetingClient& m) { m.setSpeakerNotificationsDelegate(nullptr); },
      [](tvrq::MeetingClient& m) { m.setBroadcasterRecordingNotificationsDelegate(nullptr); },
      [](tvrq::MeetingClient& m) { m.setBroadcasterPresentationNotificationsDelegate(nullptr); },
      [](tvrq::MeetingClient& m) { m.setSPCRecordingNotificationsDelegate(nullptr); },
      [](tvrq::MeetingClient& m) { m.setVideoNotificationsDelegate(nullptr); },
  };
  c.onIo([&] { c.client->setMeetingSessionParameters(validParameters()); });
  for (size_t i = 0; i < 12; ++i) {
    LogTest::ScopedCapture capture(Log::FLT);
    bool ready = true;
    c.onIo([&] {
      // Installing the full set first restores the slot that the previous round cleared, so
      // exactly one delegate is missing in each round and one log line is expected.
      d.installOn(*c.client);
      clear[i](*c.client);
      ready = c.client->isReadyToStart();
    });
    EXPECT_FALSE(ready) << names[i];
    EXPECT_EQ((Lines{std::string(names[i]) + " should not be equal to 0"}), capture->texts());
  }
  // This capture covers both the successful check and the one with bad parameters. The single line
  // expected at the end therefore also shows that the successful check logged nothing.
  LogTest::ScopedCapture capture(Log::FLT);
  bool ready = false;
  c.onIo([&] {
    d.installOn(*c.client);
    ready = c.client->isReadyToStart();
  });
  EXPECT_TRUE(ready);
  MeetingSessionParameters noSbc = validParameters();
  // With every delegate in place, the empty address leaves the parameter check as the only one
  // that can fail.
  noSbc.wsURL.clear();
  c.onIo([&] {
    c.client->setMeetingSessionParameters(noSbc);
    ready = c.client->isReadyToStart();
  });
  EXPECT_FALSE(ready);
  EXPECT_EQ((Lines{"m_xMeetingSessionParameters.areValidForStart() should not be equal to 0"}),
            capture->texts());
}

// The parts are joined with underscores: phone number, meeting id if there is one, PIN for a
// moderator, locale if there is one. A moderator's PIN keeps its place even when empty, so "100",
// "200", no PIN and "en" give "100_200__en". Anyone else's PIN is left out: the third row holds
// 4711 but gives "100_200_en".
TEST_F(MeetingClientCore, DestinationParts) {
  const struct {
    const char* phone;
    const char* meeting;
    bool moderator;
    const char* pin;
    const char* locale;
    const char* dst;
  } cases[] = {
      {"100", "200", false, "", "", "100_200"},
      {"100", "", false, "", "", "100"},
      {"100", "200", false, "4711", "en", "100_200_en"},
      {"100", "200", true, "4711", "en", "100_200_4711_en"},
      {"100", "200", true, "", "en", "100_200__en"},
      {"100", "200", true, "", "", "100_200_"},
      {"100", "", true, "host", "", "100_host"},
  };
  for (const auto& k : cases) {
    MeetingSessionParameters p = validParameters();
    p.phoneNumber = k.phone;
    p.meetingId = k.meeting;
    p.isModerator = k.moderator;
    p.hostPin = k.pin;
    p.locale = k.locale;
    std::string dst, sip;
    c.onIo([&] {
      c.client->setMeetingSessionParameters(p);
      dst = c.client->getDstNumber();
      sip = c.client->getSipURL();
    });
    EXPECT_EQ(k.dst, dst);
    EXPECT_EQ("sip:" + std::string(k.dst) + "@bridge.example", sip);
  }
}

// A meeting id may be empty or made of digits, and a locale may hold letters and a hyphen. An
// underscore is refused because it separates the parts: the meeting id "1_2" would read as two of
// them. The at sign is refused too, since it ends the user part of the SIP address built from the
// destination.
TEST_F(MeetingClientCore, DestinationPartsCannotCarryMore) {
  const struct {
    const char* meeting;
    const char* locale;
    bool safe;
  } cases[] = {
      {"200", "en", true},    {"", "", true},         {"0123456789", "en-US", true},
      {"1_2", "", false},     {"12a", "", false},     {"1 2", "", false},
      {"200", "en@x", false}, {"200", "en_x", false}, {"200", "de.x", false},
      {"200", "en x", false},
  };
  for (const auto& k : cases) {
    LogTest::ScopedCapture capture(Log::WRN);
    MeetingSessionParameters p = validParameters();
    p.meetingId = k.meeting;
    p.locale = k.locale;
    EXPECT_EQ(k.safe, tvrq::MeetingClient::hasSafeDestination(p)) << k.meeting << "|" << k.locale;
    // A refused destination leaves exactly one warning and an accepted one leaves none, so a
    // refusal can be found in the log.
    EXPECT_EQ(k.safe ? 0u : 1u, capture->entries().size()) << k.meeting << "|" << k.locale;
  }
}

TEST_F(MeetingClientCore, SessionStartsAndEndsOnce) {
  c.establish();
  c.clearCalls();
  c.onIo([&] { c.client->onSessionStarted(); });
  c.onIo([&] { c.client->onSessionRestarted(); });
  EXPECT_EQ((Lines{"sessionStarting", "sessionStarted", "sessionRestarted"}), c.calls());
  c.clearCalls();
  // Marks screen sharing as running, so that the termination has something to stop; the count of
  // "ss stopScreenSharing 0" below depends on it.
  c.ss()->active = true;
  std::string state;
  // The state text is read in the same io task as the event, so it shows the counters right after
  // the termination, before any other task can run.
  c.onIo([&] {
    c.line->onCallStateChanged(VoIPClient::State(7), false);
    state = c.client->advancedCallStateText();
  });
  // Capturing stops, and the running screen sharing without notice.
  EXPECT_EQ(1u, c.delegates.record.count("ss stopCapturing"));
  EXPECT_EQ(1u, c.delegates.record.count("ss stopScreenSharing 0"));
  // One line, not retained: the empty reason, then the clean-up request.
  EXPECT_EQ((Lines{"sessionTerminatedWithReason ", "sessionCleanUpRequired"}), c.calls());
  EXPECT_EQ("requested=0, hasCall=0, lines=0", state);
  // These start out as the opposite of what is expected, so a query that failed to write its
  // result would fail the test. Most tests here set up their locals in this way.
  bool started = true;
  unsigned attendees = 1;
  c.onIo([&] {
    started = c.client->isStarted();
    attendees = c.client->getAttendeesManager()->getAttendeesCount(-2);
  });
  EXPECT_FALSE(started);
  EXPECT_EQ(0u, attendees);
  // A late conference description is ignored.
  LogTest::ScopedCapture capture(Log::WRN);
  c.clearCalls();
  c.onIo([&] {
    c.client->onSessionStarted();
    c.client->onSessionRestarted();
  });
  EXPECT_TRUE(c.calls().empty());
  // The logger folds the second, identical line into a repeat count.
  EXPECT_EQ(1u,
            countText(capture, "Ignore SESSION_STARTED because session was terminated already"));
}

// Clean-up drops the call line, the delegates and the meeting objects, and puts the connection
// method back to 1, the value a fresh client reports. The attribute cache then answers 0xFFFFFFFF,
// which stands for no cached value.
TEST_F(MeetingClientCore, CleanUpWithoutARetainedCallDropsLineAndDelegates) {
  c.establish();
  c.onIo([&] { c.client->cleanUp(); });
  bool anyDelegate = true, anyObject = true, line = true;
  unsigned method = 0;
  uint32_t cached = 0;
  c.onIo([&] {
    auto& m = *c.client;
    anyDelegate = m.getSessionNotificationsDelegate() || m.getVoIPNotificationsDelegate() ||
                  m.getAttendeeNotificationsDelegate() || m.getVideoNotificationsDelegate() ||
                  m.getSPCRecordingNotificationsDelegate();
    anyObject = m.getAttendeesManager() || m.getRTNotificationsController() ||
                m.getRawRTMessagesController() || m.getConferenceDescriptor();
    line = static_cast<bool>(m.getVoIPClient());
    method = m.getVoIPConnectionMethod();
    cached = m.getCachedAttribute(tvrq::types::ConferenceAttributeType(1));
  });
  EXPECT_FALSE(anyDelegate);
  EXPECT_FALSE(anyObject);
  EXPECT_FALSE(line);
  EXPECT_EQ(1u, method);
  EXPECT_EQ(0xFFFFFFFFu, cached);
  // A second clean-up finds nothing to do.
  c.onIo([&] { c.client->cleanUp(); });
}

// Result codes, call states and the retained line through the proxy.

class VoIPClientProxyEvents : public MeetingClientCore {
protected:
  // Gives the delegate calls caused by f alone: earlier ones are cleared first, and onIo() returns
  // only after f has run. Calls to the screen-sharing controller are left out; afterAll() includes
  // them. Work that f merely queues on the io thread may run later, so tests that depend on it
  // call io.drain().
  std::vector<std::string> after(std::function<void()> f) {
    c.clearCalls();
    c.onIo(f);
    return c.calls();
  }
  std::vector<std::string> afterAll(std::function<void()> f) {
    c.clearCalls();
    c.onIo(f);
    return c.callsWithScreenSharing();
  }
};

// The events share their code numbers, but each accepts its own set. Code 6 is a failed mute yet
// unexpected for hold and DTMF, 7 is a failed hold yet unexpected for mute, 8 belongs to DTMF, and
// 9 to messages, where it is accepted without a report. Code 3 is a failure for hold but
// unexpected for a start.
TEST_F(VoIPClientProxyEvents, ResultCodeTable) {
  using EC = VoIPClient::ErrorCode;
  auto line = [this] { return c.line; };
  const struct {
    const char* name;
    std::function<void(int)> fire;
    int code;
    Lines calls;
    const char* unexpected; // the WRN line's operation, or null
  } cases[] = {
      {"started 1",
       [&](int k) { line()->onCallStarted(EC(k)); },
       1,
       {"sessionStartInitiated"},
       nullptr},
      {"started 2", [&](int k) { line()->onCallStarted(EC(k)); }, 2, {}, nullptr},
      {"started 3",
       [&](int k) { line()->onCallStarted(EC(k)); },
       3,
       {},
       "MeetingClient::onTransportCallStarted"},
      {"started 5",
       [&](int k) { line()->onCallStarted(EC(k)); },
       5,
       {"sessionStartFailed 5", "sessionTerminatedWithReason ", "sessionCleanUpRequired"},
       nullptr},
      {"started 10",
       [&](int k) { line()->onCallStarted(EC(k)); },
       10,
       {"sessionStartFailed 10", "sessionTerminatedWithReason ", "sessionCleanUpRequired"},
       nullptr},
      {"started 11",
       [&](int k) { line()->onCallStarted(EC(k)); },
       11,
       {"sessionStartFailed 11", "sessionTerminatedWithReason ", "sessionCleanUpRequired"},
       nullptr},
      {"hung up 1", [&](int k) { line()->onCallHungUp(EC(k)); }, 1, {"sessionEnded"}, nullptr},
      {"hung up 4",
       [&](int k) { line()->onCallHungUp(EC(k)); },
       4,
       {},
       "MeetingClient::onTransportCallHungUp"},
      {"muted 2",
       [&](int k) { line()->onCallMuted(EC(k)); },
       2,
       {},
       "MeetingClient::onTransportCallMuted"},
      {"muted 6",
       [&](int k) { line()->onCallMuted(EC(k)); },
       6,
       {"voipMuteChangeFailed 6"},
       nullptr},
      {"muted 7",
       [&](int k) { line()->onCallMuted(EC(k)); },
       7,
       {},
       "MeetingClient::onTransportCallMuted"},
      {"muted 11",
       [&](int k) { line()->onCallMuted(EC(k)); },
       11,
       {"voipMuteChangeFailed 11"},
       nullptr},
      {"held 6",
       [&](int k) { line()->onCallHeld(EC(k)); },
       6,
       {},
       "MeetingClient::onTransportCallHeld"},
      {"held 7", [&](int k) { line()->onCallHeld(EC(k)); }, 7, {"voipHoldChangeFailed 7"}, nullptr},
      {"held 3", [&](int k) { line()->onCallHeld(EC(k)); }, 3, {"voipHoldChangeFailed 3"}, nullptr},
      {"dtmf 1", [&](int k) { line()->onDTMFSent(EC(k)); }, 1, {"voipDTMFSent"}, nullptr},
      {"dtmf 8", [&](int k) { line()->onDTMFSent(EC(k)); }, 8, {"voipDTMFSendFailed 8"}, nullptr},
      {"dtmf 6",
       [&](int k) { line()->onDTMFSent(EC(k)); },
       6,
       {},
       "MeetingClient::onTransportDTMFSent"},
      {"message 9", [&](int k) { line()->onMessageSent(EC(k)); }, 9, {}, nullptr},
      {"message 2",
       [&](int k) { line()->onMessageSent(EC(k)); },
       2,
       {},
       "MeetingClient::onTransportMessageSent"},
  };
  // Delegate calls and log lines are captured per row, but the client is the same throughout and
  // no call is established, so whatever state a row changes is carried into the next.
  for (const auto& k : cases) {
    LogTest::ScopedCapture capture(Log::WRN);
    EXPECT_EQ(k.calls, after([&] { k.fire(k.code); })) << k.name;
    // A row without an operation name expects no warning at all. With one, the whole line must
    // match: "muted 7" needs "MeetingClient::onTransportCallMuted(iCode): unexpected iCode = 7".
    const Lines expected = k.unexpected
                               ? Lines{std::string(k.unexpected) +
                                       "(iCode): unexpected iCode = " + std::to_string(k.code)}
                               : Lines{};
    EXPECT_EQ(expected, capture->texts()) << k.name;
  }
}

TEST_F(VoIPClientProxyEvents, MuteAndHoldFlipOnSuccessOnly) {
  using EC = VoIPClient::ErrorCode;
  c.establish();
  bool muted = true, held = true;
  // A success code does not say which state was reached, so the client flips its own flag each
  // time: three successes give muted, unmuted, muted. An extra or a lost success would leave the
  // flag the wrong way round.
  EXPECT_EQ((Lines{"voipMuted", "voipUnmuted", "voipMuted"}), after([&] {
              for (int i = 0; i < 3; ++i)
                c.line->onCallMuted(EC(1));
            }));
  EXPECT_EQ((Lines{"voipMuteChangeFailed 4"}), after([&] { c.line->onCallMuted(EC(4)); }));
  EXPECT_EQ((Lines{"voipPutOnHold", "voipPutOffHold"}), after([&] {
              c.line->onCallHeld(EC(1));
              c.line->onCallHeld(EC(1));
            }));
  c.onIo([&] {
    muted = c.client->isClientMuted();
    held = c.client->isClientOnHold();
  });
  // Still muted after the third flip, since the failure with code 4 changed nothing. Hold was
  // flipped twice and is off again.
  EXPECT_TRUE(muted);
  EXPECT_FALSE(held);
}

// State 1 reports the start, 4 the established call and 5 congestion. States 0, 2 and 6 pass
// without a delegate call, and so does 3, which leaves a log line as unexpected.
TEST_F(VoIPClientProxyEvents, CallStates) {
  using S = VoIPClient::State;
  LogTest::ScopedCapture capture(Log::WRN | Log::INF | Log::EVT);
  EXPECT_EQ((Lines{"sessionStarting"}), after([&] { c.line->onCallStateChanged(S(1), false); }));
  EXPECT_EQ(Lines{}, after([&] {
              for (int s : {0, 2, 6})
                c.line->onCallStateChanged(S(s), false);
            }));
  EXPECT_EQ(Lines{}, after([&] { c.line->onCallStateChanged(S(3), false); }));
  EXPECT_TRUE(hasText(capture, "MeetingClient::onTransportCallStateChanged(iState): unexpected "
                               "iState = 3"));
  tvrq::types::SessionId before = 1, id = 0;
  c.onIo([&] { before = c.client->getClientId(); });
  // The own id is known only from this state on: 0 before, 77 after. The second argument says that
  // the call was retained before; it appears in the log, and the delegate is told
  // "sessionEstablished" all the same.
  EXPECT_EQ((Lines{"sessionEstablished"}), after([&] { c.line->onCallStateChanged(S(4), true); }));
  c.onIo([&] { id = c.client->getClientId(); });
  EXPECT_EQ(0u, before);
  EXPECT_EQ(77u, id);
  EXPECT_TRUE(hasText(capture, "[tvrq][meetingclient] clientId = 77"));
  EXPECT_TRUE(hasText(capture, "MeetingClient::onTransportCallStateChanged iState = 4, "
                               "retainedBefore=1"));
  EXPECT_EQ((Lines{"sessionCongested"}), after([&] { c.line->onCallStateChanged(S(5), false); }));
}

TEST_F(VoIPClientProxyEvents, LinesCountedAcrossEstablishAndEnd) {
  using S = VoIPClient::State;
  std::string state;
  auto dump = [&] {
    c.onIo([&] { state = c.client->advancedCallStateText(); });
    return state;
  };
  c.onIo([&] { c.line->onCallStateChanged(S(4), false); });
  EXPECT_EQ("requested=0, hasCall=0, lines=1", dump());
  // A line taken over from a retained call is not counted again.
  c.onIo([&] { c.line->onCallStateChanged(S(4), true); });
  EXPECT_EQ("requested=0, hasCall=0, lines=1", dump());
  c.onIo([&] { c.line->onCallStateChanged(S(7), false); });
  EXPECT_EQ("requested=0, hasCall=0, lines=0", dump());
  // The retained line's own end.
  EXPECT_EQ(Lines{}, after([&] { c.line->onRetainedCallStateChanged(S(4)); }));
  LogTest::ScopedCapture capture(Log::WRN);
  // The end of a retained line has its own two reports and, unlike the end of an active call, asks
  // for no clean-up.
  EXPECT_EQ((Lines{"sessionRetainedTerminated", "sessionTerminatedWithReason retain terminated"}),
            after([&] { c.line->onRetainedCallStateChanged(S(7)); }));
  EXPECT_EQ((Lines{"MeetingClient::onTransportRetainedCallStateChanged(iState): iState = 7"}),
            capture->texts());
  // The retained line's end takes one off the count without stopping at zero. State 7 had already
  // brought the count from 1 to 0 here, so it ends at -1.
  EXPECT_EQ("requested=0, hasCall=0, lines=-1", dump());
}

// The same event has three outcomes depending on when it comes: before the call is established it
// only marks the screen-sharing media as terminating, during the call it ends the session, and
// after the termination it reports nothing.
TEST_F(VoIPClientProxyEvents, LostCallReportedOnlyWhileEstablished) {
  using EC = VoIPClient::ErrorCode;
  bool terminating = false;
  // Before the call was established: only the screen-sharing media ends.
  EXPECT_EQ(Lines{}, after([&] { c.line->onCallHungUp(EC(3)); }));
  c.onIo([&] { terminating = c.client->isScreenSharingMediaTerminating(); });
  EXPECT_TRUE(terminating);
  c.establish();
  EXPECT_EQ((Lines{"sessionTerminatedWithReason ", "sessionCleanUpRequired"}),
            after([&] { c.line->onCallHungUp(EC(11)); }));
  // After the termination ran: nothing more.
  c.onIo([&] { c.line->onCallStateChanged(VoIPClient::State(7), false); });
  // Sets the started flag again by hand, so the silence that follows cannot be put down to the
  // client being stopped. It has to come from the termination having run already.
  c.onIo([&] { c.client->setStarted(true); });
  EXPECT_EQ(Lines{}, after([&] { c.line->onCallHungUp(EC(3)); }));
}

TEST_F(VoIPClientProxyEvents, StopActiveCallHangsUpBothAndEndsTheRinging) {
  c.establish();
  c.clearCalls();
  // The timer is driven by hand, so this wait cannot run out by itself. If it is no longer pending
  // at the end, stopActiveCall() ended it.
  c.onIo([&] { c.client->startRinging(30000, false); });
  c.onIo([&] { c.client->stopActiveCall(); });
  // Lets the completion of the cancelled wait run before the state is read; until then the wait
  // could still count as pending.
  io.drain();
  bool started = true, pending = true, terminating = false;
  c.onIo([&] {
    started = c.client->isStarted();
    pending = c.client->isRingingPending();
    terminating = c.client->isScreenSharingMediaTerminating();
  });
  EXPECT_FALSE(started);
  EXPECT_FALSE(pending);
  EXPECT_TRUE(terminating);
  EXPECT_EQ(1u, c.line->log.count("hangUpCall"));
  // Stopping the call oneself brings neither a ringing report nor a termination report to the
  // delegates.
  EXPECT_TRUE(c.calls().empty());
}

// The ringing and busy-tone waits on the hand-driven timer.

TEST_F(VoIPClientProxyEvents, RingingOutcomes) {
  c.establish();
  // Alone in the conference: a busy wait of 0 reports at once.
  EXPECT_EQ((Lines{"sessionRingingTerminated 1"}), after([&] { c.client->startRinging(0, true); }));
  // The wait runs out while alone.
  EXPECT_EQ(Lines{}, after([&] { c.client->startRinging(5000, false); }));
  unsigned armed = 0;
  // The test timer records the requested time instead of waiting for it, and expire() then plays
  // the run-out at once. This is how a wait of 5000 ms is tested without delay.
  c.onIo([&] { armed = c.client->armedMs; });
  EXPECT_EQ(5000u, armed);
  // The number reported is the flag given to startRinging(): 0 for a ringing wait, 1 for a busy
  // one.
  EXPECT_EQ((Lines{"sessionRingingTerminated 0"}), after([&] { c.client->expire(); }));
  // Somebody joins during the wait: it ends silently.
  EXPECT_EQ(Lines{}, after([&] { c.client->startRinging(5000, false); }));
  c.join(501);
  // The join cancels the wait, and its completion arrives as a task of its own on the io thread.
  // Without the drain, the pending flag and the calls could be read too early.
  io.drain();
  bool pending = true;
  c.onIo([&] { pending = c.client->isRingingPending(); });
  EXPECT_FALSE(pending);
  EXPECT_EQ(Lines{}, c.calls());
  // Two in the conference: the run-out reports nothing.
  EXPECT_EQ(Lines{}, after([&] {
              c.client->startRinging(5000, false);
              c.client->expire();
            }));
  // The last other attendee leaves; the busy tone is the engine's (none here).
  c.leave(501);
  EXPECT_EQ((Lines{"sessionRingingTerminated 1"}), after([&] { c.client->startRinging(0, true); }));
}

// Cancelling a wait does not take back its completion, which runs later, when a newer wait may be
// in place. The completion must therefore recognise that it belongs to an earlier start and leave
// the newer wait alone.
TEST_F(VoIPClientProxyEvents, AStaleCompletionLeavesTheNewWait) {
  c.establish();
  // Both starts run in one io task, so the first wait's completion cannot get in between. It is
  // handled in the drain below, when the second wait is already pending, which is the order this
  // test needs.
  c.onIo([&] {
    c.client->startRinging(5000, false);
    // Cancels the first wait; its aborted completion is queued behind.
    c.client->startRinging(3000, true);
  });
  io.drain();
  bool pending = false;
  int arms = 0;
  c.onIo([&] {
    pending = c.client->isRingingPending();
    arms = c.client->arms;
  });
  EXPECT_TRUE(pending) << "the first wait's completion ended the second";
  // One timer start for each wait: the late completion did not start the timer a third time.
  EXPECT_EQ(2, arms);
  // The second runs out as a busy wait.
  EXPECT_EQ((Lines{"sessionRingingTerminated 1"}), after([&] { c.client->expire(); }));
  c.onIo([&] { pending = c.client->isRingingPending(); });
  EXPECT_FALSE(pending);
  // A cancelled wait of the current start clears it.
  c.clearCalls();
  c.onIo([&] {
    c.client->startRinging(4000, true);
    c.client->stopRinging();
  });
  io.drain();
  c.onIo([&] { pending = c.client->isRingingPending(); });
  EXPECT_FALSE(pending);
  EXPECT_TRUE(c.calls().empty());
}

// Commands that have to wait for the welcome prompt are queued and then run on
// startDelayedMedias(). All video commands run before the screen-sharing one, even though "screen
// 1" was queued first.
TEST_F(VoIPClientProxyEvents, WelcomeGateRunsQueuedStartsInOrder) {
  std::vector<std::string> ran;
  c.onIo([&] {
    c.client->delayScreenSharingCommand([&] { ran.push_back("screen 1"); });
    c.client->delayVideoCommand([&] { ran.push_back("video 1"); });
    c.client->delayVideoCommand([&] {
      ran.push_back("video 2");
      // Finds the gate closed again: waits for the next opening.
      c.client->delayVideoCommand([&] { ran.push_back("video 3"); });
    });
  });
  bool played = true;
  c.onIo([&] { played = c.client->isWelcomePlayed(); });
  EXPECT_FALSE(played);
  LogTest::ScopedCapture capture(Log::INF);
  c.onIo([&] {
    c.client->setWelcomePlayed(true);
    c.client->startDelayedMedias();
  });
  // "video 3" was queued while the queue was being run and is not in this pass. Running new
  // entries in the same pass would let a command that queues itself again go on without end.
  EXPECT_EQ((Lines{"video 1", "video 2", "screen 1"}), ran);
  // The second, identical line is folded into a repeat count.
  EXPECT_EQ(1u, countText(capture, "Execute delayed video command"));
  EXPECT_EQ(1u, countText(capture, "Execute delayed screen sharing command"));
  // The log counts are checked before this call, because the second run executes another delayed
  // video command.
  c.onIo([&] { c.client->startDelayedMedias(); });
  EXPECT_EQ((Lines{"video 1", "video 2", "screen 1", "video 3"}), ran);
}

// Media states and the own attendee's media, over the recording
// screen-sharing controller.

TEST_F(VoIPClientProxyEvents, MediaStates) {
  using S = VoIPClient::State;
  using M = VoIPClient::MediaType;
  LogTest::ScopedCapture capture(Log::EVT | Log::WRN);
  bool muted = false, audio = false, screen = false;
  c.establish();
  // Mutes the client first, so that the check further down can tell whether the start of the audio
  // cleared the mute.
  c.onIo([&] { c.line->onCallMuted(VoIPClient::ErrorCode(1)); });
  EXPECT_EQ(Lines{}, after([&] {
              c.line->onMediaStateChanged(M(1), S(4));
              c.line->onMediaStateChanged(M(1), S(3)); // a second active state: no change
            }));
  c.onIo([&] {
    muted = c.client->isClientMuted();
    audio = c.client->isAudioMediaStarted();
  });
  EXPECT_FALSE(muted) << "the audio's start clears the mute";
  EXPECT_TRUE(audio);
  EXPECT_EQ(1u,
            countText(capture, "VOIP_LIB_EVENT: onTransportMediaStateChanged MT_Audio ST_Active"));
  // The controller hears of the start once: state 3 already starts the medium, and state 4 finds
  // it running. Video has no such check and reports each active state.
  EXPECT_EQ((Lines{"ss handleScreenSharingMediaStarted"}), afterAll([&] {
              c.line->onMediaStateChanged(M(2), S(3));
              c.line->onMediaStateChanged(M(2), S(4));
            }));
  c.onIo([&] { screen = c.client->isScreenSharingMediaStarted(); });
  EXPECT_TRUE(screen);
  // Capturing is stopped before the controller is told that the medium is gone.
  EXPECT_EQ((Lines{"ss stopCapturing", "ss handleScreenSharingMediaStopped"}),
            afterAll([&] { c.line->onMediaStateChanged(M(2), S(7)); }));
  // Every active video state tells the video delegate.
  EXPECT_EQ((Lines{"videoStarting", "videoStarting", "videoStopping"}), after([&] {
              c.line->onMediaStateChanged(M(4), S(4));
              c.line->onMediaStateChanged(M(4), S(3));
              c.line->onMediaStateChanged(M(4), S(7));
            }));
  EXPECT_EQ(Lines{}, afterAll([&] {
              c.line->onMediaStateChanged(M(1), S(7));
              c.line->onMediaStateChanged(M(3), S(4));
            }));
  c.onIo([&] { audio = c.client->isAudioMediaStarted(); });
  EXPECT_FALSE(audio);
  // State 5 is valid for a call, where it means congestion, but not for a medium. It leaves a log
  // line and no call.
  EXPECT_EQ(Lines{}, afterAll([&] { c.line->onMediaStateChanged(M(4), S(5)); }));
  EXPECT_EQ(1u, countText(capture, "MeetingClient::onTransportMediaStateChanged(iState): "
                                   "unexpected iState = 5"));
  // Broadcast states reach the controller for screen sharing only.
  EXPECT_EQ((Lines{"ss onBroadcastStateChanged 1 0"}), afterAll([&] {
              c.line->onBroadcastStateChanged(M(2), true, false);
              c.line->onBroadcastStateChanged(M(4), true, true);
            }));
}

TEST_F(VoIPClientProxyEvents, OwnMediaChanges) {
  // Starts with no media on the own attendee, so each step below is a change from a known set. Bit
  // 1 is audio, 2 is screen sharing and 4 is video.
  c.establish(0);
  c.ss()->presenter = 55;
  auto media = [&](tvrq::types::MediaFlags flags) {
    return afterAll([&] { c.client->getAttendeesController()->onAttendeeMediaChanged(77, flags); });
  };
  EXPECT_EQ((Lines{"voipStarted"}), media(1));
  // Only the difference to the previous flags is reported. Going from 1 to 5 adds bit 4, so the
  // video start is told and the audio, still set, is not told again.
  EXPECT_EQ((Lines{"videoStarted"}), media(1 | 4));
  // The audio goes: the gate closes and what waited runs.
  std::vector<std::string> ran;
  c.onIo([&] {
    c.client->setWelcomePlayed(true);
    c.client->delayVideoCommand([&] { ran.push_back("video"); });
  });
  EXPECT_EQ((Lines{"voipStopped"}), media(4));
  EXPECT_EQ((Lines{"video"}), ran);
  bool played = true;
  c.onIo([&] { played = c.client->isWelcomePlayed(); });
  EXPECT_FALSE(played);
  EXPECT_EQ((Lines{"ss handleScreenSharingMediaStarted"}), media(4 | 2));
  // Going from 6 to 0 drops both screen sharing and video. As attendee 55 is presenting, losing
  // the own screen-sharing medium starts the sequence for viewing that presenter.
  EXPECT_EQ((Lines{"ss performStartSharingSequence 55", "videoStopped"}), media(0));
  // Presenting oneself, or nobody: no viewing sequence.
  for (tvrq::types::SessionId presenter : {0u, 77u}) {
    c.ss()->presenter = presenter;
    // Sets the screen-sharing bit again so that the next line can drop it; without this step
    // nothing would change and the check would prove nothing.
    media(2);
    EXPECT_EQ(Lines{}, media(0)) << presenter;
  }
}

// State queries.

class StateQuery : public MeetingClientCore {};

TEST_F(StateQuery, ScreenSharingModes) {
  bool screen = true, board = true, allowed = true;
  auto read = [&] {
    c.onIo([&] {
      screen = c.client->isScreenSharingMode();
      board = c.client->isWhiteboardSharingMode();
      allowed = c.client->isWhiteboardAllowed();
    });
  };
  read();
  EXPECT_FALSE(screen || board || allowed) << "not started";
  c.establish();
  // The controller permits the whiteboard from here on, and the query reports it although the mode
  // is still screen sharing: being allowed and being in use are separate answers.
  c.ss()->whiteboardAllowed = true;
  read();
  EXPECT_TRUE(screen);
  EXPECT_FALSE(board);
  EXPECT_TRUE(allowed);
  // Mode 1 is the whiteboard. The two mode queries exclude each other, so the screen query turns
  // false as the board query turns true.
  c.ss()->mode = 1;
  read();
  EXPECT_FALSE(screen);
  EXPECT_TRUE(board);
}

TEST_F(StateQuery, BeforeTheCallIsEstablished) {
  MeetingSessionParameters p = validParameters();
  p.isModerator = true;
  p.hostPin = "4711";
  c.onIo([&] { c.client->setMeetingSessionParameters(p); });
  // The record has the own id 77 and the flags 7 (1, 2 and 4), so every media query would have
  // something to find. They must still answer no until the call itself is established.
  c.join(77, 7); // the bridge's record exists, but the call is not established
  tvrq::types::SessionId id = 1;
  std::string meeting = "x";
  bool own = true, media = true;
  tvrq::types::CallRole role = tvrq::types::CallRole(0);
  c.onIo([&] {
    auto& m = *c.client;
    id = m.getClientId();
    meeting = m.getMeetingId();
    own = static_cast<bool>(m.getOwnMeetingAttendee());
    media = m.hasAudio() || m.hasVideo() || m.hasScreenSharing() || m.isVideoPresenter() ||
            m.isScreenSharingPresenter() || m.getClientMedias() != 0 || m.isClientMuted();
    role = m.getClientRole();
  });
  EXPECT_EQ(0u, id);
  EXPECT_EQ("", meeting);
  EXPECT_FALSE(own);
  EXPECT_FALSE(media);
  // Without an own attendee the role is taken from the start parameters: Moderator when they ask
  // for it, otherwise role 0. The other queries do not fall back on the parameters: the meeting id
  // stays empty although "200" was set.
  EXPECT_EQ(tvrq::types::CallRole::Moderator, role);
  p.isModerator = false;
  c.onIo([&] {
    c.client->setMeetingSessionParameters(p);
    role = c.client->getClientRole();
  });
  EXPECT_EQ(tvrq::types::CallRole(0), role);
}

TEST_F(StateQuery, FromTheOwnAttendeeAndTheDescriptors) {
  c.onIo([&] { c.client->setMeetingSessionParameters(validParameters()); });
  // The flags add up to 21, and bit 2 is not among them, which is why hasScreenSharing() has to be
  // false while audio and video are true.
  c.establish(1 | 4 | 16);
  c.onIo([&] {
    auto conference = c.client->getConferenceDescriptor();
    conference->setConferenceId(9);
    // Larger than 4294967295, the most that 32 bits can hold, so a conference number cut to 32
    // bits anywhere on its way would fail the comparison.
    conference->setConferenceNumber(123456789012ull);
    conference->setLocked(true);
    conference->setRecording(true);
    conference->setQA(true);
  });
  bool audio = false, video = false, screen = true, videoPresenter = false, locked = false,
       recording = false, qa = false;
  tvrq::types::MediaFlags flags = 0;
  std::string meeting, name;
  uint32_t conferenceId = 0;
  uint64_t number = 0;
  c.onIo([&] {
    auto& m = *c.client;
    audio = m.hasAudio();
    video = m.hasVideo();
    screen = m.hasScreenSharing();
    videoPresenter = m.isVideoPresenter();
    flags = m.getClientMedias();
    meeting = m.getMeetingId();
    name = m.getCallingName();
    conferenceId = m.getConferenceId();
    number = m.getConferenceNumber();
    locked = m.isLocked();
    recording = m.isRecordingActive();
    qa = m.isQASession();
  });
  EXPECT_TRUE(audio);
  EXPECT_TRUE(video);
  EXPECT_FALSE(screen);
  EXPECT_TRUE(videoPresenter);
  EXPECT_EQ(21u, flags);
  EXPECT_EQ("200", meeting);
  EXPECT_FALSE(name.empty());
  EXPECT_EQ(9u, conferenceId);
  EXPECT_EQ(123456789012ull, number);
  EXPECT_TRUE(locked);
  EXPECT_TRUE(recording);
  EXPECT_TRUE(qa);
  // Without the call line: recording still answers, the lock does not.
  c.onIo([&] {
    c.client->cleanupClient();
    // Puts the started flag back on, so the missing call line is the only reason left for the lock
    // query to answer false.
    c.client->setStarted(true);
    locked = c.client->isLocked();
    recording = c.client->isRecordingActive();
  });
  EXPECT_FALSE(locked);
  EXPECT_TRUE(recording);
  c.onIo([&] { c.delegates.installOn(*c.client); });
}

TEST_F(StateQuery, CachedAttributesNotifyOnChangesOnly) {
  using tvrq::meeting::Attribute;
  const auto type = tvrq::types::ConferenceAttributeType(1);
  uint32_t value = 0;
  // Stores one attribute and returns how many delegate calls that caused, leaving the value now
  // cached in the outer variable. One call means a change, and none means that the text was
  // already there.
  auto cache = [&](const Attribute& a) {
    c.clearCalls();
    c.onIo([&] {
      c.client->cacheAttribute(a);
      value = c.client->getCachedAttribute(type);
    });
    return c.calls().size();
  };
  c.onIo([&] { value = c.client->getCachedAttribute(type); });
  EXPECT_EQ(0xFFFFFFFFu, value);
  Attribute a(type, "text one");
  EXPECT_EQ(1u, cache(a));
  EXPECT_EQ(0u, cache(a));
  // The same text with another parsed value: neither stored nor told.
  Attribute sameText = a;
  sameText.parsedValue = 5;
  EXPECT_EQ(0u, cache(sameText));
  EXPECT_EQ(a.parsedValue, value);
  // A change is judged by the text, so a new text is stored and told.
  EXPECT_EQ(1u, cache(Attribute(type, "text two")));
  c.onIo([&] {
    c.client->resetMeetingProperties();
    value = c.client->getCachedAttribute(type);
  });
  EXPECT_EQ(0xFFFFFFFFu, value);
}

TEST_F(StateQuery, SmallStateAndIds) {
  std::string pin, guid;
  bool recordingEnabled = false;
  unsigned first = 0, second = 0, method = 0;
  c.onIo([&] {
    auto& m = *c.client;
    m.setPin("1234");
    m.setGUID("g-1");
    // Read before the next line switches it off, so this is the default: recording is enabled on a
    // new client.
    recordingEnabled = m.isScreenSharingRecordingEnabled();
    m.enableScreenSharingRecording(false);
    pin = m.getPin();
    guid = m.getGUID();
    first = m.nextRtCommandId();
    second = m.nextRtCommandId();
    method = m.getVoIPConnectionMethod();
  });
  EXPECT_EQ("1234", pin);
  EXPECT_EQ("g-1", guid);
  EXPECT_TRUE(recordingEnabled);
  EXPECT_EQ(first + 1, second);
  EXPECT_EQ(1u, method);
  // The reset does not clear everything: the PIN goes, while the GUID and the recording switch
  // keep the values set above. Code that needs a fresh GUID or the default switch must set them
  // itself.
  c.onIo([&] {
    c.client->resetMeetingProperties();
    pin = c.client->getPin();
    guid = c.client->getGUID();
    recordingEnabled = c.client->isScreenSharingRecordingEnabled();
  });
  EXPECT_EQ("", pin);
  EXPECT_EQ("g-1", guid);
  EXPECT_FALSE(recordingEnabled);
}

// The getters may be called away from the io thread. The reader can catch any moment of a round,
// so both the empty and the filled value are valid, 0 or 77 for the id and "" or "200" for the
// meeting; anything else is counted as bad.
TEST_F(StateQuery, ReadOnAnotherThreadWhileTheIoThreadWrites) {
  using S = VoIPClient::State;
  using EC = VoIPClient::ErrorCode;
  c.onIo([&] { c.client->setMeetingSessionParameters(validParameters()); });
  std::atomic<bool> stop{false};
  std::atomic<unsigned> reads{0}, bad{0};
  // The thread refers to locals of this test and must be joined before they go. No ASSERT may
  // stand between here and the join: it would return early and destroy a running std::thread,
  // which ends the whole program.
  std::thread reader([&] {
    while (!stop.load()) {
      auto& m = *c.client;
      const auto id = m.getClientId();
      if (id != 0 && id != 77) ++bad;
      const auto meeting = m.getMeetingId();
      if (!meeting.empty() && meeting != "200") ++bad;
      m.getOwnMeetingAttendee();
      m.getClientRole();
      m.hasAudio();
      m.isClientMuted();
      m.isLocked();
      m.isRecordingActive();
      m.getConferenceId();
      m.getCachedAttribute(tvrq::types::ConferenceAttributeType(1));
      m.isAudioMediaStarted();
      m.getVoIPConnectionMethod();
      ++reads;
    }
  });
  // Each round establishes the call, mutes it, adds the own attendee and ends the call again, so
  // the values being read keep appearing and vanishing. The attribute text differs in each round
  // because an equal text would not be stored.
  for (int round = 0; round < 200; ++round) {
    c.onIo([&] {
      c.line->onCallStateChanged(S(4), false);
      c.client->cacheAttribute(tvrq::meeting::Attribute(tvrq::types::ConferenceAttributeType(1),
                                                        "v" + std::to_string(round)));
      c.line->onCallMuted(EC(1));
    });
    c.join(77);
    c.onIo([&] { c.line->onCallStateChanged(S(7), false); });
  }
  // Enough rounds for the reader to have run across them.
  while (reads.load() < 100)
    std::this_thread::yield();
  stop = true;
  reader.join();
  EXPECT_EQ(0u, bad.load());
}

} // namespace mccoretest
