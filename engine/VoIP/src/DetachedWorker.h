#pragma once

// A thread that runs one function over a copy of its data and then reports
// its end, and the worker that stops media engines away from the thread
// that let them go (its end unregisters it from the call-line registry
// through the VoIP service's io_context, never on its own thread).

#include "Log/Log.h"
#include "Utils/ThreadAnnotations.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/thread.hpp>

#include <exception>
#include <memory>
#include <set>

namespace kvx {

class MediaEngine;

template <class T> class DetachedWorker : public boost::enable_shared_from_this<DetachedWorker<T>> {
public:
  using Function = boost::function<void(T&)>;

  DetachedWorker() = default;
  DetachedWorker(const DetachedWorker&) = delete;
  DetachedWorker& operator=(const DetachedWorker&) = delete;

  // Joins a thread that still runs; on the worker's own thread (its last
  // reference released there) the thread is detached instead, since a
  // thread cannot wait for itself.
  virtual ~DetachedWorker() {
    if (!m_thread) return;
    if (m_thread->get_id() == boost::this_thread::get_id())
      m_thread->detach();
    else if (m_thread->joinable())
      m_thread->join();
  }

  // Stores the function and a copy of the data, marks the worker running and
  // starts the thread, which keeps the worker alive until it ends. Must own
  // a shared pointer. Raises boost::thread_resource_error when no thread can
  // be started.
  void exec(const Function& fn, const T& data) {
    boost::shared_ptr<DetachedWorker> self = this->shared_from_this();
    // The thread starts by taking the mutex, so it sees the stored function
    // and data, and whoever joins later sees the thread object.
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    m_fn = fn;
    m_data = data;
    m_running = true;
    try {
      // The thread object keeps its function until it is destroyed, and the
      // worker owns the thread object: the reference moves out of the
      // function so that it goes when the thread ends.
      m_thread.reset(new boost::thread([self]() mutable {
        boost::shared_ptr<DetachedWorker> me;
        me.swap(self);
        me->run();
      }));
    } catch (...) {
      m_running = false;
      throw;
    }
  }

  bool isRunning() const {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    return m_running;
  }

  bool hasThread() const {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    return static_cast<bool>(m_thread);
  }

  // Waits for the thread; from the thread itself raises the thread error
  // "boost thread: trying joining itself".
  void join() {
    boost::thread* thread;
    {
      Utils::LockGuard<Utils::Mutex> lock(m_mutex);
      thread = m_thread.get();
    }
    if (thread && thread->joinable()) thread->join();
  }

protected:
  virtual void onDone() {}

private:
  void run() {
    T data;
    Function fn;
    {
      Utils::LockGuard<Utils::Mutex> lock(m_mutex);
      data = m_data;
      fn = m_fn;
    }
    try {
      // An empty function raises boost::bad_function_call ("call to empty
      // boost::function"). Nothing may leave the thread: it would end the
      // process.
      fn(data);
    } catch (const std::exception& e) {
      VXLOG(Log::FLT, "DetachedWorker[%p] failed: %s", static_cast<void*>(this), e.what());
    }
    finish();
  }

  void finish() {
    {
      Utils::LockGuard<Utils::Mutex> lock(m_mutex);
      m_running = false;
    }
    onDone();
  }

  mutable Utils::Mutex m_mutex;
  bool m_running VX_GUARDED_BY(m_mutex) = false;
  Function m_fn VX_GUARDED_BY(m_mutex);
  T m_data VX_GUARDED_BY(m_mutex);
  // Set once by exec under the lock; the destructor reads it last.
  std::unique_ptr<boost::thread> m_thread VX_GUARDED_BY(m_mutex);
};

using MediaEngineSet = std::set<boost::shared_ptr<MediaEngine>>;

class MediaEngineDetachedWorker : public DetachedWorker<MediaEngineSet> {
public:
  ~MediaEngineDetachedWorker() override;

protected:
  // Posts OLCManager::unregisterMediaEngineDetachedWorker(this) to the VoIP
  // service's io_context.
  void onDone() override;
};

} // namespace kvx
