/*
 * Turns mouse input into drawing on one picture and keeps the history, current item and arrows
 * that the derived painters build on. A press starts a path or places the arrow, moves add steps
 * to the current path, and a release lets go of the path while the history keeps it. Arrows lie
 * over the strokes, so a stroke first lifts the arrows it touches and locked_restoreArrows puts
 * them back afterwards. Derived painters follow these changes through the locked_on hooks, which
 * run with the mutex held.
 */
#include "WhiteBoard/Painter.h"

#include "Log/Log.h"
#include "WhiteBoard/Arrow.h"
#include "WhiteBoard/Path.h"

namespace WhiteBoard {

namespace {
// The participant's eraser shows as translucent white over the shared
// picture; the host's restores the background.
constexpr ARGB::Pixel kParticipantErase = 0xD0FFFFFF;
} // namespace

Painter::Painter(uint32_t painterId, uint32_t myUserId, int32_t width, int32_t height,
                 ARGB::Pixel background, bool host)
    : m_painterId(painterId), m_myUserId(myUserId), m_picture(width, height, background),
      m_graphics(m_picture, host ? background : kParticipantErase), m_host(host) {
  VXLOG(Log::MA1, "WhiteBoard::Painter[%p]::Painter(%u, %i, %i)", static_cast<void*>(this),
        painterId, width, height);
}

Painter::~Painter() {
  VXLOG(Log::MA1, "WhiteBoard::Painter[%p]::~Painter()", static_cast<void*>(this));
  // The arrow leaves the list before it is deleted, because the list is a member and is destroyed
  // only after this body.
  if (m_myArrow && locked_inArrowList(m_myArrow)) m_arrows.delEntry(m_myArrow);
  delete m_myArrow;
  if (m_current) m_current->release();
}

void Painter::setTool(uint32_t tool) {
  Utils::LockGuard<Utils::Mutex> g(mutex());
  m_tool = tool;
}

void Painter::setColor(uint32_t colour) {
  Utils::LockGuard<Utils::Mutex> g(mutex());
  m_color = colour;
}

void Painter::setWidth(uint32_t width) {
  Utils::LockGuard<Utils::Mutex> g(mutex());
  m_width = width;
}

uint32_t Painter::tool() const {
  Utils::LockGuard<Utils::Mutex> g(mutex());
  return m_tool;
}

uint32_t Painter::color() const {
  Utils::LockGuard<Utils::Mutex> g(mutex());
  return m_color;
}

void Painter::locked_setCurrent(Item* adopted) {
  if (m_current) m_current->release();
  m_current = adopted;
}

bool Painter::onMouseDown(int32_t x, int32_t y) {
  Utils::LockGuard<Utils::Mutex> g(mutex());
  if (m_drawState != DS_IDLE) return false;
  if (m_tool == TOOL_PEN || m_tool == TOOL_ERASER) {
    m_drawState = DS_DRAW;
    m_lastX = x, m_lastY = y;
    if (m_current) return false;
    // Colour 0 marks the eraser, and the forced alpha keeps a black pen from being taken for it:
    // 0x000000 becomes 0xFF000000 on the host and 0xE8000000 for a participant.
    const uint32_t colour =
        m_tool == TOOL_ERASER ? 0 : (m_color & 0xFFFFFF) | (m_host ? 0xFF000000u : 0xE8000000u);
    Path* path = new Path(nextItemId(), m_myUserId, x, y, colour, m_width);
    locked_setCurrent(path);
    m_global.pushBack(path);
    locked_onNewItemStarted();
    path->drawOn(*this, PainterDrawState());
    locked_restoreArrows();
    countChange();
    return true;
  }
  if (m_tool == TOOL_ARROW) {
    if (!m_myArrow) m_myArrow = new Arrow(m_myUserId);
    // An arrow already placed is lifted and appended again, which puts it last in the list and so
    // on top. The draw state stays idle, so moves after this press do nothing.
    if (locked_inArrowList(m_myArrow)) locked_takeArrowOut(m_myArrow);
    m_arrows.addEntry(m_myArrow);
    m_myArrow->setItemId(nextItemId());
    m_myArrow->drawAt(m_graphics, x, y,
                      (m_color & 0xFFFFFF) | (m_host ? 0xFF000000u : 0x80000000u));
    locked_onMyArrowUpdated();
    countChange();
    return true;
  }
  return false;
}

bool Painter::onMouseMove(int32_t x, int32_t y) {
  Utils::LockGuard<Utils::Mutex> g(mutex());
  if (m_drawState != DS_DRAW || !m_current) return false;
  // A record carries at most 65535 changes: a longer stroke goes on as a new
  // path from the same point.
  if (m_current->type() == Item::PATH && m_current->version() >= Path::kMaxSteps) {
    // Starting at the last point, the new path is joined to the full one by its first step. Colour
    // and width are read before locked_setCurrent drops this painter's reference to the full path.
    const Path* full = static_cast<const Path*>(m_current);
    Path* path =
        new Path(nextItemId(), m_myUserId, m_lastX, m_lastY, full->colour(), full->width());
    VXLOG(Log::DBG, "New item %u:%u completed", m_current->id(), m_current->version());
    locked_setCurrent(path);
    m_global.pushBack(path);
    locked_onNewItemStarted();
  }
  // Taken after a possible switch to a new path, so the growth is counted from that path's own
  // version.
  const uint32_t before = m_current->version();
  bool changed = m_current->onMouseMove(m_lastX, m_lastY, x, y, this);
  if (m_current->version() != before) locked_onItemGrown(m_current->version() - before);
  if (changed) {
    countChange();
    locked_restoreArrows();
  }
  m_lastX = x, m_lastY = y;
  return changed;
}

void Painter::onMouseUp(int32_t, int32_t) {
  Utils::LockGuard<Utils::Mutex> g(mutex());
  locked_resetDrawItem();
}

void Painter::requestDrawInfo(int32_t x, int32_t y) {
  Utils::LockGuard<Utils::Mutex> g(mutex());
  VXLOG(Log::DBG, "WhiteBoard:: request draw info at %ix%i ...", x, y);
  // One point is kept: a second request made before the first is taken replaces it.
  m_infoX = x, m_infoY = y;
  m_infoRequested = true;
  countChange();
}

void Painter::locked_takeDrawInfoRequest(int32_t& x, int32_t& y) {
  x = m_infoX, y = m_infoY;
  m_infoRequested = false;
}

void Painter::resize(int32_t width, int32_t height) {
  Utils::LockGuard<Utils::Mutex> g(mutex());
  const ARGB::Image& px = m_picture.pixels();
  if (px.width == width && px.height == height) {
    VXLOG(Log::EVT, "WhiteBoard::Painter[%p]::resize(%i, %i) image size unchanged",
          static_cast<void*>(this), width, height);
    return;
  }
  m_picture.create(width, height, m_picture.background());
  // The saved backgrounds belong to the old picture. They are dropped before the history is drawn,
  // or a stroke touching an arrow would put them back on the new one.
  for (Arrow* a : m_arrows)
    a->forgetBackground();
  m_global.drawOn(*this, PainterDrawState());
  locked_restoreArrows();
  countChange();
}

void Painter::locked_clearImage() {
  m_picture.clear();
  for (Arrow* a : m_arrows)
    a->forgetBackground();
}

void Painter::locked_restoreArrows() {
  for (Arrow* a : m_arrows)
    if (!a->isDrawn()) a->drawAt(m_graphics, a->centerX(), a->centerY(), a->color());
}

// Lifts from the top down, because an arrow's saved background may contain parts of the arrows
// below it. With A, B, C in the list, restoring B lifts C, then B, and leaves A drawn.
void Painter::locked_restoreImage(Arrow* arrow) {
  for (Arrow* a = m_arrows.last(); a && a != arrow; a = ArrowList::prev(a))
    a->restoreImage(m_graphics);
  arrow->restoreImage(m_graphics);
}

// The list runs from the bottom up, so the first drawn arrow touched is the lowest, and lifting it
// takes along those above it. Shared edges count: a change ending at x = 10 lifts an arrow
// starting at 10. The caller has to restore the arrows after drawing.
void Painter::locked_onRectChange(const ARGB::NormalizedRect& r) {
  for (Arrow* a : m_arrows) {
    if (!a->isDrawn()) continue;
    const ARGB::NormalizedRect& o = a->rect();
    if (o.x0 <= r.x1 && r.x0 <= o.x1 && o.y0 <= r.y1 && r.y0 <= o.y1) {
      locked_restoreImage(a);
      return;
    }
  }
}

// Ends a stroke only. In DS_UNDO and DS_CLEAR the current item has to stay, as its id is compared
// with the host's commit.
void Painter::locked_resetDrawItem() {
  if (m_drawState != DS_DRAW) return;
  m_drawState = DS_IDLE;
  if (m_current) VXLOG(Log::DBG, "New item %u:%u completed", m_current->id(), m_current->version());
  locked_setCurrent(nullptr);
}

// The first entry has no predecessor, so it is recognised by being the head.
bool Painter::locked_inArrowList(Arrow* a) const {
  return ArrowList::prev(a) || m_arrows.first() == a;
}

void Painter::locked_takeArrowOut(Arrow* a) {
  if (!locked_inArrowList(a)) return;
  // Lifting comes before unlinking: the walk in locked_restoreImage stops at this arrow only while
  // it is in the list, and would otherwise lift the arrows below it too.
  locked_restoreImage(a);
  m_arrows.delEntry(a);
  locked_restoreArrows();
}

void Painter::locked_deleteMyArrow() {
  if (!m_myArrow) return;
  locked_takeArrowOut(m_myArrow);
  delete m_myArrow;
  m_myArrow = nullptr;
}

void Painter::locked_redrawAll() {
  locked_clearImage();
  m_global.drawOn(*this, PainterDrawState());
  locked_restoreArrows();
}

} // namespace WhiteBoard
