/*
 * Carries the engine's puts and reads to the stream's data manager, and its reliable data to the
 * event loop. Blocks gather in the writer's open packet, which putBlock() closes when the next
 * block would reach the limit and flushScreen() closes as the last of the frame. Reads go on from
 * m_lastSeq, the index of the last packet handed out, and rewindData() sets it back. When the
 * stream has no CVistrelSDM, puts are dropped and nextData() finds nothing.
 */
#include "DP/KVXStreamImpl.h"
#include "Utils/ThreadAnnotations.h"

#include "DP/CVistrelSDM.h"
#include "DP/CnfManager.h"
#include "DP/Conference.h"
#include "DP/DataImpl.h"
#include "DP/Node.h"
#include "DP/RDataReceiver.h"
#include "DP/SessionImpl.h"
#include "DP/Stream.h"
#include "Log/Log.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/thread/locks.hpp>

namespace DP {

using namespace Packets;

// The casts give null when a manager is of another type, which is why m_sdm and m_receiver are
// tested before use. Only an own stream gets a receiver.
KVXStreamImpl::KVXStreamImpl(RefObj::Ptr<Stream>& stream, SessionImpl* session)
    : KVXStream(stream->cnfId(), stream->strmId(), stream->originId()), m_session(session),
      m_stream(stream), m_sdm(dynamic_cast<CVistrelSDM*>(stream->sdm())),
      m_receiver(stream->isMy() ? dynamic_cast<RDataReceiver*>(stream->rdm()) : nullptr) {
  m_session->addRef();
}

KVXStreamImpl::~KVXStreamImpl() {
  // The stream is always released on its event loop (a handler that never
  // runs still drops the reference when it is destroyed). The reference moves
  // into the handler: a copy would leave this thread holding one, and when the
  // loop ran first, the last release (the stream's destruction, touching its
  // origin node) would happen here.
  boost::asio::post(m_session->ioc(), [stream = std::move(m_stream)]() mutable { stream.reset(); });
  // Comes after the post, which still needs the session's event loop.
  m_session->release();
}

const char* KVXStreamImpl::name() {
  return m_stream->name().c_str();
}

unsigned KVXStreamImpl::delay() {
  if (!m_stream->isMy()) return m_stream->upstreamDelay() + m_stream->linkDelay();
  CnfManager* manager = m_session->cnfManager();
  RefObj::Ptr<Conference> cnf = manager ? manager->get(m_cnfId) : nullptr;
  if (!cnf) return UNKNOWN_DELAY;
  RefObj::Ptr<Node> proxy = cnf->nodeList().getSystemProxy(0);
  if (!proxy) return UNKNOWN_DELAY;
  // An own stream's delay is what its node map records for system proxy 0, so the map's lock is
  // held during the lookup.
  Utils::SharedLockGuard lock(m_stream->nodeMapMutex());
  return m_stream->nodeMap().delay4(proxy->did());
}

unsigned KVXStreamImpl::flushedImageCount() {
  return m_stream->isMy() && m_sdm ? m_sdm->eofSent() : 0;
}

bool KVXStreamImpl::isHaveActiveSubscribers() {
  // The subscriber table belongs to the event loop; other threads get the
  // count the stream publishes.
  if (m_session->ioc().get_executor().running_in_this_thread())
    return m_stream->isHaveActiveSubscribers();
  return m_stream->liveSubscriberCount() > 0;
}

bool KVXStreamImpl::isHaveMeta() {
  return m_sdm && m_sdm->isHaveMeta();
}

void KVXStreamImpl::putMeta(const void* record, unsigned size) {
  if (m_sdm) m_sdm->putMeta(record, size);
}

void KVXStreamImpl::putBlock(int index, const void* data, unsigned size) {
  // An empty packet is not closed, so a block larger than the limit is still accepted. With 1500
  // bytes held, a 495-byte block fits (1999), while a 496-byte one reaches 2000 and closes the
  // packet first.
  if (m_writer.heldSize() > 0 && m_writer.heldSize() + size + 4 >= BLOCKS_LIMIT) {
    P2PStrmData* p = m_writer.closePacket(true);
    p->setKind(CVistrelSDM::DT_BLOCKS);
    if (m_sdm)
      m_sdm->putPacket(p);
    else
      p->release();
  }
  m_writer.addBlock(static_cast<unsigned>(index), size, data);
}

bool KVXStreamImpl::flushScreen() {
  if (m_writer.heldSize() == 0) return false;
  P2PStrmData* p = m_writer.closePacket(true);
  p->setKind(CVistrelSDM::DT_BLOCKS_EOF);
  // The closed packet belongs to this method: it goes to the data manager or is released here.
  if (m_sdm)
    m_sdm->putPacket(p);
  else
    p->release();
  return true;
}

void KVXStreamImpl::putRaw(const void* data, unsigned size) {
  if (m_sdm) m_sdm->putRaw(data, size);
}

void KVXStreamImpl::putSingleRaw(const void* data, unsigned size, unsigned value) {
  if (m_sdm) m_sdm->putSingleRaw(data, size, value);
}

void KVXStreamImpl::setCursors(const void* data, unsigned size) {
  if (m_sdm) m_sdm->setCursors(data, size);
}

void KVXStreamImpl::sendRData(unsigned sid, unsigned value, const void* data, unsigned size,
                              bool ackRequest) {
  if (sid > SID_MAX) {
    VXLOG(Log::PNC, "SID is too large 0x%08X", sid);
    // Keeps the low 28 bits: 0x10000001 is sent as 1.
    sid &= SID_MAX;
  }
  PacketPtr<P2PStrmRData> packet(new P2PStrmRData(size, data), RefCounting::Adopt);
  packet->setDataType(value);
  packet->setSid(sid);
  RefObj::Ptr<Stream> stream = m_stream;
  // The handler holds the stream and the packet, not this object, which may be destroyed before it
  // runs. On the loop's own thread it may run at once.
  boost::asio::dispatch(m_session->ioc(), [stream, packet, ackRequest]() mutable {
    if (stream->isClosed() || !stream->rdm()) return; // the handle releases the packet
    stream->rdm()->sendNewData(packet.detach(), ackRequest);
  });
}

void KVXStreamImpl::rewindData() {
  m_lastSeq = 0;
  if (m_sdm) m_sdm->rewindData();
}

Data* KVXStreamImpl::nextData() {
  P2PStrmData* p = nullptr;
  if (!m_sdm || !m_sdm->nextDP(&p, m_lastSeq) || !p) return nullptr;
  // Moves on only after a successful read, so a call that found nothing can be repeated.
  m_lastSeq = p->index();
  return new StrmDataImpl(m_session, p);
}

Data* KVXStreamImpl::nextRData() {
  if (!m_receiver) {
    VXLOG(Log::PNC, "Try get RData with NULL RD Receiver");
    return nullptr;
  }
  P2PStrmRData* p = m_receiver->popPacket();
  if (!p) return nullptr;
  return new StrmRDataImpl(m_session, p);
}

} // namespace DP
