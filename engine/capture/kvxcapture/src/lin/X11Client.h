#pragma once

// An X11 connection of its own, served by a named thread that waits on the
// connection and on a wake-up pipe, dispatches X events, fires a one-shot
// alarm and runs calls posted from other threads. Its thread alone opens and
// closes the connection (under displayLock); any other thread makes its X11
// requests under displayLock.
//
// When the server is lost the thread reports the disconnection to its
// subclass (with the display already closed) and keeps running posted calls,
// without X, until stop().

#include "Exception/RefObj.h"
#include "Utils/ThreadAnnotations.h"
#include "lin/X11Forward.h"

#include <boost/function.hpp>

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace boost {
class thread;
}

class X11Client : public virtual RefObj {
public:
  explicit X11Client(const char* name = nullptr);
  ~X11Client() override;

  virtual void onX11Connected() {}
  virtual void onX11Event(XEvent*) {}
  virtual void onX11Disconnecting() {}
  virtual void onAlarm() {}

  // Throws boost::thread_resource_error when no thread can be made.
  void start();
  // False when the connection could not be made.
  bool wait4Start();
  void stop();
  // Joins the thread; throws boost::thread_resource_error when called on it.
  void join();
  void postCall(const boost::function<void()>& fn);
  void doWakeUpX11();
  // Called on the client's thread.
  void doSetAlarm(uint32_t ms);

  bool isConnected();
  bool isFinished();

  // The client whose thread is running the caller, or null.
  static X11Client* currentThreadClient();
  // Called by `member` on the client's thread, which reads the connection
  // without displayLock (it alone changes it); aborts, in debug builds, on
  // any other thread.
  void onOwnThread(const char* member) const VX_ASSERT_SHARED_CAPABILITY(displayLock);

  // Held for every X11 request off the client's thread, and to open and
  // close the connection.
  Utils::Mutex displayLock;
  Display* display VX_GUARDED_BY(displayLock) = nullptr;
  unsigned long root VX_GUARDED_BY(displayLock) = 0;
  int screen VX_GUARDED_BY(displayLock) = 0;
  std::atomic<bool> running{false};
  int32_t alarmMs = -1;
  uint32_t alarmStart = 0;
  uint32_t period = 1;
  const std::string name;

  // Millisecond clock of the alarm; tests replace it.
  static uint64_t (*s_msecClock)();

private:
  void threadBody();
  void x11Main();
  void runPostedCalls();
  bool serveEvents();
  void serveQueuedEvents();
  void closeDisplay();
  void abandonDisplay();
  void disconnect();

  std::shared_ptr<boost::thread> m_thread;
  Utils::Mutex m_startLock;
  Utils::ConditionVariable m_startCond;
  bool m_started VX_GUARDED_BY(m_startLock) = false;
  bool m_finished VX_GUARDED_BY(m_startLock) = false;
  int m_wakeRead = -1;
  int m_wakeWrite = -1;
  Utils::Mutex m_callsLock;
  std::list<boost::function<void()>> m_calls VX_GUARDED_BY(m_callsLock);
};
