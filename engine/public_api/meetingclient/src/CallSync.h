#pragma once

// Runs one function on the SDK's I/O context and lets the calling thread wait
// for its answer, at most for a limit. On the I/O thread itself (inside its
// run loop, nested loops included) the function runs at once, so work there
// never waits on itself. Everything happens in the constructor; afterwards
// the object is a record: `received` is true only when the function ran to
// its end within the limit without throwing, and `value` then holds its
// answer (otherwise the value-initialised T).
//
// The queued job alone owns the promise: a job that throws stores the
// exception and a job destroyed unrun (its io_context destroyed) breaks the
// promise, so in both cases the waiter wakes at once with `received` false
// instead of sitting out its limit. A job that runs after its waiter gave up
// touches only its own copy of the function and its shared result state.

#include <boost/chrono/duration.hpp>
#include <boost/function.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/future.hpp>

#include <cstddef>
#include <exception>
#include <utility>

namespace boost {
namespace asio {
class io_context;
}
} // namespace boost

namespace tvrq {
namespace call {
namespace detail {

// Whether the calling thread is inside `io`'s run loop.
bool runningIn(boost::asio::io_context& io);
// Queues `job` on `io` behind the work already there.
void queue(boost::asio::io_context& io, boost::function<void()> job);
// How many jobs were queued so far in the process (a test waits on it to
// know that a job sits in its queue).
size_t jobsQueued();

// Fulfils the promise the job owns with the function's answer.
template <class T> struct Fulfil {
  static void run(boost::promise<T>& p, const boost::function<T()>& fn) { p.set_value(fn()); }
};
template <> struct Fulfil<void> {
  static void run(boost::promise<void>& p, const boost::function<void()>& fn) {
    fn();
    p.set_value();
  }
};

// Hands a job to the I/O context and waits for its answer; true (and the
// answer in `out` for non-void T) when it came in time.
template <class T, class Out>
bool queueAndWait(boost::asio::io_context& io, boost::function<T()> fn,
                  boost::chrono::seconds limit, Out store) {
  auto promise = boost::make_shared<boost::promise<T>>();
  boost::unique_future<T> future = promise->get_future();
  // Moved into the job: the waiter keeps only the future.
  queue(io, [promise = std::move(promise), fn]() {
    try {
      Fulfil<T>::run(*promise, fn);
    } catch (...) {
      // The waiter learns at once that no answer comes; the error itself
      // still leaves the job for the loop that runs it.
      promise->set_exception(boost::current_exception());
      throw;
    }
  });
  future.wait_until(boost::chrono::steady_clock::now() + limit);
  if (!future.is_ready() || future.has_exception()) return false;
  store(future);
  return true;
}

} // namespace detail

template <class T> class sync {
public:
  sync(boost::asio::io_context* io, boost::function<T()> fn, boost::chrono::seconds limit)
      : value(), received(false) {
    if (!io) return;
    if (detail::runningIn(*io)) {
      value = fn();
      received = true;
      return;
    }
    received = detail::queueAndWait<T>(*io, std::move(fn), limit,
                                       [this](boost::unique_future<T>& f) { value = f.get(); });
  }

  T value;
  bool received;
};

template <> class sync<void> {
public:
  sync(boost::asio::io_context* io, boost::function<void()> fn, boost::chrono::seconds limit)
      : received(false) {
    if (!io) return;
    if (detail::runningIn(*io)) {
      fn();
      received = true;
      return;
    }
    received = detail::queueAndWait<void>(*io, std::move(fn), limit,
                                          [](boost::unique_future<void>& f) { f.get(); });
  }

  bool received;
};

} // namespace call
} // namespace tvrq
