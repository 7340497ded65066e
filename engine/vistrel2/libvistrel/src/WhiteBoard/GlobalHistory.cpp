/*
 * pushBack and removeItem adjust m_firstVisible along with the list, so that drawOn can skip what
 * a clear covers; items hidden one by one are passed over on the way.
 */
#include "WhiteBoard/GlobalHistory.h"

#include "Log/Log.h"

namespace WhiteBoard {

GlobalHistory::~GlobalHistory() {
  while (Item* i = m_list.first()) {
    m_list.delEntry(i);
    i->release();
  }
}

void GlobalHistory::pushBack(Item* item) {
  item->addRef();
  m_list.addEntry(item);
  if (item->type() == Item::CLEAR) {
    m_firstVisible = nullptr;
    VXLOG(Log::DBG, "Set first visible item to NULL (%p)", static_cast<void*>(item));
  } else if (!m_firstVisible) {
    m_firstVisible = item;
    VXLOG(Log::DBG, "Set Item %p as first visible item", static_cast<void*>(item));
  }
}

void GlobalHistory::removeItem(Item* item) {
  // Must run before delEntry, while item still links to its successor.
  if (item == m_firstVisible) {
    m_firstVisible = next(item);
    VXLOG(Log::DBG, "Move first visible item to %p", static_cast<void*>(m_firstVisible));
  }
  m_list.delEntry(item);
  // With the clear gone, the start moves back to just after the clear before it: in A, clear, B,
  // C, clear it becomes B once the last clear is removed.
  if (item->type() == Item::CLEAR) {
    Item* i = m_list.last();
    Item* earliest = nullptr;
    while (i && i->type() != Item::CLEAR) {
      earliest = i;
      i = prev(i);
    }
    m_firstVisible = earliest;
    VXLOG(Log::DBG, "Change first visible item to %p", static_cast<void*>(m_firstVisible));
  }
  item->release();
}

bool GlobalHistory::removeLast() {
  if (m_list.empty()) return false;
  removeItem(m_list.last());
  return true;
}

void GlobalHistory::drawOn(Painter& painter, const PainterDrawState& state) {
  for (Item* i = m_firstVisible; i; i = next(i))
    if (i->isVisible()) i->drawOn(painter, state);
}

} // namespace WhiteBoard
