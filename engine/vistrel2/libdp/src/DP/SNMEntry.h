#pragma once

// One entry of a stream's distribution tree: which seeder feeds a node, at
// which distance from the origin and with which accumulated delay. On the wire
// (key/value type SNM_ENTRY) it is 16 bytes: u32 ln, u32 sn, u32 level,
// u32 delay, little-endian.

#include <cstdint>

namespace DP {

struct SNMEntry {
  static constexpr unsigned WIRE_SIZE = 16;

  uint32_t ln = 0;    // the node this entry describes
  uint32_t sn = 0;    // the node that feeds it (its seeder)
  int32_t level = 0;  // hops from the origin; -1 when not known
  uint32_t delay = 0; // accumulated delay from the origin, milliseconds

  SNMEntry() = default;
  SNMEntry(uint32_t ln_, uint32_t sn_, int32_t level_, uint32_t delay_)
      : ln(ln_), sn(sn_), level(level_), delay(delay_) {}

  bool operator==(const SNMEntry& o) const {
    return ln == o.ln && sn == o.sn && level == o.level && delay == o.delay;
  }
  bool operator!=(const SNMEntry& o) const { return !(*this == o); }
};

} // namespace DP
