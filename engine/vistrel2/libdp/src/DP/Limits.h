#pragma once

// The session's budget of upload slots for serving streams to peers. A
// screen stream this node originates takes 14 units for its lifetime and
// every subscriber it serves takes 1; when units come back and the budget
// turns available again (from 0 or less to 1 or more), every peer with a
// direct link is told the new budget in a P2PLimitsInfo.
// The budget is atomic: it may be read and changed from more than one thread.

#include <atomic>
#include <cstdint>
#include <functional>

namespace DP {

namespace Packets {
class P2PLimitsInfo;
}

class Limits {
public:
  // Sends the packet to every peer with a direct link, adding one reference
  // per send; the caller keeps (and later drops) its own reference.
  typedef std::function<void(Packets::P2PLimitsInfo*)> Broadcaster;

  static constexpr int32_t INITIAL_BUDGET = 20;

  explicit Limits(Broadcaster broadcaster, int32_t initial = INITIAL_BUDGET);
  ~Limits();
  Limits(const Limits&) = delete;
  Limits& operator=(const Limits&) = delete;

  int32_t budget() const { return m_budget.load(); }
  // Takes units without announcing anything; returns the old budget.
  int32_t take(int32_t units);
  // Gives units back; returns the old budget.
  int32_t release(int32_t units);

private:
  std::atomic<int32_t> m_budget;
  Broadcaster m_broadcaster;
};

} // namespace DP
