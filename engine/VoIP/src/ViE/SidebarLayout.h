#pragma once

// The sidebar layout: one large primary slot for the primary presenter and a
// strip of secondary slots. It follows the active speaker (the previous one
// moves into the strip), honours pinned slots, promotes recent speakers with
// video on a timer and rewinds the strip through the presenters stack.

#include "ViE/PresentersRelay.h"

namespace kvx {
namespace ViE {

class SidebarLayout : public PresentersRelay::Layout {
public:
  typedef PresentersRelay::Participant Participant;
  typedef PresentersRelay::Chain Chain;
  typedef PresentersRelay::ChainItem ChainItem;

  explicit SidebarLayout(PresentersRelay& relay);

  bool setup(bool reinit, unsigned streams, bool discardPrimary, bool force) override;
  void onActiveSpeakerChanged(uint32_t session) override;
  void onParticipantJoined(uint32_t session) override;
  void onParticipantLeft(uint32_t session) override;
  void onParticipantSelected(uint32_t slot, uint32_t session) override;
  bool isParticipantSuitable(uint32_t session) const override;
  bool onTimerEvent(int elapsedMs) override;
  void onRewind(RewindDirection direction, unsigned count) override;
  void onRewindStarted() override;
  void onRewindStopped() override;

  Participant primaryPresenter() const;
  std::vector<Participant> candidates() const;
  void update();
  void updateChain(const Participant& pp, const std::vector<Participant>& candidates);
  void fillChain(const Participant& pp, const std::vector<Participant>& candidates);
  void clearChain();
  void insertPrimary(const Participant& participant, const std::vector<Participant>& candidates,
                     bool rebuild);
  bool insertParticipant(const Participant& participant, bool rebuild);
  Chain buildPresentersChain(const Participant& pp, const std::vector<Participant>& candidates);
  void updatePresentersChain();
  void initChainItems();
  void shiftRewindHead(RewindDirection direction);
  bool hasChainItem(const Participant& participant) const;
  bool hasAvailableSlot() const;
  ChainItem findChainItem(uint32_t session) const;
  void postponeAsSwitching();
  void resetAsSwitching();

  uint32_t activeSpeakerID() const { return m_activeSpeakerID; }
  uint32_t previousSpeakerID() const { return m_previousSpeakerID; }
  int switchTimer() const { return m_switchTimer; }
  int rewindHead() const { return m_rewindHead; }

private:
  // The unpinned secondary slot filled longest ago, or -1.
  int victim() const;
  void publish(const Chain& chain);
  bool slot0Pinned() const { return m_relay.selections().count(0) != 0; }
  uint32_t slot0() const;

  uint32_t m_activeSpeakerID = 0;
  uint32_t m_previousSpeakerID = 0;
  uint32_t m_savedPinnedID = 0;
  int m_switchTimer = 3000;
  PresentersRelay::TopSpeaker m_topSpeaker;
  int m_rewindHead = -1;
  int m_lastRewindDirection = -1;
  bool m_capturing = false;
};

} // namespace ViE
} // namespace kvx
