// The meeting client's start parameters and destination, the session's
// start, restart and termination as the bridge and the call line report
// them, and the clean-up.

#include "MeetingClient.h"

#include "AttendeesManager.h"
#include "AudioEngine.h"
#include "Log/Log.h"
#include "ScreenSharingController.h"
#include "ScreenSharingEngine.h"
#include "VideoEngine.h"
#include "VoIPClient.h"
#include "proxies/NullDelegates.h"

#include <boost/thread/lock_types.hpp>

#include <set>
#include <utility>

namespace tvrq {

const char SESSION_TERMINATE_REASON_TRANSPORT[] = "";
// onSessionTerminated passes this reason when a retain was requested for the ending call, and the
// transport one otherwise.
const char SESSION_TERMINATE_REASON_ACTIVE_RETAINED[] = "retained";
const char SESSION_TERMINATE_REASON_RETAIN_TERMINATED[] = "retain terminated";

namespace {
using ClientReadLock = Utils::StdSharedLockGuard;
using ClientWriteLock = Utils::LockGuard<Utils::StdSharedMutex>;

// Lets callers notify without a null test: with no delegate set, the reference is to one static
// null delegate that every client shares.
ISessionNotificationsDelegate& sessionOrNull(ISessionNotificationsDelegate* d) {
  static SessionNotificationsNullDelegate none;
  return d ? *d : none;
}

void missing(const char* member) {
  VXLOG(Log::FLT, "%s should not be equal to %d", member, 0);
}
} // namespace

bool MeetingClient::isReadyToStart() const {
  // One copy of the set, so that the checks see one the setters left.
  const Delegates d = delegates();
  const struct {
    const void* delegate;
    const char* name;
  } order[] = {
      {d.session, "m_pSessionNotificationsDelegate"},
      {d.screenSharing, "m_pScreenSharingNotificationsDelegate"},
      {d.voip, "m_pVoIPNotificationsDelegate"},
      {d.attendee, "m_pAttendeeNotificationsDelegate"},
      {d.bundledAttendee, "m_pBundledAttendeeNotificationsDelegate"},
      {d.chat, "m_pChatNotificationsDelegate"},
      {d.rawRTMessage, "m_pRawRTMessageNotificationsDelegate"},
      {d.speaker, "m_pSpeakerNotificationsDelegate"},
      {d.recordingBroadcaster, "m_pRecordingBroadcasterNotificationsDelegate"},
      {d.presentationBroadcaster, "m_pPresentationBroadcasterNotificationsDelegate"},
      {d.spcRecording, "m_pSPCRecordingNotificationsDelegate"},
      {d.video, "m_pVideoNotificationsDelegate"},
  };
  for (const auto& slot : order)
    if (!slot.delegate) {
      missing(slot.name);
      return false;
    }
  ClientReadLock lock(m_xStateLock);
  if (!m_xMeetingSessionParameters.areValidForStart()) {
    missing("m_xMeetingSessionParameters.areValidForStart()");
    return false;
  }
  return true;
}

// An empty meeting id or locale passes, since getDstNumber leaves such a part out together with
// its "_".
bool MeetingClient::hasSafeDestination(const MeetingSessionParameters& p) {
  // The destination joins its parts with "_", and the bridge reads further
  // parts after an "@": neither may come from inside a part.
  if (p.meetingId.find_first_not_of("0123456789") != std::string::npos) {
    VXLOG(Log::WRN, "MeetingClient: the meeting id is not a number, not started");
    return false;
  }
  // "en-US" passes, while "en_US" is refused: its "_" would read as the start of another part.
  for (const char c : p.locale)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-')) {
      VXLOG(Log::WRN, "MeetingClient: the locale holds other characters than letters and '-', "
                      "not started");
      return false;
    }
  return true;
}

std::string MeetingClient::getDstNumber() const {
  ClientReadLock lock(m_xStateLock);
  const MeetingSessionParameters& p = m_xMeetingSessionParameters;
  std::string dst = p.phoneNumber;
  if (!p.meetingId.empty()) dst += "_" + p.meetingId;
  if (p.isModerator) dst += "_" + p.hostPin;
  if (!p.locale.empty()) dst += "_" + p.locale;
  return dst;
}

std::string MeetingClient::getSipURL() const {
  const std::string dst = getDstNumber();
  ClientReadLock lock(m_xStateLock);
  return "sip:" + dst + "@" + m_xMeetingSessionParameters.remoteAddress;
}

MeetingSessionParameters MeetingClient::getMeetingSessionParameters() const {
  ClientReadLock lock(m_xStateLock);
  return m_xMeetingSessionParameters;
}

void MeetingClient::setMeetingSessionParameters(const MeetingSessionParameters& parameters) {
  ClientWriteLock lock(m_xStateLock);
  m_xMeetingSessionParameters = parameters;
}

bool MeetingClient::startClient(const MeetingSessionParameters& parameters) {
  if (m_bStarted.load()) {
    VXLOG(Log::WRN, "MeetingClient started already");
    return false;
  }
  {
    ClientWriteLock lock(m_xStateLock);
    m_bSessionTerminated = false;
    m_xMeetingSessionParameters = parameters;
  }
  if (!isReadyToStart()) {
    VXLOG(Log::WRN, "MeetingClient didn't start due to invalid startup parameters");
    return false;
  }
  if (!hasSafeDestination(parameters)) return false;
  const boost::shared_ptr<kvx::VoIPClient> line = getVoIPClient();
  if (!line) {
    // Only a client whose line went with a clean-up has none; it cannot call.
    VXLOG(Log::FLT, "MeetingClient has no call line, not started");
    return false;
  }
  createMeetingObjects();

  // The line is used without the lock: its calls may come back into this
  // client, and the copy keeps it (and its facades) alive meanwhile.
  line->setCallingNumber(parameters.email);
  line->setCallingName(parameters.callingName);
  kvx::AudioEngine* audio = line->audioEngine();
  if (audio) {
    audio->enableActiveSpeakerAnnounce(true);
    audio->enableWelcomePrompt(parameters.enableWelcomePrompt);
    audio->enableRingingTone(parameters.enableRingingTone, parameters.ringingTimeoutSec);
    audio->enableBusyTone(parameters.enableBusyTone, parameters.busyTimeoutSec);
  }
  if (kvx::VideoEngine* video = line->videoEngine()) {
    ConferenceMode mode;
    bool selfView, selfMirroring;
    int format;
    {
      ClientReadLock lock(m_xStateLock);
      mode = m_xConferenceMode;
      selfView = m_bSelfView;
      selfMirroring = m_bSelfMirroring;
      format = m_eRenderFormat;
    }
    video->setRenderFormat(static_cast<kvx::ViE::RawFormat::Type>(format));
    video->setConferenceMode(static_cast<kvx::ViE::ViewLayout>(mode.layout), mode.streams,
                             mode.discard, mode.refresh);
    video->enableSelfView(selfView);
    video->enableSelfMirroring(selfMirroring);
    video->update();
  }

  if (parameters.mediaFlags != 0) {
    using Line = kvx::VoIPClient;
    std::set<Line::MediaInfo> media;
    // Audio only with a running voice engine; left out silently otherwise.
    if ((parameters.mediaFlags & 1) && audio && audio->isStarted())
      media.insert(Line::MediaInfo(Line::MT_Audio, -1));
    if (parameters.mediaFlags & 2) media.insert(Line::MediaInfo(Line::MT_ScreenSharing, -1));
    if (parameters.mediaFlags & 4) media.insert(Line::MediaInfo(Line::MT_Video, -1));
    if (!media.empty()) line->addMedia(media);
  }

  line->setSBCURL(parameters.wsURL);
  kvx::VoIPClient::CallInfo info;
  info.toNumber = getDstNumber();
  info.userNumber = parameters.userPhoneNumber;
  info.userToken = parameters.userToken;
  info.chatMode = parameters.chatEnabled ? 3 : 2;
  info.sessionId = parameters.sessionId;
  info.key = parameters.sessionKey;
  line->startCall(std::move(info));
  return true;
}

// Asks the line to hang up both the active and the retained call and cleans nothing up itself; the
// session's state is reset in onSessionTerminated. Returns true even when there is no line.
bool MeetingClient::stopClient() {
  VXLOG(Log::EVT, "stopClient");
  if (const auto line = getVoIPClient()) line->hangUpCall(true, true);
  return true;
}

// Without a retained call the line goes, and startClient then refuses to run on this client;
// startMeetingSession configures the client anew for that case.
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
    ClientWriteLock lock(m_xVoIPClientLock);
    line.swap(m_pVoIPClient);
  }
  // Released outside the lock: the line's destructor may call back.
  line.reset();
  destroyDelegates();
}

void MeetingClient::resetMeetingProperties() {
  ClientWriteLock lock(m_xStateLock);
  m_xCachedAttributes.clear();
  m_xSelectedPresenters.clear();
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
  m_eVideoAsked = VideoAsked::Nothing;
}

void MeetingClient::onSessionStarted() {
  {
    ClientReadLock lock(m_xStateLock);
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
    ClientReadLock lock(m_xVoIPClientLock);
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
    ClientReadLock lock(m_xStateLock);
    if (m_bSessionTerminated) {
      VXLOG(Log::WRN, "Ignore SESSION_STARTED because session was terminated already");
      return;
    }
  }
  sessionOrNull(getSessionNotificationsDelegate()).sessionRestarted();
}

void MeetingClient::onSessionTerminated() {
  {
    ClientWriteLock lock(m_xStateLock);
    m_bScreenSharingMediaTerminating = true;
    m_bSessionTerminated = true;
  }
  enableSpeechLevelsAnnounce(false, nullptr);
  enableVolumeLevelsAnnounce(false, nullptr);
  const auto ss = getScreenSharingController();
  if (ss) ss->stopCapturing();
  clearScreenSharingAgent();
  if (ss && ss->isActive()) ss->stopScreenSharing(false);
  resetMeetingProperties();
  if (const auto registry = getAttendeesManager()) registry->removeAllAttendees();
  const char* reason;
  {
    ClientWriteLock lock(m_xStateLock);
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

// Takes no lock itself, so the caller must hold m_xStateLock, as advancedCallStateText does. A
// sample is "requested=0, hasCall=1, lines=2".
std::string MeetingClient::AdvancedCallState::dump() const {
  return "requested=" + std::to_string(requested.load() ? 1 : 0) +
         ", hasCall=" + std::to_string(hasCall ? 1 : 0) + ", lines=" + std::to_string(lines);
}

std::string MeetingClient::advancedCallStateText() const {
  ClientReadLock lock(m_xStateLock);
  return m_xAdvancedCallState.dump();
}

void MeetingClient::logAdvancedCallState() const {
  // Tested first to spare the lock and the text when debug lines are off. Call this without
  // m_xStateLock held, since the text is read under it.
  if (!::Log::Logger::isEnabled(Log::DBG)) return;
  VXLOG(Log::DBG, "[tvrq][advanced] state=%s", advancedCallStateText().c_str());
}

bool MeetingClient::hasAdvancedCall() const {
  ClientReadLock lock(m_xStateLock);
  return m_xAdvancedCallState.hasCall;
}

// Unlike stopClient, lets the caller choose which of the two calls ends; it too returns true
// without a line.
bool MeetingClient::hangupCall(bool active, bool retained) {
  if (const auto line = getVoIPClient()) line->hangUpCall(active, retained);
  return true;
}

} // namespace tvrq
