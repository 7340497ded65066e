#pragma once

// The work of the WebSocket frame fuzz target, shared with the test that
// replays its seed corpus: the bytes go to a WebSocket endpoint (without a
// stream) the way the buffered base hands them over, as an upgrade request
// first or as frames right away. Crashes, hangs and out-of-bounds reads are
// left to the sanitizers; wsFuzzOne() returns false when an invariant broke.

#include "Exception/Exception.h"
#include "Protocols/WEBSocket.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vxfuzz {

// Records what the endpoint dispatches.
class WsFrameSink : public Protocols::WEBSocket {
public:
  struct Frame {
    unsigned opcode;
    bool fin;
    std::string payload;
  };

  WsFrameSink(unsigned initialSize, unsigned limit) : Protocols::WEBSocket(initialSize, limit) {}

  void onFrameData(unsigned opcode, void* data, unsigned size) override {
    frames.push_back(Frame{opcode, frameFin, std::string(static_cast<char*>(data), size)});
  }
  void onEmptyFrame(unsigned opcode) override { frames.push_back(Frame{opcode, frameFin, {}}); }

  // Offers the bytes as the buffered base does: whenever at least waitBytes
  // are held. Returns the bytes consumed; exceptions pass through.
  size_t feed(std::string& bytes) {
    size_t at = 0;
    for (;;) {
      size_t held = bytes.size() - at;
      if (waitBytes == StopReading || held < waitBytes) break;
      if (held > 0xFFFFFFFFu) break;
      unsigned r = onNewData(&bytes[at], static_cast<unsigned>(held));
      if (r > held) return ~size_t(0);
      at += r;
      if (r == 0) break;
    }
    return at;
  }

  std::vector<Frame> frames;
};

inline bool wsFuzzOne(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return true;
  // The first byte chooses the mode and how the rest is cut into reads.
  const uint8_t mode = data[0];
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  WsFrameSink ws(64, 1u << 16);
  if (mode & 1) {
    ws.readState = Protocols::WEBSocket::ReadFrameHeader;
    ws.wsState = Protocols::WEBSocket::WsOpen;
  } else if (mode & 2) {
    ws.readState = Protocols::WEBSocket::ReadHttpResponse;
    ws.wsState = Protocols::WEBSocket::WsRequestSent;
    ws.flags |= Protocols::WEBSocket::Client;
  }
  unsigned chunk = 1u + (mode >> 2) * 7u;
  std::string held;
  size_t consumedTotal = 0;
  try {
    for (size_t at = 0; at < rest.size(); at += chunk) {
      held.append(rest, at, chunk);
      size_t r = ws.feed(held);
      if (r == ~size_t(0)) return false;
      held.erase(0, r);
      consumedTotal += r;
    }
  } catch (const Exception&) {
  }
  if (consumedTotal > rest.size()) return false;
  for (const auto& f : ws.frames)
    if (f.opcode > 15 || f.payload.size() > (1u << 16)) return false;
  return true;
}

} // namespace vxfuzz
