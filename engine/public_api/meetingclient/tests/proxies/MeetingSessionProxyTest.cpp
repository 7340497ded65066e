// The public session proxy and its facades over a meeting client session
// whose clients are the core suites' (recording call line): each operation
// reaches the session operation its table names (the RT line a started
// client sends, or the session's own warning without a client), answers
// its default without touching anything once the session is gone, and the
// facades are made once, kept across a close and told of it.

#include "proxies/MeetingSessionProxy.h"
#include "Log/LogCapture.h"
#include "MeetingClient.h"
#include "MeetingClientSession.h"
#include "Support/SessionFixture.h"
#include "VideoEngineProxy.h"
#include "VoiceEngineProxy.h"
#include "proxies/ConferenceAttribute.h"
#include "proxies/MeetingAttendeeReadonly.h"
#include "proxies/MeetingSessionParameters.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace sessionproxytest {

using Lines = std::vector<std::string>;
using Proxy = tvrq::meeting::MeetingSessionProxy;
using tvrq::meeting::MeetingFeatureType;
using tvrq::types::CallRole;
using tvrq::types::MutePolicy;
// The common end of the warning that a session without a client logs. The expected text is the
// signature of the session method followed by this.
const std::string kNotConfigured = ": meeting client is not configured";

// A session proxy over the world's session, with no client module.
struct ProxyWorld {
  // The world owns the session and is declared before the proxy that works on it, so it is built
  // first and destroyed last.
  mctest::SessionWorld w;
  std::unique_ptr<Proxy> proxy{new Proxy(w.session, nullptr)};
  // The proxy's destructor closes the session, so it has to run while the world is still whole. A
  // test may have reset the proxy already; a second reset does nothing.
  ~ProxyWorld() { proxy.reset(); }
  // The session goes: its last holder lets go.
  void dropSession() {
    // The order matters: the clean-up may queue work that still uses the session, so the queue is
    // drained before the pointer is let go. The proxy stays alive and from then on finds no
    // session, which shows that it does not own one.
    w.cleanUp();
    w.io.drain();
    w.session.reset();
  }
};

// Keeps the texts in the order they were logged and leaves out entries of other levels, so callers
// can compare the whole list with what they expect.
std::vector<std::string> warnings(LogTest::ScopedCapture& cap) {
  std::vector<std::string> out;
  for (const LogTest::Entry& e : cap->entries())
    if (e.level == Log::WRN) out.push_back(e.text);
  return out;
}

// One forwarded operation: with a started client the RT line it makes the
// client send, or, without a client, the session operation's warning.
struct Row {
  const char* name;
  std::function<void(Proxy&)> call;
  // Also selects the path in checkRow: if it is filled, the client is started and the warning is
  // not looked at; if it is empty, the client stays unconfigured.
  std::string rt;      // a line of the started client
  // Without the class prefix, which checkRow puts in front. The text must match the signature as
  // logged, down to argument types and const.
  std::string warning; // the signature the unconfigured session names
};

// Each row gets a world of its own, so no state carries over from one operation to the next. That
// is why every toggle row can expect True: it always starts from the off state.
void checkRow(const Row& r) {
  SCOPED_TRACE(r.name);
  ProxyWorld p;
  if (!r.rt.empty()) {
    p.w.configure();
    r.call(*p.proxy);
    p.w.io.drain();
    const Lines sent = p.w.sent();
    // Looks for the line anywhere in the list, since the started client may have sent other lines
    // too. On failure the whole list is printed.
    EXPECT_NE(sent.end(), std::find(sent.begin(), sent.end(), r.rt))
        << ::testing::PrintToString(sent);
  } else {
    // Opened after the world is built, so that only warnings from the call itself and the work it
    // queues are caught.
    LogTest::ScopedCapture cap(Log::WRN);
    r.call(*p.proxy);
    p.w.io.drain();
    // Compares the whole list, so the operation must cause exactly one warning. A second one, or
    // one from another method, fails the row.
    EXPECT_EQ(Lines{"tvrq::MeetingClientSession::" + r.warning + kNotConfigured}, [&] {
      Lines out;
      for (const std::string& t : warnings(cap)) {
        // Cuts off what stands before the class name, such as the return type: "void
        // tvrq::MeetingClientSession::stopVideoCall()..." becomes
        // "tvrq::MeetingClientSession::stopVideoCall()...". A text without the class name is kept
        // whole, so it shows up in the mismatch instead of vanishing.
        const size_t at = t.find("tvrq::MeetingClientSession::");
        out.push_back(at == std::string::npos ? t : t.substr(at));
      }
      return out;
    }());
  }
}

const std::vector<Row>& sessionRows() {
  // Operations that send something name their RT line; the getters send nothing and are recognised
  // by the warning. The proxy and session names may differ: getConferenceCreationDateTime reaches
  // getCreationDateTime. In the dialout row the empty last argument is left out of the line, which
  // ends after 123456 with no trailing blank.
  static const std::vector<Row> rows = {
      {"muteGroup", [](Proxy& p) { p.muteGroup(MutePolicy::Relaxed, CallRole::Moderator); },
       "MUTE-GROUP 1 Relaxed Moderator", ""},
      {"holdGroup", [](Proxy& p) { p.holdGroup(true, CallRole::Speaker); },
       "HOLD-GROUP 1 True Speaker", ""},
      {"setQAMode", [](Proxy& p) { p.setQAMode(false); }, "QA-MODE 1 False", ""},
      {"qaTalkNext", [](Proxy& p) { p.qaTalkNext(); }, "QA-TALK-NEXT 1", ""},
      {"qaClearQueue", [](Proxy& p) { p.qaClearQueue(); }, "QA-CLEAR-QUEUE 1", ""},
      {"qaRequest", [](Proxy& p) { p.qaRequest(2005, true); }, "QA-REQUEST 1 2005 True", ""},
      {"qaAllowTalk", [](Proxy& p) { p.qaAllowTalk(2005, false); }, "QA-TALK 1 2005 False", ""},
      {"setLobbyMode", [](Proxy& p) { p.setLobbyMode(tvrq::types::LobbyMode::Wait); },
       "LOBBY-MODE 1 wait", ""},
      {"setAppData", [](Proxy& p) { p.setAppData("a b=c"); }, "APPDATA 1 a b=c", ""},
      {"toggleRecording", [](Proxy& p) { p.toggleRecording(); }, "RECORDING 1 True", ""},
      {"toggleLock", [](Proxy& p) { p.toggleLock(); }, "SECURE 1 True", ""},
      {"dialout", [](Proxy& p) { p.dialout("15550100", "15550199", "123456", ""); },
       "DIALOUT 1 15550100 15550199 123456", ""},
      {"dialoutDrop", [](Proxy& p) { p.dialoutDrop(2007); }, "DIALOUT-DROP 1 2007", ""},
      {"setCallDropTimer", [](Proxy& p) { p.setCallDropTimer(60, 1234); },
       "SET-TIMER 1 60 DROP 1234", ""},
      {"setConferenceDropTimer", [](Proxy& p) { p.setConferenceDropTimer(90); },
       "SET-TIMER 1 90 CONF-DROP", ""},
      {"deleteTimer", [](Proxy& p) { p.deleteTimer(77); }, "DELETE-TIMER 1 77", ""},
      {"getMeetingId", [](Proxy& p) { p.getMeetingId(); }, "", "getMeetingId() const"},
      {"getConferenceId", [](Proxy& p) { p.getConferenceId(); }, "", "getConferenceId() const"},
      {"getConferenceNumber", [](Proxy& p) { p.getConferenceNumber(); }, "",
       "getConferenceNumber() const"},
      {"getGUID", [](Proxy& p) { p.getGUID(); }, "", "getGUID() const"},
      {"hasMedia", [](Proxy& p) { p.hasMedia(); }, "", "hasMedia() const"},
      {"getCallingName", [](Proxy& p) { p.getCallingName(); }, "", "getCallingName() const"},
      {"getAttendeesCount", [](Proxy& p) { p.getAttendeesCount(2); }, "",
       "getAttendeesCount(tvrq::types::RoomID) const"},
      {"getGroupState", [](Proxy& p) { p.getGroupState(CallRole::Speaker); }, "",
       "getGroupState(tvrq::types::CallRole) const"},
      {"getConferenceCreationDateTime", [](Proxy& p) { p.getConferenceCreationDateTime(); }, "",
       "getCreationDateTime() const"},
  };
  return rows;
}

// A failing row does not stop the others, since checkRow uses only EXPECT checks; its trace names
// the row.
TEST(MeetingSessionProxy, EveryForwardedOperationReachesItsSessionOperation) {
  for (const Row& r : sessionRows())
    checkRow(r);
}

TEST(MeetingSessionProxy, QueriesAnswerTheSessionsState) {
  ProxyWorld p;
  p.w.configure();
  // The world's own client has id 2000, the same id that the emoji and self-hold rows of the
  // facade table find in their lines.
  EXPECT_EQ(2000u, p.proxy->getClientId());
  EXPECT_EQ(p.w.session->isSessionActive(), p.proxy->isActive());
  EXPECT_EQ(p.w.session->getClientRole(), p.proxy->getClientRole());
  p.w.join(2003);
  p.w.join(2004);
  EXPECT_EQ(p.w.session->getAttendeesCount(-2), p.proxy->getAttendeesCount(-2));
  // Guards the comparison above, which would also hold if both sides answered 0. Two attendees
  // have joined, so the count is at least 2.
  EXPECT_LE(2u, p.proxy->getAttendeesCount(-2));
  // The attribute comes back typed with the session's cached value.
  const auto type = static_cast<tvrq::types::ConferenceAttributeType>(3841);
  // The proxy adds the requested type to the result, while the session answers the bare value.
  // Both halves are therefore checked separately.
  const tvrq::meeting::Attribute a = p.proxy->getConferenceAttribute(type);
  EXPECT_EQ(type, a.type);
  EXPECT_EQ(p.w.session->getConferenceAttribute(type), a.parsedValue);
}

TEST(MeetingSessionProxy, WithTheSessionGoneEveryOperationAnswersItsDefaultSilently) {
  ProxyWorld p;
  // Done before the capture starts, so that log lines of the clean-up itself are not counted
  // against the proxy.
  p.dropSession();
  // A mask with all bits set catches every level, not just warnings: the calls below must leave no
  // trace in the log at all.
  LogTest::ScopedCapture cap(0xFFFFFFFFu);
  Proxy& s = *p.proxy;
  tvrq::MeetingSessionParameters params;
  EXPECT_FALSE(s.start(params));
  EXPECT_FALSE(s.providePassword("pw"));
  EXPECT_FALSE(s.close());
  EXPECT_FALSE(s.isActive());
  // Operations without a result are simply called. They pass if they neither crash nor log, which
  // the check on the capture at the end covers.
  s.stopConference();
  s.toggleRecording();
  EXPECT_FALSE(s.isRecordingActive());
  EXPECT_FALSE(s.isRecordingAllowed());
  s.toggleLock();
  EXPECT_FALSE(s.isLocked());
  s.muteGroup(MutePolicy::Strict, CallRole::Speaker);
  s.holdGroup(true, CallRole::Speaker);
  // A group state with nothing behind it has role 0 and all flags off, although the call asked for
  // Speaker. The role is not copied from the argument.
  const tvrq::GroupState g = s.getGroupState(CallRole::Speaker);
  EXPECT_EQ(0, static_cast<int>(g.role));
  EXPECT_FALSE(g.hold || g.videoAllowed || g.screenSharingAllowed || g.chatAllowed);
  s.setQAMode(true);
  EXPECT_FALSE(s.isQAMode());
  s.qaTalkNext();
  s.qaClearQueue();
  s.qaRequest(1, true);
  s.qaAllowTalk(1, true);
  s.setModerator("m");
  EXPECT_EQ("", s.getMeetingId());
  EXPECT_EQ(0u, s.getConferenceId());
  EXPECT_EQ(0u, s.getConferenceNumber());
  EXPECT_EQ(0u, s.getClientId());
  EXPECT_EQ("", s.getGUID());
  EXPECT_EQ(0, static_cast<int>(s.getClientRole()));
  EXPECT_EQ(0u, s.getClientExtraRole());
  EXPECT_EQ(0u, s.getClientMedias());
  EXPECT_FALSE(s.hasMedia());
  EXPECT_EQ("", s.getCallingName());
  EXPECT_EQ(0u, s.getAttendeesCount(-2));
  EXPECT_FALSE(s.isOnHold());
  s.setConferenceAttribute(tvrq::meeting::Attribute());
  const tvrq::meeting::Attribute a =
      s.getConferenceAttribute(static_cast<tvrq::types::ConferenceAttributeType>(3841));
  // The type is 0 and not the requested 3841, so a caller can tell this empty attribute from a
  // real one whose value happens to be 0.
  EXPECT_EQ(0, static_cast<int>(a.type));
  EXPECT_EQ(0u, a.parsedValue);
  EXPECT_TRUE(s.getActiveSpeakerManager()) << "the seats need no session";
  EXPECT_EQ(0u, s.getConferenceCreationDateTime());
  s.dialout("1", "2", "3", "4");
  s.dialoutDrop(1);
  s.setCallDropTimer(1, 1);
  s.setConferenceDropTimer(1);
  s.deleteTimer(1);
  s.setLobbyMode(tvrq::types::LobbyMode::Wait);
  s.setAppData("x");
  // The facades are made all the same.
  EXPECT_TRUE(s.voip() && s.screen() && s.broadcast() && s.video() && s.chat() && s.attendees() &&
              s.rt() && s.dialout() && s.recording() && s.subconference() && s.advancedCall());
  // The message reads the first entry, which does not exist in the good case. That is fine because
  // GoogleTest evaluates the streamed part only when the check fails.
  EXPECT_TRUE(cap->entries().empty()) << cap->entries()[0].text;
}

TEST(MeetingSessionProxy, FacadesAreMadeOnceByTypeAndKeptAcrossAClose) {
  ProxyWorld p;
  Proxy& s = *p.proxy;
  // The two values just outside the range of kinds, one past the last and one below the first.
  // Both must give an empty pointer and not reach into the store of facades.
  EXPECT_FALSE(s.requestFeature(static_cast<MeetingFeatureType>(11)));
  EXPECT_FALSE(s.requestFeature(static_cast<MeetingFeatureType>(-1)));
  const auto chat = s.requestFeature(MeetingFeatureType::Chat);
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat, s.requestFeature(MeetingFeatureType::Chat));
  // requestFeature and the typed accessor must lead to the same object. The cast is needed because
  // requestFeature hands out the common base type.
  EXPECT_EQ(dynamic_cast<tvrq::meeting::MeetingChatFeature*>(chat.get()), s.chat());
  // The facades have different types, so their addresses are kept as void* to fit in one table. A
  // new kind of feature needs a row here and a higher count below.
  const struct {
    MeetingFeatureType type;
    void* facade;
  } kinds[] = {
      {MeetingFeatureType::VoIP, s.voip()},
      {MeetingFeatureType::ScreenSharing, s.screen()},
      {MeetingFeatureType::Video, s.video()},
      {MeetingFeatureType::Chat, s.chat()},
      {MeetingFeatureType::Attendees, s.attendees()},
      {MeetingFeatureType::Broadcast, s.broadcast()},
      {MeetingFeatureType::RawRTMessages, s.rt()},
      {MeetingFeatureType::Dialout, s.dialout()},
      {MeetingFeatureType::SoftphoneRecording, s.recording()},
      {MeetingFeatureType::SubConference, s.subconference()},
      {MeetingFeatureType::AdvancedCall, s.advancedCall()},
  };
  std::set<void*> distinct;
  for (const auto& k : kinds) {
    ASSERT_NE(nullptr, k.facade) << static_cast<int>(k.type);
    distinct.insert(k.facade);
    // The raw pointer outlives the temporary shared pointer because the proxy keeps each facade
    // for itself.
    tvrq::meeting::MeetingFeature* f = s.requestFeature(k.type).get();
    EXPECT_EQ(&s, f->session());
    // ProxyWorld passes a null client module to the proxy, so there is no configuration to hand
    // on.
    EXPECT_EQ(nullptr, f->configuration()) << "no client module";
  }
  // Eleven different addresses for eleven kinds: no two kinds share an object.
  EXPECT_EQ(11u, distinct.size());
  tvrq::meeting::MeetingVoIPFeature* voip = s.voip();
  EXPECT_EQ(voip, s.voip());
  // Closing succeeds even though no meeting was started; it only needs a session. The pointers
  // taken before stay valid afterwards, so callers may keep them across a close.
  EXPECT_TRUE(s.close());
  EXPECT_EQ(voip, s.voip());
  EXPECT_EQ(chat, s.requestFeature(MeetingFeatureType::Chat));
}

TEST(MeetingSessionProxy, CloseHangsUpTheAdvancedCallOnlyWhenItsFacadeExists) {
  // Here the warning is compared in full, return type included, because warnings() does not cut
  // the text as checkRow does.
  const std::string hangup =
      "void tvrq::MeetingClientSession::hangupCall(bool, bool)" + kNotConfigured;
  {
    ProxyWorld p;
    LogTest::ScopedCapture cap(Log::WRN);
    // Without the facade the close never gets to hangupCall, so the unconfigured session has
    // nothing to warn about.
    EXPECT_TRUE(p.proxy->close());
    EXPECT_TRUE(warnings(cap).empty());
  }
  {
    ProxyWorld p;
    // Asking for the facade once is enough to change what close does; no call has to be made. It
    // is requested before the capture, so the warning can only come from the close.
    p.proxy->advancedCall();
    LogTest::ScopedCapture cap(Log::WRN);
    EXPECT_TRUE(p.proxy->close());
    EXPECT_EQ(Lines{hangup}, warnings(cap));
  }
  {
    // The destructor closes too.
    ProxyWorld p;
    p.proxy->advancedCall();
    LogTest::ScopedCapture cap(Log::WRN);
    // Destroys the proxy while the world and the capture are still there. The reset in the
    // destructor of ProxyWorld then finds an empty pointer.
    p.proxy.reset();
    EXPECT_EQ(Lines{hangup}, warnings(cap));
  }
}

TEST(MeetingSessionProxy, CloseLeavesTheMeetingOfTheStartedClient) {
  ProxyWorld p;
  p.w.configure();
  EXPECT_TRUE(p.proxy->close());
  p.w.io.drain();
  // Exactly one hang-up on the recording line: the close reaches the started client, and does so
  // only once.
  EXPECT_EQ(1u, p.w.line()->log.count("hangUpCall"));
  // Gone session: false.
  p.dropSession();
  EXPECT_FALSE(p.proxy->close());
}

TEST(MeetingSessionProxy, ASecondStartClosesTheFirstMeetingFirst) {
  ProxyWorld p;
  tvrq::MeetingSessionParameters params;
  params.phoneNumber = "100";
  params.meetingId = "200";
  params.wsURL = "ws://127.0.0.1:9/";
  params.callingName = "Me";
  EXPECT_TRUE(p.proxy->start(params));
  // Counts the clients the world has made so far; the first start makes one.
  EXPECT_EQ(1, p.w.made.load());
  // Held here because p.w.line() is expected to give the line of the newer client after the second
  // start, while the hang-ups to be counted are on this one.
  const auto first = p.w.line();
  ASSERT_TRUE(first);
  // With this facade the close inside the second start also takes the hangupCall path. The count
  // at the end shows that the old line still sees no more than two hang-ups.
  p.proxy->advancedCall();
  EXPECT_TRUE(p.proxy->start(params));
  p.w.io.drain();
  EXPECT_EQ(2, p.w.made.load()) << "a fresh client for the second meeting";
  // The close's leave, then the second start's clean-up of that client.
  EXPECT_EQ(2u, first->log.count("hangUpCall"));
}

// A session that holds a retained call is not closed by the next start:
// the kept line and its meeting client serve the second meeting.
TEST(MeetingSessionProxy, ASecondStartWithARetainedCallKeepsTheFirstMeetingsLine) {
  ProxyWorld p;
  tvrq::MeetingSessionParameters params;
  params.phoneNumber = "100";
  params.meetingId = "200";
  params.wsURL = "ws://127.0.0.1:9/";
  params.callingName = "Me";
  EXPECT_TRUE(p.proxy->start(params));
  const auto first = p.w.line();
  ASSERT_TRUE(first);
  // Keeps the client, so that it can be compared after the second start with the one the session
  // then holds.
  const auto client = p.w.session->meetingClient();
  ASSERT_TRUE(client);
  // The advanced-call facade exists: a close would hang its call up.
  p.proxy->advancedCall();
  // Run through the world's io, as the client's own work is. The call is retained first and the
  // session ended second; the termination must find the call already marked as kept.
  p.w.io.run([&] {
    client->retainCall();
    client->onSessionTerminated();
  });
  // The precondition of the whole test: without a retained call the second start would close the
  // first meeting as in the test above.
  ASSERT_TRUE(p.w.session->hasRetainedCall());
  // Taken after the termination, so that hang-ups from the set-up do not count and only those of
  // the second start would raise the number.
  const size_t hangUps = first->log.count("hangUpCall");
  LogTest::ScopedCapture cap(Log::WRN);
  EXPECT_TRUE(p.proxy->start(params));
  p.w.io.drain();
  EXPECT_EQ(1, p.w.made.load()) << "no fresh client: the kept one starts the second meeting";
  EXPECT_EQ(client, p.w.session->meetingClient());
  EXPECT_EQ(hangUps, first->log.count("hangUpCall")) << "not closed: the retained line stays";
  // A close would have gone through the advanced-call facade; the empty list shows that the second
  // start caused no warning on the way.
  EXPECT_TRUE(warnings(cap).empty());
}

// ---- the facades ----

using tvrq::meeting::MeetingScreenSharingFeature;

// The same kind of table as sessionRows, for the operations behind the facades. It is built on the
// first call and then reused, and its lambdas capture nothing, so rows do not depend on any test.
const std::vector<Row>& facadeRows() {
  // Chat texts and the recording password travel as Base64: "hi" becomes aGk= and "pw" becomes
  // cHc=. This matters for "a\r\nb", whose line break would otherwise cut the RT line in two; it
  // is sent as YQ0KYg==. The role argument 5 has two bits set, 1 and 4, and the line names two
  // roles. One broadcast stop() sends both RP_STOP and PP_STOP, which is why the second line
  // carries 2 where the first has 1.
  static const std::vector<Row> rows = {
      // Chat.
      {"chat private", [](Proxy& p) { p.chat()->sendPrivateMessage(2003, "hi"); },
       "CHAT-SEND 1 2003 aGk=", ""},
      {"chat room", [](Proxy& p) { p.chat()->sendRoomMessage(-1, "a\r\nb"); },
       "CHAT-SEND 1 SC:-1 YQ0KYg==", ""},
      {"chat roles", [](Proxy& p) { p.chat()->sendBroadcastMessage(5, "x"); },
       "CHAT-SEND 1 Moderator,Listener eA==", ""},
      // Rooms.
      {"createRooms", [](Proxy& p) { p.subconference()->createRooms(3); },
       "SUBCONFERENCE-ROOMS 1 +3", ""},
      {"closeAllRooms", [](Proxy& p) { p.subconference()->closeAllRooms(); },
       "SUBCONFERENCE-ROOMS 1 -", ""},
      {"updateRooms",
       [](Proxy& p) {
         // The room numbers are written one after another without a separator, so 1, 3 and 4
         // appear as 134. createRooms(3) in contrast sends a count, marked by a plus sign.
         p.subconference()->updateRooms({1, 3, 4});
       },
       "SUBCONFERENCE-ROOMS 1 134", ""},
      {"setRoomTimeout", [](Proxy& p) { p.subconference()->setRoomTimeout(2, 30, true); },
       "SET-TIMER 1 30 SUBCONF-ROOM-CLOSE 2", ""},
      // Broadcasts.
      {"startRecording",
       [](Proxy& p) { p.broadcast()->startRecording("https://h/v.mp4", false, "pw"); },
       "RP_OPEN 1 https://h/v.mp4?pswd=cHc=", ""},
      {"playRecording", [](Proxy& p) { p.broadcast()->playRecording(); }, "RP_PLAY 1", ""},
      {"pauseRecording", [](Proxy& p) { p.broadcast()->pauseRecording(); }, "RP_PAUSE 1", ""},
      {"seekRecording", [](Proxy& p) { p.broadcast()->seekRecording(4500); }, "RP_SEEK 1 4500", ""},
      {"startPresentation", [](Proxy& p) { p.broadcast()->startPresentation("u/p"); },
       "PP_OPEN 1 u/p", ""},
      {"showPresentationPage", [](Proxy& p) { p.broadcast()->showPresentationPage("p2"); },
       "PP_SHOW 1 p2", ""},
      {"broadcast stop: recording", [](Proxy& p) { p.broadcast()->stop(); }, "RP_STOP 1", ""},
      {"broadcast stop: presentation", [](Proxy& p) { p.broadcast()->stop(); }, "PP_STOP 2", ""},
      {"getRecordingDuration", [](Proxy& p) { p.broadcast()->getRecordingDuration(); }, "",
       "getRecordingBroadcastDuration() const"},
      {"getRecordingProgress", [](Proxy& p) { p.broadcast()->getRecordingProgress(); }, "",
       "getRecordingBroadcastProgress() const"},
      {"getResourceAudioUrl", [](Proxy& p) { p.broadcast()->getResourceAudioUrl(); }, "",
       "getBroadcastResourceAudioUrl() const"},
      {"getResourceVistrelUrl", [](Proxy& p) { p.broadcast()->getResourceVistrelUrl(); }, "",
       "getBroadcastResourceVistrelUrl() const"},
      {"getPresentationUrl", [](Proxy& p) { p.broadcast()->getPresentationUrl(); }, "",
       "getPresentationUrl() const"},
      {"getPresentationPageUrl", [](Proxy& p) { p.broadcast()->getPresentationPageUrl(); }, "",
       "getPresentationPageUrl() const"},
      {"getState", [](Proxy& p) { p.broadcast()->getState(); }, "", "getBroadcastingState() const"},
      // Screen sharing.
      {"isPresenter", [](Proxy& p) { p.screen()->isPresenter(); }, "", "isPresenter() const"},
      {"isDirector", [](Proxy& p) { p.screen()->isDirector(); }, "", "isDirector() const"},
      {"getPresenterId", [](Proxy& p) { p.screen()->getPresenterId(); }, "",
       "getPresenterId() const"},
      {"getPresenterId in room", [](Proxy& p) { p.screen()->getPresenterId(2, {5}); }, "",
       "getPresenterId(tvrq::types::RoomID, const std::vector<unsigned int>&) const"},
      {"getPromotedId", [](Proxy& p) { p.screen()->getPromotedId(); }, "", "getPromotedId() const"},
      {"getDirectorId", [](Proxy& p) { p.screen()->getDirectorId(); }, "", "getDirectorId() const"},
      {"isPaused", [](Proxy& p) { p.screen()->isPaused(); }, "", "isScreenSharingPaused() const"},
      {"isWatching", [](Proxy& p) { p.screen()->isWatching(); }, "",
       "isScreenSharingEnabled() const"},
      {"isDesktopSharingEnabled", [](Proxy& p) { p.screen()->isDesktopSharingEnabled(); }, "",
       "isDesktopSharingEnabled() const"},
      {"isCapturingEnabled", [](Proxy& p) { p.screen()->isCapturingEnabled(); }, "",
       "getCapturingEnable() const"},
      {"isBroadcaster", [](Proxy& p) { p.screen()->isBroadcaster(7); }, "",
       "isBroadcaster(tvrq::types::SessionId) const"},
      // Audio.
      {"voip start", [](Proxy& p) { p.voip()->start(); }, "", "startAudioCall()"},
      {"voip stop", [](Proxy& p) { p.voip()->stop(); }, "", "stopAudioCall()"},
      {"isVoIPCallActive", [](Proxy& p) { p.voip()->isVoIPCallActive(); }, "",
       "isVoIPCallActive() const"},
      {"isVoIPCallMuted", [](Proxy& p) { p.voip()->isVoIPCallMuted(); }, "",
       "isVoIPCallMuted() const"},
      {"isClientMuted", [](Proxy& p) { p.voip()->isClientMuted(); }, "", "isClientMuted() const"},
      {"saveBundle", [](Proxy& p) { p.voip()->saveBundle(); }, "BUNDLE-SAVE 1", ""},
      {"restoreBundle", [](Proxy& p) { p.voip()->restoreBundle("b1 x"); }, "BUNDLE-RESTORE 1 b1 x",
       ""},
      // Video.
      {"video start presenting", [](Proxy& p) { p.video()->start(1, true); }, "",
       "startVideoCall(bool, bool)"},
      {"video startWatching", [](Proxy& p) { p.video()->startWatching(false); }, "",
       "startVideoCall(bool, bool)"},
      {"video stop", [](Proxy& p) { p.video()->stop(); }, "", "stopVideoCall()"},
      {"enableVideo", [](Proxy& p) { p.video()->enableVideo(); }, "", "enableVideo()"},
      {"disableVideo", [](Proxy& p) { p.video()->disableVideo(true); }, "", "disableVideo(bool)"},
      {"rejectVideo", [](Proxy& p) { p.video()->rejectVideo(); }, "", "rejectVideo()"},
      {"enableAutoReceive", [](Proxy& p) { p.video()->enableAutoReceive(true); }, "",
       "enableAutoVideoReceive(bool)"},
      {"isAutoReceiveEnabled", [](Proxy& p) { p.video()->isAutoReceiveEnabled(); }, "",
       "isAutoVideoReceiveEnabled() const"},
      {"isVideoEnabled", [](Proxy& p) { p.video()->isVideoEnabled(); }, "",
       "isVideoEnabled() const"},
      {"isVideoPresenter", [](Proxy& p) { p.video()->isVideoPresenter(); }, "",
       "isVideoPresenter() const"},
      {"promoteVideoGroup", [](Proxy& p) { p.video()->promoteVideoGroup(CallRole::Speaker, true); },
       "", "promoteVideoGroup(tvrq::types::CallRole, bool)"},
      {"getVideoPresenter", [](Proxy& p) { p.video()->getVideoPresenter(2); }, "",
       "videoPresenter(kvx::ViE::SourceType) const"},
      {"getVideoSource", [](Proxy& p) { p.video()->getVideoSource(2003); }, "",
       "getVideoSource(tvrq::types::SessionId) const"},
      {"getConferenceMode", [](Proxy& p) { p.video()->getConferenceMode(); }, "",
       "getConferenceMode()"},
      {"setViewLayoutFlags", [](Proxy& p) { p.video()->setViewLayoutFlags(3); }, "",
       "setViewLayoutFlags(int)"},
      {"setViewLayoutFormat",
       [](Proxy& p) {
         p.video()->setViewLayoutFormat({160, 90}, {320, 180});
       },
       "", "setViewLayoutFormat(const kvx::ViE::Size&, const kvx::ViE::Size&)"},
      // Attendees.
      {"getAttendeeSpeakerLevel", [](Proxy& p) { p.attendees()->getAttendeeSpeakerLevel(7); }, "",
       "getSpeakerLevel(tvrq::types::SessionId) const"},
      {"getAttendeeSpeakerState", [](Proxy& p) { p.attendees()->getAttendeeSpeakerState(7); }, "",
       "getAbstractAttendee(tvrq::types::SessionId) const"},
      {"reactWithEmoji", [](Proxy& p) { p.attendees()->reactWithEmoji(7); },
       "SET-DIALEMOJI 1 2000 7", ""},
      {"holdSelfAttendee", [](Proxy& p) { p.attendees()->holdSelfAttendee(false); },
       "HOLD-SELF 1 True 2000", ""},
      {"queryAttendees",
       [](Proxy& p) {
         // The visitor is never reached here, since the session has no client. The expected
         // signature shows that the facade wraps it: the session's own callback takes a shared
         // pointer to the private attendee interface, not the read-only one.
         p.attendees()->queryAttendees(tvrq::types::AttendeeQueryParams(),
                                       [](tvrq::MeetingAttendeeReadonly*) { return true; });
       },
       "",
       "queryAbstractAttendees(boost::function<bool(boost::shared_ptr<tvrq::"
       "IMeetingAttendeePrivate>)>, const tvrq::types::AttendeeQueryParams&) const"},
      {"getActiveSpeakerAttendee", [](Proxy& p) { p.attendees()->getActiveSpeakerAttendee(); }, "",
       "getActiveSpeakerAttendee() const"},
      {"getActiveSpeakers", [](Proxy& p) { p.attendees()->getActiveSpeakers(3); }, "",
       "getActiveSpeakers(int) const"},
      {"announceActiveSpeaker", [](Proxy& p) { p.attendees()->announceActiveSpeaker(true, false); },
       "", "announceActiveSpeaker(bool, bool)"},
      // Raw RT, dial-out, soft-phone recording.
      {"rt sendMessage", [](Proxy& p) { p.rt()->sendMessage("RAW 5 x"); }, "RAW 5 x", ""},
      {"dialout request",
       [](Proxy& p) { p.dialout()->request("15550100", "15550199", "123456", "77"); },
       "DIALOUT 1 15550100 15550199 123456 77", ""},
      {"dialout drop", [](Proxy& p) { p.dialout()->drop(2007); }, "DIALOUT-DROP 1 2007", ""},
      {"spc toggle", [](Proxy& p) { p.recording()->toggleRecording(); }, "SPC-RECORDING 1 True",
       ""},
      {"spc stop", [](Proxy& p) { p.recording()->stopRecording(); }, "SPC-RECORDING 1 False", ""},
      {"spc isRecordingActive of id", [](Proxy& p) { p.recording()->isRecordingActive(9); }, "",
       "isSpcRecordingActive(tvrq::types::SessionId) const"},
      // The external capture source.
      {"video setExternalDevCapability",
       [](Proxy& p) { p.video()->setExternalDevCapability(kvx::ViE::DevCapability()); }, "",
       "setExternalDevCapability(const kvx::ViE::DevCapability&)"},
      {"video handleExternalCaptureFrame",
       [](Proxy& p) {
         // A 2 by 2 picture in I420 takes 6 bytes: 4 for brightness and 1 for each of the two
         // colour planes at half size. The buffer must agree with the width and height passed
         // along.
         unsigned char frame[6] = {};
         p.video()->handleExternalCaptureFrame(frame, sizeof frame, kvx::ViE::RawFormat::I420, 2,
                                               2);
       },
       "",
       "onExternalCaptureFrame(unsigned char*, unsigned int, kvx::ViE::RawFormat::Type, unsigned "
       "int, unsigned int)"},
  };
  return rows;
}

// A separate test from the one for sessionRows, so that a failure tells whether the proxy itself
// or one of its facades is concerned.
TEST(MeetingFeature, EveryForwardedOperationReachesItsSessionOperation) {
  for (const Row& r : facadeRows())
    checkRow(r);
}

TEST(MeetingFeature, WithTheSessionGoneTheFacadesAnswerTheirDefaultsSilently) {
  ProxyWorld p;
  Proxy& s = *p.proxy;
  // The session goes before any facade exists, so the calls below also create the facades without
  // a session.
  p.dropSession();
  LogTest::ScopedCapture cap(0xFFFFFFFFu);
  EXPECT_EQ(0u, s.chat()->sendPrivateMessage(5, "x"));
  EXPECT_EQ(0u, s.chat()->sendRoomMessage(1, "x"));
  EXPECT_EQ(0u, s.chat()->sendBroadcastMessage(5, "x"));
  EXPECT_FALSE(s.screen()->stop());
  EXPECT_FALSE(s.screen()->startPresenting());
  EXPECT_FALSE(s.screen()->isActive());
  EXPECT_EQ(0u, s.screen()->getPresenterId());
  EXPECT_EQ(0, static_cast<int>(s.broadcast()->getState()));
  EXPECT_EQ("", s.broadcast()->getPresentationUrl());
  EXPECT_FALSE(s.advancedCall()->hasRetainedCall());
  EXPECT_FALSE(s.voip()->start());
  EXPECT_FALSE(s.voip()->stop());
  // A device index answers -1, because 0 would be a real first device; the count of devices
  // answers 0.
  EXPECT_EQ(-1, s.voip()->getDefaultPlayoutDevice());
  EXPECT_EQ(-1, s.voip()->getDefaultRecordDevice());
  EXPECT_EQ(0, s.voip()->getNumberOfPlayoutDevices());
  EXPECT_EQ("", s.voip()->getPlayoutDeviceAtIndex(0));
  // One of the defaults that is not false or zero: without a session, black frames count as
  // enabled.
  EXPECT_TRUE(s.video()->blackFramesEnabled());
  EXPECT_EQ(-1, s.video()->getVideoSource(5));
  const tvrq::types::ConferenceMode m = s.video()->getConferenceMode();
  // The mode falls back to one stream, not to none, with the other settings off.
  // hasMultipleVideoStreams answers false accordingly.
  EXPECT_EQ(1, m.streams);
  EXPECT_FALSE(m.discard || m.refresh);
  EXPECT_EQ(0, m.layout);
  EXPECT_FALSE(s.video()->hasMultipleVideoStreams());
  EXPECT_EQ(0, s.video()->getVideoLayout());
  EXPECT_TRUE(s.video()->presentersStack(1, 3).empty());
  s.video()->rewindSecondaryStreams(-3);
  s.video()->setMultipleVideoStreams(true);
  // Needed because a false result alone would not tell whether the visitor had been called before
  // the query gave up.
  bool called = false;
  EXPECT_FALSE(s.attendees()->queryAttendees(tvrq::types::AttendeeQueryParams(),
                                             [&](tvrq::MeetingAttendeeReadonly*) {
                                               called = true;
                                               return true;
                                             }));
  EXPECT_FALSE(called);
  EXPECT_EQ(0u, s.attendees()->getAttendeeSpeakerLevel(5));
  EXPECT_EQ(0, static_cast<int>(s.attendees()->getAttendeeSpeakerState(5)));
  EXPECT_TRUE(s.attendees()->getActiveSpeakers(3).empty());
  EXPECT_FALSE(s.recording()->isRecordingActive());
  EXPECT_FALSE(s.recording()->isRecordingActive(5));
  s.rt()->sendMessage("RAW 1");
  s.dialout()->request("1", "2", "3", "4");
  // The engine-side operations: the readers leave their outputs untouched.
  bool on = true;
  // The three modes and the flag get known values first, so that any write by a reader that
  // answers false would be noticed below.
  kvx::VoE::VQEConfig::AgcMode agc = kvx::VoE::VQEConfig::AgcFixed;
  kvx::VoE::VQEConfig::NsLevel ns = kvx::VoE::VQEConfig::NsHigh;
  kvx::VoE::VQEConfig::EcMode ec = kvx::VoE::VQEConfig::EcMobile;
  EXPECT_FALSE(s.voip()->getAutomaticGainControlStatus(on, agc));
  EXPECT_FALSE(s.voip()->getNoiseSuppressionStatus(on, ns));
  EXPECT_FALSE(s.voip()->getEchoCancellationStatus(on, ec));
  EXPECT_TRUE(on);
  EXPECT_EQ(kvx::VoE::VQEConfig::AgcFixed, agc);
  EXPECT_EQ(kvx::VoE::VQEConfig::NsHigh, ns);
  EXPECT_EQ(kvx::VoE::VQEConfig::EcMobile, ec);
  s.voip()->enableEchoCancellation(true, kvx::VoE::VQEConfig::EcConference);
  // presentersStackSize takes the layout by reference and could change it; without a session it
  // has to leave it as it was.
  kvx::ViE::ViewLayout layout = kvx::ViE::Gallery;
  EXPECT_EQ(0u, s.video()->presentersStackSize(layout));
  EXPECT_EQ(kvx::ViE::Gallery, layout);
  unsigned char frame[6] = {};
  EXPECT_FALSE(
      s.video()->handleExternalCaptureFrame(frame, sizeof frame, kvx::ViE::RawFormat::I420, 2, 2));
  s.video()->setExternalDevCapability(kvx::ViE::DevCapability());
  s.video()->setRenderFormat(kvx::ViE::RawFormat::ARGB);
  s.video()->stopVideoRenderer(7u);
  EXPECT_FALSE(s.screen()->getPainter());
  EXPECT_FALSE(s.video()->getCaptureDevice().valid());
  EXPECT_EQ(kvx::ViE::DevCapability(), s.video()->getCaptureCapability());
  EXPECT_EQ(kvx::ViE::DevCapability(), s.video()->externalDevCapability());
  EXPECT_TRUE(cap->entries().empty()) << cap->entries()[0].text;
}

TEST(MeetingFeature, ScreenStopEndsSharingForThePresenterAndWatchingForAViewer) {
  // Both roles run through the same steps in worlds of their own, and only the id set as presenter
  // differs.
  for (const bool presenter : {false, true}) {
    SCOPED_TRACE(presenter ? "presenter" : "viewer");
    ProxyWorld p;
    p.w.configure();
    // The fixture's controller is a recording one, and its presenter field can be set directly. If
    // the cast gives null, the test stops before using it.
    auto* ss = dynamic_cast<mctest::RecordingScreenSharing*>(
        p.w.client()->getScreenSharingController().get());
    ASSERT_NE(nullptr, ss);
    // The own id makes this client the presenter. With 2003 somebody else presents, and this
    // client only watches.
    ss->presenter = presenter ? p.w.ownId : 2003;
    MeetingScreenSharingFeature* screen = p.proxy->screen();
    EXPECT_EQ(presenter, screen->isPresenter());
    // Checked before the stop, since the viewer's case would otherwise pass without anything
    // having been switched off.
    ASSERT_TRUE(screen->isWatching());
    EXPECT_TRUE(screen->stop());
    p.w.io.drain();
    // The presenter's stop keeps watching on; the viewer's turns it off.
    EXPECT_EQ(presenter, screen->isWatching());
    size_t stops = 0;
    // Counts the recorded lines that begin with this text: rfind with position 0 can match only at
    // the start, and the comparison adds 0 or 1. Arguments after the name do not matter.
    for (const std::string& l : p.w.delegates.record.lines())
      stops += l.rfind("ss stopScreenSharing", 0) == 0;
    // Exactly one stop for both roles; the viewer's way of stopping must not skip it, nor the
    // presenter's repeat it.
    EXPECT_EQ(1u, stops);
  }
}

// Each setter reads the session's current mode, changes its own part and writes the whole mode
// back. The test checks what a setter changes as well as what it must leave alone.
TEST(MeetingFeature, ConferenceModeChangesReadAndWriteTheSessionsMode) {
  ProxyWorld p;
  p.w.configure();
  tvrq::meeting::MeetingVideoFeature* v = p.proxy->video();
  tvrq::types::ConferenceMode m;
  m.streams = 1;
  m.layout = 1;
  v->setConferenceMode(m);
  v->setMultipleVideoStreams(true);
  m = v->getConferenceMode();
  // Switching to several streams turns 1 into 6 and sets discard. The layout stays 1 as set
  // before, so the setter did not begin from an empty mode.
  EXPECT_EQ(6, m.streams);
  EXPECT_TRUE(m.discard);
  EXPECT_EQ(1, m.layout);
  EXPECT_TRUE(v->hasMultipleVideoStreams());
  v->setSingleVideoStreams(false);
  m = v->getConferenceMode();
  // The way back: one stream and no discard, which is also what makes hasMultipleVideoStreams
  // answer false again.
  EXPECT_EQ(1, m.streams);
  EXPECT_FALSE(m.discard);
  EXPECT_FALSE(v->hasMultipleVideoStreams());
  // Three single changes in a row. All three must be present at the end, 4 streams, discard on and
  // layout 0; a setter working from a stale mode would undo the one before it.
  v->setReceiveStreamsNumber(4);
  v->setDiscardPrimaryStream(true);
  v->setVideoLayout(0);
  m = v->getConferenceMode();
  EXPECT_EQ(4, m.streams);
  EXPECT_TRUE(m.discard);
  EXPECT_EQ(0, m.layout);
  EXPECT_EQ(0, v->getVideoLayout());
}

TEST(MeetingFeature, QueryAttendeesHandsTheVisitorDetachedSnapshots) {
  ProxyWorld p;
  p.w.configure();
  // Ten attendees join, more than the visitor accepts, so that stopping early can be told from
  // reaching the end.
  for (tvrq::types::SessionId id = 2001; id <= 2010; ++id)
    p.w.join(id);
  std::vector<tvrq::types::SessionId> seen;
  EXPECT_TRUE(p.proxy->attendees()->queryAttendees(tvrq::types::AttendeeQueryParams(),
                                                   [&](tvrq::MeetingAttendeeReadonly* a) {
                                                     seen.push_back(a->getId());
                                                     // The id is stored before this test, so the attendee
                                                     // that ends the walk is still in the list. At 2004
                                                     // the size is 4, 4 < 4 is false, and 2005 is not
                                                     // visited.
                                                     return seen.size() < 4;
                                                   }));
  EXPECT_EQ((std::vector<tvrq::types::SessionId>{2001, 2002, 2003, 2004}), seen)
      << "the walk stops when the visitor answers false";
  // An empty visitor throws at the first attendee, on the caller's thread.
  EXPECT_THROW(p.proxy->attendees()->queryAttendees(tvrq::types::AttendeeQueryParams(),
                                                    tvrq::meeting::AttendeeVisitor()),
               boost::bad_function_call);
  // The registry is usable afterwards: its lock went with the exception.
  p.w.join(2011);
  EXPECT_EQ(p.w.session->getAttendeesCount(-2), p.proxy->getAttendeesCount(-2));
}

} // namespace sessionproxytest

namespace sessionproxytest {

TEST(MeetingFeature, AttendeeObjectsComeFromThePoolsAndAreMadeAfreshAfterAClose) {
  ProxyWorld p;
  p.w.configure();
  p.w.join(2003);
  tvrq::meeting::MeetingAttendeeFeature* attendees = p.proxy->attendees();
  // Asking for an attendee twice must give the same object, so callers may compare pointers. This
  // holds until the next close.
  const auto bundle = attendees->getAttendee(2003);
  const auto bridge = attendees->getBridgeAttendee(2003);
  ASSERT_TRUE(bundle && bridge);
  EXPECT_EQ(2003u, bundle->getId());
  EXPECT_EQ(bundle, attendees->getAttendee(2003));
  EXPECT_EQ(bridge, attendees->getBridgeAttendee(2003));
  // The two objects have different types, so their addresses are compared as void*.
  EXPECT_NE(static_cast<void*>(bundle.get()), static_cast<void*>(bridge.get()))
      << "the two kinds keep pools of their own";
  EXPECT_TRUE(p.proxy->close());
  // The test still holds the old objects, so a new one cannot land at the same address. Different
  // pointers therefore really mean that the pools were emptied by the close and the attendees made
  // again.
  EXPECT_NE(bundle, attendees->getAttendee(2003));
  EXPECT_NE(bridge, attendees->getBridgeAttendee(2003));
  p.proxy->close();
}

} // namespace sessionproxytest

namespace sessionproxytest {

// The engine operations go to the session's engine proxies: without them
// (a session before its first client) they call nothing and answer the
// defaults; with them they answer what the proxies answer.
TEST(MeetingFeature, EngineOperationsNeedTheSessionsEngineProxies) {
  ProxyWorld p;
  // The first half depends on this: the engine proxies appear only when the session gets its first
  // client, through configure() further down.
  ASSERT_FALSE(p.w.session->voiceEngineProxy());
  tvrq::meeting::MeetingVoIPFeature* voip = p.proxy->voip();
  tvrq::meeting::MeetingVideoFeature* video = p.proxy->video();
  {
    LogTest::ScopedCapture cap(0xFFFFFFFFu);
    // Indexes answer -1, while volume and mode answer 0. The setters with a result answer false,
    // so a caller learns that nothing was applied.
    EXPECT_EQ(-1, voip->getPlayoutDevice());
    EXPECT_EQ(-1, voip->getRecordDevice());
    EXPECT_EQ(0, voip->getPlayoutVolume());
    EXPECT_FALSE(voip->setSoftMuteMode(2));
    EXPECT_EQ(0u, voip->getSoftMuteMode());
    EXPECT_FALSE(voip->setSoundSharingEnabled(true));
    EXPECT_FALSE(voip->isAudioEngineStarted());
    voip->stopDevicesCheck();
    voip->checkPlayoutDevice(0);
    voip->playFile("ring.wav", -1, false, 1.0f);
    EXPECT_FALSE(video->isVideoEngineStarted());
    EXPECT_FALSE(video->isVideoCapturingStarted());
    EXPECT_TRUE(video->getCaptureDevices().empty());
    EXPECT_FALSE(video->lockRenderFrame(1));
    EXPECT_FALSE(video->configureVideoProcessing("fx"));
    video->enableSelfView(true);
    video->lockVideoPresenter(2);
    // Some operations may only queue their work. Draining inside the block makes sure that
    // anything such work logs is still caught.
    p.w.io.drain();
    EXPECT_TRUE(cap->entries().empty()) << cap->entries()[0].text;
  }
  p.w.configure();
  // The facades were made while these proxies did not exist yet. That they answer correctly now
  // means they look the proxies up when called; one remembered from their creation would still be
  // empty.
  const auto voice = p.w.session->voiceEngineProxy();
  const auto engine = p.w.session->videoEngineProxy();
  ASSERT_TRUE(voice && engine);
  // The expected values are asked from the proxies, not written out, so the test does not depend
  // on what state the fixture's engines are in.
  EXPECT_EQ(voice->isStarted(), voip->isAudioEngineStarted());
  EXPECT_EQ(voice->getPlayoutVolume(), voip->getPlayoutVolume());
  EXPECT_EQ(voice->isSoundSharingEnabled(), voip->isSoundSharingEnabled());
  EXPECT_EQ(engine->isStarted(), video->isVideoEngineStarted());
  EXPECT_EQ(engine->isVideoCapturingStarted(), video->isVideoCapturingStarted());
  EXPECT_EQ(engine->getCaptureDevices().size(), video->getCaptureDevices().size());
}

} // namespace sessionproxytest

namespace sessionproxytest {

// The voice-quality filters through the facade: each setting goes to the
// voice-engine proxy and the facade's reader answers as the proxy's does
// (this world's call line has no audio engine: both report no reading and
// leave the outputs as they were); the presenter slots of a layout as the
// session counts them.
TEST(MeetingFeature, VoiceQualityAndLayoutOperationsReachTheEngineProxies) {
  ProxyWorld p;
  p.w.configure();
  tvrq::meeting::MeetingVoIPFeature* voip = p.proxy->voip();
  const auto voice = p.w.session->voiceEngineProxy();
  ASSERT_TRUE(voice);
  using Q = kvx::VoE::VQEConfig;
  // One filter with its setter and two readers of the same shape. The readers pass the mode as
  // int, because the three filters use different enum types and would not fit in one table
  // otherwise.
  struct Case {
    const char* name;
    std::function<void()> set;
    std::function<bool(bool&, int&)> facade;
    std::function<bool(bool&, int&)> proxy;
    int mode;
  };
  const std::vector<Case> cases = {
      {"echo cancellation", [&] { voip->enableEchoCancellation(true, Q::EcMobile); },
       [&](bool& on, int& m) {
         // Starts with another mode than the one being set, so a reader that answers true without
         // writing the mode would be found out: EcConference would come back where EcMobile is
         // expected.
         Q::EcMode e = Q::EcConference;
         const bool r = voip->getEchoCancellationStatus(on, e);
         // The mode is passed on only after a successful read. After a failed one the caller's -1
         // remains, which the loop below checks.
         if (r) m = e;
         return r;
       },
       [&](bool& on, int& m) {
         Q::EcMode e = Q::EcConference;
         const bool r = voice->getEchoCancellationStatus(on, e);
         if (r) m = e;
         return r;
       },
       Q::EcMobile},
      {"gain control", [&] { voip->enableAutomaticGainControl(true, Q::AgcDigital); },
       [&](bool& on, int& m) {
         Q::AgcMode a = Q::AgcAnalog;
         const bool r = voip->getAutomaticGainControlStatus(on, a);
         if (r) m = a;
         return r;
       },
       [&](bool& on, int& m) {
         Q::AgcMode a = Q::AgcAnalog;
         // The names differ between the layers: the facade's getAutomaticGainControlStatus is
         // compared with the proxy's reader for the receive side.
         const bool r = voice->getAutomaticReceiveGainControlStatus(on, a);
         if (r) m = a;
         return r;
       },
       Q::AgcDigital},
      {"noise suppression", [&] { voip->enableNoiseSuppression(true, Q::NsVeryHigh); },
       [&](bool& on, int& m) {
         Q::NsLevel n = Q::NsLow;
         const bool r = voip->getNoiseSuppressionStatus(on, n);
         if (r) m = n;
         return r;
       },
       [&](bool& on, int& m) {
         Q::NsLevel n = Q::NsLow;
         const bool r = voice->getNoiseSuppressionStatus(on, n);
         if (r) m = n;
         return r;
       },
       Q::NsVeryHigh},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.set();
    // The setting may be applied through the queue, so it is drained before either reader is
    // asked.
    p.w.io.drain();
    bool facadeOn = false, proxyOn = false;
    // No filter mode is expected to be -1, so this value shows that nothing was read.
    int facadeMode = -1, proxyMode = -1;
    const bool facadeRead = c.facade(facadeOn, facadeMode);
    const bool proxyRead = c.proxy(proxyOn, proxyMode);
    EXPECT_EQ(proxyRead, facadeRead);
    EXPECT_EQ(proxyOn, facadeOn);
    EXPECT_EQ(proxyMode, facadeMode);
    // Which branch runs depends on whether the call line has an audio engine. With one, the
    // setting must be read back as made; without one, flag and mode must be untouched.
    if (facadeRead) {
      EXPECT_TRUE(facadeOn);
      EXPECT_EQ(c.mode, facadeMode);
    } else {
      EXPECT_FALSE(facadeOn);
      EXPECT_EQ(-1, facadeMode);
    }
  }
  for (const kvx::ViE::ViewLayout l : {kvx::ViE::Sidebar, kvx::ViE::Gallery}) {
    // Two copies, because the layout goes in by reference and may be changed. Session and facade
    // each get their own, and both must end up with the same value as well as the same count.
    kvx::ViE::ViewLayout viaFacade = l, viaSession = l;
    EXPECT_EQ(p.w.session->presentersStackSize(viaSession),
              p.proxy->video()->presentersStackSize(viaFacade));
    EXPECT_EQ(viaSession, viaFacade);
  }
  // The camera and its mode as the video-engine proxy reads them, the
  // external source's mode and the painter as the session answers them.
  tvrq::meeting::MeetingVideoFeature* video = p.proxy->video();
  const auto engine = p.w.session->videoEngineProxy();
  ASSERT_TRUE(engine);
  // Devices are compared by id, as the two calls may hand out separate objects for the same
  // camera.
  EXPECT_EQ(engine->getCaptureDevice().id(), video->getCaptureDevice().id());
  EXPECT_EQ(engine->getCaptureCapability(), video->getCaptureCapability());
  EXPECT_EQ(p.w.session->externalDevCapability(), video->externalDevCapability());
  // Compares the bare addresses: the facade must hand out the session's own painter, and two empty
  // pointers count as equal too.
  EXPECT_EQ(p.w.session->getWhiteboardPainter().get(), p.proxy->screen()->getPainter().get());
}

} // namespace sessionproxytest
