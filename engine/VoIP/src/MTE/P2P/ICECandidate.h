#pragma once

// An address candidate of the direct path, in the service's own text form
// "type:%u,id:%u,priority:%u,ip4:%08X,port:%u" (not the ICE standard's):
// type 1 a client's local address (LAN channel), type 2 the address the
// address-discovery server saw (STUN channel).

#include "Exception/RefObj.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace kvx {
namespace MTE {
namespace P2P {

class ICECandidate : public RefObj {
public:
  enum Type : uint32_t { TypeLAN = 1, TypeSTUN = 2 };

  ICECandidate() = default;
  // An own candidate: the next process-wide id, the priority of its type.
  ICECandidate(uint32_t type, uint32_t ip4, uint32_t port);
  // Reads the text form; unknown items are logged and skipped, missing
  // items stay 0.
  explicit ICECandidate(const std::string& text);

  std::string toString() const;

  uint32_t id = 0;
  uint32_t type = 0;
  uint32_t priority = 0;
  uint32_t ip4 = 0;
  uint32_t port = 0;

  static std::atomic<uint32_t> s_nextId;
};

using ICECandidatePtr = RefObj::Ptr<ICECandidate>;

// The candidates of one side, in the order they were added.
class ICECandidateList {
public:
  ICECandidatePtr findById(uint32_t id) const;
  void append(const ICECandidatePtr& c) { m_items.push_back(c); }
  // Unlinks the candidate (by identity); false when it is not listed.
  bool remove(const ICECandidate* c);
  void removeAll() { m_items.clear(); }
  const std::vector<ICECandidatePtr>& items() const { return m_items; }
  bool empty() const { return m_items.empty(); }

private:
  std::vector<ICECandidatePtr> m_items;
};

} // namespace P2P
} // namespace MTE
} // namespace kvx
