/*
 * Cuts received bytes into lines inside one fixed buffer and passes each to applyLine in place.
 * onDataReceived scans the new bytes, then chooses where the next read lands: behind unfinished
 * text, behind that text after moving it to the front, or at the buffer start when nothing is
 * pending. lineStart marks the oldest text not yet consumed, and savedEol carries a line end
 * across reads.
 */
#include "Protocols/TxtProtocol.h"

#include "ASIO/IOStream.h"
#include "Log/Log.h"
#include "Utils/strutils.h"

#include <cstdarg>
#include <cstring>

namespace Protocols {

namespace {
inline bool isEol(char c) {
  return c == '\r' || c == '\n';
}
inline char otherEol(char c) {
  return c == '\r' ? '\n' : '\r';
}
} // namespace

TxtProtocol::TxtProtocol(unsigned size)
    : buffer(size ? size : 1), discardInput(false), bufferStart(buffer.data()),
      lineStart(bufferStart), bufferEnd(bufferStart + buffer.size()), savedEol(0) {}

void TxtProtocol::onConnected(ASIO::IOStream* s) {
  IProtocol::onConnected(s);
  lineStart = bufferStart;
  discardInput = false;
  s->readMode = ASIO::IOStream::ReadSome;
  s->requestData(bufferStart, static_cast<unsigned>(bufferEnd - bufferStart));
}

bool TxtProtocol::onDataReceived(ASIO::IOStream* s, void*& data, unsigned long& size) {
  char* newStart = static_cast<char*>(data);
  // Only bytes inside the line buffer can be ours; anything else is a broken request.
  if (newStart < bufferStart || newStart > bufferEnd ||
      size > static_cast<unsigned long>(bufferEnd - newStart)) {
    raiseReadError("TxtProtocol::onDataReceive() - data outside of the line buffer");
    return false;
  }
  char* newEnd = newStart + size;

  char endEol = 0;
  if (size > 0) {
    char last = newEnd[-1];
    if (isEol(last)) {
      endEol = last;
      // A chunk ending in a complete pair leaves nothing to match in the next read; a lone CR or
      // LF is remembered, since its partner may still come.
      if (size >= 2 && newEnd[-2] == otherEol(last)) endEol = 0;
    }
  } else
    endEol = savedEol;

  bool discarded = false;
  char* p = newStart;
  while (p < newEnd) {
    char c = *p;
    if (!isEol(c)) {
      ++p;
      continue;
    }
    int length = static_cast<int>(p - lineStart);
    // If one read ends in CR and the next starts with LF, that LF belongs to the line already
    // delivered and would otherwise yield an empty line.
    if (p == newStart && length == 0 && savedEol != 0 && c != savedEol) {
      VXLOG(Log::IO1, "%s[%p] colapse splitted EOL", s ? s->name : "TxtProtocol",
            static_cast<void*>(s));
      savedEol = 0;
      lineStart = p + 1;
      ++p;
      continue;
    }
    char* next = p + 1;
    if (next < newEnd && *next == otherEol(c)) ++next;
    *p = 0;
    // A refused line gets its end character back and lineStart stays put, so refusing "a" in
    // "a\r\nb\r\n" offers the four characters "a\r\nb" next.
    if (applyLine(lineStart, length)) {
      lineStart = next;
      p = next;
      continue;
    }
    if (discardInput) {
      discardInput = false;
      discarded = true;
      break;
    }
    *p = c;
    p = next;
  }

  if (!discarded && lineStart != newEnd) {
    savedEol = 0;
    unsigned freeBytes = static_cast<unsigned>(bufferEnd - newEnd);
    if (freeBytes > 0) {
      data = newEnd;
      size = freeBytes;
      return true;
    }
    // The pending text fills the whole buffer, so moving it would free no room.
    if (lineStart == bufferStart) {
      raiseReadError("TxtProtocol::onDataReceive() - command to large (max size is: %u bytes)",
                     static_cast<unsigned>(bufferEnd - bufferStart));
      return false;
    }
    // In a buffer of 16 with lineStart at 10, 6 pending bytes move to the front and the next read
    // gets 10 bytes at offset 6.
    unsigned pending = static_cast<unsigned>(newEnd - lineStart);
    memmove(bufferStart, lineStart, pending);
    lineStart = bufferStart;
    data = bufferStart + pending;
    size = static_cast<unsigned>(bufferEnd - bufferStart) - pending;
    return true;
  }
  savedEol = endEol;
  lineStart = bufferStart;
  data = bufferStart;
  size = static_cast<unsigned>(bufferEnd - bufferStart);
  return true;
}

void TxtProtocol::sendText(const char* text) {
  if (!stream) {
    VXLOG(Log::PNC, "TxtProtocol[%p]::sendText(%s) - no connection fro this protocol",
          static_cast<void*>(this), text ? text : "");
    return;
  }
  if (text) stream->sendRaw(text, static_cast<unsigned>(strlen(text)), 0);
}

void TxtProtocol::sendText(const std::string& text) {
  if (!stream) {
    VXLOG(Log::PNC, "TxtProtocol[%p]::sendText(%s) - no connection fro this protocol",
          static_cast<void*>(this), text.c_str());
    return;
  }
  // The heap buffer holds the text for the stream, which takes it over.
  stream->sendBuffer(new Utils::StrBuffer(text));
}

void TxtProtocol::sendTextf(const char* format, ...) {
  std::string text;
  va_list ap;
  va_start(ap, format);
  Utils::_strcatf(text, format, ap);
  va_end(ap);
  sendText(text);
}

} // namespace Protocols
