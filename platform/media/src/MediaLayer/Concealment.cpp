/*
 * Fills gaps in a mono stream by repeating the last pitch cycle of the audio heard so far. Good
 * audio passes through received() into a fixed-length history; the first conceal() of a loss cuts
 * one cycle from its end, and later calls go on through that cycle while the level falls. Both
 * calls must come in playout order, since they share the history, the position in the cycle and
 * the gain.
 */
#include "MediaLayer/Concealment.h"

#include <algorithm>
#include <cmath>

namespace vxmedia {

Concealment::Concealment(int rate)
    : m_rate(rate), m_minPitch(static_cast<size_t>(rate / 400)), // 2.5 ms
      m_maxPitch(static_cast<size_t>(rate / 66)),                // 15 ms
      m_span(static_cast<size_t>(rate / 50)),                    // 20 ms compared
      m_history(m_maxPitch + m_span, 0) {}

void Concealment::remember(const int16_t* s, size_t n) {
  const size_t len = m_history.size();
  if (n >= len) {
    std::copy(s + n - len, s + n, m_history.begin());
    return;
  }
  std::move(m_history.begin() + static_cast<long>(n), m_history.end(), m_history.begin());
  std::copy(s, s + n, m_history.end() - static_cast<long>(n));
}

size_t Concealment::findPitch() const {
  const size_t len = m_history.size();
  const int16_t* h = m_history.data();
  const size_t base = len - m_span; // compare the last span with earlier ones
  double best = -1;
  size_t bestLag = m_minPitch;
  // At 8000 Hz the lags run from 20 to 121 and base is 121, so the longest lag reads from index 0
  // and never before it.
  for (size_t lag = m_minPitch; lag <= m_maxPitch && lag <= base; ++lag) {
    double xy = 0, yy = 0;
    for (size_t i = 0; i < m_span; ++i) {
      double x = h[base + i], y = h[base + i - lag];
      xy += x * y;
      yy += y * y;
    }
    // The energy of the last span is the same for every lag, so dividing by the earlier span's
    // alone ranks them; silence scores 0 and keeps the shortest lag.
    double score = yy > 0 ? xy / std::sqrt(yy) : 0;
    if (score > best) {
      best = score;
      bestLag = lag;
    }
  }
  return bestLag;
}

void Concealment::conceal(int16_t* out, size_t n) {
  if (m_missing == 0) {
    size_t pitch = findPitch();
    m_period.assign(m_history.end() - static_cast<long>(pitch), m_history.end());
    m_pos = 0;
    m_gain = 1.f;
  }
  // Full level for 10 ms, then a fade to silence over the next 50 ms.
  const float fadeStart = m_rate / 100.f, fadeLen = m_rate / 20.f;
  for (size_t i = 0; i < n; ++i) {
    float t = static_cast<float>(m_missing + i);
    // At 8000 Hz the fade starts at sample 80 and lasts 400, so sample 280 plays at half level.
    m_gain = t < fadeStart ? 1.f : std::max(0.f, 1.f - (t - fadeStart) / fadeLen);
    out[i] = static_cast<int16_t>(m_period[m_pos] * m_gain);
    m_pos = (m_pos + 1) % m_period.size();
  }
  m_missing += n;
  remember(out, n);
}

void Concealment::received(int16_t* s, size_t n) {
  if (m_missing > 0 && !m_period.empty()) {
    // Blend from the repeated cycle into the new audio over 2.5 ms.
    const size_t blend = std::min(n, m_minPitch);
    for (size_t i = 0; i < blend; ++i) {
      float w = static_cast<float>(i + 1) / (blend + 1);
      float synth = m_period[m_pos] * m_gain;
      m_pos = (m_pos + 1) % m_period.size();
      s[i] = static_cast<int16_t>(synth * (1 - w) + s[i] * w);
    }
  }
  m_missing = 0;
  remember(s, n);
}

} // namespace vxmedia
