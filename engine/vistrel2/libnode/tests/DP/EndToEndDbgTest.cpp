// The session's debug plug-in on live sessions, over a real console
// connection: node messages reach the peer, stream and conference texts
// describe the running stream, a peer link is really closed, and the
// conference commands really join and leave on the server.

#include "EndToEndFixture.h"
#include "P2PTestEnv.h"

#include "ASIO/Processor.h"
#include "Protocols/AppDebugServer.h"

#include <memory>

using namespace E2E;

namespace {

class EndToEndConsole : public EndToEnd {
protected:
  void SetUp() override {
    EndToEnd::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    console.start();
    console.wait4Run();
    dbg.reset(new Protocols::AppDebugServer(console.ioService(), 0, 0));
    ASSERT_TRUE(onLoop(console, [this] { return dbg->start(true); }));
    port = onLoop(console, [this] { return dbg->port(); });
  }
  void TearDown() override {
    peer.close();
    if (dbg)
      onLoop(console, [this] {
        dbg.reset();
        return 0;
      });
    console.stop(true);
    EndToEnd::TearDown();
  }

  void openConsole() {
    peer = P2PTest::connectRaw(port);
    ASSERT_TRUE(peer.valid());
    ASSERT_EQ("cmd> ", peer.recv(5));
  }

  // The answer up to and including the next prompt.
  std::string command(const std::string& line) {
    EXPECT_TRUE(peer.send(line + "\r\n"));
    return peer.recvUntil("cmd> ");
  }

  ASIO::Processor console{"DBGCONSOLE"};
  std::unique_ptr<Protocols::AppDebugServer> dbg;
  unsigned port = 0;
  P2PTest::RawSocket peer;
};

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

} // namespace

TEST_F(EndToEndConsole, CommandsActOnLiveSessions) {
  // A starts first: its plug-in is the first in the console's list and
  // answers every command.
  Peer a("NodeA"), b("NodeB");
  ASSERT_TRUE(connectAll({&a, &b}));
  const uint32_t cnf = joinRoom({&a, &b});
  ASSERT_NE(0u, cnf);
  ASSERT_TRUE(waitFor([&] { return a.linkedTo(b.did()) && b.linkedTo(a.did()); }));
  const uint32_t strm = startScreen(a, cnf, {&a, &b});
  ASSERT_NE(0u, strm);
  ASSERT_TRUE(waitFor([&] { return b.currentSeeder(cnf, strm) == a.did(); }));
  // The tree entry of B reached A.
  ASSERT_TRUE(
      a.listener().waitFor("strmJoined " + std::to_string(cnf) + " " + std::to_string(strm)));
  openConsole();
  const std::string c = std::to_string(cnf), s = std::to_string(strm);

  // A node message over the direct link.
  EXPECT_EQ("SENT\r\ncmd> ", command("nodemsg " + c + " " + b.didText() + " hello-e2e"));
  ASSERT_TRUE(waitFor([&] { return !b.listener().nodeData().empty(); }));
  EXPECT_EQ((std::vector<std::pair<unsigned, std::string>>{{a.did(), "hello-e2e"}}),
            b.listener().nodeData());

  // The origin's stream: no seeder, B subscribed, B fed by A at level 1.
  const std::string si = command("strminfo " + c + " " + s);
  EXPECT_TRUE(contains(si, "  No seeder for this stream\r\n")) << si;
  EXPECT_TRUE(contains(si, "  Subscriber " + b.didText() + ", last sent dataIDX ")) << si;
  EXPECT_TRUE(contains(si, "  Nodes connections map:\r\n")) << si;
  EXPECT_TRUE(waitFor([&] {
    return contains(command("strminfo " + c + " " + s), "    " + b.didText() +
                                                            " 'NodeB' receive from " + a.didText() +
                                                            " 'NodeA' with level 1, delay ");
  })) << command("strminfo " + c + " " + s);

  const std::string ci = command("cnfinfo " + c);
  EXPECT_EQ(0u, ci.find("Conference #" + c + " 'room'. My seeder priority: 1\r\nNodes:\r\n")) << ci;
  EXPECT_TRUE(contains(ci, "  Node " + b.didText() + " 'NodeB', seed priority: 2\r\n")) << ci;
  EXPECT_TRUE(contains(ci, "\r\nStreams:\r\n")) << ci;
  EXPECT_TRUE(contains(ci, "screen")) << ci;

  // Closing the link: both ends lose it.
  EXPECT_EQ("  P2P Connection with node " + b.didText() + " 'NodeB' closed\r\ncmd> ",
            command("CloseP2PConnection " + b.didText()));
  EXPECT_EQ(0, a.linkMode(b.did()));
  EXPECT_TRUE(waitFor([&] { return b.linkMode(a.did()) == 0; }));
  EXPECT_EQ("ERROR: I am not connected with node " + b.didText() + " 'NodeB'\r\ncmd> ",
            command("CloseP2PConnection " + b.didText()));

  // Join and leave go to the server for real.
  size_t mark = server.eventCount();
  EXPECT_EQ("dpJoin2Conference() - return 0\r\ncmd> ", command("cnfjoin room-two"));
  const std::string join = server.waitEvent("\"name\":\"room-two\"", 10s, mark);
  ASSERT_FALSE(join.empty()) << server.log();
  EXPECT_EQ(a.did(), DPServer::uintField(join, "did")) << join;
  const uint32_t cnf2 = static_cast<uint32_t>(DPServer::uintField(join, "cnf"));
  EXPECT_TRUE(a.listener().waitFor("cnfJoined " + std::to_string(cnf2)));

  mark = server.eventCount();
  EXPECT_EQ("dpLeaveConference() - return 0\r\ncmd> ", command("cnfleave " + std::to_string(cnf2)));
  const std::string leave = server.waitEvent("\"ev\":\"leave\"", 10s, mark);
  EXPECT_EQ(a.did(), DPServer::uintField(leave, "did")) << leave;
  EXPECT_EQ(cnf2, DPServer::uintField(leave, "cnf")) << leave;
  EXPECT_EQ("leave", DPServer::field(leave, "why")) << leave;
}
