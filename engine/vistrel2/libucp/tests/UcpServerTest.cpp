// The scripted chat server decodes what our writers produce (it was written
// from the wire tables, not from these classes) and answers in kind.
#include "UcpTestUtil.h"

#include "UCP/PKT/Packets.h"
#include "UCP/Records.h"
#include "support/DPServer.h"
#include "support/RawSocket.h"

#include <gtest/gtest.h>

using namespace UCP;
using namespace UCP::PKT;
using testsupport::DPServer;

namespace {

std::string script() {
  return std::string(VX_SOURCE_DIR) + "/tests/peers/ucp/ucp-server.js";
}

// Takes over the caller's reference: the bytes are copied out first, because release() may free
// the packet along with its buffer. That lets a test pass a fresh packet straight in, as with new
// Ping().
std::string bytesOf(BasePacket* p) {
  std::string out(p->data(), p->size());
  p->release();
  return out;
}

// Builds a login whose fields the first test reads back from the server's event: flag set,
// parameter 3, name al and a six-character password. The cookie is the caller's, so a test can
// match the answer to its own request.
std::string loginBytes(uint32_t cookie) {
  ELoginInfo li;
  li.loginFlag = true;
  li.loginParam = 3;
  li.login = "al";
  li.password = "secret";
  li.device.appId = "app";
  Login* p = new Login(64u);
  li.save(*p);
  p->setCookie(cookie);
  return bytesOf(p);
}

// One whole packet from the socket.
std::string readPacket(testsupport::RawSocket& s) {
  // The header is 16 bytes and begins with the little-endian length of the whole packet, header
  // included. A length of 48 therefore leaves 32 bytes to read. A short header gives an empty
  // string, which the callers' size checks catch.
  std::string h = s.recv(16);
  if (h.size() < 16) return std::string();
  return h + s.recv(getLE32(h.data()) - 16);
}

} // namespace

TEST(UcpServer, LoginFinalWithTimeoutAndPing) {
  DPServer srv(script());
  srv.start({"--timeout", "8"});
  testsupport::RawSocket s;
  ASSERT_TRUE(s.connect(srv.port()));
  ASSERT_TRUE(s.send(loginBytes(5)));
  const std::string login = srv.waitEvent("\"ev\":\"login\"");
  EXPECT_EQ(DPServer::field(login, "login"), "al");
  EXPECT_EQ(DPServer::uintField(login, "passwordLength"), 6u);
  EXPECT_EQ(DPServer::field(login, "passwordOk"), "true");
  EXPECT_EQ(DPServer::uintField(login, "version"), 0x00010007u);
  EXPECT_EQ(DPServer::uintField(login, "loginFlags"), 1u);
  EXPECT_EQ(DPServer::uintField(login, "loginParam"), 3u);
  const std::string ok = readPacket(s);
  ASSERT_GE(ok.size(), 16u);
  // Goes back through hex because Received builds its packet from hex text; it releases the packet
  // at the end of the test.
  ucptest::Received<Ok> r(ucptest::hexOf(ok.data(), ok.size()));
  EXPECT_EQ(r->flags(), PF_RESPONSE | PF_FINAL);
  EXPECT_EQ(r->cookie(), 5u);
  EXPECT_EQ(r->kvFindU32(KN_TIMEOUT, 0), 8u);
  EXPECT_EQ(r->kvLastU64(KN_UID), 0x2Au);

  Ping* ping = new Ping();
  ping->setPingFlags(Ping::ASK);
  ASSERT_TRUE(s.send(bytesOf(ping)));
  const std::string pong = readPacket(s);
  // The size is asserted first because the next lines read at fixed offsets: the packet type at 8
  // and the ping flags at 24, eight bytes into the body.
  ASSERT_EQ(pong.size(), 48u);
  EXPECT_EQ(getLE32(pong.data() + 8), PT_PING);
  EXPECT_EQ(getLE32(pong.data() + 24), uint32_t(Ping::ANSWER));

  ASSERT_TRUE(s.send(bytesOf(new Bye())));
  EXPECT_FALSE(srv.waitEvent("\"ev\":\"bye\"").empty());
  EXPECT_TRUE(s.waitClosed());
}

TEST(UcpServer, LoginRefused) {
  DPServer srv(script());
  srv.start({"--login-mode", "error"});
  testsupport::RawSocket s;
  ASSERT_TRUE(s.connect(srv.port()));
  ASSERT_TRUE(s.send(loginBytes(9)));
  const std::string err = readPacket(s);
  ASSERT_GE(err.size(), 16u);
  ucptest::Received<Error> r(ucptest::hexOf(err.data(), err.size()));
  KVStr kv;
  r->parse(kv);
  EXPECT_EQ(r->cookie(), 9u);
  EXPECT_EQ(kv.code, 401u);
  EXPECT_EQ(kv.text.str(), "Bad credentials");
}

TEST(UcpServer, UpgradeWithUcpBytesInTheSameWrite) {
  DPServer srv(script());
  srv.start({"--mode", "url"});
  const std::string extra = bytesOf(new Ping());
  // Queued before the client connects, so the server already holds these bytes when it answers the
  // upgrade.
  ASSERT_TRUE(
      srv.commandOk("{\"cmd\":\"upgrade-extra\",\"hex\":\"" + DPServer::hex(extra) + "\"}"));
  testsupport::RawSocket s;
  ASSERT_TRUE(s.connect(srv.port()));
  ASSERT_TRUE(s.send("GET /chat HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Host: 127.0.0.1:1\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                     "Sec-WebSocket-Version: 13\r\n\r\n"));
  // The answer and the first packet come in one write: read both at once.
  std::string got;
  // Reads on until the blank line has arrived and, after its four characters, as many bytes as the
  // extra packet has. An empty read ends the loop, so the checks below report what did arrive.
  while (got.find("\r\n\r\n") == std::string::npos ||
         got.size() < got.find("\r\n\r\n") + 4 + extra.size()) {
    const std::string more = s.recv(1, std::chrono::seconds(10));
    if (more.empty()) break;
    got += more;
  }
  const size_t end = got.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos) << got;
  EXPECT_EQ(got.rfind("HTTP/1.1 101 ", 0), 0u) << got;
  // Compares everything after the blank line, so a lost, changed or surplus byte fails the test.
  EXPECT_EQ(got.substr(end + 4), extra);
  const std::string up = srv.waitEvent("\"ev\":\"upgrade\"");
  EXPECT_EQ(DPServer::field(up, "host"), "127.0.0.1:1");
  // Bare UCP after the upgrade: a login is answered.
  ASSERT_TRUE(s.send(loginBytes(2)));
  const std::string ok = readPacket(s);
  ASSERT_GE(ok.size(), 16u);
  // Reads the raw header: the type is at offset 8 and the echoed cookie at offset 12.
  EXPECT_EQ(getLE32(ok.data() + 8), PT_OK);
  EXPECT_EQ(getLE32(ok.data() + 12), 2u);
}

TEST(UcpServer, RecordsEveryPacketAsHex) {
  DPServer srv(script());
  srv.start();
  testsupport::RawSocket s;
  ASSERT_TRUE(s.connect(srv.port()));
  const std::string bye = bytesOf(new Bye());
  ASSERT_TRUE(s.send(bye));
  const std::string ev = srv.waitEvent("\"ev\":\"packet\"");
  // The recorded hex must cover the whole packet, header included, exactly as it was sent.
  EXPECT_EQ(DPServer::field(ev, "hex"), DPServer::hex(bye));
  EXPECT_EQ(DPServer::uintField(ev, "type"), 8u);
}
