#include "EndToEndFixture.h"

#include "ASIO/Connection.h"
#include "DP/CVistrelSDM.h"
#include "DP/Client.h"
#include "DP/CnfManager.h"
#include "DP/CnfNodeList.h"
#include "DP/Conference.h"
#include "DP/DataImpl.h"
#include "DP/KVXStreamImpl.h"
#include "DP/Node.h"
#include "DP/P2PConManager.h"
#include "DP/P2PProtocol.h"
#include "DP/PathFinder.h"
#include "DP/SessionImpl.h"
#include "DP/Stream.h"
#include "Utils/EString.h"
#include "Utils/HRClock.h"

#include "support/Process.h"

#include <cstdlib>
#include <sstream>

namespace E2E {

std::atomic<uint64_t> ShiftedClock::offsetMs{0};

uint64_t ShiftedClock::read() {
  return Utils::HRClock::msec64() + offsetMs.load();
}

// Listener

void Listener::onNodeData(unsigned senderDid, RefObj::Ptr<DP::Data>& data) {
  {
    std::lock_guard<std::mutex> lock(m_dataMutex);
    m_nodeData.emplace_back(senderDid,
                            data ? std::string(static_cast<const char*>(data->data()), data->size())
                                 : std::string());
  }
  SessionTest::RecordingListener::onNodeData(senderDid, data);
}

void Listener::onDCNodeData(const Utils::EString& senderName, const void* data, unsigned size) {
  {
    std::lock_guard<std::mutex> lock(m_dataMutex);
    m_dcNodeData.emplace_back(std::string(senderName.data(), senderName.size()),
                              std::string(static_cast<const char*>(data), size));
  }
  SessionTest::RecordingListener::onDCNodeData(senderName, data, size);
}

std::vector<std::pair<std::string, std::string>> Listener::dcNodeData() const {
  std::lock_guard<std::mutex> lock(m_dataMutex);
  return m_dcNodeData;
}

std::vector<std::pair<unsigned, std::string>> Listener::nodeData() const {
  std::lock_guard<std::mutex> lock(m_dataMutex);
  return m_nodeData;
}

// Peer

Peer::Peer(const std::string& nodeName) : m_name(nodeName) {
  SessionTest::initStatics();
  m_session = static_cast<DP::SessionImpl*>(
      DP::Session::retainSession(SessionTest::uniqueName("e2e"), m_loop.ioService(), nullptr));
  m_session->p2pListen = true;
  m_session->p2pEnabled = true;
  m_session->setDestroyObserver([this](const DP::SessionImpl*) { m_deleted.store(true); });
}

Peer::~Peer() {
  if (!m_session) return;
  DP::Session::releaseSession(m_session, true);
  m_session = nullptr;
  if (!waitFor([this] { return m_deleted.load(); }, 20s))
    ADD_FAILURE() << "session " << m_name << " was not deleted";
}

bool Peer::connect(DPServer& server) {
  const size_t mark = server.eventCount();
  if (m_session->start(&m_listener) != 0) return false;
  if (m_session->connectToServer("127.0.0.1", static_cast<int>(server.port()), m_name.c_str(), 5) !=
      0)
    return false;
  if (!m_listener.waitFor("state 3")) return false;
  const std::string hello = server.waitEvent(
      [&](const std::string& line) {
        return line.find("\"ev\":\"hello\"") != std::string::npos &&
               DPServer::field(line, "name") == m_name;
      },
      10s, mark);
  if (hello.empty()) return false;
  m_did = static_cast<uint32_t>(DPServer::uintField(hello, "did"));
  m_key = static_cast<uint32_t>(DPServer::uintField(hello, "key"));
  m_p2pPort = static_cast<unsigned>(DPServer::uintField(hello, "p2pPort"));
  return m_did != 0 && m_p2pPort != 0 && m_did == m_session->myNodeDid();
}

unsigned Peer::join(const std::string& conference) {
  const size_t before = m_listener.count("cnfJoined ");
  if (m_session->join2Conference(conference.c_str()) != 0) return 0;
  if (!m_listener.waitForPrefix("cnfJoined ", before + 1)) return 0;
  return static_cast<unsigned>(std::stoul(m_listener.matching("cnfJoined ").back().substr(10)));
}

RefObj::Ptr<DP::Node> Peer::node(uint32_t did) {
  DP::PathFinder* pf = m_session->pathFinder();
  return pf ? pf->getNode(did, false) : RefObj::Ptr<DP::Node>();
}

RefObj::Ptr<DP::Stream> Peer::stream(uint32_t cnf, uint32_t strm) {
  DP::CnfManager* mgr = m_session->cnfManager();
  return mgr ? mgr->getStream(cnf, strm) : RefObj::Ptr<DP::Stream>();
}

bool Peer::linkedTo(uint32_t did) {
  return run([&] {
    RefObj::Ptr<DP::Node> n = node(did);
    DP::P2PProtocol* p = n ? n->p2pProtocol() : nullptr;
    // A dial of this node's own still under way may yet replace the link
    // (both nodes dialled at once): the link counts once it is settled.
    DP::P2PConManager* dials = m_session->p2pConManager();
    return p && p->isHandshakeDone() && p->pingCount() > 0 && !(dials && dials->isPending(did));
  });
}

int Peer::linkMode(uint32_t did) {
  return run([&] {
    RefObj::Ptr<DP::Node> n = node(did);
    DP::P2PProtocol* p = n ? n->p2pProtocol() : nullptr;
    return p && p->isHandshakeDone() ? static_cast<int>(p->mode()) : 0;
  });
}

namespace {
ASIO::Connection* tcpOf(const RefObj::Ptr<DP::Node>& n) {
  return n ? dynamic_cast<ASIO::Connection*>(n->p2pConnection().get()) : nullptr;
}
} // namespace

unsigned Peer::linkLocalPort(uint32_t did) {
  return run([&] {
    ASIO::Connection* c = tcpOf(node(did));
    return c ? c->localPort() : 0u;
  });
}

unsigned Peer::linkRemotePort(uint32_t did) {
  return run([&] {
    ASIO::Connection* c = tcpOf(node(did));
    return c ? c->remotePort() : 0u;
  });
}

unsigned Peer::pingCount(uint32_t did) {
  return run([&] {
    RefObj::Ptr<DP::Node> n = node(did);
    DP::P2PProtocol* p = n ? n->p2pProtocol() : nullptr;
    return p ? p->pingCount() : 0u;
  });
}

bool Peer::hasStream(uint32_t cnf, uint32_t strm) {
  return run([&] { return static_cast<bool>(stream(cnf, strm)); });
}

uint32_t Peer::currentSeeder(uint32_t cnf, uint32_t strm) {
  return run([&] {
    RefObj::Ptr<DP::Stream> s = stream(cnf, strm);
    return s ? s->currentSeeder().did() : 0u;
  });
}

uint32_t Peer::selectedSeeder(uint32_t cnf, uint32_t strm) {
  return run([&] {
    RefObj::Ptr<DP::Stream> s = stream(cnf, strm);
    return s ? s->selectedSeeder().did() : 0u;
  });
}

bool Peer::isHadSubscribers(uint32_t cnf, uint32_t strm) {
  return run([&] {
    RefObj::Ptr<DP::Stream> s = stream(cnf, strm);
    return s && s->isHadSubscribers();
  });
}

std::pair<uint32_t, uint32_t> Peer::decline(uint32_t cnf, uint32_t did) {
  return run([&] {
    std::pair<uint32_t, uint32_t> out{0, 0};
    RefObj::Ptr<DP::Conference> c = m_session->cnfManager()->get(cnf);
    if (!c) return out;
    bool create = false;
    DP::CnfNode e = c->nodeList().node(did, create);
    return std::make_pair(e.declineReason, e.declineExpiry);
  });
}

void Peer::fixUpStream(uint32_t cnf, uint32_t strm) {
  run([&] {
    RefObj::Ptr<DP::Stream> s = stream(cnf, strm);
    if (s) m_session->pathFinder()->fixUpStream(s.get());
    return 0;
  });
}

uint32_t Peer::framesReceived(uint32_t cnf, uint32_t strm) {
  return run([&] {
    RefObj::Ptr<DP::Stream> s = stream(cnf, strm);
    DP::CVistrelSDM* sdm = s ? dynamic_cast<DP::CVistrelSDM*>(s->sdm()) : nullptr;
    return sdm ? sdm->framesReceived() : 0u;
  });
}

std::unique_ptr<DP::KVXStream> Peer::kvx(uint32_t cnf, uint32_t strm) {
  return std::unique_ptr<DP::KVXStream>(m_session->kvxStream(cnf, strm));
}

// Records

std::vector<Record> readAll(DP::KVXStream& stream) {
  std::vector<Record> out;
  stream.rewindData();
  while (DP::Data* d = stream.nextData()) {
    Record r;
    r.kind = d->flags() & 0xFFFF;
    r.blockCount = d->flags() >> 16;
    r.seq = static_cast<DP::KVXStreamImpl&>(stream).lastSeq();
    r.bytes.assign(static_cast<const char*>(d->data()), d->size());
    if (r.kind == 8 || r.kind == 9) {
      d->openBlocks();
      DP::Data::BlockInfo b;
      while (d->readBlock(&b))
        r.blocks[static_cast<int>(b.id)] = std::string(static_cast<const char*>(b.data), b.size);
    }
    d->release();
    out.push_back(std::move(r));
  }
  return out;
}

std::string describe(const std::vector<Record>& records) {
  std::ostringstream os;
  for (const Record& r : records) {
    size_t h = 0;
    for (char ch : r.bytes)
      h = h * 131 + static_cast<unsigned char>(ch);
    os << "[kind " << r.kind << " seq " << r.seq << " size " << r.bytes.size() << " n "
       << r.blockCount << " h " << (h % 100000);
    if (!r.blocks.empty()) {
      os << " blocks";
      for (const auto& b : r.blocks)
        os << " " << b.first;
    }
    os << "] ";
  }
  return os.str();
}

Screen screenOf(const std::vector<Record>& records) {
  Screen s;
  for (const Record& r : records) {
    if (r.kind == 1) {
      s.blocks.clear();
      DP::KVXStream::decodeMeta(s.meta, r.bytes.data(), static_cast<int>(r.bytes.size()));
    }
    for (const auto& b : r.blocks)
      s.blocks[b.first] = b.second;
  }
  s.endsWithFrameEnd = !records.empty() && records.back().kind == 9;
  return s;
}

// 64 x 32 pixels (tags 1 and 2), blocks of 16 (tag 3).
const std::vector<unsigned char> kMeta = {1, 0, 64, 0, 2, 0, 32, 0, 3, 0, 16, 0};

std::string blockBytes(int frame, int index, size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i)
    s[i] = static_cast<char>((frame * 31 + index * 7 + static_cast<int>(i)) & 0xFF);
  return s;
}

void putFrame(DP::KVXStream& stream, int frame, const std::vector<int>& blocks, size_t size) {
  for (int b : blocks) {
    const std::string bytes = blockBytes(frame, b, size);
    stream.putBlock(b, bytes.data(), static_cast<unsigned>(bytes.size()));
  }
  EXPECT_TRUE(stream.flushScreen());
}

// Fixture

void EndToEnd::SetUp() {
  std::string out;
  if (testsupport::Process::run({"node", "--version"}, &out, 10s) != 0)
    GTEST_SKIP() << "node (Node.js) is not installed: the scripted DP server cannot run";
  // Any free port for every peer listener: parallel runs never collide.
  ::setenv("VX_DP_P2PPORT", "0", 1);
  ShiftedClock::offsetMs.store(0);
  server.start();
  ASSERT_NE(0u, server.port());
}

void EndToEnd::TearDown() {
  ::unsetenv("VX_DP_P2PPORT");
}

bool EndToEnd::connectAll(const std::vector<Peer*>& peers) {
  for (Peer* p : peers) {
    if (!p->connect(server)) {
      ADD_FAILURE() << p->name() << " could not connect";
      return false;
    }
  }
  return true;
}

uint32_t EndToEnd::joinRoom(const std::vector<Peer*>& peers, const char* room) {
  uint32_t cnf = 0;
  for (Peer* p : peers) {
    const uint32_t id = p->join(room);
    if (id == 0 || (cnf != 0 && id != cnf)) {
      ADD_FAILURE() << p->name() << " joined " << room << " as " << id << ", not " << cnf;
      return 0;
    }
    cnf = id;
  }
  return cnf;
}

uint32_t EndToEnd::startScreen(Peer& origin, uint32_t cnf, const std::vector<Peer*>& all,
                               const char* name) {
  const size_t mark = server.eventCount();
  if (origin->startStream(cnf, 2, name) != 0) return 0;
  const std::string ev = server.waitEvent("\"ev\":\"strmStart\"", 10s, mark);
  const uint32_t strm = static_cast<uint32_t>(DPServer::uintField(ev, "strm"));
  if (!strm) return 0;
  const std::string line = "strmStarted " + std::to_string(cnf) + " " + std::to_string(strm);
  for (Peer* p : all)
    if (!p->listener().waitFor(line)) return 0;
  return strm;
}

} // namespace E2E
