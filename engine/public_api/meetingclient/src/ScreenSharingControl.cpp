// The screen-sharing controller's control packets: the receive dispatch with
// its acceptance rules, remote control, clipboard, cursor capture, pause,
// suspend, desktop sharing and the whiteboard.

#include "AttendeesManager.h"
#include "Buffer.h"
#include "KVXPacket.h"
#include "Log/Log.h"
#include "MeetingAttendee.h"
#include "MeetingClient.h"
#include "ScreenSharingController.h"
#include "proxies/NotificationDelegates.h"

#include "Exception/Exception.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/functional/hash.hpp>
#include <boost/thread/lock_types.hpp>

#include <chrono>
#include <string>

namespace tvrq {

namespace {
using ReadLock = Utils::SharedLockGuard;
using WriteLock = Utils::LockGuard<Utils::SharedMutex>;

const char kUnauthorized[] = "Director events from unauthorized source";

// Only this hash of the last clipboard content is kept, so the two clipboard methods can spot a
// repeat without storing the data.
size_t hashOf(const std::vector<unsigned char>& data) {
  return data.empty() ? 0 : boost::hash_range(data.begin(), data.end());
}

// Used for actions going out and coming in, so a number outside 1 to 3 is turned into Disallow on
// both sides: 2 stays 2, while 0 and 4 become Disallow.
types::WhiteboardAction actionOf(int action) {
  return action >= 1 && action <= 3 ? static_cast<types::WhiteboardAction>(action)
                                    : types::WhiteboardAction::Disallow;
}

// Throwing leaves dispatch or a packet handler at once. The catch in receive() logs the reason and
// drops the packet, so refuse() belongs only on the receive path.
void refuse(const char* why) {
  throw Exception(why);
}
void refuse(const std::string& why) {
  throw Exception(why);
}

// The presenter's own state (pause, screen flags, cursor image, whiteboard
// permission and mode) is its stream's: nobody else may set it here.
void fromViewedPresenter(types::SessionId viewed, types::SessionId sender) {
  // The test for 0 is needed on its own: a property that arrives while nothing is viewed has
  // sender 0, which would otherwise equal the viewed id.
  if (viewed == 0 || sender != viewed) refuse("Presenter state not from the viewed presenter");
}
} // namespace

// Receiving.

void ScreenSharingController::onKVXDataAvailable(const char* data, int length, uint32_t sender) {
  receive(data, length, sender, false);
}

void ScreenSharingController::onKVXPropertyChanged(uint32_t, const char* data, int length) {
  // A property comes from the stream this client views: its presenter's,
  // and nobody's while this client views nothing.
  const types::SessionId presenter = getPresenterId();
  const types::SessionId sender = presenter != 0 && presenter != ownId() ? presenter : 0;
  // The property number is ignored, because dispatch goes by the type inside the packet. The last
  // argument marks the route, since some packets are accepted only as a property and others only
  // as direct data.
  receive(data, length, sender, true);
}

void ScreenSharingController::receive(const char* data, int length, types::SessionId sender,
                                      bool asProperty) {
  // The try block also covers the handlers that dispatch calls, so a size refusal in the
  // clipboard, keyboard or cursor handler ends here too. Only the Exception type is caught.
  try {
    // Checked before anything is copied.
    if (length < 0 || length > kMaxMessageBytes || (length > 0 && !data))
      refuse("control message of " + std::to_string(length) + " bytes refused");
    Buffer in;
    in.assign(data, static_cast<unsigned>(length), true);
    const boost::shared_ptr<KVXPacket> packet = KVXPacket::deserialize(in);
    if (!packet) refuse("no packet decoded");
    dispatch(*packet, sender, asProperty);
  } catch (const Exception& e) {
    VXLOG(Log::FLT, "Failed to deserialize KVXPacket: %s", e.what());
  }
}

void ScreenSharingController::dispatch(const KVXPacket& packet, types::SessionId sender,
                                       bool asProperty) {
  // Both ids are read once, so the role checks below judge the packet by the same pair of values
  // even if the presenter changes meanwhile.
  const types::SessionId own = ownId();
  const types::SessionId presenter = getPresenterId();
  // Without the test for 0, a client with no id yet and no presenter would compare 0 with 0 and
  // count as presenting.
  const bool presenting = own != 0 && presenter == own;
  // The attendee this client views, when it views one.
  const types::SessionId viewed = presenter != 0 && presenter != own ? presenter : 0;
  switch (packet.type()) {
  case KVXInfoBlockPkt::kType:
    VXLOGS(Log::EVT, "Got onInfoBlock notification." << static_cast<const void*>(&packet));
    onInfoBlock();
    break;
  case KVXSessionStatusPkt::kType:
    fromViewedPresenter(viewed, sender);
    onSessionStatus(static_cast<const KVXSessionStatusPkt&>(packet));
    break;
  case KVXScreenBlocksPkt::kType:
    fromViewedPresenter(viewed, sender);
    onScreenBlocks(static_cast<const KVXScreenBlocksPkt&>(packet));
    break;
  case KVXDirectorPromotePkt::kType: {
    // An offer of control: only the viewed presenter's stream makes it, and
    // only to this client.
    const auto& p = static_cast<const KVXDirectorPromotePkt&>(packet);
    // directorPromote publishes the offer as a stream property, so one that arrives as direct data
    // is refused even when its sender is the presenter.
    if (!asProperty || viewed == 0 || sender != viewed)
      refuse("Director offer not from the viewed presenter");
    if (own == 0 || p.rcptID() != own) refuse("Director offer not addressed to this client");
    onDirectorPromote(sender, p.rcptID());
    break;
  }
  case KVXDirectorPromoteStatusPkt::kType: {
    const auto& p = static_cast<const KVXDirectorPromoteStatusPkt&>(packet);
    const unsigned status = p.status();
    const types::SessionId director = p.directorID();
    if (presenting) {
      // A status is always direct data from a known attendee on this side. The offered and the
      // current director are then looked up to decide whether that attendee may send it.
      if (asProperty || sender == 0) refuse("Director status from unauthorized source");
      const types::SessionId offered = getOfferedDirectorId();
      // Statuses 1 and 2 hand over control, so the sender must name itself. With 7 offered, a
      // packet from 7 naming 7 passes, while one from 8, or one from 7 naming 8, is refused.
      if (status == 1 || status == 2) {
        // Only the one offered control takes it, for itself, from this
        // presenter while it presents.
        if (!isRunning() || offered == 0 || sender != offered || director != sender ||
            p.rcptID() != own)
          refuse("Director status from unauthorized source");
      } else {
        // For the remaining statuses the sender may be the attendee holding an offer, who can
        // decline it, or the current director, who can give control up.
        const types::SessionId current = getDirectorId();
        if (!((offered != 0 && sender == offered) || (current != 0 && sender == current)))
          refuse("Director status from unauthorized source");
      }
      onDirectorPromoteStatus(sender, director, status);
      // Relays the accepted status with recipient 0 instead of a single attendee; viewers take it
      // in the branch below. The director id comes from the packet, so the relay still names it
      // after status 3 or 4 has cleared the stored one.
      promoteDirectorStatus(0, director, status);
    } else {
      // Relayed by the presenter this client views.
      if (asProperty || viewed == 0 || sender != viewed)
        refuse("Director status from unauthorized source");
      onDirectorPromoteStatus(sender, director, status);
    }
    break;
  }
  case KVXDirectorKeyboardEventPkt::kType:
  case KVXDirectorMouseEventPkt::kType:
  case KVXDirectorScrollWheelEventPkt::kType:
  case KVXDirectorClipboardContentPkt::kType: {
    // The four input packets share one sender check, and this flag marks the only kind that may
    // also travel from presenter to viewer.
    const bool clipboard = packet.type() == KVXDirectorClipboardContentPkt::kType;
    if (asProperty || sender == 0) refuse(kUnauthorized);
    if (presenting) {
      // The accepted director's input, to this running presenter.
      const types::SessionId director = getDirectorId();
      if (director == 0 || sender != director || !isRunning()) refuse(kUnauthorized);
    } else {
      // A viewer takes only the presenter's clipboard.
      if (!clipboard || viewed == 0 || sender != viewed) refuse(kUnauthorized);
    }
    // Checked after the sender, so an unauthorized packet is still refused and logged during a
    // pause, while a permitted one is dropped without an error.
    if (isPausedRaw()) return;
    switch (packet.type()) {
    case KVXDirectorKeyboardEventPkt::kType:
      onDirectorKeyboardData(static_cast<const KVXDirectorKeyboardEventPkt&>(packet));
      break;
    case KVXDirectorMouseEventPkt::kType:
      onDirectorMouseData(static_cast<const KVXDirectorMouseEventPkt&>(packet));
      break;
    case KVXDirectorScrollWheelEventPkt::kType:
      onDirectorScrollWheelData(static_cast<const KVXDirectorScrollWheelEventPkt&>(packet));
      break;
    // Only the clipboard type can reach this default, because the outer case labels admit just
    // these four types.
    default:
      onDirectorClipboardData(static_cast<const KVXDirectorClipboardContentPkt&>(packet));
      break;
    }
    break;
  }
  case KVXPresenterCursorPkt::kType:
    fromViewedPresenter(viewed, sender);
    onPresenterCursor(static_cast<const KVXPresenterCursorPkt&>(packet));
    break;
  case KVXPresenterTakeControlPkt::kType:
  case KVXPresenterReleaseControlPkt::kType:
    if (asProperty || viewed == 0 || sender != viewed)
      refuse("Control hand-over not from the viewed presenter");
    if (packet.type() == KVXPresenterTakeControlPkt::kType)
      onPresenterTakeControl(static_cast<const KVXPresenterTakeControlPkt&>(packet));
    else
      onPresenterReleaseControl(static_cast<const KVXPresenterReleaseControlPkt&>(packet));
    break;
  case KVXDirectorRequestPkt::kType: {
    const auto& p = static_cast<const KVXDirectorRequestPkt&>(packet);
    // A viewer cannot grant control, so a request counts only while this client presents and is
    // the named recipient.
    if (!presenting || p.rcptID() != own)
      refuse("Director request not addressed to this presenter");
    if (asProperty || sender == 0) refuse("Director request from unauthorized source");
    onDirectorRequest(sender, p.rcptID());
    break;
  }
  case KVXRemoteWhiteBoardAllowedPkt::kType:
    fromViewedPresenter(viewed, sender);
    onRemoteWhiteBoardAllowed(static_cast<const KVXRemoteWhiteBoardAllowedPkt&>(packet).allowed());
    break;
  case KVXWhiteBoardModePkt::kType:
    fromViewedPresenter(viewed, sender);
    onWhiteBoardMode(static_cast<const KVXWhiteBoardModePkt&>(packet).mode());
    break;
  case KVXWhiteBoardActionPkt::kType: {
    if (!presenting) refuse("Whiteboard action while not presenting");
    // With the presenter's own permission on, the role is not looked at. With it off, only a
    // sender found in the attendee registry as Moderator gets through; a missing registry, sender
    // 0 or an unknown attendee is refused.
    if (!isOwnWhiteboardAllowed()) {
      const auto registry = m_pMeetingClient ? m_pMeetingClient->getAttendeesManager() : nullptr;
      const auto who = registry && sender != 0 ? registry->getAttendee(sender) : nullptr;
      if (asProperty || !who || who->getRole() != types::CallRole::Moderator)
        refuse("Whiteboard action from unauthorized source");
    }
    onWhiteBoardAction(static_cast<const KVXWhiteBoardActionPkt&>(packet).action());
    break;
  }
  case KVXEndOfFramePkt::kType:
    onEndOfFrame(static_cast<const KVXEndOfFramePkt&>(packet));
    break;
  default:
    // Drops, compound messages, participant clicks and capabilities.
    break;
  }
}

void ScreenSharingController::onInfoBlock() {
  VXLOG(Log::EVT, "onInfoBlock: isSharingProcessingAllowed - %d",
        isSharingProcessingAllowed() ? 1 : 0);
  if (isPresenter()) return;
  VXLOG(Log::EVT, "ENTERED onInfoBlock!");
}

void ScreenSharingController::onEndOfFrame(const KVXEndOfFramePkt&) {}

// Remote control.

void ScreenSharingController::directorRequest(types::SessionId toWhom) {
  VXLOG(Log::INF, "ScreenSharingController::directorRequest toWhom = %u", toWhom);
  KVXDirectorRequestPkt p;
  // The receiving side compares this id with its own and refuses the request on a mismatch, so it
  // has to name the presenter being asked.
  p.setRcptID(toWhom);
  p.setSenderID(ownId());
  sendPacket(&p, toWhom);
}

void ScreenSharingController::onDirectorRequest(types::SessionId who, types::SessionId toWhom) {
  const types::SessionId own = ownId();
  VXLOG(Log::INF, "ScreenSharingController::onDirectorRequest clientId = %u who = %u toWhom = %u",
        own, who, toWhom);
  // Only the delegate is told. No control is granted and no state changes until directorPromote is
  // called.
  if (toWhom == own) notify().screenSharingDirectorRequest(who, toWhom);
}

void ScreenSharingController::directorPromote(types::SessionId toWhom) {
  VXLOG(Log::INF, "ScreenSharingController::directorPromote toWhom = %u", toWhom);
  // The only way an attendee becomes a candidate for control here.
  setOfferedDirectorId(toWhom);
  KVXDirectorPromotePkt p;
  p.setRcptID(toWhom);
  p.setSenderID(ownId());
  // Sent as a property because the receiver refuses an offer that comes as direct data. The
  // recipient id inside the packet tells the viewers whom it is for.
  setKVXStreamProperty(&p, 0);
}

void ScreenSharingController::onDirectorPromote(types::SessionId who, types::SessionId toWhom) {
  const types::SessionId own = ownId();
  VXLOG(Log::INF, "ScreenSharingController::onDirectorPromote clientId = %u who = %u toWhom = %u",
        own, who, toWhom);
  if (own == 0 || toWhom != own) return;
  // Stored before the notice because directorPromoteStatus reads this id for its reply. The
  // presenter accepts status 1 or 2 only when the director named is the sender itself.
  setDirectorId(toWhom);
  notify().screenSharingDirectorPromote(who, toWhom);
}

void ScreenSharingController::directorPromoteStatus(types::SessionId toWhom, unsigned status) {
  // Read before anything is applied: for status 3 or 4 the call to onDirectorPromoteStatus below
  // clears the stored id, yet the packet and the notice must still name the old director.
  const types::SessionId director = getDirectorId();
  promoteDirectorStatus(toWhom, director, status);
  // A presenter applies the status to itself here. Another client only sends it, and its own
  // director id changes when a status relayed by the presenter reaches onDirectorPromoteStatus.
  if (isPresenter()) onDirectorPromoteStatus(toWhom, director, status);
}

void ScreenSharingController::promoteDirectorStatus(types::SessionId toWhom,
                                                    types::SessionId director, unsigned status) {
  VXLOG(Log::INF,
        "ScreenSharingController::promoteDirectorStatus toWhom = %u uStatus = %u directorId = %u",
        toWhom, status, director);
  KVXDirectorPromoteStatusPkt p;
  p.setRcptID(toWhom);
  p.setStatus(static_cast<KVXDirectorPromoteStatusPkt::DirectorPromoteStatus>(status));
  p.setDirectorID(director);
  sendPacket(&p, toWhom);
  // Makes the next cursor tick send a position batch and the image even if neither is due, so a
  // change of control does not wait for the cursor to change.
  resetCursorImage();
}

void ScreenSharingController::onDirectorPromoteStatus(types::SessionId who, types::SessionId toWhom,
                                                      unsigned status) {
  VXLOG(Log::INF,
        "ScreenSharingController::onDirectorPromoteStatus clientId = %u who = %u toWhom = %u "
        "uStatus = %u",
        ownId(), who, toWhom, status);
  resetCursorImage();
  // The delegate is told before the director id changes, so a getter called from this notice still
  // gives the previous director.
  notify().screenSharingDirectorPromoteStatus(who, toWhom, status);
  // Statuses 1 and 2 store the director and 3 and 4 clear it. Other values reach the delegate but
  // leave the id as it is.
  if (status == 1 || status == 2) {
    setDirectorId(toWhom);
  } else if (status == 3 || status == 4) {
    setDirectorId(0);
    // A declined or cancelled offer is spent.
    if (isPresenter()) setOfferedDirectorId(0);
  }
}

// The id names the other side of the session: the presenter passes the director's id, the director
// passes the presenter's. Any other combination does nothing.
void ScreenSharingController::directorCancelRemoteControl(types::SessionId id) {
  const types::SessionId director = getDirectorId();
  const types::SessionId presenter = getPresenterId();
  if (isPresenter() && id != 0 && id == director) {
    // The presenter ends control for its viewers, so the status goes to recipient 0, and
    // directorPromoteStatus clears the presenter's own state as well.
    directorPromoteStatus(0, 4);
  } else if (isDirector() && id != 0 && id == presenter) {
    // The director tells only the presenter, which checks that the sender is the current director
    // and then relays the status.
    directorPromoteStatus(presenter, 4);
  }
}

void ScreenSharingController::directorKeyboardData(types::SessionId toWhom,
                                                   const std::string& characters, int keyCode,
                                                   bool keyDown, bool autorepeat,
                                                   unsigned modifiers) {
  KVXDirectorKeyboardEventPkt p;
  p.setCharacters(characters);
  // The packet carries the key code unsigned; onDirectorKeyboardData casts it back to int for the
  // delegate.
  p.setKeyCode(static_cast<unsigned>(keyCode));
  p.setKeyDown(keyDown);
  p.setAutorepeat(autorepeat);
  p.setModifiers(modifiers);
  sendPacket(&p, toWhom);
  VXLOG(Log::INF, "directorKeyboardData sent");
}

void ScreenSharingController::directorMouseData(types::SessionId toWhom, int type, int button,
                                                int clicks, int x, int y, unsigned modifiers) {
  KVXDirectorMouseEventPkt p;
  p.setType(type);
  p.setButton(button);
  p.setClicks(clicks);
  p.setX(x);
  p.setY(y);
  p.setModifiers(modifiers);
  sendPacket(&p, toWhom);
  VXLOG(Log::INF, "directorMouseData sent");
}

void ScreenSharingController::directorScrollWheelData(types::SessionId toWhom, int deltaX,
                                                      int deltaY, unsigned modifiers) {
  KVXDirectorScrollWheelEventPkt p;
  p.setDeltaX(deltaX);
  p.setDeltaY(deltaY);
  p.setModifiers(modifiers);
  sendPacket(&p, toWhom);
  VXLOG(Log::INF, "directorScrollWheelData sent");
}

void ScreenSharingController::directorClipboardData(types::SessionId toWhom) {
  int type = 0;
  std::vector<unsigned char> data, contentType;
  // The delegate fills the three variables. A type still 0 afterwards means there is nothing to
  // send, and the remembered hash stays untouched.
  notify().screenSharingClipboardContentRequest(type, data, contentType);
  if (type != 0) {
    const size_t hash = hashOf(data);
    // The exchange stores the new hash and returns the old one in a single step. Copying A, A, B,
    // A sends A, B and A, since only the latest content is remembered. Content received from the
    // other side sets the same hash, so it is not echoed.
    if (m_nLastClipboardHash.exchange(hash) != hash) {
      KVXDirectorClipboardContentPkt p;
      p.setType(static_cast<KVXDirectorClipboardContentPkt::ContentType>(type));
      p.setData(data);
      p.setContentType(contentType);
      sendPacket(&p, toWhom);
    }
  }
  VXLOG(Log::INF, "directorClipboardContent sent");
}

void ScreenSharingController::onDirectorKeyboardData(const KVXDirectorKeyboardEventPkt& p) {
  const std::string characters = p.characters();
  // The length is checked before the delegate sees the text; the exception leaves through
  // receive(), so an oversized event is dropped whole and not cut short.
  if (characters.size() > kMaxKeyCharactersBytes)
    refuse("key characters of " + std::to_string(characters.size()) + " bytes refused");
  VXLOG(Log::INF, "onDirectorKeyboardData received");
  notify().screenSharingDirectorKeyboardEvent(characters, static_cast<int>(p.keyCode()),
                                              p.keyDown(), p.autorepeat(), p.modifiers());
}

void ScreenSharingController::onDirectorMouseData(const KVXDirectorMouseEventPkt& p) {
  VXLOG(Log::INF, "onDirectorMouseData received");
  notify().screenSharingDirectorMouseEvent(p.type(), p.button(), p.clicks(), p.x(), p.y(),
                                           p.modifiers());
}

void ScreenSharingController::onDirectorScrollWheelData(const KVXDirectorScrollWheelEventPkt& p) {
  VXLOG(Log::INF, "onDirectorScrollWheelData received");
  notify().screenSharingDirectorScrollWheelEvent(p.deltaX(), p.deltaY(), p.modifiers());
}

void ScreenSharingController::onDirectorClipboardData(const KVXDirectorClipboardContentPkt& p) {
  const std::vector<unsigned char> data = p.data();
  const std::vector<unsigned char> contentType = p.contentType();
  // Both size checks come before the hash is exchanged, so refused content does not replace the
  // remembered hash and cannot make a later, valid copy look like a repeat.
  if (data.size() > kMaxClipboardBytes)
    refuse("clipboard data of " + std::to_string(data.size()) + " bytes refused");
  if (contentType.size() > kMaxContentTypeBytes)
    refuse("clipboard content type of " + std::to_string(contentType.size()) + " bytes refused");
  VXLOG(Log::INF, "onDirectorClipboardData");
  const size_t hash = hashOf(data);
  // The same hash keeps what just came from being sent back.
  if (m_nLastClipboardHash.exchange(hash) == hash) return;
  notify().screenSharingDirectorClipboardContent(static_cast<int>(p.type()), data, contentType);
}

void ScreenSharingController::presenterTakeControl(types::SessionId toWhom) {
  KVXPresenterTakeControlPkt p;
  sendPacket(&p, toWhom);
  VXLOG(Log::INF, "presenterTakeControl sent");
  // The presenter's own delegate is told here, because the packet only informs the receiving side.
  notify().screenSharingPresenterTakeControl();
}

void ScreenSharingController::presenterReleaseControl(types::SessionId toWhom) {
  KVXPresenterReleaseControlPkt p;
  sendPacket(&p, toWhom);
  VXLOG(Log::INF, "presenterReleaseControl sent");
  notify().screenSharingPresenterReleaseControl();
}

void ScreenSharingController::onPresenterTakeControl(const KVXPresenterTakeControlPkt&) {
  // Viewers who are not the director ignore the packet. The director id stays stored, so the
  // presenter can take control and release it again without a new offer.
  if (!isPausedRaw() && isDirector()) notify().screenSharingPresenterTakeControl();
}

void ScreenSharingController::onPresenterReleaseControl(const KVXPresenterReleaseControlPkt&) {
  if (!isPausedRaw() && isDirector()) notify().screenSharingPresenterReleaseControl();
}

void ScreenSharingController::presenterCursor(const std::vector<unsigned char>& image, int hotSpotX,
                                              int hotSpotY) {
  KVXPresenterCursorPkt p;
  p.setImage(image);
  p.setHotSpotX(hotSpotX);
  p.setHotSpotY(hotSpotY);
  // Published on the stream like the presenter's other state, not sent to one attendee; viewers
  // accept it only from the presenter they view.
  setKVXStreamProperty(&p, 0);
  VXLOG(Log::INF, "presenterCursor sent");
}

void ScreenSharingController::onPresenterCursor(const KVXPresenterCursorPkt& p) {
  if (isPausedRaw()) return;
  VXLOG(Log::INF, "onPresenterCursor");
  const std::vector<unsigned char> image = p.image();
  if (image.size() > kMaxCursorImageBytes)
    refuse("cursor image of " + std::to_string(image.size()) + " bytes refused");
  // An empty image is not an error, but it brings no notice either, so the delegate is not asked
  // to show a blank cursor.
  if (image.empty()) return;
  notify().screenSharingCursorImageUpdated(image, p.hotSpotX(), p.hotSpotY());
}

// Packets out.

bool ScreenSharingController::sendPacket(KVXPacket* packet, types::SessionId recipient) {
  kvx::ScreenSharingEngine* e = engine();
  // With no engine the packet is dropped and false returned. The callers in this part of the
  // controller do not look at the result.
  if (!packet || !e) return false;
  Buffer out;
  packet->serialize(out);
  return e->sendKVXData(out.data(), static_cast<int>(out.size()), recipient);
}

bool ScreenSharingController::setKVXStreamProperty(KVXPacket* packet, unsigned property) {
  kvx::ScreenSharingEngine* e = engine();
  if (!packet || !e) return false;
  Buffer out;
  packet->serialize(out);
  // Property 0 stands for the packet's own type, so a session status and a cursor image, both set
  // with 0, go under different property numbers.
  return e->setKVXStreamProperty(property != 0 ? property : packet->type(), out.data(),
                                 static_cast<int>(out.size()));
}

// Cursor capture.

void ScreenSharingController::resetCursorImage() {
  // The flag is shared with the timer handler, which reads and clears it under this same lock.
  WriteLock lock(m_xDirectorLock);
  m_bResetCursorImage = true;
}

void ScreenSharingController::onCursorCapturingTimer(const boost::system::error_code& error) {
  // A cancelled wait completes with an error. Returning here without arming the timer again ends
  // the chain of ticks.
  if (error) return;
  bool reset;
  {
    // Reading and clearing happen under one lock, so a reset requested after this block is kept
    // for the next tick and not lost.
    WriteLock lock(m_xDirectorLock);
    reset = m_bResetCursorImage;
    m_bResetCursorImage = false;
  }
  captureCursor(reset);
}

void ScreenSharingController::captureCursor(bool reset) {
  // This return does not arm the timer, so capturing stops for good until
  // startCursorCapturingTimer is called again.
  if (!isRunning() || (m_pMeetingClient && m_pMeetingClient->isScreenSharingMediaTerminating()))
    return;
  // A pause keeps the timer running but asks the delegate for nothing, so capturing goes on by
  // itself once the pause is over.
  if (isPausedRaw()) {
    startCursorCapturingTimer();
    return;
  }
  int x = 0, y = 0;
  bool imageChanged = false;
  IScreenSharingNotificationsDelegate& d = notify();
  d.screenSharingCursorCaptureRequest(x, y, imageChanged);
  // The index stays within 0 to 4 between calls: the normal path wraps it at 5 and a reset puts it
  // back to 0.
  m_xCursorSamples[m_nCursorSampleIndex] = std::make_pair(x, y);
  kvx::ScreenSharingEngine* e = engine();
  if (reset) {
    // A reset does not wait for five samples, so the slots after the current one are filled with
    // the present position. At index 2, slots 0 and 1 keep their earlier samples and 2 to 4 hold
    // x, y; at index 4 nothing is left to fill.
    if (m_nCursorSampleIndex <= 3)
      for (int i = m_nCursorSampleIndex + 1; i < 5; ++i)
        m_xCursorSamples[i] = std::make_pair(x, y);
    m_nCursorSampleIndex = 0;
    // A copy is sent so that the marker written below does not end up among the stored samples.
    kvx::ScreenSharingEngine::Points batch(m_xCursorSamples, m_xCursorSamples + 5);
    // A reset at index 0 makes the five points equal, so the batch counts as still. At index 2,
    // with earlier points (5,5) and (6,5) and the cursor now at (6,5), the first point differs and
    // the batch goes out unmarked.
    bool still = true;
    for (int i = 1; i < 5; ++i)
      still = still && batch[i] == batch[0];
    // A still cursor is marked so that viewers place it at once.
    if (still) batch[0] = std::make_pair(0xffff, 0xffff);
    if (e) e->setCursor(batch);
  } else {
    // Positions travel in batches of five: the sample stored at index 4 raises the index to 5,
    // which sends the batch and starts the next at 0.
    if (++m_nCursorSampleIndex == 5) {
      m_nCursorSampleIndex = 0;
      if (e) e->setCursor(kvx::ScreenSharingEngine::Points(m_xCursorSamples, m_xCursorSamples + 5));
    }
    // Without a reset the image is fetched only when the delegate says it changed. The reset
    // branch skips this test and goes on to send the image regardless.
    if (!imageChanged) {
      startCursorCapturingTimer();
      return;
    }
  }
  std::vector<unsigned char> image;
  int hotSpotX = 0, hotSpotY = 0;
  d.screenSharingCursorImageCaptureRequest(image, hotSpotX, hotSpotY);
  presenterCursor(image, hotSpotX, hotSpotY);
  // The timer is armed after the work is done, so a slow capture delays the next tick and does not
  // overlap with it. The early returns above for a pause or an unchanged image must arm it too.
  startCursorCapturingTimer();
}

// Pause, suspend and desktop sharing.

void ScreenSharingController::togglePaused() {
  if (!isRunning()) return;
  bool paused;
  {
    // The flag is flipped and copied under the lock, and the rest works from the copy. The engine
    // and the delegate are called after the lock is released, so a callback may ask for the paused
    // state.
    WriteLock lock(m_xPausedLock);
    m_bPaused = !m_bPaused;
    paused = m_bPaused;
  }
  kvx::ScreenSharingEngine* e = engine();
  if (paused) {
    sendSessionStatus(StatusPaused);
    if (e) e->suspendCapture();
    notify().screenSharingPaused();
  } else {
    sendSessionStatus(StatusRunning);
    if (e) e->resumeCapture();
    m_bCapturing.store(true);
    startCursorCapturingTimer();
    notify().screenSharingUnpaused();
  }
}

void ScreenSharingController::sendSessionStatus(SessionStatus status) {
  if (!hasScreenSharingMedia()) return;
  KVXSessionStatusPkt p;
  // The cast relies on this controller's status values having the same numbers as the packet's.
  p.setStatus(static_cast<KVXSessionStatusPkt::SessionStatus>(status));
  setKVXStreamProperty(&p, 0);
}

void ScreenSharingController::onSessionStatus(const KVXSessionStatusPkt& p) {
  VXLOG(Log::EVT, "ScreenSharingController::onSessionStatus: 0");
  kvx::ScreenSharingEngine* e = engine();
  // Only the paused value pauses; any other status counts as running. The flag set here is what
  // makes the cursor and clipboard handlers drop packets on the viewer's side.
  if (p.status() != KVXSessionStatusPkt::paused) {
    setPaused(false);
    if (e) e->resumeCapture();
    notify().screenSharingUnpaused();
  } else {
    setPaused(true);
    if (e) e->suspendCapture();
    notify().screenSharingPaused();
  }
}

void ScreenSharingController::toggleSuspended() {
  bool suspended;
  {
    // Same pattern as togglePaused: flip and copy under the lock, then act without it. Here the
    // encoder is stopped and started, and no session status is sent from this method.
    WriteLock lock(m_xSuspendedLock);
    m_bSuspended = !m_bSuspended;
    suspended = m_bSuspended;
  }
  if (suspended) {
    stopScreenEncoder();
    notify().screenSharingSuspended();
  } else {
    startScreenEncoder(false);
    notify().screenSharingResumed();
  }
}

void ScreenSharingController::enableDesktopSharing(bool enable) {
  VXLOG(Log::EVT, "ScreenSharingController::enableDesktopSharing %d", enable ? 1 : 0);
  KVXScreenBlocksPkt p;
  p.setFlags(enable ? 1 : 0);
  setKVXStreamProperty(&p, 0);
  // Taken only after the property has been set, so the lock is not held during the engine call.
  WriteLock lock(m_xDesktopLock);
  m_bDesktopSharingEnabled = enable;
}

void ScreenSharingController::onScreenBlocks(const KVXScreenBlocksPkt& p) {
  setScreenStateFlags(p.flags());
}

void ScreenSharingController::setScreenStateFlags(unsigned char flags) {
  VXLOG(Log::EVT, "ScreenSharingController::setScreenStateFlags %c", static_cast<char>(flags));
  WriteLock lock(m_xFlagsLock);
  m_nScreenStateFlags = flags;
}

// Whiteboard.

void ScreenSharingController::setWhiteboardMode(SharingMode mode) {
  m_eSharingMode.store(mode);
  applyBroadcastSource();
}

void ScreenSharingController::setWhiteboardSize(int width, int height) {
  {
    // Width and height change under one lock, so a reader holding it cannot see a new width with
    // an old height. The block ends before applyBroadcastSource runs, leaving that call free to
    // take the lock.
    WriteLock lock(m_xWhiteboardLock);
    m_nWhiteboardWidth = width;
    m_nWhiteboardHeight = height;
  }
  applyBroadcastSource();
}

void ScreenSharingController::sendWhiteboardMode() {
  if (!hasScreenSharingMedia()) return;
  KVXWhiteBoardModePkt p;
  // Any sharing mode other than Whiteboard is announced as screen, since viewers are told only
  // which of the two to expect.
  p.setMode(getSharingMode() == Whiteboard ? KVXWhiteBoardModePkt::whiteboard
                                           : KVXWhiteBoardModePkt::screen);
  setKVXStreamProperty(&p, 0);
}

void ScreenSharingController::onWhiteBoardMode(int mode) {
  {
    WriteLock lock(m_xWhiteboardLock);
    // Holds what the presenter announced, apart from this client's own m_eSharingMode. Only 1
    // means whiteboard; a value such as 7 is stored as 0. It is stored before the notice, which
    // carries no mode itself.
    m_nAnnouncedWhiteboardMode = mode == 1 ? 1 : 0;
  }
  notify().screenSharingWhiteboardModeChanged();
}

void ScreenSharingController::setRemoteWhiteboardAllowed(bool allowed) {
  {
    // This client's permission as a presenter is kept apart from the one received from the viewed
    // presenter, so viewing someone else's stream does not change who may act on this client's
    // whiteboard.
    WriteLock lock(m_xWhiteboardLock);
    m_bWhiteboardAllowedOwn = allowed;
  }
  sendRemoteWhiteboardAllowed();
}

void ScreenSharingController::sendRemoteWhiteboardAllowed() {
  if (!hasScreenSharingMedia()) return;
  KVXRemoteWhiteBoardAllowedPkt p;
  p.setAllowed(isOwnWhiteboardAllowed());
  setKVXStreamProperty(&p, 0);
}

void ScreenSharingController::onRemoteWhiteBoardAllowed(bool allowed) {
  {
    WriteLock lock(m_xWhiteboardLock);
    m_bWhiteboardAllowedPresenter = allowed;
  }
  notify().screenSharingWhiteboardAllowed(allowed);
}

void ScreenSharingController::requestWhiteboardAction(types::SessionId toWhom,
                                                      types::WhiteboardAction action) {
  KVXWhiteBoardActionPkt p;
  p.setAction(
      static_cast<KVXWhiteBoardActionPkt::WhiteBoardAction>(actionOf(static_cast<int>(action))));
  sendPacket(&p, toWhom);
}

void ScreenSharingController::onWhiteBoardAction(int action) {
  // The sender was already checked in dispatch, so only the number is brought into range here.
  // What the action does is left to the delegate.
  notify().screenSharingWhiteboardAction(actionOf(action));
}

void ScreenSharingController::requestPainter(unsigned id) {
  if (kvx::ScreenSharingEngine* e = engine()) e->requestPainter(id);
}

void ScreenSharingController::onRemotePainterID(uint32_t painterId) {
  notify().screenSharingRemotePainterReady(painterId);
}

void ScreenSharingController::onPainterReady(RefObj::Ptr<WhiteBoard::Painter>& painter) {
  RefObj::Ptr<WhiteBoard::Painter> current;
  {
    // The local copy holds its own reference, so the painter passed to the delegate stays alive
    // even if another call replaces m_pPainter once the lock is released.
    WriteLock lock(m_xWhiteboardLock);
    m_pPainter = painter;
    current = m_pPainter;
  }
  notify().screenSharingRequestedPainterReady(current);
}

void ScreenSharingController::onWhiteBoardImageChanged() {
  const RefObj::Ptr<WhiteBoard::Painter> painter = currentPainter();
  if (!painter) return;
  // The delegate receives a bare pointer to the pixels, so the painter's mutex is held throughout
  // the notice. The delegate has to copy what it needs before returning and must not wait for
  // anything that takes this mutex.
  Utils::LockGuard<Utils::Mutex> lock(painter->mutex());
  const ARGB::Image& image = painter->picture().pixels();
  notify().screenSharingWhiteboardSnapshotReady(image.data, image.width, image.height);
}

void ScreenSharingController::onDrawInfoReceived(const WhiteBoard::Painter::DrawInfo& info) {
  notify().screenSharingWhiteboardDrawInfoReceived(info);
}

} // namespace tvrq
