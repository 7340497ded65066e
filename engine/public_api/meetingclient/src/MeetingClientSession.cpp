/*
 * Holds one meeting client with its voice and video proxies, and passes state queries and call
 * commands on to them. The owner sets the I/O context first and then calls configureClient, which
 * builds the client, hooks up the delegates and makes the proxies. Queries read the client or one
 * of its controllers and fall back to a default when it is gone, while call commands go through
 * post() and run on the I/O context. The three pointers are loaded, stored and exchanged
 * atomically, so a clean-up can take them away while another thread still works with its own
 * reference.
 */
#include "MeetingClientSession.h"

#include "AttendeesController.h"
#include "AttendeesManager.h"
#include "BundledAttendee.h"
#include "CallSync.h"
#include "ConferenceDescriptor.h"
#include "DP/LibNode.h"
#include "LibWS2SIP.h"
#include "Log/Log.h"
#include "MeetingAttendee.h"
#include "MeetingClient.h"
#include "PresentationBroadcastController.h"
#include "RTNotificationsController.h"
#include "RecordingBroadcastController.h"
#include "SPCRecordingController.h"
#include "ScreenSharingController.h"
#include "Utils/Version.h"
#include "ViE/Types.h"
#include "VideoController.h"
#include "VideoEngine.h"
#include "VideoEngineProxy.h"
#include "VoIPClient.h"
#include "VoIPClientProxy.h"
#include "VoIPService.h"
#include "VoiceEngineProxy.h"
#include "proxies/DelegatesProvider.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/make_shared.hpp>

#include <exception>
#include <utility>

// The capture library's version, listed among the modules.
extern const Utils::Version LibKVXCaptureVersion;

namespace tvrq {

namespace {

// The signatures the "meeting client is not configured" warning names, as
// the compiler writes them; one entry per operation that warns.
enum Sig : int {
  // Each value is an index into kSignatures, starting at 0, so both lists must keep the same
  // order: an entry added or moved here needs the same change there, or the warnings name the
  // wrong method. Negative values are left free, since the query macros take -1 to mean "no
  // warning".
  SigHasMedia,
  SigIsVoIPCallActive,
  SigIsVideoCallActive,
  SigIsClientMuted,
  SigIsVoIPCallMuted,
  SigHasRetainedCall,
  SigGetMeetingId,
  SigGetConferenceId,
  SigGetConferenceNumber,
  SigGetCreationDateTime,
  SigGetCallingName,
  SigGetGUID,
  SigGetGroupState,
  SigShowAttendees,
  SigGetConferenceMode,
  SigOnExternalCaptureFrame,
  SigGetPresenterId,
  SigGetPresenterIdRoom,
  SigIsPresenter,
  SigIsDirector,
  SigGetPromotedId,
  SigGetDirectorId,
  SigIsScreenSharingPaused,
  SigIsScreenSharingEnabled,
  SigIsDesktopSharingEnabled,
  SigGetCapturingEnable,
  SigGetVideoSource,
  SigVideoPresenter,
  SigGetBroadcastingState,
  SigGetRecordingBroadcastDuration,
  SigGetRecordingBroadcastProgress,
  SigGetBroadcastResourceAudioUrl,
  SigGetBroadcastResourceVistrelUrl,
  SigGetPresentationUrl,
  SigGetPresentationPageUrl,
  SigIsSpcRecordingActive,
  SigGetAttendee,
  SigGetAbstractAttendee,
  SigGetAttendeesCount,
  SigQueryAbstractAttendees,
  SigGetActiveSpeakerAttendee,
  SigGetActiveSpeakers,
  SigAnnounceActiveSpeaker,
  SigGetAttendeeAudioKey,
  SigGetAttendeeDisplayName,
  SigGetAttendeeName,
  SigGetAttendeePhoneNumber,
  SigGetAttendeeCalledNumber,
  SigGetAttendeeMediaFlags,
  SigGetAttendeeRole,
  SigGetAttendeeOrigin,
  SigGetAttendeeCreateTime,
  SigIsAttendeeNameFromNetwork,
  SigHasVideoEnabled,
  SigIsVideoAllowedId,
  SigHasMuteActual,
  SigHasMuteSelf,
  SigHasMuteModerator,
  SigHasMuteQA,
  SigHasHold,
  SigConferenceRoom,
  SigHasQARequest,
  SigHasQATalk,
  SigGetPrimaryIdentifier,
  SigGetSecondaryIdentifier,
  SigGetSpeakerLevel,
  SigIsBroadcaster,
  SigStartAudioCall,
  SigStopAudioCall,
  SigStartVideoCall,
  SigStopVideoCall,
  SigEnableVideo,
  SigDisableVideo,
  SigEnableAutoVideoReceive,
  SigPromoteVideo,
  SigPromoteVideoGroup,
  SigRejectVideo,
  SigIsVideoEnabled,
  SigIsAutoVideoReceiveEnabled,
  SigIsVideoPresenter,
  SigSetViewLayoutFormat,
  SigSetViewLayoutFlags,
  // Must stay last, as it gives kSignatures its size.
  SigCount
};

// The two macros are joined to their neighbours as adjacent string literals. For example, "int "
// VX_SESSION "getVideoSource" VX_ID becomes "int
// tvrq::MeetingClientSession::getVideoSource(tvrq::types::SessionId) const".
#define VX_SESSION "tvrq::MeetingClientSession::"
#define VX_ID "(tvrq::types::SessionId) const"
// Some entries span two literals with no comma between them, such as the one for
// onExternalCaptureFrame. A comma lost or added elsewhere would merge or split entries and shift
// all the names after it. Too many entries fail to compile, but with too few the last slots are
// silently null.
const char* const kSignatures[SigCount] = {
    "bool " VX_SESSION "hasMedia() const",
    "bool " VX_SESSION "isVoIPCallActive() const",
    "bool " VX_SESSION "isVideoCallActive() const",
    "bool " VX_SESSION "isClientMuted() const",
    "bool " VX_SESSION "isVoIPCallMuted() const",
    "bool " VX_SESSION "hasRetainedCall() const",
    "tvrq::types::MeetingId " VX_SESSION "getMeetingId() const",
    "uint32_t " VX_SESSION "getConferenceId() const",
    "uint64_t " VX_SESSION "getConferenceNumber() const",
    "uint32_t " VX_SESSION "getCreationDateTime() const",
    "std::string " VX_SESSION "getCallingName() const",
    "std::string " VX_SESSION "getGUID() const",
    "tvrq::GroupState " VX_SESSION "getGroupState(tvrq::types::CallRole) const",
    "bool " VX_SESSION "showAttendees() const",
    "tvrq::types::ConferenceMode " VX_SESSION "getConferenceMode()",
    "bool " VX_SESSION "onExternalCaptureFrame(unsigned char*, unsigned int, "
    "kvx::ViE::RawFormat::Type, unsigned int, unsigned int)",
    "tvrq::types::SessionId " VX_SESSION "getPresenterId() const",
    "tvrq::types::SessionId " VX_SESSION
    "getPresenterId(tvrq::types::RoomID, const std::vector<unsigned int>&) const",
    "bool " VX_SESSION "isPresenter() const",
    "bool " VX_SESSION "isDirector() const",
    "tvrq::types::SessionId " VX_SESSION "getPromotedId() const",
    "tvrq::types::SessionId " VX_SESSION "getDirectorId() const",
    "bool " VX_SESSION "isScreenSharingPaused() const",
    "bool " VX_SESSION "isScreenSharingEnabled() const",
    "bool " VX_SESSION "isDesktopSharingEnabled() const",
    "bool " VX_SESSION "getCapturingEnable() const",
    "int " VX_SESSION "getVideoSource" VX_ID,
    "tvrq::types::SessionId " VX_SESSION "videoPresenter(kvx::ViE::SourceType) const",
    "tvrq::types::BroadcasterState " VX_SESSION "getBroadcastingState() const",
    "uint32_t " VX_SESSION "getRecordingBroadcastDuration() const",
    "uint32_t " VX_SESSION "getRecordingBroadcastProgress() const",
    "std::string " VX_SESSION "getBroadcastResourceAudioUrl() const",
    "std::string " VX_SESSION "getBroadcastResourceVistrelUrl() const",
    "std::string " VX_SESSION "getPresentationUrl() const",
    "std::string " VX_SESSION "getPresentationPageUrl() const",
    "bool " VX_SESSION "isSpcRecordingActive" VX_ID,
    "tvrq::MeetingAttendee::Ptr " VX_SESSION "getAttendee" VX_ID,
    "tvrq::IMeetingAttendeePrivate::Ptr " VX_SESSION "getAbstractAttendee" VX_ID,
    "uint32_t " VX_SESSION "getAttendeesCount(tvrq::types::RoomID) const",
    "void " VX_SESSION "queryAbstractAttendees(boost::function<bool(boost::shared_ptr<tvrq::"
    "IMeetingAttendeePrivate>)>, const tvrq::types::AttendeeQueryParams&) const",
    "tvrq::types::SessionId " VX_SESSION "getActiveSpeakerAttendee() const",
    "std::list<unsigned int> " VX_SESSION "getActiveSpeakers(int) const",
    "void " VX_SESSION "announceActiveSpeaker(bool, bool)",
    "tvrq::types::AudioKey " VX_SESSION "getAttendeeAudioKey" VX_ID,
    "std::string " VX_SESSION "getAttendeeDisplayName" VX_ID,
    "std::string " VX_SESSION "getAttendeeName" VX_ID,
    "std::string " VX_SESSION "getAttendeePhoneNumber" VX_ID,
    "std::string " VX_SESSION "getAttendeeCalledNumber" VX_ID,
    "tvrq::types::MediaFlags " VX_SESSION "getAttendeeMediaFlags" VX_ID,
    "tvrq::types::CallRole " VX_SESSION "getAttendeeRole" VX_ID,
    "tvrq::types::CallOrigin " VX_SESSION "getAttendeeOrigin" VX_ID,
    "uint32_t " VX_SESSION "getAttendeeCreateTime" VX_ID,
    "bool " VX_SESSION "isAttendeeNameFromNetwork" VX_ID,
    "bool " VX_SESSION "hasVideoEnabled" VX_ID,
    "bool " VX_SESSION "isVideoAllowed" VX_ID,
    "bool " VX_SESSION "hasMuteActual" VX_ID,
    "tvrq::types::MutePolicy " VX_SESSION "hasMuteSelf" VX_ID,
    "tvrq::types::MutePolicy " VX_SESSION "hasMuteModerator" VX_ID,
    "tvrq::types::MutePolicy " VX_SESSION "hasMuteQA" VX_ID,
    "bool " VX_SESSION "hasHold" VX_ID,
    "int " VX_SESSION "conferenceRoom" VX_ID,
    "bool " VX_SESSION "hasQARequest" VX_ID,
    "bool " VX_SESSION "hasQATalk" VX_ID,
    "std::string " VX_SESSION "getPrimaryIdentifier" VX_ID,
    "std::string " VX_SESSION "getSecondaryIdentifier" VX_ID,
    "uint32_t " VX_SESSION "getSpeakerLevel" VX_ID,
    "bool " VX_SESSION "isBroadcaster" VX_ID,
    "void " VX_SESSION "startAudioCall()",
    "void " VX_SESSION "stopAudioCall()",
    "void " VX_SESSION "startVideoCall(bool, bool)",
    "void " VX_SESSION "stopVideoCall()",
    "void " VX_SESSION "enableVideo()",
    "void " VX_SESSION "disableVideo(bool)",
    "void " VX_SESSION "enableAutoVideoReceive(bool)",
    "void " VX_SESSION "promoteVideo(tvrq::types::SessionId, bool)",
    "void " VX_SESSION "promoteVideoGroup(tvrq::types::CallRole, bool)",
    "void " VX_SESSION "rejectVideo()",
    "bool " VX_SESSION "isVideoEnabled() const",
    "bool " VX_SESSION "isAutoVideoReceiveEnabled() const",
    "bool " VX_SESSION "isVideoPresenter() const",
    "void " VX_SESSION "setViewLayoutFormat(const kvx::ViE::Size&, const kvx::ViE::Size&)",
    "void " VX_SESSION "setViewLayoutFlags(int)",
};
#undef VX_ID
#undef VX_SESSION

const Utils::Version kLibMeetingClientVersion(0, 4, 1);
// Written by hand and not taken from BOOST_VERSION, so it has to be changed together with the
// library.
const Utils::Version kLibBoostVersion(1, 70, 0);
// One hour: how long askVideoFlag lets its caller wait for the I/O thread before it settles for
// false.
const boost::chrono::seconds kSessionWait(3600);
// The attribute that lets non-moderators see the attendee list (1 "all").
constexpr types::ConferenceAttributeType kShowAttendees =
    static_cast<types::ConferenceAttributeType>(3841);

// The product's call line of a new meeting client.
boost::shared_ptr<MeetingClient> makeProductClient(boost::asio::io_context* io) {
  // The client gets a function and not a ready call line, because the line needs its delegate at
  // construction and that delegate is only handed in when the function is called. A factory given
  // to setClientFactory can supply another kind of line in the same way.
  return boost::make_shared<MeetingClient>(
      io, [](VoIPClientDelegate* d) -> boost::shared_ptr<kvx::VoIPClient> {
        return boost::make_shared<VoIPClientProxy>(d);
      });
}

// The RT answer to the session password: only a refusal is worth a line.
void onPasswordResult(unsigned, types::RTResponseCodes code, const std::string&) {
  // This is a free function with no tie to a session, so an answer that arrives after the session
  // has gone still has nothing dangling to touch.
  if (code == types::RTResponseCodes::Ok) return;
  VXLOG(Log::WRN, "RT_PASSWORD response code=%u", static_cast<unsigned>(code));
}

// A layout setting handed to the meeting client on the I/O thread. An
// engine refusal (tile sizes in the wrong order) ends this command only,
// with its text at FLT, so the commands queued behind it still run.
template <class Apply> void applyViewLayout(Apply apply) {
  // An exception that leaves a handler comes out of io_context::run() and would end the loop for
  // whoever runs it. Only types derived from std::exception are stopped here; others still pass
  // through.
  try {
    apply();
  } catch (const std::exception& e) {
    // The text goes in as an argument to "%s" and not as the format itself, so a percent sign in
    // it is printed as it is.
    VXLOG(Log::FLT, "%s", e.what());
  }
}

} // namespace

// ---- construction, configuration and clean-up ----

MeetingClientSession::MeetingClientSession() : m_xClientFactory(makeProductClient) {
  // No client exists yet, only the factory for one. Until configureClient runs, queries return
  // their defaults and commands do nothing.
  VXLOGS(Log::DBG, "MeetingClientSession::MeetingClientSession " << static_cast<void*>(this));
}

MeetingClientSession::~MeetingClientSession() {
  VXLOGS(Log::DBG, "MeetingClientSession::~MeetingClientSession " << static_cast<void*>(this));
  // The clean-up job gets the members, never the session: after its wait
  // it may still be queued while this object is gone.
  Members members = takeMembers();
  // The clean-up runs on the I/O context and the destructor waits at most five seconds for it. The
  // lambda holds its own copies of the shared pointers, so a job that starts later still finds a
  // live client. Without a client or an I/O context no job is made, and the members are simply
  // released at the end of this scope.
  if (members.client && m_pIOService) {
    call::sync<void>(
        m_pIOService, [members]() { cleanUpMembers(members); }, boost::chrono::seconds(5));
  }
}

// The session does not own the context, which must outlive its use here. The pointer is a plain
// one without atomic access, so set it before other threads use the session and before
// configureClient, which hands it to the factory. While it is null, post() drops its commands.
void MeetingClientSession::setIOService(boost::asio::io_context* io) {
  m_pIOService = io;
}

// An empty factory brings back the product's own, so configureClient has one to call. The change
// takes effect at the next configureClient; a client already held is left as it is.
void MeetingClientSession::setClientFactory(ClientFactory factory) {
  m_xClientFactory = factory ? std::move(factory) : ClientFactory(makeProductClient);
}

// The provider is kept as a raw pointer and read again at each configureClient, so it must stay
// valid for as long as that can happen. It may be set before or after the client is built, because
// both paths end in configureDelegates.
void MeetingClientSession::setDelegatesProvider(IDelegatesGetter* getter) {
  m_pDelegatesGetter = getter;
  configureDelegates();
}

void MeetingClientSession::configureDelegates() {
  const boost::shared_ptr<MeetingClient> c = meetingClient();
  IDelegatesGetter* g = m_pDelegatesGetter;
  // Nothing is changed unless both sides are there. A null provider therefore does not clear the
  // delegates a client already has; they stay until the client goes or another provider replaces
  // them.
  if (!c || !g) return;
  c->setSessionNotificationsDelegate(g->getSessionDelegate());
  c->setAttendeeNotificationsDelegate(g->getAttendeeDelegate());
  c->setBundledAttendeeNotificationsDelegate(g->getBundledAttendeeDelegate());
  c->setChatNotificationsDelegate(g->getChatDelegate());
  c->setRawRTMessageNotificationsDelegate(g->getRawRTMessageDelegate());
  c->setBroadcasterRecordingNotificationsDelegate(g->getRecordingBroadcasterDelegate());
  c->setBroadcasterPresentationNotificationsDelegate(g->getPresentationBroadcasterDelegate());
  c->setVoIPNotificationsDelegate(g->getVoIPDelegate());
  c->setVideoNotificationsDelegate(g->getVideoDelegate());
  c->setSpeakerNotificationsDelegate(g->getSpeakersDelegate());
  c->setScreenSharingNotificationsDelegate(g->getScreenDelegate());
  c->setSPCRecordingNotificationsDelegate(g->getSPCRecordingDelegate());
}

// Replaces the client as a whole: clean up the old one, build the new one, publish it, create its
// meeting objects, set its delegates and only then make the proxies that are built on it.
void MeetingClientSession::configureClient() {
  // A client still held would otherwise be dropped with its call up.
  if (meetingClient()) onCleanUp();
  // The factory must return a real client, as the result is used at once.
  const boost::shared_ptr<MeetingClient> client = m_xClientFactory(m_pIOService);
  // From this store on, other threads can get the client through meetingClient(), although its
  // meeting objects and delegates are set up only by the next two calls.
  boost::atomic_store(&m_pMeetingClient, client);
  client->createMeetingObjects();
  configureDelegates();
  // The proxies are published one after the other, so a reader may for a moment find the client
  // but no proxy. Code that uses a proxy has to test it separately from the client.
  boost::atomic_store(&m_pVoiceEngineProxy, boost::make_shared<VoiceEngineProxy>(client));
  boost::atomic_store(&m_pVideoEngineProxy, boost::make_shared<VideoEngineProxy>(client));
}

// True from the store in configureClient until a clean-up takes the client; it says nothing about
// having joined a meeting, which isSessionActive answers.
bool MeetingClientSession::isInitialized() const {
  return meetingClient() != nullptr;
}

// Each exchange hands the old pointer to exactly one caller, so when two clean-ups overlap only
// one of them receives the client and calls cleanUp() on it. The three exchanges are separate
// steps, though: another thread may see the proxies gone while the client is still there.
MeetingClientSession::Members MeetingClientSession::takeMembers() {
  Members m;
  m.video = boost::atomic_exchange(&m_pVideoEngineProxy, boost::shared_ptr<VideoEngineProxy>());
  m.voice = boost::atomic_exchange(&m_pVoiceEngineProxy, boost::shared_ptr<VoiceEngineProxy>());
  m.client = boost::atomic_exchange(&m_pMeetingClient, boost::shared_ptr<MeetingClient>());
  return m;
}

// Static and fed by value, so it needs no session and can run after one has been destroyed. The
// proxies are let go before the client they were made with is cleaned up. With an empty client it
// ends after releasing the proxies.
void MeetingClientSession::cleanUpMembers(Members members) {
  members.video.reset();
  members.voice.reset();
  if (!members.client) return;
  // Moved into a local so that this reference lasts through the whole of cleanUp().
  const boost::shared_ptr<MeetingClient> client = std::move(members.client);
  client->cleanUp();
}

// Runs on the calling thread, unlike the clean-up in the destructor, which goes to the I/O
// context. A second call finds three empty pointers and does nothing.
void MeetingClientSession::onCleanUp() {
  cleanUpMembers(takeMembers());
}

// Returns a counted reference, not a borrowed pointer. Callers should take it once, test it and go
// on using that same copy: a second call may return null if a clean-up came in between.
boost::shared_ptr<MeetingClient> MeetingClientSession::meetingClient() const {
  return boost::atomic_load(&m_pMeetingClient);
}

boost::shared_ptr<VoiceEngineProxy> MeetingClientSession::voiceEngineProxy() const {
  return boost::atomic_load(&m_pVoiceEngineProxy);
}

boost::shared_ptr<VideoEngineProxy> MeetingClientSession::videoEngineProxy() const {
  return boost::atomic_load(&m_pVideoEngineProxy);
}

// ---- posting ----

boost::shared_ptr<MeetingClient> MeetingClientSession::clientOrWarn(int signature) const {
  boost::shared_ptr<MeetingClient> c = meetingClient();
  // The signature is used as an index without a check, so it must be one of the Sig values below
  // SigCount; the macros filter out -1 before they get here.
  if (!c) VXLOG(Log::WRN, "%s: meeting client is not configured", kSignatures[signature]);
  return c;
}

// Runs a command on the I/O context without a result. The lambda owns a reference to the session,
// so the session lives at least until the command has run or been discarded. The body is copied,
// so it must capture its arguments by value: the caller's may be gone by then.
template <class Body> void MeetingClientSession::post(Body body) {
  // A session not owned by a shared pointer fails here (bad_weak_ptr),
  // before anything is handed over.
  boost::shared_ptr<MeetingClientSession> self = shared_from_this();
  boost::asio::io_context* io = m_pIOService;
  if (!io) return;
  // dispatch, not post: on a thread already running this context the command may be executed right
  // here, before the call returns, while from other threads it is queued.
  boost::asio::dispatch(*io, [self, body]() {
    // The client is read again when the command runs: a clean-up since
    // the call leaves it nothing to do.
    if (const boost::shared_ptr<MeetingClient> c = self->meetingClient()) body(*self, *c);
  });
}

// ---- state queries ----

// A query that reads the meeting client: the default without one, after
// the warning when `sig` names one.
#define VX_READ(sig, fallback, expr)                                                               \
  const boost::shared_ptr<MeetingClient> c = sig < 0 ? meetingClient() : clientOrWarn(sig);        \
  if (!c) return fallback;                                                                         \
  return expr;

// A client id of 0 means not in a session. getClientId also returns 0 without a client, so the two
// answers agree in that case.
bool MeetingClientSession::isSessionActive() const {
    VX_READ(-1, false,
            c->getClientId() != 0)} types::SessionId MeetingClientSession::getClientId() const {
    VX_READ(-1, 0, c->getClientId())} types::CallRole MeetingClientSession::getClientRole() const {
    VX_READ(-1, types::CallRole(0),
            c->getClientRole())} uint32_t MeetingClientSession::getClientExtraRole() const {
    VX_READ(-1, 0, c->getClientExtraRole())} types::MediaFlags
    MeetingClientSession::getClientMedias() const {
  VX_READ(-1, 0, c->getClientMedias())
}
bool MeetingClientSession::hasMedia() const {
  // Any medium counts, including the audio flag of a line without voice, so this can be true while
  // both isVoIPCallActive and isVideoCallActive are false.
  VX_READ(SigHasMedia, false, c->getClientMedias() != 0)
}
// Voice, not the bridge's audio flag alone: a meeting joined without voice
// holds an audio line that carries none (its control leg), which the bridge
// lists as audio all the same; the call line reports its voice medium only
// once voice is up. Counting that leg as a call would refuse adding voice to
// the meeting for good and send a stop for voice that never ran.
bool MeetingClientSession::isVoIPCallActive() const {
  VX_READ(SigIsVoIPCallActive, false,
          (c->getClientMedias() & types::MediaAudio) != 0 && c->isAudioMediaStarted())
}
bool MeetingClientSession::isVideoCallActive() const {
  // Here the bridge's flag alone decides, with no second test of the call line as there is for
  // voice.
  VX_READ(SigIsVideoCallActive, false, (c->getClientMedias() & types::MediaVideo) != 0)
}
bool MeetingClientSession::isClientMuted() const {
  VX_READ(SigIsClientMuted, false, c->isClientMuted())
}
// Same value as isClientMuted; the two differ only in the method name the warning gives.
bool MeetingClientSession::isVoIPCallMuted() const {
  VX_READ(SigIsVoIPCallMuted, false, c->isClientMuted())
}
bool MeetingClientSession::isClientOnHold() const {
  VX_READ(-1, false, c->isClientOnHold())
}
// Reads the hold state from the attendee list entry of this client, while isClientOnHold asks the
// client itself. Without a client the id is 0 and the lookup goes through getAttendee, so the
// warning names that method. If the own entry is not in the list, the answer is false.
bool MeetingClientSession::isOnHold() const {
  const boost::shared_ptr<MeetingAttendee> own = getAttendee(getClientId());
  return own && own->hasHold();
}
bool MeetingClientSession::isLocked() const {
  VX_READ(-1, false, c->isLocked())
}
bool MeetingClientSession::isQAMode() const {
  VX_READ(-1, false, c->isQASession())
}
bool MeetingClientSession::isRecordingActive() const {
  VX_READ(-1, false, c->isRecordingActive())
}
// True as soon as one attendee in the snapshot has any medium. If nobody has one, or there is no
// attendee list, a recording that is already running still counts as allowed.
bool MeetingClientSession::isRecordingAllowed() const {
  const boost::shared_ptr<MeetingClient> c = meetingClient();
  if (!c) return false;
  if (const auto registry = c->getAttendeesManager())
    for (const MeetingAttendee& a : registry->getAttendeesSnapshot(-2))
      if (a.getMediaFlags() != 0) return true;
  return c->isRecordingActive();
}
bool MeetingClientSession::hasRetainedCall() const {
    // Answered by the client's hasAdvancedCall; the name differs between the two classes.
    VX_READ(SigHasRetainedCall, false,
            c->hasAdvancedCall())} types::MeetingId MeetingClientSession::getMeetingId() const {
    VX_READ(SigGetMeetingId, types::MeetingId(),
            c->getMeetingId())} uint32_t MeetingClientSession::getConferenceId() const {
    VX_READ(SigGetConferenceId, 0,
            c->getConferenceId())} uint64_t MeetingClientSession::getConferenceNumber() const {
    VX_READ(SigGetConferenceNumber, 0,
            c->getConferenceNumber())} uint32_t MeetingClientSession::getCreationDateTime() const {
    VX_READ(SigGetCreationDateTime, 0, c->getSessionCreationDateTime())} std::string
    MeetingClientSession::getCallingName() const {
        VX_READ(SigGetCallingName, std::string(),
                c->getCallingName())} std::string MeetingClientSession::getGUID() const {
        VX_READ(SigGetGUID, std::string(), c->getGUID())} GroupState
    MeetingClientSession::getGroupState(types::CallRole role) const {
        VX_READ(SigGetGroupState, GroupState(), c->getGroupState(role))} uint32_t
    MeetingClientSession::getConferenceAttribute(types::ConferenceAttributeType type) const {
  // The default has all bits set instead of being 0, so that a missing client does not read as an
  // attribute whose value is 0.
  VX_READ(-1, 0xFFFFFFFFu, c->getCachedAttribute(type))
}
// A moderator sees the list whatever the attribute says. For other roles the cached value must be
// exactly 1: with 0 or 2 the answer is false.
bool MeetingClientSession::showAttendees() const {
    VX_READ(SigShowAttendees, false,
            c->getClientRole() == types::CallRole::Moderator ||
                c->getCachedAttribute(kShowAttendees) ==
                    1)} types::ConferenceMode MeetingClientSession::getConferenceMode() {
  // Without a client: what a new meeting client starts with.
  types::ConferenceMode fresh;
  fresh.streams = 1;
  VX_READ(SigGetConferenceMode, fresh, c->conferenceMode())
}
// Called straight through on the capturing thread and not posted, so the frame's buffer is handed
// on without a copy being made here. False when there is no client to take it.
bool MeetingClientSession::onExternalCaptureFrame(unsigned char* data, unsigned size,
                                                  kvx::ViE::RawFormat::Type format, unsigned width,
                                                  unsigned height) {
  VX_READ(SigOnExternalCaptureFrame, false,
          c->onExternalCaptureFrame(data, size, format, width, height))
}
bool MeetingClientSession::isScreenSharingMode() const {
  VX_READ(-1, false, c->isScreenSharingMode())
}
bool MeetingClientSession::isWhiteboardSharingMode() const {
  VX_READ(-1, false, c->isWhiteboardSharingMode())
}
bool MeetingClientSession::isWhiteboardAllowed() const {
  VX_READ(-1, false, c->isWhiteboardAllowed())
}

#undef VX_READ

// A query of one of the client's controllers: the default without the
// client (after the warning) or without the controller.
#define VX_CONTROLLER(sig, getter, fallback, expr)                                                 \
  const boost::shared_ptr<MeetingClient> c = sig < 0 ? meetingClient() : clientOrWarn(sig);        \
  if (!c) return fallback;                                                                         \
  const auto ctl = c->getter();                                                                    \
  if (!ctl) return fallback;                                                                       \
  return expr;

// Id 0 stands for no presenter, and it is also the answer without a client or controller.
// isScreenSharingActive depends on this.
types::SessionId MeetingClientSession::getPresenterId() const {
    VX_CONTROLLER(SigGetPresenterId, getScreenSharingController, 0,
                  ctl->getPresenterId())} types::SessionId
    MeetingClientSession::getPresenterId(types::RoomID room,
                                         const std::vector<types::SessionId>& excluded) const {
  // A different question from the overload above: the controller looks for a presenter in the
  // given room and is handed the ids to leave out.
  VX_CONTROLLER(SigGetPresenterIdRoom, getScreenSharingController, 0,
                ctl->getScreenSharingPresenter(room, excluded))
}
bool MeetingClientSession::isScreenSharingActive() const {
  // Derived from the presenter id, so the two cannot disagree within one call. Without a client
  // the warning names getPresenterId.
  return getPresenterId() != 0;
}
bool MeetingClientSession::isPresenter() const {
  VX_CONTROLLER(SigIsPresenter, getScreenSharingController, false, ctl->isPresenter())
}
bool MeetingClientSession::isDirector() const {
    VX_CONTROLLER(SigIsDirector, getScreenSharingController, false,
                  ctl->isDirector())} types::SessionId MeetingClientSession::getPromotedId() const {
    VX_CONTROLLER(SigGetPromotedId, getScreenSharingController, 0,
                  ctl->getPromotedAttendeeId())} types::SessionId
    MeetingClientSession::getDirectorId() const {
  VX_CONTROLLER(SigGetDirectorId, getScreenSharingController, 0, ctl->getDirectorId())
}
bool MeetingClientSession::isScreenSharingPaused() const {
  VX_CONTROLLER(SigIsScreenSharingPaused, getScreenSharingController, false, ctl->isPaused())
}
bool MeetingClientSession::isScreenSharingEnabled() const {
  VX_CONTROLLER(SigIsScreenSharingEnabled, getScreenSharingController, false,
                ctl->isScreenSharingEnabled())
}
bool MeetingClientSession::isDesktopSharingEnabled() const {
  VX_CONTROLLER(SigIsDesktopSharingEnabled, getScreenSharingController, false,
                ctl->isDesktopSharingEnabled())
}
bool MeetingClientSession::getCapturingEnable() const {VX_CONTROLLER(
    SigGetCapturingEnable, getScreenSharingController, false,
    ctl->getCaptureAllowed())} uint32_t MeetingClientSession::getPresenterTransferState() const {
  // The only query in this group without a warning. The result 0 may be a real state or the sign
  // of a missing client or controller.
  VX_CONTROLLER(-1, getScreenSharingController, 0,
                static_cast<uint32_t>(ctl->getPresenterTransferState()))
}

int MeetingClientSession::getVideoSource(types::SessionId id) const {
  const boost::shared_ptr<MeetingClient> c = clientOrWarn(SigGetVideoSource);
  if (!c) return -1;
  const auto ctl = c->getVideoController();
  if (!ctl) return -1;
  const unsigned source = ctl->getVideoSource(id);
  // The controller marks "no source" with a special unsigned value, which is turned into -1 here,
  // the same answer as without a client or controller. Callers need just one test, for a negative
  // result.
  return source == VideoController::kNoVideoSource ? -1 : static_cast<int>(source);
}

types::SessionId MeetingClientSession::videoPresenter(kvx::ViE::SourceType type) const {
  const boost::shared_ptr<MeetingClient> c = clientOrWarn(SigVideoPresenter);
  if (!c) return 0;
  // The lambda is called at once on the calling thread, so capturing the client by reference is
  // fine; nothing is sent to the I/O context.
  const auto read = [&c, type]() -> types::SessionId {
    const auto ctl = c->getVideoController();
    return ctl ? ctl->videoPresenter(type) : 0;
  };
  return read();
}

// State, duration, progress and the two resource addresses come from the recording broadcast
// controller, while the two presentation addresses come from the presentation broadcast
// controller. Either may be absent without the other, so a filled answer from one group says
// nothing about the other.
types::BroadcasterState MeetingClientSession::getBroadcastingState() const {VX_CONTROLLER(
    SigGetBroadcastingState, getRecordingBroadcastController, types::BroadcasterState(0),
    ctl->getState())} uint32_t MeetingClientSession::getRecordingBroadcastDuration() const {
    VX_CONTROLLER(SigGetRecordingBroadcastDuration, getRecordingBroadcastController, 0,
                  ctl->getDuration())} uint32_t
    MeetingClientSession::getRecordingBroadcastProgress() const {
        VX_CONTROLLER(SigGetRecordingBroadcastProgress, getRecordingBroadcastController, 0,
                      ctl->getProgress())} std::string
    MeetingClientSession::getBroadcastResourceAudioUrl() const {
        VX_CONTROLLER(SigGetBroadcastResourceAudioUrl, getRecordingBroadcastController,
                      std::string(), ctl->getResourceAudioUrl())} std::string
    MeetingClientSession::getBroadcastResourceVistrelUrl() const {
        VX_CONTROLLER(SigGetBroadcastResourceVistrelUrl, getRecordingBroadcastController,
                      std::string(), ctl->getResourceVistrelUrl())} std::string
    MeetingClientSession::getPresentationUrl() const {
        VX_CONTROLLER(SigGetPresentationUrl, getPresentationBroadcastController, std::string(),
                      ctl->getPresentationUrl())} std::string
    MeetingClientSession::getPresentationPageUrl() const {
  VX_CONTROLLER(SigGetPresentationPageUrl, getPresentationBroadcastController, std::string(),
                ctl->getPageUrl())
}
bool MeetingClientSession::isSpcRecordingActive(types::SessionId id) const {
    VX_CONTROLLER(SigIsSpcRecordingActive, getSPCRecordingController, false,
                  ctl->isRecordingActive(id))}

// Null when the id is unknown, when there is no attendee list or when there is no client; only the
// last case logs. The methods that look up the client's own entry come through here too, so they
// have to test the result.
boost::shared_ptr<MeetingAttendee> MeetingClientSession::getAttendee(types::SessionId id) const {
    VX_CONTROLLER(SigGetAttendee, getAttendeesManager, MeetingAttendee::Ptr(),
                  ctl->getAttendee(id))} boost::
    shared_ptr<IMeetingAttendeePrivate> MeetingClientSession::getAbstractAttendee(
        types::SessionId id) const {VX_CONTROLLER(SigGetAbstractAttendee, getAttendeesManager,
                                                  IMeetingAttendeePrivate::Ptr(),
                                                  ctl->getAbstractAttendee(id))} uint32_t
    MeetingClientSession::getAttendeesCount(types::RoomID room) const {
  VX_CONTROLLER(SigGetAttendeesCount, getAttendeesManager, 0, ctl->getAttendeesCount(room))
}
void MeetingClientSession::queryAbstractAttendees(
    boost::function<bool(boost::shared_ptr<IMeetingAttendeePrivate>)> fn,
    const types::AttendeeQueryParams& params) const {
    // The default void() lets the same macro serve methods without a result: "return void();" is
    // valid there. Without a client or list the callback is not called at all.
    VX_CONTROLLER(SigQueryAbstractAttendees, getAttendeesManager, void(),
                  ctl->queryAbstractAttendees(fn, params))} types::SessionId
    MeetingClientSession::getActiveSpeakerAttendee() const {
        VX_CONTROLLER(SigGetActiveSpeakerAttendee, getAttendeesManager, 0,
                      ctl->getActiveSpeakerAttendee())} std::
        list<types::SessionId> MeetingClientSession::getActiveSpeakers(int count) const {
  // The default is three zero ids whatever count was asked for, so a caller cannot detect a
  // missing client by an empty list and has to be ready for id 0.
  VX_CONTROLLER(SigGetActiveSpeakers, getAttendeesManager, std::list<types::SessionId>(3, 0),
                ctl->getActiveSpeakers(count))
}
// Goes to the attendee list directly on the calling thread, not through post() as the call
// commands do.
void MeetingClientSession::announceActiveSpeaker(bool on, bool includeSelf) {
  VX_CONTROLLER(SigAnnounceActiveSpeaker, getAttendeesManager, void(),
                ctl->announceActiveSpeaker(on, includeSelf))
}

#undef VX_CONTROLLER

// The attendee getters: the default for an unknown id, without a line.
#define VX_ATTENDEE(type, name, sig, fallback, expr)                                               \
  type MeetingClientSession::name(types::SessionId id) const {                                     \
    const boost::shared_ptr<MeetingClient> c = clientOrWarn(sig);                                  \
    if (!c) return fallback;                                                                       \
    const auto registry = c->getAttendeesManager();                                                \
    const MeetingAttendee::Ptr a = registry ? registry->getAttendee(id) : MeetingAttendee::Ptr();  \
    if (!a) return fallback;                                                                       \
    return expr;                                                                                   \
  }

// Each line below expands into a complete method. A missing list and an unknown id lead to the
// same default, so a 0 or an empty string may also be a known attendee's real value; where that
// matters, ask getAttendee first. The negated isAttendeeNameFromNetwork is no exception: its
// default is a plain false, so false means either a customized name or no such attendee.
VX_ATTENDEE(types::AudioKey, getAttendeeAudioKey, SigGetAttendeeAudioKey, 0, a->getAudioKey())
VX_ATTENDEE(std::string, getAttendeeDisplayName, SigGetAttendeeDisplayName, std::string(),
            a->getDisplayName())
VX_ATTENDEE(std::string, getAttendeeName, SigGetAttendeeName, std::string(), a->getName())
VX_ATTENDEE(std::string, getAttendeePhoneNumber, SigGetAttendeePhoneNumber, std::string(),
            a->getPhoneNumber())
VX_ATTENDEE(std::string, getAttendeeCalledNumber, SigGetAttendeeCalledNumber, std::string(),
            a->getCalledNumber())
VX_ATTENDEE(types::MediaFlags, getAttendeeMediaFlags, SigGetAttendeeMediaFlags, 0,
            a->getMediaFlags())
VX_ATTENDEE(types::CallRole, getAttendeeRole, SigGetAttendeeRole, types::CallRole(0), a->getRole())
VX_ATTENDEE(types::CallOrigin, getAttendeeOrigin, SigGetAttendeeOrigin, types::CallOrigin(0),
            a->getOrigin())
VX_ATTENDEE(uint32_t, getAttendeeCreateTime, SigGetAttendeeCreateTime, 0, a->getCreateTime())
VX_ATTENDEE(bool, isAttendeeNameFromNetwork, SigIsAttendeeNameFromNetwork, false,
            !a->hasCustomizedName())
VX_ATTENDEE(bool, hasVideoEnabled, SigHasVideoEnabled, false, a->hasVideoEnabled())
VX_ATTENDEE(bool, isVideoAllowed, SigIsVideoAllowedId, false, a->isVideoAllowed())
VX_ATTENDEE(bool, hasMuteActual, SigHasMuteActual, false, a->hasMuteActual())
VX_ATTENDEE(types::MutePolicy, hasMuteSelf, SigHasMuteSelf, types::MutePolicy(0), a->hasMuteSelf())
VX_ATTENDEE(types::MutePolicy, hasMuteModerator, SigHasMuteModerator, types::MutePolicy(0),
            a->hasMuteModerator())
VX_ATTENDEE(types::MutePolicy, hasMuteQA, SigHasMuteQA, types::MutePolicy(0), a->hasMuteQA())
VX_ATTENDEE(bool, hasHold, SigHasHold, false, a->hasHold())
VX_ATTENDEE(int, conferenceRoom, SigConferenceRoom, 0, a->conferenceRoom())
VX_ATTENDEE(bool, hasQARequest, SigHasQARequest, false, a->hasQARequest())
VX_ATTENDEE(bool, hasQATalk, SigHasQATalk, false, a->hasQATalk())
VX_ATTENDEE(std::string, getPrimaryIdentifier, SigGetPrimaryIdentifier, std::string(),
            a->getPrimaryIdentifier())
VX_ATTENDEE(std::string, getSecondaryIdentifier, SigGetSecondaryIdentifier, std::string(),
            a->getSecondaryIdentifier())
VX_ATTENDEE(uint32_t, getSpeakerLevel, SigGetSpeakerLevel, 0, a->getSpeakerLevel())
VX_ATTENDEE(bool, isBroadcaster, SigIsBroadcaster, false, a->isBroadcaster())

#undef VX_ATTENDEE

uint32_t MeetingClientSession::presentersStackSize(kvx::ViE::ViewLayout& layout) {
  const boost::shared_ptr<VideoEngineProxy> p = videoEngineProxy();
  return p ? p->presentersStackSize(layout) : 0;
}

std::vector<unsigned> MeetingClientSession::presentersStack(int layout, unsigned count) {
  const boost::shared_ptr<VideoEngineProxy> p = videoEngineProxy();
  // Without a proxy the result is empty and is not filled up to count, so check its size before
  // indexing.
  return p ? p->presentersStack(layout, count) : std::vector<unsigned>();
}

void MeetingClientSession::rewindVideoSlots(bool forward, unsigned count) {
  if (const boost::shared_ptr<VideoEngineProxy> p = videoEngineProxy())
    p->rewindVideoSlots(forward ? kvx::ViE::RewindForward : kvx::ViE::RewindBack, count);
}

// ---- call commands ----

namespace {

// The video controller's command, when the client still has one.
template <class Call> void withVideo(MeetingClient& c, Call call) {
  // The controller is fetched when the command runs, and the local reference keeps it alive for
  // the whole call. If it is gone, the command is dropped without a message.
  if (const boost::shared_ptr<VideoController> v = c.getVideoController()) call(*v);
}

} // namespace

void MeetingClientSession::startAudioCall() {
  // The pattern of the call commands: this test on the caller's thread exists to log the warning
  // under the right name. It promises nothing for later, which is why post() reads the client
  // again before it runs the body.
  if (!clientOrWarn(SigStartAudioCall)) return;
  post([](MeetingClientSession&, MeetingClient& c) { c.startAudio(); });
}

void MeetingClientSession::stopAudioCall() {
  if (!clientOrWarn(SigStopAudioCall)) return;
  post([](MeetingClientSession& s, MeetingClient& c) {
    // The lookup below goes back through the session, so if the client has been taken away
    // meanwhile, the entry is null and the level is left alone.
    c.stopAudio();
    // The own speaker level goes to 0 even when no audio ran.
    if (const MeetingAttendee::Ptr own = s.getAttendee(s.getClientId())) own->setSpeakerLevel(0);
  });
}

void MeetingClientSession::startVideoCall(bool presenter, bool force) {
  if (!clientOrWarn(SigStartVideoCall)) return;
  // Two kinds of capture on purpose: the outer lambda runs later and must copy the arguments,
  // while the inner one is called inside withVideo before the outer returns and may refer to those
  // copies.
  post([presenter, force](MeetingClientSession&, MeetingClient& c) {
    withVideo(c, [&](VideoController& v) { v.startVideo(presenter, force); });
  });
}

void MeetingClientSession::stopVideoCall() {
  if (!clientOrWarn(SigStopVideoCall)) return;
  // Addressed to the client and not to the video controller, so unlike the other video commands it
  // is not skipped here when the controller is missing.
  post([](MeetingClientSession&, MeetingClient& c) { c.stopVideo(false); });
}

void MeetingClientSession::enableVideo() {
  if (!clientOrWarn(SigEnableVideo)) return;
  post([](MeetingClientSession&, MeetingClient& c) {
    withVideo(c, [](VideoController& v) { v.enableVideo(); });
  });
}

void MeetingClientSession::disableVideo(bool forAll) {
  if (!clientOrWarn(SigDisableVideo)) return;
  post([forAll](MeetingClientSession&, MeetingClient& c) {
    withVideo(c, [&](VideoController& v) { v.disableVideo(forAll); });
  });
}

void MeetingClientSession::enableAutoVideoReceive(bool on) {
  if (!clientOrWarn(SigEnableAutoVideoReceive)) return;
  post([on](MeetingClientSession&, MeetingClient& c) {
    withVideo(c, [&](VideoController& v) { v.enableAutoVideoReceive(on); });
  });
}

void MeetingClientSession::promoteVideo(types::SessionId id, bool allow) {
  if (!clientOrWarn(SigPromoteVideo)) return;
  post([id, allow](MeetingClientSession&, MeetingClient& c) {
    withVideo(c, [&](VideoController& v) { v.promoteVideo(id, allow); });
  });
}

void MeetingClientSession::promoteVideoGroup(types::CallRole role, bool allow) {
  if (!clientOrWarn(SigPromoteVideoGroup)) return;
  post([role, allow](MeetingClientSession&, MeetingClient& c) {
    withVideo(c, [&](VideoController& v) { v.promoteVideoGroup(role, allow); });
  });
}

void MeetingClientSession::rejectVideo() {
  if (!clientOrWarn(SigRejectVideo)) return;
  post([](MeetingClientSession&, MeetingClient& c) {
    withVideo(c, [](VideoController& v) { v.rejectVideo(); });
  });
}

void MeetingClientSession::enableBlackFrames(bool enable) {
  const boost::shared_ptr<MeetingClient> c = meetingClient();
  // Neither a missing client nor a missing controller is logged, and nothing is queued then.
  // withVideo tests the controller once more, since it may disappear before the command runs.
  if (!c || !c->getVideoController()) return;
  post([enable](MeetingClientSession&, MeetingClient& client) {
    withVideo(client, [&](VideoController& v) { v.enableBlackFrames(enable); });
  });
}

namespace {

// Asks one flag of the video controller on the I/O thread; false when the
// client or the controller is gone by then, or no answer came in time.
bool askVideoFlag(const boost::shared_ptr<const MeetingClientSession>& self,
                  bool (VideoController::*flag)() const) {
  // Blocks the caller until the I/O thread has answered or kSessionWait has passed. The lambda
  // owns a reference to the session and a copy of the member pointer, so a job that runs only
  // after the wait was given up still works on live data.
  const call::sync<bool> s(
      self->ioService(),
      [self, flag]() {
        // Read on the I/O thread, not taken from the caller, so a clean-up that happened since the
        // question was asked gives false instead of the state of a discarded client.
        const boost::shared_ptr<MeetingClient> c = self->meetingClient();
        const auto v = c ? c->getVideoController() : boost::shared_ptr<VideoController>();
        return v ? ((*v).*flag)() : false;
      },
      kSessionWait);
  // A false may mean that the flag is off or that no answer arrived; callers cannot tell the two
  // apart.
  return s.received && s.value;
}

} // namespace

bool MeetingClientSession::isVideoEnabled() const {
  if (!clientOrWarn(SigIsVideoEnabled)) return false;
  // In a const method shared_from_this() yields a pointer to a const session, which is the type
  // askVideoFlag takes. The session must be owned by a shared pointer for this call to work.
  return askVideoFlag(shared_from_this(), &VideoController::isVideoEnabled);
}

bool MeetingClientSession::isAutoVideoReceiveEnabled() const {
  if (!clientOrWarn(SigIsAutoVideoReceiveEnabled)) return false;
  return askVideoFlag(shared_from_this(), &VideoController::isVideoReceiveAutomated);
}

bool MeetingClientSession::blackFramesEnabled() const {
  const boost::shared_ptr<MeetingClient> c = meetingClient();
  // Silent like enableBlackFrames, and it spares the caller the wait for the I/O thread when there
  // is nothing to ask.
  if (!c || !c->getVideoController()) return false;
  return askVideoFlag(shared_from_this(), &VideoController::blackFramesEnabled);
}

// Answered at once on the calling thread, whereas isVideoEnabled waits for the I/O thread.
bool MeetingClientSession::isVideoPresenter() const {
  const boost::shared_ptr<MeetingClient> c = clientOrWarn(SigIsVideoPresenter);
  if (!c) return false;
  const auto read = [&c]() { return c->isVideoPresenter(); };
  return read();
}

// The overload without an id is about this client's own entry in the attendee list. It is false
// before joining, when no entry can be found, and a missing client is logged under the name of
// getAttendee.
bool MeetingClientSession::isVideoAllowed() const {
  const auto read = [this]() {
    const MeetingAttendee::Ptr own = getAttendee(getClientId());
    return own && own->isVideoAllowed();
  };
  return read();
}

// ---- leaving, password and view layout ----

void MeetingClientSession::stopMeetingSession() {
  // The leaving and password commands return without a warning when there is no client, as there
  // is then no meeting to act on.
  if (!meetingClient()) return;
  post([](MeetingClientSession&, MeetingClient& c) {
    // Leaving goes through the attendees controller, while stopConference below is a call on the
    // client itself. If the controller is missing, nothing is sent.
    if (const auto attendees = c.getAttendeesController()) attendees->stopMeetingSession();
  });
}

void MeetingClientSession::stopConference() {
  if (!meetingClient()) return;
  post([](MeetingClientSession&, MeetingClient& c) { c.stopConference(); });
}

void MeetingClientSession::provideSessionPassword(const std::string& password) {
  if (!meetingClient()) return;
  // The password is captured as a copy, because the caller's string may be gone when the command
  // runs.
  post([password](MeetingClientSession&, MeetingClient& c) {
    if (const auto rt = c.getRTNotificationsController())
      rt->sendRTCommand("PASSWORD", password, &onPasswordResult, 0);
  });
}

void MeetingClientSession::setViewLayoutFormat(const kvx::ViE::Size& minimum,
                                               const kvx::ViE::Size& maximum) {
  if (!clientOrWarn(SigSetViewLayoutFormat)) return;
  // Both sizes are copied into the command. A refusal by the engine shows only in the log: the
  // caller has usually returned by then and gets no result.
  post([minimum, maximum](MeetingClientSession&, MeetingClient& c) {
    applyViewLayout([&] { c.setViewLayoutFormat(minimum, maximum); });
  });
}

void MeetingClientSession::setViewLayoutFlags(int flags) {
  if (!clientOrWarn(SigSetViewLayoutFlags)) return;
  post([flags](MeetingClientSession&, MeetingClient& c) {
    applyViewLayout([&] { c.setViewLayoutFlags(flags); });
  });
}

} // namespace tvrq

// The modules this library builds on declare themselves first, then its own entries are added. The
// function lies outside the namespace so that it can be called by its plain name, and it reaches
// the version constants through tvrq::, which also finds names in the unnamed namespace inside it.
// A null list is ignored.
void LibMeetingClient_DeclareModule(Utils::AppVersion* modules) {
  if (!modules) return;
  CommonLib_DeclareModule(modules);
  LibNode_DeclareModule(modules);
  LibWS2SIP_DeclareModule(modules);
  modules->addModule("Lib MeetingClient", tvrq::kLibMeetingClientVersion);
  modules->addModule("Lib VoIP", kvx::VoIPService::version());
  modules->addModule("Lib Capture", LibKVXCaptureVersion);
  modules->addModule("Lib Boost", tvrq::kLibBoostVersion);
}
