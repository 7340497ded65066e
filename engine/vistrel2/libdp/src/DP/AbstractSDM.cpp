/*
 * Supplies the default behaviour of a stream data manager and the sending side of one subscribed
 * peer. Broadcast data goes through sendBrodcastDataTo() to the subscriber's send(), which queues
 * it on the writer. The notification hooks here do nothing or write a warning, so a derived
 * manager overrides those it needs.
 */
#include "DP/AbstractSDM.h"

#include "ASIO/IOStream.h"
#include "Log/Log.h"

namespace DP {

using namespace Packets;

std::atomic<int32_t> StreamSubscriber::s_count{0};

StreamSubscriber::StreamSubscriber(ASIO::IOStream* link, uint32_t version_)
    : writer(link ? link->hlIOStream() : nullptr), version(version_) {
  if (link) connection = link->selfPtr();
  s_count.fetch_add(1, std::memory_order_relaxed);
}

StreamSubscriber::~StreamSubscriber() {
  s_count.fetch_sub(1, std::memory_order_relaxed);
}

void StreamSubscriber::send(BasePacket* packet) {
  if (!writer || !packet) return;
  // The extra reference is taken before queuing, because the writer may release its own as soon as
  // the bytes are out.
  packet->addRef();
  writer->sendBuffer(packet);
}

bool StreamSubscriber::isSendQueueEmpty() const {
  return !writer || writer->isSendQueueEmpty();
}

AbstractSDM::AbstractSDM(BaseStream* stream) : m_stream(stream) {}

AbstractSDM::~AbstractSDM() = default;

StreamSubscriber* AbstractSDM::createSubscriber(ASIO::IOStream* link, unsigned version) {
  return new StreamSubscriber(link, version);
}

void AbstractSDM::onN0DataSend(P2PStrmData*, bool) {}

bool AbstractSDM::sendBrodcastDataTo(StreamSubscriber* subscriber, P2PStrmData* data) {
  if (!subscriber->ready) return false;
  // Index 0 leaves the position alone: after packet 41, a packet of index 0 keeps lastIdx at 41.
  if (data->index() != 0) subscriber->lastIdx = data->index();
  subscriber->send(data);
  return true;
}

void AbstractSDM::onIgnorePacket(P2PStrmData* data, unsigned lastIdx) {
  VXLOG(Log::WRN,
        "AbstractSDM::onIgnorePacket() - ignore packet (packet IDX: %u, last received IDX: %u)",
        data->index(), lastIdx);
}

void AbstractSDM::onDataLost(unsigned lastIdx, unsigned newIdx) {
  VXLOG(Log::WRN, "AbstractSDM::onDataLost(%u, %u)", lastIdx, newIdx);
}

void AbstractSDM::onAllBuffersWriten(StreamSubscriber*) {}

void AbstractSDM::onStrmZeroData(P2PStrmData*) {}

void AbstractSDM::fixUpStatPacket(StreamSubscriber*, P2PStrmStat*) {}

void AbstractSDM::onSeederStat(P2PStrmStat*) {}

void AbstractSDM::onUnsubscribe(StreamSubscriber*) {}

void AbstractSDM::destroySDM() {
  // The manager must come from new, and the caller must not touch it afterwards.
  delete this;
}

void AbstractSDM::dbgInfo(std::string&) {}

} // namespace DP
