// XFL sessions against the scripted XFL server (tests/peers/ws/xfl-peer.js):
// acknowledgements, resending after a dropped connection, duplicates and
// fragmented messages.

#include "WSTestSupport.h"
#include "XflTestSession.h"

#include "ASIO/ClientConnection.h"
#include "XFL/OutFrame.h"

namespace {

using namespace WSTest;

// The limit of each wait for the peer's lines and the session's messages
// (the polls' they replaced).
constexpr std::chrono::seconds kLimit{20};
using XflTest::MsgSession;

class ClientXfl : public XFL::WSProtocol {
public:
  ClientXfl(std::string host, testsupport::Transcript& away_)
      : XFL::WSProtocol(16384, 1u << 20), host(std::move(host)), away(away_) {}
  void onConnected(ASIO::IOStream* s) override {
    XFL::WSProtocol::onConnected(s);
    sendHTTPRequest("/xfl", host.c_str());
  }
  void onAway() override { away.add("away"); }
  std::string host;
  testsupport::Transcript& away;
};

class XflPeerTest : public LoopTest {
protected:
  void SetUp() override {
    std::string missing = nodePeerMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    LoopTest::SetUp();
    port = startNodePeer(peer, "xfl-peer.js");
    ASSERT_NE(port, 0u) << peer.output(testsupport::Process::Stderr);
    session.reset(new MsgSession(true));
  }
  void TearDown() override {
    if (session) {
      onLoop(loop, [this] {
        session.reset();
        return 0;
      });
    }
    LoopTest::TearDown();
  }

  // A new connection bound to the session; waits for the peer to see it.
  void connect() {
    const size_t before = count("connected ");
    onLoop(loop, [this] {
      ClientXfl* p = new ClientXfl("127.0.0.1:" + std::to_string(port), away);
      p->session = session.get();
      boost::shared_ptr<ASIO::ClientConnection> c(new ASIO::ClientConnection(ctx(), p, "XflTest"));
      c->connect(0x7F000001u, static_cast<int>(port), 5);
      return 0;
    });
    ASSERT_TRUE(came("connected ", before + 1)) << peer.output();
    ASSERT_TRUE(waitFor([&] { return connected(); }));
  }

  bool connected() {
    return onLoop(loop, [this] { return session->connection != nullptr; });
  }

  void command(const std::string& line) {
    const size_t before = count("done ");
    peer.writeStdin(line + "\n");
    ASSERT_TRUE(came("done ", before + 1));
  }

  void write(const std::string& v) {
    onLoop(loop, [&] {
      session->msgWriter().msg(v);
      return 0;
    });
  }

  // Lines of the peer's output that start with `prefix`, without it.
  std::vector<std::string> lines(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& l : peer.lines().withPrefix(prefix))
      out.push_back(l.substr(prefix.size()));
    return out;
  }
  size_t count(const std::string& prefix) { return peer.lines().countPrefix(prefix); }
  // Waits until `n` lines of the peer's output start with `prefix`; the
  // exact number is the test's to check.
  bool came(const std::string& prefix, size_t n) {
    return peer.lines().waitForPrefix(prefix, n, kLimit);
  }

  std::vector<std::string> delivered() { return session->msgParser().delivered.lines(); }
  // Waits until the session delivered `n` messages.
  bool deliveredCame(size_t n) { return session->msgParser().delivered.waitForCount(n, kLimit); }
  unsigned outFrames() {
    return onLoop(loop, [this] { return session->outFrames; });
  }

  testsupport::Process peer;
  unsigned port = 0;
  std::unique_ptr<MsgSession> session;
  testsupport::Transcript away;
};

TEST_F(XflPeerTest, AcknowledgementsReleaseQueuedFrames) {
  connect();
  write("a");
  write("b");
  write("c");
  ASSERT_TRUE(came("deliver ", 3)) << peer.output();
  ASSERT_EQ(3u, count("deliver "));
  EXPECT_EQ(lines("recv "),
            (std::vector<std::string>{"1 0 <m v=\"a\"/>", "2 0 <m v=\"b\"/>", "3 0 <m v=\"c\"/>"}));
  EXPECT_EQ(outFrames(), 3u);
  command("ackn 2");
  EXPECT_TRUE(waitFor([&] { return outFrames() == 1u; }));
  command("ack");
  EXPECT_TRUE(waitFor([&] { return outFrames() == 0u; }));
  // A client session does not answer acknowledgements; it acknowledges on request.
  EXPECT_EQ(count("ackrecv "), 0u);
  onLoop(loop, [this] {
    session->sendACK();
    return 0;
  });
  EXPECT_TRUE(came("ackrecv ", 1));
  EXPECT_EQ(lines("ackrecv "), std::vector<std::string>{"0"});
}

TEST_F(XflPeerTest, DroppedConnectionResendsInOrderAndDeliversNothingTwice) {
  connect();
  write("c1");
  write("c2");
  write("c3");
  ASSERT_TRUE(came("deliver ", 3));
  ASSERT_EQ(3u, count("deliver "));
  command("ackn 1");
  ASSERT_TRUE(waitFor([&] { return outFrames() == 2u; }));
  // Written by the peer before our frames reached it: they acknowledge nothing.
  command("send0 <m v=\"s1\"/>");
  command("send0 <m v=\"s2\"/>");
  ASSERT_TRUE(deliveredCame(2));
  EXPECT_EQ(2u, delivered().size());

  // The connection breaks in mid-stream; the client goes on writing.
  command("drop");
  ASSERT_TRUE(waitFor([&] { return !connected(); }));
  write("c4");
  write("c5");
  EXPECT_EQ(outFrames(), 4u);

  connect();
  // Frames 2 to 5 again, in order; the peer had 2 and 3 already.
  ASSERT_TRUE(came("deliver ", 5)) << peer.output();
  ASSERT_EQ(5u, count("deliver "));
  std::vector<std::string> recv = lines("recv ");
  ASSERT_EQ(recv.size(), 7u);
  EXPECT_EQ(recv[3], "2 0 <m v=\"c2\"/>");
  EXPECT_EQ(recv[4], "3 0 <m v=\"c3\"/>");
  EXPECT_EQ(recv[5], "4 2 <m v=\"c4\"/>");
  EXPECT_EQ(recv[6], "5 2 <m v=\"c5\"/>");
  EXPECT_EQ(lines("deliver "),
            (std::vector<std::string>{"<m v=\"c1\"/>", "<m v=\"c2\"/>", "<m v=\"c3\"/>",
                                      "<m v=\"c4\"/>", "<m v=\"c5\"/>"}));
  EXPECT_EQ(lines("dup "), (std::vector<std::string>{"2", "3"}));

  // The peer resent s1 and s2 (it saw no acknowledgement of them); the
  // client skips them and takes what is new.
  command("send <m v=\"s3\"/>");
  ASSERT_TRUE(deliveredCame(3));
  EXPECT_EQ(delivered(), (std::vector<std::string>{"s1", "s2", "s3"}));
  // The resent frames' acks released the client's queue.
  EXPECT_TRUE(waitFor([&] { return outFrames() == 0u; }));
}

TEST_F(XflPeerTest, DuplicateFramesFromThePeerAreSkipped) {
  connect();
  command("raw 1 0 <m v=\"a\"/>");
  command("raw 1 0 <m v=\"a\"/>");
  command("raw 2 0 <m v=\"b\"/>");
  command("raw 2 0 <m v=\"b\"/>");
  command("raw 3 0 <m v=\"c\"/>");
  ASSERT_TRUE(deliveredCame(3));
  EXPECT_EQ(delivered(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(onLoop(loop, [this] { return session->lastInId; }), 3u);
}

TEST_F(XflPeerTest, FragmentedMessagesAreReassembled) {
  connect();
  command("frag 3 <m v=\"f1\"/><m v=\"f2\"/><m v=\"f3\"/>");
  command("frag 40 <m v=\"many-small-fragments\"/>");
  command("send <m v=\"whole\"/>");
  ASSERT_TRUE(deliveredCame(5)) << peer.output();
  EXPECT_EQ(delivered(),
            (std::vector<std::string>{"f1", "f2", "f3", "many-small-fragments", "whole"}));
  EXPECT_TRUE(connected());
}

TEST_F(XflPeerTest, GoingAwayCallsOnAway) {
  connect();
  command("close 1001");
  EXPECT_TRUE(away.waitForCount(1, kLimit));
  EXPECT_TRUE(waitFor([&] { return !connected(); }));
  EXPECT_EQ(1u, away.size());
}

TEST_F(XflPeerTest, MalformedFrameClosesTheConnectionButKeepsTheSession) {
  connect();
  write("kept");
  command("ackn 0");
  command("text <frame id=\"1\"><m v=\"x\"/></frame>");
  ASSERT_TRUE(waitFor([&] { return !connected(); }));
  EXPECT_TRUE(delivered().empty());
  EXPECT_EQ(outFrames(), 1u);
  connect();
  ASSERT_TRUE(came("dup ", 1)) << peer.output();
  EXPECT_EQ(1u, count("dup "));
}

TEST_F(XflPeerTest, LevelZeroTextGoesOutUnframedAndCloseSaysGoodbye) {
  // Without a connection the text is dropped (and says so in the log).
  onLoop(loop, [this] {
    session->sendL0XML("<lost/>");
    return 0;
  });
  connect();
  onLoop(loop, [this] {
    session->sendL0XML("<hello to=\"peer\"/>");
    return 0;
  });
  // Level-0 text is neither a frame nor an acknowledgement: the peer gets it
  // as it was written, with no frame id.
  ASSERT_TRUE(came("unknown ", 1)) << peer.output();
  EXPECT_EQ(lines("unknown "), std::vector<std::string>{"<hello to=\"peer\"/>"});
  EXPECT_EQ(count("recv "), 0u);

  EXPECT_TRUE(onLoop(loop, [this] { return session->doCloseWS(); }));
  EXPECT_FALSE(connected());
  // A close frame without a status code (1005 on the peer's side), not a cut.
  ASSERT_TRUE(came("closed ", 1)) << peer.output();
  EXPECT_EQ(lines("closed "), std::vector<std::string>{"1005"});
  EXPECT_FALSE(onLoop(loop, [this] { return session->doCloseWS(); }));
}

} // namespace
