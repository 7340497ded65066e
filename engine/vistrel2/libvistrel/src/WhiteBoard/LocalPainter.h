#pragma once

// The host's painter: draws the host's own input, applies the item records
// of every participant (one user history each), carries out their undo,
// clear and arrow requests, and queues each participant's committed state
// to be sent back.

#include "WhiteBoard/Painter.h"

#include "Utils/ThreadAnnotations.h"
#include "WhiteBoard/UserHistory.h"

#include <map>
#include <memory>

namespace WhiteBoard {

class LocalPainter : public Painter {
public:
  // What one participant can make the host hold; far above a long
  // session's drawing.
  struct Limits {
    unsigned maxItems = 100000;
    uint64_t maxSteps = 10000000;
  };

  LocalPainter(uint32_t painterId, uint32_t myUserId, int32_t width, int32_t height,
               ARGB::Pixel background);
  ~LocalPainter() override;

  void setLimits(const Limits& limits);

  bool flushChangedItem(ItemWriter& writer) override;
  void onRemoteData(uint32_t userId, const void* records, unsigned size) override;
  bool undo() override;
  bool clearMy() override;
  bool clearAll() override;
  bool dellMyArrow() override;
  bool dellAllArrows() override;

  void locked_resolveDrawInfo(DrawInfo& info) VX_REQUIRES(mutex());
  void locked_sheduleFlushAllPeers() VX_REQUIRES(mutex());
  // The committed state of the user at the head of the flush queue; returns
  // that user's id, 0 when the queue is empty.
  uint32_t locked_flushPeerState(PainterDrawState& state) VX_REQUIRES(mutex());

  UserHistory* locked_userHistory(uint32_t userId) const VX_REQUIRES(mutex());
  UserHistory& ownHistory() { return m_own; }

protected:
  void locked_onNewItemStarted() override VX_REQUIRES(mutex());
  void locked_onMyArrowUpdated() override VX_REQUIRES(mutex());
  void locked_onItemGrown(uint32_t steps) override VX_REQUIRES(mutex()) { m_own.addSteps(steps); }

private:
  void locked_processUndoRequest(const void* record, unsigned size, Item* last,
                                 UserHistory& history) VX_REQUIRES(mutex());
  void locked_processArrowRequest(const void* record, unsigned size, UserHistory& history)
      VX_REQUIRES(mutex());
  void locked_applyRecord(Item* item, const void* record, unsigned size, UserHistory& history)
      VX_REQUIRES(mutex());
  void locked_hideBefore(UserHistory& history, Item* clear) VX_REQUIRES(mutex());
  void locked_showBefore(UserHistory& history) VX_REQUIRES(mutex());
  void locked_queue(UserHistory& history) VX_REQUIRES(mutex());
  // Gives a saved arrow back to its owner when the owner has none; else
  // destroys it.
  void locked_giveArrowBack(Arrow* arrow) VX_REQUIRES(mutex());

  UserHistory m_own;
  std::map<uint32_t, std::unique_ptr<UserHistory>> m_users;
  UserHistory* m_flushHead = nullptr;
  Limits m_limits;
};

} // namespace WhiteBoard
