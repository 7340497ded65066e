#pragma once

// Running statistic of a sampled value: minimum and maximum over all samples,
// average over the last N samples, and the last sample.

#include <cstdint>

namespace Utils {

template <class T, unsigned N = 100> class MMALVal {
public:
  static_assert(N > 0, "window must hold at least one sample");

  void add(T value) {
    const uint64_t slot = m_count % N;
    ++m_count;
    m_sum += value;
    if (m_count > N) m_sum -= m_ring[slot];
    m_ring[slot] = value;
    m_last = value;
    if (m_count == 1) {
      m_min = m_max = value;
    } else {
      if (value < m_min) m_min = value;
      if (value > m_max) m_max = value;
    }
  }

  T minimum() const { return m_min; }
  T maximum() const { return m_max; }
  T last() const { return m_last; }
  uint64_t count() const { return m_count; }
  // 0 before the first sample.
  T average() const {
    if (m_count == 0) return T();
    const uint64_t n = m_count < N ? m_count : N;
    return static_cast<T>(m_sum / n);
  }

private:
  T m_ring[N] = {};
  uint64_t m_count = 0;
  uint64_t m_sum = 0;
  T m_min = T();
  T m_max = T();
  T m_last = T();
};

} // namespace Utils
