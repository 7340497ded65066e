#pragma once

// A clear hides its owner's earlier items, or everything before it when it
// is global. It keeps the arrows it took off the picture, so that an undo
// can give them back; arrows it still holds die with it.

#include "WhiteBoard/Arrow.h"
#include "WhiteBoard/Item.h"

namespace WhiteBoard {

typedef Utils::EDLL<Arrow> ArrowList;

// Moves every arrow of `from` to the end of `to`, in order.
void appendArrows(ArrowList& to, ArrowList& from);
// Deletes every arrow of the list.
void destroyArrows(ArrowList& list);

class Clear : public Item {
public:
  Clear(uint32_t id, uint32_t owner, bool global = false);
  ~Clear() override;

  bool isGlobal() const { return m_global; }
  // Exchanges the saved arrows with `list`.
  void moveArrows(ArrowList& list);
  ArrowList& arrows() { return m_arrows; }

private:
  bool m_global;
  ArrowList m_arrows;
};

} // namespace WhiteBoard
