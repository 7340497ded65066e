#pragma once

// The send queue of a stream: everything queued leaves in one gathered write;
// buffers queued while a write is in flight wait for the next one.

#include <deque>
#include <vector>

namespace Utils {
class IBuffer;
}

namespace ASIO {

class OutputQueue {
public:
  struct SendingBuffer {
    const void* data;
    unsigned size;
  };

  OutputQueue();
  // Destroys every buffer still queued.
  ~OutputQueue();
  OutputQueue(const OutputQueue&) = delete;
  OutputQueue& operator=(const OutputQueue&) = delete;

  // Appends a buffer and counts it (the queue owns it from now on).
  void push(Utils::IBuffer* buffer);
  // Builds the gather list of the queued buffers, up to and including the
  // first one flagged CloseAfterSend; returns the OR of their flags.
  unsigned buildSendingBuffers();
  // The write of the gather list completed: releases its buffers; returns the
  // OR of their flags. Throws Exception when the bookkeeping is inconsistent.
  unsigned commit(unsigned transferred);

  bool empty() const { return m_xSendQueue.empty(); }

  // Buffers waiting or being written, in order (owned).
  std::deque<Utils::IBuffer*> m_xSendQueue;
  // The gather list of the write in flight (a copy of the first entries).
  std::vector<SendingBuffer> sendingBuffers;
  unsigned buffersCount;
  unsigned bytesCount;
};

} // namespace ASIO
