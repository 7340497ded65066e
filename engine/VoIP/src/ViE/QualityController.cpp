/*
 * Turns a view layout, two tile qualities and a slot mask into an on/off state and a quality for
 * each receive slot. An update first toggles the slots, then offers each wanted one a quality,
 * which the slot's hold time may refuse. A refused quality isn't kept for later, so it takes
 * another update to bring it in.
 */
#include "ViE/QualityController.h"

#include "VoIPException.h"

namespace kvx {
namespace ViE {

bool QualityController::Slot::update(FlowQuality::Type quality, int64_t nowUs) {
  // Toggling clears m_changed, so a slot just switched on takes its first quality at once.
  if (m_changed && nowUs - m_lastChange < kHoldUs) return false;
  m_quality = quality;
  m_lastChange = nowUs;
  m_changed = true;
  return true;
}

unsigned QualityController::numOfSlots(unsigned mask) {
  return static_cast<unsigned>(__builtin_popcount(mask & 0x1FFFFFFu));
}

void QualityController::update(ViewLayout layout, FlowQuality::Type smallTile,
                               FlowQuality::Type largeTile, unsigned mask) {
  const unsigned n = numOfSlots(mask);
  // Sidebar with both tiles at Q720p gives slot 0 Q720p and the others Q360p.
  const FlowQuality::Type capped = smallTile == FlowQuality::Q720p ? FlowQuality::Q360p : smallTile;
  FlowQuality::Type first, others;
  if (layout == Sidebar) {
    first = largeTile;
    others = capped;
  } else if (layout == Gallery && n > 4) {
    first = others = capped;
  } else {
    first = others = smallTile;
  }
  if (layout == m_layout) {
    for (unsigned i = 0; i < kSlots; ++i)
      m_slots[i].toggle((mask & (1u << i)) != 0);
  } else {
    // Off and on again drops every hold, so a new layout's qualities apply at once.
    for (Slot& s : m_slots)
      s.toggle(false);
    for (unsigned i = 0; i < kSlots; ++i)
      if (mask & (1u << i)) m_slots[i].toggle(true);
  }
  const int64_t now = m_clock();
  for (unsigned i = 0; i < kSlots; ++i)
    if (mask & (1u << i)) m_slots[i].update(i == 0 ? first : others, now);
  m_layout = layout;
}

int QualityController::slotState(unsigned slot) const {
  if (slot >= kSlots)
    throw VoIPException("Source type(" + std::to_string(slot) + ") is out of range");
  return m_slots[slot].isOn() ? static_cast<int>(m_slots[slot].quality()) : -1;
}

std::map<uint32_t, int> QualityController::slotsState() const {
  std::map<uint32_t, int> out;
  for (unsigned i = 0; i < kSlots; ++i)
    if (m_slots[i].isOn()) out[i] = m_slots[i].quality();
  return out;
}

} // namespace ViE
} // namespace kvx
