#pragma once

// For each node, the streams (conference id, stream id) it can seed. Not
// locked: the owning session serialises access.

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <set>

namespace DP {

struct StreamId {
  uint32_t cnfId = 0;
  uint32_t strmId = 0;

  StreamId() = default;
  StreamId(uint32_t cnf, uint32_t strm) : cnfId(cnf), strmId(strm) {}

  bool operator<(const StreamId& o) const {
    return cnfId != o.cnfId ? cnfId < o.cnfId : strmId < o.strmId;
  }
  bool operator==(const StreamId& o) const { return cnfId == o.cnfId && strmId == o.strmId; }
  bool operator!=(const StreamId& o) const { return !(*this == o); }
};

class Node2Streams {
public:
  // Inserts the stream into the node's set (made when needed).
  void add(uint32_t node, uint32_t cnfId, uint32_t strmId);
  // Erases the node's set.
  void resetNode(uint32_t node);
  // Removes the stream from every set; sets that become empty go too.
  void resetStream(uint32_t cnfId, uint32_t strmId);
  // Appends the node's streams, in set order, to the end of out.
  void loadStreamIds4Node(uint32_t node, std::list<StreamId>& out) const;

  bool empty() const { return m_nodes.empty(); }
  std::size_t nodeCount() const { return m_nodes.size(); }

private:
  std::map<uint32_t, std::set<StreamId>> m_nodes;
};

} // namespace DP
