/*
 * Exercises the asynchronous log handlers: messages are queued, and a writer thread passes them in
 * batches to doWriteOut and carries out reopen requests. Some tests run a writer of their own,
 * often with a recording handler whose gate can hold the thread inside a write; others add file
 * handlers to the process-wide logger and log from several threads. Because writing normally
 * happens on another thread, a test waits for the writer, stops it or removes the handler before
 * it looks at the results. The last tests check the scheduling policy the writer runs under.
 */
#include "Log/AsyncHandler.h"
#include "Log/AsyncTestSupport.h"
#include "Log/AsyncThread.h"
#include "Log/Log.h"
#include "Log/LogCapture.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

using LogTest::Gate;
using LogTest::RecordingAsyncHandler;

namespace {

// A writer thread of its own, beside the logger's, with its own lock.
struct LocalWriter {
  Utils::Mutex lock;
  // Declared after the lock it is built from, so the lock is constructed first and destroyed last.
  Log::AsyncThread thread{lock};
  LocalWriter() { thread.start(); }
  // One test stops the thread itself before this runs, so a second stop() must do no harm.
  ~LocalWriter() { thread.stop(); }
};

// An asynchronous file handler added to the process logger for one test.
struct LoggerFile {
  explicit LoggerFile(const std::string& path, unsigned mask) {
    handler = Log::Logger::instance()->createAsyncFileHandler("test");
    handler->init(path.c_str(), true);
    handler->setMask(mask);
    LogTest::resetRepeatState();
    // Added last, when the file is open and the mask is set, so no logging thread meets a
    // half-prepared handler.
    Log::Logger::instance()->addHandler(handler);
  }
  ~LoggerFile() {
    // Must come before the delete, or the logger would keep a pointer to a freed handler.
    Log::Logger::instance()->removeHandler(handler);
    delete handler;
  }
  Log::AsyncFileHandler* handler;
};

} // namespace

TEST(AsyncHandler, Names) {
  LocalWriter w;
  Log::AsyncFileHandler a(w.thread, "x");
  Log::AsyncFileHandler b(w.thread, nullptr);
  EXPECT_EQ("AFILE: x", a.name());
  EXPECT_EQ("AFILE: ", b.name());
  EXPECT_NE(a.id(), b.id());
  // A new handler accepts no level until setMask() is called.
  EXPECT_EQ(0u, a.mask());
}

TEST(AsyncHandler, LinesCollectedWhileBusyGoOutInOneWrite) {
  LocalWriter w;
  LogTest::Events events;
  Gate gate;
  RecordingAsyncHandler h(w.thread, events, &gate);

  // The gate has to be closed before the first push, or the writer could finish that write before
  // the other lines are queued. The handler records its text before it waits at the gate, so the
  // first batch is already fixed when waitArrivals(1) returns.
  gate.close();
  h.push("first");
  gate.waitArrivals(1); // the writer is inside the first write
  for (int i = 0; i < 50; ++i)
    h.push("more " + std::to_string(i));
  gate.open();
  w.thread.waitIdle();

  const auto ev = events.get();
  ASSERT_EQ(2u, ev.size());
  EXPECT_NE(std::string::npos, ev[0].find("] first\n"));
  EXPECT_EQ(std::string::npos, ev[0].find("more"));
  size_t pos = 0;
  for (int i = 0; i < 50; ++i) {
    // Searching on from the previous hit checks the order too, and the newline keeps "more 1" from
    // matching "more 10".
    pos = ev[1].find("] more " + std::to_string(i) + "\n", pos);
    ASSERT_NE(std::string::npos, pos) << i;
  }
}

TEST(AsyncHandler, ReopenOfIdleHandlerOnlyReopens) {
  LocalWriter w;
  LogTest::Events events;
  RecordingAsyncHandler h(w.thread, events, nullptr);
  {
    // reopen() is called with the handler's lock held, as push() does for pushMessage(). With no
    // text queued, the reopen must not bring an empty write with it.
    Utils::LockGuard<Utils::Mutex> lock(h.lock());
    h.reopen();
  }
  w.thread.waitIdle();
  EXPECT_EQ((std::vector<std::string>{"reopen"}), events.get());
}

TEST(AsyncHandler, StopWritesWhatIsQueuedBetweenFlushAndStop) {
  LogTest::ScopedCapture cap(Log::INF);
  LogTest::Events events;
  // Created after the capture, so that the message logged while the thread starts is caught.
  auto w = std::make_unique<LocalWriter>();
  // The writer has logged "Started" when start() returns.
  bool sawStarted = false;
  for (const auto& e : cap->entries())
    sawStarted = sawStarted ||
                 (e.text == "Started" && e.formatted.find("    ALOG] [INF]") != std::string::npos);
  EXPECT_TRUE(sawStarted);

  RecordingAsyncHandler h(w->thread, events, nullptr);
  // Queue a line right when the writer announces its final flush: it must be
  // written by the stop sequence.
  cap->setHook([&](const LogTest::Entry& e) {
    if (e.text == "Flush async logs ...") {
      events.add("flush");
      h.push("queued at flush");
    } else if (e.text == "Stop ..") {
      events.add("stop");
    }
  });
  w->thread.stop();
  // The capture is declared first and outlives events and h, which the hook refers to, so the hook
  // is taken out once the writer has stopped.
  cap->setHook(nullptr);

  const auto ev = events.get();
  ASSERT_EQ(3u, ev.size());
  EXPECT_EQ("flush", ev[0]);
  EXPECT_NE(std::string::npos, ev[1].find("] queued at flush\n")) << ev[1];
  EXPECT_EQ("stop", ev[2]);
}

TEST(AsyncHandler, RemovedFromQueueWhenDestroyed) {
  LocalWriter w;
  LogTest::Events events;
  Gate gate;
  RecordingAsyncHandler first(w.thread, events, &gate);
  gate.close();
  first.push("blocks the writer");
  gate.waitArrivals(1);
  {
    // The destructor of second has to take it out of the queue, because the writer would otherwise
    // reach a destroyed handler and event list once the gate opens. It also must not wait for the
    // writer to become idle, as the writer is held until gate.open() below.
    LogTest::Events otherEvents;
    RecordingAsyncHandler second(w.thread, otherEvents, nullptr);
    second.push("never written"); // queued behind the blocked write
  }                               // destroyed while queued
  gate.open();
  w.thread.waitIdle();
  EXPECT_EQ(1u, events.get().size());
}

TEST(AsyncFileHandler, SlowWriteIsReported) {
  LogTest::ScopedCapture cap(Log::PNC);
  testsupport::TempDir dir;
  Utils::Mutex lock;
  Log::AsyncThread thread(lock); // not started: doWriteOut is called directly
  Log::AsyncFileHandler h(thread, "slow");
  h.init(dir.file("slow.log").c_str(), true);

  // Static because the clock is a lambda without captures, which cannot reach local variables.
  static std::vector<uint64_t> ticks;
  static size_t tick;
  // Hands out the start and end values in turn. A third reading during one write would make at()
  // throw.
  h.setClock([]() -> uint64_t { return ticks.at(tick++); });
  // The limit is exclusive: 0 to 5000 takes exactly 5000 msec and stays quiet, while 10 to 5011
  // takes 5001 and is reported.
  struct Case {
    uint64_t start, end;
    bool reported;
  } cases[] = {{1000, 7001, true}, {0, 5000, false}, {10, 5011, true}, {5, 5, false}};
  for (const Case& c : cases) {
    ticks = {c.start, c.end};
    tick = 0;
    cap->clear();
    h.doWriteOut("abc\n");
    const auto texts = cap->texts();
    if (c.reported) {
      ASSERT_EQ(1u, texts.size());
      // The 4 bytes are "abc" and its newline.
      EXPECT_EQ("Write 4 bytes in " + std::to_string(c.end - c.start) + " msec to log file",
                texts[0]);
    } else {
      EXPECT_TRUE(texts.empty());
    }
  }
  // Slow writes are reported but not dropped, so all four texts are there. The handler is still
  // open here, which means that doWriteOut must not leave text in a buffer of its own.
  EXPECT_EQ("abc\nabc\nabc\nabc\n", testsupport::readFile(dir.file("slow.log")));
}

TEST(AsyncFileHandler, OpenFailureThrows) {
  testsupport::TempDir dir;
  Utils::Mutex lock;
  Log::AsyncThread thread(lock);
  Log::AsyncFileHandler h(thread, nullptr);
  // The folder "none" is not created, so the open fails.
  const std::string path = dir.file("none/x.log");
  try {
    h.init(path.c_str(), false);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ("Can't open log file '" + path + "'", std::string(e.what()));
  }
}

TEST(AsyncFileHandler, WriteFailureIsPrintedAndWriterGoesOn) {
  // On Linux /dev/full can be opened but fails writes with "no space left", so init() succeeds and
  // the error first shows up on the writer thread.
  if (std::FILE* f = std::fopen("/dev/full", "w"))
    std::fclose(f);
  else
    GTEST_SKIP() << "no /dev/full to fail writes";
  LocalWriter w;
  Log::AsyncFileHandler h(w.thread, nullptr);
  h.init("/dev/full", false);
  h.setMask(Log::INF);
  testing::internal::CaptureStdout();
  {
    Utils::LockGuard<Utils::Mutex> lock(h.lock());
    h.pushMessage(Log::INF, "f.cpp", 1, "lost");
  }
  w.thread.waitIdle();
  // Text may still sit in the stdio buffer, so it is flushed before the capture is read.
  std::fflush(stdout);
  EXPECT_EQ("Failed write/reopen logs: Can't write log file '/dev/full'",
            testing::internal::GetCapturedStdout());

  // The writer still serves other handlers.
  LogTest::Events events;
  RecordingAsyncHandler rec(w.thread, events, nullptr);
  rec.push("after");
  w.thread.waitIdle();
  EXPECT_EQ(1u, events.get().size());
}

TEST(AsyncLogger, EightThreadsTenThousandLinesEach) {
  constexpr int Threads = 8, Lines = 10000;
  testsupport::TempDir dir;
  const std::string path = dir.file("async.log");
  {
    LoggerFile file(path, Log::DBG);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
      threads.emplace_back([t] {
        for (int i = 0; i < Lines; ++i)
          VXLOG(Log::DBG, "t%d line %d", t, i);
      });
    for (auto& th : threads)
      th.join();
    // Waits for the queued lines before the block's end removes and deletes the handler.
    Log::Logger::instance()->flush();
  }
  // checkLines expects the numbers of a thread to run 0, 1, 2 and so on without gaps, so a lost or
  // doubled line counts as out of order. Lines missing at the end show up in the count per thread
  // instead.
  const LogTest::LineCheck check = LogTest::checkLines(path);
  EXPECT_EQ(0, check.malformed);
  EXPECT_EQ(0, check.outOfOrder);
  ASSERT_EQ(size_t(Threads), check.perThread.size());
  for (const auto& [t, n] : check.perThread)
    EXPECT_EQ(Lines, n) << "thread " << t;
}

TEST(AsyncLogger, RenameAndReopenStartsANewFile) {
  testsupport::TempDir dir;
  const std::string path = dir.file("r.log"), moved = dir.file("r.log.1");
  LoggerFile file(path, Log::DBG);
  Log::Logger* logger = Log::Logger::instance();
  VXLOG(Log::DBG, "before the move");
  logger->flush();
  // An open file follows its rename, so without reopenAll() later lines could still end up in
  // r.log.1.
  ASSERT_EQ(0, std::rename(path.c_str(), moved.c_str()));
  logger->reopenAll();
  // Lets the reopen finish before the next line is logged.
  logger->flush();
  VXLOG(Log::DBG, "after the move");
  logger->flush();

  const std::string old = testsupport::readFile(moved), now = testsupport::readFile(path);
  EXPECT_NE(std::string::npos, old.find("] before the move\n"));
  EXPECT_EQ(std::string::npos, old.find("after the move"));
  EXPECT_NE(std::string::npos, now.find("] after the move\n"));
  EXPECT_EQ(std::string::npos, now.find("before the move"));
}

namespace {

// Counts messages instead of writing them, so a lost or doubled call shows as a wrong total.
struct CountingHandler : Log::Handler {
  explicit CountingHandler(unsigned mask) { setMask(mask); }
  void pushMessage(unsigned, const char*, int, const std::string&) override { ++count; }
  std::atomic<int> count{0};
};

} // namespace

TEST(AsyncLogger, HandlersComeAndGoWhileThreadsLog) {
  constexpr int Threads = 4, Lines = 4000, Rounds = 60;
  testsupport::TempDir dir;
  Log::Logger* logger = Log::Logger::instance();
  LogTest::resetRepeatState();
  // Stays registered through all rounds and must see all 4 * 4000 = 16000 lines, however often
  // other handlers are added and removed.
  CountingHandler steady(Log::DBG);
  logger->addHandler(&steady);

  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t)
    threads.emplace_back([&, t] {
      // Holds the threads until all are created, so that their logging overlaps the rounds below.
      while (!go)
        std::this_thread::yield();
      for (int i = 0; i < Lines; ++i)
        VXLOG(Log::DBG, "t%d line %d", t, i);
    });
  go = true;
  std::vector<std::string> files;
  for (int r = 0; r < Rounds; ++r) {
    files.push_back(dir.file("come-and-go-" + std::to_string(r) + ".log"));
    Log::AsyncFileHandler* h = logger->createAsyncFileHandler("come-and-go");
    h->init(files.back().c_str(), true);
    h->setMask(Log::DBG);
    CountingHandler sync(Log::DBG);
    logger->addHandler(h);
    logger->addHandler(&sync);
    std::this_thread::yield();
    logger->removeHandler(h);
    // sync is a local of this round and dies at its end, so no thread may still be calling it once
    // removeHandler() has returned.
    logger->removeHandler(&sync);
    delete h; // may be queued or being written right now
  }
  for (auto& th : threads)
    th.join();
  logger->removeHandler(&steady);

  EXPECT_EQ(Threads * Lines, steady.count.load());
  // Every file holds whole lines, each thread's in order (a subsequence).
  for (const std::string& f : files) {
    std::ifstream in(f);
    std::string line;
    std::map<int, int> last;
    while (std::getline(in, line)) {
      int t = -1, n = -1;
      const size_t at = line.find("] t");
      ASSERT_NE(std::string::npos, at) << line;
      ASSERT_EQ(2, sscanf(line.c_str() + at, "] t%d line %d", &t, &n)) << line;
      auto it = last.find(t);
      // Gaps are fine, since a file is attached for one round only; the numbers just have to rise.
      // checkLines would count those gaps as errors.
      if (it != last.end()) EXPECT_LT(it->second, n);
      last[t] = n;
    }
  }
}

namespace {

// Records the scheduling policy of the thread that writes.
class PolicyRecorder : public Log::AsyncHandler {
public:
  explicit PolicyRecorder(Log::AsyncThread& thread) : Log::AsyncHandler("policy", thread) {}
  // Detaches here and not in the base class, while doWriteOut still resolves to this class for the
  // writer thread.
  ~PolicyRecorder() override { detach(false); }
  // Pid 0 asks about the calling thread on Linux, which is the writer.
  void doWriteOut(const std::string&) override { policy = sched_getscheduler(0); }
  void doReopen() override {}
  // -1 is no policy, so a write that never happened fails the comparison with SCHED_OTHER.
  std::atomic<int> policy{-1};
};

// The setting is static and shared by the process, so the destructor puts it back to Auto for
// later tests, even when a test leaves early.
struct RealtimeSetting {
  explicit RealtimeSetting(Log::AsyncThread::Realtime r) {
    Log::AsyncThread::setRealtimePriority(r);
  }
  ~RealtimeSetting() { Log::AsyncThread::setRealtimePriority(Log::AsyncThread::Realtime::Auto); }
};

} // namespace

TEST(AsyncThreadPriority, Setting) {
  using R = Log::AsyncThread::Realtime;
  {
    RealtimeSetting on(R::On);
    EXPECT_TRUE(Log::AsyncThread::useRealtimePriority());
  }
  {
    RealtimeSetting off(R::Off);
    EXPECT_FALSE(Log::AsyncThread::useRealtimePriority());
  }
  // Both scopes have restored Auto by now, which asks for real-time priority unless the process
  // runs as root.
  EXPECT_EQ(geteuid() != 0, Log::AsyncThread::useRealtimePriority()) << "automatic";
}

TEST(AsyncThreadPriority, NotRequestedKeepsNormalPriority) {
  // Automatic as root, or switched off: no real-time writer, and it says so.
  const bool root = geteuid() == 0;
  // The setting and the capture must exist before LocalWriter, whose constructor starts the
  // thread.
  RealtimeSetting setting(root ? Log::AsyncThread::Realtime::Auto
                               : Log::AsyncThread::Realtime::Off);
  LogTest::ScopedCapture cap(Log::INF | Log::FLT);
  LocalWriter w;
  PolicyRecorder rec(w.thread);
  {
    Utils::LockGuard<Utils::Mutex> lock(rec.lock());
    rec.pushMessage(Log::INF, "p.cpp", 1, "x");
  }
  w.thread.waitIdle();
  EXPECT_EQ(SCHED_OTHER, rec.policy.load());
  const std::string expected = std::string("Keeping normal priority (") +
                               (root ? "running as root" : "real-time switched off") + ")";
  const auto texts = cap->texts();
  EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(), expected));
}

TEST(AsyncThreadPriority, RefusalIsLoggedAndIgnored) {
  rlimit rt{};
  getrlimit(RLIMIT_RTPRIO, &rt);
  // Root or a limit above 0 could be granted real-time priority, and then there would be no
  // refusal to observe.
  if (geteuid() == 0 || rt.rlim_cur > 0)
    GTEST_SKIP() << "needs an unprivileged user without real-time rights (RLIMIT_RTPRIO 0)";
  RealtimeSetting on(Log::AsyncThread::Realtime::On);
  LogTest::ScopedCapture cap(Log::FLT);
  LocalWriter w;
  PolicyRecorder rec(w.thread);
  {
    Utils::LockGuard<Utils::Mutex> lock(rec.lock());
    rec.pushMessage(Log::INF, "p.cpp", 1, "x");
  }
  w.thread.waitIdle();
  EXPECT_EQ(SCHED_OTHER, rec.policy.load()) << "the writer goes on at normal priority";
  bool refused = false;
  // rfind at position 0 is a prefix test; the rest of the message is left open.
  for (const std::string& t : cap->texts())
    refused = refused || t.rfind("Can't set setThreadPriotity: ", 0) == 0;
  EXPECT_TRUE(refused);
}
