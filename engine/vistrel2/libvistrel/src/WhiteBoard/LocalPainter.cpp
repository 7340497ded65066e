/*
 * Applies remote users' records and the host's own edits to one picture, and remembers what can be
 * undone. onRemoteData finds or makes the sender's UserHistory, extends its last item or adds a
 * new one, then moves committed forward and queues the history; locked_flushPeerState takes the
 * queued states out again. Paths and global clears join m_global, which drives redrawing, while
 * other clears and arrow items stay in a user's history. onRemoteData, undo and the clears take
 * mutex() themselves; the locked_ helpers do not.
 */
#include "WhiteBoard/LocalPainter.h"

#include "Exception/Exception.h"
#include "Log/Log.h"
#include "WhiteBoard/Arrow.h"
#include "WhiteBoard/ArrowItem.h"
#include "WhiteBoard/Path.h"
#include "WhiteBoard/UndoItem.h"

#include <mutex>

namespace WhiteBoard {

typedef Utils::LockGuard<Utils::Mutex> Lock;

LocalPainter::LocalPainter(uint32_t painterId, uint32_t myUserId, int32_t width, int32_t height,
                           ARGB::Pixel background)
    : Painter(painterId, myUserId, width, height, background, true), m_own(myUserId) {}

// The own history never holds the host's arrow (that is the base's my
// arrow), so nothing is destroyed twice.
LocalPainter::~LocalPainter() {
  for (auto& u : m_users)
    if (Arrow* a = u.second->arrow())
      if (locked_inArrowList(a)) m_arrows.delEntry(a);
}

void LocalPainter::setLimits(const Limits& limits) {
  Lock g(mutex());
  m_limits = limits;
}

void LocalPainter::locked_onNewItemStarted() {
  m_own.push(m_current);
}

// The own history does not keep the host's arrow: it is lent for the sync only, then detached so
// that the two never both own it.
void LocalPainter::locked_onMyArrowUpdated() {
  m_own.attachArrow(m_myArrow);
  m_own.syncArrowItem();
  m_own.detachArrow();
}

bool LocalPainter::flushChangedItem(ItemWriter&) {
  return false;
}

UserHistory* LocalPainter::locked_userHistory(uint32_t userId) const {
  auto it = m_users.find(userId);
  return it == m_users.end() ? nullptr : it->second.get();
}

// The queue is linked through the histories themselves, so the queued flag is what stops one from
// being linked twice and breaking the chain.
void LocalPainter::locked_queue(UserHistory& h) {
  if (h.queued) return;
  h.queued = true;
  h.nextQueued = m_flushHead;
  m_flushHead = &h;
}

void LocalPainter::locked_sheduleFlushAllPeers() {
  for (auto& u : m_users)
    locked_queue(*u.second);
}

uint32_t LocalPainter::locked_flushPeerState(PainterDrawState& state) {
  UserHistory* h = m_flushHead;
  if (!h) return 0;
  m_flushHead = h->nextQueued;
  h->nextQueued = nullptr;
  h->queued = false;
  state = h->committed;
  return h->owner();
}

// Stops at the first item already hidden, as an earlier clear has dealt with the rest: in P,
// clear, Q, clear the second walk hides Q and the first clear, then halts at P.
void LocalPainter::locked_hideBefore(UserHistory&, Item* clear) {
  for (Item* i = UserHistory::prev(clear); i && i->isVisible(); i = UserHistory::prev(i))
    i->setVisible(false);
}

// After the last item (a clear) left the history: the items back to the
// previous clear show again.
void LocalPainter::locked_showBefore(UserHistory& h) {
  for (Item* i = h.last(); i && i->type() != Item::CLEAR; i = UserHistory::prev(i))
    i->setVisible(true);
}

void LocalPainter::locked_applyRecord(Item* item, const void* record, unsigned size,
                                      UserHistory& h) {
  if (size > RecordHeader::kSize) item->loadPayload(record, size);
  // h.committed must still hold the state from before this record, because drawOn uses it to draw
  // only the new part. A clear cannot be drawn that way, so the picture is rebuilt.
  if (item->type() == Item::CLEAR) {
    locked_hideBefore(h, item);
    locked_redrawAll();
  } else
    item->drawOn(*this, h.committed);
}

void LocalPainter::onRemoteData(uint32_t userId, const void* record, unsigned size) {
  Lock g(mutex());
  UserHistory* h = locked_userHistory(userId);
  if (!h) {
    VXLOG(Log::DBG, "Create new WB history for user %u", userId);
    h = new UserHistory(userId);
    m_users[userId].reset(h);
  }
  const RecordHeader hdr = RecordHeader::read(record, size);
  Item* last = h->last();
  if (last && last->id() == hdr.id) {
    if (last->type() != hdr.type) {
      VXLOG(Log::PNC, "WB::LocalPainter::onRemoteData - receive data for item type %u, expected %u",
            unsigned(hdr.type), last->type());
    } else {
      // The version test comes first to keep the unsigned difference from wrapping. With 900
      // steps, version 40 and a record for 60, the check is 900 + 20; it runs before loading, so a
      // refused record leaves the path unchanged.
      if (last->type() == Item::PATH && hdr.version > last->version() &&
          h->stepCount() + (hdr.version - last->version()) > m_limits.maxSteps) {
        VXLOG(Log::WRN, "WB::LocalPainter::onRemoteData - user %u exceeds %llu path steps", userId,
              static_cast<unsigned long long>(m_limits.maxSteps));
        return;
      }
      const uint32_t before = last->version();
      locked_applyRecord(last, record, size, *h);
      if (last->type() == Item::PATH) h->addSteps(int64_t(last->version()) - before);
    }
  } else {
    // An undo passes at the item limit, since it takes an item away.
    if (hdr.type != Item::UNDO && h->itemCount() >= m_limits.maxItems) {
      VXLOG(Log::WRN, "WB::LocalPainter::onRemoteData - user %u exceeds %u items", userId,
            m_limits.maxItems);
      return;
    }
    switch (hdr.type) {
    case Item::UNDO:
      locked_processUndoRequest(record, size, last, *h);
      break;
    case Item::PATH: {
      if (hdr.delta != hdr.version) {
        // Nothing to extend: the start of this path never arrived.
        VXLOG(Log::PNC, "WB::Path receive %u.(%u => %u) but our version is %u", hdr.id,
              hdr.version - hdr.delta, hdr.version, 0u);
        return;
      }
      if (h->stepCount() + hdr.version > m_limits.maxSteps) {
        VXLOG(Log::WRN, "WB::LocalPainter::onRemoteData - user %u exceeds %llu path steps", userId,
              static_cast<unsigned long long>(m_limits.maxSteps));
        return;
      }
      // Loaded before it joins any list, so that a refused record leaves
      // nothing behind.
      RefObj::Ptr<Path> path(new Path(hdr.id, userId, 0, 0, 0, 0), RefCounting::Adopt);
      path->loadPayload(record, size);
      m_global.pushBack(path.get());
      h->push(path.get());
      path->drawOn(*this, h->committed);
      break;
    }
    case Item::CLEAR: {
      RefObj::Ptr<Clear> clear(new Clear(hdr.id, userId), RefCounting::Adopt);
      // The clear takes over the sender's arrow so that an undo can return it; if the clear dies
      // first, the arrow is deleted with it.
      if (Arrow* a = h->detachArrow()) {
        locked_takeArrowOut(a);
        a->forgetBackground();
        clear->arrows().addEntry(a);
      }
      // Pushed to the user's history alone: in m_global, a clear would reset the first visible
      // item and hide everybody's drawing.
      h->push(clear.get());
      locked_applyRecord(clear.get(), record, size, *h);
      break;
    }
    case Item::ARROW:
      locked_processArrowRequest(record, size, *h);
      break;
    default:
      VXLOG(Log::PNC, "WB::LocalPainter::onRemoteData - unsupported item type %u",
            unsigned(hdr.type));
      break;
    }
  }
  // The early returns skip this, so a refused record leaves committed as it was. An undo joins no
  // list, yet committed still advances to its id, so committed need not match the last item.
  locked_queue(*h);
  h->committed = PainterDrawState(hdr.id, hdr.version);
  locked_restoreArrows();
  countChange();
}

void LocalPainter::locked_processArrowRequest(const void* record, unsigned size, UserHistory& h) {
  const ArrowItem::Record r = ArrowItem::read(record, size);
  Arrow* a = h.needArrow();
  locked_takeArrowOut(a);
  if (r.colour == 0) {
    h.destroyArrow(r.id);
    return;
  }
  m_arrows.addEntry(a);
  a->setItemId(r.id);
  a->drawAt(m_graphics, r.x, r.y, r.colour | 0xFF000000u);
  h.syncArrowItem();
}

// Takes ownership of the arrow: it returns to its owner and to m_arrows, or is deleted when the
// host has another arrow by now, the owner is unknown or attachArrow refuses it.
void LocalPainter::locked_giveArrowBack(Arrow* a) {
  bool kept = false;
  if (a->owner() == m_myUserId) {
    if (!m_myArrow) m_myArrow = a, kept = true;
  } else if (UserHistory* u = locked_userHistory(a->owner()))
    kept = u->attachArrow(a);
  if (kept)
    m_arrows.addEntry(a);
  else
    delete a;
}

void LocalPainter::locked_processUndoRequest(const void* record, unsigned size, Item* last,
                                             UserHistory& h) {
  const RecordHeader hdr = RecordHeader::read(record, size);
  const PainterDrawState target = UndoItem::readTarget(record, size);
  VXLOG(Log::DBG, "WB: Receive undo request #%u for item %u.%u", hdr.id, target.id, target.version);
  if (!last) {
    VXLOG(Log::PNC, "WB::LocalPainter::onRemoteData - receive undo for empty history");
    return;
  }
  // Only the exact last state can be undone: a target of 7.12 is refused when the item has reached
  // 7.15.
  if (last->id() != target.id || last->version() != target.version) {
    VXLOG(Log::PNC, "WB: try undo item %u.%u but last item is %u.%u", target.id, target.version,
          last->id(), last->version());
    return;
  }
  // Takes over the history's reference, which keeps the item alive after m_global.removeItem
  // releases its own.
  RefObj::Ptr<Item> item(h.pop(), RefCounting::Adopt);
  if (item->type() == Item::CLEAR) {
    locked_showBefore(h);
    Clear* c = static_cast<Clear*>(item.get());
    if (Arrow* a = c->arrows().first()) {
      c->arrows().delEntry(a);
      if (h.attachArrow(a))
        m_arrows.addEntry(a);
      else
        delete a;
    }
  } else if (item->type() == Item::ARROW) {
    ArrowItem* ai = static_cast<ArrowItem*>(item.get());
    // A coloured record placed or moved the arrow, so undoing it removes the arrow; colour 0
    // recorded a removal, so undoing it looks for the arrow to restore.
    if (ai->colour()) {
      VXLOG(Log::DBG, "WB: remove user arrow by UNDO request ...");
      if (Arrow* a = h.arrow()) {
        locked_takeArrowOut(a);
        h.dropArrowItem();
        h.deleteArrow();
      } else
        VXLOG(Log::DBG, "WB: UNDO arrow item, user arrow not found (possible removed by host)");
    } else {
      VXLOG(Log::DBG, "WB: restore user arrow by UNDO request ...");
      if (Arrow* a = h.restoreArrowFromHistory(item.get())) m_arrows.addEntry(a);
    }
  } else
    m_global.removeItem(item.get());
  locked_redrawAll();
}

bool LocalPainter::undo() {
  Lock g(mutex());
  if (m_drawState != DS_IDLE) {
    VXLOG(Log::FLT, "WB: LocalPainter undo with pending item %u", m_current ? m_current->id() : 0);
    return false;
  }
  RefObj::Ptr<Item> item(m_own.pop(), RefCounting::Adopt);
  if (!item) {
    VXLOG(Log::DBG, "WB: LocalPainter undo with empty history");
    return false;
  }
  VXLOG(Log::DBG, "WB: undo item %u.%u", item->id(), item->version());
  // Wiped here and redrawn in full below with an empty state, because what was painted cannot be
  // taken back pixel by pixel.
  locked_clearImage();
  if (item->type() == Item::CLEAR) {
    Clear* c = static_cast<Clear*>(item.get());
    // Only a global clear is in m_global, and removing it moves the drawing start back. A plain
    // clear hid its owner's items one by one, hence locked_showBefore below.
    if (c->isGlobal()) m_global.removeItem(c);
    while (Arrow* a = c->arrows().first()) {
      c->arrows().delEntry(a);
      locked_giveArrowBack(a);
    }
    if (!c->isGlobal()) locked_showBefore(m_own);
  } else if (item->type() == Item::ARROW) {
    ArrowItem* ai = static_cast<ArrowItem*>(item.get());
    if (ai->colour()) {
      m_own.dropArrowItem();
      locked_deleteMyArrow();
    } else {
      m_own.attachArrow(m_myArrow);
      Arrow* a = m_own.restoreArrowFromHistory(item.get());
      m_own.detachArrow();
      if (a && !m_myArrow) {
        m_myArrow = a;
        m_arrows.addEntry(a);
      }
    }
  } else
    m_global.removeItem(item.get());
  m_global.drawOn(*this, PainterDrawState());
  locked_restoreArrows();
  countChange();
  return true;
}

bool LocalPainter::clearAll() {
  Lock g(mutex());
  locked_resetDrawItem();
  locked_clearImage();
  if (m_global.isVisible() || !m_arrows.empty()) {
    RefObj::Ptr<Clear> clear(new Clear(nextItemId(), m_myUserId, true), RefCounting::Adopt);
    clear->moveArrows(m_arrows);
    // The clear owns the arrows now; a pointer left in m_myArrow or a user history could let one
    // be deleted twice.
    m_myArrow = nullptr;
    for (auto& u : m_users)
      u.second->detachArrow();
    m_own.push(clear.get());
    m_global.pushBack(clear.get());
  }
  locked_restoreArrows();
  countChange();
  return true;
}

bool LocalPainter::clearMy() {
  Lock g(mutex());
  locked_resetDrawItem();
  Item* last = m_own.last();
  // A clear straight after a clear adds nothing, unless the host still has an arrow to take away.
  if ((last && last->type() != Item::CLEAR) || m_myArrow) {
    RefObj::Ptr<Clear> clear(new Clear(nextItemId(), m_myUserId), RefCounting::Adopt);
    if (m_myArrow) {
      locked_takeArrowOut(m_myArrow);
      m_myArrow->forgetBackground();
      clear->arrows().addEntry(m_myArrow);
      m_myArrow = nullptr;
    }
    m_own.push(clear.get());
    locked_hideBefore(m_own, clear.get());
    locked_redrawAll();
    countChange();
    return true;
  }
  VXLOG(Log::DBG, "WhiteBoard::LocalPainter::clearMy() - nothing to clear");
  return false;
}

bool LocalPainter::dellMyArrow() {
  Lock g(mutex());
  if (!m_myArrow) return false;
  m_own.destroyArrow(nextItemId()); // the own history holds no arrow: records only
  locked_deleteMyArrow();
  locked_restoreArrows();
  countChange();
  return true;
}

bool LocalPainter::dellAllArrows() {
  Lock g(mutex());
  if (m_arrows.empty()) return false;
  // Owners drop their pointers before the delete. No item is pushed, so unlike clearAll this
  // leaves nothing for undo to bring back.
  while (Arrow* a = m_arrows.last()) {
    locked_restoreImage(a);
    m_arrows.delEntry(a);
    if (a == m_myArrow)
      m_myArrow = nullptr;
    else if (UserHistory* u = locked_userHistory(a->owner()))
      if (u->arrow() == a) u->detachArrow();
    delete a;
  }
  countChange();
  return true;
}

// info.distance is both the search limit and the result. The comparison is strict, so at equal
// distance the earlier item wins and an item beats an arrow: a path at 6 keeps its owner when an
// arrow is also at 6.
void LocalPainter::locked_resolveDrawInfo(DrawInfo& info) {
  for (Item* i = m_global.firstVisible(); i; i = GlobalHistory::next(i)) {
    if (!i->isVisible()) continue;
    const unsigned d = i->calcDistanceTo(info.x, info.y);
    if (d < info.distance) info.distance = d, info.owner = i->owner();
  }
  for (Arrow* a : m_arrows) {
    const unsigned d = a->calcDistanceTo(info.x, info.y);
    if (d < info.distance) info.distance = d, info.owner = a->owner();
  }
}

} // namespace WhiteBoard
