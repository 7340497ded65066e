#pragma once

// One user's items on the host (one reference each), the state up to which
// the host applied that user's records, the user's arrow and the item that
// records where it is, and the links of the painter's flush queue.

#include "WhiteBoard/Item.h"

namespace WhiteBoard {

class Arrow;
class ArrowItem;

class UserHistory {
public:
  explicit UserHistory(uint32_t owner);
  ~UserHistory();
  UserHistory(const UserHistory&) = delete;
  UserHistory& operator=(const UserHistory&) = delete;

  uint32_t owner() const { return m_owner; }

  void push(Item* item);
  // Unlinks the last item; the caller owns its reference. Null when empty.
  Item* pop();
  Item* last() const { return m_list.last(); }
  Item* first() const { return m_list.first(); }
  static Item* prev(Item* i) { return UserItemList::prev(i); }
  static Item* next(Item* i) { return UserItemList::next(i); }

  // Bounds of what one user can make the host hold.
  unsigned itemCount() const { return m_items; }
  uint64_t stepCount() const { return m_steps; }
  void addSteps(int64_t n) { m_steps += n; }

  Arrow* arrow() const { return m_arrow; }
  Arrow* needArrow();
  bool attachArrow(Arrow* arrow);
  // Gives the arrow up without destroying it.
  Arrow* detachArrow();
  // Destroys the arrow without recording its removal.
  void deleteArrow();
  void syncArrowItem();
  void destroyArrow(uint32_t id);
  void dropArrowItem();
  Arrow* restoreArrowFromHistory(Item* item);
  ArrowItem* arrowItem() const { return m_arrowItem; }
  ArrowItem* pendingRemoval() const { return m_pendingRemoval; }

  PainterDrawState committed;
  UserHistory* nextQueued = nullptr;
  bool queued = false;

private:
  uint32_t m_owner;
  UserItemList m_list;
  unsigned m_items = 0;
  uint64_t m_steps = 0;
  Arrow* m_arrow = nullptr;
  ArrowItem* m_arrowItem = nullptr;      // one reference
  ArrowItem* m_pendingRemoval = nullptr; // one reference
};

} // namespace WhiteBoard
