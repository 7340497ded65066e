#pragma once

// A painter owns one whiteboard picture and turns mouse input and item
// records into drawing. The host's painter (LocalPainter) holds the picture
// everyone sees; a participant's (RemotePainter) holds an overlay of its own
// drawing that the host has not applied yet.
//
// Every public operation takes the picture's mutex; the locked_ ones expect
// the caller to hold it.

#include "Exception/RefObj.h"
#include "WhiteBoard/ARGB.h"
#include "WhiteBoard/Clear.h"
#include "WhiteBoard/GlobalHistory.h"
#include "WhiteBoard/Graphics.h"
#include "WhiteBoard/Image.h"

#include <atomic>
#include <cstdint>

namespace WhiteBoard {

class Arrow;
class ItemWriter;

class Painter : public RefObj {
public:
  enum Tool : uint32_t { TOOL_PEN = 1, TOOL_ERASER = 2, TOOL_ARROW = 3 };
  enum DrawState : uint32_t { DS_IDLE = 0, DS_UNDO = 1, DS_DRAW = 2, DS_CLEAR = 3 };

  struct DrawInfo {
    int32_t x = 0, y = 0;
    uint32_t owner = 0;          // the user whose drawing is nearest
    unsigned distance = 1000000; // callers start here
  };

  Painter(uint32_t painterId, uint32_t myUserId, int32_t width, int32_t height,
          ARGB::Pixel background, bool host);
  ~Painter() override;

  bool onMouseDown(int32_t x, int32_t y);
  bool onMouseMove(int32_t x, int32_t y);
  void onMouseUp(int32_t x, int32_t y);
  void requestDrawInfo(int32_t x, int32_t y);
  void resize(int32_t width, int32_t height);

  virtual bool flushChangedItem(ItemWriter& writer) = 0;
  virtual void onRemoteData(uint32_t userId, const void* records, unsigned size) = 0;
  virtual bool undo() = 0;
  virtual bool clearMy() = 0;
  virtual bool clearAll() = 0;
  virtual bool dellMyArrow() = 0;
  virtual bool dellAllArrows() = 0;

  // Set by the UI.
  void setTool(uint32_t tool);
  void setColor(uint32_t colour);
  void setWidth(uint32_t width);
  uint32_t tool() const { return m_tool; }
  uint32_t color() const { return m_color; }

  uint32_t painterId() const { return m_painterId; }
  uint32_t myUserId() const { return m_myUserId; }
  bool isHost() const { return m_host; }
  uint32_t drawState() const { return m_drawState; }
  uint32_t changeCounter() const { return m_changes.load(std::memory_order_relaxed); }
  std::mutex& mutex() { return m_picture.mutex(); }
  Image& picture() { return m_picture; }
  Graphics& graphics() { return m_graphics; }
  GlobalHistory& globalHistory() { return m_global; }
  ArrowList& arrows() { return m_arrows; }
  Arrow* myArrow() const { return m_myArrow; }
  Item* currentItem() const { return m_current; }
  bool drawInfoRequested() const { return m_infoRequested; }
  void locked_takeDrawInfoRequest(int32_t& x, int32_t& y);

  void locked_clearImage();
  void locked_restoreArrows();
  void locked_restoreImage(Arrow* arrow);
  void locked_onRectChange(const ARGB::NormalizedRect& rect);
  void locked_resetDrawItem();
  void locked_deleteMyArrow();

protected:
  virtual void locked_onNewItemStarted() {}
  virtual void locked_onMyArrowUpdated() {}
  // The current item took `steps` more changes.
  virtual void locked_onItemGrown(uint32_t steps) { (void)steps; }

  bool locked_inArrowList(Arrow* a) const;
  // Lifts the arrow off the picture, takes it out of the list and draws the
  // arrows lifted with it again.
  void locked_takeArrowOut(Arrow* a);
  void locked_redrawAll();
  void countChange() { m_changes.fetch_add(1, std::memory_order_relaxed); }
  // The item's reference moves into the current item.
  void locked_setCurrent(Item* adopted);
  uint32_t nextItemId() { return ++m_itemCounter; }

  uint32_t m_painterId;
  uint32_t m_myUserId;
  Image m_picture;
  Graphics m_graphics;
  GlobalHistory m_global;
  Item* m_current = nullptr; // one reference
  ArrowList m_arrows;
  Arrow* m_myArrow = nullptr; // owned
  int32_t m_infoX = 0, m_infoY = 0;
  bool m_infoRequested = false;
  bool m_host;
  uint32_t m_tool = TOOL_PEN;
  std::atomic<uint32_t> m_drawState{DS_IDLE}; // read by the UI without the lock
  int32_t m_lastX = 0, m_lastY = 0;
  uint32_t m_color = 0xFF000080;
  uint32_t m_width = 4;
  uint32_t m_itemCounter = 0;
  std::atomic<uint32_t> m_changes{0};
};

} // namespace WhiteBoard
