/*
 * Carries arrows between lists by unlinking each before adding it elsewhere; destroyArrows also
 * deletes them.
 */
#include "WhiteBoard/Clear.h"

namespace WhiteBoard {

void appendArrows(ArrowList& to, ArrowList& from) {
  while (Arrow* a = from.first()) {
    from.delEntry(a);
    to.addEntry(a);
  }
}

void destroyArrows(ArrowList& list) {
  while (Arrow* a = list.first()) {
    list.delEntry(a);
    delete a;
  }
}

Clear::Clear(uint32_t id, uint32_t owner, bool global) : Item(CLEAR, id, owner), m_global(global) {}

Clear::~Clear() {
  destroyArrows(m_arrows);
}

void Clear::moveArrows(ArrowList& list) {
  // tmp holds the old arrows; without it, appending list would mix both sets.
  ArrowList tmp;
  appendArrows(tmp, m_arrows);
  appendArrows(m_arrows, list);
  appendArrows(list, tmp);
}

} // namespace WhiteBoard
