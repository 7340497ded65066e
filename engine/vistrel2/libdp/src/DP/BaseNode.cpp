/*
 * Keeps a node's identity, use count, direct link and the list of streams it originates. Node
 * information arrives as key/value pairs that loadFrom() feeds to loadKV() before announcing the
 * change once. The stream list is threaded through the streams themselves, and a change of link
 * walks it to tell each stream's data manager.
 */
#include "DP/BaseNode.h"

#include "ASIO/IOStream.h"
#include "DP/BaseStream.h"
#include "DP/ControlPackets.h"
#include "DP/RDataManager.h"
#include "Log/Log.h"

#include <cstring>

namespace DP {

using namespace Packets;

std::atomic<int32_t> BaseNode::s_count{0};

BaseNode::BaseNode(uint32_t did, uint32_t key) : m_did(did), m_key(key) {
  s_count.fetch_add(1, std::memory_order_relaxed);
  VXLOG(Log::MA1, "Node::Node(%u)", m_did);
}

BaseNode::~BaseNode() {
  VXLOG(Log::MA1, "Node::~Node(%u: %s)", m_did, m_name.c_str());
  m_p2pLink.reset();
  s_count.fetch_sub(1, std::memory_order_relaxed);
}

void BaseNode::loadKV(KVPacket::Iterator& it) {
  switch (it.name()) {
  case KVPacket::KEY_NAME: {
    m_name = it.getCStr();
    const std::string::size_type colon = m_name.find(':');
    // "room:alice" gives the short name "room"; a name without a colon clears any earlier short
    // name.
    m_shortName = colon == std::string::npos ? std::string() : m_name.substr(0, colon);
    break;
  }
  case KVPacket::KEY_NODE_FLAGS:
    m_flags = it.getUInt32();
    break;
  case KVPacket::KEY_NODE_KEY:
    m_key = it.getUInt32();
    break;
  case KVPacket::KEY_NODE_VALUE:
    m_nodeValue = it.getUInt32();
    break;
  case KVPacket::KEY_HWADDR:
    std::memcpy(m_hwAddr, it.getHWAddr(), sizeof(m_hwAddr));
    break;
  default:
    break;
  }
}

void BaseNode::onNodeInfoChanged() {}

void BaseNode::loadFrom(const NodeInfo* info) {
  KVPacket::Iterator it = info->iterator();
  while (it.next())
    loadKV(it);
  onNodeInfoChanged();
}

void BaseNode::addUse() {
  ++m_useCount;
  VXLOG(Log::MA2, "Node[%u: %s] INC use count to %u", m_did, m_name.c_str(),
        static_cast<unsigned>(m_useCount));
}

void BaseNode::releaseUse() {
  --m_useCount;
  VXLOG(Log::MA2, "Node[%u: %s] DEC use count to %i", m_did, m_name.c_str(), m_useCount);
  // Runs last, so nothing here touches the node after the hook. A further release below zero calls
  // the hook again.
  if (m_useCount <= 0) onNodeUnused();
}

void BaseNode::addMyStream(BaseStream* stream) {
  // Links at the front. A stream must not be added twice: if it is already the head, its link
  // would point to itself and a walk would never end.
  stream->m_nextMyStream = m_myStreams;
  m_myStreams = stream;
}

void BaseNode::delMyStream(BaseStream* stream) {
  // Walking the links rather than the streams lets the head be unlinked like any other entry.
  for (BaseStream** p = &m_myStreams; *p; p = &(*p)->m_nextMyStream) {
    if (*p == stream) {
      *p = stream->m_nextMyStream;
      stream->m_nextMyStream = nullptr;
      return;
    }
  }
  VXLOG(Log::PNC, "Can't remove 'my stream' %p from node %p", static_cast<void*>(stream),
        static_cast<void*>(this));
}

void BaseNode::replaceP2PConnection(ASIO::IOStream* link) {
  // This copy keeps the old link alive until every stream has been told; by then m_p2pLink already
  // holds the new one.
  boost::shared_ptr<ASIO::IOStream> old = m_p2pLink;
  if (link)
    m_p2pLink = link->selfPtr();
  else
    m_p2pLink.reset();
  for (BaseStream* s = m_myStreams; s; s = s->m_nextMyStream)
    if (s->rdm()) s->rdm()->onN0ConnectionChanged(old.get(), link);
}

} // namespace DP
