#include "support/Wait.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace testsupport {

bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void detail::runOnLoop(boost::asio::io_context& io, void (*call)(void*), void* fn) {
  std::mutex mutex;
  std::condition_variable cv;
  bool ran = false;
  std::exception_ptr error;
  boost::asio::post(io, [&, call, fn] {
    try {
      call(fn);
    } catch (...) {
      error = std::current_exception();
    }
    // Notified under the lock: the waiter cannot return (and take these
    // locals away) before this handler is done with them.
    std::lock_guard<std::mutex> lock(mutex);
    ran = true;
    cv.notify_one();
  });
  std::unique_lock<std::mutex> lock(mutex);
  cv.wait(lock, [&] { return ran; });
  if (error) std::rethrow_exception(error);
}

} // namespace testsupport
