#include "Utils/ThreadAffinity.h"

#include "ASIO/Processor.h"

#include "support/Wait.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/io_context_strand.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/make_shared.hpp>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

using testsupport::onLoop;

namespace {

// A member bound to its loop, as the product's classes check it.
class Loopbound {
public:
  explicit Loopbound(ASIO::EventLoop& loop) : m_loop(loop) {}
  void deliver() { VX_DCHECK_ON(m_loop); }

private:
  ASIO::EventLoop& m_loop;
};

// A processor whose onStart and onStop check they run on it: both run on its
// thread, outside the loop's handlers.
class CheckingProcessor : public ASIO::Processor {
public:
  CheckingProcessor() : Processor("VXAffinity") {}
  std::atomic<int> checked{0};

protected:
  void onStart() override {
    VX_DCHECK_ON(*this);
    ++checked;
  }
  void onStop() override {
    VX_DCHECK_ON(*this);
    ++checked;
  }
};

struct Place {
  const char* name;
  // Runs the check of a member called `member` on the place.
  std::function<void(const char* member)> check;
  // Runs fn on the place's thread / on a thread off it; returns once it ran.
  std::function<void(const std::function<void()>&fn)> onIt, offIt;
};

class ThreadAffinity : public ::testing::Test {
protected:
  ThreadAffinity()
      : loop("VXAffinity"), strand(loop.ioService()),
        executorStrand(loop.ioService().get_executor()) {}
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    loop.start();
    loop.wait4Run();
    loopThread = onLoop(loop, [] { return std::this_thread::get_id(); });
  }
  void TearDown() override { loop.stop(true); }

  void onLoopThread(const std::function<void()>& fn) { onLoop(loop, fn); }
  void onTestThread(const std::function<void()>& fn) { fn(); }
  void onOtherThread(const std::function<void()>& fn) { std::thread(fn).join(); }
  template <class Strand> void onStrand(Strand& s, const std::function<void()>& fn) {
    std::promise<void> done;
    boost::asio::post(s, [&] {
      fn();
      done.set_value();
    });
    done.get_future().get();
  }

  std::vector<Place> places() {
    auto onLoopT = [this](const std::function<void()>& fn) { onLoopThread(fn); };
    auto onTest = [this](const std::function<void()>& fn) { onTestThread(fn); };
    return {
        {"EventLoop", [this](const char* m) { VX_DCHECK_ON_NAMED(loop, m); }, onLoopT, onTest},
        {"EventLoopPointer",
         [this](const char* m) {
           ASIO::EventLoop* p = &loop;
           VX_DCHECK_ON_NAMED(p, m);
         },
         onLoopT, onTest},
        {"IoContext", [this](const char* m) { VX_DCHECK_ON_NAMED(loop.ioService(), m); }, onLoopT,
         onTest},
        {"Strand", [this](const char* m) { VX_DCHECK_ON_NAMED(strand, m); },
         [this](const std::function<void()>& fn) { onStrand(strand, fn); },
         // The loop's thread outside the strand is off it.
         onLoopT},
        {"ExecutorStrand", [this](const char* m) { VX_DCHECK_ON_NAMED(executorStrand, m); },
         [this](const std::function<void()>& fn) { onStrand(executorStrand, fn); }, onLoopT},
        {"MainThread", [](const char* m) { VX_DCHECK_ON_NAMED(Utils::mainThread, m); }, onTest,
         [this](const std::function<void()>& fn) { onOtherThread(fn); }},
        {"ThreadId", [this](const char* m) { VX_DCHECK_ON_NAMED(loopThread, m); }, onLoopT, onTest},
    };
  }

  ASIO::Processor loop;
  boost::asio::io_context::strand strand;
  boost::asio::strand<boost::asio::io_context::executor_type> executorStrand;
  std::thread::id loopThread;
};

TEST_F(ThreadAffinity, OnItsPlaceTheCheckPasses) {
  for (const Place& place : places()) {
    int ran = 0;
    place.onIt([&] {
      place.check("Passing::member");
      ++ran;
    });
    EXPECT_EQ(1, ran) << place.name;
  }
}

TEST_F(ThreadAffinity, OffItsPlaceTheCheckAbortsNamingTheMember) {
  for (const Place& place : places()) {
    const std::string member = std::string("Breaching") + place.name + "::member";
    EXPECT_DEATH(place.offIt([&] { place.check(member.c_str()); }),
                 member + " called off its thread \\(.*ThreadAffinityTest.cpp:[0-9]+\\)")
        << place.name;
  }
}

TEST_F(ThreadAffinity, AStoppedLoopMayBeFinishedOnAnyThread) {
  // The owner of a loop nobody runs any more closes its objects itself.
  boost::asio::io_context never;
  EXPECT_FALSE(Utils::runsOn(never)); // not run, but not stopped either
  never.stop();
  EXPECT_TRUE(Utils::runsOn(never));
  EXPECT_FALSE(Utils::runsOn(loop));
  // A processor's end restarts its context to drain it: its owner stops
  // the context again once the thread is gone.
  loop.stop(true);
  loop.ioService().stop();
  EXPECT_TRUE(Utils::runsOn(loop));
  EXPECT_TRUE(Utils::runsOn(loop.ioService()));
}

TEST(ThreadAffinityMainThreadRole, AnotherThreadHoldsTheRoleWhileItLasts) {
  EXPECT_TRUE(Utils::runsOn(Utils::mainThread));
  std::promise<void> held, seen;
  bool onHolder = false;
  std::thread holder([&] {
    Utils::MainThreadRole role;
    onHolder = Utils::runsOn(Utils::mainThread);
    held.set_value();
    seen.get_future().wait();
  });
  held.get_future().wait();
  EXPECT_TRUE(onHolder);
  EXPECT_FALSE(Utils::runsOn(Utils::mainThread));
  seen.set_value();
  holder.join();
  EXPECT_TRUE(Utils::runsOn(Utils::mainThread));
}

TEST(ThreadAffinityMember, TheBreachNamesTheMemberItself) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASIO::Processor loop("VXAffinity");
  loop.start();
  loop.wait4Run();
  Loopbound bound(loop);
  onLoop(loop, [&] { bound.deliver(); });
  EXPECT_DEATH(bound.deliver(), "^deliver called off its thread");
  loop.stop(true);
}

TEST(ThreadAffinityMember, AProcessorsStartAndStopRunOnIt) {
  CheckingProcessor loop;
  loop.start();
  loop.wait4Run();
  loop.stop(true);
  EXPECT_EQ(2, loop.checked.load());
}

TEST(ThreadAffinityMember, ChecksAreOnInThisBuild) {
  // The test builds are debug builds: the checks the suites run through are
  // real ones.
  EXPECT_EQ(1, VX_AFFINITY_CHECKS);
}

} // namespace
