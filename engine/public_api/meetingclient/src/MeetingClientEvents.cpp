// What the meeting client does with the events of its call line: result
// codes, call states, the retained line, the ringing and busy-tone waits and
// the welcome-prompt gate. Everything here runs on the client's io_context
// thread; no delegate is called while a lock is held.

#include "MeetingClient.h"

#include "AttendeesManager.h"
#include "AudioEngine.h"
#include "Log/Log.h"
#include "MeetingAttendee.h"
#include "RTNotificationsController.h"
#include "ScreenSharingController.h"
#include "proxies/NullDelegates.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/lock_types.hpp>

#include <chrono>
#include <utility>

namespace tvrq {

namespace {
using ClientReadLock = Utils::StdSharedLockGuard;
using ClientWriteLock = Utils::LockGuard<Utils::StdSharedMutex>;

// The delegates are set from before the start until the clean-up; an event
// outside that time reaches a delegate that does nothing.
ISessionNotificationsDelegate& orNull(ISessionNotificationsDelegate* d) {
  // A function-local static is built on first use and lives until the program exits, so the
  // returned reference stays valid. Callers can invoke a notification without testing for null.
  static SessionNotificationsNullDelegate none;
  return d ? *d : none;
}
IVoIPNotificationsDelegate& orNull(IVoIPNotificationsDelegate* d) {
  static VoIPNotificationsNullDelegate none;
  return d ? *d : none;
}

bool oneOf(int code, std::initializer_list<int> codes) {
  // The scan is linear over a handful of codes, and an empty list yields false.
  for (int c : codes)
    if (c == code) return true;
  return false;
}
} // namespace

// Holds the steady timer behind the shared pointer m_xRingingTimer, which stays empty until the
// first ringing wait is armed. The timer is bound to the client's io_context, so its handlers run
// where that context runs.
struct MeetingClient::RingingTimer {
  explicit RingingTimer(boost::asio::io_context& io) : timer(io) {}
  boost::asio::steady_timer timer;
};

// Only logs: a code outside a handler's known set changes no state and reaches no delegate.
void MeetingClient::unexpectedCode(const char* operation, int code) {
  VXLOG(Log::WRN, "%s(iCode): unexpected iCode = %d", operation, code);
}

// Maps the result of a start request to session notifications. Code 1 means the start is under
// way, not that the session exists: sessionEstablished comes later, from call state 4.
void MeetingClient::onTransportCallStarted(ErrorCode code) {
  const int c = static_cast<int>(code);
  ISessionNotificationsDelegate& session = orNull(getSessionNotificationsDelegate());
  if (c == 1) {
    session.sessionStartInitiated();
  } else if (c == 2) {
    // The line was started already: nothing to report.
  } else if (oneOf(c, {5, 10, 11})) {
    // The order matters to a delegate: first the failing code, then the reason the session is
    // over, and last the request to clean up.
    session.sessionStartFailed(c);
    session.sessionTerminatedWithReason(SESSION_TERMINATE_REASON_TRANSPORT);
    session.sessionCleanUpRequired();
  } else {
    unexpectedCode("MeetingClient::onTransportCallStarted", c);
  }
}

void MeetingClient::onTransportCallHungUp(ErrorCode code) {
  const int c = static_cast<int>(code);
  VXLOG(Log::EVT, "MeetingClient::onTransportCallHungUp iCode = %d", c);
  if (c == 1) {
    orNull(getSessionNotificationsDelegate()).sessionEnded();
  } else if (c == 3 || c == 11) {
    // The call was lost.
    bool report;
    {
      ClientWriteLock lock(m_xStateLock);
      m_bScreenSharingMediaTerminating = true;
      report = m_bStarted.load() && !m_bSessionTerminated;
    }
    if (report) {
      ISessionNotificationsDelegate& session = orNull(getSessionNotificationsDelegate());
      session.sessionTerminatedWithReason(SESSION_TERMINATE_REASON_TRANSPORT);
      session.sessionCleanUpRequired();
    }
  } else {
    unexpectedCode("MeetingClient::onTransportCallHungUp", c);
  }
}

void MeetingClient::onTransportCallMuted(ErrorCode code) {
  const int c = static_cast<int>(code);
  if (c == 1) {
    bool muted;
    {
      ClientWriteLock lock(m_xStateLock);
      muted = m_bMuted = !m_bMuted;
    }
    IVoIPNotificationsDelegate& voip = orNull(getVoIPNotificationsDelegate());
    if (muted)
      voip.voipMuted();
    else
      voip.voipUnmuted();
  } else if (oneOf(c, {3, 4, 6, 9, 11})) {
    orNull(getVoIPNotificationsDelegate()).voipMuteChangeFailed(c);
  } else {
    unexpectedCode("MeetingClient::onTransportCallMuted", c);
  }
}

void MeetingClient::onTransportCallHeld(ErrorCode code) {
  const int c = static_cast<int>(code);
  if (c == 1) {
    bool held;
    {
      ClientWriteLock lock(m_xStateLock);
      held = m_bOnHold = !m_bOnHold;
    }
    IVoIPNotificationsDelegate& voip = orNull(getVoIPNotificationsDelegate());
    if (held)
      voip.voipPutOnHold();
    else
      voip.voipPutOffHold();
  } else if (oneOf(c, {3, 4, 7, 9, 11})) {
    orNull(getVoIPNotificationsDelegate()).voipHoldChangeFailed(c);
  } else {
    unexpectedCode("MeetingClient::onTransportCallHeld", c);
  }
}

void MeetingClient::onTransportDTMFSent(ErrorCode code) {
  const int c = static_cast<int>(code);
  if (c == 1)
    orNull(getVoIPNotificationsDelegate()).voipDTMFSent();
  else if (oneOf(c, {3, 4, 8, 9, 11}))
    orNull(getVoIPNotificationsDelegate()).voipDTMFSendFailed(c);
  else
    unexpectedCode("MeetingClient::onTransportDTMFSent", c);
}

// No outcome is passed on from here; the known codes are accepted silently and others are logged.
void MeetingClient::onTransportMessageSent(ErrorCode code) {
  const int c = static_cast<int>(code);
  // 10: the signalling gave up on a request; onTransportMessageFailed fails
  // the command it carried.
  if (!oneOf(c, {1, 3, 4, 9, 10, 11})) unexpectedCode("MeetingClient::onTransportMessageSent", c);
}

void MeetingClient::onTransportMessageFailed(ErrorCode code, const std::string& requestId) {
  // Left waiting, the command (a chat line among them) would hold its
  // caller until the session ends: it fails now, as a refusal would.
  unsigned id = 0;
  try {
    // The whole string must convert: "42" gives id 42, while "42a" or an empty string throws and
    // ends the handling.
    id = boost::lexical_cast<unsigned>(requestId);
  } catch (const boost::bad_lexical_cast&) {
    return; // not one of ours: the channel's own requests carry other ids
  }
  // The local shared pointer keeps the controller alive during the call, even if the client lets
  // go of it meanwhile.
  if (const boost::shared_ptr<RTNotificationsController> rt = getRTNotificationsController())
    rt->failPendingCommand(id, static_cast<int>(code));
}

void MeetingClient::onTransportLinkChanged(bool up) {
  VXLOG(Log::EVT, "MeetingClient::onTransportLinkChanged up = %d", up ? 1 : 0);
  orNull(getSessionNotificationsDelegate()).sessionConnectionChanged(up);
}

void MeetingClient::onTransportAudioFlowChanged(bool flowing) {
  VXLOG(Log::EVT, "MeetingClient::onTransportAudioFlowChanged flowing = %d", flowing ? 1 : 0);
  orNull(getSessionNotificationsDelegate()).sessionAudioFlowChanged(flowing);
}

void MeetingClient::onTransportCallStateChanged(State state, bool retainedBefore) {
  const int s = static_cast<int>(state);
  VXLOG(Log::EVT, "MeetingClient::onTransportCallStateChanged iState = %d, retainedBefore=%d", s,
        retainedBefore ? 1 : 0);
  switch (s) {
  case 0:
  case 2:
  case 6:
    break;
  case 1:
    orNull(getSessionNotificationsDelegate()).sessionStarting();
    break;
  case 4: {
    const boost::shared_ptr<kvx::VoIPClient> line = getVoIPClient();
    const types::SessionId id = line ? line->sessionID() : 0;
    {
      ClientWriteLock lock(m_xStateLock);
      m_bStarted.store(true);
      m_nClientId = id;
      // A line taken over from a retained call is counted already.
      if (retainedBefore)
        m_xAdvancedCallState.requested.store(false);
      else
        ++m_xAdvancedCallState.lines;
    }
    logAdvancedCallState();
    VXLOG(Log::INF, "[tvrq][meetingclient] clientId = %u", id);
    orNull(getSessionNotificationsDelegate()).sessionEstablished();
    break;
  }
  case 5:
    orNull(getSessionNotificationsDelegate()).sessionCongested();
    break;
  case 7:
    onSessionTerminated();
    break;
  default:
    VXLOG(Log::WRN, "MeetingClient::onTransportCallStateChanged(iState): unexpected iState = %d",
          s);
  }
}

void MeetingClient::onTransportRetainedCallStateChanged(State state) {
  if (static_cast<int>(state) != 7) return;
  {
    ClientWriteLock lock(m_xStateLock);
    --m_xAdvancedCallState.lines;
    m_xAdvancedCallState.hasCall = false;
  }
  logAdvancedCallState();
  ISessionNotificationsDelegate& session = orNull(getSessionNotificationsDelegate());
  session.sessionRetainedTerminated();
  session.sessionTerminatedWithReason(SESSION_TERMINATE_REASON_RETAIN_TERMINATED);
  VXLOG(Log::WRN, "MeetingClient::onTransportRetainedCallStateChanged(iState): iState = %d", 7);
}

bool MeetingClient::stopActiveCall() {
  VXLOG(Log::EVT, "stopActiveCall");
  if (m_nRingingTimeoutMs) cancelRingingTimer();
  {
    ClientWriteLock lock(m_xStateLock);
    m_bStarted.store(false);
    m_bScreenSharingMediaTerminating = true;
  }
  if (!hasAdvancedCall()) stopClient();
  return true;
}

// Ringing and busy tone.

void MeetingClient::armRingingTimer(unsigned ms,
                                    std::function<void(const boost::system::error_code&)> done) {
  // The timer is created on first use and kept, so later waits reuse it. Setting a new expiry also
  // cancels a wait still pending on it, whose handler then runs with operation_aborted.
  if (!m_xRingingTimer) m_xRingingTimer = boost::make_shared<RingingTimer>(*m_pIOService);
  auto& timer = m_xRingingTimer->timer;
  using Clock = boost::asio::steady_timer::clock_type;
  // The wait is compared with the time left on the clock before anything is added, because adding
  // first could overflow the time point.
  const auto now = Clock::now();
  const auto wait = std::chrono::milliseconds(ms);
  // Saturates at the clock's largest time.
  timer.expires_at(wait > Clock::time_point::max() - now ? Clock::time_point::max() : now + wait);
  timer.async_wait(std::move(done));
}

void MeetingClient::cancelRingingTimer() {
  // The cancelled handler does not run inside this call; it is queued on the io_context with
  // operation_aborted. The ringing fields therefore keep their values until onRingingTimer clears
  // them.
  if (m_xRingingTimer) m_xRingingTimer->timer.cancel();
}

// Begins a wait that ends in onRingingFinished, replacing one in progress. A timeout of 0 means no
// wait: the finish is handled at once and no timer is armed.
void MeetingClient::startRinging(unsigned timeoutMs, bool busy) {
  if (m_nRingingTimeoutMs) cancelRingingTimer();
  // Set before either path, since onRingingFinished passes this flag to the delegate.
  m_bBusyTone = busy;
  if (timeoutMs == 0) {
    onRingingFinished();
    m_nRingingTimeoutMs = 0;
    m_bBusyTone = false;
    return;
  }
  // A nonzero value doubles as the mark that a wait is pending; the other methods test it before
  // they cancel.
  m_nRingingTimeoutMs = timeoutMs;
  // Tells this wait's handler from earlier ones. If wait 1 is replaced by wait 2, the aborted
  // handler of 1 arrives with generation 1 while the member is 2, and returns without clearing the
  // fields of wait 2.
  const uint64_t generation = ++m_nRingingGeneration;
  // The handler holds a shared pointer, so the client lives at least until the wait completes or
  // is cancelled. This requires that the client is itself owned by a shared pointer.
  const boost::shared_ptr<MeetingClient> self = shared_from_this();
  armRingingTimer(timeoutMs, [self, generation](const boost::system::error_code& e) {
    self->onRingingTimer(e, generation);
  });
}

void MeetingClient::onRingingTimer(const boost::system::error_code& error, uint64_t generation) {
  // The cancelled wait of an earlier start: the new wait is not its to end.
  if (generation != m_nRingingGeneration) return;
  // An expired wait reports through onRingingFinished; a cancelled one stays silent. Both then
  // clear the fields, but only after the report, which still needs m_bBusyTone.
  if (error != boost::asio::error::operation_aborted) onRingingFinished();
  m_nRingingTimeoutMs = 0;
  m_bBusyTone = false;
}

// Reports the end of the ringing only if the registry counts fewer than two attendees: a count of
// 1 reports, a count of 2 does not. Without a registry nothing is reported.
void MeetingClient::onRingingFinished() {
  const auto registry = getAttendeesManager();
  if (registry && registry->getAttendeesCount(-2) < 2)
    orNull(getSessionNotificationsDelegate()).sessionRingingTerminated(m_bBusyTone);
}

// Ends the wait without a report, since the handler sees operation_aborted. Calling it with no
// wait pending does nothing.
void MeetingClient::stopRinging() {
  if (m_nRingingTimeoutMs) cancelRingingTimer();
}

// The client's own arrival must not end the wait, so its id is left out.
void MeetingClient::onAttendeeJoined(types::SessionId id) {
  // Somebody joined: the ringing ends without a report.
  if (id != getClientId() && m_nRingingTimeoutMs) cancelRingingTimer();
}

void MeetingClient::onAttendeeLeft(types::SessionId) {
  bool busy = false;
  unsigned seconds = 0;
  {
    ClientReadLock lock(m_xVoIPClientLock);
    kvx::AudioEngine* audio = m_pVoIPClient ? m_pVoIPClient->audioEngine() : nullptr;
    if (audio && audio->busyToneEnabled()) {
      busy = true;
      seconds = audio->busyToneTimeout();
    }
  }
  if (!busy) return;
  const auto registry = getAttendeesManager();
  if (registry && registry->getAttendeesCount(-2) < 2) startRinging(seconds * 1000, true);
}

// The welcome-prompt gate.

void MeetingClient::setWelcomePlayed(bool played) {
  ClientWriteLock lock(m_xStateLock);
  m_bWelcomePlayed = played;
}

bool MeetingClient::isWelcomePlayed() const {
  ClientReadLock lock(m_xStateLock);
  return m_bWelcomePlayed;
}

// The queue has no lock of its own, so it relies on being used from the io_context thread alone.
void MeetingClient::delayVideoCommand(std::function<void()> command) {
  m_xDelayedVideoCommands.push_back(std::move(command));
}

void MeetingClient::delayScreenSharingCommand(std::function<void()> command) {
  m_xDelayedScreenSharingCommands.push_back(std::move(command));
}

void MeetingClient::startDelayedMedias() {
  // The commands queued so far, in order; one that finds the gate closed
  // again queues anew for the next opening instead of running round here.
  std::deque<std::function<void()>> video, screenSharing;
  // Swapping empties the member before the first command runs, so a command that queues itself
  // again lands in the member and not in the deque being walked.
  video.swap(m_xDelayedVideoCommands);
  for (auto& command : video) {
    VXLOG(Log::INF, "Execute delayed video command");
    command();
  }
  // Taken only after the video commands have run, so a screen sharing command queued by one of
  // them still runs in this pass.
  screenSharing.swap(m_xDelayedScreenSharingCommands);
  for (auto& command : screenSharing) {
    VXLOG(Log::INF, "Execute delayed screen sharing command");
    command();
  }
}

// Media states of the call and the own attendee's media.

void MeetingClient::onTransportMediaStateChanged(MediaType media, State state) {
  const int m = static_cast<int>(media);
  const int s = static_cast<int>(state);
  if (s != 3 && s != 4 && s != 7) {
    VXLOG(Log::WRN, "MeetingClient::onTransportMediaStateChanged(iState): unexpected iState = %d",
          s);
    return;
  }
  const bool active = s != 7;
  const auto ss = getScreenSharingController();
  if (m == 1) {
    bool changed;
    {
      ClientWriteLock lock(m_xStateLock);
      changed = active != m_bAudioMediaStarted;
      if (changed && active) m_bMuted = false;
      m_bAudioMediaStarted = active;
    }
    // A second active state is no change; the end is always one.
    if (!changed && active) return;
    VXLOG(Log::EVT, active ? "VOIP_LIB_EVENT: onTransportMediaStateChanged MT_Audio ST_Active"
                           : "VOIP_LIB_EVENT: onTransportMediaStateChanged MT_Audio ST_Terminated");
    if (active)
      onAudioCallStarted();
    else
      onAudioCallStopped();
  } else if (m == 2) {
    bool changed;
    {
      ClientWriteLock lock(m_xStateLock);
      changed = active != m_bScreenSharingMediaStarted;
      m_bScreenSharingMediaStarted = active;
    }
    if (!changed && active) return;
    if (active) {
      VXLOG(Log::EVT, "VOIP_LIB_EVENT: onTransportMediaStateChanged MT_ScreenSharing ST_Active");
      if (ss) ss->handleScreenSharingMediaStarted();
    } else {
      VXLOG(Log::EVT,
            "VOIP_LIB_EVENT: onTransportMediaStateChanged MT_ScreenSharing ST_Terminated");
      if (ss) {
        ss->stopCapturing();
        ss->handleScreenSharingMediaStopped();
      }
      clearScreenSharingAgent();
    }
  } else if (m == 4) {
    {
      ClientWriteLock lock(m_xStateLock);
      m_bVideoMediaStarted = active;
    }
    IVideoNotificationsDelegate* video = getVideoNotificationsDelegate();
    if (active) {
      VXLOG(Log::EVT, "VOIP_LIB_EVENT: onTransportMediaStateChanged MT_Video ST_Active");
      if (video) video->videoStarting();
    } else {
      VXLOG(Log::EVT, "VOIP_LIB_EVENT: onTransportMediaStateChanged MT_Video ST_Terminated");
      if (video) video->videoStopping();
    }
  }
}

void MeetingClient::onBroadcastStateChanged(MediaType media, bool first, bool second) {
  if (static_cast<int>(media) != 2) return;
  if (const auto ss = getScreenSharingController()) ss->onBroadcastStateChanged(first, second);
}

void MeetingClient::onClientMediaFlagsChanged(types::MediaFlags previous) {
  const auto own = getOwnMeetingAttendee();
  if (!own) return;
  const types::MediaFlags changed = previous ^ own->getMediaFlags();
  if (changed & 1) {
    if (own->hasAudio()) {
      VXLOG(Log::EVT, "MEETING_LIB_EVENT: onClientMediaFlagsChanged MT_Audio Active");
      orNull(getVoIPNotificationsDelegate()).voipStarted();
    } else {
      VXLOG(Log::EVT, "MEETING_LIB_EVENT: onClientMediaFlagsChanged MT_Audio Inactive");
      setWelcomePlayed(false);
      orNull(getVoIPNotificationsDelegate()).voipStopped();
      // Without audio there is no welcome prompt to wait for.
      startDelayedMedias();
    }
  }
  if (changed & 2) {
    const auto ss = getScreenSharingController();
    const types::SessionId presenter = ss ? ss->getPresenterId() : 0;
    if (own->hasScreenSharing()) {
      VXLOG(Log::EVT,
            "MEETING_LIB_EVENT: onClientMediaFlagsChanged MT_ScreenSharing Active (Presenter: %u)",
            presenter);
      if (presenter != 0) ss->handleScreenSharingMediaStarted();
    } else {
      VXLOG(Log::EVT, "MEETING_LIB_EVENT: onClientMediaFlagsChanged MT_ScreenSharing Inactive");
      {
        ClientWriteLock lock(m_xStateLock);
        m_bScreenSharingMediaTerminating = false;
      }
      if (presenter != 0 && presenter != getClientId()) ss->performStartSharingSequence(presenter);
    }
  }
  if (changed & 4) {
    const bool on = own->hasVideo();
    {
      // The bridge has done what was asked; a start asked after a stop
      // stays under way through the stop's own report.
      ClientWriteLock lock(m_xStateLock);
      if (m_eVideoAsked == (on ? VideoAsked::Start : VideoAsked::Stop))
        m_eVideoAsked = VideoAsked::Nothing;
    }
    IVideoNotificationsDelegate* video = getVideoNotificationsDelegate();
    if (on) {
      VXLOG(Log::EVT, "MEETING_LIB_EVENT: onClientMediaFlagsChanged MT_Video Active");
      if (video) video->videoStarted();
    } else {
      VXLOG(Log::EVT, "MEETING_LIB_EVENT: onClientMediaFlagsChanged MT_Video Inactive");
      if (video) video->videoStopped();
    }
  }
}

} // namespace tvrq
