/*
 * Moves a thread to the SCHED_FIFO real-time policy at the lowest, middle or highest level the
 * system reports. Both public functions pass a native handle to setPriority, which logs and
 * returns false when the level is unknown or the change is refused.
 */
#include "Utils/functions.h"

#include "Log/Log.h"

#include <boost/thread/thread.hpp>

#include <pthread.h>
#include <sched.h>

namespace Utils {

static bool setPriority(pthread_t t, ThreadPriority p) {
  int lo = sched_get_priority_min(SCHED_FIFO);
  int hi = sched_get_priority_max(SCHED_FIFO);
  sched_param sp{};
  switch (p) {
  case ThreadPriorityLow:
    sp.sched_priority = lo;
    break;
  case ThreadPriorityMiddle:
    // Linux reports 1 to 99, which gives 50.
    sp.sched_priority = (lo + hi) / 2;
    break;
  case ThreadPriorityHigh:
    sp.sched_priority = hi;
    break;
  default:
    VXLOG(Log::WRN, "setThreadPriotity: unknown priority %i", int(p));
    return false;
  }
  int err = pthread_setschedparam(t, SCHED_FIFO, &sp);
  if (err) {
    // Unprivileged users may not use real-time scheduling: keep the default.
    VXLOG(Log::FLT, "Can't set setThreadPriotity: %i", err);
    return false;
  }
  return true;
}

bool setThreadPriotity(boost::thread& t, ThreadPriority p) {
  return setPriority(t.native_handle(), p);
}

bool setCurrentThreadPriotity(ThreadPriority p) {
  return setPriority(pthread_self(), p);
}

} // namespace Utils
