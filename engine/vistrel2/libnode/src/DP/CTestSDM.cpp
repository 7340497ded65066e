#include "DP/CTestSDM.h"

#include "DP/Client.h"
#include "DP/EventMgr.h"
#include "DP/SessionImpl.h"
#include "DP/Stream.h"
#include "Log/Log.h"

namespace DP {

using namespace Packets;

CTestSDM::CTestSDM(SessionImpl* session, BaseStream* stream)
    : TestSDM(stream), m_session(session) {}

CTestSDM::~CTestSDM() {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  for (P2PStrmData* p : m_queue)
    p->release();
  m_queue.clear();
}

void CTestSDM::onStrmData(P2PStrmData* data) {
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    data->addRef();
    m_queue.push_back(data);
    while (m_queue.size() > QUEUE_LIMIT) {
      m_queue.front()->release();
      m_queue.pop_front();
      VXLOG(Log::WRN, "CTestSDM::onStrmData() drop incomming data packet, because not processing "
                      "data list is too long ...");
    }
  }
  TestSDM::onStrmData(data);
  if (m_session && m_stream)
    m_session->eventMgr().onStrmData(m_stream->cnfId(), m_stream->strmId());
}

void CTestSDM::onN0DataSend(P2PStrmData* data, bool) {
  keep(data);
}

P2PStrmData* CTestSDM::popData() {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  if (m_queue.empty()) return nullptr;
  P2PStrmData* p = m_queue.front();
  m_queue.pop_front();
  return p;
}

std::size_t CTestSDM::queuedCount() const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  return m_queue.size();
}

int CTestSDM::sendData(const void* bytes, unsigned len) {
  Stream* stream = dynamic_cast<Stream*>(m_stream);
  if (!stream || !stream->isMy()) return 4;
  P2PStrmData* p = new P2PStrmData(len, bytes);
  p->setCnfId(stream->cnfId());
  p->setStrmId(stream->strmId());
  p->setIndex(++m_lastIdx);
  stream->sendData(p);
  return 0;
}

} // namespace DP
