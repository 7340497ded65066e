#pragma once

// The work of the XFL frame-parser fuzz target, shared with the test that
// replays its seed corpus. The input is cut at NUL bytes into received text
// messages; one session's frame parser reads them in turn, as the XFL
// protocol does with each reassembled message, so that the envelope's state
// (frame numbers, acknowledgements of queued frames) carries from one to the
// next. A malformed message raises Exception (the connection would close)
// and the session goes on with the next one. xflFuzzOne() returns false
// when an invariant broke.

#include "Exception/Exception.h"
#include "XFL/BaseFrameParser.h"
#include "XFL/BaseFrameWriter.h"
#include "XFL/OutFrame.h"
#include "XFL/WSSession.h"
#include "XML/AttributesStorage.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace vxfuzz {

// Keeps the direct children of data frames (so their end tags are seen too)
// and counts them.
class XflFuzzParser : public XFL::BaseFrameParser {
public:
  using XFL::BaseFrameParser::BaseFrameParser;
  XML::Listener* onL1FrameTag(std::string& name, XML::AttributesStorage& attrs) override {
    if (name == "skip") return panicSkipTag(name);
    attrs.getString("v");
    ++kept;
    ++depth;
    return nullptr;
  }
  void onL1FrameClosed(std::string&) override { ++closed; }
  unsigned kept = 0;
  unsigned closed = 0;
};

class XflFuzzSession : public XFL::WSSession {
public:
  explicit XflFuzzSession(bool client) : XFL::WSSession(client) {
    parser = new XflFuzzParser(*this);
    writer = new XFL::BaseFrameWriter(*this);
  }
  XflFuzzParser& fuzzParser() { return *static_cast<XflFuzzParser*>(parser); }
};

inline bool xflFuzzOne(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return true;
  // The first byte: client or server session, and how many frames wait in
  // the queue for acknowledgements.
  XflFuzzSession session((data[0] & 1) != 0);
  const unsigned queued = (data[0] >> 1) & 7;
  for (unsigned i = 0; i < queued; ++i) {
    session.writer->text += "<m/>";
    session.writer->doFlush();
  }
  if (session.outFrames != queued) return false;

  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t at = 0;
  while (at <= rest.size()) {
    size_t end = rest.find('\0', at);
    if (end == std::string::npos) end = rest.size();
    std::string unit = rest.substr(at, end - at);
    const unsigned lastIn = session.lastInId;
    const unsigned lastOut = session.lastOutId;
    const unsigned outBefore = session.outFrames;
    try {
      session.getParser()->parseFrame(&unit[0], static_cast<unsigned>(unit.size()));
    } catch (const Exception&) {
      // The connection would be closed; the session keeps its state.
    }
    // Frames only move forward; acknowledgements only release queued frames.
    if (session.lastInId < lastIn || session.lastOutId != lastOut || session.outFrames > outBefore)
      return false;
    unsigned counted = 0;
    for (XFL::OutFrame* f = session.outHead; f; f = f->next)
      ++counted;
    if (counted != session.outFrames) return false;
    at = end + 1;
  }
  XflFuzzParser& p = session.fuzzParser();
  return p.closed <= p.kept;
}

} // namespace vxfuzz
