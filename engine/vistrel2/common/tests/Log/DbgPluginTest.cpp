/*
 * Tests the debug console commands that list the log handlers and change their masks. Command
 * splits a line into its word and arguments, which go through run() straight to the static
 * runCommand and its reply string, or through the registered plug-in to a peer over TCP.
 * TwoHandlers adds two handlers with known masks to the process-wide logger. As that logger may
 * hold others too, the tests look for their own lines in the list or compare with a total mask
 * read beforehand.
 */
#include "Log/DbgPlugin.h"
#include "Log/Log.h"
#include "Log/LogCapture.h"

#include "ASIO/StreamFixture.h"
#include "Exception/Exception.h"
#include "Utils/Vector.h"

#include <gtest/gtest.h>

#include <cstdio>

using LogTest::CaptureHandler;

namespace {

// Splits a command line into the command word and its arguments.
struct Command {
  explicit Command(const std::string& line) {
    size_t pos = 0;
    while (pos < line.size()) {
      size_t end = line.find(' ', pos);
      if (end == std::string::npos) end = line.size();
      // Skips empty pieces, so repeated spaces make no empty argument: "a  b" gives "a" and "b".
      if (end > pos) words.push_back(line.substr(pos, end - pos));
      pos = end + 1;
    }
    // The arguments are views of the strings in words, so they are made only when words has
    // stopped growing; a reallocation would leave earlier views dangling. For the same reason the
    // Command has to outlive the call that uses them.
    for (size_t i = 1; i < words.size(); ++i)
      args.push_back(Utils::EString(words[i]));
  }
  // at() throws on a blank line, which has no words.
  Utils::EString command() const { return Utils::EString(words.at(0)); }
  Utils::EVector<Utils::EString> argv() const { return Utils::EVector<Utils::EString>(args); }

  std::vector<std::string> words;
  Utils::Vector<Utils::EString, 1u, true> args;
};

bool run(const std::string& line, std::string& reply) {
  Command c(line);
  return Log::DbgPlugin::runCommand(c.command(), c.argv(), reply);
}

// Formats a mask as the replies show it, in eight upper-case digits: 0x1FF becomes 000001FF.
std::string hex8(unsigned v) {
  char buf[16];
  snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}

Log::DbgPlugin* registeredPlugin() {
  Log::Logger::instance(); // registers the plug-in when it creates the logger
  // The plug-in list is shared, so it is walked under its mutex.
  Utils::LockGuard<Utils::Mutex> lock(Protocols::AppDebug::s_mutex);
  for (Protocols::AppDebug::IPlugin* p : Protocols::AppDebug::s_plugins())
    if (auto* d = dynamic_cast<Log::DbgPlugin*>(p)) return d;
  return nullptr;
}

// Two capture handlers added to the logger for one test.
struct TwoHandlers {
  TwoHandlers() : a(Log::DBG, "first"), b(Log::WRN | Log::IO1, "second") {
    Log::Logger::instance()->addHandler(&a);
    Log::Logger::instance()->addHandler(&b);
  }
  // Takes both out before the members are destroyed, also when a failed ASSERT leaves the test
  // early.
  ~TwoHandlers() {
    Log::Logger::instance()->removeHandler(&a);
    Log::Logger::instance()->removeHandler(&b);
  }
  CaptureHandler a, b;
};

} // namespace

TEST(LogDbgPlugin, JoinsTheConsolePluginList) {
  EXPECT_NE(nullptr, registeredPlugin());
}

TEST(LogDbgPlugin, LogList) {
  TwoHandlers h;
  std::string reply;
  ASSERT_TRUE(run("log_list", reply));
  const std::string lineA =
      "Log handler " + std::to_string(h.a.id()) + " mask 00010000 [first]\r\n";
  const std::string lineB =
      "Log handler " + std::to_string(h.b.id()) + " mask 00040004 [second]\r\n";
  const size_t posA = reply.find(lineA), posB = reply.find(lineB);
  EXPECT_NE(std::string::npos, posA) << reply;
  EXPECT_NE(std::string::npos, posB) << reply;
  EXPECT_LT(posA, posB) << "list order";
  const std::string total = "Total mask " + hex8(Log::Logger::instance()->totalMask()) + "\r\n";
  // Guards the subtraction below, which would wrap around if the reply were shorter than the total
  // line.
  ASSERT_GE(reply.size(), total.size());
  EXPECT_EQ(total, reply.substr(reply.size() - total.size()));
}

TEST(LogDbgPlugin, LogSetMask) {
  TwoHandlers h;
  Log::Logger* logger = Log::Logger::instance();
  const unsigned before = logger->totalMask();
  std::string reply;
  // The id is decimal, but the mask is read as hexadecimal without a prefix.
  ASSERT_TRUE(run("log_setmask " + std::to_string(h.b.id()) + " 1ff", reply));
  EXPECT_EQ(0x1FFu, h.b.mask());
  EXPECT_EQ(unsigned(Log::DBG), h.a.mask());
  const unsigned after = logger->totalMask();
  // Other handlers may add bits to the total, so only the bits set by these two are compared.
  EXPECT_EQ(0x1FFu | Log::DBG, after & (0x1FFu | Log::DBG));
  EXPECT_EQ(0u, after & Log::IO1 & ~before) << "recomputed from the handlers";
  EXPECT_EQ("Total mask changed from " + hex8(before) + " to " + hex8(after) + "\r\n", reply);
  // 0x100 is the highest bit of 1ff, so the level check must already follow the new total.
  EXPECT_TRUE(Log::Logger::isEnabled(0x100));
}

TEST(LogDbgPlugin, LogSetMaskOfUnknownIdChangesNothing) {
  TwoHandlers h;
  const unsigned total = Log::Logger::instance()->totalMask();
  std::string reply;
  // True means that the command was recognised, not that a handler with this id was found.
  ASSERT_TRUE(run("log_setmask 999999 ff", reply));
  EXPECT_EQ("Total mask changed from " + hex8(total) + " to " + hex8(total) + "\r\n", reply);
  EXPECT_EQ(unsigned(Log::DBG), h.a.mask());
  EXPECT_EQ(unsigned(Log::WRN | Log::IO1), h.b.mask());
}

TEST(LogDbgPlugin, LogSetMaskNeedsTwoArguments) {
  // A missing argument surfaces as the vector's own range error: element 0 without arguments,
  // element 1 when just the id is given.
  struct Case {
    const char* line;
    const char* error;
  } cases[] = {{"log_setmask", "Requested vector element 0 but size is 0"},
               {"log_setmask 3", "Requested vector element 1 but size is 1"}};
  for (const Case& c : cases) {
    std::string reply;
    try {
      run(c.line, reply);
      // Unlike FAIL, this does not leave the test, so the remaining case still runs.
      ADD_FAILURE() << c.line << ": no exception";
    } catch (const Exception& e) {
      EXPECT_STREQ(c.error, e.what()) << c.line;
    }
  }
}

TEST(LogDbgPlugin, OtherCommandsAreNotTaken) {
  // The whole word has to match, case included: a shortened, a lengthened and an upper-case form
  // are all refused, and the reply stays untouched.
  for (const char* line : {"help", "log_lis", "log_list2", "LOG_LIST", "memstat"}) {
    std::string reply;
    EXPECT_FALSE(run(line, reply)) << line;
    EXPECT_EQ("", reply);
  }
}

namespace {

// The plug-in answering over a real TCP connection to a peer of the test.
class LogDbgPluginStream : public AsioTest::StreamTest {};

} // namespace

TEST_F(LogDbgPluginStream, HelpAndCommandsReachThePeer) {
  using namespace AsioTest;
  Log::DbgPlugin* plugin = registeredPlugin();
  ASSERT_NE(nullptr, plugin);
  TwoHandlers h;
  createAndConnect();

  onLoop(loop, [&] {
    plugin->appDbgShowSupportedCommands(conn.get());
    // onLoop passes back the lambda's result, so a lambda with nothing to report returns a dummy
    // 0.
    return 0;
  });
  const std::string help = "  log_list - show log handlers\r\n"
                           "  log_setmask <id> <mask> - set mask for specific log handler\r\n";
  // Reads just the expected number of bytes. Surplus help text would turn up at the front of the
  // next answer and fail that comparison.
  EXPECT_EQ(help, peer.recv(help.size()));

  const unsigned total = Log::Logger::instance()->totalMask();
  const bool handled = onLoop(loop, [&] {
    Command c("log_setmask 999999 ff");
    return plugin->appDbgRunCommand(conn.get(), c.command(), c.argv());
  });
  EXPECT_TRUE(handled);
  const std::string answer =
      "Total mask changed from " + hex8(total) + " to " + hex8(total) + "\r\n";
  EXPECT_EQ(answer, peer.recv(answer.size()));

  // A refused command returns false.
  const bool other = onLoop(loop, [&] {
    Command c("stats");
    return plugin->appDbgRunCommand(conn.get(), c.command(), c.argv());
  });
  EXPECT_FALSE(other);
}

TEST_F(LogDbgPluginStream, SendHelpers) {
  using namespace AsioTest;
  using Plugin = Protocols::AppDebug::IPlugin;
  createAndConnect();
  std::string moved = "moved;";
  std::string empty;
  onLoop(loop, [&] {
    Plugin::sendText(conn.get(), "raw;");
    Plugin::sendText(conn.get(), std::string("copy;"));
    // sendString empties the string it is given, so it needs a variable, unlike the sendText calls
    // above.
    Plugin::sendString(conn.get(), moved);
    Plugin::sendString(conn.get(), empty); // sends nothing
    Plugin::sendTextf(conn.get(), "%s=%d;", "n", 42);
    return 0;
  });
  // One comparison over the joined stream checks the order of the pieces as well as their content.
  const std::string expected = "raw;copy;moved;n=42;";
  EXPECT_EQ(expected, peer.recv(expected.size()));
  EXPECT_EQ("", moved) << "sendString leaves the caller's string empty";
}
