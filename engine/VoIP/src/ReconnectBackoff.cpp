#include "ReconnectBackoff.h"

#include <memory>
#include <random>

namespace kvx {

namespace {

// Doublings before the spacing stops growing (1, 2, 4, 8 times the base).
const unsigned kDoublings = 3;

} // namespace

ReconnectBackoff::ReconnectBackoff(unsigned baseMs, std::function<uint32_t()> random)
    : m_baseMs(baseMs ? baseMs : 1), m_random(std::move(random)), m_spacingMs(m_baseMs) {
  if (!m_random) {
    auto engine = std::make_shared<std::minstd_rand>(std::random_device()());
    m_random = [engine] { return static_cast<uint32_t>((*engine)()); };
  }
}

unsigned ReconnectBackoff::waitMs(uint32_t lastMs, uint32_t nowMs) const {
  const uint32_t elapsed = nowMs - lastMs;
  return elapsed >= m_spacingMs ? 0 : m_spacingMs - elapsed;
}

void ReconnectBackoff::attempted() {
  ++m_attempts;
  if (m_attempts <= kDoublings) {
    m_spacingMs = m_baseMs << m_attempts;
    return;
  }
  // Between eight and ten times the base, drawn once per attempt so that
  // repeated looks before the attempt see the same spacing.
  const unsigned top = m_baseMs << kDoublings;
  m_spacingMs = top + m_random() % (2 * m_baseMs);
}

void ReconnectBackoff::reset() {
  m_attempts = 0;
  m_spacingMs = m_baseMs;
}

} // namespace kvx
