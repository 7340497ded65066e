// User data for a user this client has no node of goes by name through the
// conference's system proxy. The scripted server's proxy relays it to the
// node whose name begins with that user's id, in a conference the node
// shares with the proxy: here a second conference of the same server, as a
// user reached through another server would be.

#include "ScreenShareFixture.h"

#include <memory>

using namespace sstest;

namespace {

const uint32_t kNamedAliceSid = 2001, kNamedDaveSid = 2002;

struct NamedNodeData : ScreenShare {
  void SetUp() override {
    ScreenShare::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    alice.reset(new Side(std::to_string(kNamedAliceSid) + ":alice", kNamedAliceSid, codec.get()));
    dave.reset(new Side(std::to_string(kNamedDaveSid) + ":dave", kNamedDaveSid, codec.get()));
    alice->connect(server, "room");
    dave->connect(server, "room-elsewhere");
    for (Side* s : {alice.get(), dave.get()})
      ASSERT_TRUE(s->waitJoined()) << s->nodeName;
  }
  void TearDown() override {
    dave.reset();
    alice.reset();
    ScreenShare::TearDown();
  }
  bool send(Side& from, const std::string& bytes, uint32_t to) {
    return from.run([&] {
      return from.client->sendDataTo(bytes.data(), static_cast<int32_t>(bytes.size()), to);
    });
  }
  // The proxy joins both conferences; both clients dial it and finish the
  // handshake.
  void addProxy() {
    for (const char* room : {"room", "room-elsewhere"})
      ASSERT_TRUE(server.commandOk(std::string(R"({"cmd":"addProxy","cnf":")") + room + "\"}"));
    for (Side* s : {alice.get(), dave.get()}) {
      const std::string did = std::to_string(s->did());
      ASSERT_FALSE(server
                       .waitEvent([&](const std::string& e) {
                         return e.find("\"ev\":\"proxyReady\"") != std::string::npos &&
                                DPServer::field(e, "did") == did;
                       })
                       .empty())
          << s->nodeName << "\n"
          << server.log();
    }
  }
  std::unique_ptr<Side> alice, dave;
};

TEST_F(NamedNodeData, RelayedByNameThroughTheSystemProxyBothWays) {
  // Neither knows the other's node; without a proxy nothing can carry it.
  EXPECT_EQ(0u, alice->run([&] { return alice->client->nodeIdForSession(kNamedDaveSid); }));
  EXPECT_FALSE(send(*alice, "early", kNamedDaveSid));
  addProxy();

  std::string large(60000, '\0');
  for (size_t i = 0; i < large.size(); ++i)
    large[i] = static_cast<char>(i * 7 + (i >> 8));
  const std::string payloads[] = {std::string("\x00hello\xfe", 7), std::string(), large,
                                  std::string(1, '\xff')};
  for (const std::string& p : payloads)
    EXPECT_TRUE(send(*alice, p, kNamedDaveSid)) << p.size() << " bytes";
  for (const std::string& p : payloads)
    EXPECT_TRUE(dave->journal.waitFor("dataFrom 2001 " + hexOf(p.data(), p.size())))
        << p.size() << " bytes";
  // In the order sent, each once, and nothing reached the sender.
  std::vector<std::string> got;
  for (const std::string& l : dave->journal.lines())
    if (l.compare(0, 9, "dataFrom ") == 0) got.push_back(l);
  ASSERT_EQ(4u, got.size());
  for (size_t i = 0; i < 4; ++i)
    EXPECT_EQ("dataFrom 2001 " + hexOf(payloads[i].data(), payloads[i].size()), got[i]);
  EXPECT_EQ(0u, alice->journal.count("dataFrom "));
  // The relays went through the proxy by name, into the other conference
  // (the server's report may trail the data).
  const std::string toDave = "\"to\":[" + std::to_string(dave->did());
  const std::vector<std::string> relayed = {"\"ev\":\"relay\"", "\"kind\":\"dc\"",
                                            "\"target\":\"2002\"", toDave};
  EXPECT_TRUE(server.waitForEvents(relayed, 4));
  EXPECT_EQ(4u, server.findEvents(relayed).size());

  // And back: the answer names Alice's user.
  EXPECT_TRUE(send(*dave, "reply", kNamedAliceSid));
  EXPECT_TRUE(alice->journal.waitFor("dataFrom 2002 7265706c79"));
}

TEST_F(NamedNodeData, NameWithoutANodeIsDroppedAtTheProxy) {
  addProxy();
  // Handed to the proxy, which knows no such node: nobody gets it.
  EXPECT_TRUE(send(*alice, "lost", 7777));
  const std::string dropped = server.waitEvent("\"ev\":\"relayDropped\"");
  ASSERT_FALSE(dropped.empty());
  EXPECT_EQ("7777", DPServer::field(dropped, "target"));
  EXPECT_EQ(std::to_string(alice->did()), DPServer::field(dropped, "from"));
  // What follows still arrives (the link stays up).
  EXPECT_TRUE(send(*alice, "next", kNamedDaveSid));
  EXPECT_TRUE(dave->journal.waitFor("dataFrom 2001 6e657874"));
  EXPECT_EQ(1u, dave->journal.count("dataFrom "));
  EXPECT_EQ(0u, alice->journal.count("dataFrom "));
}

} // namespace
