// The meeting client's start parameters and destination, the session's
// start, restart and termination as the bridge and the call line report
// them, and the clean-up.

#include "MeetingClient.h"

#include "AttendeesManager.h"
#include "AudioEngine.h"
#include "Log/Log.h"
#include "ScreenSharingController.h"
#include "proxies/NullDelegates.h"

#include <boost/thread/lock_types.hpp>

namespace tvrq {

const char SESSION_TERMINATE_REASON_TRANSPORT[] = "";
const char SESSION_TERMINATE_REASON_ACTIVE_RETAINED[] = "retained";
const char SESSION_TERMINATE_REASON_RETAIN_TERMINATED[] = "retain terminated";

namespace {
using ReadLock = boost::shared_lock<boost::shared_mutex>;
using WriteLock = boost::unique_lock<boost::shared_mutex>;

ISessionNotificationsDelegate& sessionOrNull(ISessionNotificationsDelegate* d) {
  static SessionNotificationsNullDelegate none;
  return d ? *d : none;
}

void missing(const char* member) {
  VXLOG(Log::FLT, "%s should not be equal to %d", member, 0);
}
} // namespace

bool MeetingClient::isReadyToStart() const {
  {
    ReadLock lock(m_xDelegatesLock);
    const struct {
      const void* delegate;
      const char* name;
    } order[] = {
        {m_pSessionNotificationsDelegate, "m_pSessionNotificationsDelegate"},
        {m_pScreenSharingNotificationsDelegate, "m_pScreenSharingNotificationsDelegate"},
        {m_pVoIPNotificationsDelegate, "m_pVoIPNotificationsDelegate"},
        {m_pAttendeeNotificationsDelegate, "m_pAttendeeNotificationsDelegate"},
        {m_pBundledAttendeeNotificationsDelegate, "m_pBundledAttendeeNotificationsDelegate"},
        {m_pChatNotificationsDelegate, "m_pChatNotificationsDelegate"},
        {m_pRawRTMessageNotificationsDelegate, "m_pRawRTMessageNotificationsDelegate"},
        {m_pSpeakerNotificationsDelegate, "m_pSpeakerNotificationsDelegate"},
        {m_pRecordingBroadcasterNotificationsDelegate,
         "m_pRecordingBroadcasterNotificationsDelegate"},
        {m_pPresentationBroadcasterNotificationsDelegate,
         "m_pPresentationBroadcasterNotificationsDelegate"},
        {m_pSPCRecordingNotificationsDelegate, "m_pSPCRecordingNotificationsDelegate"},
        {m_pVideoNotificationsDelegate, "m_pVideoNotificationsDelegate"},
    };
    for (const auto& d : order)
      if (!d.delegate) {
        missing(d.name);
        return false;
      }
  }
  ReadLock lock(m_xStateLock);
  if (!m_xMeetingSessionParameters.areValidForStart()) {
    missing("m_xMeetingSessionParameters.areValidForStart()");
    return false;
  }
  return true;
}

bool MeetingClient::hasSafeDestination(const MeetingSessionParameters& p) {
  // The destination joins its parts with "_", and the bridge reads further
  // parts after an "@": neither may come from inside a part.
  if (p.meetingId.find_first_not_of("0123456789") != std::string::npos) {
    VXLOG(Log::WRN, "MeetingClient: the meeting id is not a number, not started");
    return false;
  }
  for (const char c : p.locale)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-')) {
      VXLOG(Log::WRN, "MeetingClient: the locale holds other characters than letters and '-', "
                      "not started");
      return false;
    }
  return true;
}

std::string MeetingClient::getDstNumber() const {
  ReadLock lock(m_xStateLock);
  const MeetingSessionParameters& p = m_xMeetingSessionParameters;
  std::string dst = p.phoneNumber;
  if (!p.meetingId.empty()) dst += "_" + p.meetingId;
  if (p.isModerator) dst += "_" + p.hostPin;
  if (!p.locale.empty()) dst += "_" + p.locale;
  return dst;
}

std::string MeetingClient::getSipURL() const {
  const std::string dst = getDstNumber();
  ReadLock lock(m_xStateLock);
  return "sip:" + dst + "@" + m_xMeetingSessionParameters.remoteAddress;
}

MeetingSessionParameters MeetingClient::getMeetingSessionParameters() const {
  ReadLock lock(m_xStateLock);
  return m_xMeetingSessionParameters;
}

void MeetingClient::setMeetingSessionParameters(const MeetingSessionParameters& parameters) {
  WriteLock lock(m_xStateLock);
  m_xMeetingSessionParameters = parameters;
}

bool MeetingClient::stopClient() {
  VXLOG(Log::EVT, "stopClient");
  if (const auto line = getVoIPClient()) line->hangUpCall(true, true);
  return true;
}

void MeetingClient::cleanupSessionState() {
  VXLOG(Log::DBG, "[tvrq][meetingclient] cleanupSessionState");
  destroyMeetingObjects();
  // A retained call keeps its line and the delegates for the next start.
  if (!hasAdvancedCall()) cleanupClient();
  resetMeetingProperties();
}

void MeetingClient::cleanupClient() {
  VXLOG(Log::DBG, "[tvrq][meetingclient] cleanupSessionState");
  boost::shared_ptr<kvx::VoIPClient> line;
  {
    WriteLock lock(m_xVoIPClientLock);
    line.swap(m_pVoIPClient);
  }
  // Released outside the lock: the line's destructor may call back.
  line.reset();
  destroyDelegates();
}

void MeetingClient::resetMeetingProperties() {
  WriteLock lock(m_xStateLock);
  m_xCachedAttributes.clear();
  m_nClientId = 0;
  m_sPin.clear();
  m_bMuted = false;
  m_bOnHold = false;
  m_bStarted.store(false);
  m_bScreenSharingMediaTerminating = false;
  m_bScreenSharingMediaStarted = false;
  m_bAudioMediaStarted = false;
  m_bVideoMediaStarted = false;
  m_bVideoPresenter = false;
}

void MeetingClient::onSessionStarted() {
  {
    ReadLock lock(m_xStateLock);
    if (m_bSessionTerminated) {
      VXLOG(Log::WRN, "Ignore SESSION_STARTED because session was terminated already");
      return;
    }
  }
  ISessionNotificationsDelegate& session = sessionOrNull(getSessionNotificationsDelegate());
  session.sessionStarting();
  session.sessionStarted();
  bool ringing = false;
  unsigned seconds = 0;
  {
    ReadLock lock(m_xVoIPClientLock);
    kvx::AudioEngine* audio = m_pVoIPClient ? m_pVoIPClient->audioEngine() : nullptr;
    if (audio && audio->ringingToneEnabled()) {
      ringing = true;
      seconds = audio->ringingToneTimeout();
    }
  }
  if (ringing) startRinging(seconds * 1000, false);
}

void MeetingClient::onSessionRestarted() {
  {
    ReadLock lock(m_xStateLock);
    if (m_bSessionTerminated) {
      VXLOG(Log::WRN, "Ignore SESSION_STARTED because session was terminated already");
      return;
    }
  }
  sessionOrNull(getSessionNotificationsDelegate()).sessionRestarted();
}

void MeetingClient::onSessionTerminated() {
  {
    WriteLock lock(m_xStateLock);
    m_bScreenSharingMediaTerminating = true;
    m_bSessionTerminated = true;
  }
  enableSpeechLevelsAnnounce(false, nullptr);
  enableVolumeLevelsAnnounce(false, nullptr);
  if (const auto ss = getScreenSharingController()) {
    ss->stopCapturing();
    if (ss->isActive()) ss->stopScreenSharing(false);
  }
  resetMeetingProperties();
  if (const auto registry = getAttendeesManager()) registry->removeAllAttendees();
  const char* reason;
  {
    WriteLock lock(m_xStateLock);
    AdvancedCallState& a = m_xAdvancedCallState;
    if (a.requested.load()) {
      a.requested.store(false);
      a.hasCall = true;
      reason = SESSION_TERMINATE_REASON_ACTIVE_RETAINED;
    } else {
      if (a.lines-- == 1) a.hasCall = false;
      reason = SESSION_TERMINATE_REASON_TRANSPORT;
    }
  }
  ISessionNotificationsDelegate& session = sessionOrNull(getSessionNotificationsDelegate());
  session.sessionTerminatedWithReason(reason);
  logAdvancedCallState();
  session.sessionCleanUpRequired();
}

std::string MeetingClient::AdvancedCallState::dump() const {
  return "requested=" + std::to_string(requested.load() ? 1 : 0) +
         ", hasCall=" + std::to_string(hasCall ? 1 : 0) + ", lines=" + std::to_string(lines);
}

std::string MeetingClient::advancedCallStateText() const {
  ReadLock lock(m_xStateLock);
  return m_xAdvancedCallState.dump();
}

void MeetingClient::logAdvancedCallState() const {
  if (!::Log::Logger::isEnabled(Log::DBG)) return;
  VXLOG(Log::DBG, "[tvrq][advanced] state=%s", advancedCallStateText().c_str());
}

bool MeetingClient::hasAdvancedCall() const {
  ReadLock lock(m_xStateLock);
  return m_xAdvancedCallState.hasCall;
}

bool MeetingClient::hangupCall(bool active, bool retained) {
  if (const auto line = getVoIPClient()) line->hangUpCall(active, retained);
  return true;
}

} // namespace tvrq
