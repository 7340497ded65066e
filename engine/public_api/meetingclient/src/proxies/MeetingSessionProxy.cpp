/*
 * Gives the application one lasting handle to a meeting client session that may disappear at any
 * time. Calls lock clientSession, forward when it is still there and answer a default otherwise.
 * Feature facades are made on first request and kept in m_xFeatures under m_xFeaturesLock, so
 * later requests get the same object. start() and close() drive the meeting and keep m_bStarted;
 * close() also tells the facades and the active-speaker manager to forget the old meeting before
 * the session stops.
 */
#include "proxies/MeetingSessionProxy.h"
#include "Utils/ThreadAnnotations.h"

#include "Log/Log.h"
#include "MeetingClientSession.h"
#include "proxies/ActiveSpeakerManager2.h"
#include "proxies/MeetingFeatureImpl.h"
#include "proxies/MeetingSessionParameters.h"

#include <boost/thread/locks.hpp>

// s holds the session until the call returns. The macro is a bare if, so it should stand alone as
// a method's body: an else after it would attach to it.
#define VX_PROXY_VOID(call)                                                                        \
  if (const auto s = clientSession.lock()) s->call
// Expands to two statements and ends the method, so nothing can follow it and it cannot be the
// body of an unbraced if.
#define VX_PROXY_RET(call, fallback)                                                               \
  if (const auto s = clientSession.lock()) return s->call;                                         \
  return fallback
// true says that the call was handed to a session, not that it succeeded; the call's own result is
// dropped.
#define VX_PROXY_TRUE(call)                                                                        \
  const auto s = clientSession.lock();                                                             \
  if (!s) return false;                                                                            \
  s->call;                                                                                         \
  return true

namespace tvrq {
namespace meeting {

// An exception that leaves a destructor ends the program, so both handlers log and swallow it.
// close() runs here even if start() was never called.
MeetingSessionProxy::~MeetingSessionProxy() {
  try {
    close();
  } catch (const std::exception& e) {
    VXLOG(Log::FLT, "MeetingSessionProxy::~MeetingSessionProxy: %s", e.what());
  } catch (...) {
    VXLOG(Log::FLT, "MeetingSessionProxy::~MeetingSessionProxy: unknown error");
  }
}

boost::shared_ptr<MeetingFeature> MeetingSessionProxy::requestFeature(MeetingFeatureType type) {
  // The exclusive lock covers the search, the making and the insertion, so two threads asking for
  // the same type get one object. makeFeature() runs under it and must not call requestFeature()
  // or close(), which take the same lock.
  Utils::LockGuard<Utils::SharedMutex> lock(m_xFeaturesLock);
  const auto found = m_xFeatures.find(type);
  if (found != m_xFeatures.end()) return found->second;
  const int value = static_cast<int>(type);
  // Numbers outside 0 to 10 get an empty pointer and leave no entry in the map; 11, for example,
  // is turned away before makeFeature().
  if (value < 0 || value > 10) return boost::shared_ptr<MeetingFeature>();
  boost::shared_ptr<MeetingFeature> made = makeFeature(type, this);
  m_xFeatures.emplace(type, made);
  return made;
}

// The shared pointer is a temporary, but the map's own reference keeps the object alive, and
// close() does not remove entries. The cast gives null when the stored object is empty or has
// another interface.
template <class T> T* MeetingSessionProxy::feature(MeetingFeatureType type) {
  return dynamic_cast<T*>(requestFeature(type).get());
}

// Like the accessors below, this makes the facade on its first call and takes the feature lock, so
// it must not be called while that lock is held. The pointer belongs to the proxy.
MeetingVoIPFeature* MeetingSessionProxy::voip() {
  return feature<MeetingVoIPFeature>(MeetingFeatureType::VoIP);
}
MeetingScreenSharingFeature* MeetingSessionProxy::screen() {
  return feature<MeetingScreenSharingFeature>(MeetingFeatureType::ScreenSharing);
}
MeetingBroadcastFeature* MeetingSessionProxy::broadcast() {
  return feature<MeetingBroadcastFeature>(MeetingFeatureType::Broadcast);
}
MeetingVideoFeature* MeetingSessionProxy::video() {
  return feature<MeetingVideoFeature>(MeetingFeatureType::Video);
}
MeetingChatFeature* MeetingSessionProxy::chat() {
  return feature<MeetingChatFeature>(MeetingFeatureType::Chat);
}
MeetingAttendeeFeature* MeetingSessionProxy::attendees() {
  return feature<MeetingAttendeeFeature>(MeetingFeatureType::Attendees);
}
RawRTMessagesFeature* MeetingSessionProxy::rt() {
  return feature<RawRTMessagesFeature>(MeetingFeatureType::RawRTMessages);
}
DialoutFeature* MeetingSessionProxy::dialout() {
  return feature<DialoutFeature>(MeetingFeatureType::Dialout);
}
SoftphoneRecordingFeature* MeetingSessionProxy::recording() {
  return feature<SoftphoneRecordingFeature>(MeetingFeatureType::SoftphoneRecording);
}
SubConferenceFeature* MeetingSessionProxy::subconference() {
  return feature<SubConferenceFeature>(MeetingFeatureType::SubConference);
}
MeetingAdvancedCallFeature* MeetingSessionProxy::advancedCall() {
  return feature<MeetingAdvancedCallFeature>(MeetingFeatureType::AdvancedCall);
}

bool MeetingSessionProxy::start(const MeetingSessionParameters& parameters) {
  // A second start first closes the running meeting. A session with a retained call is left open
  // and started again as it is; when the close fails, the new start is refused.
  if (m_bStarted) {
    const auto previous = clientSession.lock();
    if (previous && !previous->hasRetainedCall() && !close()) {
      VXLOG(Log::WRN, "Cannot close previous session instance");
      return false;
    }
  }
  // Locked again rather than reusing previous, which exists only inside the block above.
  // m_bStarted is set only after startMeetingSession() returns, so an exception leaves it as it
  // was.
  const auto s = clientSession.lock();
  if (!s) return false;
  s->startMeetingSession(parameters);
  m_bStarted = true;
  return true;
}

bool MeetingSessionProxy::close() {
  // Held to the end, including stopMeetingSession(), so code that runs inside these calls on this
  // thread must not request a feature.
  Utils::LockGuard<Utils::SharedMutex> lock(m_xFeaturesLock);
  // The seats forget the meeting's attendees first: their objects are
  // about to leave the pools.
  if (m_pActiveSpeakerManager) m_pActiveSpeakerManager->restart();
  // Facades that lack the private interface, and empty entries, fail the cast and are skipped.
  // This happens before the session is looked up, so the pools are reset even when the session is
  // already gone.
  for (auto& kept : m_xFeatures)
    if (auto* p = dynamic_cast<MeetingFeaturePrivate*>(kept.second.get())) p->onSessionClosed();
  const auto s = clientSession.lock();
  // With no session m_bStarted keeps its value; start() copes with that, as it closes only when a
  // previous session can be locked.
  if (!s) return false;
  s->stopMeetingSession();
  m_bStarted = false;
  return true;
}

bool MeetingSessionProxy::providePassword(const std::string& password) {
  // true means the password was delivered. Whether it was accepted is not answered here.
  VX_PROXY_TRUE(provideSessionPassword(password));
}
bool MeetingSessionProxy::isActive() {
  VX_PROXY_RET(isSessionActive(), false);
}
void MeetingSessionProxy::toggleRecording() {
  VX_PROXY_VOID(toggleRecording());
}
bool MeetingSessionProxy::isRecordingActive() const {
  VX_PROXY_RET(isRecordingActive(), false);
}
bool MeetingSessionProxy::isRecordingAllowed() const {
  VX_PROXY_RET(isRecordingAllowed(), false);
}
void MeetingSessionProxy::toggleLock() {
  VX_PROXY_VOID(toggleLock());
}
bool MeetingSessionProxy::isLocked() {
  VX_PROXY_RET(isLocked(), false);
}
void MeetingSessionProxy::muteGroup(types::MutePolicy policy, types::CallRole role) {
  VX_PROXY_VOID(muteGroup(policy, role));
}
void MeetingSessionProxy::holdGroup(bool hold, types::CallRole role) {
  VX_PROXY_VOID(holdGroup(hold, role));
}
// Without a session the caller gets a default-built GroupState, not an error.
GroupState MeetingSessionProxy::getGroupState(types::CallRole role) {
  VX_PROXY_RET(getGroupState(role), GroupState());
}
void MeetingSessionProxy::setQAMode(bool on) {
  VX_PROXY_VOID(qaMode(on));
}
bool MeetingSessionProxy::isQAMode() {
  VX_PROXY_RET(isQAMode(), false);
}
void MeetingSessionProxy::qaTalkNext() {
  VX_PROXY_VOID(qaTalkNext());
}
void MeetingSessionProxy::qaClearQueue() {
  VX_PROXY_VOID(qaClearQueue());
}
void MeetingSessionProxy::qaRequest(types::SessionId id, bool raise) {
  VX_PROXY_VOID(qaRequest(id, raise));
}
void MeetingSessionProxy::qaAllowTalk(types::SessionId id, bool allow) {
  VX_PROXY_VOID(qaAllowTalk(id, allow));
}
void MeetingSessionProxy::setModerator(const std::string& moderator) {
  VX_PROXY_VOID(setModerator(moderator));
}
types::MeetingId MeetingSessionProxy::getMeetingId() const {
  VX_PROXY_RET(getMeetingId(), types::MeetingId());
}
uint32_t MeetingSessionProxy::getConferenceId() const {
  VX_PROXY_RET(getConferenceId(), 0u);
}
uint64_t MeetingSessionProxy::getConferenceNumber() const {
  VX_PROXY_RET(getConferenceNumber(), 0u);
}
types::SessionId MeetingSessionProxy::getClientId() const {
  // 0 is the answer without a session, so callers should not treat it as a real id.
  VX_PROXY_RET(getClientId(), 0u);
}
std::string MeetingSessionProxy::getGUID() const {
  VX_PROXY_RET(getGUID(), std::string());
}
types::CallRole MeetingSessionProxy::getClientRole() const {
  VX_PROXY_RET(getClientRole(), static_cast<types::CallRole>(0));
}
uint32_t MeetingSessionProxy::getClientExtraRole() const {
  VX_PROXY_RET(getClientExtraRole(), 0u);
}
types::MediaFlags MeetingSessionProxy::getClientMedias() const {
  VX_PROXY_RET(getClientMedias(), 0u);
}
bool MeetingSessionProxy::hasMedia() const {
  VX_PROXY_RET(hasMedia(), false);
}
std::string MeetingSessionProxy::getCallingName() const {
  VX_PROXY_RET(getCallingName(), std::string());
}
uint32_t MeetingSessionProxy::getAttendeesCount(int room) const {
  VX_PROXY_RET(getAttendeesCount(room), 0u);
}
bool MeetingSessionProxy::isOnHold() const {
  VX_PROXY_RET(isOnHold(), false);
}
void MeetingSessionProxy::setConferenceAttribute(const Attribute& attribute) {
  VX_PROXY_VOID(setConferenceAttribute(attribute));
}
Attribute MeetingSessionProxy::getConferenceAttribute(types::ConferenceAttributeType type) {
  // A live session's value is wrapped with the type that was asked for. Without a session both
  // type and value are 0, so the type need not match the request.
  if (const auto s = clientSession.lock()) return Attribute(type, s->getConferenceAttribute(type));
  return Attribute(static_cast<types::ConferenceAttributeType>(0), 0);
}
// The active-speaker seats are not built yet: no manager to hand out.
boost::shared_ptr<ActiveSpeakerManager> MeetingSessionProxy::getActiveSpeakerManager() {
  // Made on the first request, without a session if need be; the caller's
  // one thread makes it (no lock, as for start and close).
  if (!m_pActiveSpeakerManager)
    m_pActiveSpeakerManager.reset(
        factory::createActiveSpeakerManager(factory::createActiveSpeakerDelegate(attendees())));
  // Later calls return the same manager, since close() and stopConference() restart it and do not
  // replace it. attendees() takes the feature lock during the making, so the caller must not hold
  // it.
  return m_pActiveSpeakerManager;
}

// Unlike close(), this leaves m_bStarted and the facades alone, and it restarts the active-speaker
// manager only when a session is there. The restart comes before the session is told to stop.
void MeetingSessionProxy::stopConference() {
  const auto s = clientSession.lock();
  if (!s) return;
  if (m_pActiveSpeakerManager) m_pActiveSpeakerManager->restart();
  s->stopConference();
}
uint32_t MeetingSessionProxy::getConferenceCreationDateTime() {
  VX_PROXY_RET(getCreationDateTime(), 0u);
}
void MeetingSessionProxy::dialout(const std::string& peerNumber, const std::string& didNumber,
                                  const std::string& accessCode, const std::string& pin) {
  VX_PROXY_VOID(dialout(peerNumber, didNumber, accessCode, pin));
}
void MeetingSessionProxy::dialoutDrop(types::SessionId id) {
  VX_PROXY_VOID(dialoutDrop(id));
}
void MeetingSessionProxy::setCallDropTimer(unsigned seconds, types::SessionId id) {
  VX_PROXY_VOID(setCallDropTimer(seconds, id));
}
void MeetingSessionProxy::setConferenceDropTimer(unsigned seconds) {
  VX_PROXY_VOID(setConferenceDropTimer(seconds));
}
void MeetingSessionProxy::deleteTimer(uint64_t timerId) {
  VX_PROXY_VOID(deleteConferenceTimer(timerId));
}
void MeetingSessionProxy::setLobbyMode(types::LobbyMode mode) {
  VX_PROXY_VOID(lobbyMode(mode));
}
void MeetingSessionProxy::setAppData(const std::string& data) {
  VX_PROXY_VOID(setAppData(data));
}

} // namespace meeting
} // namespace tvrq

#undef VX_PROXY_VOID
#undef VX_PROXY_RET
#undef VX_PROXY_TRUE
