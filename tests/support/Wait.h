#pragma once

// Waiting helpers shared by the suites that drive event loops from the test
// thread.

#include <chrono>
#include <functional>
#include <optional>
#include <type_traits>

namespace boost {
namespace asio {
class io_context;
}
} // namespace boost

namespace testsupport {

// Polls pred every 2 ms until it holds or the time is up; the last check
// decides, so a condition that became true just at the deadline counts.
bool waitFor(const std::function<bool()>& pred,
             std::chrono::milliseconds timeout = std::chrono::seconds(20));

namespace detail {
// Runs call(fn) on the loop's thread and returns once it has; what it throws
// is thrown here. One compiled body serves every onLoop call site: a
// packaged task and an asio post per lambda made each site cost a second of
// compile time.
void runOnLoop(boost::asio::io_context& io, void (*call)(void*), void* fn);
} // namespace detail

// Runs fn on the loop's thread and waits for its result. Loop is an
// ASIO::EventLoop or anything with its ioService().
template <class Loop, class Fn> auto onLoop(Loop& loop, Fn fn) -> decltype(fn()) {
  using R = decltype(fn());
  if constexpr (std::is_void_v<R>) {
    detail::runOnLoop(
        loop.ioService(), [](void* f) { (*static_cast<Fn*>(f))(); }, &fn);
  } else if constexpr (std::is_lvalue_reference_v<R>) {
    struct Call {
      Fn& fn;
      std::remove_reference_t<R>* result = nullptr;
    } call{fn};
    detail::runOnLoop(
        loop.ioService(),
        [](void* c) {
          auto& self = *static_cast<Call*>(c);
          self.result = &self.fn();
        },
        &call);
    return *call.result;
  } else {
    struct Call {
      Fn& fn;
      std::optional<R> result;
    } call{fn, std::nullopt};
    detail::runOnLoop(
        loop.ioService(),
        [](void* c) {
          auto& self = *static_cast<Call*>(c);
          self.result.emplace(self.fn());
        },
        &call);
    return std::move(*call.result);
  }
}

} // namespace testsupport
