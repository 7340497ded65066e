/*
 * Runs a real session on its own loop and lets a test play the other nodes. Nodes, stream starts,
 * tree entries and confirmations are handed straight to the session's objects, while what the
 * session sends travels over loopback connections and is read back as raw packets. Session state
 * is touched through run(), on the loop's thread. A node has to be added before a link can be
 * installed on it, and the fixture owns the raw ends until TearDown.
 */
#include "StreamTestFixture.h"

#include "DP/ByteOrder.h"
#include "DP/Client.h"
#include "DP/CnfManager.h"
#include "DP/ControlPackets.h"
#include "DP/NetworkManager.h"
#include "DP/P2PPackets.h"
#include "DP/P2PProtocol.h"
#include "DP/PathFinder.h"
#include "DP/StrmList.h"

namespace StreamTest {

using namespace DP;
using namespace std::chrono_literals;

// Milliseconds, moved only by the tests. It is static and so shared between them, which is why
// SetUp puts it back to 1000000, that is second 1000.
std::atomic<uint64_t> Clock::now{1000000};

// Offsets count from the start of the whole packet. In a 20-byte packet offset 16 is the last that
// fits; 17 yields the marker value, so a short packet fails an expectation instead of being read
// past its end.
uint32_t Pkt::u32(unsigned offset) const {
  return offset + 4 <= bytes.size() ? getLE32(bytes.data() + offset) : 0xDEADBEEF;
}

uint16_t Pkt::u16(unsigned offset) const {
  return offset + 2 <= bytes.size() ? getLE16(bytes.data() + offset) : 0xDEAD;
}

bool RawEnd::read(Pkt& out, std::chrono::milliseconds timeout) {
  if (!m_socket.valid()) return false;
  out.bytes = m_socket.recvPacket(timeout);
  if (out.bytes.empty()) return false;
  out.type = getLE32(out.bytes.data() + 4);
  return true;
}

// The timeout covers the whole call, so each read gets only what is left. On expiry the packets
// read so far are dropped: an empty result means the type never came, otherwise it is the last
// element.
std::vector<Pkt> RawEnd::readUntil(uint32_t type, std::chrono::milliseconds timeout) {
  std::vector<Pkt> out;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    Pkt p;
    if (left.count() <= 0 || !read(p, left)) return {};
    out.push_back(p);
    if (p.type == type) return out;
  }
}

Fixture::Fixture() : loop("H3StreamLoop") {}

Fixture::~Fixture() = default;

void Fixture::SetUp() {
  loop.start();
  Clock::now = 1000000;
  // The creation reference is held through this raw pointer and given back in TearDown.
  session = new SessionImpl("h3-stream-test", loop.ioService());
  session->setClock(&Clock::read);
  session->setDestroyObserver([this](const SessionImpl*) { destroyed = true; });
  run([this] {
    session->client()->setIdentity(MY, MY_KEY, NET);
    session->cnfManager()->createConference(CNF, "conference", MY_PRIO);
    return 0;
  });
}

void Fixture::TearDown() {
  // The order matters: close everything on the loop, drop the stream references in a second pass
  // there, then the raw ends, then the session. The loop stops last, since the session's
  // destruction is still awaited before that.
  run([this] {
    session->cnfManager()->close();
    session->pathFinder()->close();
    for (Link& l : links)
      if (l.stream) l.stream->close();
    return 0;
  });
  run([this] {
    for (Link& l : links)
      l.stream.reset();
    return 0;
  });
  for (Link& l : links)
    l.raw.reset();
  links.clear();
  session->release();
  EXPECT_TRUE(testsupport::waitFor([this] { return destroyed.load(); }, 10s))
      << "the session was not destroyed: something still holds it";
  loop.stop(true);
}

RefObj::Ptr<Conference> Fixture::conference() {
  return run([this] { return session->cnfManager()->get(CNF); });
}

RefObj::Ptr<Node> Fixture::addNode(uint32_t did, uint32_t priority, bool systemProxy) {
  return run([&]() -> RefObj::Ptr<Node> {
    RefObj::Ptr<Conference> cnf = session->cnfManager()->get(CNF);
    bool create = true;
    CnfNode entry = cnf->nodeList().node(did, create, priority);
    Packets::NodeInfo info;
    info.setDid(did);
    info.setCnfId(CNF);
    info.addCString(Packets::KVPacket::KEY_NAME, "node" + std::to_string(did));
    info.addUint32(Packets::KVPacket::KEY_NODE_FLAGS, systemProxy ? 2u : 0u);
    info.addUint32(Packets::KVPacket::KEY_NET_ID, NET);
    entry.node->loadFrom(&info);
    return entry.node;
  });
}

// Without install the link is open but is not the node's connection, which lets a test send data
// over a stale one. The hello is consumed here so that drain() does not return it.
Link Fixture::connect(uint32_t did, bool install) {
  testsupport::RawListener listener;
  const unsigned port = listener.port();

  Link link;
  link.stream = run([&] {
    return session->createConnection("127.0.0.1", port, "", "", 5, NetworkManager::LK_PeerAlt,
                                     new P2PProtocol(session, P2PProtocol::Client, did, 0));
  });
  link.raw.reset(new RawEnd(listener.accept()));
  listener.close();
  EXPECT_TRUE(testsupport::waitFor(
      [&] { return link.stream->getState() == ASIO::IOStream::Connected; }, 10s));
  // The peer protocol's hello comes first.
  Pkt hello;
  EXPECT_TRUE(link.raw->read(hello));
  EXPECT_EQ(Packets::P2PHello::TYPE, hello.type);
  if (install) {
    const bool taken = run([&] {
      RefObj::Ptr<Node> node = session->pathFinder()->getNode(did, false);
      return node && node->setConnection(link.stream.get());
    });
    EXPECT_TRUE(taken);
    // A measured round trip: peers without one are no seeders.
    run([&] {
      if (P2PProtocol* proto = P2PProtocol::of(link.stream.get())) proto->onPong(5);
      return 0;
    });
  }
  // The caller's copy shares the stream but has no raw end; drain() finds that one in the
  // fixture's list by comparing streams.
  Link copy;
  copy.stream = link.stream;
  links.push_back(std::move(link));
  copy.raw = nullptr;
  return copy;
}

RefObj::Ptr<Stream> Fixture::startStream(uint32_t strmId, uint32_t originDid, unsigned type) {
  return run([&]() -> RefObj::Ptr<Stream> {
    RefObj::Ptr<Conference> cnf = session->cnfManager()->get(CNF);
    cnf->onStreamStarted(strmId, type, "stream", originDid);
    return cnf->getStream(strmId);
  });
}

void Fixture::joined(Stream* stream, uint32_t did, uint32_t seeder, int32_t level, uint32_t delay) {
  run([&] {
    Packets::StrmJoined* p = new Packets::StrmJoined();
    p->setStrmId(stream->strmId());
    p->setCnfId(stream->cnfId());
    p->setSn(seeder);
    p->setLn(did);
    p->setLevel(level);
    p->setDelay(delay);
    stream->onStreamJoined(p);
    p->release();
    return 0;
  });
}

// Sends a sentinel behind whatever the session has already sent on this link. TCP keeps the order,
// so everything read before it was sent earlier, and an empty result can mean that nothing was
// sent.
std::vector<Pkt> Fixture::drain(Link& link) {
  RawEnd* raw = nullptr;
  for (Link& l : links)
    if (l.stream == link.stream) raw = l.raw.get();
  EXPECT_NE(nullptr, raw);
  if (!raw) return {};
  run([&] {
    link.stream->sendBuffer(new Packets::P2PLimitsInfo(4242));
    return 0;
  });
  std::vector<Pkt> all = raw->readUntil(SENTINEL_TYPE);
  EXPECT_FALSE(all.empty()) << "the sentinel never came";
  if (!all.empty()) all.pop_back();
  return all;
}

// The confirmation goes directly to the stream and not over the socket, with the link passed as
// the connection it came from.
void Fixture::confirm(Stream* stream, uint32_t did, Link& link, int32_t level) {
  run([&] {
    Packets::P2PStrmSubscribed* p =
        new Packets::P2PStrmSubscribed(stream->cnfId(), stream->strmId(), 1, level, 3);
    stream->onSubscribed(p, did, link.get());
    p->release();
    return 0;
  });
}

// Keeps the order of arrival, so element 0 is the earliest packet of that type.
std::vector<Pkt> Fixture::ofType(const std::vector<Pkt>& packets, uint32_t type) {
  std::vector<Pkt> out;
  for (const Pkt& p : packets)
    if (p.type == type) out.push_back(p);
  return out;
}

} // namespace StreamTest
