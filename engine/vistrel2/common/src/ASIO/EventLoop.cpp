/*
 * Drives one io_context from doLoop(), which goes back into run() after a handler throws and
 * leaves once m_running is false or, without an idle holder, once the work runs out. With an idle
 * holder, a 60 s timer re-arms itself so that run() has something to wait for.
 */
#include "ASIO/EventLoop.h"

#include "Exception/Exception.h"
#include "Log/Log.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>

namespace ASIO {

struct EventLoop::IdleTimer {
  explicit IdleTimer(boost::asio::io_context& ctx) : timer(ctx) {}
  boost::asio::steady_timer timer;
};

EventLoop::EventLoop(bool idleHolder)
    : m_ioService(new boost::asio::io_context()), m_running(true), m_idleHolder(idleHolder),
      m_idleTimer(new IdleTimer(*m_ioService)) {}

EventLoop::~EventLoop() {
  // The timer unregisters from its context when destroyed, so the context must still exist here.
  m_idleTimer.reset();
  m_ioService.reset();
}

void EventLoop::setupIdleHolder() {
  if (!m_running.load() || !m_idleHolder) return;
  VXLOG(Log::DBG, "EventLoop::setupIdleHolder ...");
  m_idleTimer->timer.expires_after(std::chrono::seconds(60));
  m_idleTimer->timer.async_wait([this](const boost::system::error_code&) { setupIdleHolder(); });
}

void EventLoop::doLoop() {
  // Armed once, outside the loop: a wait still pending when a handler throws stays in the context.
  if (m_idleHolder) setupIdleHolder();
  while (m_running.load()) {
    try {
      VXLOG(Log::DBG, "m_ioService.run ...");
      // Once run() has returned for lack of work or a stop, it would return immediately until the
      // context is restarted.
      m_ioService->restart();
      // stopLoop() may have stopped the context just before the restart above:
      // look at the flag again so that the stop is not lost.
      if (!m_running.load()) break;
      m_ioService->run();
      if (!m_idleHolder) {
        VXLOG(Log::DBG, "All tasks completed for EventLoop");
        break;
      }
      if (m_running.load())
        VXLOG(Log::PNC, "All tasks completed for EventLoop, idle holder lost ?");
    } catch (const Exception& e) {
      VXLOG(Log::FLT, "%s in EventLoop::doLoop() - %s", e.name(), e.what());
    } catch (const std::exception& e) {
      VXLOG(Log::FLT, "Error in EventLoop::doLoop() - %s", e.what());
    }
  }
}

bool EventLoop::runsHere() const {
  return m_ioService->get_executor().running_in_this_thread() || m_ioService->stopped();
}

void EventLoop::stopLoop() {
  // The flag goes first: with the context stopped first, doLoop() could restart it, still read
  // true and block in run() again.
  m_running.store(false);
  m_ioService->stop();
}

bool EventLoop::safePoll(bool restart) {
  if (restart) m_ioService->restart();
  try {
    return m_ioService->poll() > 0;
  } catch (const std::exception& e) {
    VXLOG(Log::FLT, "Unhandled exception in IO Service: %s", e.what());
    // The handler that threw did run, so this counts as work done.
    return true;
  }
}

void EventLoop::safeRunOne(bool restart) {
  if (restart) m_ioService->restart();
  try {
    m_ioService->run_one();
  } catch (const std::exception& e) {
    VXLOG(Log::FLT, "Unhandled exception in IO Service: %s", e.what());
  }
}

} // namespace ASIO
