/*
 * Runs a real session on its own event loop against a loopback peer that only records, so tests
 * can feed in node, stream and ping events by hand and inspect what was sent. The constructor
 * starts the loop, creates the session and then the peer on that loop; the destructor undoes this
 * in a strict order. Links opened by openLink all go to the peer's port, and their bytes pile up
 * per connection until receivedPackets cuts them into packets. The loop thread writes that record
 * and the test thread reads it, so the peer's mutex guards it.
 */
#include "NodeTestEnv.h"

#include "ASIO/IOStream.h"
#include "DP/Client.h"
#include "DP/CnfManager.h"
#include "DP/Conference.h"
#include "DP/ControlPackets.h"
#include "DP/Node.h"
#include "DP/PathFinder.h"
#include "DP/SessionImpl.h"
#include "DP/Stream.h"
#include "DP/StrmList.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdlib>
#include <list>

namespace NodeTest {

namespace {

// Atomic because a test may move the clock while the session reads it on the loop thread. One
// value serves the whole process.
std::atomic<uint64_t> g_nowMs{1000000};

uint64_t injectedClock() {
  return g_nowMs.load();
}

} // namespace

void setNowMs(uint64_t ms) {
  g_nowMs.store(ms);
}
uint64_t nowMs() {
  return g_nowMs.load();
}

// ---- the recording peer ----

// Accepts every connection and keeps what arrives; answers nothing.
struct DPEnv::Peer {
  struct Conn {
    explicit Conn(boost::asio::io_context& ioc) : socket(ioc) {}
    boost::asio::ip::tcp::socket socket;
    uint8_t buf[4096];
    std::vector<uint8_t> data; // under Peer::mutex
  };

  explicit Peer(boost::asio::io_context& ioc_) : ioc(ioc_), acceptor(ioc_) {
    using boost::asio::ip::tcp;
    // Port 0 lets the system pick a free port, so the real number can only be read back after
    // bind.
    tcp::endpoint ep(boost::asio::ip::make_address_v4("127.0.0.1"), 0);
    acceptor.open(ep.protocol());
    acceptor.bind(ep);
    acceptor.listen();
    port = acceptor.local_endpoint().port();
    accept();
  }

  void accept() {
    auto conn = std::make_shared<Conn>(ioc);
    acceptor.async_accept(conn->socket, [this, conn](const boost::system::error_code& ec) {
      // An error ends the accept chain without starting another, which is also how close() stops
      // it.
      if (ec) return;
      {
        std::lock_guard<std::mutex> lock(mutex);
        conns.push_back(conn);
      }
      read(conn);
      accept();
    });
  }

  void read(const std::shared_ptr<Conn>& conn) {
    // The handler's copy of conn keeps the socket and buf alive while the read is pending. The
    // next read starts only after the bytes are copied out, so buf never serves two reads.
    conn->socket.async_read_some(boost::asio::buffer(conn->buf),
                                 [this, conn](const boost::system::error_code& ec, size_t n) {
                                   if (ec) return;
                                   {
                                     std::lock_guard<std::mutex> lock(mutex);
                                     conn->data.insert(conn->data.end(), conn->buf, conn->buf + n);
                                   }
                                   read(conn);
                                 });
  }

  void close() {
    boost::system::error_code ec;
    acceptor.close(ec);
    std::lock_guard<std::mutex> lock(mutex);
    for (auto& c : conns)
      c->socket.close(ec);
  }

  boost::asio::io_context& ioc;
  boost::asio::ip::tcp::acceptor acceptor;
  unsigned port = 0;
  mutable std::mutex mutex;
  std::list<std::shared_ptr<Conn>> conns;
};

// ---- DPEnv ----

DPEnv::DPEnv(uint32_t myDid, uint32_t myNet) : m_proc("NodeTest") {
  m_proc.start();
  m_proc.wait4Run();
  // Resets the shared clock before the session exists, so no time set by an earlier test carries
  // over.
  setNowMs(1000000);
  m_session = new DP::SessionImpl("dp://node-test:1/", m_proc.ioService());
  m_session->setClock(&injectedClock);
  m_session->setDestroyObserver([this](const DP::SessionImpl*) { m_gone.set_value(); });
  m_session->eventMgr().setListener(&m_listener);
  run([&] {
    m_session->client()->setIdentity(myDid, MY_KEY, myNet);
    m_peer.reset(new Peer(m_proc.ioService()));
  });
}

DPEnv::~DPEnv() {
  // The observer fulfils this promise when the session is destroyed. Release only drops this
  // object's hold, and others may outlast it, hence the bounded wait below.
  std::future<void> gone = m_gone.get_future();
  run([&] {
    m_session->cnfManager()->close();
    m_session->pathFinder()->close();
    for (auto& link : m_links)
      link->close();
    m_links.clear();
    m_peer->close();
  });
  m_session->eventMgr().setListener(nullptr);
  m_session->release();
  if (gone.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
    ADD_FAILURE() << "the session was not deleted: hold count " << m_session->holdCount();
  // The loop stops before the peer is freed, because the accept and read handlers hold a plain
  // pointer to it.
  m_proc.stop(true);
  m_peer.reset();
}

DP::PathFinder* DPEnv::pf() const {
  return m_session->pathFinder();
}

RefObj::Ptr<DP::Conference> DPEnv::makeConference(uint32_t cnfId, uint32_t myPriority) {
  m_session->cnfManager()->createConference(cnfId, ("cnf" + std::to_string(cnfId)).c_str(),
                                            myPriority);
  return m_session->cnfManager()->get(cnfId);
}

RefObj::Ptr<DP::Conference> DPEnv::conference(uint32_t cnfId) const {
  return m_session->cnfManager()->get(cnfId);
}

void DPEnv::addNode(DP::Conference* cnf, const NodeDesc& desc) {
  using DP::Packets::KVPacket;
  RefObj::Ptr<DP::Packets::NodeInfo> p(new DP::Packets::NodeInfo(), RefCounting::Adopt);
  p->setDid(desc.did);
  p->setCnfId(cnf->cnfId());
  p->addCString(KVPacket::KEY_NAME,
                desc.name.empty() ? "node" + std::to_string(desc.did) : desc.name);
  p->addUint32(KVPacket::KEY_NODE_FLAGS, desc.flags);
  // A zero key selects a default: did 7 gets 0x1007. A description therefore cannot ask for a key
  // of zero.
  p->addUint32(KVPacket::KEY_NODE_KEY, desc.key ? desc.key : 0x1000 + desc.did);
  p->addUint32(KVPacket::KEY_NET_ID, desc.net);
  p->addUint32(KVPacket::KEY_INET_IP, desc.inetIp);
  p->addUint32(KVPacket::KEY_LOCAL_IP, desc.localIp);
  p->addUint16(KVPacket::KEY_LOCAL_PORT, desc.localPort);
  p->addUint32(KVPacket::KEY_SEED_PRIORITY, desc.priority);
  cnf->onNodeInfo(p.get());
}

RefObj::Ptr<DP::Node> DPEnv::node(uint32_t did) const {
  return pf()->getNode(did, false);
}

boost::shared_ptr<ASIO::IOStream> DPEnv::openLink(uint32_t did, DP::P2PProtocol::Mode mode) {
  RefObj::Ptr<DP::Node> n = node(did);
  // An unknown node yields key 0; only client mode passes the key on.
  const uint32_t key = n ? n->key() : 0;
  auto* protocol = mode == DP::P2PProtocol::Client ? new DP::P2PProtocol(m_session, mode, did, key)
                                                   : new DP::P2PProtocol(m_session, mode);
  boost::shared_ptr<ASIO::IOStream> link =
      m_session->createConnection(0x7F000001u, m_peer->port, "", "", 5, 3, protocol);
  m_links.push_back(link);
  return link;
}

boost::shared_ptr<ASIO::IOStream> DPEnv::connect(uint32_t did, DP::P2PProtocol::Mode mode) {
  boost::shared_ptr<ASIO::IOStream> link = openLink(did, mode);
  // Installs the link at once, without waiting for the connection or any handshake, since the peer
  // never answers one.
  pf()->acceptP2PConnection(did, link.get());
  return link;
}

void DPEnv::pong(uint32_t did, unsigned rtt) {
  RefObj::Ptr<DP::Node> n = node(did);
  // A failed assertion returns from this function only; the calling test carries on.
  ASSERT_TRUE(n);
  DP::P2PProtocol* protocol = n->p2pProtocol();
  ASSERT_NE(protocol, nullptr);
  protocol->onPong(rtt);
}

RefObj::Ptr<DP::Stream> DPEnv::startStream(DP::Conference* cnf, uint32_t strmId, uint32_t originDid,
                                           unsigned type) {
  cnf->onStreamStarted(strmId, type, ("strm" + std::to_string(strmId)).c_str(), originDid);
  return cnf->getStream(strmId);
}

void DPEnv::tree(DP::Stream* stream, uint32_t ln, uint32_t sn, int32_t level) {
  DP::SNMEntry e(ln, sn, level, 10);
  stream->onSNMEntry(e);
}

std::vector<DPEnv::Received> DPEnv::receivedPackets() const {
  std::vector<Received> out;
  std::lock_guard<std::mutex> lock(m_peer->mutex);
  for (const auto& c : m_peer->conns) {
    const std::vector<uint8_t>& d = c->data;
    size_t off = 0;
    // The subtraction cannot wrap, because off advances only by lengths that fit. With 20 bytes
    // holding packets of 12 and 8, off goes 0, 12, 20 and the loop ends.
    while (d.size() - off >= 8) {
      // Little-endian; the top byte is widened first so that shifting it by 24 cannot reach an
      // int's sign bit.
      const uint32_t len = d[off] | d[off + 1] << 8 | d[off + 2] << 16 | uint32_t(d[off + 3]) << 24;
      const uint32_t type =
          d[off + 4] | d[off + 5] << 8 | d[off + 6] << 16 | uint32_t(d[off + 7]) << 24;
      // The length includes the 8-byte header, so a smaller one is malformed, and zero would loop
      // forever. An incomplete tail is left out and parsed afresh on the next call.
      if (len < 8 || d.size() - off < len) break;
      out.push_back(Received{type, std::vector<uint8_t>(d.begin() + off, d.begin() + off + len)});
      off += len;
    }
  }
  return out;
}

bool DPEnv::waitLinksConnected() {
  return testsupport::waitFor([&] {
    // Link states are read on the loop, so calling this from inside run() would block the loop it
    // waits for. With no links it succeeds immediately.
    return run([&] {
      for (const auto& link : m_links)
        if (link->getState() != ASIO::IOStream::Connected) return false;
      return true;
    });
  });
}

bool DPEnv::waitForPacketType(unsigned type, std::chrono::milliseconds timeout) {
  // Each poll parses the whole record again, so a packet that arrived before the call also counts.
  return testsupport::waitFor(
      [&] {
        for (const Received& r : receivedPackets())
          if (r.type == type) return true;
        return false;
      },
      timeout);
}

} // namespace NodeTest
