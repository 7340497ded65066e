// The waiting call: where the function runs, what the waiter is told, and
// that a job outliving or losing its waiter does no harm.

#include "CallSync.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// An io_context run by a thread of its own that, as the program's loop does,
// catches an error leaving a handler and runs on; stop() ends it.
class SyncLoop {
public:
  // The work guard keeps run() from returning while the queue is empty. The thread stores its id
  // before it sets ready, and the constructor waits for that, so a test can read id without a
  // race.
  SyncLoop() : m_work(boost::asio::make_work_guard(*io)) {
    m_thread = std::thread([this] {
      id = std::this_thread::get_id();
      ready.set_value();
      for (;;) {
        try {
          // An exception from a handler leaves run() and is counted, and the next turn of the loop
          // calls run() again for the remaining handlers. A normal return means the context was
          // stopped, and the thread ends.
          io->run();
          return;
        } catch (const std::exception&) {
          ++errors;
        }
      }
    });
    ready.get_future().wait();
  }
  ~SyncLoop() { finish(); }
  // Ends the loop and its thread; queued jobs stay until the context goes.
  void finish() {
    // May be called more than once, since a test can finish early and the destructor calls it
    // again. The null check covers a test that has already destroyed the context.
    m_work.reset();
    if (io) io->stop();
    if (m_thread.joinable()) m_thread.join();
  }
  // Holds the loop in a handler until release().
  void hold() {
    // Returns only once the handler is running, so whatever is posted afterwards is sure to wait
    // behind it. The handler shares ownership of the promise and the gate, so neither depends on
    // this frame.
    auto entered = std::make_shared<std::promise<void>>();
    auto gate = m_gate;
    boost::asio::post(*io, [entered, gate] {
      entered->set_value();
      gate->wait();
    });
    entered->get_future().wait();
  }
  // Works once per SyncLoop, because setting a promise a second time throws.
  void release() { m_gateSource.set_value(); }

  // Held by pointer so that a test can destroy the context while the rest of the SyncLoop lives
  // on.
  std::unique_ptr<boost::asio::io_context> io{new boost::asio::io_context};
  std::thread::id id;
  std::atomic<int> errors{0};
  std::promise<void> ready;

private:
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work;
  std::promise<void> m_gateSource;
  // Declared after m_gateSource, whose future it is made from.
  std::shared_ptr<std::shared_future<void>> m_gate =
      std::make_shared<std::shared_future<void>>(m_gateSource.get_future().share());
  std::thread m_thread;
};

using Seconds = boost::chrono::seconds;
using Clock = std::chrono::steady_clock;

// Runs `f` on the loop and waits for it.
template <class F> void onLoop(SyncLoop& l, F f) {
  // The handler uses this frame's locals by reference, which holds because the wait below outlasts
  // it. Don't call it from the loop's own thread, and don't let f throw: in both cases done would
  // not be set and the wait would not end.
  std::promise<void> done;
  boost::asio::post(*l.io, [&] {
    f();
    done.set_value();
  });
  done.get_future().wait();
}

struct SyncCase {
  const char* name;
  std::function<void()> check;
};

// The table is built on first use and then shared. Rows are picked by index, so their number has
// to match the range given to the test suite below.
const std::vector<SyncCase>& syncCases() {
  static const std::vector<SyncCase> cases = {
      {"inline on the I/O thread: runs at once there, the limit never applies",
       [] {
         SyncLoop l;
         // The caller is the thread that would have to run the job, so waiting for it would block
         // for good. With limit 0 a queued call would come back without an answer, so received
         // being true shows that the function ran directly.
         onLoop(l, [&] {
           bool ran = false;
           tvrq::call::sync<int> s(
               l.io.get(),
               [&] {
                 ran = true;
                 EXPECT_EQ(l.id, std::this_thread::get_id());
                 return 5;
               },
               Seconds(0));
           EXPECT_TRUE(ran);
           EXPECT_TRUE(s.received);
           EXPECT_EQ(5, s.value);
         });
       }},
      {"queued from another thread: runs on the I/O thread, answer taken",
       [] {
         SyncLoop l;
         std::thread::id where;
         tvrq::call::sync<std::vector<unsigned>> s(
             l.io.get(),
             [&] {
               where = std::this_thread::get_id();
               return std::vector<unsigned>{1, 2, 3};
             },
             Seconds(3600));
         // The limit of an hour is there so that a slow machine can't turn this into a time-out;
         // the wait ends as soon as the answer is in.
         EXPECT_TRUE(s.received);
         EXPECT_EQ((std::vector<unsigned>{1, 2, 3}), s.value);
         EXPECT_EQ(l.id, where);
       }},
      {"nested run loops: a handler of another context run inside the I/O thread's handler",
       [] {
         SyncLoop l;
         onLoop(l, [&] {
           // Run by the same thread but a different context. What counts for running inline is the
           // thread, not whose handler is being executed.
           boost::asio::io_context other;
           bool ran = false, received = false;
           boost::asio::post(other, [&] {
             tvrq::call::sync<void> s(
                 l.io.get(), [&] { ran = true; }, Seconds(0));
             received = s.received;
           });
           other.run();
           EXPECT_TRUE(ran);
           EXPECT_TRUE(received);
         });
       }},
      {"time-out: the waiter leaves after its limit, the late job runs harmlessly",
       [] {
         SyncLoop l;
         l.hold();
         // A long waiter on another thread: the short limit below still
         // ends its own wait on time, the long one gets its answer later.
         std::promise<bool> longOutcome;
         // Read before the long waiter starts, so that a change in the counter proves that its job
         // is queued.
         const size_t before = tvrq::call::detail::jobsQueued();
         std::thread longWaiter([&] {
           tvrq::call::sync<int> s(
               l.io.get(), [] { return 2; }, Seconds(3600));
           longOutcome.set_value(s.received && s.value == 2);
         });
         while (tvrq::call::detail::jobsQueued() == before)
           std::this_thread::yield();
         auto late = std::make_shared<std::promise<int>>();
         // Large shared data that the late job reads after its waiter has gone, to show that the
         // job keeps its function and captures alive by itself.
         auto payload = std::make_shared<std::string>(4096, 'x');
         const auto t0 = Clock::now();
         {
           tvrq::call::sync<int> s(
               l.io.get(),
               [late, payload] {
                 late->set_value(static_cast<int>(payload->size()));
                 return 1;
               },
               Seconds(1));
           EXPECT_FALSE(s.received);
           EXPECT_EQ(0, s.value);
         }
         // A little under the one-second limit, to allow for clock differences.
         EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(900));
         // Drops the test's own reference, so the 4096 read later can only come from the copy held
         // by the job.
         payload.reset();
         auto f = late->get_future();
         late.reset();
         l.release();
         EXPECT_EQ(4096, f.get());
         EXPECT_TRUE(longOutcome.get_future().get());
         longWaiter.join();
       }},
      {"null service: nothing runs, nothing received",
       [] {
         bool ran = false;
         tvrq::call::sync<bool> s(
             nullptr,
             [&] {
               ran = true;
               return true;
             },
             Seconds(3600));
         EXPECT_FALSE(ran);
         EXPECT_FALSE(s.received);
         EXPECT_FALSE(s.value);
         tvrq::call::sync<void> v(
             nullptr, [&] { ran = true; }, Seconds(3600));
         EXPECT_FALSE(ran);
         EXPECT_FALSE(v.received);
       }},
      {"limit 0 on the queued path: back at once, the job runs later",
       [] {
         SyncLoop l;
         // With the loop held the job can't be done before the waiter gives up, so the missing
         // answer doesn't depend on timing.
         l.hold();
         auto ran = std::make_shared<std::promise<void>>();
         auto f = ran->get_future();
         const auto t0 = Clock::now();
         tvrq::call::sync<unsigned> s(
             l.io.get(),
             [ran] {
               ran->set_value();
               return 9u;
             },
             Seconds(0));
         EXPECT_LT(Clock::now() - t0, std::chrono::seconds(30));
         EXPECT_FALSE(s.received);
         EXPECT_EQ(0u, s.value);
         l.release();
         // Returns only if the job did run after release(), even though nobody was waiting for it.
         f.wait();
       }},
      {"an answer equal to the default is received",
       [] {
         SyncLoop l;
         tvrq::call::sync<bool> s(
             l.io.get(), [] { return false; }, Seconds(3600));
         // The value alone can't tell an answer of false from no answer, so callers have to look
         // at received.
         EXPECT_TRUE(s.received);
         EXPECT_FALSE(s.value);
         tvrq::call::sync<int> z(
             l.io.get(), [] { return 0; }, Seconds(3600));
         EXPECT_TRUE(z.received);
       }},
      {"throwing inline: the error reaches the caller unchanged",
       [] {
         SyncLoop l;
         onLoop(l, [&] {
           // The error is caught inside the handler, so it doesn't reach the loop's own catch.
           EXPECT_THROW(
               tvrq::call::sync<int>(
                   l.io.get(), []() -> int { throw std::runtime_error("inline"); }, Seconds(3600)),
               std::runtime_error);
           // Calling an empty boost::function throws bad_function_call, which makes it a second
           // kind of inline error.
           EXPECT_THROW(tvrq::call::sync<void>(l.io.get(), boost::function<void()>(), Seconds(1)),
                        boost::bad_function_call);
         });
       }},
      {"throwing queued: the waiter wakes at once without an answer, the loop runs on",
       [] {
         SyncLoop l;
         const auto t0 = Clock::now();
         tvrq::call::sync<int> s(
             l.io.get(), []() -> int { throw std::runtime_error("queued"); }, Seconds(3600));
         EXPECT_FALSE(s.received);
         EXPECT_EQ(0, s.value);
         EXPECT_LT(Clock::now() - t0, std::chrono::seconds(60));
         // The empty function fails on the loop's thread this time, so the waiter sees just a
         // missing answer.
         tvrq::call::sync<void> empty(l.io.get(), boost::function<void()>(), Seconds(3600));
         EXPECT_FALSE(empty.received);
         tvrq::call::sync<int> after(
             l.io.get(), [] { return 3; }, Seconds(3600));
         EXPECT_TRUE(after.received);
         EXPECT_EQ(3, after.value);
         // One error for each of the two failing jobs. The count is complete here because the job
         // of `after` ran on the same thread behind both.
         EXPECT_EQ(2, l.errors.load());
       }},
      {"stopped service: the job never runs, the waiter leaves by its limit",
       [] {
         SyncLoop l;
         // The context still exists and accepts the job, but no thread runs it any more, so only
         // the one-second limit can end the wait.
         l.finish();
         bool ran = false;
         tvrq::call::sync<int> s(
             l.io.get(),
             [&] {
               ran = true;
               return 1;
             },
             Seconds(1));
         EXPECT_FALSE(s.received);
         EXPECT_FALSE(ran);
       }},
      {"destroyed service: the job goes unrun and wakes its waiter at once",
       [] {
         auto l = std::make_unique<SyncLoop>();
         l->hold();
         // Queued ahead of the job: the loop stops before it reaches it.
         boost::asio::post(*l->io, [&] { l->io->stop(); });
         std::atomic<bool> ran{false};
         const size_t before = tvrq::call::detail::jobsQueued();
         std::promise<bool> outcome;
         const auto t0 = Clock::now();
         std::thread waiter([&] {
           tvrq::call::sync<int> s(
               l->io.get(),
               [&] {
                 ran = true;
                 return 1;
               },
               Seconds(3600));
           outcome.set_value(s.received);
         });
         // The job is queued once the counter moved; then the loop stops
         // with the job still queued and the context goes.
         while (tvrq::call::detail::jobsQueued() == before)
           std::this_thread::yield();
         l->release();
         // The thread has to be joined before the context is destroyed, since it may still be
         // inside run().
         l->finish();
         // Destroying the context destroys its queued handlers without running them, and that is
         // what wakes the waiter.
         l->io.reset();
         EXPECT_FALSE(outcome.get_future().get());
         waiter.join();
         EXPECT_FALSE(ran.load());
         EXPECT_LT(Clock::now() - t0, std::chrono::seconds(60));
       }},
  };
  return cases;
}

class CallSync : public ::testing::TestWithParam<size_t> {};

TEST_P(CallSync, Case) {
  const SyncCase& c = syncCases()[GetParam()];
  SCOPED_TRACE(c.name);
  c.check();
}

// The end of the range is excluded, so this runs rows 0 to 10. A new row needs a higher end here.
INSTANTIATE_TEST_SUITE_P(Table, CallSync, ::testing::Range<size_t>(0, 11));

// Fails when a row is added or removed without changing the number, which would otherwise leave
// the new row silently untested.
TEST(CallSyncTable, EveryRowIsInstantiated) {
  EXPECT_EQ(11u, syncCases().size());
}

} // namespace
