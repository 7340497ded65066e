// The scripted data-distribution server (tests/peers/dp/dp-server.js) driven
// over a plain blocking TCP socket with packets written byte by byte here,
// so that the server's layouts are checked independently of the client's
// packet classes. The expected answers are spelled out in full.

#include "support/DPServer.h"
#include "support/RawSocket.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using testsupport::DPServer;

namespace {

// Little-endian pieces of a packet.
std::string u32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i)
    s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}
std::string u16(uint16_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
std::string cstr(const std::string& s) {
  return s + std::string(1, '\0');
}
// A key word: value type in the top byte, key number below.
std::string key(uint8_t type, uint32_t name) {
  return u32((uint32_t(type) << 24) | name);
}
std::string pkt(uint32_t type, const std::string& body) {
  return u32(uint32_t(body.size() + 8)) + u32(type) + body;
}
const uint32_t kLoopback = 0x7F000001; // 127.0.0.1 as a host-order number
const uint32_t kNet = 0x0A0B0C0D;      // the server's default network id

// The hello of a client with that node name and peer port.
std::string hello(const std::string& name, uint16_t p2pPort) {
  std::string fixed =
      u32(0x00010002) + u32(0) + u32(kLoopback) + u16(p2pPort) + u32(0) + u32(0) + u16(0);
  return pkt(0x2, fixed + key(1, 1) + cstr(name));
}

// What the server must send as NODEINFO.
std::string nodeInfo(uint32_t did, uint32_t cnf, const std::string& name, uint32_t flags,
                     uint32_t nodeKey, uint16_t port, uint32_t prio) {
  return pkt(0x4, u32(did) + u32(cnf) + key(1, 1) + cstr(name) + key(2, 2) + u32(flags) +
                      key(2, 3) + u32(nodeKey) + key(2, 4) + u32(kNet) + key(2, 5) +
                      u32(kLoopback) + key(2, 6) + u32(kLoopback) + key(3, 7) + u16(port) +
                      key(2, 12) + u32(prio));
}

// The test's client end: whole packets with the server's keep-alives skipped.
class RawClient {
public:
  bool connect(unsigned port) { return m_socket.connect(port); }
  void close() { m_socket.close(); }
  bool send(const std::string& bytes) { return m_socket.send(bytes); }
  // One whole packet (keep-alives skipped), "" on time-out or end.
  std::string packet(int timeoutMs = 5000) {
    for (;;) {
      std::string p = m_socket.recvPacket(std::chrono::milliseconds(timeoutMs));
      if (p != pkt(0x1, "")) return p;
    }
  }
  // True when the peer closed the link (reading gives end of stream).
  bool closedByPeer(int timeoutMs = 5000) {
    return m_socket.waitClosed(std::chrono::milliseconds(timeoutMs));
  }

private:
  testsupport::RawSocket m_socket;
};

class DPServerPeer : public ::testing::Test {
protected:
  void SetUp() override {
    std::string out;
    if (testsupport::Process::run({"node", "--version"}, &out, std::chrono::seconds(10)) != 0)
      GTEST_SKIP() << "node (Node.js) is not installed";
    server.start();
    ASSERT_NE(server.port(), 0u);
  }

  // Connects, checks READY, says hello; returns the key the server gave.
  uint32_t welcome(RawClient& c, const std::string& name, uint16_t port, uint32_t did) {
    EXPECT_TRUE(c.connect(server.port()));
    EXPECT_EQ(c.packet(), pkt(0x9, "")) << "READY comes first";
    size_t mark = server.eventCount();
    EXPECT_TRUE(c.send(hello(name, port)));
    // The peer may answer an earlier client before that client's event line
    // reaches us, so the mark alone can let an older hello through: match the
    // name too.
    const std::string who = "\"name\":\"" + name + "\"";
    std::string ev = server.waitEvent(
        [&who](const std::string& line) {
          return line.find("\"ev\":\"hello\"") != std::string::npos &&
                 line.find(who) != std::string::npos;
        },
        std::chrono::seconds(5), mark);
    EXPECT_EQ(DPServer::uintField(ev, "did"), did) << ev;
    uint32_t k = static_cast<uint32_t>(DPServer::uintField(ev, "key"));
    EXPECT_EQ(c.packet(), pkt(0x5, u32(did) + u32(k) + u32(kNet)));
    return k;
  }

  DPServer server;
};

TEST_F(DPServerPeer, HandshakeJoinAndStreamStart) {
  RawClient a;
  ASSERT_TRUE(a.connect(server.port()));
  EXPECT_EQ(a.packet(), std::string("\x08\x00\x00\x00\x09\x00\x00\x00", 8));

  // 42 bytes: header, version 0x00010002, session 0, 127.0.0.1, port 4000,
  // ten zero bytes, key 1 (CString) "alice".
  const std::string helloBytes("\x2A\x00\x00\x00\x02\x00\x00\x00"
                               "\x02\x00\x01\x00\x00\x00\x00\x00\x01\x00\x00\x7F\xA0\x0F"
                               "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                               "\x01\x00\x00\x01"
                               "alice\x00",
                               42);
  ASSERT_EQ(helloBytes, hello("alice", 4000));
  ASSERT_TRUE(a.send(helloBytes));
  std::string ev = server.waitEvent("\"ev\":\"hello\"");
  ASSERT_FALSE(ev.empty()) << server.log();
  EXPECT_EQ(DPServer::uintField(ev, "did"), 101u);
  EXPECT_EQ(DPServer::field(ev, "name"), "alice");
  EXPECT_EQ(DPServer::uintField(ev, "p2pPort"), 4000u);
  EXPECT_EQ(DPServer::field(ev, "localIp"), "127.0.0.1");
  EXPECT_EQ(DPServer::uintField(ev, "version"), 0x00010002u);
  const uint32_t k = static_cast<uint32_t>(DPServer::uintField(ev, "key"));
  EXPECT_NE(k, 0u);

  // The packet event carries the whole packet as sent.
  std::string pev = server.waitEvent("\"type\":2,");
  EXPECT_EQ(DPServer::field(pev, "hex"), DPServer::hex(helloBytes));
  EXPECT_EQ(DPServer::uintField(pev, "did"), 0u) << "no id before the welcome";

  // WELCOME: did 101, the key, the network id.
  EXPECT_EQ(a.packet(), std::string("\x14\x00\x00\x00\x05\x00\x00\x00\x65\x00\x00\x00", 12) +
                            u32(k) + std::string("\x0D\x0C\x0B\x0A", 4));

  // CNFJOIN "room": CNFJOINED (conference 201, seed priority 1, name), then the
  // joiner's own NODEINFO.
  ASSERT_TRUE(a.send(pkt(0x3, cstr("room"))));
  EXPECT_EQ(a.packet(), std::string("\x15\x00\x00\x00\x06\x00\x00\x00"
                                    "\xC9\x00\x00\x00\x01\x00\x00\x00room\x00",
                                    21));
  std::string ni = a.packet();
  EXPECT_EQ(ni, nodeInfo(101, 201, "alice", 0, k, 4000, 1));
  EXPECT_EQ(ni.size(), 80u);
  ev = server.waitEvent("\"ev\":\"join\"");
  EXPECT_EQ(DPServer::uintField(ev, "cnf"), 201u);
  EXPECT_EQ(DPServer::uintField(ev, "did"), 101u);

  // STRMSTART (conference 201, type 2, "scr") → STRMSTARTED (stream 1,
  // conference 201, type 2, origin 101, "scr").
  const std::string start = pkt(0x101, u32(201) + u32(2) + cstr("scr"));
  ASSERT_TRUE(a.send(start));
  EXPECT_EQ(a.packet(), std::string("\x1C\x00\x00\x00\x02\x01\x00\x00"
                                    "\x01\x00\x00\x00\xC9\x00\x00\x00\x02\x00\x00\x00"
                                    "\x65\x00\x00\x00scr\x00",
                                    28));
  pev = server.waitEvent("\"type\":257,");
  EXPECT_EQ(DPServer::field(pev, "hex"), DPServer::hex(start));
  EXPECT_EQ(DPServer::uintField(pev, "did"), 101u);
  EXPECT_FALSE(server.waitEvent("\"ev\":\"strmStart\"").empty());
  EXPECT_TRUE(server.findEvents({"\"ev\":\"warn\""}).empty()) << server.log();
}

TEST_F(DPServerPeer, SecondMemberGetsMembersAndStreamTree) {
  RawClient a, b;
  const uint32_t ka = welcome(a, "alice", 4000, 101);
  ASSERT_TRUE(a.send(pkt(0x3, cstr("room"))));
  ASSERT_FALSE(a.packet().empty()); // CNFJOINED
  ASSERT_FALSE(a.packet().empty()); // own NODEINFO
  ASSERT_TRUE(a.send(pkt(0x101, u32(201) + u32(2) + cstr("scr"))));
  ASSERT_FALSE(a.packet().empty()); // STRMSTARTED

  // The origin places itself in the tree: the receiving node is filled in.
  ASSERT_TRUE(a.send(pkt(0x103, u32(1) + u32(201) + u32(101) + u32(0) + u32(0) + u32(0))));
  EXPECT_EQ(a.packet(), pkt(0x103, u32(1) + u32(201) + u32(101) + u32(101) + u32(0) + u32(0)));

  const uint32_t kb = welcome(b, "SYSPROXY-1", 0, 102);
  ASSERT_TRUE(b.send(pkt(0x3, cstr("room"))));
  EXPECT_EQ(b.packet(), pkt(0x6, u32(201) + u32(2) + cstr("room")));
  EXPECT_EQ(b.packet(), nodeInfo(101, 201, "alice", 0, ka, 4000, 1));
  EXPECT_EQ(b.packet(), nodeInfo(102, 201, "SYSPROXY-1", 2, kb, 0, 2));
  EXPECT_EQ(b.packet(), pkt(0x105, u32(201) + u32(1) + u32(2) + u32(101) + key(1, 1) + cstr("scr") +
                                       key(4, 9) + u32(101) + u32(101) + u32(0) + u32(0)));
  EXPECT_EQ(a.packet(), nodeInfo(102, 201, "SYSPROXY-1", 2, kb, 0, 2));

  // A tree entry from the second member goes to both, with level -1 kept.
  ASSERT_TRUE(b.send(pkt(0x103, u32(1) + u32(201) + u32(101) + u32(0) + u32(0xFFFFFFFF) + u32(7))));
  const std::string joined =
      pkt(0x103, u32(1) + u32(201) + u32(101) + u32(102) + u32(0xFFFFFFFF) + u32(7));
  EXPECT_EQ(a.packet(), joined);
  EXPECT_EQ(b.packet(), joined);
  std::string ev = server.waitEvent("\"ev\":\"strmJoined\",\"did\":102");
  EXPECT_EQ(DPServer::intField(ev, "level"), -1);

  // N2NINFO is forwarded unchanged to the other member.
  const std::string n2n =
      pkt(0x801, u32(102) + u32(101) + u32(3) + u16(1) + u32(5) + u32(6) + u32(9));
  ASSERT_EQ(n2n.size(), 34u);
  ASSERT_TRUE(b.send(n2n));
  EXPECT_EQ(a.packet(), n2n);

  // PING is answered with PONG carrying the same value.
  ASSERT_TRUE(b.send(pkt(0xB, u32(0xDEADBEEF))));
  EXPECT_EQ(b.packet(), pkt(0xC, u32(0xDEADBEEF)));

  // The origin's link is cut: its stream stops, then it leaves.
  ASSERT_TRUE(server.commandOk(R"({"cmd":"close","did":101})"));
  EXPECT_TRUE(a.closedByPeer());
  EXPECT_EQ(b.packet(), pkt(0x104, u32(201) + u32(1)));
  EXPECT_EQ(b.packet(), pkt(0x7, u32(201) + u32(101)));
  EXPECT_FALSE(server.waitEvent("\"ev\":\"closed\",\"conn\":1,\"did\":101").empty());
  EXPECT_TRUE(server.findEvents({"\"ev\":\"warn\""}).empty()) << server.log();
}

TEST_F(DPServerPeer, Declines) {
  // A node name beginning with DECLINE: HELLO-DECLINED with a reason, link ended.
  RawClient a;
  ASSERT_TRUE(a.connect(server.port()));
  ASSERT_EQ(a.packet(), pkt(0x9, ""));
  ASSERT_TRUE(a.send(hello("DECLINE-me", 1)));
  std::string d = a.packet();
  ASSERT_GE(d.size(), 13u);
  EXPECT_EQ(d.substr(0, 12), u32(uint32_t(d.size())) + u32(0xD) + key(1, 13));
  EXPECT_EQ(d.back(), '\0');
  EXPECT_TRUE(a.closedByPeer());

  // declineHello for the next hello, with its reason.
  ASSERT_TRUE(server.commandOk(R"({"cmd":"declineHello","next":true,"reason":"full"})"));
  RawClient b;
  ASSERT_TRUE(b.connect(server.port()));
  ASSERT_EQ(b.packet(), pkt(0x9, ""));
  ASSERT_TRUE(b.send(hello("bob", 1)));
  EXPECT_EQ(b.packet(), pkt(0xD, key(1, 13) + cstr("full")));
  EXPECT_TRUE(b.closedByPeer());

  // Conference and stream declines; the rule was used once, so this one passes.
  RawClient c;
  const uint32_t did = static_cast<uint32_t>(101);
  welcome(c, "carol", 1, did);
  ASSERT_TRUE(c.send(pkt(0x3, cstr("DECLINE-NOKEYS-x"))));
  EXPECT_EQ(c.packet(), pkt(0xE, ""));
  ASSERT_TRUE(c.send(pkt(0x3, cstr("DECLINE-room"))));
  EXPECT_EQ(c.packet(), pkt(0xE, key(1, 1) + cstr("DECLINE-room") + key(1, 13) +
                                     cstr("conference refused by test server")));
  // A stream in a conference the node is not in.
  ASSERT_TRUE(c.send(pkt(0x101, u32(999) + u32(2) + cstr("s"))));
  EXPECT_EQ(c.packet(), pkt(0x106, key(2, 14) + u32(999) + key(1, 1) + cstr("s") + key(1, 13) +
                                       cstr("not a member of the conference")));
  // Commands with every key and with none.
  ASSERT_TRUE(
      server.commandOk(R"({"cmd":"declineStream","did":101,"cnf":7,"name":"v","reason":"no"})"));
  EXPECT_EQ(c.packet(),
            pkt(0x106, key(2, 14) + u32(7) + key(1, 1) + cstr("v") + key(1, 13) + cstr("no")));
  ASSERT_TRUE(server.commandOk(R"({"cmd":"declineStream","did":101})"));
  EXPECT_EQ(c.packet(), pkt(0x106, ""));
  ASSERT_TRUE(server.commandOk(R"({"cmd":"declineConference","did":101,"reason":"r"})"));
  EXPECT_EQ(c.packet(), pkt(0xE, key(1, 13) + cstr("r")));

  std::string err = server.command(R"({"cmd":"declineStream","did":555})");
  EXPECT_NE(err.find("\"ev\":\"error\""), std::string::npos) << err;
  err = server.command(R"({"cmd":"noSuchCommand"})");
  EXPECT_NE(err.find("\"ev\":\"error\""), std::string::npos) << err;
}

TEST_F(DPServerPeer, KickNodeInfoAndByeCommands) {
  RawClient a, b;
  const uint32_t ka = welcome(a, "alice", 4000, 101);
  ASSERT_TRUE(a.send(pkt(0x3, cstr("room"))));
  ASSERT_FALSE(a.packet().empty());
  ASSERT_FALSE(a.packet().empty());
  const uint32_t kb = welcome(b, "bob", 4001, 102);
  ASSERT_TRUE(b.send(pkt(0x3, cstr("room"))));
  for (int i = 0; i < 3; ++i)
    ASSERT_FALSE(b.packet().empty());
  ASSERT_FALSE(a.packet().empty()); // bob's NODEINFO

  // Changed node information reaches every member.
  ASSERT_TRUE(
      server.commandOk(R"({"cmd":"nodeInfo","did":101,"cnf":201,"flags":2,"seedPriority":9})"));
  const std::string changed = nodeInfo(101, 201, "alice", 2, ka, 4000, 9);
  EXPECT_EQ(a.packet(), changed);
  EXPECT_EQ(b.packet(), changed);

  // Raw bytes.
  ASSERT_TRUE(server.commandOk(R"({"cmd":"send","did":102,"hex":"0c000000ff00000001020304"})"));
  EXPECT_EQ(b.packet(), pkt(0xFF, u32(0x04030201)));

  // Kick: CNFKICKED to bob, CNFLEAVE of bob to alice.
  ASSERT_TRUE(server.commandOk(R"({"cmd":"kick","did":102,"cnf":201})"));
  EXPECT_EQ(b.packet(), pkt(0x8, u32(201)));
  EXPECT_EQ(a.packet(), pkt(0x7, u32(201) + u32(102)));

  // A client's own CNFLEAVE. The rejoin is the room's third join: priority 3.
  ASSERT_TRUE(b.send(pkt(0x3, cstr("room"))));
  EXPECT_EQ(b.packet(), pkt(0x6, u32(201) + u32(3) + cstr("room")));
  ASSERT_TRUE(b.send(pkt(0x7, u32(201) + u32(102))));
  for (int i = 0; i < 2; ++i)
    ASSERT_FALSE(b.packet().empty()); // the two NODEINFOs of the rejoin
  EXPECT_EQ(a.packet(), nodeInfo(102, 201, "bob", 0, kb, 4001, 3));
  EXPECT_EQ(a.packet(), pkt(0x7, u32(201) + u32(102)));

  // Bye: BYE, then the link ends.
  ASSERT_TRUE(server.commandOk(R"({"cmd":"bye","did":102})"));
  EXPECT_EQ(b.packet(), pkt(0xA, ""));
  EXPECT_TRUE(b.closedByPeer());
  EXPECT_FALSE(server.waitEvent("\"ev\":\"closed\",\"conn\":2").empty());
}

TEST_F(DPServerPeer, RulesPrioritiesAndStreamCommands) {
  // A hello rule fixes id, key, network and flags; a priority set before the
  // join is the one CNFJOINED and NODEINFO carry.
  ASSERT_TRUE(server.commandOk(
      R"({"cmd":"helloRule","name":"alice","did":500,"key":305419896,"net":7,"flags":2})"));
  ASSERT_TRUE(server.commandOk(R"({"cmd":"setSeedPriority","cnf":"room","did":500,"prio":40})"));
  RawClient a, b;
  ASSERT_TRUE(a.connect(server.port()));
  ASSERT_EQ(a.packet(), pkt(0x9, ""));
  ASSERT_TRUE(a.send(hello("alice", 4000)));
  EXPECT_EQ(a.packet(), pkt(0x5, u32(500) + u32(0x12345678) + u32(7)));
  ASSERT_TRUE(a.send(pkt(0x3, cstr("room"))));
  EXPECT_EQ(a.packet(), pkt(0x6, u32(201) + u32(40) + cstr("room")));
  const std::string ni = a.packet();
  EXPECT_EQ(ni.substr(8, 8), u32(500) + u32(201));
  EXPECT_NE(ni.find(key(2, 2) + u32(2)), std::string::npos) << "flags 2";
  EXPECT_NE(ni.find(key(2, 4) + u32(7)), std::string::npos) << "network 7";
  EXPECT_NE(ni.find(key(2, 12) + u32(40)), std::string::npos) << "seed priority 40";

  // Ids go on from 101 for nodes without a rule.
  welcome(b, "bob", 4001, 101);
  ASSERT_TRUE(b.send(pkt(0x3, cstr("room"))));
  EXPECT_EQ(b.packet(), pkt(0x6, u32(201) + u32(2) + cstr("room")));
  for (int i = 0; i < 2; ++i)
    ASSERT_FALSE(b.packet().empty());
  ASSERT_FALSE(a.packet().empty()); // bob's NODEINFO

  // A member's priority changes at once: its NODEINFO goes to everyone.
  ASSERT_TRUE(server.commandOk(R"({"cmd":"setSeedPriority","cnf":201,"did":101,"prio":5})"));
  std::string nb = a.packet();
  EXPECT_EQ(nb, b.packet());
  EXPECT_NE(nb.find(key(2, 12) + u32(5)), std::string::npos);

  // Two streams of bob; one stopped by command, a tree entry injected, then
  // bob leaves by command: his remaining stream stops before his CNFLEAVE.
  ASSERT_TRUE(b.send(pkt(0x101, u32(201) + u32(1) + cstr("s1"))));
  ASSERT_TRUE(b.send(pkt(0x101, u32(201) + u32(1) + cstr("s2"))));
  for (int i = 0; i < 2; ++i) {
    ASSERT_FALSE(a.packet().empty());
    ASSERT_FALSE(b.packet().empty());
  }
  ASSERT_TRUE(server.commandOk(R"({"cmd":"stopStream","cnf":201,"strm":1})"));
  EXPECT_EQ(a.packet(), pkt(0x104, u32(201) + u32(1)));
  EXPECT_EQ(b.packet(), pkt(0x104, u32(201) + u32(1)));
  ASSERT_TRUE(server.commandOk(
      R"({"cmd":"strmJoined","cnf":201,"strm":2,"ln":500,"sn":101,"level":1,"delay":30})"));
  const std::string joined = pkt(0x103, u32(2) + u32(201) + u32(101) + u32(500) + u32(1) + u32(30));
  EXPECT_EQ(a.packet(), joined);
  EXPECT_EQ(b.packet(), joined);
  ASSERT_TRUE(server.commandOk(R"({"cmd":"strmInfo","did":500,"cnf":201,"strm":2})"));
  EXPECT_EQ(a.packet(), pkt(0x105, u32(201) + u32(2) + u32(1) + u32(101) + key(1, 1) + cstr("s2") +
                                       key(4, 9) + u32(500) + u32(101) + u32(1) + u32(30)));
  std::string st = server.command(R"({"cmd":"state"})");
  EXPECT_NE(st.find("\"tree\":[{\"ln\":500,\"sn\":101,\"level\":1,\"delay\":30}]"),
            std::string::npos)
      << st;
  ASSERT_TRUE(server.commandOk(R"({"cmd":"leave","did":101,"cnf":201})"));
  EXPECT_EQ(a.packet(), pkt(0x104, u32(201) + u32(2)));
  EXPECT_EQ(a.packet(), pkt(0x7, u32(201) + u32(101)));
  std::string err = server.command(R"({"cmd":"leave","did":101,"cnf":201})");
  EXPECT_NE(err.find("\"ev\":\"error\""), std::string::npos) << err;
}

TEST_F(DPServerPeer, MalformedPacketsCloseTheLink) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"unknown key/value type", pkt(0x2, std::string(24, '\0') + key(7, 1) + "x")},
      {"string without zero", pkt(0x2, std::string(24, '\0') + key(1, 1) + "abc")},
      {"short hello", pkt(0x2, std::string(20, '\0'))},
      {"fixed packet of another size", pkt(0x7, u32(1) + u32(2) + u32(3))},
      {"header below 8", u32(4) + u32(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawClient r;
    ASSERT_TRUE(r.connect(server.port()));
    ASSERT_EQ(r.packet(), pkt(0x9, ""));
    size_t mark = server.eventCount();
    ASSERT_TRUE(r.send(c.bytes));
    EXPECT_TRUE(r.closedByPeer());
    EXPECT_FALSE(server.waitEvent("\"ev\":\"malformed\"", std::chrono::seconds(5), mark).empty());
  }
}

} // namespace

// The server's system proxy: its NODEINFO, the peer handshake (a wrong key,
// or a packet before the hello, gets BYE), PING and stream pings answered,
// and the relays of node data and named-node data, whose sender must be
// the link's own node.
TEST_F(DPServerPeer, SystemProxyHandshakesAndRelays) {
  RawClient a, b;
  const uint32_t ka = welcome(a, "11:alice", 4000, 101);
  const uint32_t kb = welcome(b, "12:bob", 4001, 102);
  for (RawClient* c : {&a, &b}) {
    ASSERT_TRUE(c->send(pkt(0x3, cstr("room"))));
    ASSERT_FALSE(c->packet().empty()); // CNFJOINED
  }
  ASSERT_EQ(a.packet(), nodeInfo(101, 201, "11:alice", 0, ka, 4000, 1));
  ASSERT_EQ(a.packet(), nodeInfo(102, 201, "12:bob", 0, kb, 4001, 2));
  ASSERT_EQ(b.packet(), nodeInfo(101, 201, "11:alice", 0, ka, 4000, 1));
  ASSERT_EQ(b.packet(), nodeInfo(102, 201, "12:bob", 0, kb, 4001, 2));

  const std::string added = server.command(R"({"cmd":"addProxy","cnf":"room"})");
  ASSERT_EQ(DPServer::field(added, "ev"), "ok") << added;
  const uint32_t pd = static_cast<uint32_t>(DPServer::uintField(added, "did"));
  const uint32_t pk = static_cast<uint32_t>(DPServer::uintField(added, "key"));
  const uint16_t port = static_cast<uint16_t>(DPServer::uintField(added, "port"));
  EXPECT_EQ(pd, 103u);
  ASSERT_NE(port, 0u);
  for (RawClient* c : {&a, &b})
    EXPECT_EQ(c->packet(), nodeInfo(103, 201, "SYSPROXY-SERVER", 2, pk, port, 3));

  auto p2pHello = [&](uint32_t toKey, uint32_t from, uint32_t fromKey) {
    return pkt(0x1001, u32(0x00010002) + u32(pd) + u32(toKey) + u32(from) + u32(fromKey));
  };
  // Wrong proxy key; a forged sender key; data before any hello.
  const std::string refused[] = {p2pHello(pk + 1, 101, ka), p2pHello(pk, 101, ka + 1),
                                 pkt(0x100D, u32(201) + u32(101) + u32(102) + u32(0) + "x")};
  for (const std::string& first : refused) {
    RawClient bad;
    ASSERT_TRUE(bad.connect(port));
    ASSERT_TRUE(bad.send(first));
    EXPECT_EQ(bad.packet(), pkt(0xA, ""));
    EXPECT_TRUE(bad.closedByPeer());
  }
  EXPECT_TRUE(testsupport::waitFor(
      [&] { return server.findEvents({"\"ev\":\"proxyRefused\""}).size() == 3u; },
      std::chrono::seconds(5)));

  RawClient pa, pb;
  ASSERT_TRUE(pa.connect(port));
  ASSERT_TRUE(pb.connect(port));
  ASSERT_TRUE(pa.send(p2pHello(pk, 101, ka)));
  EXPECT_EQ(pa.packet(), pkt(0x1002, u32(0x00010002) + u32(101) + u32(ka) + u32(pd) + u32(pk)));
  ASSERT_TRUE(pb.send(p2pHello(pk, 102, kb)));
  EXPECT_EQ(pb.packet(), pkt(0x1002, u32(0x00010002) + u32(102) + u32(kb) + u32(pd) + u32(pk)));
  ASSERT_TRUE(pa.send(pkt(0x9, "") + pkt(0xB, u32(77)) + pkt(0x1009, u32(201) + u32(5) + u32(9))));
  EXPECT_EQ(pa.packet(), pkt(0xC, u32(77)));
  EXPECT_EQ(pa.packet(), pkt(0x100A, u32(201) + u32(5) + u32(9)));

  // Named data from "11" to "12", then one signed with the other's name
  // (dropped), then node data, then node data claiming the other sender.
  const std::string named = pkt(0x100E, u32(201) + key(1, 16) + cstr("11") + key(1, 17) +
                                            cstr("12") + key(6, 18) + u32(3) + "xyz");
  const std::string forgedNamed = pkt(0x100E, u32(201) + key(1, 16) + cstr("12") + key(1, 17) +
                                                  cstr("12") + key(6, 18) + u32(1) + "f");
  const std::string nodeData = pkt(0x100D, u32(201) + u32(101) + u32(102) + u32(0) + "nd");
  const std::string forgedNode = pkt(0x100D, u32(201) + u32(102) + u32(102) + u32(0) + "fn");
  const std::string toNobody = pkt(0x100E, u32(201) + key(1, 16) + cstr("11") + key(1, 17) +
                                               cstr("99") + key(6, 18) + u32(0));
  ASSERT_TRUE(pa.send(named + forgedNamed + nodeData + forgedNode + toNobody));
  EXPECT_EQ(pb.packet(), named);
  EXPECT_EQ(pb.packet(), nodeData);
  ASSERT_FALSE(server
                   .waitEvent([](const std::string& e) {
                     return e.find("\"ev\":\"relayDropped\"") != std::string::npos &&
                            e.find("\"target\":\"99\"") != std::string::npos;
                   })
                   .empty());
  EXPECT_EQ(server.findEvents({"\"ev\":\"relayDropped\""}).size(), 3u) << server.log();
  // Nothing else reached B's link, and the answer goes back the same way.
  const std::string reply = pkt(0x100E, u32(201) + key(1, 16) + cstr("12") + key(1, 17) +
                                            cstr("11") + key(6, 18) + u32(2) + "ok");
  ASSERT_TRUE(pb.send(reply));
  EXPECT_EQ(pa.packet(), reply);

  // A node that leaves the server loses its proxy link.
  ASSERT_TRUE(server.commandOk(R"({"cmd":"close","did":102})"));
  EXPECT_TRUE(pb.closedByPeer());
}
