/*
 * Keeps one user's items in order, together with the live arrow and the item that stores its
 * state. The list holds one reference per entry, and m_arrowItem and m_pendingRemoval each hold
 * another, so an item can leave the list and still be alive. The Arrow itself is not counted: it
 * is owned through a plain pointer, which attachArrow takes over and detachArrow gives up.
 */
#include "WhiteBoard/UserHistory.h"

#include "Log/Log.h"
#include "WhiteBoard/Arrow.h"
#include "WhiteBoard/ArrowItem.h"
#include "WhiteBoard/Path.h"

namespace WhiteBoard {

UserHistory::UserHistory(uint32_t owner) : m_owner(owner) {}

UserHistory::~UserHistory() {
  while (Item* i = pop())
    i->release();
  delete m_arrow;
  if (m_arrowItem) m_arrowItem->release();
  if (m_pendingRemoval) m_pendingRemoval->release();
}

void UserHistory::push(Item* item) {
  item->addRef();
  m_list.addEntry(item);
  ++m_items;
  // Counts the version as it is now; pop() subtracts the version at that later time, so growth in
  // between has to go through addSteps().
  if (item->type() == Item::PATH) m_steps += item->version();
}

Item* UserHistory::pop() {
  Item* i = m_list.last();
  if (!i) return nullptr;
  m_list.delEntry(i);
  --m_items;
  if (i->type() == Item::PATH) m_steps -= i->version();
  return i;
}

Arrow* UserHistory::needArrow() {
  if (!m_arrow) m_arrow = new Arrow(m_owner);
  return m_arrow;
}

bool UserHistory::attachArrow(Arrow* arrow) {
  // On false the caller still owns its arrow.
  if (m_arrow) return false;
  m_arrow = arrow;
  return true;
}

Arrow* UserHistory::detachArrow() {
  Arrow* a = m_arrow;
  m_arrow = nullptr;
  return a;
}

void UserHistory::deleteArrow() {
  delete m_arrow;
  m_arrow = nullptr;
}

void UserHistory::syncArrowItem() {
  if (m_arrowItem) {
    // A predecessor or the head position tells that the item is linked. Only the list's reference
    // is released here, and push() then puts the item back at the end.
    if (UserItemList::prev(m_arrowItem) || m_list.first() == m_arrowItem) {
      m_list.delEntry(m_arrowItem);
      --m_items;
      m_arrowItem->release();
    }
  } else
    m_arrowItem = new ArrowItem(0, m_owner);
  if (m_arrow) m_arrowItem->loadInfo(*m_arrow);
  push(m_arrowItem);
  if (m_pendingRemoval) {
    if (UserItemList::prev(m_pendingRemoval) || m_list.first() == m_pendingRemoval) {
      m_list.delEntry(m_pendingRemoval);
      --m_items;
      m_pendingRemoval->release();
    }
    m_pendingRemoval->release();
    m_pendingRemoval = nullptr;
  }
}

void UserHistory::destroyArrow(uint32_t id) {
  ArrowItem* removal = new ArrowItem(id, m_owner);
  push(removal); // the list's reference
  // An older removal loses only this reference and stays in the list.
  if (m_pendingRemoval) m_pendingRemoval->release();
  m_pendingRemoval = removal; // the one it was created with
  deleteArrow();
}

void UserHistory::dropArrowItem() {
  if (m_arrowItem) m_arrowItem->release();
  m_arrowItem = nullptr;
}

Arrow* UserHistory::restoreArrowFromHistory(Item* item) {
  if (item && item == m_pendingRemoval) {
    m_pendingRemoval->release();
    m_pendingRemoval = nullptr;
  }
  if (m_arrow) {
    VXLOG(Log::PNC, "WB: UserHistory restoreArrowFromHistory - arrow already exists");
    return nullptr;
  }
  if (!m_arrowItem) {
    VXLOG(Log::PNC, "WB: UserHistory restoreArrowFromHistory - arrow item not found");
    return nullptr;
  }
  m_arrow = new Arrow(m_owner);
  m_arrowItem->saveInfo(*m_arrow);
  return m_arrow;
}

} // namespace WhiteBoard
