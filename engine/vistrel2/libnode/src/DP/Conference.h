#pragma once

// A conference the own node joined on the server: its member nodes with
// their seed priorities and its streams. Runs on the session's event loop.

#include "DP/CnfNodeList.h"
#include "Exception/RefObj.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace DP {

namespace Packets {
class NodeInfo;
class StrmStoped;
} // namespace Packets

class Node;
class SessionImpl;
class Stream;
class StrmList;

class Conference : public RefObj {
public:
  Conference(SessionImpl* session, unsigned cnfId, const char* name, unsigned seedPriority);
  ~Conference() override;

  // A node's description from the server: adds or updates the member.
  void onNodeInfo(const Packets::NodeInfo* packet);
  void onNodeLeave(unsigned did);
  void onStreamStarted(unsigned strmId, unsigned streamType, const char* name, unsigned originDid);
  void onStrmStoped(const Packets::StrmStoped* packet);
  RefObj::Ptr<Stream> getStream(unsigned strmId);
  void startStream(unsigned streamType, const char* name);
  // Directly, or through the conference's first system proxy; false when
  // neither has a connection.
  bool sendData2Node(Node* node, const void* data, unsigned size);
  bool sendDCNodeData(const char* target, const void* data, unsigned size);
  // Stops every stream, then releases every node.
  void close();
  void dbgInfo(std::string& out);

  uint32_t cnfId() const { return m_cnfId; }
  const std::string& name() const { return m_name; }
  // The own node's seed priority in this conference.
  uint32_t seedPriority() const { return m_seedPriority; }
  CnfNodeList& nodeList() { return m_nodeList; }
  StrmList& strmList() { return *m_strmList; }
  SessionImpl* session() const { return m_session; }

  static std::atomic<int32_t> s_count;

private:
  SessionImpl* m_session;
  uint32_t m_cnfId;
  std::string m_name;
  uint32_t m_seedPriority;
  CnfNodeList m_nodeList;
  std::unique_ptr<StrmList> m_strmList;
};

} // namespace DP
