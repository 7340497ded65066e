#pragma once

// A host painter and a participant painter wired through the real record
// bytes, in one process, and a reference host that draws the same strokes
// itself.

#include "WhiteBoard/ItemWriter.h"
#include "WhiteBoard/LocalPainter.h"
#include "WhiteBoard/RemotePainter.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace wbtest {

constexpr int32_t kW = 320, kH = 200;
constexpr uint32_t kHostUser = 100, kUser = 200;
constexpr ARGB::Pixel kHostBg = 0xFFFFFFFF, kOverlayBg = 0;

typedef std::vector<std::pair<int, int>> Points;

// One stroke with the painter's current tool and colour.
void stroke(WhiteBoard::Painter& p, const Points& pts);
// A stroke with the given tool (1 pen, 2 eraser) and colour.
void stroke(WhiteBoard::Painter& p, uint32_t tool, uint32_t colour, const Points& pts);
void placeArrow(WhiteBoard::Painter& p, int x, int y, uint32_t colour);

// The painter's state, taken under its lock as the streams take it; what
// the pointers lead to is read after the lock is let go, once nothing else
// draws.
WhiteBoard::UserHistory* userHistory(WhiteBoard::LocalPainter& host, uint32_t user);
WhiteBoard::ArrowList& arrowsOf(WhiteBoard::Painter& p);
WhiteBoard::Arrow* myArrowOf(WhiteBoard::Painter& p);

struct Session {
  WhiteBoard::LocalPainter* host;
  WhiteBoard::RemotePainter* part;
  WhiteBoard::ItemBuffer buf;
  std::vector<std::vector<uint8_t>> sent; // every record, in order

  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Flushes the participant's records into the host; returns how many.
  int send();
  // The host's committed states back to the participant.
  int commit();
  void sync() {
    send();
    commit();
  }
};

// Compares two pictures of the same drawing: both must cover exactly the
// same pixels (anything but `background`), and they may differ in at most
// 12 pixels per pen stroke: the anti-aliased edge of the dot that a stroke
// gets where it starts while drawn live, which a redraw from the history
// (or a host extending a received path) does not repeat. Writes both as PNG
// and fails when they differ more. Returns the differing pixels.
int diffPictures(const ARGB::ImageView& a, const ARGB::ImageView& b, const std::string& name,
                 int penStrokes = 0, ARGB::Pixel background = kHostBg);
// Pixels of the picture that are not `value`.
int countNot(const ARGB::ImageView& v, ARGB::Pixel value);

} // namespace wbtest
