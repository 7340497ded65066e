/*
 * Gives each session in the strip a receive slot that survives changes of display position. An
 * update compares the new chain with the previous one in m_front, settles who holds which slot,
 * hands free slots to newcomers and only then replaces m_front. The back chain is built from those
 * records on request and also stored for frontMask, so backChain must run between an update and
 * frontMask. Position 0 is passed straight through without a slot record.
 */
#include "ViE/StreamsRouter.h"

#include "Log/Log.h"

#include <set>
#include <sstream>
#include <vector>

namespace kvx {
namespace ViE {

namespace {

std::string statesText(const std::map<uint32_t, StreamsRouter::State>& states) {
  std::ostringstream os;
  for (const auto& s : states)
    os << "[" << s.second.sessionID << ":" << s.second.frontIndex << "=>" << s.second.backSlot
       << "] ";
  return os.str();
}

} // namespace

void StreamsRouter::onFrontChainUpdated(const Chain& chain) {
  const size_t n = chain.items.size();
  if (Log::Logger::isEnabled(Log::EVT)) {
    std::ostringstream os;
    os << "[chain#1] ";
    for (uint32_t id : chain.items)
      os << "[" << id << "] ";
    Log::Logger::sPrint(Log::EVT, __FILE__, __LINE__, os.str());
  }
  // Slots are numbered 1 to n-1, so a chain of another length voids the old assignment and every
  // session is placed afresh.
  if (n != m_front.items.size()) m_states.clear();
  VXLOGS(Log::EVT, "[state#1] " << statesText(m_states));

  std::set<uint32_t> free;
  for (uint32_t s = 1; s < n; ++s)
    free.insert(s);

  for (size_t k = 1; k < n; ++k) {
    const uint32_t s = chain.items[k];
    if (!s) continue;
    const auto st = m_states.find(s);
    if (st == m_states.end() || !free.count(st->second.backSlot)) continue;
    const uint32_t b = st->second.backSlot;
    free.erase(b);
    // Two records can name one slot, since a departed session's record outlives the handover to a
    // newcomer. A session in both chains keeps the slot; otherwise the first claimant by id that
    // is in the new chain does.
    bool stays = false;
    std::vector<uint32_t> claimants;
    for (const auto& other : m_states) {
      if (other.second.backSlot != b) continue;
      if (chain.findItem(other.first) >= 1 && m_front.findItem(other.first) >= 1)
        stays = true;
      else
        claimants.push_back(other.first);
    }
    if (!stays)
      for (auto it = claimants.begin(); it != claimants.end(); ++it)
        if (chain.findItem(*it) >= 1) {
          claimants.erase(it);
          break;
        }
    for (uint32_t c : claimants)
      m_states.erase(c);
  }
  if (Log::Logger::isEnabled(Log::EVT)) {
    VXLOGS(Log::EVT, "[state#2] " << statesText(m_states));
    std::ostringstream os;
    os << " FREE: ";
    for (uint32_t f : free)
      os << "[" << f << "]";
    Log::Logger::sPrint(Log::EVT, __FILE__, __LINE__, os.str());
  }

  for (size_t j = 1; j < n; ++j) {
    const uint32_t s = chain.items[j];
    if (!s) continue;
    const auto st = m_states.find(s);
    if (st != m_states.end()) {
      st->second.frontIndex = static_cast<uint32_t>(j);
    } else if (!free.empty()) {
      State state;
      state.sessionID = s;
      state.frontIndex = static_cast<uint32_t>(j);
      // Lowest free slot first: going from [9,5,6] to [9,6,7], 6 keeps slot 2 and 7 takes slot 1,
      // so the back chain is [9,7,6].
      state.backSlot = *free.begin();
      free.erase(free.begin());
      m_states.emplace(s, state);
    } else {
      VXLOG(Log::FLT, "There's no free slot for chain's item(%u,%u)", s, static_cast<unsigned>(j));
    }
  }
  // Has to precede the replacement of m_front: a session that just left is still found there and
  // keeps its record for one more update, so it can reclaim its slot.
  for (auto it = m_states.begin(); it != m_states.end();)
    if (m_front.findItem(it->first) < 1 && chain.findItem(it->first) < 1)
      it = m_states.erase(it);
    else
      ++it;
  m_front = chain;
  VXLOGS(Log::EVT, "[state#3] " << statesText(m_states));
}

const StreamsRouter::Chain& StreamsRouter::backChain() {
  Chain back = m_front;
  back.items.clear();
  back.empty = true;
  const size_t n = m_front.items.size();
  for (size_t i = 0; i < n; ++i) {
    uint32_t id = 0;
    if (i == 0) {
      id = m_front.items[0];
    } else {
      // The front-chain test skips records of departed sessions that share this slot; a slot
      // without a holder becomes 0.
      for (const auto& s : m_states)
        if (s.second.backSlot == i && m_front.findItem(s.first) >= 1) {
          id = s.first;
          break;
        }
    }
    back.pushItem(id);
  }
  m_back = back;
  return m_back;
}

unsigned StreamsRouter::frontType(uint32_t session) const {
  const auto it = m_states.find(session);
  return it == m_states.end() ? ~0u : it->second.frontIndex;
}

unsigned StreamsRouter::backType(unsigned position) const {
  if (position >= m_front.items.size()) return ~0u;
  const auto it = m_states.find(m_front.items[position]);
  return it == m_states.end() ? ~0u : it->second.backSlot;
}

unsigned StreamsRouter::frontMask(unsigned flags, unsigned count) const {
  unsigned mask = 0, bits = 0;
  // For front items [0,5,0,6] and count 2, flags 0 gives 10 (positions 1 and 3), while flags 1
  // forces position 0 and gives 3.
  for (unsigned p = 0; p < 25 && bits < count; ++p) {
    if (p >= m_front.items.size() || p >= m_back.items.size()) continue;
    const bool set = p == 0 ? ((flags & 1) || m_front.items[0]) : m_front.items[p] != 0;
    if (set) {
      mask |= 1u << p;
      ++bits;
    }
  }
  return mask;
}

} // namespace ViE
} // namespace kvx
