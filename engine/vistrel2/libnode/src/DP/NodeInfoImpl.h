#pragma once

// The user's read-only view of a node. Holds the node and one hold of the
// session while it lives.

#include "DP/NodeInfo.h"
#include "Exception/RefObj.h"

namespace DP {

class Node;
class SessionImpl;

class NodeInfoImpl : public NodeInfo {
public:
  NodeInfoImpl(SessionImpl* session, Node* node);
  ~NodeInfoImpl() override;

  const char* name() const override;
  Node* node() const { return m_node.get(); }

private:
  SessionImpl* m_session;
  RefObj::Ptr<Node> m_node;
};

} // namespace DP
