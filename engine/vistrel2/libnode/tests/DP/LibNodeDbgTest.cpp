/*
 * Drives the session's debug commands by sending text lines over TCP to a debug console and
 * comparing the replies. The fixture starts a session with conference 1 and one known node, 20,
 * and runs the console server on a loop of its own. A test sends a line with command(), which
 * returns the reply up to the next prompt, so requests and replies stay in step. Replies are
 * compared whole where the text is fixed, and by prefix or search where more detail follows.
 */
#include "P2PTestEnv.h"

#include "Log/LogCapture.h"

#include "ASIO/Processor.h"
#include "DP/LibNodeDbg.h"
#include "Log/Log.h"
#include "Protocols/AppDebugServer.h"

#include <gtest/gtest.h>

#include <memory>

using namespace P2PTest;

namespace {

// A session (whose client installed its debug plug-in at start) and the
// debug console on a loop of its own, reached over a real TCP connection.
class LibNodeDbgConsole : public ::testing::Test {
protected:
  void SetUp() override {
    s.reset(new PeerSession(10, 0x2468ACE0));
    s->joinConference(1);
    NodeDesc n;
    n.did = 20;
    n.key = 0x1111;
    s->addNode(1, n); // known, not dialled
    console.start();
    console.wait4Run();
    server.reset(new Protocols::AppDebugServer(console.ioService(), 0, 0));
    // The server lives on the console's loop, so it is started, queried and later destroyed there;
    // the loop must already be running for onLoop() to carry out the call.
    ASSERT_TRUE(testsupport::onLoop(console, [this] { return server->start(true); }));
    const unsigned port = testsupport::onLoop(console, [this] { return server->port(); });
    peer = connectRaw(port);
    ASSERT_TRUE(peer.valid());
    // Reading the five bytes of the first prompt leaves the stream at the start of the next reply;
    // otherwise command() would return on this old prompt and answers would arrive one command
    // late.
    ASSERT_EQ("cmd> ", peer.recv(5));
  }
  void TearDown() override {
    peer.close();
    testsupport::onLoop(console, [this] {
      // Destroyed on its own loop while that loop still runs, so this must come before stop().
      server.reset();
      return 0;
    });
    console.stop(true);
    s.reset();
  }

  // The answer up to and including the next prompt.
  std::string command(const std::string& line) {
    EXPECT_TRUE(peer.send(line + "\r\n"));
    return peer.recvUntil("cmd> ");
  }

  std::unique_ptr<PeerSession> s;
  ASIO::Processor console{"DBGCONSOLE"};
  std::unique_ptr<Protocols::AppDebugServer> server;
  RawSocket peer;
};

const char* const kListTypeError =
    "ERROR: please specify list tupe. Use 'a' for active nodes or 'i' for inactive nodes.\r\n";

// The answer leaves out the prompt; the loop that uses the table appends it.
struct Answer {
  const char* line;
  const char* answer;
};

} // namespace

TEST_F(LibNodeDbgConsole, HelpShowsThePluginCommands) {
  const std::string answer = command("help");
  EXPECT_NE(std::string::npos, answer.find(DP::LibNodeDbg::HELP_TEXT)) << answer;
  EXPECT_NE(std::string::npos,
            answer.find("  CloseP2PConnection <did> - close peer 2 peer connection with node "
                        "<did>\r\n"));
}

TEST_F(LibNodeDbgConsole, CommandsAnswerTheirLookupsAndArgumentErrors) {
  // Conference 1 and node 20 exist; 5, 9, 21 and 77 do not. The replies fix the order of checks:
  // word count first, then the conference, then the node, then the action itself, as the four
  // nodemsg lines show.
  const Answer cases[] = {
      {"nodelist", kListTypeError},
      {"nodelist x", kListTypeError},
      {"nodelist a", "Found 1 active node(s):\r\n  Node #20 'node20'\r\n"},
      {"nodelist i", "Found 0 inactive node(s):\r\n"},
      // Too few words: refused before anything is looked up (no conference 5).
      {"nodemsg 5 20", "ERROR: Please specify conference ID, node ID and message\r\n"},
      {"nodemsg 5 20 hello", "ERROR: Conference with dynamic ID 5 not found.\r\n"},
      {"nodemsg 1 21 hello", "ERROR: Node with dynamic ID 21 not found.\r\n"},
      {"nodemsg 1 20 hello", "ERROR: can't send data to this node (check logs)\r\n"},
      {"strminfo 1", "ERROR: Please specify the stream dynamic id\r\n"},
      {"strminfo 9", "ERROR: Conference with dynamic ID 9 not found.\r\n"},
      {"strminfo 1 4", "ERROR: Stream with dynamic ID 4 not found.\r\n"},
      {"fixstrm 1", "ERROR: Please specify the stream dynamic id\r\n"},
      {"nodeinfo", "ERROR: Please specify the node dynamic id\r\n"},
      {"nodeinfo 77", "ERROR: Node with dynamic ID 77 not found.\r\n"},
      {"cnfinfo", "ERROR: Please specify the conference dynamic id\r\n"},
      {"myinfo", "ERROR: Can't found self node! Is client connected to server ?\r\n"},
      {"CloseP2PConnection 20", "ERROR: I am not connected with node 20 'node20'\r\n"},
      {"cnfjoin", "ERROR: Please specify the conference UID/Name\r\n"},
      {"cnfleave 9", "ERROR: Conference with dynamic ID 9 not found.\r\n"},
      // Matching is case-sensitive: the console's own answer.
      {"NodeList a", "ERROR: Unknown command 'NodeList'. Try 'help'\r\n"},
  };
  for (const Answer& c : cases)
    EXPECT_EQ(std::string(c.answer) + "cmd> ", command(c.line)) << c.line;
}

TEST_F(LibNodeDbgConsole, ListsAndInfoComeFromTheSession) {
  const std::string list = command("cnflist");
  // Position 0 pins the start of the reply and leaves the details after it open.
  EXPECT_EQ(0u, list.find("Found 1 conference(s):\r\n  #1 'cnf1'")) << list;
  const std::string info = command("nodeinfo 20");
  EXPECT_EQ(0u, info.find("NODE #20 'node20'\r\n")) << info;
  const std::string cnf = command("cnfinfo 1");
  EXPECT_EQ(0u, cnf.find("Conference #1 'cnf1'")) << cnf;
}

TEST_F(LibNodeDbgConsole, JoinAndLeaveReallyAskTheSession) {
  // Capture starts before the commands so that the message logged for the leave is not missed.
  LogTest::ScopedCapture log(Log::FLT);
  // Without a server link the session refuses the join (2, not possible).
  EXPECT_EQ("dpJoin2Conference() - return 2\r\ncmd> ", command("cnfjoin room-1"));
  // The leave is accepted (0) and handed to the server client, which has no
  // link to send it on.
  EXPECT_EQ("dpLeaveConference() - return 0\r\ncmd> ", command("cnfleave 1"));
  // The console can answer before the message is logged, so the log is polled instead of read
  // once.
  EXPECT_TRUE(waitFor([&log] {
    for (const std::string& t : log->texts())
      if (t == "DProxy::doCnfLeave() - not connected to server.") return true;
    return false;
  }));
}

TEST_F(LibNodeDbgConsole, MemstatAddsTheLayersCounts) {
  const std::string answer = command("memstat");
  // The later searches start at this heading, so they cannot match text the console prints above
  // it.
  const size_t at = answer.find("  --- LibNode ---\r\n  Node              in use: ");
  ASSERT_NE(std::string::npos, at) << answer;
  EXPECT_NE(std::string::npos, answer.find("(active: 1, inactive: 0)\r\n", at)) << answer;
  EXPECT_NE(std::string::npos, answer.find("  Conference        in use: ", at));
  EXPECT_NE(std::string::npos, answer.find("  Streams           in use: ", at));
  EXPECT_NE(std::string::npos, answer.find("  Limits balance          : 20\r\n", at));
}
