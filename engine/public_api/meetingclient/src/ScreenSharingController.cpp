// The screen-sharing controller's state, sequences, bridge notifications and
// engine callbacks. The control packets' exchange is in
// ScreenSharingControl.cpp.

#include "ScreenSharingController.h"

#include "AttendeesManager.h"
#include "Log/Log.h"
#include "MeetingAttendee.h"
#include "MeetingClient.h"
#include "RTConstants.h"
#include "RTNotificationsController.h"
#include "proxies/NullDelegates.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/thread/lock_types.hpp>

#include <algorithm>
#include <chrono>

namespace tvrq {

namespace {
using ReadLock = Utils::SharedLockGuard;
using WriteLock = Utils::LockGuard<Utils::SharedMutex>;
} // namespace

// Both timers run on the client's io_context, so their handlers are called by the threads that run
// it. The stream timer measures how long to wait for a new share after one has stopped, and the
// cursor timer paces cursor capture while this client presents.
struct ScreenSharingController::Timers {
  explicit Timers(boost::asio::io_context& io) : stream(io), cursor(io) {}
  boost::asio::steady_timer stream;
  boost::asio::steady_timer cursor;
};

ScreenSharingController::ScreenSharingController(const boost::shared_ptr<MeetingClient>& client)
    : MeetingControllerBase(client) {
  // m_pTimers stays null without a client or an io service. The timer methods test it, so in that
  // case a stop with restart ends without a later screenSharingEnded.
  if (client && client->ioService()) m_pTimers.reset(new Timers(*client->ioService()));
}

// Timer waits, dispatched stream starts and command callbacks hold a shared_ptr to the controller,
// so this cannot run while one of them is still outstanding.
ScreenSharingController::~ScreenSharingController() {
  VXLOGS(Log::EVT,
         "ScreenSharingController::~ScreenSharingController - " << static_cast<void*>(this));
  // An engine that still has this agent would call a destroyed object.
  if (screenSharingEngine && screenSharingEngine->agent() == this)
    screenSharingEngine->setAgent(nullptr, 0);
  WriteLock lock(m_xWhiteboardLock);
  m_pPainter.reset();
}

// Helpers.

types::SessionId ScreenSharingController::ownId() const {
  // 0 stands for "no client" here and for "nobody" in the presenter, director and promotion ids.
  // Code that compares one of those with the own id must therefore rule out 0 first.
  return m_pMeetingClient ? m_pMeetingClient->getClientId() : 0;
}

bool ScreenSharingController::hasScreenSharingMedia() const {
  return m_pMeetingClient && m_pMeetingClient->hasScreenSharing();
}

kvx::ScreenSharingEngine* ScreenSharingController::engine() const {
  return m_pMeetingClient ? m_pMeetingClient->screenSharingEngine() : nullptr;
}

IScreenSharingNotificationsDelegate* ScreenSharingController::delegate() const {
  return m_pMeetingClient ? m_pMeetingClient->getScreenSharingNotificationsDelegate() : nullptr;
}

// Gives callers a delegate they can call without a null check: the client's, or a shared
// do-nothing object. It is looked up anew on each call, so two notifications in one sequence may
// reach different delegates if the client's is replaced in between.
IScreenSharingNotificationsDelegate& ScreenSharingController::notify() const {
  static ScreenSharingNotificationsNullDelegate none;
  IScreenSharingNotificationsDelegate* d = delegate();
  return d ? *d : none;
}

// Queries.

bool ScreenSharingController::isActive() const {
  return hasScreenSharingMedia();
}

bool ScreenSharingController::isPresenter() const {
  const types::SessionId own = ownId();
  // Without the test for 0, a client that has no id yet would match a presenter id of 0 and take
  // itself for the presenter when nobody shares.
  return own != 0 && own == getPresenterId();
}

bool ScreenSharingController::isRunning() const {
  // Stricter than isPresenter: the presenting sequence sets the presenter id before it asks for
  // media, so for a while this client is the presenter but not yet running.
  return isActive() && isPresenter();
}

bool ScreenSharingController::isSharingProcessingAllowed() const {
  // The viewer's counterpart of isRunning: with media up, exactly one of the two conditions on the
  // presenter id holds. It is also true when media is up and no presenter is set.
  return isActive() && !isPresenter();
}

bool ScreenSharingController::isDataSharingAllowed() const {
  // Each condition is read under its own lock, so the result is not one snapshot; a pause or a
  // stop can come in between two reads.
  return isRunning() && !isPausedRaw() && !isSuspended();
}

bool ScreenSharingController::isCapturingAllowed() const {
  // Three independent switches must agree: capture was started, capture is permitted, and data may
  // flow. For example, a pause turns this false while m_bCapturing stays true, so capture is
  // allowed again on resume without a new start.
  return m_bCapturing.load() && getCaptureAllowed() && isDataSharingAllowed();
}

bool ScreenSharingController::isPaused() const {
  // A pause counts only while there is media. The raw flag outlives the media, which is why
  // continueStreamStarted reads isPausedRaw to find a pause left over from before.
  return isActive() && isPausedRaw();
}

bool ScreenSharingController::isPausedRaw() const {
  ReadLock lock(m_xPausedLock);
  return m_bPaused;
}

bool ScreenSharingController::isSuspended() const {
  ReadLock lock(m_xSuspendedLock);
  return m_bSuspended;
}

bool ScreenSharingController::isDirector() const {
  const types::SessionId own = ownId();
  return own != 0 && own == getDirectorId();
}

types::SessionId ScreenSharingController::getPresenterId() const {
  ReadLock lock(m_xPresenterLock);
  return m_nPresenterId;
}

types::SessionId ScreenSharingController::getDirectorId() const {
  ReadLock lock(m_xDirectorLock);
  return m_nDirectorId;
}

types::SessionId ScreenSharingController::getOfferedDirectorId() const {
  ReadLock lock(m_xDirectorLock);
  return m_nOfferedDirectorId;
}

types::SessionId ScreenSharingController::getPromotedAttendeeId() const {
  ReadLock lock(m_xPromotedLock);
  return m_nPromotedAttendeeId;
}

types::SessionId ScreenSharingController::getPromoterId() const {
  ReadLock lock(m_xPromoterLock);
  return m_nPromoterId;
}

// The previous presenter, broadcast session and proposed director ids are atomics, unlike the ids
// above that each have a lock. A single read is consistent, but nothing ties it to the value of
// another field.
types::SessionId ScreenSharingController::getPreviousPresenter() const {
  return m_nPreviousPresenterId.load();
}

types::SessionId ScreenSharingController::getBroadcastSessionId() const {
  return m_nBroadcastSessionId.load();
}

types::SessionId ScreenSharingController::getProposedDirectorId() const {
  return m_nProposedDirectorId.load();
}

bool ScreenSharingController::isScreenSharingEnabled() const {
  ReadLock lock(m_xEnabledLock);
  return m_bScreenSharingEnabled;
}

bool ScreenSharingController::isDesktopSharingEnabled() const {
  ReadLock lock(m_xDesktopLock);
  return m_bDesktopSharingEnabled;
}

bool ScreenSharingController::getCaptureAllowed() const {
  ReadLock lock(m_xCaptureLock);
  return m_bCaptureAllowed;
}

unsigned char ScreenSharingController::getScreenStateFlags() const {
  ReadLock lock(m_xFlagsLock);
  return m_nScreenStateFlags;
}

bool ScreenSharingController::isWhiteboardAllowed() const {
  ReadLock lock(m_xWhiteboardLock);
  return m_bWhiteboardAllowedPresenter;
}

bool ScreenSharingController::isOwnWhiteboardAllowed() const {
  ReadLock lock(m_xWhiteboardLock);
  return m_bWhiteboardAllowedOwn;
}

int ScreenSharingController::getWhiteboardMode() const {
  ReadLock lock(m_xWhiteboardLock);
  return m_nAnnouncedWhiteboardMode;
}

bool ScreenSharingController::hasPainter() const {
  ReadLock lock(m_xWhiteboardLock);
  return static_cast<bool>(m_pPainter);
}

RefObj::Ptr<WhiteBoard::Painter> ScreenSharingController::currentPainter() const {
  ReadLock lock(m_xWhiteboardLock);
  return m_pPainter;
}

std::string
ScreenSharingController::getBroadcastRejectReason(types::BroadcastRejectReasons reason) const {
  switch (reason) {
  case types::BroadcastRejectReasons::Normal:
    return "Normal";
  case types::BroadcastRejectReasons::Cancelled:
    return "Cancelled";
  case types::BroadcastRejectReasons::Denied:
    return "Denied";
  case types::BroadcastRejectReasons::Timeout:
    return "Timeout";
  case types::BroadcastRejectReasons::Revoke:
    return "Revoke";
  }
  return std::string();
}

// The promoted id is tested first and wins when both are set. For example, after
// promoteAsPresenter by client 7 only the promoter id is 7, giving TransferPromoting; once
// onBroadcastPromoted stores the target's id, the result is TransferAccepting.
ScreenSharingController::PresenterTransferState
ScreenSharingController::getPresenterTransferState() const {
  if (getPromotedAttendeeId() != 0) return TransferAccepting;
  if (getPromoterId() != 0) return TransferPromoting;
  return TransferNone;
}

// Setters.

void ScreenSharingController::setPresenterId(types::SessionId id) {
  WriteLock lock(m_xPresenterLock);
  m_nPresenterId = id;
}

void ScreenSharingController::setDirectorId(types::SessionId id) {
  WriteLock lock(m_xDirectorLock);
  m_nDirectorId = id;
}

// The offered director and the current one share a lock but are set by separate calls, so a reader
// can see one changed before the other.
void ScreenSharingController::setOfferedDirectorId(types::SessionId id) {
  WriteLock lock(m_xDirectorLock);
  m_nOfferedDirectorId = id;
}

void ScreenSharingController::setPromotedAttendeeId(types::SessionId id) {
  WriteLock lock(m_xPromotedLock);
  m_nPromotedAttendeeId = id;
}

void ScreenSharingController::setPromoterId(types::SessionId id) {
  WriteLock lock(m_xPromoterLock);
  m_nPromoterId = id;
}

void ScreenSharingController::setPreviousPresenter(types::SessionId id) {
  m_nPreviousPresenterId.store(id);
}

void ScreenSharingController::setBroadcastSessionId(types::SessionId id) {
  if (m_nBroadcastSessionId.load() != id) m_nBroadcastSessionId.store(id);
}

void ScreenSharingController::setCaptureAllowed(bool allowed) {
  WriteLock lock(m_xCaptureLock);
  m_bCaptureAllowed = allowed;
}

void ScreenSharingController::setPaused(bool paused) {
  WriteLock lock(m_xPausedLock);
  m_bPaused = paused;
}

void ScreenSharingController::setSuspended(bool suspended) {
  WriteLock lock(m_xSuspendedLock);
  m_bSuspended = suspended;
}

// These two flags record which broadcast is already under way. enqueueScreenSharingMediaStart
// compares them with the role it needs, to avoid asking for the same media twice.
void ScreenSharingController::setBroadcastState(bool enabled, bool asPresenter) {
  m_bBroadcastEnabled.store(enabled);
  m_bBroadcastAsPresenter.store(asPresenter);
}

// Leaves the proposed director and the accepted flag alone on purpose: onAttendeeBroadcastStarted
// calls this when the new share begins, and continueStreamStarted still needs both to offer
// control. Use clearPromotionAndDirector when the proposal itself is over.
void ScreenSharingController::clearPromotion() {
  setPromotedAttendeeId(0);
  setPromoterId(0);
}

// Presenting.

bool ScreenSharingController::startScreenSharing() {
  // A start is pending from the start sequence until media has started or stopped; a second
  // request in that time is refused.
  if (m_bStartPending.load()) return false;
  // Made presenter while the one who proposed it still shares: accepting
  // stops viewing that share, and the start takes over on the bridge.
  const types::SessionId own = ownId();
  // Accepting ends the viewing, which sets the presenter id to 0 and so lets the next check pass.
  // For example, with own id 7, promoted id 7 and presenter 3, the stop clears the 3 and the
  // broadcast starts; without the promotion, presenter 3 makes this call return false.
  if (own != 0 && getPromotedAttendeeId() == own && getPresenterId() != 0 && !isPresenter())
    broadcastPromotionAccepted();
  if (getPresenterId() != 0) return false;
  // True means that the start was requested, not that sharing is on. The presenter id is set
  // later, when onAttendeeBroadcastStarted arrives with the own id and runs the presenting
  // sequence.
  startBroadcasting(false);
  return true;
}

// Asks for presenter media without touching the presenter id. The source is given to the engine
// before the media is requested, so the stream begins with the right kind and size.
void ScreenSharingController::startBroadcasting(bool force) {
  setScreenSharingEnabled(true);
  applyBroadcastSource();
  if (m_pMeetingClient) m_pMeetingClient->startScreenSharingMedia(true, force);
  // Noting the request here keeps enqueueScreenSharingMediaStart from repeating it when the bridge
  // announces this client's broadcast.
  m_bBroadcastEnabled.store(true);
  m_bBroadcastAsPresenter.store(true);
}

void ScreenSharingController::applyBroadcastSource() {
  unsigned width, height;
  {
    // Width and height are copied as a pair under the lock, and the lock is released before the
    // engine is called, so the engine call cannot block whiteboard readers and writers.
    ReadLock lock(m_xWhiteboardLock);
    width = static_cast<unsigned>(m_nWhiteboardWidth);
    height = static_cast<unsigned>(m_nWhiteboardHeight);
  }
  // The source kind is 2 in Whiteboard mode and 1 in the others; the whiteboard's size is passed
  // in both cases.
  if (kvx::ScreenSharingEngine* e = engine())
    e->setBroadcastSource(getSharingMode() == Whiteboard ? 2 : 1, width, height);
}

void ScreenSharingController::performStartPresentingSequence() {
  VXLOG(Log::EVT, "performStartPresentingSequence");
  // Ends viewing before the roles change. The true argument arms the stream timer, and
  // handleScreenSharingMediaStarted cancels it if the new media starts in time, so the delegate is
  // not told that sharing ended during a handover.
  if (getPresenterId() != 0) performStopSharingSequence(true);
  setDirectorId(0);
  notify().screenSharingPresentingWillStart();
  // The id and the pending flag must both be set before the media start is enqueued. If media is
  // already up, that call runs handleScreenSharingMediaStarted at once, which picks its branch by
  // isPresenter and clears the flag; setting the flag afterwards would leave it stuck and block
  // later starts.
  setPresenterId(ownId());
  m_bStartPending.store(true);
  enqueueScreenSharingMediaStart(true, false);
}

void ScreenSharingController::performStartSharingSequence(types::SessionId newPresenter) {
  VXLOG(Log::EVT, "performStartSharingSequence newPresenterId = %u", newPresenter);
  // Must come before the presenter id is overwritten: afterwards isPresenter would be false and
  // this client's own capture would keep running.
  if (isPresenter()) performStopPresentingSequence();
  setPresenterId(newPresenter);
  // While viewing, the previous presenter equals the current one. It is kept after the presenter
  // id is cleared, so that handleAttendeeDropped can still match the attendee whose media may be
  // up.
  setPreviousPresenter(newPresenter);
  // While the old media is being torn down no new start is made: the presenter ids stay recorded,
  // but the pending flag is not set and the delegate is not told that sharing will start.
  if (m_pMeetingClient && m_pMeetingClient->isScreenSharingMediaTerminating()) {
    VXLOG(Log::WRN, "paused performStartSharingSequence, because ScreenSharingMediaTerminating is "
                    "in progress");
    return;
  }
  notify().screenSharingWillStart();
  m_bStartPending.store(true);
  enqueueScreenSharingMediaStart(false, false);
}

// Media that already exists is reused by going straight to the started handler. Otherwise media is
// requested, unless a broadcast in the same role is already under way.
void ScreenSharingController::enqueueScreenSharingMediaStart(bool presenter, bool force) {
  VXLOG(Log::EVT, "enqueueScreenSharingMediaStart bPresenter = %d bForce = %d", presenter ? 1 : 0,
        force ? 1 : 0);
  if (!m_pMeetingClient) return;
  m_pMeetingClient->startScreenSharingAgent();
  if (hasScreenSharingMedia()) {
    handleScreenSharingMediaStarted();
    return;
  }
  const bool enabled = m_bBroadcastEnabled.load();
  const bool asPresenter = m_bBroadcastAsPresenter.load();
  VXLOG(Log::EVT, "ScreenSharing Media Broadcast State: isPresenter = %d Enabled = %d",
        asPresenter ? 1 : 0, enabled ? 1 : 0);
  // With enabled = 1 and asPresenter = 1, a presenter start is skipped because startBroadcasting
  // already asked for it, while a viewer start still goes out since the roles differ.
  if (!(enabled && asPresenter == presenter))
    m_pMeetingClient->startScreenSharingMedia(presenter, force);
}

void ScreenSharingController::handleScreenSharingMediaStarted() {
  const bool has = hasScreenSharingMedia();
  const bool started = m_pMeetingClient && m_pMeetingClient->isScreenSharingMediaStarted();
  VXLOG(Log::EVT,
        "handleScreenSharingMediaStarted hasScreenSharing = %d "
        "isScreenSharingMediaStarted = %d",
        has ? 1 : 0, started ? 1 : 0);
  // Media that is present but not yet started leaves the pending flag set, so the handler can be
  // called again later and finish the start then.
  if (!has || !started) return;
  m_bStartPending.store(false);
  // A stop with restart may have armed this timer; left running, it would report
  // screenSharingEnded in the middle of the new share.
  stopStreamTimer();
  if (isPresenter()) {
    // The result is ignored: presenting counts as started even when capture is not permitted at
    // this moment.
    startScreenEncoder(false);
    notify().screenSharingPresentingStarted();
  } else {
    notify().screenSharingStarted();
  }
}

void ScreenSharingController::handleScreenSharingMediaStopped() {
  // Only a stop that interrupts a pending start is a failure. Once media has started the flag is
  // clear, and the stop sequences do the reporting.
  if (!m_bStartPending.load()) return;
  // The role is read before the presenter id is cleared, because isPresenter is false afterwards
  // and a failed presentation would be reported as a failed viewing.
  const bool presented = isPresenter();
  m_bStartPending.store(false);
  setPresenterId(0);
  setPreviousPresenter(0);
  if (presented)
    notify().screenSharingPresentingStartFailed(100);
  else
    notify().screenSharingStartFailed(100);
}

// Ends the share in whichever role this client has. The restart argument matters to a viewer only,
// for whom it arms the stream timer. Returns false when nobody presents or a stop is already under
// way.
bool ScreenSharingController::stopScreenSharing(bool restart) {
  VXLOG(Log::EVT, "stopScreenSharing");
  if (getPresenterId() == 0 || m_bStopping.load()) return false;
  // Marks the stop as asked for locally. Both sequences end in handleScreenSharingTermination,
  // which stops the media only if this flag is set and then clears it, so it has to be set before
  // either runs.
  m_bStopping.store(true);
  if (isPresenter())
    performStopPresentingSequence();
  else
    performStopSharingSequence(restart);
  return true;
}

// The director's status is reported first, while the director id is still known. The presenter id
// is cleared before the delegate hears of the stop, so a delegate that asks from within the
// callback already finds isPresenter false.
void ScreenSharingController::performStopPresentingSequence() {
  VXLOG(Log::EVT, "performStopPresentingSequence");
  const types::SessionId director = getDirectorId();
  if (director != 0) {
    notify().screenSharingDirectorPromoteStatus(ownId(), director, 4);
    setDirectorId(0);
  }
  // Whoever was offered control loses the offer with the presenting.
  setOfferedDirectorId(0);
  setPresenterId(0);
  notify().screenSharingPresentingWillStop();
  stopCapturing();
  notify().screenSharingPresentingStopped();
  handleScreenSharingTermination();
}

// Here the delegate is warned while the presenter id is still set, unlike in the presenting
// sequence. The id is then saved as the previous presenter and reused for the director's status,
// since the current one is 0 by then.
void ScreenSharingController::performStopSharingSequence(bool restart) {
  VXLOG(Log::EVT, "performStopSharingSequence");
  notify().screenSharingWillStop();
  const types::SessionId previous = getPresenterId();
  setPreviousPresenter(previous);
  setPresenterId(0);
  const types::SessionId director = getDirectorId();
  if (director != 0) {
    notify().screenSharingDirectorPromoteStatus(previous, director, 4);
    setDirectorId(0);
  }
  notify().screenSharingStopped();
  handleScreenSharingTermination();
  // The old wait is cancelled in both cases, so a stop without restart also silences a timer left
  // by an earlier stop.
  stopStreamTimer();
  if (restart) startStreamTimer();
}

void ScreenSharingController::handleScreenSharingTermination() {
  const bool stopping = m_bStopping.load();
  VXLOG(Log::INF, "handleScreenSharingTermination m_bStopping = %d", stopping ? 1 : 0);
  // A share that ended on the bridge's word comes here without the flag and leaves the media up,
  // so that a following share can reuse it. Callers that want the media gone then stop it
  // themselves, as handleAttendeeDropped does.
  if (!stopping) return;
  m_bStopping.store(false);
  if (m_pMeetingClient) m_pMeetingClient->stopScreenSharingMedia();
}

// Stream timer.

void ScreenSharingController::startStreamTimer() {
  VXLOG(Log::EVT, "ScreenSharingController::startStreamTimer");
  if (!m_pTimers) return;
  const boost::shared_ptr<ScreenSharingController> self = shared_from_this();
  // Setting a new expiry cancels a wait still pending on the timer, so repeated stops push the
  // deadline back and do not add further reports.
  m_pTimers->stream.expires_after(std::chrono::milliseconds(m_nStreamPeriodMs.load()));
  m_pTimers->stream.async_wait(
      [self](const boost::system::error_code& error) { self->onStreamStopped(error); });
}

void ScreenSharingController::stopStreamTimer() {
  VXLOG(Log::EVT, "ScreenSharingController::stopStreamTimer");
  if (m_pTimers) m_pTimers->stream.cancel();
}

void ScreenSharingController::onStreamStopped(const boost::system::error_code& error) {
  // A cancelled wait also calls its handler, with operation_aborted. Without this test every
  // cancel would be reported as the end of sharing.
  if (error == boost::asio::error::operation_aborted) return;
  IScreenSharingNotificationsDelegate* d = delegate();
  if (!d) return;
  VXLOG(Log::EVT, "ScreenSharingController::onStreamStopped");
  d->screenSharingEnded();
}

// Cursor timer.

bool ScreenSharingController::startScreenEncoder(bool force) {
  if (!force && !isRunning()) return false;
  const bool allowed = getCaptureAllowed();
  if (allowed) {
    if (m_pTimers) m_pTimers->cursor.cancel();
    m_bCapturing.store(true);
    startCursorCapturingTimer();
  }
  return allowed;
}

void ScreenSharingController::stopScreenEncoder() {
  // Cancels the cursor wait but keeps m_bCapturing set; stopCapturing is the one that also clears
  // the flag.
  if (m_pTimers) m_pTimers->cursor.cancel();
}

void ScreenSharingController::stopCapturing() {
  stopScreenEncoder();
  m_bCapturing.store(false);
}

void ScreenSharingController::startCapturing() {
  // The flag is set without asking for permission; isCapturingAllowed combines it with the
  // permission, pause and suspend states.
  m_bCapturing.store(true);
  startCursorCapturingTimer();
}

void ScreenSharingController::startCursorCapturingTimer() {
  // Does nothing for a viewer or without timers. One call arms one wait, so periodic capture needs
  // this method to be called again after each expiry.
  if (!isRunning() || !m_pTimers) return;
  const boost::shared_ptr<ScreenSharingController> self = shared_from_this();
  m_pTimers->cursor.expires_after(std::chrono::milliseconds(m_nCursorPeriodMs.load()));
  m_pTimers->cursor.async_wait(
      [self](const boost::system::error_code& error) { self->onCursorCapturingTimer(error); });
}

// Enabling.

bool ScreenSharingController::setScreenSharingEnabled(bool enabled) {
  {
    // Test and change happen under one write lock, so of two simultaneous calls with the same
    // value only one reports a change. The block ends before the delegate is called; a delegate
    // that asks isScreenSharingEnabled from its callback would otherwise wait on a lock its own
    // thread holds.
    WriteLock lock(m_xEnabledLock);
    if (m_bScreenSharingEnabled == enabled) return false;
    m_bScreenSharingEnabled = enabled;
  }
  if (enabled)
    notify().screenSharingEnabled();
  else
    notify().screenSharingDisabled();
  return true;
}

void ScreenSharingController::enableScreenSharing() {
  if (!setScreenSharingEnabled(true)) return;
  // A broadcast that began while sharing was disabled was recorded but not viewed. For example, if
  // attendee 5 started meanwhile, the stored id is 5 and viewing begins now.
  const types::SessionId broadcaster = getBroadcastSessionId();
  if (broadcaster != 0) performStartSharingSequence(broadcaster);
}

void ScreenSharingController::disableScreenSharing() {
  // Stops the share only if the setting really changed, and without the stream timer, as no new
  // share is awaited.
  if (setScreenSharingEnabled(false)) stopScreenSharing(false);
}

// The bridge's notifications.

void ScreenSharingController::onAttendeeBroadcastStarted(types::SessionId id) {
  VXLOG(Log::EVT, "onAttendeeBroadcastStarted sessionId = %u", id);
  const types::SessionId own = ownId();
  if (inTheSameSubconference(id, own)) {
    if (id == own) {
      // A repeated notice for a share that is already running must not restart it.
      if (!isRunning()) performStartPresentingSequence();
    } else if (isScreenSharingEnabled()) {
      performStartSharingSequence(id);
    }
    // Stored even when sharing is disabled and nothing is started, because enableScreenSharing
    // uses it to join later.
    setBroadcastSessionId(id);
  }
  clearPromotion();
}

void ScreenSharingController::onAttendeeBroadcastStopped(types::SessionId id) {
  if (id != 0 && id == getPromotedAttendeeId()) {
    clearPromotionAndDirector();
    notify().screenSharingPromotionStopped(id);
  }
  // The share viewed ends with its presenter's broadcast, in this room as
  // in another: the presenter id must not outlive it (a start of the own
  // share is refused while one is set).
  const types::SessionId own = ownId();
  // The own id is excluded: the presenting side is ended through stopScreenSharing, not by this
  // notice.
  if (id != 0 && id != own && id == getPresenterId()) performStopSharingSequence(true);
  if (id == getBroadcastSessionId()) setBroadcastSessionId(0);
}

void ScreenSharingController::onBroadcastStateChanged(bool enabled, bool asPresenter) {
  // The bridge's report replaces what startBroadcasting noted in advance. After enabled = false,
  // the next enqueueScreenSharingMediaStart asks for media again.
  setBroadcastState(enabled, asPresenter);
  notify().screenSharingBroadcastStateChanged(enabled, asPresenter);
}

void ScreenSharingController::handleAttendeeDropped(types::SessionId id) {
  if (id != 0 && id == getPromotedAttendeeId()) {
    setPromotedAttendeeId(0);
    notify().screenSharingPromotionUserDropped(id);
  }
  const bool media = hasScreenSharingMedia();
  // Compares with the previous presenter because it stays set after the presenter id has been
  // cleared, when the media may still be up.
  if (media && id != 0 && id == getPreviousPresenter() && !isPresenter()) {
    if (getPresenterId() != 0) performStopSharingSequence(true);
    // The stop sequence leaves the media alone unless m_bStopping is set, which it need not be
    // here, so the media is stopped explicitly.
    if (m_pMeetingClient) m_pMeetingClient->stopScreenSharingMedia();
  }
  if (id != 0 && id == getBroadcastSessionId()) setBroadcastSessionId(0);
  // Read after the possible stop above, which already reports and clears the director; the status
  // is therefore not sent twice.
  const types::SessionId director = getDirectorId();
  if (media && director != 0 && id == director) {
    notify().screenSharingDirectorPromoteStatus(getPresenterId(), director, 4);
    setDirectorId(0);
  }
  // An offer to the one who left is void.
  if (id != 0 && id == getOfferedDirectorId()) setOfferedDirectorId(0);
}

void ScreenSharingController::handleAttendeeMediaChanged(types::SessionId id, types::MediaFlags now,
                                                         types::MediaFlags before) {
  const types::MediaFlags bit = types::MediaScreenSharing;
  // Acts only when screen sharing goes from on to off. If the bit was clear before, or is still
  // set now, the change concerns some other media.
  if (!(before & bit) || (now & bit)) return;
  if (!hasScreenSharingMedia() || id == 0 || id != getPreviousPresenter() || isPresenter()) return;
  if (getPresenterId() != 0) performStopSharingSequence(true);
  if (m_pMeetingClient) m_pMeetingClient->stopScreenSharingMedia();
}

void ScreenSharingController::onAttendeeSubConferenceEnter(types::SessionId id, int room) {
  if (id == 0 || id != ownId()) return;
  VXLOG(Log::EVT, "ScreenSharingController::onAttendeeSubConferenceEnter sessionId = %u room = %d",
        id, room);
  onOwnRoomChanged(room);
}

void ScreenSharingController::onAttendeeSubConferenceLeave(types::SessionId id) {
  if (id == 0 || id != ownId()) return;
  VXLOG(Log::EVT, "ScreenSharingController::onAttendeeSubConferenceLeave sessionId = %u", id);
  // After leaving a room, the presenter is looked up under room -1.
  onOwnRoomChanged(-1);
}

void ScreenSharingController::onOwnRoomChanged(int room) {
  // The share of the old room has to end before a presenter of the new one is set, since
  // stopScreenSharing acts on the current presenter id. The stream timer it arms is cancelled if
  // media for the new share starts in time.
  stopScreenSharing(true);
  // The own id is excluded so that a registry entry still marking this client as presenter does
  // not make it view itself.
  const types::SessionId presenter = getScreenSharingPresenter(room, {ownId()});
  if (presenter != 0) {
    if (isScreenSharingEnabled()) performStartSharingSequence(presenter);
    setBroadcastSessionId(presenter);
  }
  clearPromotion();
}

// Returns the first presenter in the room's snapshot who is not excluded, or 0 when there is none
// or no registry. With several presenters the snapshot's order decides.
types::SessionId ScreenSharingController::getScreenSharingPresenter(
    int room, const std::vector<types::SessionId>& excluded) const {
  types::SessionId found = 0;
  if (const auto registry = m_pMeetingClient ? m_pMeetingClient->getAttendeesManager() : nullptr) {
    for (const MeetingAttendee& a : registry->getAttendeesSnapshot(room)) {
      const types::SessionId id = a.getId();
      if (!a.isScreenSharingPresenter()) continue;
      if (std::find(excluded.begin(), excluded.end(), id) != excluded.end()) continue;
      found = id;
      break;
    }
  }
  VXLOG(Log::INF, "ScreenSharingController::getScreenSharingPresenter = %u room = %d", found, room);
  return found;
}

bool ScreenSharingController::inTheSameSubconference(types::SessionId a, types::SessionId b) const {
  // Equal ids need no lookup, so the own broadcast is accepted even before the registry holds this
  // client.
  if (a == b) return true;
  const auto registry = m_pMeetingClient ? m_pMeetingClient->getAttendeesManager() : nullptr;
  const auto first = registry ? registry->getAttendee(a) : nullptr;
  if (!first) {
    VXLOG(Log::WRN, "Missing attendee: %u", a);
    return false;
  }
  // The registry needs no second null check: it would have given no first attendee. An unknown
  // attendee counts as being in another room, so its broadcast is not joined.
  const auto second = registry->getAttendee(b);
  if (!second) {
    VXLOG(Log::WRN, "Missing attendee: %u", b);
    return false;
  }
  return first->conferenceRoom() == second->conferenceRoom();
}

// Presenter promotion.

void ScreenSharingController::clearPromotionAndDirector() {
  clearPromotion();
  m_nProposedDirectorId.store(0);
  m_bPromotionAccepted.store(false);
}

void ScreenSharingController::promoteAsPresenter(types::SessionId target, bool direct) {
  const types::SessionId own = ownId();
  // Set before the command goes out, so the state is TransferPromoting while the answer is
  // awaited; onPromoteBroadcastingResult clears it on failure.
  setPromoterId(own);
  promoteBroadcasting(target, direct ? own : 0);
}

void ScreenSharingController::promoteBroadcasting(types::SessionId target,
                                                  types::SessionId director) {
  // For example, client 7 promoting attendee 5 directly gives "screensharing
  // mode=director,from=7", and sendSharingCommand puts "5 " in front. Without direct the director
  // is 0 and the text is just "screensharing".
  std::string text = "screensharing";
  if (director != 0) text += " mode=director,from=" + std::to_string(director);
  sendSharingCommand(RT_BROADCAST_PROPOSAL_TOKEN, target, text);
}

// Chooses the method that will take the bridge's answer and sends the command. An update, or a
// reject aimed at another attendee, is sent with no handler and its answer is dropped; an unknown
// token is not sent at all.
void ScreenSharingController::sendSharingCommand(const char* token, types::SessionId id,
                                                 const std::string& text) {
  using Handler =
      void (ScreenSharingController::*)(unsigned, types::RTResponseCodes, const std::string&);
  if (!token) return;
  // Copied into a string so that the comparisons below go by content and not by pointer; the null
  // check above must come first.
  const std::string word = token;
  Handler handler = nullptr;
  if (word == RT_BROADCAST_PROPOSAL_TOKEN) {
    handler = &ScreenSharingController::onPromoteBroadcastingResult;
  } else if (word == RT_BROADCAST_START_TOKEN) {
    handler = &ScreenSharingController::onStartBroadcastingResult;
  } else if (word == RT_BROADCAST_UPDATE_TOKEN) {
  } else if (word == RT_BROADCAST_REJECT_TOKEN) {
    if (id == ownId()) handler = &ScreenSharingController::onRejectSelfBroadcastingResult;
  } else {
    VXLOG(Log::WRN, "ScreenSharingController::sendSharingCommand unknown command %s", token);
    return;
  }
  const auto rt = m_pMeetingClient ? m_pMeetingClient->getRTNotificationsController() : nullptr;
  if (!rt) return;
  const boost::shared_ptr<ScreenSharingController> self = shared_from_this();
  // The callback holds the controller alive until the answer arrives. The handler may be null,
  // hence the test before the call through the member pointer.
  rt->sendRTCommand(
      token, std::to_string(id) + " " + text,
      [self, handler](unsigned cid, types::RTResponseCodes code, const std::string& d) {
        if (handler) ((*self).*handler)(cid, code, d);
      },
      0);
}

void ScreenSharingController::stopBroadcasting(types::SessionId id,
                                               types::BroadcastRejectReasons reason) {
  const types::SessionId own = ownId();
  // An id of 0 means this client, but the exemption below looks at the id as passed. With own id
  // 7, a Normal reject for 7 returns silently, while one for 0 is sent as "7 screensharing
  // Normal".
  const types::SessionId target = id != 0 ? id : own;
  // Ending one's own broadcast normally needs no word to the bridge.
  if (reason == types::BroadcastRejectReasons::Normal && id == own) return;
  sendSharingCommand(RT_BROADCAST_REJECT_TOKEN, target,
                     "screensharing " + getBroadcastRejectReason(reason));
}

void ScreenSharingController::cancelBroadcastPromotion() {
  const types::SessionId promoted = getPromotedAttendeeId();
  if (promoted == 0) return;
  // Only the promoter id is cleared here. The promoted id must stay until the bridge confirms,
  // because onAttendeeBroadcastCanceled ignores an id that does not match it.
  setPromoterId(0);
  stopBroadcasting(promoted, types::BroadcastRejectReasons::Cancelled);
}

void ScreenSharingController::stopBroadcastPromotion() {
  const types::SessionId promoted = getPromotedAttendeeId();
  if (promoted == 0) return;
  // As in cancelBroadcastPromotion, the promoted id stays set. With the Normal reason,
  // stopBroadcasting sends nothing if the promoted attendee is this client itself.
  setPromoterId(0);
  stopBroadcasting(promoted, types::BroadcastRejectReasons::Normal);
}

void ScreenSharingController::broadcastPromotionAccepted() {
  VXLOG(Log::EVT, "ScreenSharingController::broadcastPromotionAccepted");
  // Remembered until the own stream starts, when continueStreamStarted offers control to the
  // proposer.
  m_bPromotionAccepted.store(true);
  // The new presenter stops viewing the old one; its own stream follows.
  if (getPresenterId() != 0 && !isPresenter()) performStopSharingSequence(true);
}

void ScreenSharingController::broadcastPromotionDeclined() {
  VXLOG(Log::EVT, "ScreenSharingController::broadcastPromotionDeclined");
  // A declined proposal's director must not get control at a later share of
  // this client's own.
  m_nProposedDirectorId.store(0);
  m_bPromotionAccepted.store(false);
}

void ScreenSharingController::initiateTakeBackSequence() {
  clearPromotion();
  // Goes around startScreenSharing, which refuses while another attendee presents, and forces the
  // media start instead. The current share is still viewed until the bridge announces this
  // client's broadcast.
  if (!isPresenter()) startBroadcasting(true);
}

void ScreenSharingController::stopPresenter() {
  types::SessionId presenter = getPresenterId();
  // After a stop the presenter id is 0, so the last known presenter is used. The checks that
  // follow only log; the reject is sent in any case and the bridge decides.
  if (presenter == 0) presenter = getPreviousPresenter();
  if (presenter == 0)
    VXLOG(Log::WRN, "stopPresenter is being applied to invalid session_id=%u", presenter);
  else if (presenter == ownId())
    VXLOG(Log::WRN, "stopPresenter is being applied to local session_id=%u", presenter);
  if (!m_pMeetingClient || m_pMeetingClient->getClientRole() != types::CallRole::Moderator)
    VXLOG(Log::WRN,
          "stopPresenter called by non-moderator participant, will be rejected by bridge");
  stopBroadcasting(presenter, types::BroadcastRejectReasons::Revoke);
}

void ScreenSharingController::onPromoteBroadcastingResult(unsigned, types::RTResponseCodes code,
                                                          const std::string&) {
  if (code == types::RTResponseCodes::Ok) {
    // Success means only that the bridge took the proposal. The promoter id is kept, as the
    // attendee's own answer comes later through the notices below.
    notify().screenSharingPromotionSuccess();
    return;
  }
  clearPromotion();
  notify().screenSharingPromotionFailed(static_cast<unsigned>(code));
}

void ScreenSharingController::onStartBroadcastingResult(unsigned, types::RTResponseCodes code,
                                                        const std::string&) {
  if (code != types::RTResponseCodes::Ok)
    notify().screenSharingPresentingStartFailed(static_cast<unsigned>(code));
}

void ScreenSharingController::onUpdateBroadcastingResult(unsigned, types::RTResponseCodes,
                                                         const std::string&) {}

void ScreenSharingController::onRejectSelfBroadcastingResult(unsigned, types::RTResponseCodes code,
                                                             const std::string&) {
  // Failing to stop matters only while the own share still runs; if it has ended in the meantime,
  // the code is ignored.
  if (code != types::RTResponseCodes::Ok && isRunning())
    notify().screenSharingPresentingStopFailed(static_cast<unsigned>(code));
}

void ScreenSharingController::onRejectOtherBroadcastingResult(unsigned, types::RTResponseCodes,
                                                              const std::string&) {}

void ScreenSharingController::onBroadcastPromoted(types::SessionId id,
                                                  const types::ProposalParams& params) {
  VXLOG(Log::EVT, "ScreenSharingController::onBroadcastPromoted sessionId = %u mode = %u from = %u",
        id, static_cast<unsigned>(params.mode), params.from);
  // Stored for every target, not just this client, since the cancel, denial, timeout and stop
  // notices are matched against it.
  setPromotedAttendeeId(id);
  const types::SessionId own = ownId();
  if (own != 0 && id == own) {
    // A new proposal replaces the last one, with its director and answer.
    m_bPromotionAccepted.store(false);
    // The sender becomes the proposed director only in director mode: a proposal from 3 stores 3
    // in that mode and 0 in the others.
    m_nProposedDirectorId.store(params.mode == types::ProposalParams::ModeDirector ? params.from
                                                                                   : 0);
    notify().screenSharingPromotedAsPresenter(params);
  } else {
    notify().screenSharingPresenterProposed(id);
  }
}

void ScreenSharingController::onAttendeeBroadcastCanceled(types::SessionId id) {
  // A notice about an earlier proposal must not clear the current one. For a cancel of this
  // client's own promotion the state is cleared but the delegate is not called.
  if (id == 0 || id != getPromotedAttendeeId()) return;
  clearPromotionAndDirector();
  if (id != ownId()) notify().screenSharingPromotionCanceled(id);
}

void ScreenSharingController::onAttendeeBroadcastDenied(types::SessionId id) {
  // Only a matching id clears the proposal, but the delegate is told in either case.
  if (id != 0 && id == getPromotedAttendeeId()) clearPromotionAndDirector();
  if (id == ownId())
    notify().screenSharingStartFailed(0);
  else
    notify().screenSharingPromotionFailed(0);
}

void ScreenSharingController::onAttendeeBroadcastTimeout(types::SessionId id) {
  if (id != 0 && id == getPromotedAttendeeId()) clearPromotionAndDirector();
  // This client as target let the proposal lapse, which is reported differently from another
  // attendee failing to answer.
  if (id == ownId())
    notify().screenSharingPromotionAcceptanceTimeout();
  else
    notify().screenSharingPromotionTimeout(id);
}

void ScreenSharingController::onAttendeeBroadcastHangup(types::SessionId id) {
  // Concerns the attendee presenting now, not the promoted one: its hangup ends the open
  // promotion. The share itself is not stopped here.
  if (id == 0 || id != getPresenterId() || getPromotedAttendeeId() == 0) return;
  clearPromotionAndDirector();
  notify().screenSharingPromotionStopped(id);
}

void ScreenSharingController::onAttendeeBroadcastRevoked(types::SessionId id) {
  if (id == 0 || id != ownId()) return;
  // Reported before the stop, so the delegate knows the reason when the stop notifications follow.
  notify().screenSharingRevoked(id);
  stopScreenSharing(false);
}

// Engine callbacks other than received packets.

void ScreenSharingController::onKVXStreamStarted(uint32_t presenterSessionId) {
  VXLOG(Log::INF,
        "ScreenSharingController::onKVXStreamStarted ProposedDirectorId = %u "
        "presenterSessionId = %u",
        m_nProposedDirectorId.load(), presenterSessionId);
  boost::asio::io_context* io = m_pMeetingClient ? m_pMeetingClient->ioService() : nullptr;
  if (!io) return;
  const boost::shared_ptr<ScreenSharingController> self = shared_from_this();
  const types::SessionId id = presenterSessionId;
  // The rest of the work is moved to the client's io_context, where the timers also run. dispatch
  // runs it at once if this thread is already running that context, and queues it otherwise, so
  // callers must not count on it being done on return.
  boost::asio::dispatch(*io, [self, id] { self->continueStreamStarted(id); });
}

void ScreenSharingController::continueStreamStarted(types::SessionId id) {
  resetCursorImage();
  enableDesktopSharing(isDesktopSharingEnabled());
  // The proposer asked to direct: control is offered once this client's own
  // stream starts after it accepted the proposal, never to a proposer whose
  // proposal it declined or did not answer.
  const types::SessionId proposed = m_nProposedDirectorId.load();
  if (proposed != 0 && m_bPromotionAccepted.load() && id != 0 && id == ownId()) {
    setDirectorId(0);
    directorPromote(proposed);
    // Cleared after the offer, so a later stream start by this client does not offer control to
    // the same proposer again.
    m_nProposedDirectorId.store(0);
    m_bPromotionAccepted.store(false);
  }
  // A pause does not carry over to a new stream. The flag is cleared first, so
  // isDataSharingAllowed no longer sees a pause when the status is sent, the engine resumes and
  // the delegate is told.
  if (isPausedRaw()) {
    setPaused(false);
    sendSessionStatus(StatusRunning);
    if (kvx::ScreenSharingEngine* e = engine()) e->resumeCapture();
    notify().screenSharingUnpaused();
  }
  sendRemoteWhiteboardAllowed();
  sendWhiteboardMode();
  notify().screenSharingStreamStarted(id);
}

void ScreenSharingController::onKVXStreamStopped(uint32_t presenterSessionId) {
  VXLOG(Log::INF, "ScreenSharingController::onKVXStreamStopped presenterSessionId = %u",
        presenterSessionId);
  // Unlike the start, this is not moved to the io_context: the delegate is called on the engine's
  // calling thread.
  notify().screenSharingStreamStopped(presenterSessionId);
}

void ScreenSharingController::onKVXDataFlowChanged(uint32_t presenterSessionId, bool flowing) {
  VXLOG(Log::INF, "ScreenSharingController::onKVXDataFlowChanged presenterSessionId = %u %s",
        presenterSessionId, flowing ? "flowing" : "stalled");
  notify().screenSharingDataFlowChanged(presenterSessionId, flowing);
}

void ScreenSharingController::onCursor(const kvx::ScreenSharingEngine::Points& positions) {
  notify().screenSharingCursorPositionUpdated(positions);
}

// Turns the decoder's image into the delegate's types: the full picture's size, the region on
// display and the list of changed rectangles, one for each dirty one and in the same order.
void ScreenSharingController::onNewScreenDecoded(Vistrel::Decoder::Image& image) {
  const int width = static_cast<int>(image.width);
  const int height = static_cast<int>(image.height);
  types::Rect display;
  if (image.visible.empty()) {
    // No region named: the whole picture is on display.
    display.width = width;
    display.height = height;
  } else {
    // Only the first visible region is used. For a 1280x720 picture whose first region is 800x600
    // at (100, 50), the delegate gets width 1280 and height 720 with a display rectangle of
    // 800x600 at left 100, top 50.
    const kvx::Rect& r = image.visible.front();
    display.left = r.x;
    display.top = r.y;
    display.width = r.width;
    display.height = r.height;
  }
  std::vector<types::Rect> changed;
  changed.reserve(image.dirty.size());
  for (const kvx::Rect& r : image.dirty) {
    types::Rect c;
    c.left = r.x;
    c.top = r.y;
    c.width = r.width;
    c.height = r.height;
    changed.push_back(c);
  }
  notify().screenSharingDisplaySnapshotReady(image.pixels, width, height, display,
                                             getScreenStateFlags(), changed);
}

} // namespace tvrq
