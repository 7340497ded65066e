#pragma once

// The member nodes of one conference: for each dynamic id the node (shared
// by all conferences of the session through the path finder), its seed
// priority in this conference and the decline that a peer sent us for it.
// Every operation holds the list's mutex; entries are handed out by copy.

#include "DP/Node.h"
#include "Exception/RefObj.h"
#include "Utils/ThreadAnnotations.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace DP {

class SessionImpl;

// The per-conference view of a member node.
struct CnfNode {
  RefObj::Ptr<Node> node;
  uint32_t seedPriority = 0;
  uint32_t declineReason = 0;
  // Seconds of the session's monotonic clock.
  uint32_t declineExpiry = 0;

  bool empty() const { return !node; }
  // 0 when empty.
  uint32_t did() const { return node ? node->did() : 0; }
};

class CnfNodeList {
public:
  explicit CnfNodeList(SessionImpl* session);
  virtual ~CnfNodeList();
  CnfNodeList(const CnfNodeList&) = delete;
  CnfNodeList& operator=(const CnfNodeList&) = delete;

  // A copy of the member's entry (create is set to false). When the node is
  // not a member and create is true, the path finder hands the node out
  // with one more use, it is entered with priority and no decline, and
  // create stays true. Otherwise an empty entry.
  CnfNode node(uint32_t did, bool& create, unsigned priority = 0);
  // Removes the member; the node reference (its use is the caller's to
  // drop), empty when it was not a member.
  RefObj::Ptr<Node> extract(uint32_t did);
  void setDecline4(uint32_t did, uint32_t reason, uint32_t expiry);
  // The first member in ascending id flagged as system proxy whose id is not
  // excludeDid (0 excludes nothing); empty when none.
  RefObj::Ptr<Node> getSystemProxy(uint32_t excludeDid = 0) const;
  // Among members that are neither system proxies nor excludeDid, the id of
  // the smallest seed priority (the smaller id on a tie); 0 when none.
  uint32_t getPreferedSeeder(uint32_t excludeDid) const;
  bool isMePreferedSeeder(uint32_t excludeDid) const;
  // Drops the use of every member and empties the list.
  void releaseAll();
  void dbgList(std::string& out) const;

  std::size_t size() const;
  void forEach(const std::function<void(const CnfNode&)>& fn) const;
  Utils::Mutex& mutex() const VX_RETURN_CAPABILITY(m_mutex) { return m_mutex; }

private:
  SessionImpl* m_session;
  mutable Utils::Mutex m_mutex;
  std::map<uint32_t, CnfNode> m_nodes VX_GUARDED_BY(m_mutex);
};

} // namespace DP
