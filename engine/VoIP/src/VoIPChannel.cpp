/*
 * Runs the request queue of one call's signalling channel and handles the text that comes back
 * from the bridge. doNotify() and startCall() append requests, fixUpNotices() starts the head when
 * the link is up and nothing is in progress, and runHead() hands it to the media side or the
 * transport. The head stays in place, with m_busy set, until an answer, a failure or a deadline
 * retires it through noticeProcessed(), which starts the next one. A failed start goes through
 * endCall() instead, which hangs up.
 */
#include "VoIPChannel.h"

#include "ASIO/Timer.h"
#include "Log/Log.h"
#include "MediaDispatcher.h"
#include "OLCManager.h"
#include "RTParser.h"
#include "VoIPSession.h"

#include <exception>

namespace kvx {

VoIPChannel::~VoIPChannel() {
  stopQueueTimers();
}

void VoIPChannel::stopQueueTimers() {
  // Cleared with the timers, so that a link coming back later does not arm a deadline for a
  // message already retired.
  m_deadlinePaused = false;
  if (m_resendTimer) m_resendTimer->stop();
  if (m_deadlineTimer) m_deadlineTimer->stop();
  stopInviteDeadline();
}

void VoIPChannel::stopInviteDeadline() {
  if (m_inviteTimer) m_inviteTimer->stop();
}

std::string VoIPChannel::channelName() const {
  char buf[32];
  snprintf(buf, sizeof(buf), "%p", static_cast<const void*>(this));
  return buf;
}

int VoIPChannel::headType() const {
  return m_queue.empty() ? 0 : static_cast<int>(m_queue.front()->type());
}

boost::shared_ptr<MediaParams> VoIPChannel::localMedia() const {
  // While a media change waits for its answer, callers see the description that was offered, not
  // the one in force.
  return m_pendingMedia ? m_pendingMedia : m_localMedia;
}

void VoIPChannel::startCall(const SIPNotice& start) {
  // The queue owns a copy, so the caller's notice need not outlive this call.
  m_queue.emplace_back(new SIPNotice(start));
  fixUpNotices();
}

// --- queue --------------------------------------------------------------------

void VoIPChannel::fixUpNotices() {
  // Every new request and every link change comes through here; the busy test keeps a second
  // request from starting before the first is answered.
  if (m_transportReady && !m_queue.empty() && !m_busy) processNextNotice();
}

void VoIPChannel::setTransportReady(bool ready) {
  if (ready == m_transportReady) return;
  m_transportReady = ready;
  // The head message waits in the session's queue while the link is down
  // and leaves again once it is back: its deadline counts only the time the
  // bridge could answer, so that a line delivered after a reconnect is not
  // reported failed (and sent twice by a user's retry).
  const bool headIsMessage = m_busy && headType() == SIPNotice::TypeRTMessage;
  if (!ready && headIsMessage && m_deadlineTimer) {
    m_deadlineTimer->stop();
    m_deadlinePaused = true;
  } else if (ready && m_deadlinePaused) {
    // The message gets a full new deadline, not the remainder of the old one. If the head is no
    // longer a message in progress, only the flag is cleared.
    m_deadlinePaused = false;
    if (headIsMessage) armMessageDeadline();
  }
  fixUpNotices();
}

void VoIPChannel::processNextNotice() {
  if (m_queue.empty()) return;
  VXLOG(Log::EVT, "VoIPChannel(%p): processing notice with type=%i", static_cast<void*>(this),
        static_cast<int>(m_queue.front()->type()));
  // Set before the head runs, because a step may finish at once and clear it through
  // noticeProcessed(). Setting it afterwards would leave the queue blocked.
  m_busy = true;
  runHead();
}

void VoIPChannel::runHead() {
  SIPNotice* head = m_queue.front().get();
  // Copied now, since a step below may pop and destroy the head while the catch block still needs
  // the type.
  const SIPNotice::Type type = head->type();
  try {
    switch (type) {
    case SIPNotice::TypeStart:
    case SIPNotice::TypeSetMedia:
      setMediaType(*head);
      break;
    case SIPNotice::TypeHold:
      // Only "0" resumes the call; other values put it on hold.
      hold(head->attribute("enable") != "0");
      break;
    case SIPNotice::TypeRTMessage:
      // The count belongs to the message at the head, so each new message starts with its full
      // number of resends.
      m_resends = 0;
      sendMessage(head->attribute("msg"));
      armMessageDeadline();
      break;
    case SIPNotice::TypeChatMessage: {
      VoIPClient::ChatMessage chat;
      chat.deserialize(head->attribute("msg"));
      sendChatMessage(chat);
      // No answer is awaited for a chat message, so it is retired as soon as it is sent, and the
      // next request starts from inside this call.
      noticeProcessed();
      break;
    }
    default:
      VXLOG(Log::PNC, "VoIPChannel::processNextNotice() - unknown notice %i",
            static_cast<int>(type));
      retireHeadWithError(VoIPClient::EC_ProcessingFailed, "unknown notice");
      break;
    }
  } catch (const std::exception& e) {
    VXLOG(Log::FLT, "VoIPChannel(%p): failed to process notice with type=%i: %s",
          static_cast<void*>(this), static_cast<int>(type), e.what());
    // Only the request that failed is retired, never one that a nested step
    // brought to the head meanwhile.
    if (!m_queue.empty() && m_queue.front().get() == head)
      retireHeadWithError(type == SIPNotice::TypeStart ? VoIPClient::EC_StartFailed
                                                       : VoIPClient::EC_ProcessingFailed,
                          e.what());
  }
}

void VoIPChannel::retireHeadWithError(VoIPClient::ErrorCode code, const char* why) {
  if (m_queue.empty()) return;
  const SIPNotice::Type type = m_queue.front()->type();
  // A hold reports its outcome to the session through callHeld(), the other types through the
  // notice's own acknowledgement.
  if (type == SIPNotice::TypeHold) {
    if (m_session) m_session->callHeld(VoIPClient::EC_HoldFailed, false);
  } else {
    m_queue.front()->acknowledge(code);
  }
  if (type == SIPNotice::TypeStart) {
    // Must not fall through to noticeProcessed(), which would start the next request of a call
    // that is ending.
    endCall(why);
    return;
  }
  noticeProcessed();
}

void VoIPChannel::endCall(const char* why) {
  // Without its first invite there is no call.
  VXLOG(Log::FLT, "VoIPChannel(%p): call start failed (%s), ending the call",
        static_cast<void*>(this), why);
  // The queue state is cleared before hangUp(), so the state report and the transport's close no
  // longer find the failed start in progress.
  if (!m_queue.empty()) m_queue.pop_front();
  m_busy = false;
  m_pendingMedia.reset();
  stopQueueTimers();
  hangUp();
}

void VoIPChannel::noticeProcessed() {
  if (!m_queue.empty()) {
    VXLOG(Log::EVT, "SIPChannel(%p): notice with type=%i was processed", static_cast<void*>(this),
          static_cast<int>(m_queue.front()->type()));
    m_queue.pop_front();
  }
  m_busy = false;
  // All state of the old request is reset before the next one starts, because that one may set its
  // own pending media and arm its own timers within processNextNotice().
  m_pendingMedia.reset();
  m_resends = 0;
  stopQueueTimers();
  processNextNotice();
}

void VoIPChannel::doNotify(const SIPNotice& notice) {
  // Relies on the order of the state enum: from ST_Disconnecting onwards new requests are refused
  // and acknowledged with EC_WrongState, not queued.
  if (m_callState >= VoIPClient::ST_Disconnecting) {
    VXLOG(Log::WRN, "SIPChannel(%p): skipping notice with type=%i", static_cast<void*>(this),
          static_cast<int>(notice.type()));
    notice.acknowledge(VoIPClient::EC_WrongState);
    return;
  }
  VXLOG(Log::EVT, "VoIPChannel(%p): pending notice with type=%i", static_cast<void*>(this),
        static_cast<int>(notice.type()));
  switch (notice.type()) {
  case SIPNotice::TypeSetMedia:
  case SIPNotice::TypeChatMessage:
    m_queue.emplace_back(new SIPNotice(notice));
    break;
  case SIPNotice::TypeHold:
    notice.attribute("enable");
    // Outside an active call hold() refuses at once with EC_WrongState, so the request does not
    // have to wait its turn behind the start.
    if (m_callState != VoIPClient::ST_Active) {
      hold(notice.attribute("enable") != "0");
      return;
    }
    // Through the queue, so that the answer to the hold invite retires the
    // hold and nothing else.
    m_queue.emplace_back(new SIPNotice(notice));
    break;
  case SIPNotice::TypeRTMessage: {
    // Each line becomes a request of its own with its own answer, so a text of three valid lines
    // adds three entries to the queue.
    for (const std::string& line : RTParser::split(notice.attribute("msg"))) {
      const std::vector<std::string> words = RTParser::tokenize(line);
      // The second word is the id that onMessage() compares with the bridge's RESPONSE; a line
      // without one could not be matched. Only that line is dropped, the others still go out.
      if (words.size() < 2) {
        VXLOG(Log::FLT, "Skipping malformed RT request: %s", line.c_str());
        continue;
      }
      std::unique_ptr<SIPNotice> n(new SIPNotice(SIPNotice::TypeRTMessage, notice.session()));
      n->setAttribute("msg", line);
      n->setAttribute("request_id", words[1]);
      // The channel's own answers (PONG) are nobody's request: their
      // failure names none.
      if (notice.hasAttribute("internal")) n->setAttribute("internal", 1);
      m_queue.push_back(std::move(n));
    }
    break;
  }
  default:
    VXLOG(Log::PNC, "VoIPChannel::doNotify(%p) - unknown notify %i", static_cast<void*>(this),
          static_cast<int>(notice.type()));
    break;
  }
  fixUpNotices();
}

// --- RT messages ----------------------------------------------------------------

void VoIPChannel::armMessageDeadline() {
  if (!m_deadlineTimer)
    m_deadlineTimer = RefObj::Ptr<ASIO::Timer>(new ASIO::Timer(channelIO()), RefCounting::Adopt);
  // The timer is stopped before the channel goes, so the raw pointer stays
  // valid whenever the callback runs.
  m_deadlineTimer->oneShot(m_settings.messageDeadlineMs, [this] { onMessageDeadline(); });
}

void VoIPChannel::sendInviteWithDeadline(const boost::shared_ptr<MediaParams>& params) {
  // Sent before the timer is armed: if the transport throws, no new deadline is started for an
  // invite that did not leave.
  sendInvite(params);
  if (!m_inviteTimer)
    m_inviteTimer = RefObj::Ptr<ASIO::Timer>(new ASIO::Timer(channelIO()), RefCounting::Adopt);
  // Stopped before the channel goes, like the message deadline.
  m_inviteTimer->oneShot(m_settings.inviteDeadlineMs, [this] { onInviteDeadline(); });
}

void VoIPChannel::onInviteDeadline() {
  // Does nothing when the request in progress is not one that sends an invite.
  const int type = headType();
  if (!m_busy || (type != SIPNotice::TypeStart && type != SIPNotice::TypeSetMedia &&
                  type != SIPNotice::TypeHold))
    return;
  // Acknowledged or not, an invite the bridge never answers would leave the
  // call connecting (or the queue stuck) for ever.
  char why[64];
  snprintf(why, sizeof(why), "no answer to the invite within %u ms", m_settings.inviteDeadlineMs);
  onInviteFailed(why);
}

void VoIPChannel::onMessageDeadline() {
  if (m_queue.empty() || !m_busy || m_queue.front()->type() != SIPNotice::TypeRTMessage) return;
  VXLOG(Log::FLT, "SIPChannel(%p): no answer to RT request [id=%s] within %u ms",
        static_cast<void*>(this), m_queue.front()->attribute("request_id").c_str(),
        m_settings.messageDeadlineMs);
  // Acknowledged before noticeProcessed() destroys the notice. Retiring it lets the requests
  // behind it go out.
  m_queue.front()->acknowledge(VoIPClient::EC_ProcessingFailed);
  noticeProcessed();
}

void VoIPChannel::onResendTimer() {
  if (m_queue.empty() || !m_busy || m_queue.front()->type() != SIPNotice::TypeRTMessage) return;
  try {
    // m_resends is left alone here, so repeated delays still reach the limit; the deadline starts
    // afresh for each attempt.
    sendMessage(m_queue.front()->attribute("msg"));
    armMessageDeadline();
  } catch (const std::exception& e) {
    VXLOG(Log::FLT, "SIPChannel(%p): failed to send the message again: %s",
          static_cast<void*>(this), e.what());
    retireHeadWithError(VoIPClient::EC_ProcessingFailed, e.what());
  }
}

void VoIPChannel::onMessage(const std::string& text) {
  std::string passOn;
  for (const std::string& line : RTParser::split(text)) {
    const std::vector<std::string> words = RTParser::tokenize(line);
    // Worked out again for each line, because an earlier line may have retired the head. Two
    // responses in one text can thus answer two successive requests.
    const bool headIsMessage =
        !m_queue.empty() && m_queue.front()->type() == SIPNotice::TypeRTMessage;
    if (headIsMessage && words.size() >= 3 && words[0] == "RESPONSE") {
      SIPNotice& head = *m_queue.front();
      if (head.hasAttribute("request_id") && words[1] == head.attribute("request_id")) {
        // Status 6 asks for the same message again later. With maxResends at 3, the first three
        // such answers each schedule a resend and the fourth fails the request. These lines are
        // not passed on to the session.
        if (words[2] == "6") {
          if (m_resends >= m_settings.maxResends) {
            VXLOG(Log::FLT, "SIPChannel(%p): RT request [id=%s] delayed %u times, giving up",
                  static_cast<void*>(this), words[1].c_str(), m_resends);
            head.acknowledge(VoIPClient::EC_ProcessingFailed);
            noticeProcessed();
            continue;
          }
          VXLOG(Log::EVT, "SIPChannel(%p): have to retransmit the last message",
                static_cast<void*>(this));
          head.setAttribute("is_delayed", 1);
          head.setAttribute("delay", static_cast<int>(m_settings.resendDelayMs));
          m_busy = true;
          ++m_resends;
          // No answer is due while the resend is waiting, so the deadline stops here and
          // onResendTimer() arms it again.
          if (m_deadlineTimer) m_deadlineTimer->stop();
          if (!m_resendTimer)
            m_resendTimer =
                RefObj::Ptr<ASIO::Timer>(new ASIO::Timer(channelIO()), RefCounting::Adopt);
          m_resendTimer->oneShot(m_settings.resendDelayMs, [this] { onResendTimer(); });
          continue;
        }
        // Any other status retires the request, and the line still goes on to the session below,
        // which can read the result from it.
        noticeProcessed();
      } else {
        VXLOG(Log::FLT, "SIPChannel(%p): received unknown RT response [id=%s]",
              static_cast<void*>(this), words[1].c_str());
      }
    } else if (!words.empty() && words[0] == "PING") {
      // The answer takes its turn in the queue like other requests, with "1" as its id. The PING
      // itself is kept from the session.
      SIPNotice pong(SIPNotice::TypeRTMessage, m_session);
      pong.setAttribute("msg", "PONG 1");
      pong.setAttribute("internal", 1);
      doNotify(pong);
      continue;
    }
    passOn += line;
    passOn += '\n';
  }
  // The remaining lines reach the session as one text, each ended by a line feed; nothing is
  // reported when all were consumed.
  if (m_session && !passOn.empty()) {
    VoIPNotice n;
    n.setAttribute("message", passOn);
    m_session->messageReceived(n);
  }
}

void VoIPChannel::onChatMessage(const VoIPClient::ChatMessage& chat) {
  if (!m_session) {
    VXLOG(Log::PNC, "VoIPChannel[%p]::onChatMessage() - session is NULL", static_cast<void*>(this));
    return;
  }
  std::string json;
  chat.serializeTo(json);
  VoIPNotice n;
  n.setAttribute("message", json);
  m_session->chatMessageReceived(n);
}

// --- DTMF, call state, retain ------------------------------------------------------

void VoIPChannel::sendDTMF(const std::string& digits) {
  if (!m_session) return;
  VXLOG(Log::EVT, "Sending DTMF '%s' to channel [%p] ...", digits.c_str(),
        static_cast<void*>(this));
  // The state first: before the answer the local media have no audio yet.
  if (m_callState != VoIPClient::ST_Active) {
    m_session->DTMFSent(VoIPClient::EC_WrongState);
    return;
  }
  if (!(m_localMedia->type() & MediaParams::TypeAudio)) {
    m_session->DTMFSent(VoIPClient::EC_NoAudio);
    return;
  }
  // The whole sequence is checked before any of it is sent: "12a" sends nothing and reports
  // EC_BadDTMF.
  for (char c : digits) {
    if ((c >= '0' && c <= '9') || c == '*' || c == '#') continue;
    VXLOG(Log::FLT, " * ERROR: found invalid code in DTMF sequence: %c", c);
    m_session->DTMFSent(VoIPClient::EC_BadDTMF);
    return;
  }
  if (auto d = OLCManager::instance()->mediaDispatcherBySession(m_session)) d->sendDTMF(digits);
  m_session->DTMFSent(VoIPClient::EC_Success);
}

void VoIPChannel::setCallState(VoIPClient::State state) {
  VXLOG(Log::EVT, "VoIPChannel(%p): set call state [%i]", static_cast<void*>(this),
        static_cast<int>(state));
  // Stored before the session is told, so a request made from within that report is already judged
  // by the new state. It is stored even without a session.
  m_callState = state;
  if (!m_session) return;
  VoIPNotice n;
  n.setAttribute("call_state", static_cast<int>(state));
  n.setAttribute("session_id", static_cast<int>(m_sessionId));
  m_session->callStateChanged(n);
}

void VoIPChannel::retainCall(bool retained) {
  if (retained == m_retained) return;
  m_retained = retained;
  VXLOG(Log::EVT, "VoIPChannel(%p) is %s", static_cast<void*>(this),
        retained ? "retained" : "resumed");
  if (!retained || !m_session) return;
  // The session is told that the call ended, but m_callState keeps its value and the channel stays
  // open. Resuming reports nothing here.
  for (int state : {VoIPClient::ST_Disconnecting, VoIPClient::ST_Terminated}) {
    VoIPNotice n;
    n.setAttribute("call_state", state);
    n.setAttribute("session_id", static_cast<int>(m_sessionId));
    m_session->callStateChanged(n);
  }
}

void VoIPChannel::hangUp() {
  // The state changes first, so that doNotify() refuses requests that arrive while the transport
  // closes.
  setCallState(VoIPClient::ST_Disconnecting);
  closeChannel();
}

void VoIPChannel::onTerminated() {
  setCallState(VoIPClient::ST_Terminated);
}

} // namespace kvx
