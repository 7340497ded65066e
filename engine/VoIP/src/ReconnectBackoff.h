#pragma once

// The spacing of a signalling channel's reconnect attempts: the base spacing
// after the link drops, doubling up to eight times it, then eight to ten
// times it with a random part. Clients that one server's restart cut off
// then come back spread out instead of all at the same moment, and one that
// is away long tries less often. Times are passed in: the owner reads the
// clock, tests give their own.

#include <cstdint>
#include <functional>

namespace kvx {

class ReconnectBackoff {
public:
  // `random` draws the jitter (tests give a fixed one); empty: a generator
  // seeded from the system's entropy.
  explicit ReconnectBackoff(unsigned baseMs, std::function<uint32_t()> random = {});

  // The least time from the start of the previous attempt to the next one.
  unsigned spacingMs() const { return m_spacingMs; }
  // How long to wait at `nowMs` when the previous attempt began at
  // `lastMs` (a 32-bit millisecond clock that may wrap); 0: go now.
  unsigned waitMs(uint32_t lastMs, uint32_t nowMs) const;
  // An attempt starts: the next one is spaced further.
  void attempted();
  // A connection was made: the next drop starts from the base again.
  void reset();
  unsigned attempts() const { return m_attempts; }

private:
  unsigned m_baseMs;
  std::function<uint32_t()> m_random;
  unsigned m_attempts = 0;
  unsigned m_spacingMs;
};

} // namespace kvx
