#pragma once

// Waiting helpers shared by the suites that drive event loops from the test
// thread.

#include <boost/asio/post.hpp>

#include <chrono>
#include <functional>
#include <future>

namespace testsupport {

// Polls pred every 2 ms until it holds or the time is up; the last check
// decides, so a condition that became true just at the deadline counts.
bool waitFor(const std::function<bool()>& pred,
             std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Runs fn on the loop's thread and waits for its result. Loop is an
// ASIO::EventLoop or anything with its ioService().
template <class Loop, class Fn> auto onLoop(Loop& loop, Fn fn) -> decltype(fn()) {
  std::packaged_task<decltype(fn())()> task(std::move(fn));
  auto result = task.get_future();
  boost::asio::post(loop.ioService(), [&task] { task(); });
  return result.get();
}

} // namespace testsupport
