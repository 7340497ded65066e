#pragma once

// Every item of a painter in drawing order, one reference each, and the
// first item that is visible: none when the list is empty or ends with a
// global clear. Drawing starts there.

#include "WhiteBoard/Item.h"

namespace WhiteBoard {

class GlobalHistory {
public:
  GlobalHistory() = default;
  ~GlobalHistory();
  GlobalHistory(const GlobalHistory&) = delete;
  GlobalHistory& operator=(const GlobalHistory&) = delete;

  void pushBack(Item* item);
  void removeItem(Item* item);
  bool removeLast();
  void drawOn(Painter& painter, const PainterDrawState& state);
  bool isVisible() const { return m_firstVisible != nullptr; }

  Item* first() const { return m_list.first(); }
  Item* last() const { return m_list.last(); }
  Item* firstVisible() const { return m_firstVisible; }
  bool empty() const { return m_list.empty(); }
  static Item* next(Item* i) { return GlobalItemList::next(i); }
  static Item* prev(Item* i) { return GlobalItemList::prev(i); }

private:
  GlobalItemList m_list;
  Item* m_firstVisible = nullptr;
};

} // namespace WhiteBoard
