#include "ASIO/Processor.h"
#include "ASIO/Error.h"
#include "ASIO/EventLoop.h"
#include "Exception/Exception.h"
#include "Log/Levels.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <dirent.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

using namespace AsioTest;

namespace {

// Names of all threads of this process, as the kernel shows them.
std::vector<std::string> threadNames() {
  std::vector<std::string> names;
  DIR* d = opendir("/proc/self/task");
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(f, name);
    names.push_back(name);
  }
  closedir(d);
  return names;
}

bool hasThread(const std::string& name) {
  for (const std::string& n : threadNames())
    if (n == name) return true;
  return false;
}

// Records the order of its hooks and of the work it runs.
class RecordingProcessor : public ASIO::Processor {
public:
  explicit RecordingProcessor(const char* name) : ASIO::Processor(name) {}
  void note(const std::string& s) {
    std::lock_guard<std::mutex> lock(mutex);
    order.push_back(s);
  }
  std::vector<std::string> get() {
    std::lock_guard<std::mutex> lock(mutex);
    return order;
  }
  bool throwOnStart = false;

protected:
  void onStart() override {
    note("start");
    if (throwOnStart) throw Exception("start failed");
  }
  void onStop() override { note("stop"); }

private:
  std::mutex mutex;
  std::vector<std::string> order;
};

} // namespace

TEST(ProcessorTest, ThreadCarriesItsNameAndStartsOnce) {
  ASIO::Processor p("VXNamedLoop");
  EXPECT_FALSE(p.isASIOThread());
  p.start();
  p.wait4Run();
  EXPECT_TRUE(hasThread("VXNamedLoop"));
  EXPECT_TRUE(onLoop(p, [&] { return p.isASIOThread(); }));
  EXPECT_FALSE(p.isASIOThread());
  try {
    p.start();
    ADD_FAILURE() << "a second start must throw";
  } catch (const Exception& e) {
    EXPECT_STREQ("ASIO::Processor already started", e.what());
  }
  p.stop(true);
  EXPECT_FALSE(hasThread("VXNamedLoop"));
  // The loop has finished: wait4Run returns at once.
  p.wait4Run();
}

TEST(ProcessorTest, HandlerExceptionsAreLoggedAndTheLoopGoesOn) {
  LogCapture log(Log::FLT);
  ASIO::Processor p("VXThrowLoop");
  p.start();
  boost::asio::post(p.ioService(), [] { throw Exception("boom"); });
  boost::asio::post(p.ioService(), [] { throw std::runtime_error("std boom"); });
  EXPECT_EQ(7, onLoop(p, [] { return 7; }));
  p.stop(true);
  EXPECT_EQ(1u, log.count("Exception in EventLoop::doLoop() - boom"));
  EXPECT_EQ(1u, log.count("Error in EventLoop::doLoop() - std boom"));
}

TEST(ProcessorTest, StopRunsOnStopThenTheQueuedWork) {
  RecordingProcessor p("VXStopLoop");
  p.start();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> blocking{false};
  boost::asio::post(p.ioService(), [&, released] {
    blocking = true;
    released.wait();
    p.note("first");
  });
  ASSERT_TRUE(waitFor([&] { return blocking.load(); }));
  for (int i = 0; i < 3; ++i)
    boost::asio::post(p.ioService(), [&p, i] { p.note("queued" + std::to_string(i)); });
  std::thread stopper([&] { p.stop(true); });
  // The stop has come while the handler still runs.
  ASSERT_TRUE(waitFor([&] { return !p.isRunning(); }));
  release.set_value();
  stopper.join();
  std::vector<std::string> order = p.get();
  // The handler running when stop came finishes; what was queued before the
  // stop runs in the final drains around onStop.
  ASSERT_GE(order.size(), 5u);
  EXPECT_EQ("start", order[0]);
  EXPECT_EQ("first", order[1]);
  EXPECT_EQ(1, std::count(order.begin(), order.end(), "stop"));
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(1, std::count(order.begin(), order.end(), "queued" + std::to_string(i)));
}

TEST(ProcessorTest, FailingOnStartIsLoggedAndTheLoopRuns) {
  LogCapture log(Log::FLT);
  RecordingProcessor p("VXStartFail");
  p.throwOnStart = true;
  p.start();
  p.wait4Run();
  EXPECT_EQ(3, onLoop(p, [] { return 3; }));
  p.stop(true);
  EXPECT_EQ(1u, log.count("Exception in Processor::onStart() - start failed"));
}

TEST(ProcessorTest, JoiningFromItsOwnThreadIsRefused) {
  ASIO::Processor p("VXSelfJoin");
  p.start();
  bool refused = onLoop(p, [&] {
    try {
      p.stop(true);
    } catch (const std::exception&) {
      return true;
    }
    return false;
  });
  EXPECT_TRUE(refused);
  p.stop(true);
}

TEST(ProcessorTest, StopBeforeTheLoopRunsIsNotLost) {
  for (int i = 0; i < 20; ++i) {
    ASIO::Processor p("VXQuickStop");
    p.start();
    p.stop(true);
  }
  SUCCEED();
}

TEST(EventLoopTest, WithoutIdleHolderTheLoopEndsWhenWorkRunsOut) {
  ASIO::EventLoop loop(false);
  int ran = 0;
  boost::asio::post(loop.ioService(), [&] { ++ran; });
  boost::asio::post(loop.ioService(), [&] { ++ran; });
  loop.doLoop();
  EXPECT_EQ(2, ran);
  EXPECT_TRUE(loop.isRunning());
}

TEST(EventLoopTest, WithIdleHolderTheLoopWaitsForStop) {
  ASIO::EventLoop loop(true);
  std::atomic<bool> finished{false};
  std::thread t([&] {
    loop.doLoop();
    finished = true;
  });
  std::atomic<int> ran{0};
  boost::asio::post(loop.ioService(), [&] { ++ran; });
  ASSERT_TRUE(waitFor([&] { return ran.load() == 1; }));
  // Nothing left to do, yet the loop keeps running: work posted only after
  // the first ran out still runs (a loop that had ended would never run it).
  boost::asio::post(loop.ioService(), [&] { ++ran; });
  ASSERT_TRUE(waitFor([&] { return ran.load() == 2; }));
  EXPECT_FALSE(loop.ioService().stopped());
  EXPECT_FALSE(finished.load());
  loop.stopLoop();
  t.join();
  EXPECT_TRUE(finished.load());
  EXPECT_FALSE(loop.isRunning());
}

TEST(EventLoopTest, SafePollAndRunOneSurviveExceptions) {
  LogCapture log(Log::FLT);
  ASIO::EventLoop loop(false);
  EXPECT_FALSE(loop.safePoll(true));
  boost::asio::post(loop.ioService(), [] { throw Exception("poll boom"); });
  // The empty poll above left the context stopped: restart it.
  EXPECT_TRUE(loop.safePoll(true));
  boost::asio::post(loop.ioService(), [] { throw Exception("run boom"); });
  loop.safeRunOne(true);
  EXPECT_EQ(1u, log.count("Unhandled exception in IO Service: poll boom"));
  EXPECT_EQ(1u, log.count("Unhandled exception in IO Service: run boom"));
}

TEST(ErrorTest, ValuesAndLogForms) {
  ASIO::Error own("closed", -1);
  EXPECT_FALSE(own.isSystem());
  EXPECT_EQ(-1, own.code());
  EXPECT_EQ("closed", own.message());

  ASIO::Error sys(boost::asio::error::make_error_code(boost::asio::error::connection_refused));
  EXPECT_TRUE(sys.isSystem());
  EXPECT_EQ(ECONNREFUSED, sys.code());
  EXPECT_FALSE(sys.message().empty());

  LogCapture log(Log::FLT);
  ASIO::Error(boost::asio::error::make_error_code(boost::asio::error::operation_aborted))
      .writeToLog("Conn", "read");
  sys.writeToLog("Conn", "write");
  EXPECT_EQ(1u, log.count("Conn error on read - canceled"));
  EXPECT_EQ(1u, log.count("Conn error on write - " + sys.message()));
}
