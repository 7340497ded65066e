#include "ASIO/Timer.h"

#include "Log/Log.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>

namespace ASIO {

namespace {
void doNothing() {}
} // namespace

struct Timer::Impl {
  explicit Impl(boost::asio::io_context& ctx) : timer(ctx) {}
  boost::asio::steady_timer timer;
};

Timer::Timer(boost::asio::io_context& ctx)
    : m_impl(new Impl(ctx)), m_period(0), m_active(false), m_generation(0) {}

Timer::~Timer() {
  boost::system::error_code ec;
  m_impl->timer.cancel(ec);
}

void Timer::cancelWait() {
  ++m_generation;
  if (m_active) {
    boost::system::error_code ec;
    m_impl->timer.cancel(ec);
    m_active = false;
  }
}

void Timer::arm(unsigned ms) {
  unsigned generation = ++m_generation;
  m_active = true;
  m_impl->timer.expires_after(std::chrono::milliseconds(ms));
  RefObj::Ptr<Timer> self(this);
  m_impl->timer.async_wait(
      [self, generation](const boost::system::error_code& ec) { self->onWait(generation, ec); });
}

void Timer::start(unsigned ms, const boost::function<void()>& fn) {
  m_callback = fn;
  cancelWait();
  m_period = ms;
  arm(ms);
}

void Timer::oneShot(unsigned ms, const boost::function<void()>& fn) {
  m_callback = fn;
  cancelWait();
  m_period = 0;
  arm(ms);
}

void Timer::stop() {
  m_callback = doNothing;
  m_period = 0;
  cancelWait();
}

void Timer::onWait(unsigned generation, const boost::system::error_code& ec) {
  if (generation != m_generation) return;
  iosOnTick(ec);
}

void Timer::iosOnTick(const boost::system::error_code& ec) {
  if (ec) return;
  m_active = false;
  try {
    // A copy: the callback may replace itself (start, oneShot, stop).
    boost::function<void()> fn = m_callback;
    fn();
  } catch (const std::exception& e) {
    VXLOG(Log::PNC, "Exception in timer callback: %s", e.what());
  }
  if (m_period != 0) {
    arm(m_period);
    return;
  }
  if (!m_active) m_callback = doNothing;
}

void Timer::SetTimeout(boost::asio::io_context& ctx, unsigned ms,
                       const boost::function<void()>& fn) {
  Timer* t = new Timer(ctx);
  t->oneShot(ms, fn);
  t->release();
}

} // namespace ASIO
