#pragma once

// Task threads of the screen-sharing streams: an ordered queue of functions
// that one thread runs in posting order. ATaskThread is the queue; how the
// running thread is woken is the subclass's. StdTaskThread runs the queue on
// a named thread of its own, DCTaskThread on the desktop-capture thread, so
// that encoding follows a capture on the same thread.

#include "Exception/RefObj.h"
#include "Utils/AnnotatedMutex.h"

#include <boost/function.hpp>

#include <deque>
#include <memory>
#include <string>

namespace boost {
class thread;
}

namespace Vistrel {

// A two-party barrier: the caller of doSync and the task it queued. The
// barrier also opens when the queued task is dropped without running, so a
// caller never waits for a task that will not come.
class SyncTask : public RefObj {
public:
  SyncTask();
  ~SyncTask() override;

  // Waits until the other party arrives; false when it was dropped instead.
  // `alive` (may be empty) is asked between waits of `pollMs`: false ends
  // the wait with false.
  bool wait(const boost::function<bool()>& alive = boost::function<bool()>(), unsigned pollMs = 50);
  // The other party: arrived (ran) or abandoned (dropped unrun).
  void arrive();
  void abandon();

private:
  Utils::Mutex m_mutex;
  Utils::ConditionVariable m_cond;
  int m_count VX_GUARDED_BY(m_mutex) = 2;
  unsigned m_generation VX_GUARDED_BY(m_mutex) = 0;
  bool m_abandoned VX_GUARDED_BY(m_mutex) = false;
};

class ATaskThread : public RefObj {
public:
  typedef boost::function<void()> Task;

  ATaskThread();
  ~ATaskThread() override;

  // Any thread. A task added to an empty queue calls locked_onFirstTaskAdded;
  // when that throws, the task is taken out again and the exception goes to
  // the caller. A stopped thread drops the task at once (logged).
  void postTask(const Task& task) VX_EXCLUDES(tasksMutex);
  // With tasksMutex held (it is released while each task runs, and held
  // again on return, also when a task throws).
  void locked_processAllTasks() VX_REQUIRES(tasksMutex);
  void unlocked_processAllTasks() VX_EXCLUDES(tasksMutex);
  // Returns once every task queued before the call has run. Raises Exception
  // instead of waiting when the queue will not be processed (stopped, never
  // started, or its thread gone); never call it on the task thread itself.
  void doSync();

  bool isEnabled();
  size_t queuedCount();

protected:
  // Called when a task is added to an empty queue.
  virtual void locked_onFirstTaskAdded() VX_REQUIRES(tasksMutex) = 0;
  // Whether the queue will still be processed (doSync asks it while it
  // waits); called without the lock.
  virtual bool willProcess() { return true; }

  Utils::Mutex tasksMutex;
  bool enabled VX_GUARDED_BY(tasksMutex) = true;
  std::deque<Task> tasks VX_GUARDED_BY(tasksMutex);
};

class StdTaskThread : public ATaskThread {
public:
  explicit StdTaskThread(const char* name);
  ~StdTaskThread() override;

  // Raises boost::thread_resource_error when no thread can be made.
  void start();
  // Stops processing; queued tasks are dropped. join: waits for the thread
  // (raises boost's deadlock error on the thread itself).
  void stop(bool join);
  void wait();
  const std::string& threadName() const { return m_threadName; }

protected:
  void locked_onFirstTaskAdded() override VX_REQUIRES(tasksMutex);
  bool willProcess() override;

private:
  void run();
  void joinThread();

  std::string m_threadName;
  Utils::ConditionVariable m_wakeUp;
  std::shared_ptr<boost::thread> m_thread VX_GUARDED_BY(tasksMutex);
  bool m_started VX_GUARDED_BY(tasksMutex) = false;
  bool m_finished VX_GUARDED_BY(tasksMutex) = false;
};

// Runs its queue on the process's desktop-capture thread, between captures.
class DCTaskThread : public ATaskThread {
public:
  DCTaskThread();
  ~DCTaskThread() override;

protected:
  // Throws std::runtime_error when no capture thread exists.
  void locked_onFirstTaskAdded() override VX_REQUIRES(tasksMutex);
  bool willProcess() override;
};

} // namespace Vistrel
