// The crash guard and handler program end to end: a helper process arms the
// guard and crashes in each way; the handler's report must show the crashed
// thread's stack (checked with addr2line against the helper's symbols), the
// helper must then die of its own signal, a missing handler must change
// nothing, a hanging one must be killed with its children, and reports
// reach the loopback HTTPS collector only when the database allows uploads.

#include "CrashLayer/Database.h"

#include "support/Process.h"
#include "support/TempDir.h"
#include "support/TestCA.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <regex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using testsupport::Process;
using testsupport::readFile;

// The two program paths are build macros. Frames are matched to kHelper by exact text, so it has
// to be spelled the way the report spells the module.
const std::string kHelper = VX_CRASH_HELPER;
const std::string kHandler = VX_CRASH_HANDLER;

#if defined(__SANITIZE_ADDRESS__)
const bool kAsan = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The test for __has_feature is nested because a compiler without it could not parse the call in
// the same condition.
const bool kAsan = true;
#else
const bool kAsan = false;
#endif
#else
const bool kAsan = false;
#endif

// Sanitizer handlers off: the helper's former actions are the defaults.
const std::string kPlainSignals =
    "ASAN_OPTIONS=handle_segv=0:handle_abort=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:"
    "detect_leaks=0:allow_user_segv_handler=1";

// A folder that is missing or cannot be opened gives an empty list, just as an empty one does.
// Names starting with a dot are skipped, and sorting makes the result comparable, since readdir
// promises no order.
std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') out.push_back(e->d_name);
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Both parts stay text, so the hexadecimal offset goes to addr2line exactly as the report wrote
// it.
struct Frame {
  std::string module, offset;
};

// The frames of the thread the report marks crashed, and its name.
std::vector<Frame> crashedFrames(const std::string& report, std::string* name = nullptr) {
  std::vector<Frame> frames;
  // The search relies on the report's compact form, with "frames" directly after "crashed".
  // Without a marked thread the list is empty and the name is left unchanged.
  const size_t at = report.find("\"crashed\":true,\"frames\":[");
  if (at == std::string::npos) return frames;
  // Searching backwards finds the name closest before the marker, which is the crashed thread's
  // and not an earlier thread's. The 8 is the length of the searched text "name":" with its
  // quotes.
  const size_t nameAt = report.rfind("\"name\":\"", at);
  if (name && nameAt != std::string::npos)
    *name = report.substr(nameAt + 8, report.find('"', nameAt + 8) - nameAt - 8);
  // The frame list ends where its closing bracket meets the thread's closing brace, so frames of
  // later threads stay out.
  const size_t end = report.find("]}", at);
  const std::string list = report.substr(at, end - at);
  const std::regex frame("\\{\"module\":\"([^\"]*)\",\"offset\":\"(0x[0-9a-f]+)\"\\}");
  for (auto it = std::sregex_iterator(list.begin(), list.end(), frame);
       it != std::sregex_iterator(); ++it)
    frames.push_back(Frame{(*it)[1], (*it)[2]});
  return frames;
}

// The helper's function names at the frames of the helper's own module.
std::string helperFunctions(const std::vector<Frame>& frames) {
  // With -f addr2line prints a function name for each offset, and -C demangles it, so callers can
  // search for plain names.
  std::vector<std::string> argv = {"addr2line", "-C", "-f", "-e", kHelper};
  for (const Frame& f : frames)
    if (f.module == kHelper) argv.push_back(f.offset);
  // Five entries are the fixed arguments alone. Started without an address, addr2line would read
  // addresses from its standard input.
  if (argv.size() == 5) return std::string();
  std::string out;
  Process::run(argv, &out);
  return out;
}

// Every test gets its own temporary folder, and with it a database no other test has touched. The
// output strings hold the latest run only.
class CrashHandlerTest : public ::testing::Test {
protected:
  std::string db() const { return m_dir.path() + "/db"; }
  std::string reports() const { return db() + "/reports"; }

  // Runs the helper to its end; returns what Process::wait returns.
  int crash(const std::string& way, const std::string& handler, int timeoutMs = 20000,
            const std::string& url = "", const std::vector<std::string>& env = {kPlainSignals},
            bool remove = false) {
    Process helper;
    Process::Options options;
    options.env = env;
    // This is the order of the helper's argv[1] to argv[5]. An empty URL is still passed, because
    // the helper exits with 2 when it gets fewer than six entries, its own name included.
    std::vector<std::string> argv = {kHelper, way, handler, db(), std::to_string(timeoutMs), url};
    if (remove) argv.push_back("remove");
    helper.start(argv, options);
    // The limit is well above the longest handler time-out used here, 60 seconds, so a slow
    // handler runs into its own limit first.
    const int status = helper.wait(std::chrono::seconds(120));
    // The streams' readers may still be behind the exit.
    helper.waitForEnd(Process::Stdout);
    helper.waitForEnd(Process::Stderr);
    m_stderr = helper.output(Process::Stderr);
    m_stdout = helper.output(Process::Stdout);
    return status;
  }
  // Any count but one is a recorded failure and gives an empty string, so the caller goes on to
  // its own checks.
  std::string onlyReport() {
    const std::vector<std::string> files = filesIn(reports());
    EXPECT_EQ(1u, files.size()) << ::testing::PrintToString(files);
    if (files.size() != 1) return std::string();
    EXPECT_NE(std::string::npos, files[0].find(".json")) << files[0];
    return readFile(reports() + "/" + files[0]);
  }

  testsupport::TempDir m_dir;
  std::string m_stdout, m_stderr;
};

TEST_F(CrashHandlerTest, EachWayOfCrashingReportsTheCrashedThreadsStack) {
  struct Case {
    const char* way;
    int signal;
    const char* function;
    const char* thread; // null: the main thread
  };
  // An uncaught exception ends in std::terminate, which aborts by default, so "throw" expects
  // SIGABRT just as "abort" does.
  const Case cases[] = {
      {"null", SIGSEGV, "crashByNullWrite", nullptr},
      {"abort", SIGABRT, "crashByAbort", nullptr},
      {"throw", SIGABRT, "crashByThrow", nullptr},
      {"overflow", SIGSEGV, "crashByRecursion", nullptr},
      {"thread", SIGSEGV, "crashOnThread", "crasher"},
      {"deep", SIGSEGV, "crashDeep", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.way);
    // A database for each case keeps the count at one report; the fixture's own would collect one
    // for every case.
    testsupport::TempDir dir;
    const std::string database = dir.path() + "/db";
    Process helper;
    Process::Options options;
    options.env = {kPlainSignals};
    helper.start({kHelper, c.way, kHandler, database, "60000", ""}, options);
    const int status = helper.wait(std::chrono::seconds(120));
    helper.waitForEnd(Process::Stderr);
    // A death by signal is expected as 128 plus its number: 139 for SIGSEGV (11), 134 for SIGABRT
    // (6).
    EXPECT_EQ(128 + c.signal, status)
        << "dies of its own signal after the report; stderr: " << helper.output(Process::Stderr);
    const std::vector<std::string> files = filesIn(database + "/reports");
    // ASSERT leaves the whole test, so the ways after a failing one are not tried.
    ASSERT_EQ(1u, files.size()) << helper.output(Process::Stderr);
    const std::string report = readFile(database + "/reports/" + files[0]);
    EXPECT_NE(std::string::npos, report.find("\"signal\":" + std::to_string(c.signal))) << report;
    EXPECT_NE(std::string::npos, report.find("\"app_name\":\"Quorivox\"")) << report;
    // The searched text is the start of the token the helper passes among its annotations.
    EXPECT_EQ(std::string::npos, report.find("0123456789abcdef0123")) << "no token in the file";
    std::string name;
    const std::vector<Frame> frames = crashedFrames(report, &name);
    ASSERT_FALSE(frames.empty()) << report;
    EXPECT_LE(frames.size(), 128u);
    if (c.thread) EXPECT_EQ(c.thread, name);
    const std::string functions = helperFunctions(frames);
    EXPECT_NE(std::string::npos, functions.find(c.function)) << functions << "\n" << report;
    const std::string way = c.way;
    // With 200 nested calls "deep" fills all 128 frames before the walk gets to main. "overflow"
    // is far deeper still, and the second thread's stack does not start in main, so main is looked
    // for only in the other cases.
    if (way == "deep")
      EXPECT_EQ(128u, frames.size()) << "the walk stops at 128 frames";
    else if (!c.thread && way != "overflow")
      EXPECT_NE(std::string::npos, functions.find("main")) << functions;
  }
}

// Both threads take the name "crasher" before they fault, so the name check holds whichever of
// them is reported.
TEST_F(CrashHandlerTest, TwoThreadsCrashingAtOnceGiveOneWholeReport) {
  EXPECT_EQ(128 + SIGSEGV, crash("two", kHandler));
  const std::string report = onlyReport();
  std::string name;
  EXPECT_FALSE(crashedFrames(report, &name).empty()) << report;
  EXPECT_EQ("crasher", name);
}

TEST_F(CrashHandlerTest, ReportsAreWrittenWhole) {
  EXPECT_EQ(128 + SIGSEGV, crash("null", kHandler));
  const std::vector<std::string> files = filesIn(reports());
  ASSERT_EQ(1u, files.size()) << ::testing::PrintToString(files) << m_stderr;
  // The file name is a version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a
  // or b.
  EXPECT_TRUE(std::regex_match(
      files[0],
      std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.json")))
      << files[0];
  const std::string report = onlyReport();
  EXPECT_EQ('\n', report.back());
  // The identifier has 32 digits and 4 hyphens, so the first 36 characters of the file name must
  // equal the id that opens the report.
  EXPECT_EQ(0u, report.find("{\"id\":\"" + files[0].substr(0, 36) + "\""));
  EXPECT_NE(std::string::npos, report.find("\"address\":\"0x0\"")) << report;
}

TEST_F(CrashHandlerTest, WithoutAHandlerTheProcessDiesOfItsSignal) {
  const std::string handler = m_dir.path() + "/handler";
  // The helper deletes the program it was given, so this test hands it a throwaway script and not
  // kHandler.
  std::ofstream(handler) << "#!/bin/sh\nexit 0\n";
  ASSERT_EQ(0, ::chmod(handler.c_str(), 0700));
  EXPECT_EQ(128 + SIGSEGV, crash("null", handler, 20000, "", {kPlainSignals}, true));
  // The word "armed" shows that arming had worked, and that the handler disappeared only
  // afterwards.
  EXPECT_NE(std::string::npos, m_stdout.find("armed")) << m_stderr;
  EXPECT_TRUE(filesIn(reports()).empty());
  // A handler that is not there at all is refused when arming.
  EXPECT_EQ(3, crash("abort", m_dir.path() + "/no-such-handler", 20000, "", {kPlainSignals}));
  // Status 3 and this text are the helper's answer when StartHandlerAtCrash returns false, so it
  // never gets as far as aborting.
  EXPECT_NE(std::string::npos, m_stderr.find("not armed"));
}

TEST_F(CrashHandlerTest, AHangingHandlerIsKilledWithItsChildren) {
  const std::string handler = m_dir.path() + "/hanging";
  const std::string pidFile = m_dir.path() + "/child.pid";
  // The script leaves a sleeping child behind and waits for it. The child's pid is written to a
  // second file and then renamed, so the pid file is complete as soon as it exists.
  std::ofstream(handler) << "#!/bin/sh\nsleep 600 &\necho $! > \"$VX_CHILD_PID\".tmp\n"
                            "mv \"$VX_CHILD_PID\".tmp \"$VX_CHILD_PID\"\nwait\n";
  // The temporary stream was closed at the end of its statement, so the script is complete before
  // it is made executable and run.
  ASSERT_EQ(0, ::chmod(handler.c_str(), 0700));
  EXPECT_EQ(128 + SIGSEGV,
            crash("null", handler, 5000, "", {kPlainSignals, "VX_CHILD_PID=" + pidFile}));
  const std::string pid = readFile(pidFile);
  ASSERT_FALSE(pid.empty()) << "the handler started its child";
  // Converting the text to a number drops the newline that echo wrote.
  const std::string stat = "/proc/" + std::to_string(std::stol(pid)) + "/stat";
  // Gone, or a zombie not yet reaped by its new parent.
  EXPECT_TRUE(testsupport::waitFor([&] {
    const std::string s = readFile(stat);
    // The command name stands in parentheses and may itself contain one, so the last one counts.
    // In "123 (sleep) Z" it is at 10 and the state letter two further, at 12.
    const size_t close = s.rfind(')');
    return s.empty() || (close != std::string::npos && s.compare(close + 2, 1, "Z") == 0);
  })) << readFile(stat);
}

TEST_F(CrashHandlerTest, ASanStillReportsAfterTheHandler) {
  if (!kAsan) GTEST_SKIP() << "needs an AddressSanitizer build (its SEGV report)";
  // These options replace kPlainSignals, so ASan keeps its own SEGV handler. It may end the
  // process with an exit code of its own, hence the check for any status but 0.
  EXPECT_NE(0, crash("null", kHandler, 60000, "", {"ASAN_OPTIONS=detect_leaks=0"}));
  EXPECT_NE(std::string::npos, m_stderr.find("AddressSanitizer: SEGV")) << m_stderr;
  EXPECT_EQ(1u, filesIn(reports()).size()) << m_stderr;
}

// Adds a collector on the loopback address, started afresh for each test. A failed ASSERT in SetUp
// keeps the test body from running.
class CrashHandlerUpload : public CrashHandlerTest {
protected:
  void SetUp() override {
    testsupport::TestCA ca(m_dir.path() + "/ca", "Crash Test CA");
    const testsupport::TestCA::Cert cert =
        ca.issue("collector", "127.0.0.1", {"IP:127.0.0.1", "DNS:localhost"});
    m_caFile = ca.certFile();
    m_collector.start({"node", std::string(VX_SOURCE_DIR) + "/tests/peers/crash/collector.js",
                       cert.certFile, cert.keyFile});
    // The collector prints its port once it listens. Waiting for that line gives the port and also
    // ensures that no report is sent too early.
    const std::string line = m_collector.waitForLine("listening ", testsupport::kPeerStartLimit);
    ASSERT_FALSE(line.empty()) << m_collector.output(Process::Stderr);
    m_url = "https://127.0.0.1:" + line.substr(line.find(' ') + 1) + "/";
  }
  // Requests so far; every one before it has been printed.
  int count() {
    // Output before this position may hold the answer to an earlier count, so the search for the
    // new answer starts here.
    const size_t before = m_collector.output().size();
    EXPECT_TRUE(m_collector.writeStdin("count\n"));
    EXPECT_TRUE(testsupport::waitFor(
        [&] { return m_collector.output().find("count ", before) != std::string::npos; }));
    const std::string out = m_collector.output();
    // The 6 skips the text "count "; stoi then stops at the first character that is no digit.
    return std::stoi(out.substr(out.find("count ", before) + 6));
  }

  Process m_collector;
  std::string m_caFile, m_url;
};

TEST_F(CrashHandlerUpload, OnlyWithConsent) {
  // The collector's certificate comes from the test CA, so the run needs this file to accept it.
  const std::string ca = "SSL_CERT_FILE=" + m_caFile;
  // No settings yet: no consent.
  EXPECT_EQ(128 + SIGSEGV, crash("null", kHandler, 60000, m_url, {kPlainSignals, ca}));
  // The report is kept in the database even though it was not sent.
  EXPECT_EQ(1u, filesIn(reports()).size()) << m_stderr;
  EXPECT_EQ(0, count());
  // Refused.
  crashlayer::Database::Initialize(db())->GetSettings()->SetUploadsEnabled(false);
  EXPECT_EQ(128 + SIGSEGV, crash("null", kHandler, 60000, m_url, {kPlainSignals, ca}));
  EXPECT_EQ(0, count());
  // Given.
  ASSERT_TRUE(crashlayer::Database::Initialize(db())->GetSettings()->SetUploadsEnabled(true));
  // This crash aborts, so signal 6 in the record below tells its report from the two SIGSEGV ones
  // before it.
  EXPECT_EQ(128 + SIGABRT, crash("abort", kHandler, 60000, m_url, {kPlainSignals, ca}));
  // One request and not three: the reports left from before the consent are not sent along.
  EXPECT_EQ(1, count()) << m_stderr;
  const std::string out = m_collector.output();
  const size_t at = out.find("{\"event\":\"report\"");
  ASSERT_NE(std::string::npos, at) << out;
  // The collector writes a record on one line, so cutting at the newline keeps the checks to this
  // request.
  const std::string record = out.substr(at, out.find('\n', at) - at);
  EXPECT_NE(std::string::npos, record.find("\"method\":\"POST\",\"path\":\"/\"")) << record;
  EXPECT_NE(
      std::string::npos,
      record.find("\"token\":\"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\""))
      << record;
  EXPECT_NE(std::string::npos, record.find("\"signal\":6")) << record;
  EXPECT_NE(std::string::npos, record.find("\"app_version\":\"1.0.100\"")) << record;
  // Three crashes leave three files, so an upload does not remove its report.
  EXPECT_EQ(3u, filesIn(reports()).size());
}

TEST_F(CrashHandlerUpload, AnUntrustedCollectorGetsNothing) {
  // Uploads are allowed here, so consent cannot be the reason that nothing arrives.
  ASSERT_TRUE(crashlayer::Database::Initialize(db())->GetSettings()->SetUploadsEnabled(true));
  // The system's trust store does not know the test CA.
  EXPECT_EQ(128 + SIGSEGV,
            crash("null", kHandler, 60000, m_url, {kPlainSignals, "SSL_CERT_FILE="}));
  EXPECT_EQ(0, count());
  EXPECT_NE(std::string::npos, m_stderr.find("upload failed")) << m_stderr;
  // Plain HTTP is never used.
  EXPECT_EQ(128 + SIGSEGV, crash("null", kHandler, 60000, "http://127.0.0.1:1/", {kPlainSignals}));
  EXPECT_NE(std::string::npos, m_stderr.find("only https")) << m_stderr;
  // Both reports stay on disk after their failed uploads.
  EXPECT_EQ(2u, filesIn(reports()).size());
}

// A report an earlier crash left, sent once the user chose to: with the
// log its crashed run named and this start's token; only a report of the
// database's own folder is ever read.
TEST_F(CrashHandlerUpload, ARecordedReportGoesWithItsRunsLog) {
  const std::string ca = "SSL_CERT_FILE=" + m_caFile;
  // No consent has been given, so this crash leaves its report unsent in the database.
  EXPECT_EQ(128 + SIGSEGV, crash("null", kHandler, 60000, m_url, {kPlainSignals, ca}));
  ASSERT_EQ(1u, filesIn(reports()).size()) << m_stderr;
  EXPECT_EQ(0, count());
  // The crashed run's log, as a program's report names it.
  const std::string log = m_dir.path() + "/crashed \"run\".log";
  std::ofstream(log) << "lines of the crashed run\n";
  const std::string report = reports() + "/" + filesIn(reports())[0];
  std::string text = readFile(report);
  // The 15 is the length of "annotations":{ with its quotes, so the entry becomes the object's
  // first. Its trailing comma is valid because the helper's annotations follow. The quotes in the
  // file name are escaped here and must be unescaped to find the log.
  text.replace(text.find("\"annotations\":{") + 15, 0,
               "\"upload_log_file_name\":\"" + m_dir.path() + "/crashed \\\"run\\\".log\",");
  std::ofstream(report, std::ios::trunc) << text;
  // This token differs from the helper's, so finding it in the request shows that it came from
  // this start's arguments.
  const std::string token(64, 'b');
  auto send = [&](const std::string& path, const std::string& url) {
    Process handler;
    Process::Options options;
    options.env = {ca};
    // The other.log named here does not exist; the log text found below can only come from the
    // file the report names.
    handler.start({kHandler, "--database=" + db(), "--url=" + url, "--upload=" + path,
                   "--annotation=token=" + token,
                   "--annotation=upload_log_file_name=" + m_dir.path() + "/other.log"},
                  options);
    const int status = handler.wait(std::chrono::seconds(60));
    handler.waitForEnd(Process::Stderr);
    m_stderr = handler.output(Process::Stderr);
    return status;
  };
  // The upload setting was never turned on in this test; an explicit --upload goes out without it.
  EXPECT_EQ(0, send(report, m_url)) << m_stderr;
  EXPECT_EQ(1, count());
  const std::string out = m_collector.output();
  EXPECT_NE(std::string::npos, out.find("\"token\":\"" + token + "\"")) << out;
  EXPECT_NE(std::string::npos, out.find("\"log\":\"lines of the crashed run\\n\"")) << out;
  EXPECT_NE(std::string::npos, out.find("\"app_version\":\"1.0.100\"")) << out;
  // Refused by the collector's transport: a status that says so.
  EXPECT_EQ(5, send(report, "https://127.0.0.1:1/"));
  // Status 5 means that the sending failed, while 6 below means that the path was not accepted as
  // a report.
  EXPECT_NE(std::string::npos, m_stderr.find("upload failed")) << m_stderr;
  // Files that are no report of this database are never read.
  std::ofstream(m_dir.path() + "/secret.json") << "{}";
  ::symlink((m_dir.path() + "/secret.json").c_str(), (reports() + "/link.json").c_str());
  // The paths lie outside the folder, climb out of it, link out of it, name nothing, or name a
  // file that is no report.
  for (const std::string& other : {m_dir.path() + "/secret.json", reports() + "/../../secret.json",
                                   reports() + "/link.json", reports() + "/none.json", log})
    EXPECT_EQ(6, send(other, m_url)) << other << ": " << m_stderr;
  // Still the one request from the first send.
  EXPECT_EQ(1, count());
}

// The log the report names is still being written (the next run's, the
// same file) while it is sent: it goes as long as it was when the send
// began, in one whole request.
TEST_F(CrashHandlerUpload, ALogStillBeingWrittenGoesAsItWasWhenTheSendBegan) {
  const std::string ca = "SSL_CERT_FILE=" + m_caFile;
  EXPECT_EQ(128 + SIGSEGV, crash("null", kHandler, 60000, m_url, {kPlainSignals, ca}));
  ASSERT_EQ(1u, filesIn(reports()).size()) << m_stderr;
  const std::string log = m_dir.path() + "/running.log";
  const std::string line(1023, 'x');
  {
    std::ofstream out(log);
    for (int i = 0; i < 4096; ++i)
      out << line << '\n';
  }
  // Lines go on being added for as long as the send runs (32 MB at most).
  std::atomic<bool> sending{true};
  std::thread writer([&] {
    std::ofstream out(log, std::ios::app);
    for (int i = 0; sending && i < 32768; ++i)
      out << line << '\n' << std::flush;
  });
  Process handler;
  Process::Options options;
  options.env = {ca};
  handler.start({kHandler, "--database=" + db(), "--url=" + m_url,
                 "--upload=" + reports() + "/" + filesIn(reports())[0],
                 "--annotation=upload_log_file_name=" + log},
                options);
  const int status = handler.wait(std::chrono::seconds(60));
  sending = false;
  writer.join();
  handler.waitForEnd(Process::Stderr);
  EXPECT_EQ(0, status) << handler.output(Process::Stderr);
  EXPECT_EQ(1, count());
  const std::string out = m_collector.output();
  // The file's beginning (the JSON line of the request: "\\n" for each
  // end), at least what was there at the start.
  const size_t at = out.find("\"log\":\"");
  ASSERT_NE(std::string::npos, at) << out.substr(0, 300);
  const size_t from = at + 7, to = out.find('"', from);
  ASSERT_NE(std::string::npos, to);
  const std::string sent = out.substr(from, to - from);
  const std::string unit = line + "\\n";
  EXPECT_GE(sent.size(), 4096u * unit.size());
  for (size_t i = 0; i < sent.size(); i += unit.size())
    if (sent.compare(i, unit.size(), unit, 0, std::min(unit.size(), sent.size() - i)) != 0) {
      ADD_FAILURE() << "not the file's lines at " << i;
      break;
    }
}

TEST(CrashHandlerDatabase, SettingsAndFolders) {
  testsupport::TempDir dir;
  // Only the last folder of the path is created; a missing parent makes Initialize return null.
  EXPECT_EQ(nullptr, crashlayer::Database::Initialize(dir.path() + "/no/such"));
  std::ofstream(dir.path() + "/file") << "x";
  EXPECT_EQ(nullptr, crashlayer::Database::Initialize(dir.path() + "/file"));
  auto db = crashlayer::Database::Initialize(dir.path() + "/db");
  ASSERT_NE(nullptr, db);
  struct stat st;
  EXPECT_EQ(0, ::stat((dir.path() + "/db/reports").c_str(), &st));
  // A new database starts without consent. The second Initialize below then shows that the setting
  // is read back from disk.
  EXPECT_FALSE(db->GetSettings()->GetUploadsEnabled());
  EXPECT_TRUE(db->GetSettings()->SetUploadsEnabled(true));
  EXPECT_TRUE(
      crashlayer::Database::Initialize(dir.path() + "/db")->GetSettings()->GetUploadsEnabled());
  EXPECT_TRUE(db->GetSettings()->SetUploadsEnabled(false));
  EXPECT_FALSE(db->GetSettings()->GetUploadsEnabled());
  // Nothing else may remain in the folder, though filesIn would not show names that start with a
  // dot.
  EXPECT_EQ((std::vector<std::string>{"reports", "settings.json"}), filesIn(dir.path() + "/db"));
}

} // namespace
