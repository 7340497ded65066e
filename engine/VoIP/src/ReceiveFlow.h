#pragma once

// Whether a call's media still arrives: its receive stream's packet count,
// read now and then, against the time it last grew. Once media has come,
// a count that stays the same for the stall time is a stop (the bridge or
// the path to it went quiet), a count that grows again after that is the
// flow back. Times are passed in: the owner reads the clock, tests give
// their own.

#include <cstdint>

namespace kvx {

class ReceiveFlow {
public:
  enum Change { None, Stopped, Flowing };
  // Read every 250 ms with the levels: said within 3 s of the last packet.
  static constexpr uint64_t kStallMs = 2500;

  explicit ReceiveFlow(uint64_t stallMs = kStallMs) : m_stallMs(stallMs) {}

  // The count `packets` read at `nowMs`; what changed, if anything.
  Change update(uint64_t nowMs, uint64_t packets);
  bool stopped() const { return m_stopped; }
  // A new call: nothing has arrived yet.
  void reset();

private:
  uint64_t m_stallMs;
  uint64_t m_packets = 0;
  uint64_t m_grewAt = 0;
  bool m_seen = false;
  bool m_stopped = false;
};

} // namespace kvx
