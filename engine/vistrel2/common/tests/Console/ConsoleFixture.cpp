/*
 * Runs a debug console server on the test's event loop and talks to it over a real socket. SetUp
 * creates, configures and starts the server on the loop, connectClient consumes the greeting
 * prompt, and command sends a line and reads up to the next prompt. TestPlugin registers itself
 * for its lifetime and records client arrivals, departures and one pending stream under a mutex,
 * so a test can read them from its own thread.
 */
#include "Console/ConsoleFixture.h"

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
// Gives 8: the parenthesised mtrace text is two adjacent literals joined into one entry.
const size_t kHelpLineCount = sizeof(kHelpLines) / sizeof(kHelpLines[0]);

std::string recvUntil(PeerSocket& peer, const std::string& suffix,
                      std::chrono::milliseconds timeout, bool anywhere) {
  std::string out;
  const auto end = std::chrono::steady_clock::now() + timeout;
  // The suffix counts only at the start of a line ("<cmd> " in the help text
  // is not a prompt).
  auto done = [&] {
    if (out.size() < suffix.size()) return false;
    const size_t at = out.size() - suffix.size();
    return out.compare(at, suffix.size(), suffix) == 0 &&
           (anywhere || at == 0 || out[at - 1] == '\n');
  };
  // Reading one byte at a time leaves whatever follows the suffix in the socket for the next call.
  // On time-out or an empty read the partial text is returned, so callers notice by comparing it.
  while (!done()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    std::string c = peer.recv(1, left);
    if (c.empty()) break;
    out += c;
  }
  return out;
}

void ConsoleFixture::SetUp() {
  LoopTest::SetUp();
  // Ports 0, 0 let the system pick a free port, which is why the real one is asked for after
  // start.
  server.reset(new Protocols::AppDebugServer(ctx(), 0, 0));
  // Options must be set before start, so derived fixtures change them in configure.
  configure(server->options());
  ASSERT_TRUE(onLoop(loop, [this] { return server->start(true); }));
  port = onLoop(loop, [this] { return server->port(); });
  ASSERT_NE(0u, port);
}

void ConsoleFixture::TearDown() {
  // The server is destroyed on the loop, which therefore has to be running still;
  // LoopTest::TearDown comes after.
  onLoop(loop, [this] {
    server.reset();
    return 0;
  });
  LoopTest::TearDown();
}

PeerSocket ConsoleFixture::connectClient() {
  PeerSocket peer = connectPeer(port);
  EXPECT_TRUE(peer.valid());
  EXPECT_EQ("cmd> ", peer.recv(5));
  return peer;
}

// The greeting must have been read already, or recvUntil would stop at that old prompt. The
// returned text includes the closing prompt.
std::string ConsoleFixture::command(PeerSocket& peer, const std::string& line,
                                    const std::string& prompt) {
  EXPECT_TRUE(peer.send(line + "\r\n"));
  return recvUntil(peer, prompt);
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
  // Forgets the stream when its client goes, so pendingStream does not hand out one that has left.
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
    // Marks the command as started and sends no answer here; the test finishes it through
    // pendingStream.
    onDbgCmdStarted(s);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pending = s;
    return true;
  }
  if (command == "echo") {
    std::string text;
    // Brackets show where arguments were split: "a" and "b" give "[a][b]".
    for (const Utils::EString& a : args)
      text += "[" + a.str() + "]";
    text += "\r\n";
    sendString(s, text);
    return true;
  }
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
