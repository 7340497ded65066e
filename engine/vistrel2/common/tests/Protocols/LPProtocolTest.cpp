/*
 * Exercises a protocol of length-prefixed packets over a loopback connection. The test writes raw
 * bytes through a peer socket, the protocol cuts them into packets and hands each to a handler
 * that records it and then echoes, keeps or releases it, or closes the stream. The tests wait on
 * the shared event record or on the echoed bytes before they compare. A global count of live
 * packets, checked after teardown, shows that each packet was released whichever way it went.
 */
#include "Protocols/LPProtocol.h"
#include "ASIO/ClientConnection.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

using namespace AsioTest;
using ASIO::IOStream;

namespace {

// Atomic because packets come and go in the protocol's callbacks while the test body reads the
// count.
std::atomic<int> g_packetsAlive{0};

// Counts live packets so that ownership can be checked.
class CountedPacket : public Protocols::LPPacket {
public:
  CountedPacket(unsigned size, const char* header, unsigned headerLength)
      : Protocols::LPPacket(size, header, headerLength) {
    ++g_packetsAlive;
  }
  ~CountedPacket() override { --g_packetsAlive; }
};

struct LPEvents : Events {
  std::vector<std::string> packets;
};

// Echoes every packet and records it.
class LPEcho : public Protocols::LPProtocol {
public:
  // The 8 is the header length, which onGetPacket(), packet() and header() also rely on.
  explicit LPEcho(std::shared_ptr<LPEvents> ev) : Protocols::LPProtocol(8), events(std::move(ev)) {}

  // The decoded size covers header and body together. Returning null refuses the packet, which
  // ends the connection with a read error.
  Protocols::LPPacket* createPacket(const char* header) override {
    if (refuse) return nullptr;
    return new CountedPacket(decodePacketSize(header), header, headerSize);
  }
  // The result settles ownership: true leaves the packet to the protocol, which destroys it, and
  // false means that someone else has taken it. The body is copied first because the packet must
  // not be touched after sendPacket(). Closing is tested before keeping, and keeping before
  // echoing, so echo may stay on while another flag is set.
  bool onGetPacket(Protocols::LPPacket* p) override {
    std::string body(p->data() + 8, p->size() - 8);
    events->note([&] { events->packets.push_back(body); });
    if (closeOnPacket) {
      stream->close();
      return true;
    }
    if (keep) {
      kept.push_back(p);
      return false;
    }
    if (echo) {
      sendPacket(p); // the stream takes it over
      return false;
    }
    return true;
  }
  void onError(IOStream*, unsigned op, const ASIO::Error& error) override {
    events->note([&] {
      events->errorOps.push_back(op);
      events->errorTexts.push_back(error.message());
    });
  }
  // The counter rises only after the base class has finished, so a test that sees it change knows
  // that this handling is over.
  void onClose(IOStream* s) override {
    Protocols::LPProtocol::onClose(s);
    events->note([this] { ++events->closed; });
  }
  // Kept packets belong to this object, since onGetPacket() returned false for them.
  ~LPEcho() override {
    for (auto* p : kept)
      p->destroyBuffer();
  }

  std::shared_ptr<LPEvents> events;
  bool echo = true;
  bool keep = false;
  bool refuse = false;
  bool closeOnPacket = false;
  std::vector<Protocols::LPPacket*> kept;
};

// Builds a packet as it appears on the wire: four bytes of total size, four of tag, then the body,
// with numbers in the machine's own byte order. The size includes the header, so "ab" announces 10
// and an empty body 8.
std::string packet(const std::string& body, uint32_t tag = 7) {
  uint32_t total = static_cast<uint32_t>(8 + body.size());
  std::string out(8, '\0');
  memcpy(&out[0], &total, 4);
  memcpy(&out[4], &tag, 4);
  return out + body;
}

std::string header(uint32_t total) {
  std::string out(8, '\0');
  memcpy(&out[0], &total, 4);
  return out;
}

class LPProtocolTest : public LoopTest {
protected:
  // The count is checked last because packets kept by the protocol are released only in its
  // destructor, so the protocol must be gone by then.
  void TearDown() override {
    closeOnLoop(conn);
    LoopTest::TearDown();
    EXPECT_EQ(0, g_packetsAlive.load());
  }
  // Flags that must apply from the first packet are set before this call. A failed ASSERT in here
  // leaves only start(), not the test that called it.
  void start() {
    conn.reset(new ASIO::ClientConnection(ctx(), proto, "LPConn"));
    onLoop(loop, [this] {
      // The address is 127.0.0.1. The call is made on the loop, and the lambda returns 0 only
      // because onLoop() passes a result back.
      conn->connect(0x7F000001u, static_cast<int>(listener.port()), 5);
      return 0;
    });
    peer = listener.accept();
    ASSERT_TRUE(peer.valid());
  }

  std::shared_ptr<LPEvents> ev = std::make_shared<LPEvents>();
  // Handed to the connection in start(). The events are shared, so they can still be read after
  // the protocol is destroyed.
  LPEcho* proto = new LPEcho(ev);
  boost::shared_ptr<ASIO::ClientConnection> conn;
  PeerListener listener;
  PeerSocket peer;
};

struct DeliveryCase {
  const char* name;
  std::vector<std::string> bodies;
  bool bytewise;
};

void PrintTo(const DeliveryCase& c, std::ostream* os) {
  *os << c.name;
}

class LPDelivery : public LPProtocolTest, public ::testing::WithParamInterface<DeliveryCase> {};

} // namespace

TEST_P(LPDelivery, EchoesEveryPacket) {
  start();
  std::string wire;
  for (const std::string& b : GetParam().bodies)
    wire += packet(b);
  if (GetParam().bytewise)
    ASSERT_TRUE(peer.sendBytewise(wire, 100us));
  else
    ASSERT_TRUE(peer.send(wire)); // many packets in one segment
  // Each packet is recorded before it is sent back, so once the whole echo has arrived the
  // recorded list is complete. The tag is echoed too, which is why the bytes match exactly.
  EXPECT_EQ(wire, peer.recv(wire.size()));
  EXPECT_EQ(GetParam().bodies, ev->read<std::vector<std::string>>([this] { return ev->packets; }));
  EXPECT_EQ(0u, ev->errorCount());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LPDelivery,
    ::testing::Values(
        DeliveryCase{"OneSegment", {"a", "bb", "", "dddd", std::string(1000, 'e')}, false},
        DeliveryCase{"Bytewise", {"ab", "", "xyz"}, true}, DeliveryCase{"HeaderOnly", {""}, false},
        DeliveryCase{"Many", std::vector<std::string>(200, "payload"), false}),
    [](const ::testing::TestParamInfo<DeliveryCase>& i) { return std::string(i.param.name); });

TEST_F(LPProtocolTest, TheLargestAllowedPacketPasses) {
  start();
  // The limit applies to the whole packet: 524280 body bytes plus 8 of header make 524288. One
  // byte more is the TooLarge case of LPBadHeader.
  std::string big = packet(std::string(0x80000 - 8, 'L'));
  ASSERT_EQ(0x80000u, big.size());
  ASSERT_TRUE(peer.send(big));
  EXPECT_EQ(big, peer.recv(big.size()));
  EXPECT_EQ(0u, ev->errorCount());
}

struct BadHeaderCase {
  const char* name;
  uint32_t total;
  const char* error;
};

void PrintTo(const BadHeaderCase& c, std::ostream* os) {
  *os << c.name;
}

class LPBadHeader : public LPProtocolTest, public ::testing::WithParamInterface<BadHeaderCase> {};

TEST_P(LPBadHeader, ClosesWithAReadError) {
  start();
  // Only the header is sent, so the size must be judged before any body arrives.
  ASSERT_TRUE(peer.send(header(GetParam().total)));
  ASSERT_TRUE(ev->waitClosed());
  ASSERT_EQ(1u, ev->errorCount());
  EXPECT_EQ(IOStream::OpRead, ev->errorOps[0]);
  EXPECT_EQ(GetParam().error, ev->errorTexts[0]);
  EXPECT_TRUE(peer.waitClosed());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LPBadHeader,
    ::testing::Values(
        BadHeaderCase{"TooLarge", 0x80001,
                      "LPProtocol::onDataReceived() - Package too large (524289 bytes)"},
        BadHeaderCase{"SmallerThanHeader", 7,
                      "LPProtocol::onDataReceived() - Package size (7 bytes) less then packet "
                      "header size (8 bytes)"}),
    [](const ::testing::TestParamInfo<BadHeaderCase>& i) { return std::string(i.param.name); });

TEST_F(LPProtocolTest, ARefusedPacketEndsTheConnection) {
  proto->refuse = true;
  start();
  ASSERT_TRUE(peer.send(packet("nope")));
  ASSERT_TRUE(ev->waitClosed());
  ASSERT_EQ(1u, ev->errorCount());
  EXPECT_EQ("LPProtocol::onDataReceived() - packet of 12 bytes refused", ev->errorTexts[0]);
  EXPECT_TRUE(peer.waitClosed());
}

TEST_F(LPProtocolTest, PacketsKeptByTheHandlerAreNotDestroyed) {
  proto->echo = false;
  proto->keep = true;
  start();
  ASSERT_TRUE(peer.send(packet("k1") + packet("k2")));
  ASSERT_TRUE(
      waitFor([this] { return ev->read<size_t>([this] { return ev->packets.size(); }) == 2; }));
  EXPECT_EQ(2, g_packetsAlive.load());
  // The flag is changed on the loop, where the handler reads it. With echo off as well,
  // onGetPacket() then returns true.
  onLoop(loop, [this] {
    proto->keep = false; // the next one is destroyed by the protocol
    return 0;
  });
  ASSERT_TRUE(peer.send(packet("k3")));
  ASSERT_TRUE(
      waitFor([this] { return ev->read<size_t>([this] { return ev->packets.size(); }) == 3; }));
  // The handler records "k3" before the protocol destroys it, so a direct read could still see 3.
  // Reading on the loop waits until that callback has returned.
  EXPECT_EQ(2, onLoop(loop, [] { return g_packetsAlive.load(); }));
}

TEST_F(LPProtocolTest, CloseInsideTheHandlerStopsReading) {
  proto->closeOnPacket = true;
  start();
  // Both packets go out in one send, so the second may already be buffered when the first closes
  // the stream. It must not be delivered.
  ASSERT_TRUE(peer.send(packet("first") + packet("second")));
  ASSERT_TRUE(ev->waitClosed());
  // Gives a wrongly queued second delivery the chance to show up before the list is compared.
  loopTurns(loop);
  EXPECT_EQ(std::vector<std::string>{"first"},
            ev->read<std::vector<std::string>>([this] { return ev->packets; }));
  EXPECT_EQ(0u, ev->errorCount());
}
