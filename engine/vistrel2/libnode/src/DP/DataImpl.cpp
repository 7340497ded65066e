/*
 * Gives the user read access to received packets through one common interface, with the getters
 * forwarding to the packet held by the item. A call that does not apply to a kind of data logs an
 * error and returns 0 or false. Stream data can also be read block by block, with openBlocks()
 * first and then readBlock() until it returns false. Pointers obtained from an item must not be
 * used after the item is released.
 */
#include "DP/DataImpl.h"

#include "DP/P2PPackets.h"
#include "DP/SessionImpl.h"
#include "Log/Log.h"
#include "Utils/BlockPool.h"

namespace DP {

void* Data::operator new(std::size_t size) {
  return Utils::BlockPool::take(size, nullptr);
}

// The destructor is virtual, so size is that of the actual class, the same that operator new
// received. Both must lead to the same block size, or the memory would return to the wrong pool.
void Data::operator delete(void* p, std::size_t size) {
  Utils::BlockPool::give(p, Utils::BlockPool::blockSizeFor(size));
}

// NodeDataImpl

NodeDataImpl::NodeDataImpl(SessionImpl* session, Packets::P2PNodeData* packet)
    : m_session(session), m_packet(packet) {
  m_session->addRef();
}

NodeDataImpl::~NodeDataImpl() {
  if (m_packet) m_packet->release();
  // Comes last because it may be the session's final hold.
  m_session->release();
}

uint32_t NodeDataImpl::flags() {
  // Node data has its flags in the packet's reserved field, passed on unchanged.
  return m_packet->reserved();
}

uint32_t NodeDataImpl::size() {
  return m_packet->payloadSize();
}

const void* NodeDataImpl::data() {
  return m_packet->payload();
}

void NodeDataImpl::openBlocks() {
  VXLOG(Log::PNC, "Unexpected call NodeDataImpl::openBlocks()");
}

bool NodeDataImpl::readBlock(BlockInfo*) {
  VXLOG(Log::PNC, "Unexpected call NodeDataImpl::readBlock()");
  return false;
}

uint32_t NodeDataImpl::sid() {
  VXLOG(Log::PNC, "Unexpected call NodeDataImpl::sid()");
  return 0;
}

uint32_t NodeDataImpl::rdataType() {
  VXLOG(Log::PNC, "Unexpected call NodeDataImpl::rdataType()");
  return 0;
}

// StrmDataImpl

StrmDataImpl::StrmDataImpl(SessionImpl* session, Packets::P2PStrmData* packet)
    : m_session(session), m_packet(packet), m_haveBlock(false) {
  m_session->addRef();
}

StrmDataImpl::~StrmDataImpl() {
  if (m_packet) m_packet->release();
  m_session->release();
}

uint32_t StrmDataImpl::flags() {
  // Kind 3 with 5 blocks gives 0x00050003. The count is widened before the shift so that its bits
  // are not lost.
  return static_cast<uint32_t>(m_packet->kind()) |
         (static_cast<uint32_t>(m_packet->blockCount()) << 16);
}

uint32_t StrmDataImpl::size() {
  return m_packet->payloadSize();
}

const void* StrmDataImpl::data() {
  return m_packet->payload();
}

void StrmDataImpl::openBlocks() {
  // Puts the reader on the first block, if there is one.
  m_haveBlock = m_reader.openDataPacket(m_packet);
}

bool StrmDataImpl::readBlock(BlockInfo* info) {
  // A null info returns false without using up a block.
  if (!m_haveBlock || !info) return false;
  info->id = m_reader.id();
  info->size = m_reader.size();
  info->data = m_reader.data();
  // Steps ahead only after the current block was copied out, so the flag already answers the next
  // call. With two blocks, the reads return true, true, false.
  m_haveBlock = m_reader.next();
  return true;
}

uint32_t StrmDataImpl::sid() {
  VXLOG(Log::PNC, "Unexpected call StrmDataImpl::sid()");
  return 0;
}

uint32_t StrmDataImpl::rdataType() {
  VXLOG(Log::PNC, "Unexpected call StrmDataImpl::rdataType()");
  return 0;
}

// StrmRDataImpl

StrmRDataImpl::StrmRDataImpl(SessionImpl* session, Packets::P2PStrmRData* packet)
    : m_session(session), m_packet(packet) {
  m_session->addRef();
}

StrmRDataImpl::~StrmRDataImpl() {
  if (m_packet) m_packet->release();
  m_session->release();
}

uint32_t StrmRDataImpl::flags() {
  VXLOG(Log::PNC, "Unexpected call StrmRDataImpl::flags()");
  return 0;
}

uint32_t StrmRDataImpl::size() {
  return m_packet->payloadSize();
}

const void* StrmRDataImpl::data() {
  return m_packet->payload();
}

void StrmRDataImpl::openBlocks() {
  VXLOG(Log::PNC, "Unexpected call StrmRDataImpl::openBlocks()");
}

bool StrmRDataImpl::readBlock(BlockInfo*) {
  VXLOG(Log::PNC, "Unexpected call StrmRDataImpl::readBlock()");
  return false;
}

uint32_t StrmRDataImpl::sid() {
  // Sid and data type exist for reliable data only, while flags and blocks do not apply to it.
  return m_packet->sid();
}

uint32_t StrmRDataImpl::rdataType() {
  return m_packet->dataType();
}

uint32_t StrmRDataImpl::senderDid() {
  return m_packet->senderId();
}

} // namespace DP
