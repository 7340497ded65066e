/*
 * Keeps sent reliable packets in a singly linked queue, oldest at the head, so they can be sent
 * again until acknowledged. A packet enters only after the index check, holds one reference while
 * queued, and leaves from the front when an acknowledgement covers it.
 */
#include "DP/RDataBuffer.h"

#include "ASIO/IOStream.h"
#include "Log/Log.h"

namespace DP {

using Packets::P2PStrmRData;

bool RDataIndex::verifyNextPacket(const P2PStrmRData* packet) {
  const uint32_t idx = packet->index();
  if (idx < m_next) {
    VXLOG(Log::WRN, "DP ignore RData from %u, idx %u (expected %u)", packet->senderId(), idx,
          m_next);
    return false;
  }
  if (idx == m_next) return true;
  // The first packet may start anywhere above 1: index 7 sets m_next to 7 and the caller's
  // increment makes it 8. After that, 7 is ignored as old and 9 is refused as a gap.
  if (m_next == 1) {
    VXLOG(Log::DBG, "Init RDataBuffer with IDX %u", idx);
    m_next = idx;
    return true;
  }
  VXLOG(Log::PNC, "DP ignore RData from %u, idx %u (expected %u)", packet->senderId(), idx, m_next);
  return false;
}

RDataBuffer::RDataBuffer() {
  VXLOG(Log::MA2, "RDataBuffer[%p]::RDataBuffer()", static_cast<void*>(this));
}

RDataBuffer::~RDataBuffer() {
  VXLOG(Log::MA2, "RDataBuffer[%p]::~RDataBuffer()", static_cast<void*>(this));
  while (m_head) {
    P2PStrmRData* p = m_head;
    m_head = p->next;
    p->next = nullptr;
    p->release();
  }
}

bool RDataBuffer::addPacket(P2PStrmRData* packet) {
  if (!m_index.verifyNextPacket(packet)) return false;
  // Only the newest packet asks the receiver for an acknowledgement.
  if (m_tail) m_tail->setAckRequest(false);
  m_index.increment();
  packet->addRef();
  packet->next = nullptr;
  if (m_tail)
    m_tail->next = packet;
  else
    m_head = packet;
  m_tail = packet;
  ++m_size;
  return true;
}

void RDataBuffer::sendAll(ASIO::IOStream* link) {
  if (!link) return;
  for (P2PStrmRData* p = m_head; p; p = p->next) {
    VXLOG(Log::DBG, "Retransmit RData %u:%u ...", p->senderId(), p->index());
    // The link gets its own reference, so a later clearTo() cannot free a packet still waiting to
    // be sent.
    p->addRef();
    link->sendBuffer(p);
  }
}

void RDataBuffer::clearTo(uint32_t index) {
  // Acknowledgements are cumulative: with 5, 6 and 7 queued, clearTo(6) leaves only 7.
  while (m_head && m_head->index() <= index) {
    P2PStrmRData* p = m_head;
    m_head = p->next;
    if (!m_head) m_tail = nullptr;
    p->next = nullptr;
    p->release();
    --m_size;
    ++m_acked;
  }
}

} // namespace DP
