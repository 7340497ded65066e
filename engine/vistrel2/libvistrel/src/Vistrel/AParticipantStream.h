#pragma once

// The viewer's side of a shared screen: decodes the host's screen, follows
// the host's painter and the per-user commit states, sends this user's
// whiteboard drawing and draw-info requests to the host, and hands cursor
// records, stream properties and application data to the owner.

#include "Vistrel/ADPStream.h"
#include "Vistrel/Decoder.h"
#include "WhiteBoard/Item.h"
#include "WhiteBoard/ItemWriter.h"

namespace WhiteBoard {
class RemotePainter;
}

namespace Vistrel {

class AParticipantStream : public ADPStream {
public:
  explicit AParticipantStream(AClient* client);
  ~AParticipantStream() override;

  void app_processData() override;
  void app_fixUpPainter() override;
  void app_requestPainter(uint32_t id) override;
  void app_attachKVXStream(DP::KVXStream* kvx) override;
  void app_flushPaint() override;

  virtual void app_onRemotePainterID(uint32_t id);
  virtual void app_onRemoteImageSizeChanged();
  virtual void app_onNewImageReceived() = 0;
  virtual void app_onCursorPos(const void* data, uint32_t size);
  virtual void app_onStreamAppData(const char* data, uint32_t size);
  virtual void app_onStreamProperty(uint32_t key, const void* data, uint32_t size);
  virtual void app_onWhiteBoardImageChanged();

  // App side.
  const Decoder& decoder() const { return m_decoder; }
  uint32_t remoteWidth() const { return m_remoteWidth; }
  uint32_t remoteHeight() const { return m_remoteHeight; }
  uint32_t remotePainterId() const { return m_remotePainterId; }
  WhiteBoard::PainterDrawState commitState() const { return m_commitState; }
  bool isReady() const { return m_ready; }
  WhiteBoard::RemotePainter* remotePainter() const;

private:
  // One record; true when the whiteboard image changed.
  bool processRecord(DP::Data* record);

  uint32_t m_remoteWidth = 0;
  uint32_t m_remoteHeight = 0;
  Decoder m_decoder;
  uint32_t m_remotePainterId = 0;
  WhiteBoard::ItemBuffer m_itemBuffer{256};
  WhiteBoard::PainterDrawState m_commitState;
  bool m_ready = false;
};

} // namespace Vistrel
