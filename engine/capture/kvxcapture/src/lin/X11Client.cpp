#include "lin/X11Client.h"

#include "Log/Log.h"
#include "Log/Logger.h"
#include "Utils/HRClock.h"
#include "Utils/ThreadAffinity.h"
#include "lin/X11ErrorHandler.h"

#include <boost/thread/thread.hpp>
#include <boost/thread/tss.hpp>

#include <X11/Xlib.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>

namespace {

// Released, never deleted, when the thread ends.
void keepClient(X11Client*) {}
boost::thread_specific_ptr<X11Client> s_currentThreadClient(keepClient);

uint64_t defaultClock() {
  return Utils::HRClock::msec64();
}

} // namespace

uint64_t (*X11Client::s_msecClock)() = defaultClock;

X11Client::X11Client(const char* threadName) : name(threadName ? threadName : "X11") {
  VXLOG(Log::MA1, "X11Client[%p]::X11Client()", static_cast<void*>(this));
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
    VXLOG(Log::FLT, "Can't create pipe for X11 events ...");
  } else {
    m_wakeRead = fds[0];
    m_wakeWrite = fds[1];
  }
}

X11Client::~X11Client() {
  if (m_wakeRead >= 0) close(m_wakeRead);
  if (m_wakeWrite >= 0) close(m_wakeWrite);
  VXLOG(Log::MA1, "X11Client[%p]::~X11Client()", static_cast<void*>(this));
  m_calls.clear();
  // A thread still running holds a reference to us, so it has ended or is
  // ending; it is not joined here.
  if (m_thread && m_thread->joinable()) m_thread->detach();
  m_thread.reset();
}

X11Client* X11Client::currentThreadClient() {
  return s_currentThreadClient.get();
}

void X11Client::onOwnThread(const char* member) const {
#ifndef NDEBUG
  if (s_currentThreadClient.get() != this) Utils::affinityBreach(member, __FILE__, __LINE__);
#else
  (void)member;
#endif
}

void X11Client::start() {
  // A client started again after stop() waits for its new connection.
  {
    Utils::LockGuard<Utils::Mutex> lock(m_startLock);
    m_started = false;
    m_finished = false;
  }
  m_startCond.notify_all();
  running = true;
  addRef(); // the thread's, released when its body ends
  try {
    m_thread = std::make_shared<boost::thread>([this] { threadBody(); });
  } catch (...) {
    release();
    throw;
  }
}

bool X11Client::wait4Start() {
  Utils::UniqueLock<Utils::Mutex> lock(m_startLock);
  m_startCond.wait(lock, [this]() VX_REQUIRES(m_startLock) { return m_started || m_finished; });
  return m_started;
}

void X11Client::stop() {
  running = false;
  doWakeUpX11();
}

void X11Client::join() {
  if (m_thread && m_thread->joinable()) m_thread->join();
}

bool X11Client::isConnected() {
  Utils::LockGuard<Utils::Mutex> lock(displayLock);
  return display != nullptr;
}

bool X11Client::isFinished() {
  Utils::LockGuard<Utils::Mutex> lock(m_startLock);
  return m_finished;
}

void X11Client::postCall(const boost::function<void()>& fn) {
  bool wasEmpty = false;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_callsLock);
    wasEmpty = m_calls.empty();
    m_calls.push_back(fn);
  }
  // The thread runs calls until the list is empty before it waits again, so
  // only a post to an empty list needs to wake it.
  if (wasEmpty) doWakeUpX11();
}

void X11Client::doWakeUpX11() {
  const char w = 'w';
  if (m_wakeWrite < 0 || write(m_wakeWrite, &w, 1) != 1)
    VXLOG(Log::FLT, "XClient::doWakeUpX11 fail to write into X11 FD");
}

void X11Client::doSetAlarm(uint32_t ms) {
  if (alarmMs >= 0)
    VXLOG(Log::PNC, "Set new alaram but we already have alarm with %i remain ms", alarmMs);
  alarmMs = static_cast<int32_t>(ms);
  alarmStart = static_cast<uint32_t>(s_msecClock());
}

void X11Client::threadBody() {
  x11Main();
  {
    Utils::LockGuard<Utils::Mutex> lock(m_startLock);
    m_finished = true;
  }
  m_startCond.notify_all();
  release();
}

void X11Client::runPostedCalls() {
  // The calls queued so far are taken in one go: a poster that keeps adding
  // does not fight the thread for the lock once per call. Order is kept.
  std::list<boost::function<void()>> batch;
  for (;;) {
    {
      Utils::LockGuard<Utils::Mutex> lock(m_callsLock);
      if (m_calls.empty()) return;
      batch.swap(m_calls);
    }
    for (boost::function<void()>& fn : batch) {
      try {
        fn();
      } catch (const std::exception& e) {
        VXLOG(Log::FLT, "Exception in X11 message loop PostCall handler: %s", e.what());
      }
      serveQueuedEvents();
    }
    batch.clear();
  }
}

// Dispatches what the connection has queued; false when the server is gone.
bool X11Client::serveEvents() {
  for (;;) {
    XEvent event;
    {
      Utils::LockGuard<Utils::Mutex> lock(displayLock);
      if (!display || X11ErrorHandler::isDead(display)) return false;
      if (XPending(display) <= 0) return !X11ErrorHandler::isDead(display);
      XNextEvent(display, &event);
    }
    onX11Event(&event);
  }
}

// Dispatches the events Xlib read while a call's requests went out, without
// reading more. A run of calls that each send a request (every injected key
// comes back as an input event) would otherwise pile them up in Xlib's queue,
// one allocation each, until the run ends.
void X11Client::serveQueuedEvents() {
  for (;;) {
    XEvent event;
    {
      Utils::LockGuard<Utils::Mutex> lock(displayLock);
      if (!display || X11ErrorHandler::isDead(display) || XQLength(display) <= 0) return;
      XNextEvent(display, &event);
    }
    onX11Event(&event);
  }
}

void X11Client::closeDisplay() {
  Utils::LockGuard<Utils::Mutex> lock(displayLock);
  if (!display) return;
  XCloseDisplay(display);
  X11ErrorHandler::forget(display);
  display = nullptr;
}

void X11Client::abandonDisplay() {
  Utils::LockGuard<Utils::Mutex> lock(displayLock);
  if (!display) return;
  X11ErrorHandler::abandon(display);
  display = nullptr;
}

// The server is gone: drop the connection first so that nobody talks to it
// any more, tell the subclass, and serve posted calls until stop().
void X11Client::disconnect() {
  abandonDisplay();
  onX11Disconnecting();
  alarmMs = -1;
  while (running) {
    pollfd p = {m_wakeRead, POLLIN, 0};
    int rc = poll(&p, 1, -1);
    if (rc < 0 && errno != EINTR) break;
    char buf[64];
    while (read(m_wakeRead, buf, sizeof(buf)) > 0) {
    }
    runPostedCalls();
  }
  runPostedCalls();
}

void X11Client::x11Main() {
  Log::Logger::setThreadName(name.c_str());
  s_currentThreadClient.reset(this);

  const char* target = std::getenv("VX_CAPTURE_DISPLAY");
  VXLOG(Log::INF, "Try connect to X11 server [%s] for capture ...", target ? target : "DEFAULT");
  int fd = -1;
  {
    Utils::LockGuard<Utils::Mutex> lock(displayLock);
    display = XOpenDisplay(target);
    if (display) {
      X11ErrorHandler::adopt(display);
      screen = DefaultScreen(display);
      root = RootWindow(display, screen);
      fd = ConnectionNumber(display);
    }
  }
  if (fd < 0) {
    VXLOG(Log::FLT, "Can't open display");
    s_currentThreadClient.release();
    return;
  }
  VXLOG(Log::DBG, "X11 Connection FD #%i", fd);
  onX11Connected();
  {
    Utils::LockGuard<Utils::Mutex> lock(m_startLock);
    m_started = true;
  }
  m_startCond.notify_all();

  bool lost = false;
  while (running) {
    int timeout = -1;
    if (alarmMs >= 0) {
      const uint32_t now = static_cast<uint32_t>(s_msecClock());
      const int32_t elapsed = static_cast<int32_t>(now - alarmStart);
      if (elapsed < alarmMs) {
        alarmMs -= elapsed;
        alarmStart = now;
        timeout = alarmMs;
      } else {
        alarmMs = -1;
        onAlarm();
        timeout = alarmMs;
      }
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {m_wakeRead, POLLIN, 0}};
    int rc = poll(fds, 2, timeout);
    if (rc < 0 && errno != EINTR) {
      lost = true;
      break;
    }
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
      VXLOG(Log::FLT, "X11 IO Error !!!");
      lost = true;
      break;
    }
    if (fds[1].revents) {
      char buf[64];
      ssize_t n = read(m_wakeRead, buf, sizeof(buf));
      if (n == 64) VXLOG(Log::WRN, "Reading 64 bytes (full buff) - remain more ?");
    }
    runPostedCalls();
    if (!serveEvents()) {
      VXLOG(Log::FLT, "X11 IO Error !!!");
      lost = true;
      break;
    }
  }

  if (lost) {
    disconnect();
  } else {
    onX11Disconnecting();
    closeDisplay();
  }
  s_currentThreadClient.release();
  VXLOG(Log::DBG, "FINISHED");
}
