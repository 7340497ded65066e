/*
 * Keeps a participant's own drawing on an overlay until the host has committed it, and sends it as
 * items in history order. m_firstPending marks where sending goes on, m_flushState what was sent
 * last, and m_hostState what the host has committed. Each commit clears the overlay and redraws
 * the history from the host's state onwards. Undo and clear are requests that become the current
 * item and block further drawing until the host commits their id.
 */
#include "WhiteBoard/RemotePainter.h"

#include "Log/Log.h"
#include "WhiteBoard/Arrow.h"
#include "WhiteBoard/ArrowItem.h"
#include "WhiteBoard/ItemWriter.h"
#include "WhiteBoard/UndoItem.h"

#include <mutex>

namespace WhiteBoard {

typedef Utils::LockGuard<Utils::Mutex> Lock;

RemotePainter::RemotePainter(uint32_t painterId, uint32_t myUserId, int32_t width, int32_t height,
                             ARGB::Pixel background)
    : Painter(painterId, myUserId, width, height, background, false) {}

RemotePainter::~RemotePainter() {
  if (m_myArrowItem) m_myArrowItem->release();
  if (m_pendingRemoval) m_pendingRemoval->release();
}

// Runs once the new path is both current and in the history. An older item still waiting stays
// first, so the sending order is kept.
void RemotePainter::locked_onNewItemStarted() {
  if (!m_firstPending) m_firstPending = m_current;
}

void RemotePainter::locked_appendPending(Item* item) {
  m_global.pushBack(item);
  if (!m_firstPending) m_firstPending = item;
}

void RemotePainter::locked_removeItemFromHistory(Item* item) {
  // The marker moves on while the item is still linked, as its successor is read from it.
  if (m_firstPending == item) m_firstPending = GlobalHistory::next(item);
  m_global.removeItem(item);
}

bool RemotePainter::flushChangedItem(ItemWriter& writer) {
  Lock g(mutex());
  for (Item* i = m_firstPending; i; i = GlobalHistory::next(i)) {
    // Writes one item per call, against the state sent last, so that a path sent before can go out
    // with its new steps only.
    if (writer.writeItem(*i, m_flushState)) {
      m_flushState = PainterDrawState(i->id(), i->version());
      VXLOG(Log::DG2, "Send draw state %u.%u to host", i->id(), i->version());
      Item* next = GlobalHistory::next(i);
      // After the last item the marker stays on the current one, which may still grow: a path sent
      // at version 3 is looked at again and continues from there. Without a current item nothing
      // is pending.
      m_firstPending = next ? next : m_current;
      return true;
    }
  }
  m_firstPending = m_current;
  return false;
}

void RemotePainter::onRemoteData(uint32_t userId, const void* records, unsigned size) {
  VXLOG(Log::PNC, "RemotePainter::onRemoteData(%u, %p, %u)", userId, records, size);
}

void RemotePainter::onHostReady(bool ready) {
  Lock g(mutex());
  m_hostReady = ready;
  VXLOG(Log::DBG,
        "WhiteBoard::RemotePainter set host ready to %s (Host State: %u.%u, flush state %u.%u)",
        ready ? "YES" : "NO", m_hostState.id, m_hostState.version, m_flushState.id,
        m_flushState.version);
  // What was sent beyond the host's state has to go out again, so sending falls back to that
  // state. With the host at 7.3 and 9.2 sent, it resumes at item 7 after step 3. Item 7 is
  // included because its later steps may be missing on the host.
  if (ready && m_hostState != m_flushState) {
    m_flushState = m_hostState;
    Item* i = m_global.first();
    // The search relies on ids rising along the history.
    while (i && i->id() < m_hostState.id)
      i = GlobalHistory::next(i);
    m_firstPending = i;
    VXLOG(Log::DBG, "WhiteBoard:: select %p as FPI", static_cast<void*>(i));
  }
}

void RemotePainter::onHostCommited(const PainterDrawState& state) {
  Lock g(mutex());
  // The overlay is emptied first, and the redraw below brings back only what the host's state does
  // not cover. Requests are settled in between, so that an undone item is no longer in the history
  // when it is drawn.
  locked_clearImage();
  m_hostState = state;
  VXLOG(Log::DBG, "Host state commited to %u.%u", state.id, state.version);
  if (m_drawState == DS_UNDO && m_current && state.id == m_current->id()) {
    locked_commitUndoCommad();
    m_drawState = DS_IDLE;
  } else if (m_drawState == DS_CLEAR && m_current && state.id == m_current->id()) {
    VXLOG(Log::DBG, "WhiteBoard::RemotePainter clear item %u was commited by host", state.id);
    m_drawState = DS_IDLE;
    // Only the current reference goes. The clear stays in the history, where a later undo can find
    // it.
    locked_setCurrent(nullptr);
  }
  Arrow* a = m_arrows.first();
  // The host's picture now shows this arrow, so the overlay drops it. It needs no lifting, as the
  // overlay was just cleared, and m_myArrow still holds it.
  if (a && a->itemId() <= m_hostState.id) m_arrows.delEntry(a);
  m_global.drawOn(*this, m_hostState);
  locked_restoreArrows();
  countChange();
}

void RemotePainter::locked_restoreMyArrowFromHistory(Item* item) {
  if (m_myArrow) {
    VXLOG(Log::PNC,
          "WhiteBoard::RemotePainter UNDO for remove arrow request, but my arrow is exists");
  } else if (!m_myArrowItem) {
    VXLOG(Log::PNC, "WhiteBoard::RemotePainter UNDO for remove arrow request, but arrow item not "
                    "found in history");
  } else {
    // m_myArrowItem outlives the arrow when its removal is requested, so the arrow can be rebuilt
    // from it.
    m_myArrow = new Arrow(m_myUserId);
    m_myArrowItem->saveInfo(*m_myArrow);
  }
  if (item && item == m_pendingRemoval) {
    m_pendingRemoval->release();
    m_pendingRemoval = nullptr;
  }
}

// Takes the undo request and then its target off the end of the history: with 4, 5 and request 6
// for item 5, only 4 remains. If the request is not last, nothing is changed; if the item before
// it is not the target, only the request is gone.
void RemotePainter::locked_commitUndoCommad() {
  if (m_global.empty()) {
    VXLOG(Log::PNC, "WhiteBoard::RemotePainter fail commit undo, history is empty !");
    return;
  }
  Item* last = m_global.last();
  if (last != m_current) {
    VXLOG(Log::PNC,
          "WhiteBoard::RemotePainter fail commit undo, last history item is %u, current is %u",
          last->id(), m_current ? m_current->id() : 0);
    return;
  }
  const UndoItem* undo = static_cast<const UndoItem*>(m_current);
  // Read now, because the request's references are dropped next.
  const uint32_t target = undo->target();
  locked_removeItemFromHistory(last);
  locked_setCurrent(nullptr);
  if (m_global.empty()) {
    VXLOG(Log::PNC, "WhiteBoard::RemotePainter fail commit undo, history is empty before undo!");
    return;
  }
  last = m_global.last();
  if (last->id() != target) {
    VXLOG(Log::PNC, "WhiteBoard::RemotePainter try undo item %u but have %u", target, last->id());
    return;
  }
  if (last->type() == Item::CLEAR) {
    Clear* c = static_cast<Clear*>(last);
    if (Arrow* a = c->arrows().first()) {
      // The arrow goes back only if none was placed since the clear; otherwise it stays with the
      // clear item. It is unlinked first so that it has a single owner.
      if (!m_myArrow) {
        c->arrows().delEntry(a);
        m_myArrow = a;
      }
    }
  } else if (last->type() == Item::ARROW) {
    ArrowItem* ai = static_cast<ArrowItem*>(last);
    // A colour marks a placed arrow, whose undo deletes it. An arrow item without one is a removal
    // request, whose undo brings the arrow back.
    if (ai->colour()) {
      locked_deleteMyArrow();
      if (m_myArrowItem) m_myArrowItem->release();
      m_myArrowItem = nullptr;
    } else
      locked_restoreMyArrowFromHistory(last);
  }
  VXLOG(Log::DBG, "Remove last item %u.%u from history ...", last->id(), last->version());
  locked_removeItemFromHistory(last);
}

bool RemotePainter::undo() {
  Lock g(mutex());
  if (m_drawState != DS_IDLE) {
    VXLOG(Log::FLT, "WB: undo with pending item %u", m_current ? m_current->id() : 0);
    return false;
  }
  Item* last = m_global.last();
  if (!last) {
    VXLOG(Log::DBG, "WhiteBoard::RemotePainter undo on empty history");
    return false;
  }
  VXLOG(Log::DBG, "WhiteBoard::RemotePainter generate undo request for item %u.%u as removed ...",
        last->id(), last->version());
  // Nothing is removed yet: the item leaves the history when the host commits the request's id,
  // and until then another undo is refused.
  m_drawState = DS_UNDO;
  UndoItem* u = new UndoItem(nextItemId(), m_myUserId, last->id(), last->version());
  locked_setCurrent(u);
  locked_appendPending(u);
  countChange();
  return true;
}

bool RemotePainter::clearMy() {
  Lock g(mutex());
  if (m_drawState != DS_IDLE) return false;
  Item* last = m_global.last();
  // There must be something to clear: an item after the last clear, or my arrow. A second clear in
  // a row is refused.
  if (!((last && last->type() != Item::CLEAR) || m_myArrow)) return false;
  const uint32_t id = nextItemId();
  VXLOG(Log::DBG, "Generate clear request as item %u.%u ...", id, 0u);
  Clear* c = new Clear(id, m_myUserId);
  locked_clearImage();
  // My arrow may already be off the overlay (the host shows it): it goes
  // into the clear either way.
  if (m_myArrow && !locked_inArrowList(m_myArrow)) m_arrows.addEntry(m_myArrow);
  // An arrow just added was not in the list when the image was cleared, so its background has to
  // be dropped here.
  for (Arrow* a : m_arrows)
    a->forgetBackground();
  // The arrows now belong to the clear item, which is why m_myArrow is reset without a delete.
  c->moveArrows(m_arrows);
  m_myArrow = nullptr;
  locked_setCurrent(c);
  locked_appendPending(c);
  m_global.drawOn(*this, m_hostState);
  countChange();
  m_drawState = DS_CLEAR;
  return true;
}

bool RemotePainter::clearAll() {
  VXLOG(Log::PNC, "WhiteBoard::RemotePainter::clearAll() - not supported");
  return false;
}

bool RemotePainter::dellAllArrows() {
  VXLOG(Log::PNC, "WhiteBoard::RemotePainter::dellAllArrows() - not supported");
  return false;
}

bool RemotePainter::dellMyArrow() {
  Lock g(mutex());
  if (!m_myArrow) {
    VXLOG(Log::FLT, "WhiteBoard::RemotePainter::dellMyArrow() arrow not found");
    return false;
  }
  if (m_pendingRemoval) {
    VXLOG(Log::PNC, "WhiteBoard::RemotePainter::dellMyArrow() del arrow request already present");
    return false;
  }
  // The request stays held after sending, until a new arrow is placed or the removal is undone.
  m_pendingRemoval = new ArrowItem(nextItemId(), m_myUserId);
  locked_appendPending(m_pendingRemoval);
  locked_deleteMyArrow();
  countChange();
  return true;
}

// One item serves every placement of my arrow. It is taken from its old place, filled from the
// arrow and appended again, so the history holds the latest placement only and sends it after
// older work.
void RemotePainter::locked_onMyArrowUpdated() {
  if (m_myArrowItem) {
    if (GlobalHistory::prev(m_myArrowItem) || m_global.first() == m_myArrowItem)
      locked_removeItemFromHistory(m_myArrowItem);
  } else
    m_myArrowItem = new ArrowItem(0, m_myUserId);
  m_myArrowItem->loadInfo(*m_myArrow);
  locked_appendPending(m_myArrowItem);
  // A new arrow replaces an earlier removal request, which is withdrawn so that a later undo does
  // not meet it.
  if (m_pendingRemoval) {
    if (GlobalHistory::prev(m_pendingRemoval) || m_global.first() == m_pendingRemoval)
      locked_removeItemFromHistory(m_pendingRemoval);
    m_pendingRemoval->release();
    m_pendingRemoval = nullptr;
  }
}

} // namespace WhiteBoard
