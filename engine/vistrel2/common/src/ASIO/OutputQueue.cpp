#include "ASIO/OutputQueue.h"

#include "Exception/Exception.h"
#include "Log/Log.h"
#include "Utils/Buffer.h"

namespace ASIO {

void OutputQueue::BufferFifo::pop_front() {
  if (++m_head == m_items.size()) {
    m_items.clear();
    m_head = 0;
  } else if (m_head >= 64 && m_head * 2 >= m_items.size()) {
    // A queue that never drains: drop the taken half so it does not grow.
    m_items.erase(m_items.begin(), m_items.begin() + static_cast<std::ptrdiff_t>(m_head));
    m_head = 0;
  }
}

OutputQueue::OutputQueue() : buffersCount(0), bytesCount(0) {}

OutputQueue::~OutputQueue() {
  for (Utils::IBuffer* b : m_xSendQueue)
    b->destroyBuffer();
}

void OutputQueue::push(Utils::IBuffer* buffer) {
  ++buffersCount;
  bytesCount += buffer->bufferSize();
  m_xSendQueue.push_back(buffer);
}

unsigned OutputQueue::buildSendingBuffers() {
  if (!sendingBuffers.empty())
    VXLOG(Log::PNC, "OutputQueue::pumpQueue() sending buffer is not empty! Size = %i",
          static_cast<int>(sendingBuffers.size()));
  unsigned flags = 0;
  for (Utils::IBuffer* b : m_xSendQueue) {
    sendingBuffers.push_back(SendingBuffer{b->bufferData(), b->bufferSize()});
    flags |= b->bufferFlags();
    // Nothing queued after a closing buffer leaves.
    if (b->bufferFlags() & Utils::IBuffer::CloseAfterSend) break;
  }
  return flags;
}

unsigned OutputQueue::commit(unsigned) {
  if (sendingBuffers.empty()) return 0;
  unsigned flags = 0;
  for (const SendingBuffer& sb : sendingBuffers) {
    if (m_xSendQueue.empty()) {
      VXLOG(Log::PNC, "OutputQueue::iosWriteComplete() - m_xSendQueue is empty !");
      sendingBuffers.clear();
      Exception::raise("Connection::iosWriteComplete() - m_xSendQueue is empty !");
    }
    Utils::IBuffer* b = m_xSendQueue.front();
    bytesCount -= b->bufferSize();
    --buffersCount;
    if (b->bufferSize() != sb.size) {
      unsigned have = b->bufferSize();
      sendingBuffers.clear();
      Exception::panic(
          "OutputQueue::iosWriteComplete() - first buffer size is %i but transfered %i bytes",
          static_cast<int>(have), static_cast<int>(sb.size));
    }
    m_xSendQueue.pop_front();
    flags |= b->bufferFlags();
    b->destroyBuffer();
  }
  sendingBuffers.clear();
  return flags;
}

} // namespace ASIO
