/*
 * Receives what participants send about the whiteboard and sends out everything they need to
 * follow the host's picture. Incoming records are drained into the local painter or answered with
 * a raw record, while the painter id, stream attributes and per-user draw states leave as keyed
 * records through sendKeyed. Painter changes go through app_createPainter, which retires the old
 * id before it announces a new one. Attributes are also stored, so app_attachKVXStream can repeat
 * them on a newly bound stream. AWBHostStream has no screen: its flush loads the painter's
 * picture, sends the draw states and then lets the encoder flush.
 */
#include "Vistrel/AHostStream.h"

#include "DP/DataImpl.h"
#include "DP/KVXStream.h"
#include "Log/Log.h"
#include "Vistrel/AClient.h"
#include "WhiteBoard/LocalPainter.h"

#include <cstring>
#include <ctime>

namespace Vistrel {

namespace {

// The first pair are the types of the records participants send; the second pair is the first word
// of the raw records sent back to them.
const uint32_t kRDataItem = 1;
const uint32_t kRDataDrawInfo = 2;
const uint32_t kRawAppData = 1;
const uint32_t kRawDrawInfo = 2;

uint32_t unixTime() {
  return static_cast<uint32_t>(std::time(nullptr));
}

} // namespace

AHostStream::AHostStream(AClient* client, const char* streamName) : ADPStream(client) {
  isHost = true;
  name = streamName ? streamName : "";
}

AHostStream::~AHostStream() = default;

WhiteBoard::LocalPainter* AHostStream::localPainter() const {
  return static_cast<WhiteBoard::LocalPainter*>(painter());
}

void AHostStream::app_onWhiteBoardImageChanged() {}

void AHostStream::app_processRData() {
  if (!m_appKvxStream) return;
  WhiteBoard::LocalPainter* p = localPainter();
  if (!p) {
    VXLOG(Log::PNC, "Vistrel::RData received but white board not configured");
    return;
  }
  bool changed = false;
  while (DP::Data* next = m_appKvxStream->nextRData()) {
    // Adopt takes over the reference that came with the record, so each way out of the loop body,
    // the early continues included, gives it back.
    RefObj::Ptr<DP::Data> record(next, RefCounting::Adopt);
    // The user is the one the sending node maps to: what the record says of
    // itself is only checked against it, so nobody draws as another user.
    const uint32_t node = record->senderDid();
    const uint32_t user = client() ? client()->nodeToSessionShared(node) : 0;
    if (user == 0) {
      VXLOG(Log::WRN, "Vistrel:: drop RData from node %u: it maps to no user", node);
      continue;
    }
    if (record->sid() != user) {
      VXLOG(Log::WRN, "Vistrel:: drop RData from node %u: sent as user %u, the node is user %u",
            node, record->sid(), user);
      continue;
    }
    handleRecord("Vistrel::AHostStream::app_processRData()", [&] {
      const uint32_t type = record->rdataType();
      const uint8_t* bytes = static_cast<const uint8_t*>(record->data());
      const uint32_t size = record->size();
      if (type == kRDataItem) {
        p->onRemoteData(user, bytes, size);
        changed = true;
      } else if (type == kRDataDrawInfo) {
        // A request is two 4-byte coordinates. The return below leaves only the lambda, so the
        // loop goes on with the next record.
        if (size < 8) {
          VXLOG(Log::PNC, "Vistrel:: too small bytes for draw info request packet: %u", size);
          return;
        }
        WhiteBoard::Painter::DrawInfo info;
        std::memcpy(&info.x, bytes, 4);
        std::memcpy(&info.y, bytes + 4, 4);
        VXLOG(Log::DBG, "Vistrel:: process draw info request from %u at %ix%i ...", user, info.x,
              info.y);
        // The answer starts as this session at distance 1000000, and that is what goes out if
        // locked_resolveDrawInfo leaves the two fields alone.
        info.owner = mySessionId;
        info.distance = 1000000;
        {
          // The painter's mutex covers only the lookup; logging and sending happen after it is
          // released.
          Utils::LockGuard<Utils::Mutex> lock(p->mutex());
          p->locked_resolveDrawInfo(info);
        }
        VXLOG(Log::DBG, "Vistrel:: draw info received as %u distance %u", info.owner,
              info.distance);
        // Five words, 20 bytes: kind, x, y, owner, distance. The participant reads them at offsets
        // 0, 4, 8, 12 and 16 and refuses anything shorter. The requester is not named; the
        // coordinates are all that ties an answer to its request.
        uint32_t answer[5] = {kRawDrawInfo, static_cast<uint32_t>(info.x),
                              static_cast<uint32_t>(info.y), info.owner, info.distance};
        m_appKvxStream->putRaw(answer, sizeof(answer));
      } else {
        VXLOG(Log::PNC, "Vistrel:: Ignore RData type %u", type);
      }
    });
  }
  // One notification for the whole batch, however many items were drawn.
  if (changed) app_onWhiteBoardImageChanged();
}

// Two id values are commands. With painterId at 500, 0xFFFFFFFF moves on to 501, 0xFFFFFFFE keeps
// 500, and 7 is taken as it is. If painterId is 0, both commands start from the current Unix time
// in seconds. An id of 0 asks for no painter.
void AHostStream::app_requestPainter(uint32_t id) {
  if (id == 0xFFFFFFFFu) {
    painterId = painterId != 0 ? painterId + 1 : unixTime();
    VXLOG(Log::DBG, "Vistrel::AHostStream[%p] generate new painter ID %u", static_cast<void*>(this),
          painterId);
  } else if (id == 0xFFFFFFFEu) {
    if (painterId != 0) {
      VXLOG(Log::DBG, "Vistrel::AHostStream[%p] RE request painter ID %u", static_cast<void*>(this),
            painterId);
    } else {
      painterId = unixTime();
      VXLOG(Log::DBG, "Vistrel::AHostStream[%p] generate new painter ID %u",
            static_cast<void*>(this), painterId);
    }
  } else {
    painterId = id;
    VXLOG(Log::DBG, "Vistrel::AHostStream[%p] request painter ID %u", static_cast<void*>(this), id);
  }
  WhiteBoard::LocalPainter* p = localPainter();
  // A painter with another id is reset through id 0 first, which also tells a bound stream that
  // the old id is over, before app_fixUpPainter builds the requested one at the size the subclass
  // knows.
  if (p && p->painterId() != painterId) {
    VXLOG(Log::DBG, "Vistrel::AHostStream[%p] reset painter ID %u (requested: %u)",
          static_cast<void*>(this), p->painterId(), painterId);
    // The reset clears painterId; the requested one is what fixUp creates.
    const uint32_t requested = painterId;
    app_createPainter(0, 0, 0, 0);
    painterId = requested;
  }
  app_fixUpPainter();
}

void AHostStream::app_createPainter(uint32_t id, int32_t width, int32_t height, uint32_t fill) {
  WhiteBoard::LocalPainter* old = localPainter();
  // The id stays the same, as on a resize, so subscribers need no new announcement and the users'
  // draw states stay valid.
  if (old && old->painterId() == id) {
    painterId = id;
    ADPStream::app_createPainter(id, width, height, fill);
    return;
  }
  const bool hadPainter = old != nullptr;
  bool zeroAnnounced = false;
  if (old && m_appKvxStream) {
    VXLOG(Log::DBG, "WhiteBoard::AHostStream[%p] drop old painter %u, reset all user states",
          static_cast<void*>(this), old->painterId());
    // Subscribers learn that the old painter is gone before the reset states arrive.
    sendPainterId(0);
    zeroAnnounced = true;
    // The guard ends with this block, before the base call below can replace the painter whose
    // mutex it holds.
    Utils::LockGuard<Utils::Mutex> lock(old->mutex());
    old->locked_sheduleFlushAllPeers();
    locked_sendAllDrawStates(old, "WhiteBoard::AHostStream");
  }
  painterId = id;
  ADPStream::app_createPainter(id, width, height, fill);
  // Going from painter 500 to 501 sends 0, the states, then 501. Going from 500 to 0 has already
  // sent its 0 above, so it is not repeated. With no old painter, id 0 sends nothing and 501 is
  // sent once.
  if (m_appKvxStream && (hadPainter || id != 0) && !(id == 0 && zeroAnnounced)) sendPainterId(id);
}

void AHostStream::app_attachKVXStream(DP::KVXStream* kvx) {
  VXLOG(Log::DBG, "Vistrel::AHostStream[%p]::app_attachKVXStream(%p)", static_cast<void*>(this),
        static_cast<void*>(kvx));
  // Compared before the base call binds the new stream. Attaching the same stream again, or null,
  // repeats no keyed records.
  const bool fresh = kvx && kvx != m_appKvxStream;
  ADPStream::app_attachKVXStream(kvx);
  if (fresh) {
    for (const auto& attr : m_streamAttrs)
      sendKeyed(attr.first, attr.second.data(), static_cast<uint32_t>(attr.second.size()));
    // A new stream knows nothing of the painter, so it gets the id first and then the state of
    // every user, not only of those with recent changes.
    if (WhiteBoard::LocalPainter* p = localPainter()) {
      sendPainterId(p->painterId());
      Utils::LockGuard<Utils::Mutex> lock(p->mutex());
      p->locked_sheduleFlushAllPeers();
      locked_sendAllDrawStates(p, "WhiteBoard::AHostStream");
    }
  }
  // Set on each attach, so the encoder lets go of the old stream when kvx is null. A bound stream
  // then gets the last encoded frame without waiting for the picture to change.
  m_encoder.stream = m_appKvxStream;
  if (m_appKvxStream && m_encoder.hasEncoder()) m_encoder.resendEncededFrame();
}

void AHostStream::app_setStreamAttr(uint32_t key, const void* data, uint32_t size) {
  if (key >= kPainterKey) {
    VXLOG(Log::PNC, "Vistrel::AHostStream[%p] attribute key 0x%08X is reserved",
          static_cast<void*>(this), key);
    return;
  }
  // This copy outlives the caller's buffer and is what app_attachKVXStream sends later; a second
  // call with the same key replaces it.
  std::vector<uint8_t>& attr = m_streamAttrs[key];
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  attr.assign(bytes, bytes + size);
  if (m_appKvxStream) sendKeyed(key, attr.data(), size);
}

void AHostStream::app_processDrawInfoRequestAndUnlockPainter(
    WhiteBoard::LocalPainter* p, Utils::UniqueLock<Utils::Mutex>& lock) {
  if (!p->drawInfoRequested()) {
    lock.unlock();
    return;
  }
  WhiteBoard::Painter::DrawInfo info;
  p->locked_takeDrawInfoRequest(info.x, info.y);
  info.owner = mySessionId;
  info.distance = 1000000;
  p->locked_resolveDrawInfo(info);
  // Unlocked before the callback, so an override may take the painter's mutex itself.
  lock.unlock();
  app_onDrawInfoResolved(info);
}

void AHostStream::app_sendAppData(const void* data, uint32_t size) {
  if (!m_appKvxStream) return;
  std::vector<uint8_t> record(4 + size);
  std::memcpy(record.data(), &kRawAppData, 4);
  // With size 0 the record is the leading word alone, and data may then be null.
  if (size) std::memcpy(record.data() + 4, data, size);
  m_appKvxStream->putRaw(record.data(), static_cast<unsigned>(record.size()));
}

void AHostStream::app_sendCursors(const void* data, uint32_t size) {
  if (m_appKvxStream) m_appKvxStream->setCursors(data, size);
}

// A participant finds the key in the last four bytes of the record, after the data. Without a
// stream the call does nothing, so whoever needs the value later must keep it.
void AHostStream::sendKeyed(uint32_t key, const void* data, uint32_t size) {
  if (m_appKvxStream) m_appKvxStream->putSingleRaw(data, size, key);
}

void AHostStream::sendPainterId(uint32_t id) {
  sendKeyed(kPainterKey, &id, 4);
}

// User 5 goes out under key 0x80000005 with two words, id and version. The loops that supply users
// stop at 0, so such a record does not fall on kPainterKey itself.
void AHostStream::sendDrawState(uint32_t user, const WhiteBoard::PainterDrawState& state) {
  const uint32_t payload[2] = {state.id, state.version};
  sendKeyed(kPainterKey | user, payload, sizeof(payload));
}

void AHostStream::locked_sendAllDrawStates(WhiteBoard::LocalPainter* p, const char* who) {
  WhiteBoard::PainterDrawState state;
  // Each call yields one user with a state to send and fills in state; 0 means none are left.
  while (const uint32_t user = p->locked_flushPeerState(state)) {
    sendDrawState(user, state);
    VXLOG(Log::DBG, "%s[%p] set draw state for user %u to %u.%u", who, static_cast<void*>(this),
          user, state.id, state.version);
  }
}

// AWBHostStream

AWBHostStream::AWBHostStream(AClient* client, const char* streamName, uint32_t id, int32_t width,
                             int32_t height)
    : AHostStream(client, streamName), wbWidth(width), wbHeight(height) {
  m_flushedChangeCount.store(0xFFFFFFFFu); // the first flush always runs
  painterId = id;
  AHostStream::app_createPainter(id, width, height, 0xFFFFFFFFu);
}

void AWBHostStream::app_fixUpPainter() {
  app_createPainter(painterId, wbWidth, wbHeight, 0xFFFFFFFFu);
}

void AWBHostStream::app_createPainter(uint32_t id, int32_t width, int32_t height, uint32_t fill) {
  AHostStream::app_createPainter(id, width, height, fill);
  // A reset comes with id 0 and size 0x0, and storing that would lose the board's size. For an
  // 800x600 board, app_requestPainter with a new id first resets through here, and
  // app_fixUpPainter then still finds 800x600.
  if (id != 0) {
    wbWidth = width;
    wbHeight = height;
  }
}

void AWBHostStream::app_flushPaint() {
  WhiteBoard::LocalPainter* p = localPainter();
  if (!p || !m_appKvxStream) {
    VXLOG(Log::DBG, "Vistrel::AWBHostStream::app_flushPaint painter or KVX stream is NULL (%p, %p)",
          static_cast<void*>(p), static_cast<void*>(m_appKvxStream));
    // Cleared on this way out too, or the flag would stay set after a flush that did nothing.
    m_flushPosted.store(false);
    return;
  }
  Utils::UniqueLock<Utils::Mutex> lock(p->mutex());
  // The image is loaded under the same lock that covers the states and the change count below, so
  // all three describe the same moment of the painter.
  m_encoder.loadImage(p->picture().pixels());
  bool statesSent = false;
  WhiteBoard::PainterDrawState state;
  while (const uint32_t user = p->locked_flushPeerState(state)) {
    sendDrawState(user, state);
    VXLOG(Log::DBG, "Vistrel::AWBHostStream[%p] set draw state for user %u to %u.%u",
          static_cast<void*>(this), user, state.id, state.version);
    statesSent = true;
  }
  m_flushedChangeCount.store(p->changeCounter());
  app_processDrawInfoRequestAndUnlockPainter(p, lock);
  // Runs after the mutex is released. Participants act on a received state only when a frame
  // completes, so the encoder is told whether states went out ahead of this one.
  m_encoder.flushLoadedImage(statesSent);
  m_flushPosted.store(false);
}

} // namespace Vistrel
