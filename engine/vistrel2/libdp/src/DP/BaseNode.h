#pragma once

// What the data-distribution library knows of a node of a conference: its
// identity from the server's node information, the direct link to it, a use
// count and the streams it originates. The session's node class derives from
// it. Runs on the session's event-loop thread.

#include "DP/KVPacket.h"
#include "Exception/RefObj.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <string>

namespace ASIO {
class IOStream;
}

namespace DP {

namespace Packets {
class NodeInfo;
}

class BaseStream;

class BaseNode : public RefObj {
public:
  static constexpr uint32_t FLAG_SYSTEM_PROXY = 2;

  BaseNode(uint32_t did, uint32_t key);
  ~BaseNode() override;

  // Reads the keys this class knows (1, 2, 3, 10, 11) and ignores others.
  virtual void loadKV(Packets::KVPacket::Iterator& it);
  virtual void onNodeInfoChanged();
  // The use count fell to zero or below.
  virtual void onNodeUnused() = 0;

  // loadKV for every pair of the packet, then onNodeInfoChanged().
  void loadFrom(const Packets::NodeInfo* info);
  void addUse();
  void releaseUse();

  // The streams this node originates, linked through the streams.
  void addMyStream(BaseStream* stream);
  void delMyStream(BaseStream* stream);
  BaseStream* myStreams() const { return m_myStreams; }

  // Stores the link (null clears it) and tells each of the node's streams.
  void replaceP2PConnection(ASIO::IOStream* link);
  const boost::shared_ptr<ASIO::IOStream>& p2pConnection() const { return m_p2pLink; }

  uint32_t did() const { return m_did; }
  uint32_t key() const { return m_key; }
  const std::string& name() const { return m_name; }
  // The part of the name before its first colon; empty without a colon.
  const std::string& shortName() const { return m_shortName; }
  uint32_t flags() const { return m_flags; }
  bool isSystemProxy() const { return (m_flags & FLAG_SYSTEM_PROXY) != 0; }
  uint32_t nodeValue() const { return m_nodeValue; }
  const uint8_t* hwAddr() const { return m_hwAddr; }
  int32_t useCount() const { return m_useCount; }

  static std::atomic<int32_t> s_count;

protected:
  boost::shared_ptr<ASIO::IOStream> m_p2pLink;
  std::string m_name;
  std::string m_shortName;
  uint32_t m_did;
  uint32_t m_key;
  uint32_t m_flags = 0;
  uint32_t m_nodeValue = 0;
  uint8_t m_hwAddr[Packets::KVPacket::HWADDR_SIZE] = {};
  int32_t m_useCount = 0;
  BaseStream* m_myStreams = nullptr;
};

} // namespace DP
