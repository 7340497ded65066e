/*
 * Passes each stream packet on to the subscribers, then holds a counted reference to it, so that a
 * late subscriber can be sent the held packets whose index is above the one it starts from.
 */
#include "DP/TestSDM.h"

#include "DP/BaseStream.h"

namespace DP {

using namespace Packets;

TestSDM::TestSDM(BaseStream* stream) : AbstractSDM(stream) {}

TestSDM::~TestSDM() {
  for (P2PStrmData* p : m_kept)
    p->release();
}

void TestSDM::keep(P2PStrmData* data) {
  data->addRef();
  m_kept.push_back(data);
  // With a limit of 5, keeping a sixth packet releases the first.
  while (m_kept.size() > KEEP_LIMIT) {
    m_kept.front()->release();
    m_kept.pop_front();
  }
}

void TestSDM::onStrmData(P2PStrmData* data) {
  if (m_stream) m_stream->sendData2AllSubscribers(data);
  keep(data);
}

void TestSDM::onNewSubscriber(StreamSubscriber* subscriber, unsigned fromIdx) {
  for (P2PStrmData* p : m_kept) {
    const uint32_t idx = p->index();
    if (idx <= fromIdx) continue;
    if (idx != 0) subscriber->lastIdx = idx;
    subscriber->send(p);
  }
}

void TestSDM::fixUpSubscribedPacket(P2PStrmSubscribed* packet) {
  if (!m_kept.empty()) packet->setFirstIdx(m_kept.front()->index());
}

void TestSDM::onDataAck(StreamSubscriber*, P2PStrmDataAck*) {}

} // namespace DP
