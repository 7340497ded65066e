/*
 * Keeps the process running when an adopted X11 connection reports an error. Two process-wide
 * handlers look the Display up in the set of adopted ones and pass foreign ones to the handlers
 * installed before. A lost server puts the Display in the dead set, where isDead() finds it until
 * the connection is forgotten, abandoned or adopted anew.
 */
#include "lin/X11ErrorHandler.h"

#include "Log/Log.h"
#include "Utils/AnnotatedMutex.h"

#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <atomic>
#include <mutex>
#include <set>
#include <vector>

#include <unistd.h>

namespace {

// Xlib calls the handlers on whichever thread made the failing request.
Utils::Mutex s_mutex;
std::set<Display*> s_ours VX_GUARDED_BY(s_mutex);
std::set<Display*> s_dead VX_GUARDED_BY(s_mutex);
// Never freed: Xlib cannot free them quietly.
std::vector<Display*> s_abandoned VX_GUARDED_BY(s_mutex);
XErrorHandler s_previousError = nullptr;
XIOErrorHandler s_previousIOError = nullptr;
std::atomic<int> s_lastError{0};

bool isOurs(Display* dpy) {
  Utils::LockGuard<Utils::Mutex> lock(s_mutex);
  return s_ours.count(dpy) != 0;
}

int onError(Display* dpy, XErrorEvent* e) {
  if (!isOurs(dpy)) return s_previousError ? s_previousError(dpy, e) : 0;
  // Recorded before the filter below, so takeLastError() also reports the vanished-window errors
  // that are logged at debug level.
  s_lastError = e->error_code;
  // Windows close while we walk them: those errors are expected.
  if (e->error_code == BadWindow || e->error_code == BadDrawable) {
    VXLOG(Log::DBG, "X11 error %d (request %d) on a vanished window 0x%lx skipped", e->error_code,
          e->request_code, e->resourceid);
  } else if (Log::Logger::isEnabled(Log::WRN)) {
    char text[128] = {0};
    XGetErrorText(dpy, e->error_code, text, sizeof(text) - 1);
    VXLOG(Log::WRN, "X11 error %d [%s] request %d.%d resource 0x%lx", e->error_code, text,
          e->request_code, e->minor_code, e->resourceid);
  }
  return 0;
}

void markDead(Display* dpy) {
  Utils::LockGuard<Utils::Mutex> lock(s_mutex);
  s_dead.insert(dpy);
}

int onIOError(Display* dpy) {
  if (!isOurs(dpy)) return s_previousIOError ? s_previousIOError(dpy) : 0;
  markDead(dpy);
  VXLOG(Log::FLT, "X11 connection to the server lost");
  // Returning does not end the process: Xlib next calls the exit handler that adopt() set for this
  // connection.
  return 0;
}

// Replaces Xlib's exit after the I/O error handler for our connections.
void onIOErrorExit(Display* dpy, void*) {
  markDead(dpy);
}

} // namespace

namespace X11ErrorHandler {

void adopt(Display* dpy) {
  static std::once_flag once;
  std::call_once(once, [] {
    s_previousError = XSetErrorHandler(onError);
    s_previousIOError = XSetIOErrorHandler(onIOError);
  });
  {
    Utils::LockGuard<Utils::Mutex> lock(s_mutex);
    s_ours.insert(dpy);
    // A new Display can get the address of an earlier one, and a stale dead mark must not stick to
    // it.
    s_dead.erase(dpy);
  }
  XSetIOErrorExitHandler(dpy, onIOErrorExit, nullptr);
}

void forget(Display* dpy) {
  Utils::LockGuard<Utils::Mutex> lock(s_mutex);
  s_ours.erase(dpy);
  s_dead.erase(dpy);
}

void abandon(Display* dpy) {
  Utils::LockGuard<Utils::Mutex> lock(s_mutex);
  s_ours.erase(dpy);
  s_dead.erase(dpy);
  s_abandoned.push_back(dpy);
  close(ConnectionNumber(dpy));
}

bool isDead(Display* dpy) {
  Utils::LockGuard<Utils::Mutex> lock(s_mutex);
  return s_dead.count(dpy) != 0;
}

int takeLastError() {
  // One slot serves all adopted connections and a later error overwrites an earlier one. Errors
  // arrive asynchronously, so a caller has to sync after its request before the code means
  // anything.
  return s_lastError.exchange(0);
}

} // namespace X11ErrorHandler
