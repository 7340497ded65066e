/*
 * Keeps one closure queue per wrapped thread in a thread-local pointer, which also frees it when
 * the thread ends. Other threads post under the queue's mutex; the owner drains it.
 */
#include "MediaLayer/Thread.h"

#include "Utils/ThreadAnnotations.h"

#include <memory>

namespace vxmedia {
namespace {
thread_local std::unique_ptr<Thread> t_current;
}

Thread* Thread::Current() {
  return t_current.get();
}

void Thread::Post(std::function<void()> task) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  m_queue.push_back(std::move(task));
}

bool Thread::ProcessMessages(int maxMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
  for (;;) {
    std::function<void()> task;
    {
      Utils::LockGuard<Utils::Mutex> lock(m_mutex);
      if (m_quit) return false;
      if (m_queue.empty()) return true;
      task = std::move(m_queue.front());
      m_queue.pop_front();
    }
    // Runs with the mutex released, so a closure may itself call Post() or Quit().
    task();
    // Checked only after a closure, so one runs even when maxMs is 0, and a long one can overrun
    // the limit.
    if (std::chrono::steady_clock::now() >= deadline) return true;
  }
}

void Thread::Quit() {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  m_quit = true;
}

size_t Thread::pending() const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  return m_queue.size();
}

ThreadManager* ThreadManager::Instance() {
  static ThreadManager manager;
  return &manager;
}

Thread* ThreadManager::WrapCurrentThread() {
  if (!t_current) t_current.reset(new Thread);
  return t_current.get();
}

void ThreadManager::UnwrapCurrentThread() {
  t_current.reset();
}

Thread* ThreadManager::CurrentThread() {
  return t_current.get();
}

} // namespace vxmedia
