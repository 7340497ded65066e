#pragma once

// The send queue of a stream: everything queued leaves in one gathered write;
// buffers queued while a write is in flight wait for the next one.

#include <cstddef>
#include <vector>

namespace Utils {
class IBuffer;
}

namespace ASIO {

class OutputQueue {
public:
  // A first-in first-out list of buffers that keeps its storage: a queue that
  // fills and drains for every write allocates nothing once it has grown.
  class BufferFifo {
  public:
    typedef std::vector<Utils::IBuffer*>::const_iterator const_iterator;
    bool empty() const { return m_head == m_items.size(); }
    std::size_t size() const { return m_items.size() - m_head; }
    Utils::IBuffer* front() const { return m_items[m_head]; }
    void push_back(Utils::IBuffer* b) { m_items.push_back(b); }
    void pop_front();
    const_iterator begin() const { return m_items.begin() + static_cast<std::ptrdiff_t>(m_head); }
    const_iterator end() const { return m_items.end(); }

  private:
    std::vector<Utils::IBuffer*> m_items;
    std::size_t m_head = 0;
  };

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
  BufferFifo m_xSendQueue;
  // The gather list of the write in flight (a copy of the first entries).
  std::vector<SendingBuffer> sendingBuffers;
  unsigned buffersCount;
  unsigned bytesCount;
};

} // namespace ASIO
