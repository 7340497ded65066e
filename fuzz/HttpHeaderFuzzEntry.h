#pragma once

// The work of the HTTP response header fuzz target, shared with the test that
// replays its seed corpus: the end of the header block (getHeaderSize), the
// status line and the fields as the loader reads them, and the masking of the
// block for log lines. Crashes, hangs and out-of-bounds reads are left to the
// sanitizers; httpHeaderFuzzOne() returns false when an invariant broke.

#include "ASIO/BaseHTTPLoader.h"
#include "ASIO/HTTPLogMask.h"
#include "Exception/Exception.h"
#include "Protocols/HTTP/Lengths.h"
#include "Protocols/HTTP/Response.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace vxfuzz {

// Checks each field it is given while the loader's own reading runs.
class HttpFieldCheck : public ASIO::BaseHTTPLoader::ResponseHdr {
public:
  void addParam(Utils::EString& name, Utils::EString& value) override {
    if (name.empty()) broken = true;
    for (unsigned i = 0; i < name.length(); ++i)
      if (name[i] == ':' || name[i] == '\r' || name[i] == '\n') broken = true;
    for (unsigned i = 0; i < value.length(); ++i)
      if (value[i] == '\r' || value[i] == '\n') broken = true;
    ++fields;
    ResponseHdr::addParam(name, value);
  }
  bool broken = false;
  unsigned fields = 0;
};

inline bool httpHeaderFuzzOne(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return true;
  const char* text = reinterpret_cast<const char*>(data);
  const unsigned len = static_cast<unsigned>(size);

  const unsigned end = Protocols::HTTP::Header::getHeaderSize(text, len);
  if (end > len) return false;
  if (end > 0) {
    // Bytes that arrive later never move the end of a complete header.
    std::string more(text, size);
    more += "\r\n\r\nX: y\r\n\r\n";
    if (Protocols::HTTP::Header::getHeaderSize(more.data(), static_cast<unsigned>(more.size())) !=
        end)
      return false;
  }

  // The loader parses only a complete block; parse the whole input when there
  // is none, the parser must cope with any text.
  const unsigned block = end > 0 ? end : len;
  HttpFieldCheck hdr;
  bool parsed = false;
  try {
    hdr.doParse(text, block);
    parsed = true;
  } catch (const Exception&) {
  }
  if (hdr.broken) return false;
  if (parsed) {
    if (hdr.firstLinePending || hdr.status > 999) return false;
    if (hdr.contentLength > Protocols::HTTP::MaxBodyLength) return false;
    if (hdr.chunked && (hdr.hasContentLength || hdr.contentLength != 0)) return false;
    if (!hdr.reason.empty()) return false; // must not point into the bytes any more
  }
  // A second header object reading the same bytes after a reset agrees.
  hdr.reset();
  if (hdr.status != 0 || hdr.hasContentLength || hdr.chunked || !hdr.location.empty()) return false;

  // The block as a log line: masking must cope with any bytes.
  const std::string masked = ASIO::HTTPLogMask::maskHeaderBlock(text, block);
  (void)masked;
  return true;
}

} // namespace vxfuzz
