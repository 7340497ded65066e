/*
 * Carries calls to the GTK main thread. One lazily made factory hands out dispatcher objects, and
 * each of these posts a copy of the call it is given.
 */
#include "ThreadDispatcher.h"

#include "Log/Log.h"
#include "Mootline/Posting.h"
#include "Utils/ThreadAffinity.h"

void LinThreadDispatcher::dispatchCall(const boost::function<void()>& call) {
  // The copy owns what the call has bound: the caller's may go at once.
  os::post_to_main_thread(call, nullptr);
}

ThreadDispatcher* ThreadDispatcher::s_Instance = nullptr;

ThreadDispatcher::ThreadDispatcher() {
  VXLOG(Log::MA1, "ThreadDispatcher::ThreadDispatcher()");
}

ThreadDispatcher::~ThreadDispatcher() {
  VXLOG(Log::MA1, "ThreadDispatcher::~ThreadDispatcher()");
}

ThreadDispatcher* ThreadDispatcher::instance() {
  VX_DCHECK_ON(Utils::mainThread);
  if (!s_Instance) s_Instance = new ThreadDispatcher;
  return s_Instance;
}

void ThreadDispatcher::release() {
  delete s_Instance;
  s_Instance = nullptr;
}

// Each call makes a new object that the caller must delete or pass on. A later release() of the
// factory leaves it alone.
IThreadDispatcher* ThreadDispatcher::dispatcher() {
  VX_DCHECK_ON(Utils::mainThread);
  return new LinThreadDispatcher;
}
