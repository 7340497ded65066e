// Shutting the logger down ends it for the rest of the process, so each of
// these tests shuts down in a child process (a death test that exits 0) and
// checks the child's log file afterwards.

#include "Exception/Exception.h"
#include "Log/AsyncHandler.h"
#include "Log/AsyncTestSupport.h"
#include "Log/Log.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr const char* DirVariable = "VX_LOG_SHUTDOWN_TEST_DIR";

// The parent's folder: the child re-runs the test body, which would create a
// folder of its own.
class SharedDir {
public:
  SharedDir() {
    if (const char* inherited = std::getenv(DirVariable)) {
      m_path = inherited;
    } else {
      m_own = std::make_unique<testsupport::TempDir>();
      m_path = m_own->path();
      setenv(DirVariable, m_path.c_str(), 1);
    }
  }
  ~SharedDir() {
    if (m_own) unsetenv(DirVariable);
  }
  std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
  std::unique_ptr<testsupport::TempDir> m_own;
  std::string m_path;
};

Log::AsyncFileHandler* addAsyncFile(const std::string& path) {
  Log::Logger* logger = Log::Logger::instance();
  Log::AsyncFileHandler* h = logger->createAsyncFileHandler("shutdown");
  h->init(path.c_str(), true);
  h->setMask(Log::DBG);
  logger->addHandler(h);
  return h;
}

// 8 threads log 10,000 lines each, then the logger is shut down at once.
void logThenShutDown(const std::string& path) {
  addAsyncFile(path);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 10000; ++i)
        VXLOG(Log::DBG, "t%d line %d", t, i);
    });
  for (auto& th : threads)
    th.join();
  Log::Logger::shutdown();
  std::exit(Log::Logger::instance() == nullptr ? 0 : 2);
}

// Threads keep logging (and asking for the logger) while it is shut down.
void shutDownWhileThreadsLog(const std::string& path) {
  addAsyncFile(path);
  constexpr int Threads = 8;
  std::atomic<int> logged[Threads] = {};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; !stop; ++i) {
        VXLOG(Log::DBG, "t%d line %d", t, i);
        if (i % 3 == 0) VXLOGS(Log::DBG, "t" << t << " stream " << i);
        if (Log::Logger* l = Log::Logger::instance()) l->print(Log::IO3, __FILE__, __LINE__, "x");
        logged[t] = i + 1;
      }
    });
  for (auto& n : logged)
    while (n < 500)
      std::this_thread::yield();
  // Two threads shut down at once: one of them destroys the logger.
  std::thread first(&Log::Logger::shutdown), second(&Log::Logger::shutdown);
  first.join();
  second.join();
  // Calls after shutdown are dropped.
  int after[Threads];
  for (int t = 0; t < Threads; ++t)
    after[t] = logged[t];
  for (int t = 0; t < Threads; ++t)
    while (logged[t] < after[t] + 500)
      std::this_thread::yield();
  stop = true;
  for (auto& th : threads)
    th.join();
  Log::Logger::shutdown(); // a second call is harmless
  const bool gone = Log::Logger::instance() == nullptr && !Log::Logger::isEnabled(Log::PNC);
  // With no logger, panic only throws.
  bool thrown = false;
  try {
    Exception::panic("after %s", "shutdown");
  } catch (const Exception& e) {
    thrown = std::string(e.what()) == "after shutdown";
  }
  std::exit(gone && thrown ? 0 : 2);
}

} // namespace

TEST(LoggerShutdown, FlushLosesNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SharedDir dir;
  const std::string path = dir.file("flush.log");
  EXPECT_EXIT(logThenShutDown(path), ::testing::ExitedWithCode(0), "");

  const LogTest::LineCheck check = LogTest::checkLines(path);
  EXPECT_EQ(0, check.outOfOrder);
  ASSERT_EQ(8u, check.perThread.size());
  for (const auto& [t, n] : check.perThread)
    EXPECT_EQ(10000, n) << "thread " << t;
}

TEST(LoggerShutdown, ThreadsLoggingDuringShutdownAreSafe) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SharedDir dir;
  const std::string path = dir.file("during.log");
  EXPECT_EXIT(shutDownWhileThreadsLog(path), ::testing::ExitedWithCode(0), "");

  // Each thread's accepted lines are a gap-free prefix of what it logged:
  // nothing accepted before the shutdown was lost.
  std::ifstream in(path);
  std::string line;
  std::map<int, int> next;
  int lines = 0;
  while (std::getline(in, line)) {
    int t = -1, n = -1;
    const size_t at = line.find("] t");
    ASSERT_NE(std::string::npos, at) << line;
    if (sscanf(line.c_str() + at, "] t%d line %d", &t, &n) != 2) continue; // stream lines
    EXPECT_EQ(next[t], n) << "thread " << t;
    next[t] = n + 1;
    ++lines;
  }
  EXPECT_EQ(8u, next.size());
  for (const auto& [t, n] : next)
    EXPECT_GE(n, 500) << "thread " << t;
}

// A static object whose destructor logs: at exit the main thread's
// thread-local objects (the formatting buffer among them) are destroyed
// before the static ones, and the line must still be written, intact.
struct LogsAtExit {
  ~LogsAtExit() { VXLOG(Log::INF, "static destructor line %d of %s", 42, "the process"); }
};

void logFromAStaticDestructor(const std::string& path) {
  Log::Logger::instance()->init(Log::INF, path.c_str());
  static LogsAtExit atExit;
  VXLOG(Log::INF, "line %d before exit", 1);
  std::exit(0);
}

TEST(LoggerShutdown, StaticDestructorsLogAfterThreadLocalsWent) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SharedDir dir;
  const std::string path = dir.file("atexit.log");
  EXPECT_EXIT(logFromAStaticDestructor(path), ::testing::ExitedWithCode(0), "");
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(std::string::npos, text.find("line 1 before exit")) << text;
  EXPECT_NE(std::string::npos, text.find("static destructor line 42 of the process")) << text;
}
