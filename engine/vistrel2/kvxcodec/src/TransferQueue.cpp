/*
 * Keeps the order in which changed blocks are sent, holding only indices and versions. The coded
 * bytes stay in the encoder and are copied when getBlock takes a block, so one recoded while
 * waiting goes out in its newest form. init must supply the encoder before that.
 */
#include "TransferQueue.h"

#include "Exception/Exception.h"
#include "ScreenEncoder.h"
#include "ScreenEncoderImpl.h"

namespace kvx {

TransferQueue::~TransferQueue() = default;

void TransferQueue::init(ScreenEncoderImpl* encoder, int count) {
  m_encoder = encoder;
  m_head = -1;
  m_count = 0;
  m_blocks.assign(static_cast<size_t>(count), QBlock());
}

void TransferQueue::reset() {
  init(m_encoder, static_cast<int>(m_blocks.size()));
}

void TransferQueue::putBlocks(const std::vector<int>& indices, uint64_t version) {
  const int n = static_cast<int>(m_blocks.size());
  for (int i : indices) {
    if (i < 0 || i >= n) Exception::raisef("TransferQueue::putBlocks() - block %d of %d", i, n);
    QBlock& b = m_blocks[static_cast<size_t>(i)];
    // Set before the queued test, so a waiting block also gets the newer version.
    b.version = version;
    if (b.next >= 0) continue; // queued already: keeps its place
    if (m_head < 0) {
      m_head = i;
      b.next = b.previous = i;
    } else {
      QBlock& head = m_blocks[static_cast<size_t>(m_head)];
      // The head's previous is the tail, so appending needs no search: adding 7 to 5, 2 links 2 to
      // 7 and 7 back to 5.
      int tail = head.previous;
      b.previous = tail;
      b.next = m_head;
      m_blocks[static_cast<size_t>(tail)].next = i;
      head.previous = i;
    }
    ++m_count;
  }
}

void TransferQueue::putAll(uint64_t version) {
  if (m_all.size() != m_blocks.size()) {
    m_all.resize(m_blocks.size());
    for (size_t i = 0; i < m_all.size(); ++i)
      m_all[i] = static_cast<int>(i);
  }
  putBlocks(m_all, version);
}

bool TransferQueue::getBlock(int& id, std::vector<uint8_t>& data) {
  if (m_head < 0) return false;
  const int i = m_head;
  QBlock& b = m_blocks[static_cast<size_t>(i)];
  const uint8_t* bytes = m_encoder->slot(i);
  data.assign(bytes, bytes + m_encoder->codedLength(i));
  id = blockId(b.version, i);
  if (b.next == i) {
    m_head = -1;
  } else {
    m_head = b.next;
    m_blocks[static_cast<size_t>(b.next)].previous = b.previous;
    m_blocks[static_cast<size_t>(b.previous)].next = b.next;
  }
  // A next of -1 marks the block as not queued; without this putBlocks would skip it from now on.
  b.next = b.previous = -1;
  --m_count;
  return true;
}

} // namespace kvx
