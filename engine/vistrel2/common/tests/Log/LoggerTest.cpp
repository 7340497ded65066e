/*
 * Checks how log messages become text lines and how those lines reach handlers. The first tests
 * write a line straight to a string stream and compare its time, process id, thread, level and
 * source fields. Later ones log through the VXLOG macros or the logger's methods and read back
 * what captures, standard output or files received. The logger, its handler list, the process id
 * and the repeat state are shared by the whole process, so a test must undo what it changes, and
 * those that need an empty handler list skip themselves otherwise. The last tests drive console
 * and file handlers directly.
 */
#include "Log/FileHandler.h"
#include "Log/Log.h"
#include "Log/LogCapture.h"

#include "Exception/Exception.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <regex>
#include <thread>

#include <sys/prctl.h>

using LogTest::CaptureHandler;
using LogTest::Entry;
using LogTest::ScopedCapture;

namespace {

// Returns one complete line, newline included, without a handler, a level mask or the folding of
// repeats being involved. A level that no handler has enabled still gives a line here, which the
// layout table relies on.
std::string formatLine(unsigned level, const char* file, int line, const std::string& text) {
  std::ostringstream os;
  Log::Logger::pushMessageToStream(&os, level, file, line, text);
  return os.str();
}

// "[YYYY-MM-DD HH:MM:SS.mmm] [" opens every line.
constexpr size_t TimeFieldLength = 27;

// Cuts the first 27 characters, which include the bracket that opens the next field, so text
// compared with the result starts inside that bracket, as in "     TT?] [INF]". A line that fails
// the pattern is reported but still returned, and one shorter than 27 comes back whole, because
// substr throws for a start past the end.
std::string withoutTime(const std::string& line) {
  static const std::regex time(R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] \[)");
  EXPECT_TRUE(std::regex_search(line, time)) << line;
  return line.size() >= TimeFieldLength ? line.substr(TimeFieldLength) : line;
}

// Runs fn on a new thread that has not named itself.
template <class Fn> void onFreshThread(Fn fn) {
  // A thread without a name appears in lines as TT?, padded on the left to eight characters, so
  // the expected text does not depend on how the calling thread was named earlier. The join lets
  // fn capture the caller's locals by reference.
  std::thread t(fn);
  t.join();
}

unsigned handlerCount() {
  Log::Logger* logger = Log::Logger::instance();
  // The lock is held for the whole walk over the handler list; the callback only counts and does
  // not call back into the logger.
  Utils::LockGuard<Utils::Mutex> lock(logger->lock());
  unsigned n = 0;
  logger->forEachHandler([&](Log::Handler*) { ++n; });
  return n;
}

} // namespace

TEST(LogLine, TimeIsLocalTimeWithMilliseconds) {
  // The precise clock, as the line's own: time() reads the kernel's coarse
  // clock, a tick behind, and a line stamped just after a second's turn
  // then read as later than "after".
  const auto now = [] {
    return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  };
  // Both bounds are whole seconds, as is the time rebuilt from the line, so the comparisons hold
  // even when the second turns during the call.
  const time_t before = now();
  const std::string line = formatLine(Log::INF, "x.cpp", 1, "t");
  const time_t after = now();

  tm t{};
  int ms = -1;
  ASSERT_EQ(7, sscanf(line.c_str(), "[%d-%d-%d %d:%d:%d.%d]", &t.tm_year, &t.tm_mon, &t.tm_mday,
                      &t.tm_hour, &t.tm_min, &t.tm_sec, &ms))
      << line;
  // tm counts years from 1900 and months from 0, so 2026-01 becomes 126 and 0. With tm_isdst at -1
  // mktime works out whether daylight saving time applies; a 0 could put the result an hour off in
  // summer.
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  t.tm_isdst = -1;
  const time_t stamp = mktime(&t);
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  EXPECT_GE(ms, 0);
  EXPECT_LT(ms, 1000);
}

struct LayoutCase {
  unsigned level;
  const char* file;
  int line;
  const char* text;
  const char* expected; // the line after its time field
};

TEST(LogLine, Layout) {
  const LayoutCase cases[] = {
      {Log::INF, "a/b/Connection", 374, "hello", "     TT?] [INF] [Connection :374] hello\n"},
      {Log::PNC, "/x/y.cpp", 5, "p", "     TT?] [PNC] [y.cpp        :5] p\n"},
      {Log::FLT, "f.cpp", 1, "", "     TT?] [FLT] [f.cpp        :1] \n"},
      {Log::WRN, "plain.cpp", 7, "w", "     TT?] [WRN] [plain.cpp    :7] w\n"},
      {Log::EVT, "e.cpp", 10, "e", "     TT?] [EVT] [e.cpp       :10] e\n"},
      {Log::DBG, "src/VeryLongFileName.cpp", 12, "d", "     TT?] [DBG] [VeryLongFile:12] d\n"},
      {Log::MA1, "m.cpp", 1, "m", "     TT?] [MA1] [m.cpp        :1] m\n"},
      {Log::IO1, "i.cpp", 1, "i", "     TT?] [IO1] [i.cpp        :1] i\n"},
      {Log::DG2, "d.cpp", 1, "d", "     TT?] [DG2] [d.cpp        :1] d\n"},
      {Log::MA2, "m.cpp", 1, "m", "     TT?] [MA2] [m.cpp        :1] m\n"},
      {Log::IO2, "i.cpp", 1, "i", "     TT?] [IO2] [i.cpp        :1] i\n"},
      {Log::DG3, "d.cpp", 1, "d", "     TT?] [DG3] [d.cpp        :1] d\n"},
      {Log::MA3, "m.cpp", 1, "m", "     TT?] [MA3] [m.cpp        :1] m\n"},
      {Log::IO3, "i.cpp", 1, "i", "     TT?] [IO3] [i.cpp        :1] i\n"},
      // Not exactly one level bit: the number stands for the tag.
      {3, "n.cpp", 1, "n", "     TT?] [3] [n.cpp        :1] n\n"},
      {0x80000000u, "n.cpp", 1, "n", "     TT?] [2147483648] [n.cpp        :1] n\n"},
      // Line 0: only the colon, in the last position.
      {Log::INF, "a/b/Connection", 0, "z", "     TT?] [INF] [Connection    :] z\n"},
      // The text is written unchanged.
      {Log::INF, "t.cpp", 1, "50% %s\tx", "     TT?] [INF] [t.cpp        :1] 50% %s\tx\n"},
  };
  onFreshThread([&] {
    for (const LayoutCase& c : cases)
      EXPECT_EQ(c.expected, withoutTime(formatLine(c.level, c.file, c.line, c.text)))
          << "level " << c.level << " file " << c.file;
  });
}

TEST(LogLine, LongTextIsWrittenWhole) {
  const std::string text(5000, 'q');
  onFreshThread([&] {
    EXPECT_EQ("     TT?] [INF] [t.cpp        :1] " + text + "\n",
              withoutTime(formatLine(Log::INF, "t.cpp", 1, text)));
  });
}

// The process id is right-aligned in seven characters, in a field of its own before the thread
// name: 12345 gets two leading spaces and 4194304 fills the width. Zero keeps the field but leaves
// it blank, and -1 drops it. The value is static and would show in the lines of later tests, so
// the row with -1 must stay last.
TEST(LogLine, ProcessIdField) {
  struct Case {
    int pid;
    const char* expected;
  } cases[] = {
      {0, "       ] [     TT?] [INF]"},
      {12345, "  12345] [     TT?] [INF]"},
      {4194304, "4194304] [     TT?] [INF]"},
      {-1, "     TT?] [INF]"}, // back to no field
  };
  onFreshThread([&] {
    for (const Case& c : cases) {
      Log::Logger::setPID(c.pid);
      const std::string rest = withoutTime(formatLine(Log::INF, "p.cpp", 1, "x"));
      EXPECT_EQ(c.expected, rest.substr(0, strlen(c.expected))) << c.pid;
    }
  });
  EXPECT_EQ(-1, Log::Logger::s_iPID);
}

TEST(LogLine, ThreadNames) {
  Log::Logger::instance();
  // The name is set on a thread that ends here, so it cannot carry over into later tests. For such
  // a thread the kernel's name must change along with the logger's.
  onFreshThread([] {
    Log::Logger::setThreadName("wrk");
    EXPECT_EQ("     wrk] [INF]", withoutTime(formatLine(Log::INF, "p.cpp", 1, "x")).substr(0, 15));
    ASSERT_NE(nullptr, Log::Logger::threadName());
    EXPECT_EQ("wrk", *Log::Logger::threadName());
    char kernel[32] = {};
    prctl(PR_GET_NAME, kernel, 0, 0, 0);
    EXPECT_STREQ("wrk", kernel);

    // Longer names are not cut in lines; the kernel keeps 15 characters.
    Log::Logger::setThreadName("a-very-long-thread-name");
    EXPECT_EQ("a-very-long-thread-name] [INF]",
              withoutTime(formatLine(Log::INF, "p.cpp", 1, "x")).substr(0, 30));
    prctl(PR_GET_NAME, kernel, 0, 0, 0);
    EXPECT_STREQ("a-very-long-thr", kernel);
  });
  // Names are per thread.
  onFreshThread([] { EXPECT_EQ(nullptr, Log::Logger::threadName()); });
}

namespace {

// Exits with 0 only if the logger took the name MAINX while the kernel's name for the main thread
// stayed as it was; otherwise with 1. The exit code is what the parent process checks.
void nameMainThreadAndExit() {
  char before[32] = {}, after[32] = {};
  prctl(PR_GET_NAME, before, 0, 0, 0);
  Log::Logger::instance();
  Log::Logger::setThreadName("MAINX");
  prctl(PR_GET_NAME, after, 0, 0, 0);
  const bool named = Log::Logger::threadName() && *Log::Logger::threadName() == "MAINX";
  std::exit(strcmp(before, after) == 0 && named ? 0 : 1);
}

} // namespace

TEST(LogLine, MainThreadKeepsItsKernelName) {
  // In a child process: naming the main thread would last for the rest of
  // this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The threadsafe style starts the test binary anew for the child, so the function runs on the
  // main thread of a new process. It has to end in exit(); a plain return would fail the test.
  EXPECT_EXIT(nameMainThreadAndExit(), ::testing::ExitedWithCode(0), "");
}

TEST(Logger, DisabledLevelIsNotFormatted) {
  ScopedCapture cap(Log::WRN);
  // The total mask combines the masks of all handlers, so a leftover handler with IO3 on would
  // make the macros evaluate their arguments. The test stops here in that case instead of failing
  // later with a misleading count.
  const unsigned mask = Log::Logger::instance()->totalMask();
  ASSERT_EQ(0u, mask & Log::IO3) << "another handler enables IO3";

  int evaluated = 0;
  auto costly = [&] {
    ++evaluated;
    return "x";
  };
  // Both macros check the level before they evaluate their arguments, so costly() must not run.
  // print() is an ordinary call that has to drop the message itself.
  VXLOG(Log::IO3, "%s", costly());
  VXLOGS(Log::IO3, costly());
  Log::Logger::instance()->print(Log::IO3, __FILE__, __LINE__, "dropped");
  EXPECT_EQ(0, evaluated);
  EXPECT_FALSE(Log::Logger::isEnabled(Log::IO3));
  EXPECT_TRUE(Log::Logger::isEnabled(Log::WRN));

  VXLOG(Log::WRN, "%s", costly());
  VXLOGS(Log::WRN, "s" << costly());
  EXPECT_EQ(2, evaluated);
  EXPECT_EQ((std::vector<std::string>{"x", "sx"}), cap->texts());
}

TEST(Logger, CallSiteFileAndLine) {
  ScopedCapture cap(Log::EVT);
  // Nothing may be put between this line and the VXLOG call, or the expected number no longer
  // matches.
  const int line = __LINE__ + 1;
  VXLOG(Log::EVT, "n=%d", 42);
  const auto entries = cap->entries();
  ASSERT_EQ(1u, entries.size());
  EXPECT_EQ("n=42", entries[0].text);
  EXPECT_EQ(Log::EVT, entries[0].level);
  EXPECT_EQ(__FILE__, entries[0].file);
  EXPECT_EQ(line, entries[0].line);
}

// These methods take file and line from the caller and check the mask themselves, so a disabled
// level leaves no entry even without the macros.
TEST(Logger, MemberPrintAndPrintf) {
  ScopedCapture cap(Log::DBG);
  Log::Logger* logger = Log::Logger::instance();
  logger->printf(Log::DBG, "f.cpp", 3, "%s-%u", "ab", 7u);
  logger->print(Log::DBG, "f.cpp", 4, "plain");
  logger->printf(Log::DG3, "f.cpp", 5, "%s", "off"); // level not in the mask
  EXPECT_EQ((std::vector<std::string>{"ab-7", "plain"}), cap->texts());
}

// A handler added after a line was printed never saw it: a repeat of that
// line is its first copy there, not a fold. Handlers that saw the line hear
// of the repeats still pending when the new one comes.
TEST(Logger, AHandlerAddedAfterALineGetsItsRepeat) {
  const std::string n = "The previous message repeated ";
  ScopedCapture first(Log::DBG);
  // The two calls stand on different source lines and still count as a message and its repeat: the
  // place of a call is not compared. After them one repeat is pending.
  VXLOG(Log::DBG, "again");
  VXLOG(Log::DBG, "again");
  {
    // Adding this handler delivers the pending notice to the first one alone. The next "again" is
    // then a fresh message for both, its copy is folded, and "other" brings a second notice to
    // both.
    ScopedCapture second(Log::DBG);
    VXLOG(Log::DBG, "again");
    VXLOG(Log::DBG, "again");
    VXLOG(Log::DBG, "other");
    EXPECT_EQ((std::vector<std::string>{"again", n + "1 times", "other"}), second->texts());
  }
  EXPECT_EQ((std::vector<std::string>{"again", n + "1 times", "again", n + "1 times", "other"}),
            first->texts());
}

struct RepeatCase {
  const char* name;
  int repeats; // identical calls after the first
  std::vector<std::string> expected;
};

// A notice appears at each hundredth repeat and, when a different message ends the run, for any
// remainder. Its number is the total since the first copy, not since the last notice: 250 repeats
// give 100, 200 and 250. After exactly 200 the total has already been reported, so "other" follows
// directly.
TEST(Logger, RepeatedMessages) {
  const std::string n = "The previous message repeated ";
  const RepeatCase cases[] = {
      {"250", 250, {"same", n + "100 times", n + "200 times", n + "250 times", "other"}},
      {"100", 100, {"same", n + "100 times", "other"}},
      {"200", 200, {"same", n + "100 times", n + "200 times", "other"}},
      {"1", 1, {"same", n + "1 times", "other"}},
      {"0", 0, {"same", "other"}},
  };
  for (const RepeatCase& c : cases) {
    ScopedCapture cap(Log::DBG);
    // Makes one call more than the repeat count, since the first copy is no repeat. Each case ends
    // with "other", so "same" starts a new run in the next case.
    for (int i = 0; i <= c.repeats; ++i)
      VXLOG(Log::DBG, "same");
    const int line = __LINE__ + 1;
    VXLOG(Log::DBG, "other");
    const auto entries = cap->entries();
    std::vector<std::string> texts;
    for (const Entry& e : entries)
      texts.push_back(e.text);
    EXPECT_EQ(c.expected, texts) << c.name;
    // The final notice carries the last level and the current call's place.
    if (c.repeats % 100 != 0 && entries.size() >= 2) {
      // "other" is the last entry, so the notice it triggered sits just before it. With a multiple
      // of 100 that place holds an entry from the loop, which has another line number.
      const Entry& notice = entries[entries.size() - 2];
      EXPECT_EQ(Log::DBG, notice.level);
      EXPECT_EQ(line, notice.line);
    }
  }
}

// A repeat must match the message directly before it in both text and level. The third call equals
// the first, but the INF message lies between them, so all three are delivered.
TEST(Logger, SameTextAtAnotherLevelIsNoRepeat) {
  ScopedCapture cap(Log::DBG | Log::INF);
  VXLOG(Log::DBG, "twice");
  VXLOG(Log::INF, "twice");
  VXLOG(Log::DBG, "twice");
  const auto entries = cap->entries();
  ASSERT_EQ(3u, entries.size());
  EXPECT_EQ(Log::DBG, entries[0].level);
  EXPECT_EQ(Log::INF, entries[1].level);
  EXPECT_EQ(Log::DBG, entries[2].level);
}

// The logger lets a message pass if some handler wants its level; each handler's own mask must
// then keep "i" away from the first capture.
TEST(Logger, HandlersGetOnlyTheirLevels) {
  ScopedCapture dbg(Log::DBG);
  ScopedCapture inf(Log::INF | Log::DBG);
  VXLOG(Log::DBG, "d");
  VXLOG(Log::INF, "i");
  EXPECT_EQ((std::vector<std::string>{"d"}), dbg->texts());
  EXPECT_EQ((std::vector<std::string>{"d", "i"}), inf->texts());
}

// Without handlers the mask is 7; with them it is the union of theirs, worked out again after a
// removal. The logger is given pointers to two locals, so both must be removed before they go out
// of scope. An ASSERT that returned early would leave them listed.
TEST(Logger, TotalMask) {
  if (handlerCount() != 0) GTEST_SKIP() << "the logger has handlers of another suite";
  Log::Logger* logger = Log::Logger::instance();
  EXPECT_EQ(7u, logger->totalMask());

  CaptureHandler a(Log::DBG), b(Log::IO1 | Log::PNC);
  logger->addHandler(&a);
  EXPECT_EQ(unsigned(Log::DBG), logger->totalMask()); // the first handler replaces 7
  logger->addHandler(&b);
  EXPECT_EQ(unsigned(Log::DBG | Log::IO1 | Log::PNC), logger->totalMask());
  logger->removeHandler(&a);
  EXPECT_EQ(unsigned(Log::IO1 | Log::PNC), logger->totalMask());
  logger->removeHandler(&a); // no longer listed: nothing changes
  EXPECT_EQ(unsigned(Log::IO1 | Log::PNC), logger->totalMask());
  logger->removeHandler(&b);
  EXPECT_EQ(7u, logger->totalMask());
}

TEST(Logger, NoHandlerWritesToStandardOutput) {
  if (handlerCount() != 0) GTEST_SKIP() << "the logger has handlers of another suite";
  // A message equal to the last one logged would be folded instead of printed, so the state left
  // by earlier tests is cleared first.
  LogTest::resetRepeatState();
  testing::internal::CaptureStdout();
  VXLOG(Log::WRN, "to stdout %d", 1);
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, out.find("[WRN] [LoggerTest.:")) << out;
  EXPECT_NE(std::string::npos, out.find("] to stdout 1\n")) << out;
}

namespace {

// Takes the single handler that init() installed out of the logger.
Log::Handler* takeInitHandler() {
  // With several handlers the last one visited would be returned, so callers first check that the
  // list is empty before init(). Removal does not destroy the handler: the caller gets the pointer
  // and deletes it. Null means that the list was empty.
  Log::Logger* logger = Log::Logger::instance();
  Log::Handler* h = nullptr;
  {
    Utils::LockGuard<Utils::Mutex> lock(logger->lock());
    logger->forEachHandler([&](Log::Handler* x) { h = x; });
  }
  if (h) logger->removeHandler(h);
  return h;
}

} // namespace

// The mask covers the highest bit of the level and all bits below it: 9 is binary 1001 and gives
// 15, and 4 gives 7. Level 0 still yields 1, and a level with the top bit set yields all 32 bits.
TEST(Logger, InitMaskFromLevel) {
  if (handlerCount() != 0) GTEST_SKIP() << "init() would unlink handlers of another suite";
  struct Case {
    unsigned level, mask;
  } cases[] = {{0, 1},
               {1, 1},
               {2, 3},
               {4, 7},
               {Log::INF, 15},
               {9, 15},
               {Log::DBG, 0x1FFFF},
               {Log::IO3, 0x7FFFFFF},
               {0xFFFFFFFFu, 0xFFFFFFFFu}};
  for (const Case& c : cases) {
    // A null path installs the handler named stdout. Each round takes it out again and deletes it,
    // so the next init() starts from an empty list.
    Log::Logger::instance()->init(c.level, nullptr);
    EXPECT_EQ(c.mask, Log::Logger::instance()->totalMask()) << c.level;
    Log::Handler* h = takeInitHandler();
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(c.mask, h->mask());
    EXPECT_EQ("stdout", h->name());
    delete h;
  }
}

TEST(Logger, InitWithFile) {
  if (handlerCount() != 0) GTEST_SKIP() << "init() would unlink handlers of another suite";
  testsupport::TempDir dir;
  const std::string path = dir.file("init.log");
  {
    // The file gets a line in advance; finding it at offset 0 afterwards shows that init() did not
    // truncate the file.
    std::FILE* f = std::fopen(path.c_str(), "w");
    std::fputs("old\n", f);
    std::fclose(f);
  }
  Log::Logger::instance()->init(Log::INF, path.c_str());
  LogTest::resetRepeatState();
  VXLOG(Log::INF, "into the file");
  VXLOG(Log::DBG, "not this");
  // Flushed after every line: readable before the handler goes.
  const std::string content = testsupport::readFile(path);
  Log::Handler* h = takeInitHandler();
  ASSERT_NE(nullptr, h);
  EXPECT_EQ("FILE: ", h->name());
  delete h;

  EXPECT_EQ(0u, content.find("old\n")) << "appends";
  EXPECT_NE(std::string::npos, content.find("] into the file\n"));
  EXPECT_EQ(std::string::npos, content.find("not this"));
}

// The parent directories do not exist, so the file cannot be opened. init() must print the reason
// rather than throw, and leave the logger without handlers at its default mask of 7.
TEST(Logger, InitFailureIsPrinted) {
  if (handlerCount() != 0) GTEST_SKIP() << "init() would unlink handlers of another suite";
  testsupport::TempDir dir;
  const std::string path = dir.file("missing/dir/x.log");
  testing::internal::CaptureStdout();
  Log::Logger::instance()->init(Log::INF, path.c_str());
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ("Failed init logger: Can't open log file '" + path + "'\r\n", out);
  EXPECT_EQ(0u, handlerCount());
  EXPECT_EQ(7u, Log::Logger::instance()->totalMask());
}

// Only the name "stderr" selects standard error; "console" goes to standard output like "stdout".
// Both streams are captured so that a line written to the wrong one is noticed.
TEST(ConsoleHandler, StreamByName) {
  struct Case {
    const char* name;
    bool toStderr;
  } cases[] = {{"stderr", true}, {"stdout", false}, {"console", false}};
  for (const Case& c : cases) {
    Log::ConsoleHandler h(c.name);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    h.pushMessage(Log::INF, "c.cpp", 2, std::string("via ") + c.name);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string& hit = c.toStderr ? err : out;
    const std::string& miss = c.toStderr ? out : err;
    EXPECT_NE(std::string::npos, hit.find(std::string("] via ") + c.name + "\n")) << c.name;
    EXPECT_EQ(std::string::npos, miss.find("via")) << c.name;
  }
}

TEST(FileHandler, WritesRenamesAndReopens) {
  testsupport::TempDir dir;
  const std::string path = dir.file("f.log"), moved = dir.file("f.log.1");
  Log::FileHandler h("app", true);
  EXPECT_EQ("FILE: app", h.name());
  ASSERT_TRUE(h.init(path.c_str(), Log::INF, true));
  EXPECT_EQ(unsigned(Log::INF), h.mask());
  h.pushMessage(Log::INF, "a.cpp", 1, "first");
  // A rename does not affect the open file, so the second line still lands under the new name.
  // Only reopen() goes back to the original path and creates a file there, which is what log
  // rotation needs.
  ASSERT_EQ(0, std::rename(path.c_str(), moved.c_str()));
  h.pushMessage(Log::INF, "a.cpp", 2, "second"); // still the moved file
  h.reopen();
  h.pushMessage(Log::INF, "a.cpp", 3, "third");

  const std::string old = testsupport::readFile(moved);
  const std::string now = testsupport::readFile(path);
  EXPECT_NE(std::string::npos, old.find("] first\n"));
  EXPECT_NE(std::string::npos, old.find("] second\n"));
  EXPECT_EQ(std::string::npos, old.find("third"));
  EXPECT_NE(std::string::npos, now.find("] third\n"));
  EXPECT_EQ(std::string::npos, now.find("first"));
}

// The last argument of init() decides between emptying the file (true) and appending (false). Each
// handler lives in its own block and is gone before the next opens the file; the third writes
// nothing, so the empty result comes from init() alone.
TEST(FileHandler, TruncateOrAppend) {
  testsupport::TempDir dir;
  const std::string path = dir.file("t.log");
  {
    Log::FileHandler h(nullptr, true);
    EXPECT_EQ("FILE: ", h.name());
    h.init(path.c_str(), Log::INF, true);
    h.pushMessage(Log::INF, "a.cpp", 1, "one");
  }
  {
    Log::FileHandler h(nullptr, true);
    h.init(path.c_str(), Log::INF, false);
    h.pushMessage(Log::INF, "a.cpp", 1, "two");
  }
  std::string content = testsupport::readFile(path);
  EXPECT_NE(std::string::npos, content.find("] one\n"));
  EXPECT_NE(std::string::npos, content.find("] two\n"));
  {
    Log::FileHandler h(nullptr, true);
    h.init(path.c_str(), Log::INF, true);
  }
  EXPECT_EQ("", testsupport::readFile(path));
}

// Called directly, init() reports a failed open by an exception whose text names the path. FAIL()
// is reached only if nothing was thrown.
TEST(FileHandler, OpenFailureThrows) {
  testsupport::TempDir dir;
  const std::string path = dir.file("no/such/dir.log");
  Log::FileHandler h(nullptr, true);
  try {
    h.init(path.c_str(), Log::INF, false);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ("Can't open log file '" + path + "'", std::string(e.what()));
  }
}
