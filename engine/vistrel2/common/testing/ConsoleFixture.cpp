/*
 * Runs a debug-console server on the test's loop and talks to it from the test thread through a
 * blocking socket. SetUp() starts the server and learns its port, connectClient() uses up the
 * greeting, and command() then pairs each line sent with the text up to the next prompt.
 * TestPlugin registers itself with the console and keeps its counters and pending stream under a
 * mutex, so a test can read them while the loop is running.
 */
#include "ConsoleFixture.h"

namespace ConsoleTest {

const char* const kHelpLines[] = {
    "  memstat - memory/objects usage info\r\n",
    "  repeat <sec> <cmd> - repeat command <cmd> each <sec> seconds\r\n",
    "  selftest - run a selftest\r\n",
    "  stop - stop current repeat command\r\n",
    "  set_api_mode - switch connection to API mode\r\n",
    ("  mtrace <ON|OFF> [out_file] - turn ON or OFF malloc/free trace, and specify MALLOC_TRACE "
     "environment variable before ON\r\n"),
    "  help - show this message.\r\n",
    "  quit - close connection.\r\n",
};
const size_t kHelpLineCount = sizeof(kHelpLines) / sizeof(kHelpLines[0]);

void ConsoleFixture::SetUp() {
  LoopTest::SetUp();
  server.reset(new Protocols::AppDebugServer(ctx(), 0, 0));
  configure(server->options());
  // The server is started, queried and later destroyed through onLoop(), which keeps this work on
  // the loop's thread.
  ASSERT_TRUE(onLoop(loop, [this] { return server->start(true); }));
  port = onLoop(loop, [this] { return server->port(); });
  ASSERT_NE(0u, port);
}

void ConsoleFixture::TearDown() {
  // Must come before the base TearDown(), because the server is destroyed by a task that needs the
  // loop still running.
  onLoop(loop, [this] {
    server.reset();
    return 0;
  });
  LoopTest::TearDown();
}

PeerSocket ConsoleFixture::connectClient() {
  PeerSocket peer = connectPeer(port);
  EXPECT_TRUE(peer.valid());
  // Reads exactly the five characters of the prompt. Left unread, they would end the first
  // command()'s recvUntil() before its answer arrived.
  EXPECT_EQ("cmd> ", peer.recv(5));
  return peer;
}

std::string ConsoleFixture::command(PeerSocket& peer, const std::string& line,
                                    const std::string& prompt) {
  EXPECT_TRUE(peer.send(line + "\r\n"));
  return peer.recvUntil(prompt);
}

// ---- TestPlugin ----

TestPlugin::TestPlugin() {
  Protocols::AppDebug::addPlugin(this);
}

TestPlugin::~TestPlugin() {
  Protocols::AppDebug::removePlugin(this);
}

void TestPlugin::appDbgOnNewClient(ASIO::IOStream*) {
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_new;
}

void TestPlugin::appDbgOnClientLeave(ASIO::IOStream* s) {
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_left;
  // Forgets a departing client, so pendingStream() does not go on returning its stream.
  if (m_pending == s) m_pending = nullptr;
}

void TestPlugin::appDbgOnMemStat(ASIO::IOStream* s, const Utils::EVector<Utils::EString>&) {
  sendText(s, "  TestPlugin objects: 7\r\n");
}

void TestPlugin::appDbgShowSupportedCommands(ASIO::IOStream* s) {
  sendText(s, "  later - answers later\r\n");
}

bool TestPlugin::appDbgRunCommand(ASIO::IOStream* s, const Utils::EString& command,
                                  const Utils::EVector<Utils::EString>& args) {
  if (command == "later") {
    // Runs before m_pending is set, so a test that sees a pending stream knows the command has
    // already been marked as started.
    onDbgCmdStarted(s);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pending = s;
    return true;
  }
  if (command == "echo") {
    std::string text;
    // Brackets keep argument boundaries visible: arguments a and b come back as "[a][b]".
    for (const Utils::EString& a : args)
      text += "[" + a.str() + "]";
    text += "\r\n";
    sendString(s, text);
    return true;
  }
  // With takeMemstat unset, memstat falls through to the false below, which reports it as not
  // handled by this plug-in.
  if (command == "memstat" && takeMemstat) {
    sendText(s, "plugin memstat\r\n");
    return true;
  }
  return false;
}

int TestPlugin::newClients() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_new;
}

int TestPlugin::leftClients() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_left;
}

ASIO::IOStream* TestPlugin::pendingStream() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pending;
}

} // namespace ConsoleTest
