// The signalling commands of the debug console, over a real console
// connection: listing the channels and injecting RT text into one.

#include "OLCManager.h"
#include "Protocols/AppDebugServer.h"
#include "SignallingFixture.h"
#include "Utils/SOM.h"
#include "WSCDebugPlugin.h"
#include "support/RawSocket.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <sstream>

namespace sigtest {
namespace {

class DebugPluginTest : public SignallingTest {
protected:
  void SetUp() override {
    SignallingTest::SetUp();
    if (IsSkipped()) return;
    // The plug-in is made by the static-object manager at SDK start.
    if (!kvx::WSCDebugPlugin::s_instance) Utils::SOM::instance()->initAll();
    ASSERT_TRUE(kvx::WSCDebugPlugin::s_instance);
    console.start();
    console.wait4Run();
    server.reset(new Protocols::AppDebugServer(console.ioService(), 0, 0));
    ASSERT_TRUE(testsupport::onLoop(console, [this] { return server->start(true); }));
    const unsigned port = testsupport::onLoop(console, [this] { return server->port(); });
    ASSERT_TRUE(peer.connect(port));
    ASSERT_EQ("cmd> ", peer.recv(5));
  }
  void TearDown() override {
    if (server) {
      peer.close();
      testsupport::onLoop(console, [this] {
        server.reset();
        return 0;
      });
      console.stop(true);
    }
    SignallingTest::TearDown();
  }
  // The answer up to the next prompt, without it.
  std::string command(const std::string& line) {
    EXPECT_TRUE(peer.send(line + "\r\n"));
    std::string a = peer.recvUntil("cmd> ");
    if (a.size() >= 5) a.resize(a.size() - 5);
    return a;
  }

  ASIO::Processor console{"DBGCONSOLE"};
  std::unique_ptr<Protocols::AppDebugServer> server;
  testsupport::RawSocket peer;
};

TEST_F(DebugPluginTest, CommandsOverTheConsole) {
  EXPECT_NE(std::string::npos,
            command("help").find("  --- WSC plugin commands ---\r\n  wsc_list - list all WS "
                                 "Channels\r\n  wsc_rt <message> - simulate incoming RT message "
                                 "from bridge\r\n"));
  EXPECT_EQ("ERROR: WS Channel not found\r\n", command("wsc_rt RESPONSE 1 0"));
  EXPECT_EQ("", command("wsc_list"));

  ASSERT_EQ("", sbc.start());
  connectCall(base());
  std::ostringstream expected;
  expected << "to:[899], sid:77, sbc:" << base() << "\r\n";
  const std::string list = command("wsc_list");
  EXPECT_EQ(0u, list.find("WS Channel 0x")) << list;
  EXPECT_NE(std::string::npos, list.find(expected.str())) << list;

  EXPECT_EQ("ERROR: RT message is empty\r\n", command("wsc_rt   "));
  EXPECT_EQ("ERROR: RT message is empty\r\n", command("wsc_rt"));
  // The whole trimmed rest of the line, spaces inside kept, as bridge text.
  EXPECT_EQ("", command("  wsc_rt   NOTIFY 4  \"quoted text\"  x  "));
  ASSERT_TRUE(sessionSaid("message NOTIFY 4  \"quoted text\"  x|"));
  // The answer to a request of the channel is consumed like the bridge's.
  EXPECT_EQ("", command("wsc_rt PING 1"));
  ASSERT_TRUE(sbc.waitLine("recv 2 2 <message>PONG 1</message>")) << sbc.output();

  // Only the exact command words belong to the plug-in.
  EXPECT_EQ(std::string::npos, command("wsc_listx").find("WS Channel"));

  notify(notice(kvx::SIPNotice::TypeStop));
  ASSERT_TRUE(sessionSaid("state 7 55"));
  EXPECT_EQ("", command("wsc_list"));
}

// The console lists from its own thread while the engine thread changes the
// base URL from welcomes: every line shows one whole URL.
TEST_F(DebugPluginTest, ListWhileTheBaseURLChanges) {
  ASSERT_EQ("", sbc.start());
  connectCall(base());
  const std::string a = "ws://127.0.0.1:" + std::to_string(sbc.port()) + "/one/";
  const std::string b = "ws://127.0.0.1:" + std::to_string(sbc.port()) + "/two/";
  for (int i = 0; i < 20; ++i) {
    sbc.command("send <welcome sid=\"77\" key=\"88\" version=\"65545\" sbcURL=\"" +
                (i % 2 ? a : b) + "\"/>");
    const std::string list = command("wsc_list");
    const bool known = list.find("sbc:" + base() + "\r\n") != std::string::npos ||
                       list.find("sbc:" + a + "\r\n") != std::string::npos ||
                       list.find("sbc:" + b + "\r\n") != std::string::npos;
    EXPECT_TRUE(known) << list;
  }
}

// With two channels, wsc_list shows both in address order and wsc_rt goes
// to the first.
TEST_F(DebugPluginTest, TwoChannels) {
  voiptest::RecordingClient line2;
  auto session2 = boost::dynamic_pointer_cast<SigSession>(
      kvx::OLCManager::instance()->registerClientSession(&line2));
  ASSERT_TRUE(session2);
  ASSERT_EQ("", sbc.start());
  Controller sbc2;
  ASSERT_EQ("", sbc2.start());
  notify(startNotice(base()));
  kvx::SIPNotice n = startNotice("ws://127.0.0.1:" + std::to_string(sbc2.port()) + "/");
  kvx::SIPNotice start2(kvx::SIPNotice::TypeStart, session2);
  for (const auto& a : n)
    start2.setAttribute(a.first, a.second);
  start2.setMedia(n.media());
  kvx::VoIPClient::CallInfo info;
  info.deserialize(n.attribute("info"));
  info.toNumber = "900";
  const std::string json = info.serialize();
  start2.setAttribute("info", json);
  notify(start2);
  ASSERT_TRUE(sbc.waitLine("recv 1 0 "));
  ASSERT_TRUE(sbc2.waitLine("recv 1 0 "));

  const std::string list = command("wsc_list");
  const size_t a = list.find("to:[899]");
  const size_t b = list.find("to:[900]");
  ASSERT_NE(std::string::npos, a) << list;
  ASSERT_NE(std::string::npos, b) << list;
  EXPECT_EQ("", command("wsc_rt NOTE 1 first"));
  if (a < b)
    ASSERT_TRUE(sessionSaid("message NOTE 1 first|"));
  else
    ASSERT_TRUE(session2->log.waitFor("message NOTE 1 first|"));
  kvx::SIPEngine::instance()->stop(false);
  kvx::SIPEngine::instance()->wait();
  kvx::OLCManager::instance()->unregisterClientSession(&line2, session2);
}

} // namespace
} // namespace sigtest
