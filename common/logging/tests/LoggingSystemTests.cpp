// The application's log set-up: level words, the secret filters, daily
// renaming and the removal of old logs, on an injected clock in the time
// zone Europe/Berlin (daylight-saving changes included).

#include "Utils/LogFilters.h"
#include "Utils/LogHandlers.h"
#include "Utils/LoggingSystem.h"

#include "Mootline/UserFiles.h"
#include "Util/Singleton.h"
#include "preferences.h"

#include "fuzz/LogFilterFuzzEntry.h"
#include "support/Corpus.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include "Log/Log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <thread>

namespace {

using testsupport::readFile;

std::atomic<long> s_now{0};
long testClock() {
  return s_now.load();
}

// Seconds since the epoch of a UTC calendar time.
long utc(int year, int month, int day, int hour, int minute, int second = 0) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return static_cast<long>(timegm(&t));
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

void touch(const std::string& path, const std::string& content, long mtime) {
  std::ofstream(path, std::ios::binary) << content;
  struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0)) << path;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

class LoggingSystemTest : public ::testing::Test {
protected:
  void SetUp() override {
    tzset();
    s_now = utc(2024, 3, 5, 11, 0); // 12:00 in Berlin
    LoggingSystem::setClock(&testClock);
    m_logs = m_dir.path() + "/logs";
  }
  void TearDown() override {
    system().removeHandler();
    LoggingSystem::setClock(nullptr);
    Util::Singleton<AppPreferences>::instance().cleanup();
    tzset();
  }
  LoggingSystem& system() { return Util::Singleton<LoggingSystem>::instance(); }
  void setLevelWord(const char* json) {
    std::string path;
    ASSERT_TRUE(os::ensurePreferencesFileLocation(path, true));
    std::ofstream(path, std::ios::binary) << json;
    ASSERT_TRUE(Util::Singleton<AppPreferences>::instance().load());
  }

  testsupport::ScopedEnv m_tz{"TZ", "Europe/Berlin"};
  testsupport::TempDir m_dir;
  testsupport::ScopedEnv m_home{"Home", m_dir.path().c_str()};
  std::string m_logs;
};

TEST_F(LoggingSystemTest, LevelWordsGiveTheirMasks) {
  struct Case {
    const char* prefs;
    unsigned mask;
  };
  const Case cases[] = {
      {R"({"startup":{"log_level":"Error"}})", 0x7},
      {R"({"startup":{"log_level":"error"}})", 0x7},
      {R"({"startup":{"log_level":"NORMAL"}})", 0x1F},
      {R"({"startup":{"log_level":"none"}})", 0},
      {R"({"startup":{"log_level":"verbose"}})", 0xFFFFFFFF},
      {R"({"startup":{"log_level":"extended"}})", 0xFFFFFFFF},
      {R"({"startup":{"log_level":3}})", 0xFFFFFFFF},
      {R"({"startup":{}})", 0xFFFFFFFF},
      {R"({})", 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefs);
    setLevelWord(c.prefs);
    ASSERT_TRUE(system().initialize(m_logs, "QZV.log"));
    ASSERT_NE(nullptr, system().handler());
    EXPECT_EQ(c.mask, system().handler()->mask());
  }
  const std::pair<unsigned, unsigned> masks[] = {{0, 0},
                                                 {1, 1},
                                                 {4, 7},
                                                 {5, 7},
                                                 {16, 31},
                                                 {17, 31},
                                                 {0x10000, 0x1FFFF},
                                                 {0xFFFFFFFF, 0xFFFFFFFF}};
  for (const auto& m : masks)
    EXPECT_EQ(m.second, FilteredFileHandler::maskForLevel(m.first)) << m.first;
}

TEST_F(LoggingSystemTest, NoneWritesNothingButMakesTheFile) {
  setLevelWord(R"({"startup":{"log_level":"none"}})");
  ASSERT_TRUE(system().initialize(m_logs, "QZV.log"));
  VXLOG(Log::PNC, "panic that stays out");
  EXPECT_TRUE(exists(m_logs + "/QZV.log"));
  EXPECT_EQ("", readFile(m_logs + "/QZV.log"));
}

TEST_F(LoggingSystemTest, LinesReachTheFileWithSecretsCut) {
  setLevelWord(R"({"startup":{"log_level":"normal"}})");
  ASSERT_TRUE(system().initialize(m_logs, "QZV.log"));
  VXLOG(Log::INF, "join_password=abc, user password: s3cret, end");
  VXLOG(Log::DBG, "debug line above the mask");
  const std::string text = readFile(m_logs + "/QZV.log");
  EXPECT_NE(std::string::npos, text.find("join_password, user password:, end")) << text;
  EXPECT_EQ(std::string::npos, text.find("s3cret")) << text;
  EXPECT_EQ(std::string::npos, text.find("abc")) << text;
  EXPECT_EQ(std::string::npos, text.find("debug line")) << text;
  struct stat st;
  ASSERT_EQ(0, ::stat(m_logs.c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777) << "a new log folder is the owner's";
}

TEST(LoggingSystemFilters, EachFilterCutsEveryOccurrence) {
  const std::pair<const char*, const char*> cases[] = {
      {"GET /api/v3/subscriptions/get_access_token?client_id=a&secret=b HTTP/1.1",
       "GET /api/v3/subscriptions/get_access_token? HTTP/1.1"},
      {"POST /api/v3/subscriptions/get_access_token with params user=a&pw=b done",
       "POST /api/v3/subscriptions/get_access_token with params  done"},
      {"RT_COMMAND: CHAT-SEND 12 hello there", "RT_COMMAND: CHAT-SEND"},
      {"<message>CHAT-SEND 12 hi</message><x/>", "<message>CHAT-SEND</message><x/>"},
      {"RT_MESSAGE: CHAT-MSG 5 hi", "RT_MESSAGE: CHAT-MSG"},
      {"ON RT MESSAGE [CHAT-MSG 5 hi]", "ON RT MESSAGE [CHAT-MSG"},
      {"<message>CHAT-MSG 5 hi</message> tail", "<message>CHAT-MSG</message> tail"},
      {"event chat.message_received_from {\"text\":\"hi\"}", "event chat.message_received_from"},
      {"Authorization: Bearer abc\r\nHost: x\r\n", "Authorization:\r\nHost: x\r\n"},
      {"login: ann, password: s3cret, ok", "login: ann, password:, ok"},
      {"{\"resource_password\":\"pw\",\"a\":1}", "{\"resource_password\",\"a\":1}"},
      {"join_password=abc, x=1", "join_password, x=1"},
      {"RT_COMMAND: PASSWORD 1234", "RT_COMMAND: PASSWORD"},
      {"<message>PASSWORD 1234</message>", "<message>PASSWORD</message>"},
      {"presence.group.add {members}", "presence.group.add"},
      {"message: hello data: {}", "message:data: {}"},
      {"<sms id=\"1\">hi</sms><chat-history-end/>", "<sms id=<chat-history-end/>"},
      {"text=hello live=1", "text=live=1"},
      // Every occurrence, every filter.
      {"join_password=abc, user password: s3cret, end", "join_password, user password:, end"},
      {"password: a, password: b, password: c", "password:, password:, password:"},
      {"message: no end marker", "message:"},
      {"password: no comma", "password:"},
      {"message: x text=y live=1 data: z", "message:data: z"},
      {"text=a live= text=b", "text=live= text="},
      {"a line with nothing to cut", "a line with nothing to cut"},
      {"password:", "password:"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string out = c.first;
    logfilters::apply(logfilters::standardFilters(), c.first, out);
    EXPECT_EQ(c.second, out) << c.first;
  }
  EXPECT_EQ(18u, logfilters::standardFilters().size());
}

// The matcher's one pass against the plainest reading of the rule (every
// begin marker at every place, cut to its next end marker or the end),
// over lines made of marker pieces: markers shorter and longer than four
// bytes, overlapping, sharing first bytes, cut off at the line's end.
TEST(LoggingSystemFilters, TheMatcherAgreesWithAPlainSearch) {
  std::vector<logfilters::Filter> filters = logfilters::standardFilters();
  filters.insert(
      filters.end(),
      {{"q", ""}, {"pa", "s"}, {"pas", ";"}, {"pass", "word:"}, {"passw", ""}, {"word", "q"}});
  const logfilters::Matcher matcher(filters);
  auto plain = [&](const std::string& text) {
    std::vector<std::pair<size_t, size_t>> cuts;
    for (size_t i = 0; i < text.size(); ++i)
      for (const logfilters::Filter& f : filters) {
        if (text.compare(i, f.first.size(), f.first) != 0) continue;
        const size_t start = i + f.first.size();
        const size_t end = f.second.empty() ? std::string::npos : text.find(f.second, start);
        const size_t stop = end == std::string::npos ? text.size() : end;
        if (stop > start) cuts.emplace_back(start, stop);
      }
    std::string out;
    size_t at = 0;
    std::sort(cuts.begin(), cuts.end());
    for (const auto& c : cuts) {
      if (c.first > at) out.append(text, at, c.first - at);
      at = std::max(at, c.second);
    }
    if (at < text.size()) out.append(text, at, std::string::npos);
    return out;
  };
  const char* pieces[] = {"pass",
                          "word:",
                          "pa",
                          "s",
                          ";",
                          "q",
                          "password:",
                          ",",
                          "text=",
                          "live=",
                          "<message>CHAT-MSG",
                          "</message>",
                          "Authorization:",
                          "\r\n",
                          "x",
                          " ",
                          "p",
                          "passw",
                          "message:",
                          "data:"};
  std::mt19937 random(107);
  size_t cut = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string line;
    const int parts = static_cast<int>(random() % 12);
    for (int k = 0; k < parts; ++k)
      line += pieces[random() % (sizeof pieces / sizeof pieces[0])];
    // Sometimes a marker cut short at the end.
    if (random() % 3 == 0) line += std::string("passwor").substr(0, random() % 7);
    std::string out = line;
    const bool changed = matcher.apply(line, out);
    const std::string expected = plain(line);
    ASSERT_EQ(expected, out) << line;
    EXPECT_EQ(expected != line, changed) << line;
    cut += changed;
  }
  EXPECT_GT(cut, 10000u) << "most lines hold something to cut";
}

TEST(LoggingSystemFilters, TheFuzzTargetsSeedsReplay) {
  size_t n = 0;
  for (const auto& seed : testsupport::fuzzCorpus("log_filter_fuzz")) {
    EXPECT_TRUE(vxfuzz::logFilterFuzzOne(reinterpret_cast<const uint8_t*>(seed.second.data()),
                                         seed.second.size()))
        << seed.first;
    ++n;
  }
  EXPECT_GE(n, 10u);
}

TEST_F(LoggingSystemTest, DatedNames) {
  ASSERT_TRUE(system().initialize(m_logs, "QZV.log"));
  const long march5 = utc(2024, 3, 5, 11, 0);
  EXPECT_EQ("QZV_5-3-24.log", system().makeLogFileName(march5, false));
  EXPECT_EQ(m_logs + "/QZV_5-3-24.log", system().makeLogFileName(march5, true));
  EXPECT_EQ("QZV.log", system().makeLogFileName(0, false));
  EXPECT_EQ("QZV_5-3-24", datedLogName("QZV", march5));
  EXPECT_EQ("QZV.old_5-3-24.log", datedLogName("QZV.old.log", march5));
  // 23:30 UTC on 5 March is already the 6th in Berlin.
  EXPECT_EQ("QZV_6-3-24.log", datedLogName("QZV.log", utc(2024, 3, 5, 23, 30)));
  EXPECT_EQ("QZV_31-12-30.log", datedLogName("QZV.log", utc(2030, 12, 31, 12, 0)));
}

TEST_F(LoggingSystemTest, NextRotationIsTheNextLocalMidnight) {
  struct Case {
    long now, next;
  };
  const Case cases[] = {
      {utc(2024, 3, 5, 11, 0), utc(2024, 3, 5, 23, 0)},
      {utc(2024, 3, 5, 23, 0), utc(2024, 3, 6, 23, 0)},      // at midnight: the next one
      {utc(2024, 3, 5, 22, 59, 59), utc(2024, 3, 5, 23, 0)}, // a second before
      // Night before the spring change: the next midnight is summer time.
      {utc(2024, 3, 30, 23, 30), utc(2024, 3, 31, 22, 0)},
      {utc(2024, 3, 31, 1, 30), utc(2024, 3, 31, 22, 0)},
      // Night before the autumn change: the next midnight is winter time.
      {utc(2024, 10, 26, 22, 30), utc(2024, 10, 27, 23, 0)},
      {utc(2024, 10, 27, 0, 30), utc(2024, 10, 27, 23, 0)},
      {utc(2024, 12, 31, 12, 0), utc(2024, 12, 31, 23, 0)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.next, RotatableLogFilehandler::calcNextRotateTime(c.now)) << c.now;
}

TEST_F(LoggingSystemTest, TheFirstLineAfterMidnightMovesTheFileToItsDay) {
  ASSERT_EQ(0, ::mkdir(m_logs.c_str(), 0700));
  const std::string path = m_logs + "/QZV.log";
  s_now = utc(2024, 3, 5, 22, 59, 50); // 23:59:50 in Berlin
  RotatableLogFilehandler handler(path.c_str(), Log::EVT, false);
  EXPECT_EQ(utc(2024, 3, 5, 23, 0), handler.nextRotation());
  handler.pushMessage(Log::INF, __FILE__, __LINE__, "before midnight");
  s_now = utc(2024, 3, 5, 23, 0);
  handler.pushMessage(Log::INF, __FILE__, __LINE__, "at midnight");
  EXPECT_EQ("", readFile(m_logs + "/QZV_5-3-24.log")) << "not later than the rotation: no move";
  s_now = utc(2024, 3, 5, 23, 0, 1);
  handler.pushMessage(Log::INF, __FILE__, __LINE__, "after midnight");
  const std::string day5 = readFile(m_logs + "/QZV_5-3-24.log");
  const std::string current = readFile(path);
  EXPECT_NE(std::string::npos, day5.find("before midnight"));
  EXPECT_NE(std::string::npos, day5.find("at midnight"));
  EXPECT_NE(std::string::npos, day5.find("Rotate log to: " + m_logs + "/QZV_5-3-24.log"));
  EXPECT_EQ(std::string::npos, day5.find("after midnight"));
  EXPECT_NE(std::string::npos, current.find("after midnight"));
  EXPECT_EQ(1u, count(current, "\n"));
  EXPECT_EQ(utc(2024, 3, 6, 23, 0), handler.nextRotation());

  // A dated log of the next day exists already: it is kept, the new one
  // takes the next free name.
  touch(m_logs + "/QZV_6-3-24.log", "kept\n", s_now);
  s_now = utc(2024, 3, 7, 8, 0);
  handler.pushMessage(Log::INF, __FILE__, __LINE__, "on the 7th");
  EXPECT_EQ("kept\n", readFile(m_logs + "/QZV_6-3-24.log"));
  const std::string second = readFile(m_logs + "/QZV_6-3-24_2.log");
  EXPECT_NE(std::string::npos, second.find("after midnight"));
  EXPECT_NE(std::string::npos, second.find("Rotate log to: " + m_logs + "/QZV_6-3-24_2.log"));
  EXPECT_NE(std::string::npos, readFile(path).find("on the 7th"));
}

TEST_F(LoggingSystemTest, ARotationLineNeedsItsLevelInTheMask) {
  ASSERT_EQ(0, ::mkdir(m_logs.c_str(), 0700));
  const std::string path = m_logs + "/QZV.log";
  RotatableLogFilehandler handler(path.c_str(), Log::WRN, false);
  handler.pushMessage(Log::WRN, __FILE__, __LINE__, "first day");
  s_now = s_now + 86400;
  handler.pushMessage(Log::WRN, __FILE__, __LINE__, "second day");
  EXPECT_EQ(std::string::npos, readFile(m_logs + "/QZV_5-3-24.log").find("Rotate log to"));
  EXPECT_NE(std::string::npos, readFile(m_logs + "/QZV_5-3-24.log").find("first day"));
  EXPECT_NE(std::string::npos, readFile(path).find("second day"));
}

TEST_F(LoggingSystemTest, StartRenamesAStaleLogAndDeletesMonthOldOnes) {
  ASSERT_EQ(0, ::mkdir(m_logs.c_str(), 0700));
  const long now = s_now;
  touch(m_logs + "/QZV.log", "yesterday\n", utc(2024, 3, 4, 20, 0));
  touch(m_logs + "/QZV_4-3-24.log", "earlier run\n", utc(2024, 3, 4, 10, 0));
  touch(m_logs + "/old.log", "x", now - 2592000);
  touch(m_logs + "/recent.log", "x", now - 2592000 + 1);
  touch(m_logs + "/old.txt", "x", now - 40 * 86400);
  touch(m_logs + "/OLD.LOG", "x", now - 40 * 86400);
  ASSERT_EQ(0, ::mkdir((m_logs + "/dir.log").c_str(), 0700));
  testing::internal::CaptureStdout();
  ASSERT_TRUE(system().initialize(m_logs, "QZV.log"));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ("Deleting obsolete file: \"" + m_logs + "/old.log\"\n", out);
  EXPECT_FALSE(exists(m_logs + "/old.log"));
  EXPECT_TRUE(exists(m_logs + "/recent.log"));
  EXPECT_TRUE(exists(m_logs + "/old.txt"));
  EXPECT_TRUE(exists(m_logs + "/OLD.LOG"));
  EXPECT_TRUE(exists(m_logs + "/dir.log"));
  EXPECT_EQ("earlier run\n", readFile(m_logs + "/QZV_4-3-24.log"));
  EXPECT_EQ("yesterday\n", readFile(m_logs + "/QZV_4-3-24_2.log"));
  EXPECT_EQ("", readFile(m_logs + "/QZV.log")) << "a new file";
}

TEST_F(LoggingSystemTest, ALogOfTodayIsKeptAndAppendedTo) {
  ASSERT_EQ(0, ::mkdir(m_logs.c_str(), 0700));
  touch(m_logs + "/QZV.log", "this morning\n", utc(2024, 3, 4, 23, 30)); // 00:30 on the 5th
  ASSERT_TRUE(system().initialize(m_logs, "QZV.log"));
  VXLOG(Log::INF, "this noon");
  const std::string text = readFile(m_logs + "/QZV.log");
  EXPECT_EQ(0u, text.find("this morning\n"));
  EXPECT_NE(std::string::npos, text.find("this noon"));
  EXPECT_FALSE(exists(m_logs + "/QZV_4-3-24.log"));
}

TEST_F(LoggingSystemTest, AStaleLogOlderThanAMonthIsRenamedThenDeleted) {
  ASSERT_EQ(0, ::mkdir(m_logs.c_str(), 0700));
  touch(m_logs + "/QZV.log", "long ago\n", s_now - 31 * 86400);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ASSERT_TRUE(system().initialize(m_logs, "QZV.log"));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  EXPECT_NE(std::string::npos,
            out.find("Deleting obsolete file: \"" + m_logs + "/QZV_3-2-24.log\""))
      << out;
  EXPECT_FALSE(exists(m_logs + "/QZV_3-2-24.log"));
}

TEST_F(LoggingSystemTest, FailuresAreReportedAndSurvived) {
  // No folder and no parent: nothing can be made.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(system().initialize(m_dir.path() + "/missing/logs", "QZV.log"));
  EXPECT_EQ("Cannot create log directory !\n", testing::internal::GetCapturedStderr());
  EXPECT_EQ(nullptr, system().handler());
  // A file where the folder should be.
  const std::string file = m_dir.path() + "/afile";
  std::ofstream(file) << "x";
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_TRUE(system().initialize(file, "QZV.log"));
  EXPECT_EQ("\"" + file + "\" is not a directory \n", testing::internal::GetCapturedStdout());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(0u, err.find("[logging] error: ")) << err;
  EXPECT_EQ(nullptr, system().handler());
}

TEST_F(LoggingSystemTest, ThreadsLoggingAcrossMidnightLoseNoLine) {
  setLevelWord(R"({"startup":{"log_level":"normal"}})");
  s_now = utc(2024, 3, 5, 22, 0);
  ASSERT_TRUE(system().initialize(m_logs, "QZV.log"));
  const int threads = 4, half = 100;
  std::mutex m;
  std::condition_variable cv;
  int halfway = 0;
  bool advanced = false;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      for (int i = 0; i < half; ++i)
        VXLOG(Log::INF, "early %d %d", t, i);
      {
        std::unique_lock<std::mutex> lock(m);
        ++halfway;
        cv.notify_all();
        cv.wait(lock, [&] { return advanced; });
      }
      for (int i = 0; i < half; ++i)
        VXLOG(Log::INF, "late %d %d", t, i);
    });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return halfway == threads; });
    s_now = utc(2024, 3, 6, 6, 0);
    advanced = true;
    cv.notify_all();
  }
  for (std::thread& w : workers)
    w.join();
  const std::string day5 = readFile(m_logs + "/QZV_5-3-24.log");
  const std::string day6 = readFile(m_logs + "/QZV.log");
  EXPECT_EQ(size_t(threads * half), count(day5, " early "));
  EXPECT_EQ(0u, count(day5, " late "));
  EXPECT_EQ(1u, count(day5, "Rotate log to: "));
  EXPECT_EQ(size_t(threads * half), count(day6, " late "));
  EXPECT_EQ(0u, count(day6, " early "));
  EXPECT_EQ(size_t(threads * half), count(day6, "\n"));
}

TEST(LoggingSystemText, WideConversionsSkipWhatIsInvalid) {
  EXPECT_EQ(L"ab", utils::s2ws("\x61\xFF\x62"));
  EXPECT_EQ(L"a\u00E9\U0001F600", utils::s2ws("a\xC3\xA9\xF0\x9F\x98\x80"));
  EXPECT_EQ(L"x", utils::s2ws("\xC0\x80x"));
  EXPECT_EQ(L"", utils::s2ws("\xE2\x82"));
  EXPECT_EQ("a\xC3\xA9", utils::ws2s(std::wstring(L"a\u00E9") + wchar_t(0xD800)));
  EXPECT_EQ("b", utils::ws2s(std::wstring(1, wchar_t(0x110000)) + L"b"));
}

TEST(LoggingSystemText, TimeOffsetIsTheLocalZonesNow) {
  testsupport::ScopedEnv tz("TZ", "Europe/Berlin");
  tzset();
  const time_t now = ::time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  const long expected = local.tm_isdst > 0 ? 7200 : 3600;
  EXPECT_EQ(expected, time_offset().total_seconds());
  {
    testsupport::ScopedEnv utcZone("TZ", "UTC");
    tzset();
    EXPECT_EQ(0, time_offset().total_seconds());
  }
  tzset();
}

} // namespace
