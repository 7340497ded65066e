#pragma once

// Waiting on an event loop from the test thread without a sleep: letting it
// go round, passing a marker timer. Loop is an ASIO::EventLoop or anything
// with its ioService().

#include "support/Wait.h"

#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <memory>

namespace testsupport {

// Lets the loop go round `turns` times: what was queued on it (and what those
// handlers queue in turn, and socket events the kernel already holds) has run
// when it returns. A check that nothing more happened follows this instead of
// a sleep.
template <class Loop> void loopTurns(Loop& loop, int turns = 3) {
  for (int i = 0; i < turns; ++i)
    onLoop(loop, [] { return 0; });
}

// Waits for a marker timer armed now on the loop for `time`, then lets the
// loop go round. The loop runs expiries in deadline order (timers of another
// clock due by then run in the same batch), so every timer due before the
// marker, a stray tick included, has run when this returns: a check that a
// timer did not fire follows this instead of a sleep. False if the marker
// did not run within `limit` after its time.
template <class Loop>
bool passMarker(Loop& loop, std::chrono::milliseconds time,
                std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto fired = std::make_shared<std::atomic<bool>>(false);
  auto marker = std::make_shared<boost::asio::steady_timer>(loop.ioService());
  onLoop(loop, [&] {
    marker->expires_after(time);
    marker->async_wait([fired, marker](const boost::system::error_code&) { *fired = true; });
    return 0;
  });
  if (!waitFor([&] { return fired->load(); }, time + limit)) return false;
  loopTurns(loop);
  return true;
}

} // namespace testsupport
