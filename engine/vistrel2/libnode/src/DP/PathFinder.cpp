/*
 * Keeps the session's nodes in a used and an unused container and picks, stream by stream, the
 * node to receive from. Link events (a connection accepted or closed, a node updated, a limit
 * raised) look up the affected streams through m_node2Streams, which research4Stream fills as it
 * walks a stream's node tree. Candidates then pass through updateSelectedSeeder, compareSeeders
 * and isValidSeeder, and a winner goes to the stream's selectSeeder; updateSeeder follows when
 * that succeeds. m_mutex is held just for container access, so nodes, links and lists are copied
 * out first and acted on after it is released.
 */
#include "DP/PathFinder.h"
#include "Utils/ThreadAnnotations.h"

#include "ASIO/IOStream.h"
#include "DP/BasePacket.h"
#include "DP/Client.h"
#include "DP/CnfManager.h"
#include "DP/Conference.h"
#include "DP/Node.h"
#include "DP/P2PProtocol.h"
#include "DP/SessionImpl.h"
#include "DP/Stream.h"
#include "Log/Log.h"
#include "Utils/LinkedMap.h"

#include <boost/shared_ptr.hpp>
#include <boost/thread/shared_mutex.hpp>

#include <utility>
#include <vector>

// Seeder choice is traced step by step while the debug console asks for it.
#define PF_TRACE(...)                                                                              \
  do {                                                                                             \
    if (m_trace) VXLOG(Log::DBG, __VA_ARGS__);                                                     \
  } while (0)

namespace DP {

// Head: the most recently unused node; tail: the oldest.
class PathFinder::UnusedList : public Utils::LinkedMap<uint32_t, RefObj::Ptr<Node>> {};

PathFinder::PathFinder(SessionImpl* session) : m_session(session), m_unused(new UnusedList()) {
  VXLOG(Log::MA1, "DP::PathFinder::PathFinder()");
}

PathFinder::~PathFinder() {
  VXLOG(Log::MA1, "DP::PathFinder::~PathFinder()");
  // The used nodes are swapped into a local map so that releasing them, which may destroy them,
  // happens with m_mutex free.
  std::map<uint32_t, RefObj::Ptr<Node>> used;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    used.swap(m_used);
  }
  used.clear();
  m_unused.reset();
}

std::size_t PathFinder::activeCount() const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  return m_used.size();
}

std::size_t PathFinder::inactiveCount() const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  return m_unused->size();
}

// With use false this is a pure lookup: nothing is created or moved, an unused node is returned
// from where it is, and an unknown did gives null. With use true the node ends up in m_used and
// gains one use per call, even if it was there already. For an unknown did 7, getNode(7, false)
// returns null while getNode(7, true) creates the node.
RefObj::Ptr<Node> PathFinder::getNode(unsigned did, bool use) {
  RefObj::Ptr<Node> node;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    auto it = m_used.find(did);
    if (it != m_used.end()) {
      node = it->second;
    } else if (UnusedList::Entry* e = m_unused->find(did)) {
      // The reference is copied before the erase below, which removes the entry that e points to.
      node = e->value;
      if (use) {
        VXLOG(Log::DBG, "Move node %u to used nodes list", did);
        m_used.emplace(did, node);
        m_unused->erase(did);
      }
    } else if (use) {
      node = RefObj::Ptr<Node>(new Node(m_session, did), RefCounting::Adopt);
      m_used.emplace(did, node);
    }
  }
  // Called after the lock scope, because node code must not run under m_mutex.
  if (use && node) node->addUse();
  return node;
}

void PathFinder::moveNodeToUnsed(Node* node) {
  // Keeps the node alive to the end of the method, even if the trimming below drops the list's
  // reference to it.
  RefObj::Ptr<Node> hold(node);
  const uint32_t did = node->did();
  // The stream registrations go first, so a later load4Node for this did finds no streams until
  // research4Stream registers it again.
  m_node2Streams.resetNode(did);
  node->reset();
  std::vector<RefObj::Ptr<Node>> dropped;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    auto it = m_used.find(did);
    if (it == m_used.end()) {
      VXLOG(Log::PNC, "PathFinder::moveNodeToUnsed() - node %u not found in used list", did);
    } else if (m_unused->contains(did)) {
      VXLOG(Log::PNC, "PathFinder::moveNodeToUnsed() - node %u already in unused list", did);
    } else {
      VXLOG(Log::DBG, "Move node %u to UNused nodes list", did);
      m_unused->set(did, it->second);
      m_used.erase(it);
      uint32_t key;
      RefObj::Ptr<Node> value;
      // Trims from the tail, so the oldest unused nodes go first. With 256 nodes kept, adding one
      // more makes 257 and a single node is popped. The popped references are moved to dropped,
      // which outlives the lock.
      while (m_unused->size() > MAX_UNUSED && m_unused->popTail(key, value))
        dropped.push_back(std::move(value));
    }
  }
  // Released nodes are destroyed outside the lock.
  dropped.clear();
  node->closeConnection(true);
}

void PathFinder::addAllActiveNodes(std::list<RefObj::Ptr<Node>>& out) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  // Appends without clearing out; the copied references keep the nodes valid after the lock is
  // released.
  for (const auto& kv : m_used)
    out.push_back(kv.second);
}

void PathFinder::addAllInActiveNodes(std::list<RefObj::Ptr<Node>>& out) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  m_unused->forEachFromHead(
      [&out](uint32_t, const RefObj::Ptr<Node>& node) { out.push_back(node); });
}

void PathFinder::close() {
  std::map<uint32_t, RefObj::Ptr<Node>> used;
  UnusedList unused;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    used.swap(m_used);
    uint32_t key;
    RefObj::Ptr<Node> value;
    // Popping from the tail and setting one by one rebuilds the same order in the local list.
    // m_unused itself stays allocated and empty, so lookups after close() still work. These nodes
    // get no closeConnection; they are just released when the method returns, outside the lock.
    while (m_unused->popTail(key, value))
      unused.set(key, value);
  }
  // Closing a connection reaches into streams and the conference manager:
  // done on the taken-out nodes, without the lock.
  for (auto& kv : used)
    kv.second->closeConnection(false);
}

void PathFinder::onSrvConnectionClosed() {}

void PathFinder::brodcastP2P(Packets::BasePacket* packet) {
  // Shared pointers to the links are collected under the lock, so a link stays alive during the
  // sends even if its node leaves m_used meanwhile.
  std::vector<boost::shared_ptr<ASIO::IOStream>> links;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    for (const auto& kv : m_used)
      if (kv.second->p2pConnection()) links.push_back(kv.second->p2pConnection());
  }
  for (const auto& link : links) {
    packet->addRef();
    link->sendBuffer(packet);
  }
}

bool PathFinder::acceptP2PConnection(unsigned did, ASIO::IOStream* connection) {
  // Looked up without use: accepting a link neither creates a node nor counts as a use, so a link
  // for an unknown did is refused with false.
  RefObj::Ptr<Node> node = getNode(did, false);
  if (!node) {
    VXLOG(Log::WRN, "Node %u not found", did);
    return false;
  }
  const bool taken = node->setConnection(connection);
  if (taken) onNodeUpdated(node.get());
  return taken;
}

void PathFinder::onP2PConnectionClosed(unsigned did, ASIO::IOStream* connection) {
  RefObj::Ptr<Node> node = getNode(did, false);
  // A close report for a link that the node no longer holds is ignored, so the late end of a
  // replaced link does not tear down its successor.
  if (!node || !connection || node->p2pConnection().get() != connection) return;
  // Done before the streams are searched again, because isValidSeeder judges a node by its current
  // peer connection.
  node->closeConnection(true);
  std::list<StreamId> ids;
  // The ids are copied into a local list because fixUpStream leads to research4Stream, which adds
  // to m_node2Streams during this loop.
  m_node2Streams.loadStreamIds4Node(did, ids);
  CnfManager* cnfManager = m_session->cnfManager();
  for (const StreamId& id : ids) {
    RefObj::Ptr<Conference> cnf = cnfManager->get(id.cnfId);
    if (!cnf) continue;
    RefObj::Ptr<Stream> stream = cnf->getStream(id.strmId);
    if (stream) fixUpStream(stream.get());
  }
}

bool PathFinder::isPreferred(Conference* conference, Stream* stream) const {
  return conference->nodeList().isMePreferedSeeder(stream->originId());
}

// Rechecks each stream registered for the node. If the node feeds the stream and is still valid,
// the stream is just told about the connection; if it has become invalid, the whole tree is
// searched for a replacement. If it does not feed the stream, it competes as a candidate, and
// updateSeeder runs when it was selected.
void PathFinder::onNodeUpdated(Node* node) {
  RefObj::Ptr<Node> hold(node);
  std::list<FullNodeInfo> entries;
  load4Node(node->did(), entries);
  for (FullNodeInfo& e : entries) {
    Stream* stream = e.stream.get();
    Conference* cnf = e.conference.get();
    if (stream->isSeeder(node)) {
      if (isValidSeeder(cnf, stream, e.node)) {
        stream->onSeederConnectionUpdated(node, false);
      } else {
        VXLOG(Log::WRN,
              "PathFinder::onNodeP2PConnectionUpdated() - current seeder became invalid for stream "
              "%u '%s'",
              stream->strmId(), stream->name().c_str());
        fixUpStream(stream);
      }
    } else if (updateSelectedSeeder(cnf, stream, e.node)) {
      stream->updateSeeder(isPreferred(cnf, stream));
    }
  }
}

// Lifts declines with reason 2 before they expire, once the node reports a positive budget, and
// lets the node compete again at once. Declines with other reasons stay until isValidSeeder finds
// them expired.
void PathFinder::updateLimit4(Node* node, int budget) {
  if (budget <= 0) return;
  RefObj::Ptr<Node> hold(node);
  std::list<FullNodeInfo> entries;
  load4Node(node->did(), entries);
  for (FullNodeInfo& e : entries) {
    if (e.node.declineReason != 2) continue;
    e.conference->nodeList().setDecline4(node->did(), 0, 0);
    // e.node is a copy of the list entry, so it is cleared as well; otherwise isValidSeeder would
    // still see the old decline in the candidate.
    e.node.declineReason = 0;
    e.node.declineExpiry = 0;
    if (updateSelectedSeeder(e.conference.get(), e.stream.get(), e.node))
      e.stream->updateSeeder(isPreferred(e.conference.get(), e.stream.get()));
  }
}

void PathFinder::onStreamStoped(unsigned cnfId, unsigned strmId) {
  m_node2Streams.resetStream(cnfId, strmId);
}

// Does nothing for the node's own streams, which need no seeder. For others it searches the tree
// and calls updateSeeder if the search selected a node; otherwise the stream is left as it is.
void PathFinder::fixUpStream(Stream* stream) {
  if (stream->isMy()) return;
  RefObj::Ptr<Stream> hold(stream);
  RefObj::Ptr<Conference> cnf = m_session->cnfManager()->get(stream->cnfId());
  if (!cnf) {
    VXLOG(Log::PNC, "PathFinder::fixUpStream(%u) - conference %u not found", stream->strmId(),
          stream->cnfId());
    return;
  }
  if (research4Stream(cnf.get(), stream)) {
    PF_TRACE("PathFinder::fixUpStream() - s->updateSeeder() ...");
    stream->updateSeeder(isPreferred(cnf.get(), stream));
  }
}

// Offers the tree's nodes one after another to updateSelectedSeeder, which reads the stream's
// selection afresh each time, so each candidate competes with the winner so far. With plain peers
// of seedPriority 5, 3 and 4 in that order, all valid, 5 is selected, 3 replaces it and 4 loses.
// Returns true if at least one candidate was selected.
bool PathFinder::research4Stream(Conference* conference, Stream* stream) {
  // A snapshot of the tree: evaluating candidates takes other locks.
  std::vector<std::pair<uint32_t, int32_t>> tree;
  {
    Utils::SharedLockGuard lock(stream->nodeMapMutex());
    tree.reserve(stream->nodeMap().size());
    for (const auto& kv : stream->nodeMap().entries())
      tree.emplace_back(kv.first, kv.second.level);
  }
  const uint32_t myNet = m_session->client()->netId();
  bool result = false;
  for (const auto& t : tree) {
    const uint32_t did = t.first;
    const int32_t level = t.second;
    bool create = false;
    CnfNode entry = conference->nodeList().node(did, create, 0);
    if (entry.empty()) {
      VXLOG(Log::PNC, "PathFinder::research4Stream() CNF Node %u not found", did);
      continue;
    }
    if (entry.node->isSystemProxy()) {
      // Registered before the level is tested: a proxy that is not at level 1 now is still found
      // by onNodeUpdated later.
      m_node2Streams.add(did, conference->cnfId(), stream->strmId());
      if (level == 1 && updateSelectedSeeder(conference, stream, entry)) result = true;
    } else {
      // Peers of another network are skipped before registration, so this search does not tie them
      // to the stream.
      if (entry.node->netId() != myNet) continue;
      m_node2Streams.add(did, conference->cnfId(), stream->strmId());
      if (level >= 0 && updateSelectedSeeder(conference, stream, entry)) result = true;
    }
  }
  return result;
}

// Takes the better of the stream's selected and current seeder as the reference, then proposes the
// candidate if it beats that. If neither is valid, the reference is the selected one, and a valid
// candidate wins against it. The result is true only when selectSeeder accepted the proposal.
bool PathFinder::updateSelectedSeeder(Conference* conference, Stream* stream, CnfNode& candidate) {
  PF_TRACE("PathFinder::updateSelectedSeeder(%u, %u, %u: '%s') ...", conference->cnfId(),
           stream->strmId(), candidate.did(), candidate.node ? candidate.node->name().c_str() : "");
  CnfNode selected = stream->selectedSeeder();
  CnfNode current = stream->currentSeeder();
  CnfNode* reference = &selected;
  if (compareSeeders(conference, stream, selected, current)) {
    PF_TRACE("****** Compare with current seeder ******");
    reference = &current;
  } else {
    PF_TRACE("****** Compare with selected seeder ******");
  }
  bool result = false;
  if (compareSeeders(conference, stream, *reference, candidate))
    result = stream->selectSeeder(candidate);
  PF_TRACE("PathFinder::updateSelectedSeeder(%u, %u, %u: '%s') RESULT: %i", conference->cnfId(),
           stream->strmId(), candidate.did(), candidate.node ? candidate.node->name().c_str() : "",
           result ? 1 : 0);
  return result;
}

// The order of the tests is the ranking. An invalid candidate loses before the old seeder is
// looked at, and a valid one beats an invalid old seeder whatever its kind.
bool PathFinder::compareSeeders(Conference* conference, Stream* stream, CnfNode& old,
                                CnfNode& candidate) {
  PF_TRACE("  Validate new seeder ...");
  if (!isValidSeeder(conference, stream, candidate)) {
    PF_TRACE("FALSE: New seeder is invalid");
    return false;
  }
  PF_TRACE("  Validate old seeder ...");
  if (!isValidSeeder(conference, stream, old)) {
    PF_TRACE("  TRUE: Old seeder is invalid");
    return true;
  }
  // The same node counts as better, so a seeder that is already selected is proposed to the stream
  // again rather than rejected.
  if (old.did() == candidate.did()) {
    PF_TRACE("  TRUE: Same seeders");
    return true;
  }
  // Tested before the old seeder's kind, so one valid proxy does not displace another.
  if (candidate.node->isSystemProxy()) {
    PF_TRACE("  FALSE: New is system proxy");
    return false;
  }
  if (old.node->isSystemProxy()) {
    PF_TRACE("  TRUE: Old is system proxy");
    return true;
  }
  if (candidate.did() == stream->originId()) {
    PF_TRACE("  FALSE: New is N0");
    return false;
  }
  if (old.did() != stream->originId()) {
    // The lower number wins and a tie keeps the old seeder: 3 replaces 4, but 4 does not replace
    // 4, which avoids switching between equals.
    const bool better = candidate.seedPriority < old.seedPriority;
    PF_TRACE("  CMP: (n.seedPriority < old.seedPriority) = %i", better ? 1 : 0);
    return better;
  }
  PF_TRACE("  TRUE: Old is N0 and new not SysProxy ...");
  return true;
}

bool PathFinder::compareSeeders(Stream* stream, CnfNode& old, CnfNode& candidate) {
  RefObj::Ptr<Conference> cnf = m_session->cnfManager()->get(stream->cnfId());
  if (!cnf) {
    VXLOG(Log::PNC, "PathFinder::updateSelectedSeeder(%u) - conference %u not found",
          stream->strmId(), stream->cnfId());
    return false;
  }
  return compareSeeders(cnf.get(), stream, old, candidate);
}

// Not a pure check: an expired decline is cleared both in the conference's node list and in the
// candidate passed in. It is also applied to the old seeder in a comparison, so a node chosen
// earlier can lose its place when its state changes.
bool PathFinder::isValidSeeder(Conference* conference, Stream* stream, CnfNode& candidate) {
  Node* n = candidate.node.get();
  if (!n || !n->p2pConnection()) {
    PF_TRACE("    INVALID: not exists or not connected");
    return false;
  }
  const uint32_t did = n->did();
  PF_TRACE("    PathFinder::isValidSeeder node %u '%s' ...", did, n->name().c_str());
  if (candidate.declineReason != 0) {
    const uint32_t now = m_session->nowSec();
    // The expiry second itself still counts as declined: with expiry 100 the node is refused at
    // 100 and accepted again from 101.
    if (candidate.declineExpiry >= now) {
      PF_TRACE("    INVALID: declineReason %u (expire at %u now %u)", candidate.declineReason,
               candidate.declineExpiry, now);
      return false;
    }
    conference->nodeList().setDecline4(did, 0, 0);
    candidate.declineReason = 0;
    candidate.declineExpiry = 0;
  }
  int32_t level;
  {
    Utils::SharedLockGuard lock(stream->nodeMapMutex());
    level = stream->nodeMap().level4(did);
  }
  if (level < 0) {
    PF_TRACE("    INVALID: nsl=%i", level);
    return false;
  }
  // System proxies skip the ping, priority and balance tests.
  if (!n->isSystemProxy()) {
    const P2PProtocol* protocol = n->p2pProtocol();
    const unsigned count = protocol ? protocol->pingCount() : 0;
    const unsigned best = protocol ? protocol->pingMin() : 0;
    // A count of 0 means no round trip was measured, so the minimum of 0 must not pass as a
    // perfect ping. A best ping of 20 ms passes, 21 does not.
    if (count == 0 || best > MAX_SEEDER_PING_MS) {
      PF_TRACE("    INVALID: bad ping (Count: %u, Min: %u)", count, best);
      return false;
    }
    // A peer other than the origin must not have a higher number than this conference's own: own 5
    // refuses 7 and accepts 5. Of two nodes with different priorities, just one can thus take the
    // stream from the other.
    if (did != stream->originId() && conference->seedPriority() < candidate.seedPriority) {
      PF_TRACE("    INVALID: more seed priority then my (%u < %u)", conference->seedPriority(),
               candidate.seedPriority);
      return false;
    }
    // Bad seeding statistics keep a peer out of the choice until its stat
    // timer has brought the balance back.
    if (n->statBalance() < 0) {
      PF_TRACE("    INVALID: bad stat balance %i", n->statBalance());
      return false;
    }
  }
  if (!stream->isHadSubscribers()) return true;
  const bool ok = n->isSystemProxy() || did == stream->originId();
  PF_TRACE("    CMP: ((n->isSysProxy()) || (n->did() == s->n0Did())) = %i", ok ? 1 : 0);
  return ok;
}

// Appends one entry for each stream registered for the node. A registration whose conference or
// stream is gone is removed for that stream, so it is not met again; a missing node entry is
// merely skipped.
void PathFinder::load4Node(unsigned did, std::list<FullNodeInfo>& out) {
  std::list<StreamId> ids;
  m_node2Streams.loadStreamIds4Node(did, ids);
  CnfManager* cnfManager = m_session->cnfManager();
  for (const StreamId& id : ids) {
    RefObj::Ptr<Conference> cnf = cnfManager->get(id.cnfId);
    if (!cnf) {
      VXLOG(Log::PNC, "PathFinder::load4Node() - conference %u not found", id.cnfId);
      m_node2Streams.resetStream(id.cnfId, id.strmId);
      continue;
    }
    RefObj::Ptr<Stream> stream = cnf->getStream(id.strmId);
    if (!stream) {
      VXLOG(Log::PNC, "PathFinder::load4Node() - stream %u not found in conference %u", id.strmId,
            id.cnfId);
      m_node2Streams.resetStream(id.cnfId, id.strmId);
      continue;
    }
    bool create = false;
    CnfNode entry = cnf->nodeList().node(did, create, 0);
    if (entry.empty()) {
      VXLOG(Log::PNC, "PathFinder::load4Node(%u) - CnfNode not found", did);
      continue;
    }
    out.push_back(FullNodeInfo{cnf, stream, entry});
  }
}

} // namespace DP
