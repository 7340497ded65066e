#pragma once

// Which quality the channel asks the bridge to send in each of its 25
// receive slots: from the view layout, the qualities of the smallest and
// largest tile and the wanted slots, with a slot's quality changing at most
// once every five seconds. Engine thread only.

#include "ViE/Types.h"

#include <cstdint>
#include <map>

namespace kvx {
namespace ViE {

class QualityController {
public:
  // Microseconds of a monotonic clock; tests give their own.
  typedef int64_t (*Clock)();
  static const unsigned kSlots = 25;
  static const int64_t kHoldUs = 5000000;

  class Slot {
  public:
    void toggle(bool on) {
      if (on == m_on) return;
      m_on = on;
      m_changed = false;
    }
    bool isOn() const { return m_on; }
    FlowQuality::Type quality() const { return m_quality; }
    // Takes the quality unless the last change is under five seconds old.
    bool update(FlowQuality::Type quality, int64_t nowUs);

  private:
    FlowQuality::Type m_quality = FlowQuality::Q180p;
    int64_t m_lastChange = 0;
    bool m_changed = false;
    bool m_on = false;
  };

  explicit QualityController(Clock clock = &ValueRate::steadyNowUs) : m_clock(clock) {}

  void update(ViewLayout layout, FlowQuality::Type smallTile, FlowQuality::Type largeTile,
              unsigned mask);
  // The slot's quality, -1 when off; throws VoIPException above slot 24.
  int slotState(unsigned slot) const;
  std::map<uint32_t, int> slotsState() const;
  static unsigned numOfSlots(unsigned mask);

private:
  Clock m_clock;
  Slot m_slots[kSlots];
  ViewLayout m_layout = Sidebar;
};

} // namespace ViE
} // namespace kvx
