#pragma once

// The session's registry of nodes and its seeder chooser. It owns every
// node of the session (used ones, and a bounded list of the most recently
// unused ones), installs finished peer connections on their nodes, and for
// every stream this node receives decides which node should feed it:
// candidates are validated, compared pairwise by fixed rules, and the winner
// is proposed to the stream. A peer on the own network is preferred over the
// stream's origin, both over a system proxy; a node that serves the stream
// to others takes it only from a system proxy or the origin.
// Runs on the session's event loop; the lock guards only the node
// containers.

#include "DP/CnfNodeList.h"
#include "DP/Node2Streams.h"
#include "Exception/RefObj.h"
#include "Utils/ThreadAnnotations.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>

namespace ASIO {
class IOStream;
}

namespace DP {

namespace Packets {
class BasePacket;
}

class Conference;
class Node;
class SessionImpl;
class Stream;

class PathFinder {
public:
  // At most this many unused nodes are kept.
  static constexpr std::size_t MAX_UNUSED = 256;
  // A peer whose best round trip is above this is no seeder (ms).
  static constexpr unsigned MAX_SEEDER_PING_MS = 20;

  struct FullNodeInfo {
    RefObj::Ptr<Conference> conference;
    RefObj::Ptr<Stream> stream;
    CnfNode node;
  };

  explicit PathFinder(SessionImpl* session);
  virtual ~PathFinder();
  PathFinder(const PathFinder&) = delete;
  PathFinder& operator=(const PathFinder&) = delete;

  // Node registry.
  RefObj::Ptr<Node> getNode(unsigned did, bool use);
  void moveNodeToUnsed(Node* node);
  void addAllActiveNodes(std::list<RefObj::Ptr<Node>>& out);
  void addAllInActiveNodes(std::list<RefObj::Ptr<Node>>& out);
  void close();
  void onSrvConnectionClosed();
  // One reference per send; the caller keeps its own.
  void brodcastP2P(Packets::BasePacket* packet);

  // Peer connections.
  bool acceptP2PConnection(unsigned did, ASIO::IOStream* connection);
  void onP2PConnectionClosed(unsigned did, ASIO::IOStream* connection);
  void onNodeUpdated(Node* node);
  void updateLimit4(Node* node, int budget);
  void onStreamStoped(unsigned cnfId, unsigned strmId);

  // Seeder choice.
  void fixUpStream(Stream* stream);
  bool research4Stream(Conference* conference, Stream* stream);
  bool updateSelectedSeeder(Conference* conference, Stream* stream, CnfNode& candidate);
  // True when candidate is better than old.
  bool compareSeeders(Conference* conference, Stream* stream, CnfNode& old, CnfNode& candidate);
  bool compareSeeders(Stream* stream, CnfNode& old, CnfNode& candidate);
  bool isValidSeeder(Conference* conference, Stream* stream, CnfNode& candidate);
  void load4Node(unsigned did, std::list<FullNodeInfo>& out);

  // While set, every step of validation and comparison is logged.
  void setTrace(bool on) { m_trace = on; }
  bool trace() const { return m_trace; }
  std::size_t activeCount() const;
  std::size_t inactiveCount() const;
  Node2Streams& node2Streams() { return m_node2Streams; }

private:
  class UnusedList;

  bool isPreferred(Conference* conference, Stream* stream) const;

  SessionImpl* m_session;
  bool m_trace = false;
  mutable Utils::Mutex m_mutex;
  std::map<uint32_t, RefObj::Ptr<Node>> m_used VX_GUARDED_BY(m_mutex);
  std::unique_ptr<UnusedList> m_unused VX_GUARDED_BY(m_mutex);
  Node2Streams m_node2Streams;
};

} // namespace DP
