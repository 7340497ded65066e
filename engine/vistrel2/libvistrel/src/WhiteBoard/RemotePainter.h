#pragma once

// A participant's painter: its picture is an overlay with the participant's
// own drawing that the host has not applied yet. It sends its items to the
// host as records and drops them from the overlay as the host commits them.

#include "WhiteBoard/Painter.h"

#include "Utils/ThreadAnnotations.h"

namespace WhiteBoard {

class ArrowItem;

class RemotePainter : public Painter {
public:
  RemotePainter(uint32_t painterId, uint32_t myUserId, int32_t width, int32_t height,
                ARGB::Pixel background);
  ~RemotePainter() override;

  bool flushChangedItem(ItemWriter& writer) override;
  void onRemoteData(uint32_t userId, const void* records, unsigned size) override;
  bool undo() override;
  bool clearMy() override;
  bool clearAll() override;
  bool dellMyArrow() override;
  bool dellAllArrows() override;

  void onHostReady(bool ready);
  void onHostCommited(const PainterDrawState& state);

  void locked_removeItemFromHistory(Item* item) VX_REQUIRES(mutex());
  PainterDrawState flushState() const { return m_flushState; }
  PainterDrawState hostState() const { return m_hostState; }
  bool isHostReady() const { return m_hostReady; }
  Item* firstPendingItem() const { return m_firstPending; }

protected:
  void locked_onNewItemStarted() override VX_REQUIRES(mutex());
  void locked_onMyArrowUpdated() override VX_REQUIRES(mutex());

private:
  void locked_commitUndoCommad() VX_REQUIRES(mutex());
  void locked_restoreMyArrowFromHistory(Item* item) VX_REQUIRES(mutex());
  void locked_appendPending(Item* item) VX_REQUIRES(mutex());

  PainterDrawState m_flushState;
  PainterDrawState m_hostState;
  bool m_hostReady = false;
  Item* m_firstPending = nullptr;        // in the global history
  ArrowItem* m_myArrowItem = nullptr;    // one reference
  ArrowItem* m_pendingRemoval = nullptr; // one reference
};

} // namespace WhiteBoard
