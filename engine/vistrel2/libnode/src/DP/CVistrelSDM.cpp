#include "DP/CVistrelSDM.h"

#include "DP/BaseStream.h"
#include "DP/ByteOrder.h"
#include "DP/Client.h"
#include "DP/EventMgr.h"
#include "DP/Limits.h"
#include "DP/SessionImpl.h"
#include "DP/Stream.h"
#include "Exception/Exception.h"
#include "Log/Log.h"

#include <cstring>

namespace DP {

using namespace Packets;

namespace {

bool isOwn(SessionImpl* session, BaseStream* stream) {
  Client* client = session ? session->client() : nullptr;
  return client && stream && client->did() == stream->originId();
}

} // namespace

CVistrelSDM::CVistrelSDM(SessionImpl* session, BaseStream* stream)
    : VistrelSDM(stream), m_session(session), m_own(isOwn(session, stream)) {
  if (m_own && m_session->limits()) m_session->limits()->take(OWN_STREAM_UNITS);
}

CVistrelSDM::~CVistrelSDM() {
  if (!m_own || !m_session->limits()) return;
  try {
    m_session->limits()->release(OWN_STREAM_UNITS);
  } catch (const std::exception& e) {
    VXLOG(Log::FLT, "CVistrelSDM::~CVistrelSDM() - %s", e.what());
  }
}

void CVistrelSDM::onN0DataSend(P2PStrmData* data, bool isNew) {
  if (!data) return;
  if (isNew) {
    const unsigned kind = data->kind();
    const uint32_t step = (kind == DT_BLOCKS || kind == DT_BLOCKS_EOF) ? data->blockCount() : 1;
    data->setIndex(m_seq.fetch_add(step) + step);
  } else {
    m_seq.store(data->index());
  }
  addData(data);
}

void CVistrelSDM::onNewSubscriber(StreamSubscriber* subscriber, unsigned lastIdx) {
  VistrelSDM::onNewSubscriber(subscriber, lastIdx);
  if (m_session && m_session->limits()) m_session->limits()->take(SUBSCRIBER_UNITS);
}

void CVistrelSDM::onUnsubscribe(StreamSubscriber* subscriber) {
  VistrelSDM::onUnsubscribe(subscriber);
  if (m_session && m_session->limits()) m_session->limits()->release(SUBSCRIBER_UNITS);
}

void CVistrelSDM::onStrmData(P2PStrmData* data) {
  VistrelSDM::onStrmData(data);
  if (m_session && m_stream)
    m_session->eventMgr().onStrmData(m_stream->cnfId(), m_stream->strmId());
}

P2PStrmData* CVistrelSDM::newDataPacket(unsigned size, unsigned kind, const void* data) {
  if (!m_own) {
    VXLOG(Log::PNC, "CVistrelSDM::newDataPacket() - this is not our stream!");
    return nullptr;
  }
  if (size > BasePacket::MAX_PACKET_SIZE)
    Exception::raisef("CVistrelSDM::newDataPacket() - data of %u bytes is too large", size);
  P2PStrmData* p = new P2PStrmData(size, data);
  p->setCnfId(m_stream->cnfId());
  p->setStrmId(m_stream->strmId());
  p->setKind(static_cast<uint16_t>(kind));
  return p;
}

void CVistrelSDM::send(P2PStrmData* packet) {
  if (!packet) return;
  Stream* stream = dynamic_cast<Stream*>(m_stream);
  if (!stream) {
    packet->release();
    return;
  }
  stream->sendData(packet);
}

void CVistrelSDM::putMeta(const void* record, unsigned size) {
  send(newDataPacket(size, DT_META, record));
}

void CVistrelSDM::putRaw(const void* data, unsigned size) {
  send(newDataPacket(size, DT_RAW, data));
}

void CVistrelSDM::putSingleRaw(const void* data, unsigned size, unsigned value) {
  if (size > BasePacket::MAX_PACKET_SIZE)
    Exception::raisef("CVistrelSDM::putSingleRaw() - data of %u bytes is too large", size);
  P2PStrmData* p = newDataPacket(size + 4, DT_SINGLE_RAW, nullptr);
  if (!p) return;
  if (data && size) memcpy(p->payload(), data, size);
  putLE32(p->payload() + size, value);
  p->setNoDelay(true);
  send(p);
}

void CVistrelSDM::setCursors(const void* data, unsigned size) {
  P2PStrmData* p = newDataPacket(size, DT_CURSORS, data);
  if (!p) return;
  p->setNoDelay(true);
  send(p);
}

void CVistrelSDM::putPacket(P2PStrmData* packet) {
  if (!packet) return;
  // Only the origin puts data on a stream.
  if (!m_own) {
    VXLOG(Log::PNC, "CVistrelSDM::putPacket() - this is not our stream!");
    packet->release();
    return;
  }
  packet->setCnfId(m_stream->cnfId());
  packet->setStrmId(m_stream->strmId());
  send(packet);
}

} // namespace DP
