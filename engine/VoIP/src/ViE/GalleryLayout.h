#pragma once

// The gallery layout: a grid of equal slots filled straight from the
// presenters stack, paged or scrolled by rewinding; participants with video
// stay towards the front.

#include "ViE/PresentersRelay.h"

#include <utility>

namespace kvx {
namespace ViE {

class GalleryLayout : public PresentersRelay::Layout {
public:
  explicit GalleryLayout(PresentersRelay& relay);

  bool setup(bool reinit, unsigned streams, bool discardPrimary, bool force) override;
  void onActiveSpeakerChanged(uint32_t) override {}
  void onParticipantJoined(uint32_t session) override;
  void onParticipantLeft(uint32_t session) override;
  void onParticipantSelected(uint32_t, uint32_t) override {}
  bool isParticipantSuitable(uint32_t session) const override;
  bool onTimerEvent(int) override { return false; }
  void onRewind(RewindDirection direction, unsigned count) override;
  void onRewindStarted() override {}
  void onRewindStopped() override {}

  void update();
  // Pages of the stack and the entries of its last, partial page.
  std::pair<unsigned, unsigned> rewindPages() const;
  unsigned offset() const { return m_offset; }

private:
  unsigned m_offset = 0;
  unsigned m_rewindStep = 0;
};

} // namespace ViE
} // namespace kvx
