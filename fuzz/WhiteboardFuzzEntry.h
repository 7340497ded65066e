#pragma once

// The work of the whiteboard fuzz target, shared with the test that replays
// its seed corpus. whiteboardFuzzOne() reads a sequence of chunks
// [op: 1 byte][length: 2 bytes, little-endian][length bytes] and drives one
// host painter with them:
// - ops 0-3: the bytes are one item record from user 1 + op;
// - op 4: the host's own undo; 5: clear all; 6: remove all arrows; 7: the
//   host's own stroke through the points in the bytes (x, y byte pairs).
// Refusals are exceptions. After every chunk the user histories must hold
// what they count; it returns false when that breaks. Crashes and
// out-of-bounds access are left to the sanitizers.

#include "Exception/Exception.h"
#include "WhiteBoard/LocalPainter.h"
#include "WhiteBoard/Path.h"

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace vxfuzz {

inline bool whiteboardHistoryConsistent(WhiteBoard::UserHistory& h) {
  unsigned items = 0;
  uint64_t steps = 0;
  for (WhiteBoard::Item* i = h.first(); i; i = WhiteBoard::UserHistory::next(i)) {
    ++items;
    if (i->type() == WhiteBoard::Item::PATH) steps += i->version();
    if (i->owner() != h.owner()) return false;
  }
  return items == h.itemCount() && steps == h.stepCount();
}

inline bool whiteboardFuzzOne(const uint8_t* data, size_t size) {
  WhiteBoard::LocalPainter* host = new WhiteBoard::LocalPainter(1, 100, 96, 64, 0xFFFFFFFF);
  WhiteBoard::LocalPainter::Limits limits;
  limits.maxItems = 200;
  limits.maxSteps = 200000;
  host->setLimits(limits);
  bool ok = true;
  size_t pos = 0;
  while (ok && pos + 3 <= size) {
    const uint8_t op = data[pos] & 7;
    size_t len = size_t(data[pos + 1]) | size_t(data[pos + 2]) << 8;
    pos += 3;
    if (len > size - pos) len = size - pos;
    const uint8_t* body = data + pos;
    pos += len;
    try {
      switch (op) {
      case 0:
      case 1:
      case 2:
      case 3:
        host->onRemoteData(1 + op, body, unsigned(len));
        break;
      case 4:
        host->undo();
        break;
      case 5:
        host->clearAll();
        break;
      case 6:
        host->dellAllArrows();
        break;
      case 7:
        if (len >= 2) {
          host->setTool(body[0] & 1 ? WhiteBoard::Painter::TOOL_ERASER
                                    : WhiteBoard::Painter::TOOL_PEN);
          host->onMouseDown(int8_t(body[0]), int8_t(body[1]));
          for (size_t i = 2; i + 1 < len; i += 2)
            host->onMouseMove(int8_t(body[i]), int8_t(body[i + 1]));
          host->onMouseUp(0, 0);
        }
        break;
      }
    } catch (const Exception&) {
      // A refused record: the painter goes on with the next.
    }
    Utils::LockGuard<Utils::Mutex> g(host->mutex());
    for (uint32_t u = 1; u <= 4; ++u)
      if (WhiteBoard::UserHistory* h = host->locked_userHistory(u))
        ok = ok && whiteboardHistoryConsistent(*h);
    ok = ok && whiteboardHistoryConsistent(host->ownHistory());
    WhiteBoard::PainterDrawState st;
    while (host->locked_flushPeerState(st)) {
    }
  }
  host->release();
  return ok;
}

} // namespace vxfuzz
