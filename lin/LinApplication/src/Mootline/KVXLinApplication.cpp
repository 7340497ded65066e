/*
 * Connects the application core to the Linux desktop: it injects the director's keyboard and mouse
 * input, gives the presenter priority over it, and exchanges clipboard text with the peer. Remote
 * input passes only while control is granted and not suspended. The presenter's own input suspends
 * it and starts a timer, which hands control back after a quiet period. A second GLib timer polls
 * the clipboard and offers changed text to the peer. Watch state, monitor, clipboard text and
 * dropped codes each have their own lock.
 */
#include "Mootline/KVXLinApplication.h"

#include "Events/Subscriber.h"
#include "Log/Log.h"
#include "Mootline/DirectorEventsMapHelper.h"
#include "Mootline/Posting.h"
#include "SDK/SdkAPI.h"
#include "Utils/ThreadAnnotations.h"
#include "proxies/ScreenCaptureProxy.h"

#include <gtk/gtk.h>

#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace kvx {
namespace {

const unsigned PollMs = 500;
const unsigned PresenterCheckMs = 500;
// Two seconds in nanoseconds, the unit of the clock.
const int64_t PresenterQuietNs = 2000LL * 1000 * 1000;
const size_t MaxToldKeyCodes = 256;

// A steady clock, so setting the system time neither shortens nor prolongs the quiet period.
int64_t monotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

boost::shared_ptr<tvrq::capture::ScreenCapture> capture() {
  return SdkAPI::instance()->screenCapture();
}

} // namespace

std::shared_ptr<KVXApplication> createApplication() {
  return std::make_shared<KVXLinApplication>();
}

KVXLinApplication::KVXLinApplication() : _clock(monotonicNs) {
  // The timer holds a bare pointer to this object, so the destructor has to remove it.
  _clipboardPoll = g_timeout_add(PollMs, reinterpret_cast<GSourceFunc>(&onClipboardTimeout), this);
  // Without a display or its extensions remote input simply has no effect.
  _injectorReady = X11FakeInput::start();
}

KVXLinApplication::~KVXLinApplication() {
  {
    // The presenter timer also points to this object and goes first, under the lock that guards
    // its id.
    Utils::LockGuard<Utils::Mutex> l(_activityLock);
    if (_presenterTimer) g_source_remove(_presenterTimer);
    _presenterTimer = 0;
  }
  X11FakeInput::stop();
  _subscription.reset();
  if (_clipboardPoll) g_source_remove(_clipboardPoll);
  // The core's own destructor stops it; the parts above are gone first.
  KVXApplication::stop();
  KVXApplication::wait(boost::function<void()>(), 50);
}

void KVXLinApplication::start(const ApplicationConfigParams& params) {
  KVXApplication::start(params);
  // Notifications are subscribed to after the core has started, and stop() drops them before the
  // core stops.
  _subscription = std::make_shared<CSubscriber<CScreenSharingNotifications, false>>(
      static_cast<CScreenSharingNotifications*>(this));
}

void KVXLinApplication::stop() {
  _subscription.reset();
  KVXApplication::stop();
}

// ---- the shared monitor ----

void KVXLinApplication::selectScreen(int index) {
  selectScreenIfValid(index);
}

// Returns false and keeps the former monitor when there is no capture, session or monitor list, or
// when the index is negative or past the end.
bool KVXLinApplication::selectScreenIfValid(int index) {
  boost::shared_ptr<tvrq::capture::ScreenCapture> c = capture();
  boost::shared_ptr<tvrq::meeting::MeetingSession> session = SdkAPI::session();
  if (!c || !session || index < 0) return false;
  MonitorsList* list = c->monitors();
  if (!list) return false;
  const std::vector<MonitorInfo> monitors = list->monitors;
  if (static_cast<size_t>(index) >= monitors.size()) return false;
  {
    Utils::LockGuard<Utils::Mutex> l(_monitorLock);
    _monitor = monitors[static_cast<size_t>(index)];
  }
  // The choice is stored by now, so selectedMonitor() already returns the new monitor while the
  // session updates.
  session->screen()->updateDisplayConfiguration();
  return true;
}

// Returns a copy, so a caller works with one consistent rectangle even if another monitor is
// selected meanwhile.
MonitorInfo KVXLinApplication::selectedMonitor() {
  Utils::LockGuard<Utils::Mutex> l(_monitorLock);
  return _monitor;
}

// ---- remote input ----

bool KVXLinApplication::remoteInputAllowed() {
  Utils::LockGuard<Utils::Mutex> l(_activityLock);
  return _watch && !_suspended;
}

void KVXLinApplication::keyboardEvent(const std::string& text, int code, bool keyDown, bool,
                                      unsigned flags) {
  // Each press is injected as a whole press and release: releases are not used.
  if (!keyDown || !remoteInputAllowed()) return;
  boost::shared_ptr<tvrq::capture::ScreenCapture> c = capture();
  if (!c || !c->isActiveWindowShared()) return;
  const bool ctrl = DirectorEventsMapHelper::isCtrlPressed(flags, code);
  const bool alt = DirectorEventsMapHelper::isAltPressed(flags, code);
  const bool shift = DirectorEventsMapHelper::isShiftPressed(flags, code);
  // Text is typed as it is only without Ctrl and Alt. Text "c" with code 8 and flags 0x14 counts
  // as Ctrl, so it goes on to the keysym path and becomes Ctrl with 'c' rather than a typed
  // letter.
  if (!text.empty() && !ctrl && !alt) {
    if (shift) shiftKeyPress(true);
    keyPress(text);
    if (shift) shiftKeyPress(false);
    return;
  }
  // Looked up before any modifier goes down, so a dropped code leaves no modifier held.
  const int keysym = DirectorEventsMapHelper::getPlatformKeyCode(code);
  if (keysym == 0) {
    droppedKeyCode(code);
    return;
  }
  // The modifiers enclose the key: pressed before it and released after it.
  if (ctrl) ctrlKeyPress(true);
  if (alt) altKeyPress(true);
  if (shift) shiftKeyPress(true);
  keyPress(keysym, true);
  keyPress(keysym, false);
  if (ctrl) ctrlKeyPress(false);
  if (alt) altKeyPress(false);
  if (shift) shiftKeyPress(false);
}

// Without a session the director counts as 0, so such codes are still logged once each.
void KVXLinApplication::droppedKeyCode(int code) {
  boost::shared_ptr<tvrq::meeting::MeetingSession> session = SdkAPI::session();
  tvrq::meeting::MeetingScreenSharingFeature* screen = session ? session->screen() : nullptr;
  const tvrq::types::SessionId director = screen ? screen->getDirectorId() : 0;
  {
    // One line per director and code: a peer repeating a key fills no log,
    // and one sending every code fills neither the log nor the set.
    Utils::LockGuard<Utils::Mutex> l(_droppedLock);
    if (_droppedCodes.size() >= MaxToldKeyCodes) return;
    if (!_droppedCodes.insert({director, code}).second) return;
    // The 256th pair gets this closing line instead of its own, so at most 255 single codes are
    // logged. After that the size check above returns at once.
    if (_droppedCodes.size() == MaxToldKeyCodes) {
      VXLOG(Log::WRN, "Remote control: %u key codes dropped, further ones are not told",
            static_cast<unsigned>(MaxToldKeyCodes));
      return;
    }
  }
  VXLOG(Log::WRN, "Remote control: key code %d of director %u is not in the key table: dropped",
        code, static_cast<unsigned>(director));
}

void KVXLinApplication::mouseEvent(int type, int button, int, int x, int y, unsigned) {
  if (!remoteInputAllowed()) return;
  const MonitorInfo m = selectedMonitor();
  // No monitor chosen: nowhere to put the pointer.
  if (m.right <= m.left || m.bottom <= m.top) return;
  // Wide arithmetic: the peer's numbers are any 32-bit values.
  const int px = static_cast<int>(
      std::min<int64_t>(std::max<int64_t>(int64_t(m.left) + x, m.left), int64_t(m.right) - 1));
  // Coordinates are relative to the monitor, and its right and bottom edges lie outside it. With
  // top 0 and bottom 1080, y = 5000 gives 1079 and y = -5 gives 0.
  const int py = static_cast<int>(
      std::min<int64_t>(std::max<int64_t>(int64_t(m.top) + y, m.top), int64_t(m.bottom) - 1));
  const MouseButton b = button == 1 ? RightButton : button == 2 ? MiddleButton : LeftButton;
  // Type 1 is a press and needs a shared point under the pointer. Type 2 is a release and is not
  // bound to that, so a button pressed inside the shared area can be let go outside it. Other
  // types move the pointer.
  if (type == 1) {
    boost::shared_ptr<tvrq::capture::ScreenCapture> c = capture();
    if (c && c->isDesktopPointShared(px, py)) mousePress(b, true);
  } else if (type == 2) {
    mousePress(b, false);
  } else {
    mouseMove(px, py);
  }
}

void KVXLinApplication::wheelEvent(int, int deltaY, unsigned) {
  if (deltaY != 0 && remoteInputAllowed()) mouseWheel(deltaY);
}

void KVXLinApplication::directorPromoteStatus(unsigned, const tvrq::types::SessionId&,
                                              const tvrq::types::SessionId&) {}

// ---- presenter activity ----

void KVXLinApplication::setClock(std::function<int64_t()> clock) {
  Utils::LockGuard<Utils::Mutex> l(_activityLock);
  _clock = std::move(clock);
}

// Idle means no control is granted, Armed that remote input passes, Suspended that the presenter
// has taken over for now.
KVXLinApplication::PresenterState KVXLinApplication::presenterState() {
  Utils::LockGuard<Utils::Mutex> l(_activityLock);
  if (!_watch) return Idle;
  return _suspended ? Suspended : Armed;
}

// The caller holds _activityLock. Setting the timer id to 0 also tells
// onPresenterActivityTimeout() that there is nothing left to hand back.
void KVXLinApplication::endWatchLocked() {
  if (_presenterTimer) g_source_remove(_presenterTimer);
  _presenterTimer = 0;
  enableSystemInput(false);
  _watch = false;
  _suspended = false;
}

void KVXLinApplication::onSystemInputEvent() {
  {
    Utils::LockGuard<Utils::Mutex> l(_activityLock);
    // Stored before the call below and on each event, also while control is already suspended: the
    // timer measures the quiet period from here.
    _lastLocalInput = _clock();
  }
  presenterActivity(PresenterInput);
}

void KVXLinApplication::presenterActivity(int flag) {
  if (flag == RemoteControlGranted) {
    Utils::LockGuard<Utils::Mutex> l(_activityLock);
    enableSystemInput(true);
    _watch = true;
    _suspended = false;
    return;
  }
  if (flag == RemoteControlEnded) {
    Utils::LockGuard<Utils::Mutex> l(_activityLock);
    endWatchLocked();
    return;
  }
  // The presenter's own input matters only while control is granted; the
  // session then decides whether control is taken back (asked without the
  // lock: it may wait for the SDK).
  {
    Utils::LockGuard<Utils::Mutex> l(_activityLock);
    if (!_watch) return;
  }
  boost::shared_ptr<tvrq::meeting::MeetingSession> session = SdkAPI::activeSession();
  tvrq::meeting::MeetingScreenSharingFeature* screen = session ? session->screen() : nullptr;
  const tvrq::types::SessionId director = screen ? screen->getDirectorId() : 0;
  // Control is taken only if this side presents an active share and the director is set and still
  // among the attendees.
  const bool take = screen && screen->isPresenter() && screen->isActive() && director != 0 &&
                    session->attendees()->getAttendee(director) != nullptr;
  Utils::LockGuard<Utils::Mutex> l(_activityLock);
  // The lock was free during the session calls, so the grant may have ended meanwhile.
  if (!_watch) return;
  // There is no director to take control from, so the whole watch ends instead of being suspended.
  if (!take) {
    endWatchLocked();
    return;
  }
  // A running timer means control has already been taken; further input only moves
  // _lastLocalInput.
  if (_presenterTimer) return;
  // From here on remoteInputAllowed() refuses the director's events.
  _suspended = true;
  releaseKeys();
  _presenterTimer =
      g_timeout_add(PresenterCheckMs, reinterpret_cast<GSourceFunc>(&onPresenterTimer), this);
  screen->presenterTakeControl(director);
}

// GLib repeats the timer on TRUE and removes it on FALSE.
int KVXLinApplication::onPresenterTimer(void* self) {
  return static_cast<KVXLinApplication*>(self)->onPresenterActivityTimeout() ? TRUE : FALSE;
}

bool KVXLinApplication::onPresenterActivityTimeout() {
  {
    Utils::LockGuard<Utils::Mutex> l(_activityLock);
    // The watch ended and cleared the id, so control is not released a second time.
    if (!_presenterTimer) return false;
    // Cut to whole milliseconds: 2000.9 ms count as 2000 and keep the timer running, 2001 ms end
    // it. With a check every 500 ms control returns roughly 2 to 2.5 seconds after the last input.
    const int64_t quietMs = (_clock() - _lastLocalInput) / 1000000;
    if (quietMs * 1000000 <= PresenterQuietNs) return true;
    // Returning false makes GLib destroy the source, so its id must not remain here for a later
    // g_source_remove().
    _presenterTimer = 0;
    _suspended = false;
  }
  boost::shared_ptr<tvrq::meeting::MeetingSession> session = SdkAPI::session();
  if (session) session->screen()->presenterReleaseControl(session->screen()->getDirectorId());
  return false;
}

void KVXLinApplication::OnscreenSharingPresentingWillStop() {
  presenterActivity(RemoteControlEnded);
}

void KVXLinApplication::OnscreenSharingDirectorPromoteStatus(SessionId, SessionId,
                                                             unsigned status) {
  // Status 2 starts the watch and 4 ends it; other values change nothing.
  if (status == 2)
    presenterActivity(RemoteControlGranted);
  else if (status == 4)
    presenterActivity(RemoteControlEnded);
}

// ---- the clipboard ----

tvrq::types::SessionId KVXLinApplication::clipboardPeer() {
  boost::shared_ptr<tvrq::meeting::MeetingSession> session = SdkAPI::session();
  if (!session) return 0;
  tvrq::meeting::MeetingScreenSharingFeature* screen = session->screen();
  // Without an active, unpaused share and a director there is no peer, and 0 says so to the
  // callers.
  if (!screen->isActive() || screen->isPaused() || screen->getDirectorId() == 0) return 0;
  if (screen->isPresenter()) return screen->getDirectorId();
  if (screen->isDirector()) return screen->getPresenterId();
  return 0;
}

int KVXLinApplication::onClipboardTimeout(void* self) {
  KVXLinApplication* app = static_cast<KVXLinApplication*>(self);
  // The first tick only fetches the clipboard object; text is requested from the second tick on,
  // about a second after construction.
  if (!app->_clipboard) {
    app->_clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    return TRUE;
  }
  // The request is asynchronous: the text arrives in the callback, which gets null when the
  // clipboard holds no text.
  gtk_clipboard_request_text(
      app->_clipboard,
      [](GtkClipboard*, const gchar* text, gpointer data) {
        static_cast<KVXLinApplication*>(data)->onClipboardTextReceived(text);
      },
      app);
  return TRUE;
}

void KVXLinApplication::onClipboardTextReceived(const char* text) {
  {
    Utils::LockGuard<Utils::Mutex> l(_clipboardLock);
    if (!text) {
      // Forgetting the text lets the same text count as new when it is copied again later.
      _lastClipboard.clear();
      return;
    }
    if (_lastClipboard == text) return;
    // Remembered even while sharing is off, so turning it on does not by itself announce text
    // copied earlier.
    _lastClipboard = text;
  }
  // Offered to the peer only while the user allows clipboard sharing.
  if (!isClipboardSharingActive()) return;
  const tvrq::types::SessionId peer = clipboardPeer();
  if (!peer) return;
  boost::shared_ptr<tvrq::meeting::MeetingSession> session = SdkAPI::session();
  if (session) session->screen()->directorClipboardData(peer);
}

// Returns 1 after appending the text without a closing zero byte, or 0 with data left untouched.
int KVXLinApplication::getClipboard(std::vector<unsigned char>& data, std::vector<unsigned char>&) {
  if (!isClipboardSharingActive() || !clipboardPeer()) return 0;
  Utils::LockGuard<Utils::Mutex> l(_clipboardLock);
  if (_lastClipboard.empty()) return 0;
  data.insert(data.end(), _lastClipboard.begin(), _lastClipboard.end());
  return 1;
}

void KVXLinApplication::setClipboard(int, const std::vector<unsigned char>& data,
                                     const std::vector<unsigned char>&) {
  if (!isClipboardSharingActive() || !clipboardPeer()) return;
  // The text ends at the first zero byte, if there is one: the bytes of "ab", a zero and "cd" give
  // "ab".
  const std::string text(data.begin(), std::find(data.begin(), data.end(), 0));
  // GTK belongs to the main thread, so the text is copied into the task.
  os::post_to_main_thread([this, text] {
    // Still null before the first clipboard tick; the text is dropped then.
    if (_clipboard)
      gtk_clipboard_set_text(_clipboard, text.c_str(), static_cast<gint>(text.size()));
  });
}

} // namespace kvx
