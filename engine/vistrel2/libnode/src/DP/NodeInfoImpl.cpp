#include "DP/NodeInfoImpl.h"

#include "DP/Node.h"
#include "DP/SessionImpl.h"

namespace DP {

NodeInfoImpl::NodeInfoImpl(SessionImpl* session, Node* node)
    : NodeInfo(node->did()), m_session(session), m_node(node) {
  m_session->addRef();
}

NodeInfoImpl::~NodeInfoImpl() {
  // The node first: dropping the session's last hold may delete it.
  m_node.reset();
  m_session->release();
}

const char* NodeInfoImpl::name() const {
  return m_node->name().c_str();
}

} // namespace DP
