// The media transports' console plug-in through a real debug console on a
// loopback port: the exact listing lines of the traffic records and dual
// transports, the dt_ commands and their errors, the help lines, and
// closed transports leaving every listing.

#include "Log/Log.h"
#include "Log/LogCapture.h"
#include "MTE/DualRTPTransport.h"
#include "MTE/MTEDebugPlugin.h"
#include "MTE/MTEFixture.h"
#include "MTE/P2B/BridgeRTPTransport.h"
#include "MTE/P2P/DirectRTPTransport.h"
#include "Protocols/AppDebugPlugin.h"
#include "Protocols/AppDebugServer.h"
#include "Utils/EngineText.h"
#include "support/RawSocket.h"

#include <gtest/gtest.h>

namespace {

using kvx::MTE::DualRTPTransport;
using kvx::MTE::MTEDebugPlugin;
using kvx::MTE::P2P::DirectRTPTransport;
using testsupport::waitFor;

// The traffic block of a transport that has sent and received nothing. It is compared byte for
// byte, so the spacing, the commas and the \r\n endings are all part of the expectation.
const std::string kZeroDump =
    "    SELF RTP sent: 0, RTP sent fail: 0, RTCP sent: 0, RTCP sent fail: 0, RTP ping: 0, RTCP "
    "ping: 0\r\n"
    "    SELF RTP recv: 0, RTP recv fail: 0, RTCP recv: 0, RTCP recv fail: 0, RTP lost: 0, RTCP "
    "lost: 0\r\n"
    "         RTP/RTCP ping min: 0, avg: 0, max: 0, last: 0\r\n"
    "    PEER RTP sent: 0, RTP sent fail: 0, RTCP sent: 0, RTCP sent fail: 0\r\n"
    "    PEER RTP recv: 0, RTP recv fail: 0, RTCP recv: 0, RTCP recv fail: 0, RTP lost: 0, RTCP "
    "lost: 0\r\n";

// Each test talks over a socket to its own console server, answered by its own plug-in. Transports
// are closed and released on the service's loop, and a plug-in found at the start is put back at
// the end.
class MTEDebugPluginTest : public mtetest::MTETest {
protected:
  void SetUp() override {
    mtetest::MTETest::SetUp();
    // An earlier test in this process may have started the SDK's own plug-in;
    // the console asks the plug-ins in the order they came, so it steps aside
    // while this test's one answers.
    m_saved = MTEDebugPlugin::s_instance;
    // Only the registration is withdrawn. The object itself stays alive in m_saved until TearDown
    // registers it again.
    if (m_saved) Protocols::AppDebugRegistry::removePlugin(m_saved);
    MTEDebugPlugin::s_instance = new MTEDebugPlugin();
    server.reset(new Protocols::AppDebugServer(*service->ioService(), 0, 0));
    // The port is not fixed by the constructor's zeros, so the client asks for port() only after
    // the start has succeeded.
    ASSERT_TRUE(onLoop([&] { return server->start(true); }));
    ASSERT_TRUE(client.connect(server->port()));
    // Takes the greeting's prompt off the socket. Left there, it would end the first command() at
    // once with the wrong text, and each later answer would be read one command late.
    ASSERT_NE(client.recvUntil("cmd> "), "");
  }
  void TearDown() override {
    client.close();
    // The server goes before the plug-in is deleted, so no console command can reach a plug-in
    // that is gone. Stop and destruction share one loop task, so nothing else on the loop runs
    // between them.
    if (server)
      onLoop([&] {
        server->stop();
        server.reset();
      });
    delete MTEDebugPlugin::s_instance;
    // Restores null when there was no earlier plug-in, so no pointer to the deleted one stays
    // behind.
    MTEDebugPlugin::s_instance = m_saved;
    if (m_saved) Protocols::AppDebugRegistry::addPlugin(m_saved);
    mtetest::MTETest::TearDown();
  }
  // The console's answer to a line, without its prompt.
  std::string command(const std::string& line) {
    EXPECT_TRUE(client.send(line + "\r\n"));
    std::string answer = client.recvUntil("cmd> ");
    const std::string prompt = "cmd> ";
    // The size check comes first because the subtraction is unsigned and would wrap on a shorter
    // answer. "x\r\ncmd> " has 8 characters and is cut to 3. An answer without the prompt is
    // returned as it came, so the failed comparison shows what did arrive.
    if (answer.size() >= prompt.size() &&
        answer.compare(answer.size() - prompt.size(), prompt.size(), prompt) == 0)
      answer.resize(answer.size() - prompt.size());
    return answer;
  }
  // The null fourth argument leaves the transport without a direct part; PeerToPeerCommands passes
  // an agent there to get one.
  RefObj::Ptr<DualRTPTransport> makeDual() {
    return onLoop([&] {
      return RefObj::Ptr<DualRTPTransport>(
          new DualRTPTransport(*service->ioService(), session, &agent, nullptr, 1),
          RefCounting::Adopt);
    });
  }

  std::unique_ptr<Protocols::AppDebugServer> server;
  testsupport::RawSocket client;

private:
  MTEDebugPlugin* m_saved = nullptr;
};

// With nothing registered the listings are empty, while commands that need a transport report an
// error. dt_p2p_use is given its argument here so that the transport is the only thing lacking.
TEST_F(MTEDebugPluginTest, NothingRegistered) {
  EXPECT_EQ(command("rtplist"), "");
  EXPECT_EQ(command("dt_list"), "");
  EXPECT_EQ(command("dt_p2p_start"), "ERROR: Dual Transport transport not found\r\n");
  EXPECT_EQ(command("dt_p2p_stop"), "ERROR: Dual Transport transport not found\r\n");
  EXPECT_EQ(command("dt_p2p_use 1"), "ERROR: Dual Transport transport not found\r\n");
}

TEST_F(MTEDebugPluginTest, ListingsAndCommands) {
  auto dual = makeDual();
  const uint32_t id = dual->bridge()->stats().id;
  (void)id;
  EXPECT_EQ(command("rtplist"),
            "Stream for media 1 (type: 1, state: 0, selected: YES, active channel: 0):\n" +
                kZeroDump + "\r\n");
  EXPECT_EQ(command("dt_list"), "Dual transport #0 (P2P: stopped, send via: P2B)\r\n");
  EXPECT_EQ(command("dt_p2p_use"), "ERROR: Requested vector element 0 but size is 0\r\n");
  LogTest::ScopedCapture cap(Log::PNC);
  EXPECT_EQ(command("dt_p2p_start 5"), "");
  ASSERT_TRUE(cap->waitForPart("not have a P2P transport"));
  // Any value but 0 selects the direct part, which this transport has not.
  EXPECT_EQ(command("dt_p2p_use 7"), "");
  onLoop([] {});
  EXPECT_EQ(command("dt_list"), "Dual transport #0 (P2P: stopped, send via: P2B)\r\n");
  // Words match exactly and with case.
  EXPECT_EQ(command("RTPLIST").find("Stream for media"), std::string::npos);
  EXPECT_NE(command("RTPLIST").find("ERROR: Unknown command"), std::string::npos);

  onLoop([&] { dual->close(); });
  EXPECT_EQ(command("rtplist"), "");
  EXPECT_EQ(command("dt_list"), "");
  EXPECT_EQ(command("dt_p2p_stop"), "ERROR: Dual Transport transport not found\r\n");
  onLoop([&] { dual.reset(); });
}

TEST_F(MTEDebugPluginTest, HelpLines) {
  const std::string help = command("help");
  // A search rather than an equality, since the help may hold other text around this block. The
  // block itself must appear unbroken and in this order.
  EXPECT_NE(help.find("  --- RTP plugin commands ---\r\n"
                      "  rtplist - list all RTP streams\r\n"
                      "  p2p_list - list all P2P transports\r\n"
                      "  p2p_set_info <info> [stream id] - set p2p peer info\r\n"
                      "  p2p_add_ice  <info> [stream id] - add p2p peer ICE candidate\r\n"
                      "  dt_list - list all Dual Transport instances\r\n"
                      "  dt_p2p_start [transport id]     - start P2P part of dual transport\r\n"
                      "  dt_p2p_stop  [transport id]     - stop P2P part of dual transport\r\n"
                      "  dt_p2p_use <0|1> [transport id] - ON/OFF usage of P2P transport for "
                      "outgoing stream\r\n"),
            std::string::npos)
      << help;
}

TEST_F(MTEDebugPluginTest, DualTransportWithoutDirectPart) {
  auto dual = makeDual();
  size_t noPart = 0;
  for (int i = 0; i < 2; ++i) {
    // A capture each: the logger folds a repeated line into a count.
    LogTest::ScopedCapture each(Log::PNC);
    onLoop([&] {
      if (i == 0)
        dual->setP2PPeerInfo(1, "info");
      else
        dual->addP2PICE("ice");
    });
    for (const auto& t : each->texts())
      if (t.find("not have P2P part") != std::string::npos) ++noPart;
  }
  // One line from each of the two calls.
  EXPECT_EQ(noPart, 2u);
  LogTest::ScopedCapture cap(Log::PNC | Log::WRN);
  onLoop([&] { dual->selectP2P(true); });
  EXPECT_FALSE(dual->usesP2P());
  // The adapter still sends through the bridge (no active channel yet:
  // counted as a bridge send failure).
  const uint8_t pkt[12] = {0x80};
  // 0x80 has 2 in its top two bits, the RTP version, and the other 11 bytes are zero: a bare
  // 12-byte RTP header. The failure counter going from 0 to 1 shows that the packet took the
  // bridge's path.
  EXPECT_FALSE(dual->webrtcTransport()->SendRtp(pkt, sizeof pkt, webrtc::PacketOptions()));
  EXPECT_EQ(kvx::MTE::RTPStats::get(dual->bridge()->stats().rtp.sentFail), 1u);
  cap->clear();
  // The close comes first in the same task, so each of the five calls after it meets a closed
  // transport and must do no more than log.
  onLoop([&] {
    dual->close();
    dual->startP2P();
    dual->stopP2P();
    dual->selectP2P(true);
    dual->setP2PPeerInfo(1, "info");
    dual->addP2PICE("ice");
  });
  const auto texts = cap->texts();
  const char* words[] = {
      "ignore startP2P for closed transport", "ignore stopP2P for closed transport",
      "ignore selectP2P for closed transport", "ignore peer info for closed transport",
      "ignore peer ice for closed transport"};
  for (const char* w : words) {
    bool found = false;
    for (const auto& t : texts)
      if (t.find(w) != std::string::npos) found = true;
    EXPECT_TRUE(found) << w;
  }
  onLoop([&] { dual.reset(); });
}

TEST_F(MTEDebugPluginTest, PeerToPeerCommands) {
  EXPECT_EQ(command("p2p_set_info id:1"), "ERROR: P2P transport not found\r\n");
  EXPECT_EQ(command("p2p_add_ice type:1"), "ERROR: P2P transport not found\r\n");
  session->sbcInfo()->setLocalIPv4("7F000001");
  auto dual = onLoop([&] {
    return RefObj::Ptr<DualRTPTransport>(
        new DualRTPTransport(*service->ioService(), session, &agent, &agent, 1),
        RefCounting::Adopt);
  });
  EXPECT_EQ(command("p2p_list"), ""); // registered once started
  EXPECT_EQ(command("dt_p2p_start"), "");
  ASSERT_TRUE(waitFor([&] { return onLoop([&] { return dual->isP2PStarted(); }); }));
  // Starting the direct part does not select it: sending still goes via the bridge.
  EXPECT_EQ(command("dt_list"), "Dual transport #0 (P2P: started, send via: P2B)\r\n");
  const std::string sec = kvx::base64_encode(std::vector<unsigned char>(30, 5));
  EXPECT_EQ(command("p2p_set_info id:9,key:8,strm:7,sec:" + sec), "");
  EXPECT_EQ(command("p2p_add_ice type:1,id:3,priority:80000,ip4:7F000001,port:9"), "");
  EXPECT_EQ(command("p2p_set_info"), "ERROR: Requested vector element 0 but size is 0\r\n");
  onLoop([] {});
  const std::string list = command("p2p_list");
  const auto* direct = dual->direct();
  const std::string own = onLoop([&] { return direct->ownInfo().toString(); });
  // Position 0 means that the listing opens with this line.
  EXPECT_EQ(list.find("P2P transport #" + std::to_string(direct->statsPtr()->id) + "\r\n"), 0u)
      << list;
  // The expectation stops at "id:" because the transport's own candidates vary; at least one must
  // be listed.
  EXPECT_NE(list.find("    My   info: [" + DirectRTPTransport::withoutSec(own) +
                      "], candidates:\r\n       id:"),
            std::string::npos)
      << list;
  EXPECT_NE(list.find("    Peer info: [id:9,key:8,strm:7], candidates:\r\n"
                      "       id:3 [type:1,id:3,priority:80000,ip4:7F000001,port:9]\r\n"),
            std::string::npos)
      << list;
  EXPECT_NE(list.find("    Channels:\r\n        LAN started: "), std::string::npos) << list;
  EXPECT_NE(list.find("        STUN started: "), std::string::npos) << list;
  // No key is ever shown.
  EXPECT_EQ(list.find("sec:"), std::string::npos) << list;
  // Looks for the key's value as well, in case it were printed without its field name.
  EXPECT_EQ(list.find(sec), std::string::npos);
  onLoop([&] {
    dual->close();
    dual.reset();
  });
  EXPECT_EQ(command("p2p_list"), "");
}

} // namespace
