#include "DP/RDataReceiver.h"

#include "ASIO/IOStream.h"
#include "DP/EventMgr.h"
#include "DP/SessionImpl.h"
#include "DP/Stream.h"
#include "Log/Log.h"

namespace DP {

using namespace Packets;

RDataReceiver::RDataReceiver(Stream* stream)
    : RDataManager("RDataReceiver"), m_session(stream->session()), m_stream(stream) {}

RDataReceiver::~RDataReceiver() {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  for (P2PStrmRData* p : m_queue)
    p->release();
  m_queue.clear();
}

void RDataReceiver::onNewDataReceived(P2PStrmRData* packet, ASIO::IOStream* from) {
  if (!packet) return;
  RDataIndex& index = m_expected[packet->senderId()];
  const bool old = packet->index() < index.expected();
  const bool accepted = index.verifyNextPacket(packet);
  // Acknowledge only what is kept, or was kept before (an old packet): an
  // acknowledgement covers every index up to it, so acknowledging a packet
  // after a gap would make the sender drop the missing ones.
  if (packet->isAckRequested() && (accepted || old)) doSendACK(packet, from);
  if (!accepted) return;
  index.increment();
  packet->addRef();
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    m_queue.push_back(packet);
  }
  if (m_session) m_session->eventMgr().onStrmRData(m_stream->cnfId(), m_stream->strmId());
}

P2PStrmRData* RDataReceiver::popPacket() {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  if (m_queue.empty()) return nullptr;
  P2PStrmRData* p = m_queue.front();
  m_queue.pop_front();
  return p;
}

unsigned RDataReceiver::queuedCount() const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  return static_cast<unsigned>(m_queue.size());
}

uint32_t RDataReceiver::expectedIndex(unsigned senderDid) const {
  auto it = m_expected.find(senderDid);
  return it == m_expected.end() ? 1 : it->second.expected();
}

void RDataReceiver::dbgInfo(std::string&) {}

} // namespace DP
