#pragma once

// A painter owns one whiteboard picture and turns mouse input and item
// records into drawing. The host's painter (LocalPainter) holds the picture
// everyone sees; a participant's (RemotePainter) holds an overlay of its own
// drawing that the host has not applied yet.
//
// Every public operation takes the picture's mutex; the locked_ ones expect
// the caller to hold it. The picture and its graphics are drawn on under it
// too, by the items that the painter hands itself to; the analysis cannot
// follow those references, so the two stay unannotated.

#include "Exception/RefObj.h"
#include "WhiteBoard/ARGB.h"
#include "WhiteBoard/Clear.h"
#include "WhiteBoard/GlobalHistory.h"
#include "WhiteBoard/Graphics.h"
#include "WhiteBoard/Image.h"

#include "Utils/ThreadAnnotations.h"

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

  bool onMouseDown(int32_t x, int32_t y) VX_EXCLUDES(mutex());
  bool onMouseMove(int32_t x, int32_t y) VX_EXCLUDES(mutex());
  void onMouseUp(int32_t x, int32_t y) VX_EXCLUDES(mutex());
  void requestDrawInfo(int32_t x, int32_t y) VX_EXCLUDES(mutex());
  void resize(int32_t width, int32_t height) VX_EXCLUDES(mutex());

  virtual bool flushChangedItem(ItemWriter& writer) = 0;
  virtual void onRemoteData(uint32_t userId, const void* records, unsigned size) = 0;
  virtual bool undo() = 0;
  virtual bool clearMy() = 0;
  virtual bool clearAll() = 0;
  virtual bool dellMyArrow() = 0;
  virtual bool dellAllArrows() = 0;

  // Set by the UI.
  void setTool(uint32_t tool) VX_EXCLUDES(mutex());
  void setColor(uint32_t colour) VX_EXCLUDES(mutex());
  void setWidth(uint32_t width) VX_EXCLUDES(mutex());
  uint32_t tool() const VX_EXCLUDES(mutex());
  uint32_t color() const VX_EXCLUDES(mutex());

  uint32_t painterId() const { return m_painterId; }
  uint32_t myUserId() const { return m_myUserId; }
  bool isHost() const { return m_host; }
  uint32_t drawState() const { return m_drawState; }
  uint32_t changeCounter() const { return m_changes.load(std::memory_order_relaxed); }
  Utils::Mutex& mutex() const VX_RETURN_CAPABILITY(m_picture.mutex()) { return m_picture.mutex(); }
  Image& picture() { return m_picture; }
  Graphics& graphics() { return m_graphics; }
  GlobalHistory& globalHistory() VX_REQUIRES(mutex()) { return m_global; }
  ArrowList& arrows() VX_REQUIRES(mutex()) { return m_arrows; }
  Arrow* myArrow() const VX_REQUIRES(mutex()) { return m_myArrow; }
  Item* currentItem() const VX_REQUIRES(mutex()) { return m_current; }
  bool drawInfoRequested() const VX_REQUIRES(mutex()) { return m_infoRequested; }
  void locked_takeDrawInfoRequest(int32_t& x, int32_t& y) VX_REQUIRES(mutex());

  void locked_clearImage() VX_REQUIRES(mutex());
  void locked_restoreArrows() VX_REQUIRES(mutex());
  void locked_restoreImage(Arrow* arrow) VX_REQUIRES(mutex());
  void locked_onRectChange(const ARGB::NormalizedRect& rect) VX_REQUIRES(mutex());
  void locked_resetDrawItem() VX_REQUIRES(mutex());
  void locked_deleteMyArrow() VX_REQUIRES(mutex());

protected:
  virtual void locked_onNewItemStarted() VX_REQUIRES(mutex()) {}
  virtual void locked_onMyArrowUpdated() VX_REQUIRES(mutex()) {}
  // The current item took `steps` more changes.
  virtual void locked_onItemGrown(uint32_t steps) VX_REQUIRES(mutex()) { (void)steps; }

  bool locked_inArrowList(Arrow* a) const VX_REQUIRES(mutex());
  // Lifts the arrow off the picture, takes it out of the list and draws the
  // arrows lifted with it again.
  void locked_takeArrowOut(Arrow* a) VX_REQUIRES(mutex());
  void locked_redrawAll() VX_REQUIRES(mutex());
  void countChange() { m_changes.fetch_add(1, std::memory_order_relaxed); }
  // The item's reference moves into the current item.
  void locked_setCurrent(Item* adopted) VX_REQUIRES(mutex());
  uint32_t nextItemId() VX_REQUIRES(mutex()) { return ++m_itemCounter; }

  uint32_t m_painterId;
  uint32_t m_myUserId;
  mutable Image m_picture;
  Graphics m_graphics;
  GlobalHistory m_global VX_GUARDED_BY(mutex());
  Item* m_current VX_GUARDED_BY(mutex()) = nullptr; // one reference
  ArrowList m_arrows VX_GUARDED_BY(mutex());
  Arrow* m_myArrow VX_GUARDED_BY(mutex()) = nullptr; // owned
  int32_t m_infoX VX_GUARDED_BY(mutex()) = 0;
  int32_t m_infoY VX_GUARDED_BY(mutex()) = 0;
  bool m_infoRequested VX_GUARDED_BY(mutex()) = false;
  bool m_host;
  uint32_t m_tool VX_GUARDED_BY(mutex()) = TOOL_PEN;
  std::atomic<uint32_t> m_drawState{DS_IDLE}; // read by the UI without the lock
  int32_t m_lastX VX_GUARDED_BY(mutex()) = 0;
  int32_t m_lastY VX_GUARDED_BY(mutex()) = 0;
  uint32_t m_color VX_GUARDED_BY(mutex()) = 0xFF000080;
  uint32_t m_width VX_GUARDED_BY(mutex()) = 4;
  uint32_t m_itemCounter VX_GUARDED_BY(mutex()) = 0;
  std::atomic<uint32_t> m_changes{0};
};

} // namespace WhiteBoard
