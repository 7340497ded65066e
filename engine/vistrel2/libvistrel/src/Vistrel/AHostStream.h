#pragma once

// The host side of a shared screen: encodes images into the bound DP
// screen-data stream, owns the host's whiteboard painter, announces it and
// every participant's commit state to all subscribers as keyed records,
// keeps stream attributes for late binding and serves the participants'
// reliable data (whiteboard items and draw-info requests).

#include "Utils/ThreadAnnotations.h"
#include "Vistrel/ADPStream.h"
#include "Vistrel/Encoder.h"
#include "WhiteBoard/Item.h"
#include "WhiteBoard/LocalPainter.h"

#include <map>
#include <mutex>
#include <vector>

namespace Vistrel {

class AHostStream : public ADPStream {
public:
  // Keyed records: attributes below kPainterKey; the painter id at it; the
  // commit state of a user at kPainterKey | user.
  static constexpr uint32_t kPainterKey = 0x80000000u;

  AHostStream(AClient* client, const char* name);
  ~AHostStream() override;

  void app_processRData() override;
  void app_requestPainter(uint32_t id) override;
  void app_attachKVXStream(DP::KVXStream* kvx) override;
  void app_createPainter(uint32_t id, int32_t width, int32_t height, uint32_t fill) override;
  virtual void app_onWhiteBoardImageChanged();

  // Stores the attribute and, when bound, sends it at once. Keys from
  // kPainterKey up belong to the whiteboard records and are refused.
  void app_setStreamAttr(uint32_t key, const void* data, uint32_t size);
  // With the painter's mutex held (by lock); releases it. The analysis
  // cannot tie the lock handed in to the painter's mutex, so it does not
  // look into this one.
  void app_processDrawInfoRequestAndUnlockPainter(WhiteBoard::LocalPainter* painter,
                                                  Utils::UniqueLock<Utils::Mutex>& lock)
      VX_NO_THREAD_SAFETY_ANALYSIS;
  // The owner's application data (a raw record after the word 1) and cursor
  // records, when bound.
  void app_sendAppData(const void* data, uint32_t size);
  void app_sendCursors(const void* data, uint32_t size);

  // App side; its counters are the capture statistics.
  Encoder& encoder() { return m_encoder; }
  WhiteBoard::LocalPainter* localPainter() const;

protected:
  void sendKeyed(uint32_t key, const void* data, uint32_t size);
  void sendPainterId(uint32_t id);
  void sendDrawState(uint32_t user, const WhiteBoard::PainterDrawState& state);
  // Under the painter's mutex: every user's state to everyone.
  void locked_sendAllDrawStates(WhiteBoard::LocalPainter* painter, const char* who)
      VX_REQUIRES(painter->mutex());

  Encoder m_encoder;
  std::map<uint32_t, std::vector<uint8_t>> m_streamAttrs;
};

// A shared whiteboard without a screen: the image is the painter's picture.
class AWBHostStream : public AHostStream {
public:
  AWBHostStream(AClient* client, const char* name, uint32_t painterId, int32_t width,
                int32_t height);

  void app_fixUpPainter() override;
  void app_createPainter(uint32_t id, int32_t width, int32_t height, uint32_t fill) override;
  void app_flushPaint() override;

  int32_t wbWidth = 0;
  int32_t wbHeight = 0;
};

} // namespace Vistrel
