#pragma once

// A boost.asio io_context driven by one thread, with a run loop that survives
// exceptions thrown by handlers and, optionally, an idle holder that keeps the
// loop running while it has nothing to do.

#include <atomic>
#include <memory>

namespace boost {
namespace asio {
class io_context;
}
} // namespace boost

namespace ASIO {

class EventLoop {
public:
  explicit EventLoop(bool idleHolder);
  virtual ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Runs the context until stopLoop().
  void doLoop();
  // May be called from any thread: wakes the loop thread and ends doLoop().
  void stopLoop();
  // Runs the ready handlers without blocking; true when at least one ran.
  bool safePoll(bool restart);
  // Runs at most one handler, blocking until one is ready.
  void safeRunOne(bool restart);
  // Keeps one 60 s wait pending so that run() never runs out of work.
  void setupIdleHolder();

  boost::asio::io_context& ioService() { return *m_ioService; }
  bool isRunning() const { return m_running.load(); }
  // True on the thread that runs the loop's handlers, and on any thread
  // once the loop is stopped (VX_DCHECK_ON).
  virtual bool runsHere() const;

private:
  struct IdleTimer;

  // Declared before the idle timer: the timer must go first.
  std::unique_ptr<boost::asio::io_context> m_ioService;
  std::atomic<bool> m_running;
  const bool m_idleHolder;
  std::unique_ptr<IdleTimer> m_idleTimer;
};

} // namespace ASIO
