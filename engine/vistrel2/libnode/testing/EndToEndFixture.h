#pragma once

// The whole data-distribution layer end to end: several sessions, each on its
// own event loop with its own peer listener on a system-chosen loopback port,
// all connected to the scripted server (tests/peers/dp/dp-server.js). The
// sessions find each other through the server's node information, dial each
// other directly and move stream data, reliable data and node data over those
// links, exactly as in production; the tests only read their state.

#include "SessionTestSupport.h"

#include "DP/KVXStream.h"
#include "Exception/RefObj.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ASIO {
class IOStream;
}

namespace DP {
class Node;
class Stream;
} // namespace DP

namespace E2E {

using namespace std::chrono_literals;
using testsupport::DPServer;
using testsupport::onLoop;
using testsupport::waitFor;

// A clock that runs with the monotonic clock plus an offset the test moves
// forward (for the rules that depend on time). Installed only where a test
// needs it.
struct ShiftedClock {
  static std::atomic<uint64_t> offsetMs;
  static uint64_t read();
};

// Records every event as text (SessionTest::RecordingListener) and also the
// bytes of node data and named-node data.
class Listener : public SessionTest::RecordingListener {
public:
  void onNodeData(unsigned senderDid, RefObj::Ptr<DP::Data>& data) override;
  void onDCNodeData(const Utils::EString& senderName, const void* data, unsigned size) override;
  // (sender, bytes) of every node data item, in arrival order.
  std::vector<std::pair<unsigned, std::string>> nodeData() const;
  // (sender name, bytes) of every named-node data item, in arrival order.
  std::vector<std::pair<std::string, std::string>> dcNodeData() const;
  size_t count(const std::string& prefix) const { return matching(prefix).size(); }

private:
  mutable std::mutex m_dataMutex;
  std::vector<std::pair<unsigned, std::string>> m_nodeData;
  std::vector<std::pair<std::string, std::string>> m_dcNodeData;
};

// One session with its loop, listener and peer listener.
class Peer {
public:
  explicit Peer(const std::string& nodeName);
  // Stops and destroys the session and waits for its deletion. Every
  // KVXStream made from it must be deleted first.
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  DP::SessionImpl* operator->() { return m_session; }
  DP::SessionImpl* session() { return m_session; }
  Listener& listener() { return m_listener; }
  boost::asio::io_context& ioc() { return m_loop.ioService(); }
  template <class Fn> auto run(Fn fn) -> decltype(fn()) { return onLoop(m_loop, std::move(fn)); }

  // start + connectToServer, waits for the welcome and the server's hello
  // event (which must carry the peer port); false when either failed.
  bool connect(DPServer& server);
  // join2Conference and waits for onCnfJoined; the conference id, 0 on failure.
  unsigned join(const std::string& conference);

  const std::string& name() const { return m_name; }
  uint32_t did() const { return m_did; }
  uint32_t key() const { return m_key; }
  unsigned p2pPort() const { return m_p2pPort; }
  std::string didText() const { return std::to_string(m_did); }

  // Test thread (each runs on the loop).
  // The node has a link whose handshake is over and that measured a ping,
  // and no dial of this session's own to it is still under way.
  bool linkedTo(uint32_t did);
  // Mode of the peer protocol on the node's present link, 0 without one.
  int linkMode(uint32_t did);
  // The local / remote TCP port of the node's present link (0 without one).
  unsigned linkLocalPort(uint32_t did);
  unsigned linkRemotePort(uint32_t did);
  unsigned pingCount(uint32_t did);
  bool hasStream(uint32_t cnf, uint32_t strm);
  uint32_t currentSeeder(uint32_t cnf, uint32_t strm);
  uint32_t selectedSeeder(uint32_t cnf, uint32_t strm);
  bool isHadSubscribers(uint32_t cnf, uint32_t strm);
  // The conference's entry of a node: (decline reason, decline expiry).
  std::pair<uint32_t, uint32_t> decline(uint32_t cnf, uint32_t did);
  // The path finder's fix-up of the stream (what the decline timer does).
  void fixUpStream(uint32_t cnf, uint32_t strm);
  // Frame ends the stream's screen-data manager received.
  uint32_t framesReceived(uint32_t cnf, uint32_t strm);

  // The screen-data stream view (the caller deletes it before the Peer).
  std::unique_ptr<DP::KVXStream> kvx(uint32_t cnf, uint32_t strm);

  // Loop thread.
  RefObj::Ptr<DP::Node> node(uint32_t did);
  RefObj::Ptr<DP::Stream> stream(uint32_t cnf, uint32_t strm);

private:
  SessionTest::Loop m_loop;
  Listener m_listener;
  DP::SessionImpl* m_session = nullptr;
  std::string m_name;
  uint32_t m_did = 0;
  uint32_t m_key = 0;
  unsigned m_p2pPort = 0;
  std::atomic<bool> m_deleted{false};
};

// What rewindData / nextData give: one record per data item.
struct Record {
  uint32_t kind = 0;
  uint32_t blockCount = 0;
  uint32_t seq = 0;
  std::string bytes;                 // the item's data
  std::map<int, std::string> blocks; // the blocks of a BLOCKS item, by index

  bool operator==(const Record& o) const {
    return kind == o.kind && blockCount == o.blockCount && seq == o.seq && bytes == o.bytes;
  }
};
std::vector<Record> readAll(DP::KVXStream& stream);
std::string describe(const std::vector<Record>& records);

// The screen as the records leave it: the meta bytes and the newest bytes of
// every block.
struct Screen {
  std::vector<unsigned char> meta;
  std::map<int, std::string> blocks;
  bool endsWithFrameEnd = false;
  bool operator==(const Screen& o) const {
    return meta == o.meta && blocks == o.blocks && endsWithFrameEnd == o.endsWithFrameEnd;
  }
};
Screen screenOf(const std::vector<Record>& records);

// A screen of 64 x 32 pixels in blocks of 16: 8 blocks.
extern const std::vector<unsigned char> kMeta;
constexpr int kBlocks = 8;
// The bytes of block `index` in frame `frame` (size bytes, distinct per frame).
std::string blockBytes(int frame, int index, size_t size);
// Puts the blocks and ends the frame.
void putFrame(DP::KVXStream& stream, int frame, const std::vector<int>& blocks, size_t size);

// Every test: Node.js present (else skipped), the server running, any free
// port for the peer listeners.
class EndToEnd : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // Connects every peer to the server (in order); false when one failed.
  bool connectAll(const std::vector<Peer*>& peers);
  // Every peer joins the room, in order (so seed priorities follow it); the
  // conference id, 0 when a join failed or the ids differ.
  uint32_t joinRoom(const std::vector<Peer*>& peers, const char* room = "room");

  // Starts a stream of type 2 on the origin and waits until every peer knows
  // it; the stream id (0 on failure).
  uint32_t startScreen(Peer& origin, uint32_t cnf, const std::vector<Peer*>& all,
                       const char* name = "screen");

  DPServer server;
};

} // namespace E2E
