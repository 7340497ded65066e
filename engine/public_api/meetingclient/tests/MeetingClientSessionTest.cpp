// The meeting client session: members, delegates, clean-up, the module
// list, the state queries, the posting of commands and the call commands,
// on a real io_context thread with the core suites' meeting clients.

#include "MeetingClientSession.h"

#include "AttendeesController.h"
#include "AttendeesManager.h"
#include "CallSync.h"
#include "Log/LogCapture.h"
#include "MeetingAttendee.h"
#include "MeetingClient.h"
#include "Support/IOLatch.h"
#include "Support/SessionFixture.h"
#include "Utils/Version.h"
#include "VideoController.h"
#include "VideoEngineProxy.h"
#include "VoiceEngineProxy.h"

#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace sessiontest {

using Lines = std::vector<std::string>;
// The tail of the warning. The tests put a full function signature in front of it and compare the
// whole text, so spacing, the colon and the exact spelling of the signature all count.
const char* const kNotConfigured = ": meeting client is not configured";

// The warnings of a capture, as texts.
Lines warnings(LogTest::ScopedCapture& cap) {
  // Keeps the capture's order and takes only entries whose level is exactly WRN. An entry of
  // another level is dropped here, so a test that cares about those has to look at the capture
  // itself.
  Lines out;
  for (const LogTest::Entry& e : cap->entries())
    if (e.level == Log::WRN) out.push_back(e.text);
  return out;
}

// Waits until `n` more waiting-call jobs have been queued since `before`.
void waitQueued(size_t before, size_t n = 1) {
  // The caller must read `before` ahead of starting whatever queues the job. Read afterwards, it
  // could already include that job, and the loop, which has no time limit, would wait for one more
  // that never comes. With before = 7 and n = 1 it leaves once the counter reaches 8.
  while (tvrq::call::detail::jobsQueued() < before + n)
    std::this_thread::yield();
}

// ---- construction, configuration and clean-up ----

TEST(MeetingClientSession, StartsEmptyAndLogsItsConstructionAtDebug) {
  // The capture has to be open before the session is made, since the line looked for below is
  // logged by the constructor. Its level is DBG because that line is a debug one.
  LogTest::ScopedCapture cap(Log::DBG);
  auto s = boost::make_shared<tvrq::MeetingClientSession>();
  EXPECT_FALSE(s->isInitialized());
  EXPECT_EQ(nullptr, s->ioService());
  EXPECT_FALSE(s->meetingClient());
  EXPECT_FALSE(s->voiceEngineProxy());
  EXPECT_FALSE(s->videoEngineProxy());
  const auto e = cap->entries();
  ASSERT_FALSE(e.empty());
  // rfind with position 0 can match only at the start of the text, so this is a prefix test. The
  // address after 0x differs from run to run and is left out of the comparison.
  EXPECT_EQ(0u, e[0].text.rfind("MeetingClientSession::MeetingClientSession 0x", 0)) << e[0].text;
  // Without a client there is nothing to wire and nothing to clean.
  s->configureDelegates();
  s->onCleanUp();
  EXPECT_FALSE(s->isInitialized());
}

// The twelve delegates the client holds, in the getter's order.
std::vector<const void*> delegatesOf(const tvrq::MeetingClient& c) {
  // The tests compare this list with the one from the overload below, position by position and by
  // address. A delegate added to one list must go at the same place in the other, and the 12 in
  // the null check further down must grow with them.
  return {c.getSessionNotificationsDelegate(),
          c.getAttendeeNotificationsDelegate(),
          c.getBundledAttendeeNotificationsDelegate(),
          c.getChatNotificationsDelegate(),
          c.getRawRTMessageNotificationsDelegate(),
          c.getRecordingBroadcasterNotificationsDelegate(),
          c.getPresentationBroadcasterNotificationsDelegate(),
          c.getVoIPNotificationsDelegate(),
          c.getVideoNotificationsDelegate(),
          c.getSpeakerNotificationsDelegate(),
          c.getScreenSharingNotificationsDelegate(),
          c.getSPCRecordingNotificationsDelegate()};
}
// The expected side of the comparison: the addresses of the set's own members, in the order the
// getters are called above. An entry matches when the interface pointer the client holds has the
// same address as the member.
std::vector<const void*> delegatesOf(mctest::DelegateSet& d) {
  return {&d.session,      &d.attendee, &d.bundled, &d.chat,    &d.raw,           &d.recording,
          &d.presentation, &d.voip,     &d.video,   &d.speaker, &d.screenSharing, &d.spc};
}

TEST(MeetingClientSession, ConfigureWiresTheGetterSetBeforeAnyClient) {
  mctest::SessionWorld w;
  w.configure();
  ASSERT_TRUE(w.session->isInitialized());
  EXPECT_EQ(delegatesOf(w.delegates), delegatesOf(*w.client()));
  // Both proxies made over the client the session holds.
  EXPECT_EQ(w.session->meetingClient(), w.session->voiceEngineProxy()->meetingClient());
  EXPECT_EQ(w.session->meetingClient(), w.session->videoEngineProxy()->meetingClient());
}

TEST(MeetingClientSession, NewProviderRewiresAllTwelveAndANullOneKeepsThem) {
  mctest::SessionWorld w;
  w.configure();
  mctest::DelegateSet other;
  mctest::SetGetter otherGetter(other);
  // `other` and `otherGetter` are declared after the world and so are destroyed before it. The
  // steps below take the session's provider away and replace the client, which leaves neither the
  // session nor its current client pointing at them.
  w.io.run([&] { w.session->setDelegatesProvider(&otherGetter); });
  EXPECT_EQ(delegatesOf(other), delegatesOf(*w.client()));
  w.io.run([&] { w.session->setDelegatesProvider(nullptr); });
  // A null provider does not unwire the client already held; it still has the delegates of
  // `other`. The null takes effect only when the next client is configured.
  EXPECT_EQ(delegatesOf(other), delegatesOf(*w.client()));
  // The next client gets none.
  w.cleanUp();
  w.io.run([&] { w.session->configureClient(); });
  EXPECT_EQ(std::vector<const void*>(12, nullptr), delegatesOf(*w.client()));
}

TEST(MeetingClientSession, CleanUpEmptiesItTwiceHarmlesslyAndTheNextClientHasTheSameDelegates) {
  mctest::SessionWorld w;
  w.configure();
  // Holding the old client does two jobs. It can still be inspected after the session has let go
  // of it, and its address cannot be reused, so the later check that the new client is a different
  // one can't fail by a chance match.
  const boost::shared_ptr<tvrq::MeetingClient> first = w.session->meetingClient();
  w.cleanUp();
  EXPECT_FALSE(w.session->isInitialized());
  EXPECT_FALSE(w.session->voiceEngineProxy());
  EXPECT_FALSE(w.session->videoEngineProxy());
  // Cleaned up: its meeting objects are gone.
  EXPECT_FALSE(first->getAttendeesManager());
  w.cleanUp();
  EXPECT_FALSE(w.session->isInitialized());
  // Clean-up empties the client and both proxies but keeps the I/O context pointer, so the session
  // is ready to be configured again.
  EXPECT_EQ(&w.io.io(), w.session->ioService());
  w.configure();
  EXPECT_TRUE(w.session->isInitialized());
  EXPECT_NE(first, w.session->meetingClient());
  EXPECT_EQ(delegatesOf(w.delegates), delegatesOf(*w.client()));
}

TEST(MeetingClientSession, ConfiguringAgainCleansTheHeldClientUpFirst) {
  mctest::SessionWorld w;
  w.configure();
  const boost::shared_ptr<tvrq::MeetingClient> first = w.session->meetingClient();
  const auto voice = w.session->voiceEngineProxy();
  const auto video = w.session->videoEngineProxy();
  // Called with a client still in place and no clean-up in between. The session must do that
  // clean-up itself, then replace the client and both proxies, which were made over the old one.
  w.io.run([&] { w.session->configureClient(); });
  EXPECT_NE(first, w.session->meetingClient());
  EXPECT_NE(voice, w.session->voiceEngineProxy());
  EXPECT_NE(video, w.session->videoEngineProxy());
  // The replaced client was cleaned up (its objects and call line gone),
  // not dropped with its call up.
  EXPECT_FALSE(first->getAttendeesManager());
  EXPECT_FALSE(first->getVoIPClient());
  // One client from w.configure() and one from the direct configureClient() call. A third would
  // mean that replacing a client runs the factory more often than needed.
  EXPECT_EQ(2, w.made.load());
}

TEST(MeetingClientSession, ACleanUpJobOutlivingItsWaiterTouchesNoFreedSession) {
  mctest::SessionWorld w;
  w.configure();
  const boost::shared_ptr<tvrq::MeetingClient> client = w.session->meetingClient();
  {
    // While the latch lives the I/O thread can do no other work, so the destructor's job stays
    // queued behind it. The inner scope ends the hold; draining inside it would wait on a thread
    // that is being held.
    mctest::IOLatch hold(w.io.io());
    // The last reference goes on the test thread while the I/O thread is
    // busy: the destructor waits its 5 s and leaves, its job still queued.
    boost::weak_ptr<tvrq::MeetingClientSession> weak = w.session;
    // This must drop the last strong reference, or the destructor would not run here; the expired
    // weak pointer confirms it did. `client` is a separate reference to the client, not to the
    // session, so it does not keep the session alive.
    w.session.reset();
    EXPECT_TRUE(weak.expired());
    // The client still has its attendees manager, which shows that the clean-up job has not run
    // yet although the session is already gone.
    EXPECT_TRUE(client->getAttendeesManager());
  }
  w.io.drain();
  // The job cleaned the client up afterwards, on the members it was given.
  EXPECT_FALSE(client->getAttendeesManager());
}

TEST(MeetingClientSession, ModuleListHasTheEightEntriesInOrderOnce) {
  Utils::AppVersion app("test", 1, 0, 0);
  LibMeetingClient_DeclareModule(&app);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"Lib common", "1.41.0"},  {"Lib dp", "0.99.102"},         {"Lib node", "0.99.102"},
      {"Lib ws2sip", "2.10.0"},  {"Lib MeetingClient", "0.4.1"}, {"Lib VoIP", "0.4.74"},
      {"Lib Capture", "0.97.2"}, {"Lib Boost", "1.70.0"}};
  // Reads the module list afresh at each call, because `app` is captured by reference. Versions
  // are compared in their printed form and entries by position, so a changed order fails just as a
  // changed version does.
  auto list = [&] {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& m : app.modules())
      out.emplace_back(m.first, m.second.toString());
    return out;
  };
  EXPECT_EQ(want, list());
  // Declaring the module a second time on the same application must neither append the entries
  // again nor move them.
  LibMeetingClient_DeclareModule(&app);
  EXPECT_EQ(want, list());
}

// ---- state queries ----

struct QueryRow {
  // The signature expected in the warning is that of the method that logs it, which need not be
  // the one asked. isOnHold() looks up the own attendee, so its row names getAttendee, and the row
  // of isScreenSharingActive() names getPresenterId.
  const char* signature; // null: silent
  // Makes the query and checks the answer in one go. The expectation sits inside the function, so
  // a row covers both the default value and, through the signature, the log.
  std::function<void(tvrq::MeetingClientSession&)> ask;
};

// Builds one row with a captureless lambda around `expr`. The whole body is a single macro
// argument: commas inside parentheses are fine, but braces do not protect a comma, so a body with
// a bare one, such as `int a, b;`, would be split into two arguments.
#define VX_Q(sig, expr)                                                                            \
  {                                                                                                \
    sig, [](tvrq::MeetingClientSession& s) { expr; }                                               \
  }
// Must stay a string literal, because the rows rely on adjacent literals being joined at compile
// time: "bool " VX_S "hasMedia() const" becomes "bool tvrq::MeetingClientSession::hasMedia()
// const". Both macros serve only the two tables and are undefined after the second one.
#define VX_S "tvrq::MeetingClientSession::"

// The defaults are not all zero or empty. A conference attribute answers all bits set, a video
// source -1, a conference mode one stream, and getActiveSpeakers three zero ids even when asked
// for 7. presentersStackSize leaves the layout passed in as it was, which its row checks by
// starting from Gallery.
const std::vector<QueryRow>& queryRows() {
  using tvrq::types::CallRole;
  using tvrq::types::MutePolicy;
  // Built once, on the first call, and then shared by reference. The position of a row is the
  // index printed in the failure trace, so inserting a row shifts the numbers of those after it.
  static const std::vector<QueryRow> rows = {
      VX_Q(nullptr, EXPECT_FALSE(s.isSessionActive())),
      VX_Q(nullptr, EXPECT_EQ(0u, s.getClientId())),
      VX_Q(nullptr, EXPECT_EQ(CallRole(0), s.getClientRole())),
      VX_Q(nullptr, EXPECT_EQ(0u, s.getClientExtraRole())),
      VX_Q(nullptr, EXPECT_EQ(0u, s.getClientMedias())),
      VX_Q("bool " VX_S "hasMedia() const", EXPECT_FALSE(s.hasMedia())),
      VX_Q("bool " VX_S "isVoIPCallActive() const", EXPECT_FALSE(s.isVoIPCallActive())),
      VX_Q("bool " VX_S "isVideoCallActive() const", EXPECT_FALSE(s.isVideoCallActive())),
      VX_Q("bool " VX_S "isClientMuted() const", EXPECT_FALSE(s.isClientMuted())),
      VX_Q("bool " VX_S "isVoIPCallMuted() const", EXPECT_FALSE(s.isVoIPCallMuted())),
      VX_Q(nullptr, EXPECT_FALSE(s.isClientOnHold())),
      VX_Q("tvrq::MeetingAttendee::Ptr " VX_S "getAttendee(tvrq::types::SessionId) const",
           EXPECT_FALSE(s.isOnHold())),
      VX_Q(nullptr, EXPECT_FALSE(s.isLocked())),
      VX_Q(nullptr, EXPECT_FALSE(s.isQAMode())),
      VX_Q(nullptr, EXPECT_FALSE(s.isRecordingActive())),
      VX_Q(nullptr, EXPECT_FALSE(s.isRecordingAllowed())),
      VX_Q("bool " VX_S "hasRetainedCall() const", EXPECT_FALSE(s.hasRetainedCall())),
      VX_Q("tvrq::types::MeetingId " VX_S "getMeetingId() const", EXPECT_EQ("", s.getMeetingId())),
      VX_Q("uint32_t " VX_S "getConferenceId() const", EXPECT_EQ(0u, s.getConferenceId())),
      VX_Q("uint64_t " VX_S "getConferenceNumber() const", EXPECT_EQ(0u, s.getConferenceNumber())),
      VX_Q("uint32_t " VX_S "getCreationDateTime() const", EXPECT_EQ(0u, s.getCreationDateTime())),
      VX_Q("std::string " VX_S "getCallingName() const", EXPECT_EQ("", s.getCallingName())),
      VX_Q("std::string " VX_S "getGUID() const", EXPECT_EQ("", s.getGUID())),
      VX_Q("tvrq::GroupState " VX_S "getGroupState(tvrq::types::CallRole) const",
           {
             const tvrq::GroupState g = s.getGroupState(CallRole::Speaker);
             EXPECT_EQ(CallRole(0), g.role);
             EXPECT_FALSE(g.hold);
             EXPECT_FALSE(g.videoAllowed);
           }),
      VX_Q(nullptr, EXPECT_EQ(0xFFFFFFFFu, s.getConferenceAttribute(
                                               tvrq::types::ConferenceAttributeType(3841)))),
      VX_Q("bool " VX_S "showAttendees() const", EXPECT_FALSE(s.showAttendees())),
      VX_Q("tvrq::types::ConferenceMode " VX_S "getConferenceMode()",
           {
             const tvrq::types::ConferenceMode m = s.getConferenceMode();
             EXPECT_EQ(1, m.streams);
             EXPECT_FALSE(m.discard);
             EXPECT_EQ(0, m.layout);
             EXPECT_FALSE(m.refresh);
           }),
      VX_Q("bool " VX_S "onExternalCaptureFrame(unsigned char*, unsigned int, "
           "kvx::ViE::RawFormat::Type, unsigned int, unsigned int)",
           {
             unsigned char px[6] = {};
             EXPECT_FALSE(s.onExternalCaptureFrame(px, 6, kvx::ViE::RawFormat::I420, 2, 2));
           }),
      VX_Q(nullptr, EXPECT_FALSE(s.isScreenSharingMode())),
      VX_Q(nullptr, EXPECT_FALSE(s.isWhiteboardSharingMode())),
      VX_Q(nullptr, EXPECT_FALSE(s.isWhiteboardAllowed())),
      VX_Q("tvrq::types::SessionId " VX_S "getPresenterId() const",
           EXPECT_EQ(0u, s.getPresenterId())),
      VX_Q("tvrq::types::SessionId " VX_S
           "getPresenterId(tvrq::types::RoomID, const std::vector<unsigned int>&) const",
           EXPECT_EQ(0u, s.getPresenterId(-1, {5}))),
      VX_Q("tvrq::types::SessionId " VX_S "getPresenterId() const",
           EXPECT_FALSE(s.isScreenSharingActive())),
      VX_Q("bool " VX_S "isPresenter() const", EXPECT_FALSE(s.isPresenter())),
      VX_Q("bool " VX_S "isDirector() const", EXPECT_FALSE(s.isDirector())),
      VX_Q("tvrq::types::SessionId " VX_S "getPromotedId() const",
           EXPECT_EQ(0u, s.getPromotedId())),
      VX_Q("tvrq::types::SessionId " VX_S "getDirectorId() const",
           EXPECT_EQ(0u, s.getDirectorId())),
      VX_Q("bool " VX_S "isScreenSharingPaused() const", EXPECT_FALSE(s.isScreenSharingPaused())),
      VX_Q("bool " VX_S "isScreenSharingEnabled() const", EXPECT_FALSE(s.isScreenSharingEnabled())),
      VX_Q("bool " VX_S "isDesktopSharingEnabled() const",
           EXPECT_FALSE(s.isDesktopSharingEnabled())),
      VX_Q("bool " VX_S "getCapturingEnable() const", EXPECT_FALSE(s.getCapturingEnable())),
      VX_Q(nullptr, EXPECT_EQ(0u, s.getPresenterTransferState())),
      VX_Q("int " VX_S "getVideoSource(tvrq::types::SessionId) const",
           EXPECT_EQ(-1, s.getVideoSource(5))),
      VX_Q("tvrq::types::SessionId " VX_S "videoPresenter(kvx::ViE::SourceType) const",
           EXPECT_EQ(0u, s.videoPresenter(0))),
      VX_Q("tvrq::types::BroadcasterState " VX_S "getBroadcastingState() const",
           EXPECT_EQ(tvrq::types::BroadcasterState(0), s.getBroadcastingState())),
      VX_Q("uint32_t " VX_S "getRecordingBroadcastDuration() const",
           EXPECT_EQ(0u, s.getRecordingBroadcastDuration())),
      VX_Q("uint32_t " VX_S "getRecordingBroadcastProgress() const",
           EXPECT_EQ(0u, s.getRecordingBroadcastProgress())),
      VX_Q("std::string " VX_S "getBroadcastResourceAudioUrl() const",
           EXPECT_EQ("", s.getBroadcastResourceAudioUrl())),
      VX_Q("std::string " VX_S "getBroadcastResourceVistrelUrl() const",
           EXPECT_EQ("", s.getBroadcastResourceVistrelUrl())),
      VX_Q("std::string " VX_S "getPresentationUrl() const", EXPECT_EQ("", s.getPresentationUrl())),
      VX_Q("std::string " VX_S "getPresentationPageUrl() const",
           EXPECT_EQ("", s.getPresentationPageUrl())),
      VX_Q("bool " VX_S "isSpcRecordingActive(tvrq::types::SessionId) const",
           EXPECT_FALSE(s.isSpcRecordingActive(5))),
      VX_Q("tvrq::MeetingAttendee::Ptr " VX_S "getAttendee(tvrq::types::SessionId) const",
           EXPECT_FALSE(s.getAttendee(5))),
      VX_Q("tvrq::IMeetingAttendeePrivate::Ptr " VX_S
           "getAbstractAttendee(tvrq::types::SessionId) const",
           EXPECT_FALSE(s.getAbstractAttendee(5))),
      VX_Q("uint32_t " VX_S "getAttendeesCount(tvrq::types::RoomID) const",
           EXPECT_EQ(0u, s.getAttendeesCount(-2))),
      VX_Q("void " VX_S "queryAbstractAttendees(boost::function<bool(boost::shared_ptr<tvrq::"
           "IMeetingAttendeePrivate>)>, const tvrq::types::AttendeeQueryParams&) const",
           {
             bool called = false;
             s.queryAbstractAttendees(
                 [&](boost::shared_ptr<tvrq::IMeetingAttendeePrivate>) { return called = true; },
                 tvrq::types::AttendeeQueryParams());
             EXPECT_FALSE(called);
           }),
      VX_Q("tvrq::types::SessionId " VX_S "getActiveSpeakerAttendee() const",
           EXPECT_EQ(0u, s.getActiveSpeakerAttendee())),
      VX_Q("std::list<unsigned int> " VX_S "getActiveSpeakers(int) const",
           EXPECT_EQ((std::list<tvrq::types::SessionId>{0, 0, 0}), s.getActiveSpeakers(7))),
      VX_Q("void " VX_S "announceActiveSpeaker(bool, bool)", s.announceActiveSpeaker(true, true)),
      VX_Q("tvrq::types::AudioKey " VX_S "getAttendeeAudioKey(tvrq::types::SessionId) const",
           EXPECT_EQ(0, s.getAttendeeAudioKey(5))),
      VX_Q("std::string " VX_S "getAttendeeDisplayName(tvrq::types::SessionId) const",
           EXPECT_EQ("", s.getAttendeeDisplayName(5))),
      VX_Q("std::string " VX_S "getAttendeeName(tvrq::types::SessionId) const",
           EXPECT_EQ("", s.getAttendeeName(5))),
      VX_Q("std::string " VX_S "getAttendeePhoneNumber(tvrq::types::SessionId) const",
           EXPECT_EQ("", s.getAttendeePhoneNumber(5))),
      VX_Q("std::string " VX_S "getAttendeeCalledNumber(tvrq::types::SessionId) const",
           EXPECT_EQ("", s.getAttendeeCalledNumber(5))),
      VX_Q("tvrq::types::MediaFlags " VX_S "getAttendeeMediaFlags(tvrq::types::SessionId) const",
           EXPECT_EQ(0u, s.getAttendeeMediaFlags(5))),
      VX_Q("tvrq::types::CallRole " VX_S "getAttendeeRole(tvrq::types::SessionId) const",
           EXPECT_EQ(CallRole(0), s.getAttendeeRole(5))),
      VX_Q("tvrq::types::CallOrigin " VX_S "getAttendeeOrigin(tvrq::types::SessionId) const",
           EXPECT_EQ(tvrq::types::CallOrigin(0), s.getAttendeeOrigin(5))),
      VX_Q("uint32_t " VX_S "getAttendeeCreateTime(tvrq::types::SessionId) const",
           EXPECT_EQ(0u, s.getAttendeeCreateTime(5))),
      VX_Q("bool " VX_S "isAttendeeNameFromNetwork(tvrq::types::SessionId) const",
           EXPECT_FALSE(s.isAttendeeNameFromNetwork(5))),
      VX_Q("bool " VX_S "hasVideoEnabled(tvrq::types::SessionId) const",
           EXPECT_FALSE(s.hasVideoEnabled(5))),
      VX_Q("bool " VX_S "isVideoAllowed(tvrq::types::SessionId) const",
           EXPECT_FALSE(s.isVideoAllowed(5))),
      VX_Q("bool " VX_S "hasMuteActual(tvrq::types::SessionId) const",
           EXPECT_FALSE(s.hasMuteActual(5))),
      VX_Q("tvrq::types::MutePolicy " VX_S "hasMuteSelf(tvrq::types::SessionId) const",
           EXPECT_EQ(MutePolicy(0), s.hasMuteSelf(5))),
      VX_Q("tvrq::types::MutePolicy " VX_S "hasMuteModerator(tvrq::types::SessionId) const",
           EXPECT_EQ(MutePolicy(0), s.hasMuteModerator(5))),
      VX_Q("tvrq::types::MutePolicy " VX_S "hasMuteQA(tvrq::types::SessionId) const",
           EXPECT_EQ(MutePolicy(0), s.hasMuteQA(5))),
      VX_Q("bool " VX_S "hasHold(tvrq::types::SessionId) const", EXPECT_FALSE(s.hasHold(5))),
      VX_Q("int " VX_S "conferenceRoom(tvrq::types::SessionId) const",
           EXPECT_EQ(0, s.conferenceRoom(5))),
      VX_Q("bool " VX_S "hasQARequest(tvrq::types::SessionId) const",
           EXPECT_FALSE(s.hasQARequest(5))),
      VX_Q("bool " VX_S "hasQATalk(tvrq::types::SessionId) const", EXPECT_FALSE(s.hasQATalk(5))),
      VX_Q("std::string " VX_S "getPrimaryIdentifier(tvrq::types::SessionId) const",
           EXPECT_EQ("", s.getPrimaryIdentifier(5))),
      VX_Q("std::string " VX_S "getSecondaryIdentifier(tvrq::types::SessionId) const",
           EXPECT_EQ("", s.getSecondaryIdentifier(5))),
      VX_Q("uint32_t " VX_S "getSpeakerLevel(tvrq::types::SessionId) const",
           EXPECT_EQ(0u, s.getSpeakerLevel(5))),
      VX_Q("bool " VX_S "isBroadcaster(tvrq::types::SessionId) const",
           EXPECT_FALSE(s.isBroadcaster(5))),
      VX_Q(nullptr,
           {
             kvx::ViE::ViewLayout layout = kvx::ViE::Gallery;
             EXPECT_EQ(0u, s.presentersStackSize(layout));
             EXPECT_EQ(kvx::ViE::Gallery, layout);
           }),
      VX_Q(nullptr, EXPECT_TRUE(s.presentersStack(1, 4).empty())),
      VX_Q(nullptr, s.rewindVideoSlots(true, 2)),
  };
  return rows;
}

// Each row on a session before its first client and again after its
// clean-up: the default answer, and exactly the row's warning or nothing.
TEST(SessionQuery, WithoutAClientEachAnswersItsDefaultWithItsWarningOrNothing) {
  mctest::SessionWorld w;
  // Round 0 asks a session that has never had a client, round 1 one whose client has come and
  // gone. The answers and warnings must be the same, so clean-up may leave no state behind that a
  // query could still read.
  for (int round = 0; round < 2; ++round) {
    if (round == 1) {
      w.configure();
      w.cleanUp();
    }
    for (size_t i = 0; i < queryRows().size(); ++i) {
      const QueryRow& r = queryRows()[i];
      SCOPED_TRACE("row " + std::to_string(i) + " round " + std::to_string(round));
      // Opened anew for each row, after the configuring and cleaning up of round 1, so neither
      // their log lines nor a warning from the row before can count against this one.
      LogTest::ScopedCapture cap(Log::WRN);
      r.ask(*w.session);
      // Either exactly one line or none. As the whole lists are compared, a query that warns
      // twice, for example once itself and once through another query it calls, fails too.
      const Lines want = r.signature ? Lines{std::string(r.signature) + kNotConfigured} : Lines();
      EXPECT_EQ(want, warnings(cap));
      // Goes over the raw entries, not just the warnings, so a more severe entry logged from
      // another source file also fails the row. The path is matched without its extension.
      for (const LogTest::Entry& e : cap->entries())
        EXPECT_NE(std::string::npos, e.file.find("meetingclient/src/MeetingClientSession"));
    }
  }
  // Asking must not create a client as a side effect.
  EXPECT_FALSE(w.session->isInitialized());
}

TEST(SessionQuery, AttendeeReadsAnswerTheRecordOrSilentDefaults) {
  mctest::SessionWorld w;
  w.configure();
  // 2000 is the id the session reports as its own below; 3001 is another attendee. The arguments
  // after the id are the media flags, the audio key and the origin, as the reads of 3001 show: 2,
  // 9 and Foreign.
  w.join(2000, 5);
  w.join(3001, 2, 9, tvrq::types::CallOrigin::Foreign);
  // Opened after the joins, so only warnings raised by the queries themselves are counted.
  LogTest::ScopedCapture cap(Log::WRN);
  tvrq::MeetingClientSession& s = *w.session;
  EXPECT_TRUE(s.isSessionActive());
  EXPECT_EQ(2000u, s.getClientId());
  EXPECT_EQ("p3001", s.getAttendeeName(3001));
  EXPECT_EQ(9, s.getAttendeeAudioKey(3001));
  EXPECT_EQ(2u, s.getAttendeeMediaFlags(3001));
  EXPECT_EQ(tvrq::types::CallOrigin::Foreign, s.getAttendeeOrigin(3001));
  EXPECT_TRUE(s.isAttendeeNameFromNetwork(3001));
  // 4444 never joined. With a client in place an unknown id is an ordinary case and answers its
  // default silently, unlike the same query without a client, which warns.
  EXPECT_EQ("", s.getAttendeeName(4444));
  EXPECT_FALSE(s.isAttendeeNameFromNetwork(4444));
  EXPECT_FALSE(s.getAttendee(4444));
  EXPECT_EQ(2u, s.getAttendeesCount(-2));
  EXPECT_TRUE(warnings(cap).empty());
  // Own media 5: audio and video; 2 (screen sharing only): neither, but
  // media all the same. The voice call is active only once the call line
  // carries voice: the bridge lists the audio line of a meeting joined
  // without voice as audio too.
  EXPECT_EQ(5u, s.getClientMedias());
  EXPECT_FALSE(s.isVoIPCallActive()) << "an audio line without voice";
  EXPECT_TRUE(s.isVideoCallActive());
  w.io.run([&] {
    w.client()->onTransportMediaStateChanged(kvx::VoIPClient::MT_Audio, kvx::VoIPClient::State(3));
  });
  EXPECT_TRUE(s.isVoIPCallActive());
  // The flags go from 5 (1 + 4, audio and video) to 2. Both calls stop being active, the voice
  // call although the line still carries voice, so it needs the audio flag as well as the line
  // state. The remaining 2 is enough for hasMedia().
  w.io.run([&] { w.client()->getAttendeesController()->onAttendeeMediaChanged(2000, 2); });
  EXPECT_FALSE(s.isVoIPCallActive());
  EXPECT_FALSE(s.isVideoCallActive());
  EXPECT_TRUE(s.hasMedia());
  // Attendees with media: recording allowed; never cached attributes: all
  // bits; no source shows 3001.
  EXPECT_TRUE(s.isRecordingAllowed());
  EXPECT_EQ(0xFFFFFFFFu, s.getConferenceAttribute(tvrq::types::ConferenceAttributeType(3841)));
  EXPECT_EQ(-1, s.getVideoSource(3001));
  EXPECT_FALSE(s.isScreenSharingActive());
}

TEST(SessionQuery, RecordingAllowedFollowsTheRecordingFlagWhenNobodyHasMedia) {
  mctest::SessionWorld w;
  w.configure();
  // An attendee is present but with media flags 0, so the answer can't come from somebody having
  // media and falls back to the recording flag, which is off here.
  w.join(3001, 0);
  EXPECT_EQ(w.session->isRecordingActive(), w.session->isRecordingAllowed());
  EXPECT_FALSE(w.session->isRecordingAllowed());
}

TEST(SessionQuery, ShowAttendeesForModeratorsAlwaysOtherwiseByTheAttribute) {
  mctest::SessionWorld w;
  w.configure();
  w.join(2000, 1);
  // No attribute has arrived yet, and an attendee who is not a moderator gets false. The steps
  // below then try "host" and "all" with the role unchanged.
  EXPECT_FALSE(w.session->showAttendees());
  w.rt("NOTIFY-ATTRIBUTES conference_show_attendees=host");
  EXPECT_FALSE(w.session->showAttendees());
  w.rt("NOTIFY-ATTRIBUTES conference_show_attendees=all");
  EXPECT_TRUE(w.session->showAttendees());
  // Puts the attribute back to "host" before the role changes. If it stayed at "all", the final
  // true would be explained by the attribute and would say nothing about the moderator role.
  w.rt("NOTIFY-ATTRIBUTES conference_show_attendees=host");
  w.io.run([&] {
    w.client()->getAttendeesController()->onAttendeeRoleChanged(2000,
                                                                tvrq::types::CallRole::Moderator);
  });
  EXPECT_TRUE(w.session->showAttendees());
}

// The test thread asks while the I/O thread joins a thousand attendees one
// job at a time (ThreadSanitizer runs this suite).
TEST(SessionQuery, QueriesOnAnotherThreadDuringAThousandAttendeeJoin) {
  mctest::SessionWorld w;
  w.configure();
  const boost::shared_ptr<tvrq::MeetingClient> c = w.session->meetingClient();
  for (unsigned i = 0; i < 1000; ++i) {
    // One job per attendee, so that the queries below can fall between any two joins. Each job
    // holds its own reference to the client and its own copy of i, and uses neither the session
    // nor a local of the test by reference.
    boost::asio::post(w.io.io(), [c, i] {
      // The name is passed in single quotes and read back without them, as the check on
      // getAttendeeName shows. The audio key is 100 + i / 2, so neighbours share one: i = 0 and 1
      // both get 100, i = 2 and 3 get 101.
      tvrq::MeetingAttendee r(10000 + i, "'Guest " + std::to_string(i) + "'",
                              tvrq::types::CallRole::Speaker, static_cast<int>(100 + i / 2),
                              tvrq::types::CallOrigin::Private, 1, "", "", 0, false,
                              tvrq::types::MutePolicy::Off, tvrq::types::MutePolicy::Off,
                              tvrq::types::MutePolicy::Off, 0);
      r.setMeetingClient(c);
      c->getAttendeesController()->onAttendeeJoined(r);
    });
  }
  uint32_t seen = 0, last = 0;
  while (last < 1000) {
    last = w.session->getAttendeesCount(-2);
    // Nobody leaves during the test, so the count may stand still between two passes but not fall.
    EXPECT_GE(last, seen);
    seen = last;
    // Ids join in ascending order, so with a count of n the ids 10000 to 10000 + n - 1 are
    // present, and the middle one is among them. A count of 600 gives 10300, "Guest 300". With a
    // count of 0 the probe is 10000, which may not have joined yet; hence the `if`.
    const tvrq::types::SessionId probe = 10000 + last / 2;
    if (const auto a = w.session->getAttendee(probe))
      EXPECT_EQ("Guest " + std::to_string(last / 2), w.session->getAttendeeName(probe));
    // The results of these calls are dropped on purpose. They are made so that their reads overlap
    // with the joins on the I/O thread, where ThreadSanitizer can see a data race.
    w.session->getAbstractAttendee(probe);
    w.session->isRecordingAllowed();
    w.session->getActiveSpeakers(3);
    unsigned visited = 0;
    // The visitor answers true for its first 49 visits and false at the 50th, so this also
    // exercises a walk that is told to stop while attendees are being added.
    w.session->queryAbstractAttendees(
        [&](boost::shared_ptr<tvrq::IMeetingAttendeePrivate>) { return ++visited < 50; },
        tvrq::types::AttendeeQueryParams());
  }
  EXPECT_EQ(1000u, w.session->getAttendeesCount(-2));
}

// ---- posting ----

struct CommandRow {
  const char* signature; // null: silent
  // Besides commands, the table holds queries that check their own answer. The rows are run both
  // without a client and with a client but no I/O context, so an expectation written in a row has
  // to hold in both situations.
  std::function<void(tvrq::MeetingClientSession&)> call;
};

const std::vector<CommandRow>& commandRows() {
  static const std::vector<CommandRow> rows = {
      {"void " VX_S "startAudioCall()", [](tvrq::MeetingClientSession& s) { s.startAudioCall(); }},
      {"void " VX_S "stopAudioCall()", [](tvrq::MeetingClientSession& s) { s.stopAudioCall(); }},
      {"void " VX_S "startVideoCall(bool, bool)",
       [](tvrq::MeetingClientSession& s) { s.startVideoCall(true, false); }},
      {"void " VX_S "stopVideoCall()", [](tvrq::MeetingClientSession& s) { s.stopVideoCall(); }},
      {"void " VX_S "enableVideo()", [](tvrq::MeetingClientSession& s) { s.enableVideo(); }},
      {"void " VX_S "disableVideo(bool)",
       [](tvrq::MeetingClientSession& s) { s.disableVideo(true); }},
      {"void " VX_S "enableAutoVideoReceive(bool)",
       [](tvrq::MeetingClientSession& s) { s.enableAutoVideoReceive(true); }},
      {"void " VX_S "promoteVideo(tvrq::types::SessionId, bool)",
       [](tvrq::MeetingClientSession& s) { s.promoteVideo(5, true); }},
      {"void " VX_S "promoteVideoGroup(tvrq::types::CallRole, bool)",
       [](tvrq::MeetingClientSession& s) {
         s.promoteVideoGroup(tvrq::types::CallRole::Speaker, true);
       }},
      {"void " VX_S "rejectVideo()", [](tvrq::MeetingClientSession& s) { s.rejectVideo(); }},
      {nullptr, [](tvrq::MeetingClientSession& s) { s.enableBlackFrames(true); }},
      {"bool " VX_S "isVideoEnabled() const",
       [](tvrq::MeetingClientSession& s) { EXPECT_FALSE(s.isVideoEnabled()); }},
      {"bool " VX_S "isAutoVideoReceiveEnabled() const",
       [](tvrq::MeetingClientSession& s) { EXPECT_FALSE(s.isAutoVideoReceiveEnabled()); }},
      {nullptr, [](tvrq::MeetingClientSession& s) { EXPECT_FALSE(s.blackFramesEnabled()); }},
      {"bool " VX_S "isVideoPresenter() const",
       [](tvrq::MeetingClientSession& s) { EXPECT_FALSE(s.isVideoPresenter()); }},
      {"tvrq::MeetingAttendee::Ptr " VX_S "getAttendee(tvrq::types::SessionId) const",
       [](tvrq::MeetingClientSession& s) { EXPECT_FALSE(s.isVideoAllowed()); }},
      {nullptr, [](tvrq::MeetingClientSession& s) { s.stopMeetingSession(); }},
      {nullptr, [](tvrq::MeetingClientSession& s) { s.stopConference(); }},
      {nullptr, [](tvrq::MeetingClientSession& s) { s.provideSessionPassword("pw"); }},
      {"void " VX_S "setViewLayoutFormat(const kvx::ViE::Size&, const kvx::ViE::Size&)",
       [](tvrq::MeetingClientSession& s) {
         s.setViewLayoutFormat(kvx::ViE::Size{320, 180}, kvx::ViE::Size{640, 360});
       }},
      {"void " VX_S "setViewLayoutFlags(int)",
       [](tvrq::MeetingClientSession& s) { s.setViewLayoutFlags(3); }},
  };
  return rows;
}

#undef VX_Q
#undef VX_S

TEST(CommandPosting, WithoutAClientWarnedOnesLeaveTheirLineSilentOnesNothing) {
  mctest::SessionWorld w;
  for (size_t i = 0; i < commandRows().size(); ++i) {
    const CommandRow& r = commandRows()[i];
    SCOPED_TRACE("row " + std::to_string(i));
    LogTest::ScopedCapture cap(Log::WRN);
    r.call(*w.session);
    // The drain comes while the capture is still open. A job that a command posted in spite of the
    // missing client would run now, and its warning would be charged to the right row.
    w.io.drain();
    const Lines want = r.signature ? Lines{std::string(r.signature) + kNotConfigured} : Lines();
    EXPECT_EQ(want, warnings(cap));
  }
  // The factory was never called, so no command brought a client into being.
  EXPECT_EQ(0, w.made.load());
  EXPECT_FALSE(w.session->isInitialized());
}

TEST(CommandPosting, WithoutAnIOContextNothingRunsAndWaitingQueriesAnswerFalse) {
  // Declared before the session so that it outlives it: the client made below keeps a pointer to
  // its record.
  mctest::DelegateSet d;
  auto s = boost::make_shared<tvrq::MeetingClientSession>();
  boost::shared_ptr<mctest::IdProxy> line;
  // A hand-made world, because this session must have a client but no I/O context. The factory
  // stores the call line in `line`, the only way the test can look at what was sent, and it
  // captures the test's locals by reference.
  s->setClientFactory([&](boost::asio::io_context* io) {
    auto c = boost::make_shared<mctest::CoreTestClient>(
        io, [&](tvrq::VoIPClientDelegate* dl) -> boost::shared_ptr<kvx::VoIPClient> {
          line = boost::make_shared<mctest::IdProxy>(dl);
          return line;
        });
    c->ssRecord = &d.record;
    return c;
  });
  s->configureClient();
  ASSERT_TRUE(s->isInitialized());
  for (const CommandRow& r : commandRows())
    r.call(*s);
  // A query that waits for a queued job has nothing to queue it on here. It must come back with
  // false instead of waiting for good.
  EXPECT_FALSE(s->isVideoEnabled());
  // Looks at the whole log of the call line and not just at messages, so a call command that got
  // through would show as well.
  EXPECT_EQ(0u, line->log.lines().size());
  // Cleans up while `line` and `d`, which the factory and the client refer to, are still in scope.
  s->onCleanUp();
}

TEST(CommandPosting, TenCommandsThenTheCleanUpRunInOrderALaterOneHasNoEffect) {
  mctest::SessionWorld w;
  w.configure();
  // Clean-up makes the client give up its call line. This reference keeps the line, and so its
  // log, readable afterwards.
  const boost::shared_ptr<mctest::IdProxy> line = w.line();
  std::thread cleaner;
  {
    // With the I/O thread held, the ten commands and the clean-up pile up in the queue, and the
    // order in which they run afterwards is the order in which they were queued.
    mctest::IOLatch hold(w.io.io());
    for (int i = 0; i < 10; ++i)
      w.session->provideSessionPassword("p" + std::to_string(i));
    const size_t before = tvrq::call::detail::jobsQueued();
    // The clean-up waits for its job on the I/O thread, so it needs a thread of its own: called
    // here, it would wait on a thread that this very scope is holding. waitQueued then makes sure
    // the job is in the queue before the latch opens.
    cleaner = std::thread([&] { w.cleanUp(); });
    waitQueued(before);
  }
  cleaner.join();
  EXPECT_FALSE(w.session->isInitialized());
  w.session->provideSessionPassword("late");
  w.io.drain();
  Lines sent;
  // The prefix "sendMessage " is 12 characters long, so substr(12) leaves the bare message. Other
  // calls recorded on the line are skipped.
  for (const std::string& l : line->log.lines())
    if (l.rfind("sendMessage ", 0) == 0) sent.push_back(l.substr(12));
  Lines want;
  // The number in the message counts from 1 and the password from 0: the first is "PASSWORD 1 p0",
  // the last "PASSWORD 10 p9". If the late command had got through, an eleventh entry would break
  // the comparison.
  for (int i = 0; i < 10; ++i)
    want.push_back("PASSWORD " + std::to_string(i + 1) + " p" + std::to_string(i));
  EXPECT_EQ(want, sent);
}

TEST(CommandPosting, FourThreadsEachKeepTheirOrder) {
  mctest::SessionWorld w;
  w.configure();
  constexpr int kThreads = 4, kEach = 100;
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&w, t] {
        for (int i = 0; i < kEach; ++i)
          w.session->provideSessionPassword("t" + std::to_string(t) + "n" + std::to_string(i));
      });
    for (std::thread& t : threads)
      t.join();
  }
  w.io.drain();
  std::vector<int> next(kThreads, 0);
  int total = 0;
  // For a message such as "PASSWORD 7 t2n31", " t" is found before the t, so l[t + 2] is '2', the
  // thread, and the digits after the n give 31. Reading a single character for the thread means
  // kThreads must not go above 10.
  for (const std::string& l : w.sent()) {
    const size_t t = l.find(" t");
    ASSERT_NE(std::string::npos, t) << l;
    const int thread = l[t + 2] - '0';
    const int n = std::stoi(l.substr(l.find('n', t) + 1));
    // Order is promised per thread only. `next` holds the number due from each thread, and
    // messages of different threads may mix freely between them.
    EXPECT_EQ(next[thread], n) << l;
    next[thread] = n + 1;
    ++total;
  }
  // The check in the loop sees only messages that arrived, so commands lost at the end of a
  // thread's run would go unnoticed there. The total of 4 * 100 = 400 catches them.
  EXPECT_EQ(kThreads * kEach, total);
}

// A delegate that answers the password request from inside its callback.
class AnsweringSessionDelegate : public meetingtest::RecordingSessionDelegate {
public:
  AnsweringSessionDelegate(meetingtest::CallRecord& r, mctest::SessionWorld& w)
      : meetingtest::RecordingSessionDelegate(r), m_w(w) {}
  void sessionPasswordRequired() override {
    // The callback runs as part of handling the incoming message. The command must be carried out
    // at once and not queued behind that work, which is why the sent messages are read straight
    // after the call.
    m_w.session->provideSessionPassword("from callback");
    const Lines s = m_w.sent();
    sentWhenReturned = !s.empty() && s.back().find("from callback") != std::string::npos;
  }
  // Starts false and is set only inside the callback, so the test also fails if the password
  // request never reaches the delegate.
  bool sentWhenReturned = false;

private:
  mctest::SessionWorld& m_w;
};

TEST(CommandPosting, ACommandFromADelegateCallbackHasRunWhenItReturns) {
  mctest::SessionWorld w;
  AnsweringSessionDelegate d(w.delegates.record, w);
  // Has to happen before configure(), which wires the client with whatever the getter hands out at
  // that time.
  w.getter.session = &d;
  w.configure();
  w.rt("PASSWORD-REQUIRED");
  EXPECT_TRUE(d.sentWhenReturned);
  // `d` is declared after the world and is destroyed first, so the getter must stop handing out
  // its address.
  w.getter.session = nullptr;
}

TEST(CommandPosting, StringArgumentsFreedAfterTheCallArriveWhole) {
  mctest::SessionWorld w;
  w.configure();
  {
    mctest::IOLatch hold(w.io.io());
    // On the heap so that the text can be overwritten and freed while the command is still queued.
    // 300 characters are far beyond what a string keeps inside its own object, so a command that
    // held on to the caller's buffer would be found out.
    auto text = std::make_unique<std::string>(300, 'k');
    w.session->provideSessionPassword(*text);
    // Overwritten before it is freed: a command that kept only a reference could otherwise still
    // read the old characters from released memory and pass. Here it would send x's in place of
    // k's.
    std::fill(text->begin(), text->end(), 'x');
    text.reset();
  }
  w.io.drain();
  ASSERT_EQ(1u, w.sent().size());
  EXPECT_EQ("PASSWORD 1 " + std::string(300, 'k'), w.sent()[0]);
}

TEST(CommandPosting, AQueuedCommandKeepsTheSessionAliveUntilItHasRun) {
  mctest::SessionWorld w;
  w.configure();
  const boost::shared_ptr<mctest::IdProxy> line = w.line();
  boost::weak_ptr<tvrq::MeetingClientSession> weak = w.session;
  {
    mctest::IOLatch hold(w.io.io());
    w.session->provideSessionPassword("kept");
    // From here on the queued command holds the only strong reference, which the weak pointer
    // shows to be still alive.
    w.session.reset();
    EXPECT_FALSE(weak.expired());
  }
  w.io.drain();
  // It ran, then its release destroyed the session on the I/O thread,
  // whose clean-up ran inline there.
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(1u, line->log.count("sendMessage PASSWORD 1 kept"));
}

// ---- call commands ----

TEST(SessionCallCommand, FlagsSetByCommandsAreWhatTheWaitingQueriesAnswer) {
  mctest::SessionWorld w;
  w.configure();
  tvrq::MeetingClientSession& s = *w.session;
  // No drain is needed between setting and asking: the query waits for its answer on the I/O
  // thread, behind the command already queued there. Both values are set in turn, so a flag that
  // merely sits at its default can't pass.
  s.enableBlackFrames(true);
  EXPECT_TRUE(s.blackFramesEnabled());
  s.enableBlackFrames(false);
  EXPECT_FALSE(s.blackFramesEnabled());
  s.enableAutoVideoReceive(false);
  EXPECT_FALSE(s.isAutoVideoReceiveEnabled());
  s.enableAutoVideoReceive(true);
  EXPECT_TRUE(s.isAutoVideoReceiveEnabled());
  EXPECT_EQ(w.client()->getVideoController()->isVideoEnabled(), s.isVideoEnabled());
  // On the I/O thread the same queries answer inline.
  w.io.run([&] {
    // Here a query that queued a job and waited for it would never return, as the thread meant to
    // run the job would be the one waiting.
    EXPECT_TRUE(s.isAutoVideoReceiveEnabled());
    EXPECT_FALSE(s.blackFramesEnabled());
  });
}

TEST(SessionCallCommand, StopAudioLeavesTheOwnSpeakerLevelAtZero) {
  mctest::SessionWorld w;
  w.configure();
  w.join(2000, 1);
  // Sets a level other than zero first, so that the 0 at the end is the work of stopAudioCall()
  // and not the value the attendee started with.
  w.io.run([&] { w.client()->getAttendeesManager()->getAttendee(2000)->setSpeakerLevel(9); });
  EXPECT_EQ(9u, w.session->getSpeakerLevel(2000));
  w.session->stopAudioCall();
  // stopAudioCall() only posts its work, so the level may be read only once the queue has run.
  w.io.drain();
  EXPECT_EQ(0u, w.session->getSpeakerLevel(2000));
}

TEST(SessionCallCommand, InlineQueriesReadTheOwnAttendee) {
  mctest::SessionWorld w;
  w.configure();
  // The client exists but nobody has joined, so there is no own attendee to look up and the answer
  // is false.
  EXPECT_FALSE(w.session->isVideoAllowed());
  w.join(2000, 1 | 16);
  // isVideoAllowed() without an id reads the record of the own attendee, 2000 here, so allowing
  // video on that record is enough to turn the answer.
  w.io.run([&] { w.client()->getAttendeesManager()->getAttendee(2000)->allowVideo(true); });
  EXPECT_TRUE(w.session->isVideoAllowed());
  EXPECT_EQ(w.client()->isVideoPresenter(), w.session->isVideoPresenter());
  EXPECT_EQ(0u, w.session->videoPresenter(0));
}

TEST(SessionCallCommand, ACommandQueuedBeforeTheCleanUpReachesTheOldClientALaterOneNothing) {
  mctest::SessionWorld w;
  w.configure();
  const boost::shared_ptr<tvrq::MeetingClient> old = w.session->meetingClient();
  std::thread cleaner;
  {
    mctest::IOLatch hold(w.io.io());
    // Queued while the thread is held, so it stands ahead of the clean-up and still finds the old
    // client in place when it runs.
    w.session->enableAutoVideoReceive(false);
    const size_t before = tvrq::call::detail::jobsQueued();
    cleaner = std::thread([&] { w.cleanUp(); });
    waitQueued(before);
  }
  cleaner.join();
  EXPECT_FALSE(w.session->isInitialized());
  // After the clean-up nothing is posted (the warning is the only trace).
  LogTest::ScopedCapture cap(Log::WRN);
  // The session has no client any more. This call must log its one warning at once and leave the
  // queue empty, which the drain and the exact comparison below confirm.
  w.session->enableAutoVideoReceive(true);
  w.io.drain();
  EXPECT_EQ((Lines{"void tvrq::MeetingClientSession::enableAutoVideoReceive(bool)" +
                   std::string(kNotConfigured)}),
            warnings(cap));
  // The old client is still held by the test, but clean-up took its video controller away, and the
  // late command has not brought it back.
  EXPECT_FALSE(old->getVideoController());
}

} // namespace sessiontest
