#pragma once

// Millisecond timer on an io_context, one-shot or periodic. Reference-counted:
// a pending expiry holds a reference, so the timer outlives its owner until
// the expiry handler has run. Callbacks run on the loop thread and may
// restart or stop their own timer.

#include "Exception/RefObj.h"

#include <boost/function.hpp>

#include <memory>

namespace boost {
namespace asio {
class io_context;
}
namespace system {
class error_code;
}
} // namespace boost

namespace ASIO {

class Timer : public RefObj {
public:
  explicit Timer(boost::asio::io_context& ctx);
  ~Timer() override;

  // Periodic: fn every ms milliseconds, counted from the end of the previous call.
  void start(unsigned ms, const boost::function<void()>& fn);
  // fn once, ms milliseconds from now.
  void oneShot(unsigned ms, const boost::function<void()>& fn);
  // Cancels and releases the callback; safe inside the callback and when inactive.
  void stop();
  // The expiry handler.
  void iosOnTick(const boost::system::error_code& ec);

  bool isActive() const { return m_active; }
  unsigned period() const { return m_period; }

  // Fire and forget: fn once after ms milliseconds; the timer frees itself.
  static void SetTimeout(boost::asio::io_context& ctx, unsigned ms,
                         const boost::function<void()>& fn);

private:
  struct Impl;

  void arm(unsigned ms);
  void cancelWait();
  void onWait(unsigned generation, const boost::system::error_code& ec);

  boost::function<void()> m_callback;
  std::unique_ptr<Impl> m_impl;
  unsigned m_period;
  bool m_active;
  // Every arm or cancel starts a new generation; an expiry of an older one,
  // already queued when it was superseded, is ignored like a cancelled wait.
  unsigned m_generation;
};

} // namespace ASIO
