#pragma once

// The stream of the shared whiteboard (source 500). The screen-sharing
// handler hands it the whiteboard painter whenever the painter has a new
// picture; the stream feeds the shared video source 500 from the painter's
// image, clipped for a viewer to the area the presenter shares. Both the
// update and the fill run on the GTK main thread. The update holds the
// stream's lock and restarts the element controls inside it; the fill runs
// inside a control's lock, so it takes only the fill lock (the painter and
// the area it copies), never the stream's lock. The painter's own mutex is
// taken inside either, so the painter may draw on its own thread meanwhile.

#include "Exception/RefObj.h"
#include "Utils/ThreadAnnotations.h"
#include "VideoLib/video-source.h"

#include <cstdint>

namespace WhiteBoard {
class Painter;
}

namespace video {

class whiteboard_stream : public stream {
public:
  static constexpr unsigned kSource = 500;

  // The one stream for 500, made on first use; null for other ids.
  static whiteboard_stream* instance(unsigned id);
  // Destroys the stream (dropping its painter); false when none exists.
  static bool release(unsigned id);
  // The fill of source 500 (GTK thread, inside a draw).
  static bool whiteboardFrameUpdateCb(unsigned id, int width, int height, void* pixels, void* user);

  ~whiteboard_stream() override;
  bool stop() override;
  uint32_t getSource() const override { return kSource; }

  // The painter has a new picture (empty: drop the painter).
  virtual void requestUpdate(RefObj::Ptr<WhiteBoard::Painter>& painter);
  bool completeUpdate(int width, int height, void* pixels);

protected:
  whiteboard_stream();

private:
  int32_t m_lastChangeCount = 0;
  // Written under both the stream's lock and m_fillLock; read under either
  // (which an annotation cannot say: it names one lock).
  RefObj::Ptr<WhiteBoard::Painter> m_painter;
  // The fill's lock, taken last but for the painter's mutex.
  Utils::Mutex m_fillLock;
  // The area the fill copies: the frame dimension of the last update.
  tvrq::types::Rect m_fillArea VX_GUARDED_BY(m_fillLock){};
};

} // namespace video
