#pragma once

// Maps display positions (the front chain, as a layout published it) to
// receive slots (the back chain): a session keeps its slot while it stays in
// the chain, whatever its position; only sessions entering take the slots
// that became free. A value type without a lock: the owner copies it,
// updates the copy and stores it back under its own mutex.

#include "ViE/PresentersRelay.h"

#include <cstdint>
#include <map>

namespace kvx {
namespace ViE {

class StreamsRouter {
public:
  typedef PresentersRelay::Chain Chain;
  static const uint32_t kUnassigned = 256;

  struct State {
    uint32_t sessionID = 0;
    uint32_t frontIndex = kUnassigned;
    uint32_t backSlot = kUnassigned;
  };

  StreamsRouter() = default;

  void onFrontChainUpdated(const Chain& chain);
  // Computes the back chain (kept for frontMask) and returns it.
  const Chain& backChain();
  // The session's display position, or -1.
  unsigned frontType(uint32_t session) const;
  // The receive slot of the session at a display position, or -1.
  unsigned backType(unsigned position) const;
  unsigned frontMask(unsigned flags, unsigned count) const;

  const Chain& front() const { return m_front; }
  const std::map<uint32_t, State>& states() const { return m_states; }

private:
  Chain m_front;
  Chain m_back;
  std::map<uint32_t, State> m_states;
};

} // namespace ViE
} // namespace kvx
