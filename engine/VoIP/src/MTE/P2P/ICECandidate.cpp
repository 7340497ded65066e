/*
 * Converts address candidates to and from a line of name:value items and keeps them in lists. A
 * candidate made from an address takes its id from a process-wide counter, while a parsed one
 * takes the id in its text. That id is what findById matches when a later text replaces an earlier
 * candidate.
 */
#include "MTE/P2P/ICECandidate.h"

#include "Log/Log.h"
#include "Utils/strutils.h"

#include <cstdlib>

namespace kvx {
namespace MTE {
namespace P2P {

std::atomic<uint32_t> ICECandidate::s_nextId{0};

// Ids start at 1. A LAN candidate gets the higher priority number, 80000 against 60000.
ICECandidate::ICECandidate(uint32_t type_, uint32_t ip4_, uint32_t port_)
    : id(s_nextId.fetch_add(1, std::memory_order_relaxed) + 1), type(type_),
      priority(type_ == TypeLAN ? 80000u : 60000u), ip4(ip4_), port(port_) {}

namespace {

// A number of the text without checks: digits accumulate until the first
// other character; a value beyond 32 bits keeps its low 32 bits.
uint32_t number(const std::string& s, size_t from, int base) {
  return static_cast<uint32_t>(std::strtoull(s.c_str() + from, nullptr, base));
}

} // namespace

// Items may come in any order, and the last of a repeated name wins. Only ip4 is hexadecimal:
// port:10 is ten, ip4:10 is sixteen.
ICECandidate::ICECandidate(const std::string& text) {
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find(',', pos);
    if (end == std::string::npos) end = text.size();
    const std::string piece = text.substr(pos, end - pos);
    pos = end + 1;
    if (piece.empty()) continue;
    if (piece.compare(0, 5, "type:") == 0)
      type = number(piece, 5, 10);
    else if (piece.compare(0, 3, "id:") == 0)
      id = number(piece, 3, 10);
    else if (piece.compare(0, 9, "priority:") == 0)
      priority = number(piece, 9, 10);
    else if (piece.compare(0, 4, "ip4:") == 0)
      ip4 = number(piece, 4, 16);
    else if (piece.compare(0, 5, "port:") == 0)
      port = number(piece, 5, 10);
    else
      VXLOG(Log::WRN, "MTE::P2P ignore ICE candidate parameter [%.*s]",
            static_cast<int>(piece.size()), piece.data());
  }
}

std::string ICECandidate::toString() const {
  std::string out;
  Utils::strcatf(out, "type:%u,id:%u,priority:%u,ip4:%08X,port:%u", type, id, priority, ip4, port);
  return out;
}

ICECandidatePtr ICECandidateList::findById(uint32_t id) const {
  for (const auto& c : m_items)
    if (c->id == id) return c;
  return ICECandidatePtr();
}

// Compares pointers, not contents, so an equal copy is not removed. It returns right after erase,
// which invalidates the iterator.
bool ICECandidateList::remove(const ICECandidate* c) {
  for (auto it = m_items.begin(); it != m_items.end(); ++it)
    if (it->get() == c) {
      m_items.erase(it);
      return true;
    }
  return false;
}

} // namespace P2P
} // namespace MTE
} // namespace kvx
