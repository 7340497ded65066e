/*
 * Turns the records of a host's stream into decoded frames, painter changes and callbacks, and
 * sends this user's drawing back. app_processData drains the stream and processRecord sorts each
 * record by kind. A commit state is only stored when it arrives and reaches the painter when the
 * next frame completes, so the order of records matters. m_ready links the two directions: the
 * first complete frame sets it, attaching a stream clears it, and until it is set no painter is
 * built and nothing is flushed.
 */
#include "Vistrel/AParticipantStream.h"

#include "DP/DataImpl.h"
#include "DP/KVXStream.h"
#include "Log/Log.h"
#include "WhiteBoard/RemotePainter.h"

#include <cstring>

namespace Vistrel {

namespace {

enum RecordKind : uint32_t {
  RK_Meta = 1,
  RK_Raw = 4,
  RK_Cursors = 5,
  RK_Keyed = 6,
  RK_Blocks = 8,
  RK_BlocksEnd = 9,
};
const uint32_t kRawAppData = 1;
const uint32_t kRawDrawInfo = 2;
// Must equal AHostStream::kPainterKey, since both sides split the key range at this value.
const uint32_t kPainterKey = 0x80000000u;
const uint32_t kRDataItem = 1;
const uint32_t kRDataDrawInfo = 2;

// Copies instead of casting because a field can lie at an unaligned address. The caller must have
// checked that four bytes are there.
uint32_t u32At(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

} // namespace

AParticipantStream::AParticipantStream(AClient* client) : ADPStream(client) {}

AParticipantStream::~AParticipantStream() = default;

WhiteBoard::RemotePainter* AParticipantStream::remotePainter() const {
  return static_cast<WhiteBoard::RemotePainter*>(painter());
}

void AParticipantStream::app_processData() {
  if (!m_appKvxStream) return;
  bool whiteboardChanged = false;
  while (DP::Data* next = m_appKvxStream->nextData()) {
    RefObj::Ptr<DP::Data> record(next, RefCounting::Adopt);
    // The |= runs processRecord for every record, also once the flag is true; a short-circuiting
    // || would skip the rest.
    handleRecord("Vistrel::AParticipantStream::app_processData()",
                 [&] { whiteboardChanged |= processRecord(record.get()); });
  }
  if (whiteboardChanged) app_onWhiteBoardImageChanged();
}

bool AParticipantStream::processRecord(DP::Data* record) {
  // The kind is the low 16 bits, so flags of 0x10008 still mean kind 8.
  const uint32_t kind = record->flags() & 0xFFFF;
  const uint32_t size = record->size();
  const uint8_t* bytes = static_cast<const uint8_t*>(record->data());
  switch (kind) {
  case RK_Meta:
  case RK_Blocks:
  case RK_BlocksEnd: {
    // The decoder returns true only for the record that ends a frame, so what follows runs once a
    // frame and not for meta or partial blocks.
    if (!m_decoder.onDataPacket(record)) return false;
    const Decoder::Image& img = m_decoder.image();
    if (img.width != m_remoteWidth || img.height != m_remoteHeight) {
      m_remoteWidth = img.width;
      m_remoteHeight = img.height;
      app_onRemoteImageSizeChanged();
    }
    if (!m_ready) {
      VXLOG(Log::DBG, "Vistrel::AParticipantStream[%p] KVX stream ready with image size %ix%i",
            static_cast<void*>(this), static_cast<int>(m_remoteWidth),
            static_cast<int>(m_remoteHeight));
      // Set before app_fixUpPainter, which returns at once while it is false. For the same reason
      // the size callback above could not build a painter on the first frame, so it is done here.
      m_ready = true;
      app_fixUpPainter();
      if (WhiteBoard::RemotePainter* p = remotePainter()) p->onHostReady(true);
    }
    app_onNewImageReceived();
    // Read again because the fix-up or a callback above may have replaced the painter. The frame
    // just completed followed the stored commit state, so the painter can now be told of it.
    WhiteBoard::RemotePainter* p = remotePainter();
    if (p && p->hostState() != m_commitState) {
      p->onHostCommited(m_commitState);
      return true;
    }
    return false;
  }
  case RK_Raw: {
    const uint32_t first = size >= 4 ? u32At(bytes) : 0;
    if (size >= 4 && first == kRawAppData) {
      app_onStreamAppData(reinterpret_cast<const char*>(bytes + 4), size - 4);
    } else if (size >= 4 && first == kRawDrawInfo) {
      if (size < 20) {
        VXLOG(Log::PNC, "Vistrel:: too small bytes %u for draw info response", size);
        return false;
      }
      WhiteBoard::Painter::DrawInfo info;
      info.x = static_cast<int32_t>(u32At(bytes + 4));
      info.y = static_cast<int32_t>(u32At(bytes + 8));
      info.owner = u32At(bytes + 12);
      info.distance = u32At(bytes + 16);
      app_onDrawInfoResolved(info);
    } else {
      // A record too short for a leading word, or with an unknown one, goes to the owner whole.
      app_onStreamAppData(reinterpret_cast<const char*>(bytes), size);
    }
    return false;
  }
  case RK_Cursors:
    app_onCursorPos(bytes, size);
    return false;
  case RK_Keyed: {
    if (size < 4) {
      VXLOG(Log::PNC, "Vistrel:: keyed record of %u bytes has no key", size);
      return false;
    }
    // The key comes last. In a 12-byte state record for user 5, the id is at offset 0, the version
    // at 4 and 0x80000005 at 8.
    const uint32_t key = u32At(bytes + size - 4);
    const uint32_t payload = size - 4;
    if (key == kPainterKey) {
      if (payload < 4) {
        VXLOG(Log::PNC, "Vistrel:: painter record of %u bytes has no painter id", size);
        return false;
      }
      app_onRemotePainterID(u32At(bytes));
    } else if (key < kPainterKey) {
      // Keys below the painter key are the host's stream attributes. Those above it are user
      // states, which need all 12 bytes; shorter ones are dropped without a message.
      app_onStreamProperty(key, bytes, payload);
    } else if (size >= 12) {
      // Strips the marker bit: 0x80000005 gives user 5. Only this user's own state is kept.
      const uint32_t user = key & 0x0FFFFFFF;
      if (user == mySessionId) {
        m_commitState = WhiteBoard::PainterDrawState(u32At(bytes), u32At(bytes + 4));
        VXLOG(Log::DBG, "Vistrel:: WB commit %u.%u received (uid: %u)", m_commitState.id,
              m_commitState.version, user);
      } else {
        VXLOG(Log::DBG, "Vistrel:: Ignore WB commits for %u (expected %u)", user, mySessionId);
      }
    }
    return false;
  }
  default:
    VXLOG(Log::PNC, "SSE:: drop packet type %u", kind);
    return false;
  }
}

void AParticipantStream::app_flushPaint() {
  WhiteBoard::RemotePainter* p = remotePainter();
  if (m_ready && p && m_appKvxStream) {
    if (!p->isHostReady()) p->onHostReady(true);
    m_itemBuffer.reset();
    while (p->flushChangedItem(m_itemBuffer)) {
      m_appKvxStream->sendRData(mySessionId, kRDataItem, m_itemBuffer.data(), m_itemBuffer.size(),
                                true);
      // The buffer is reused, so it is emptied before the next item is written.
      m_itemBuffer.reset();
    }
    Utils::UniqueLock<Utils::Mutex> lock(p->mutex());
    if (p->drawInfoRequested()) {
      int32_t xy[2];
      p->locked_takeDrawInfoRequest(xy[0], xy[1]);
      // The coordinates are already copied to xy, so the mutex need not be held while sending. The
      // 8 bytes are x then y, as the host reads them.
      lock.unlock();
      VXLOG(Log::DBG, "Vistrel:: send draw info request %ix%i", xy[0], xy[1]);
      m_appKvxStream->sendRData(mySessionId, kRDataDrawInfo, xy, sizeof(xy), true);
    }
  }
  m_flushPosted.store(false);
}

void AParticipantStream::app_requestPainter(uint32_t id) {
  painterId = id;
  VXLOG(Log::DBG, "Vistrel::ParticipantStream[%p] request painter ID %u", static_cast<void*>(this),
        id);
  app_fixUpPainter();
}

void AParticipantStream::app_onRemotePainterID(uint32_t id) {
  m_remotePainterId = id;
  app_fixUpPainter();
}

void AParticipantStream::app_onRemoteImageSizeChanged() {
  app_fixUpPainter();
}

// painterId says whether this side wants a painter, and m_remotePainterId says which one the host
// has. With 7 wanted and 501 announced, painter 501 is created at the size of the remote image. If
// either is 0, an existing painter is reset.
void AParticipantStream::app_fixUpPainter() {
  if (!m_ready) return;
  if (m_remotePainterId != 0 && painterId != 0) {
    VXLOG(Log::DBG, "Vistrel::AParticipantStream[%p] sync remote painter id/size",
          static_cast<void*>(this));
    app_createPainter(m_remotePainterId, static_cast<int32_t>(m_remoteWidth),
                      static_cast<int32_t>(m_remoteHeight), 0);
  } else if (painter()) {
    VXLOG(Log::DBG, "Vistrel::AParticipantStream[%p] reset painter", static_cast<void*>(this));
    app_createPainter(0, 0, 0, 0);
  }
}

void AParticipantStream::app_attachKVXStream(DP::KVXStream* kvx) {
  ADPStream::app_attachKVXStream(kvx);
  // Everything learned from the previous stream is dropped, so an old commit state or painter id
  // cannot be applied to the new one. The painter object stays but is told that its host is not
  // ready.
  m_commitState = WhiteBoard::PainterDrawState(0, 0);
  m_remotePainterId = 0;
  m_ready = false;
  if (WhiteBoard::RemotePainter* p = remotePainter()) p->onHostReady(false);
}

void AParticipantStream::app_onCursorPos(const void*, uint32_t) {}
void AParticipantStream::app_onStreamAppData(const char*, uint32_t) {}
void AParticipantStream::app_onStreamProperty(uint32_t, const void*, uint32_t) {}
void AParticipantStream::app_onWhiteBoardImageChanged() {}

} // namespace Vistrel
