#include "DP/Node2Streams.h"

namespace DP {

void Node2Streams::add(uint32_t node, uint32_t cnfId, uint32_t strmId) {
  m_nodes[node].insert(StreamId(cnfId, strmId));
}

void Node2Streams::resetNode(uint32_t node) {
  m_nodes.erase(node);
}

void Node2Streams::resetStream(uint32_t cnfId, uint32_t strmId) {
  const StreamId id(cnfId, strmId);
  for (auto it = m_nodes.begin(); it != m_nodes.end();) {
    it->second.erase(id);
    if (it->second.empty())
      it = m_nodes.erase(it);
    else
      ++it;
  }
}

void Node2Streams::loadStreamIds4Node(uint32_t node, std::list<StreamId>& out) const {
  auto it = m_nodes.find(node);
  if (it == m_nodes.end()) return;
  out.insert(out.end(), it->second.begin(), it->second.end());
}

} // namespace DP
