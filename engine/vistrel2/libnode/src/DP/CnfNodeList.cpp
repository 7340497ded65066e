/*
 * Holds a conference's members in a map ordered by id and makes its choices by scanning that map.
 * Each member stands for one use of its node: node() obtains it from the path finder, and it ends
 * through releaseAll() or through the caller of extract(). Because the scan order is fixed, the
 * same members with the same priorities and flags give the same proxy and the same seeder.
 */
#include "DP/CnfNodeList.h"

#include "DP/Client.h"
#include "DP/PathFinder.h"
#include "DP/SessionImpl.h"
#include "Log/Log.h"
#include "Utils/strutils.h"

#include <list>
#include <utility>

namespace DP {

// The session is kept as a plain pointer and must outlive the list.
CnfNodeList::CnfNodeList(SessionImpl* session) : m_session(session) {}

CnfNodeList::~CnfNodeList() = default;

CnfNode CnfNodeList::node(uint32_t did, bool& create, unsigned priority) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  auto it = m_nodes.find(did);
  if (it != m_nodes.end()) {
    create = false;
    return it->second;
  }
  // A pure lookup ends here, before the path finder is asked and a use is added.
  if (!create) return CnfNode();
  CnfNode entry;
  // The path finder's lock is taken after ours; it never takes ours.
  entry.node = m_session->pathFinder()->getNode(did, true);
  if (!entry.node) {
    create = false;
    return CnfNode();
  }
  entry.seedPriority = priority;
  // The use belongs to the map's entry. The copy returned to the caller adds only a reference, so
  // the caller must not drop a use for it.
  m_nodes.emplace(did, entry);
  return entry;
}

RefObj::Ptr<Node> CnfNodeList::extract(uint32_t did) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  auto it = m_nodes.find(did);
  if (it == m_nodes.end()) return RefObj::Ptr<Node>();
  RefObj::Ptr<Node> node = std::move(it->second.node);
  m_nodes.erase(it);
  return node;
}

// A later decline overwrites the earlier one. The expiry is stored as given and not compared with
// the clock here.
void CnfNodeList::setDecline4(uint32_t did, uint32_t reason, uint32_t expiry) {
  VXLOG(Log::DBG, "Set Decline for CnfNode %u, reason: %u, expired: %u ...", did, reason, expiry);
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  auto it = m_nodes.find(did);
  if (it == m_nodes.end()) {
    VXLOG(Log::PNC, "CnfNodeList::setDecline4() - node %u not found!", did);
    return;
  }
  it->second.declineReason = reason;
  it->second.declineExpiry = expiry;
}

RefObj::Ptr<Node> CnfNodeList::getSystemProxy(uint32_t excludeDid) const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  // With proxies 12 and 30, excluding 0 gives 12 and excluding 12 gives 30.
  for (const auto& kv : m_nodes) {
    const CnfNode& e = kv.second;
    if (e.node && e.node->isSystemProxy() && kv.first != excludeDid) return e.node;
  }
  return RefObj::Ptr<Node>();
}

// Members 5, 7 and 9 with priorities 20, 10 and 10 give 7: it beats 5, and 9 is not strictly
// smaller. Excluding 7 gives 9.
uint32_t CnfNodeList::getPreferedSeeder(uint32_t excludeDid) const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  uint32_t best = 0;
  uint32_t bestPriority = 0;
  // Needed because bestPriority starts at 0 and no unsigned priority is below that; without the
  // flag nobody would be chosen.
  bool found = false;
  // Ascending ids with a strict comparison: the smaller id wins a tie.
  for (const auto& kv : m_nodes) {
    const CnfNode& e = kv.second;
    if (!e.node || e.node->isSystemProxy() || kv.first == excludeDid) continue;
    if (!found || e.seedPriority < bestPriority) {
      found = true;
      best = kv.first;
      bestPriority = e.seedPriority;
    }
  }
  return best;
}

bool CnfNodeList::isMePreferedSeeder(uint32_t excludeDid) const {
  const uint32_t me = m_session->client()->did();
  // An own id of 0 must not match the 0 that stands for "no seeder".
  return me != 0 && getPreferedSeeder(excludeDid) == me;
}

void CnfNodeList::releaseAll() {
  std::map<uint32_t, CnfNode> nodes;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    nodes.swap(m_nodes);
  }
  // Dropping a use may hand the node to the path finder: not under our lock.
  for (auto& kv : nodes)
    if (kv.second.node) kv.second.node->releaseUse();
}

void CnfNodeList::dbgList(std::string& out) const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  for (const auto& kv : m_nodes)
    Utils::strcatf(out, "  Node %u '%s', seed priority: %u\r\n", kv.first,
                   kv.second.node ? kv.second.node->name().c_str() : "", kv.second.seedPriority);
}

std::size_t CnfNodeList::size() const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  return m_nodes.size();
}

// Since fn runs with the mutex held, it must not call this list's locking methods. The entry it
// gets is the map's own, so it must copy what it wants to keep.
void CnfNodeList::forEach(const std::function<void(const CnfNode&)>& fn) const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  for (const auto& kv : m_nodes)
    fn(kv.second);
}

} // namespace DP
