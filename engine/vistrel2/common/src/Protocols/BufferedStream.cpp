/*
 * Collects received bytes in readBuffer and offers them to the subclass through onNewData() until
 * it wants more than is held. What is left moves to the front, the buffer grows if the next step
 * needs it, and the stream is told where to put its next bytes. waitBytes, set by the subclass,
 * steers both the loop and the growth. Detaching passes the buffer to the stream and clears
 * stream, which ends the loop.
 */
#include "Protocols/BufferedStream.h"

#include "ASIO/IOStream.h"
#include "Exception/Exception.h"
#include "Log/Log.h"

namespace Protocols {

BufferedStream::BufferedStream(unsigned initialSize, unsigned bufferLimit_)
    : readBuffer(initialSize), bufferLimit(bufferLimit_), waitBytes(0) {
  readBuffer.clear();
}

BufferedStream::~BufferedStream() = default;

void BufferedStream::onConnected(ASIO::IOStream* s) {
  IProtocol::onConnected(s);
  s->readMode = ASIO::IOStream::ReadSome;
  // A read needs at least one free byte, so a full buffer is enlarged first.
  if (readBuffer.capacity() == readBuffer.size()) readBuffer.doPreAlloc(readBuffer.capacity() + 1);
  s->requestData(readBuffer.data() + readBuffer.size(), readBuffer.capacity() - readBuffer.size());
}

// With 4096 bytes of capacity, 100 held and 50 new, 150 are offered. If onNewData() takes 120 and
// sets waitBytes to 200, the loop ends, 30 bytes stay, and the next read goes to offset 30 with
// room for 4066. Returning false ends reading.
bool BufferedStream::onDataReceived(ASIO::IOStream*, void*& data, unsigned long& size) {
  unsigned held = readBuffer.size();
  unsigned room = readBuffer.capacity() - held;
  // The bytes were read into the room behind the held ones; more than that
  // cannot be ours.
  unsigned n = size > room ? room : static_cast<unsigned>(size);
  readBuffer.resizeMutableBuffer(held + n);
  unsigned total = readBuffer.size();

  unsigned consumed = 0;
  while (total - consumed >= waitBytes) {
    unsigned offered = total - consumed;
    unsigned r = onNewData(readBuffer.data() + consumed, offered);
    // onNewData() may change the buffer, or lose it to the stream by detaching, so the size is
    // read anew.
    total = readBuffer.size();
    consumed += r;
    if (!stream) {
      // Detached inside onNewData: the stream is no longer ours to read from.
      VXLOG(Log::IO2, "Stop reading from stream %p", static_cast<void*>(stream));
      return false;
    }
    if (consumed == total) {
      readBuffer.clear();
      data = readBuffer.data();
      size = readBuffer.capacity();
      return true;
    }
    // Taking more than was offered is an error, unless the handler emptied the buffer or asked to
    // stop; then reading just ends.
    if (r > offered) {
      if (total != 0 && waitBytes != StopReading && stream)
        Exception::raisef("BSProtocol::onDataReceived() - process more bytes then read (%u of %u)",
                          r, total);
      VXLOG(Log::IO2, "Stop reading from stream %p", static_cast<void*>(stream));
      return false;
    }
    // No progress although waitBytes was met: offering the same bytes again would loop forever.
    if (r == 0) break;
  }

  readBuffer.lshift(consumed);
  if (waitBytes == StopReading) {
    VXLOG(Log::IO2, "Stop reading from stream %p", static_cast<void*>(stream));
    return false;
  }
  unsigned held2 = readBuffer.size();
  unsigned cap = readBuffer.capacity();
  if (waitBytes > cap) {
    if (waitBytes > bufferLimit)
      Exception::raisef(
          "BufferedStream::onDataReceived() - waiting for %u bytes, but max allowed buffer is %u",
          waitBytes, bufferLimit);
    VXLOG(Log::DBG, "Increase buffer to %u bytes", waitBytes);
    readBuffer.doPreAlloc(waitBytes);
  } else if (held2 == cap) {
    // Reached when the buffer is full and the subclass consumed too little without asking for more
    // than its capacity. Without growth the next read would have no room; 4096 bytes become at
    // least 5120.
    if (cap >= bufferLimit)
      Exception::raisef(
          "BSProtocol::onDataReceived() - read buffer is full (%u bytes) (wait for %u "
          "bytes)",
          cap, waitBytes);
    VXLOG(Log::DBG, "Increase buffer on 25%% ...");
    // doPreAlloc grows by at least its growth step, so a tiny buffer grows too.
    readBuffer.doPreAlloc(cap + cap / 4);
  }
  data = readBuffer.data() + held2;
  size = readBuffer.capacity() - held2;
  return true;
}

void BufferedStream::onStreamDetached(ASIO::IOStream* s) {
  // A call for a stream other than the current one is logged and changes nothing, so the held
  // bytes stay here.
  if (s != stream) {
    VXLOG(Log::PNC, "BufferedStream[%p]::onStreamDetached(%p) have stream %p",
          static_cast<void*>(this), static_cast<void*>(s), static_cast<void*>(stream));
    return;
  }
  VXLOG(Log::DBG, "BufferedStream[%p] swap buffer with stream %p (%p %u vs %p %u)",
        static_cast<void*>(this), static_cast<void*>(s), static_cast<void*>(readBuffer.data()),
        readBuffer.capacity(), static_cast<void*>(s->handover.data()), s->handover.capacity());
  readBuffer.swap(s->handover);
  stream = nullptr;
}

} // namespace Protocols
