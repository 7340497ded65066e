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

#include "Utils/ThreadAnnotations.h"

#include <boost/chrono/duration.hpp>
#include <boost/function.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <future>
#include <mutex>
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
  static void run(std::promise<T>& p, const boost::function<T()>& fn) { p.set_value(fn()); }
};
template <> struct Fulfil<void> {
  static void run(std::promise<void>& p, const boost::function<void()>& fn) {
    fn();
    p.set_value();
  }
};

// What the waiter sleeps on: opened by its job once the answer (or the
// error) is in, by the job's end when it is destroyed unrun, or by the
// deadline watch when the limit passes. The sleep itself is untimed: a
// timed kernel wait costs a timer armed and cancelled on every call.
class Gate {
public:
  void open();
  void wait();

private:
  Utils::Mutex m_mutex;
  Utils::ConditionVariable m_cv;
  bool m_open VX_GUARDED_BY(m_mutex) = false;
};

// The gate is opened at the deadline unless the alarm went first.
class Alarm {
public:
  Alarm(const boost::shared_ptr<Gate>& gate, std::chrono::steady_clock::time_point deadline);
  ~Alarm();
  Alarm(const Alarm&) = delete;
  Alarm& operator=(const Alarm&) = delete;

private:
  uint64_t m_ticket;
};

// Hands a job to the I/O context and waits for its answer; true (and the
// answer stored for non-void T) when it came in time.
template <class T, class Out>
bool queueAndWait(boost::asio::io_context& io, boost::function<T()> fn,
                  boost::chrono::seconds limit, Out store) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit.count());
  auto promise = boost::make_shared<std::promise<T>>();
  std::future<T> future = promise->get_future();
  const auto gate = boost::make_shared<Gate>();
  // Opens the gate when the job goes, run or not.
  boost::shared_ptr<void> end(static_cast<void*>(nullptr), [gate](void*) { gate->open(); });
  // Moved into the job: the waiter keeps only the future and the gate.
  queue(io, [promise = std::move(promise), fn, end = std::move(end), gate]() {
    try {
      Fulfil<T>::run(*promise, fn);
    } catch (...) {
      // The waiter learns at once that no answer comes; the error itself
      // still leaves the job for the loop that runs it.
      promise->set_exception(std::current_exception());
      gate->open();
      throw;
    }
    gate->open();
  });
  if (limit.count() > 0) {
    const Alarm alarm(gate, deadline);
    gate->wait();
  }
  if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
  try {
    // An error stored by the job, or the promise broken by a job destroyed
    // unrun, ends up here.
    store(future);
  } catch (...) {
    return false;
  }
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
                                       [this](std::future<T>& f) { value = f.get(); });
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
                                          [](std::future<void>& f) { f.get(); });
  }

  bool received;
};

} // namespace call
} // namespace tvrq
