#include "DP/KVXDPList.h"

#include <cstring>

namespace DP {

using Packets::P2PStrmData;

KVXDPList::ScreenBlock::~ScreenBlock() {
  if (m_source) m_source->release();
}

P2PStrmData* KVXDPList::ScreenBlock::assign(const void* data, unsigned size) {
  bytes.resizeMutableBuffer(size);
  if (size) std::memcpy(bytes.data(), data, size);
  m_data = reinterpret_cast<const uint8_t*>(bytes.data());
  m_size = size;
  m_wholeRecords = 0;
  P2PStrmData* before = m_source;
  m_source = nullptr;
  return before;
}

P2PStrmData* KVXDPList::ScreenBlock::refer(P2PStrmData* packet, unsigned record, const void* data,
                                           unsigned size) {
  packet->addRef();
  P2PStrmData* before = m_source;
  m_source = packet;
  m_record = record;
  m_wholeRecords = 0;
  m_data = static_cast<const uint8_t*>(data);
  m_size = size;
  return before;
}

uint32_t KVXDPList::Entry::index() const {
  if (kind == SCREEN_BLOCK) return block ? block->index : 0;
  return packet ? packet->index() : 0;
}

void KVXDPList::Entry::releasePacket() {
  if (packet) {
    packet->release();
    packet = nullptr;
  }
}

KVXDPList::EntryPool::~EntryPool() {
  clear();
}

KVXDPList::Entry* KVXDPList::EntryPool::take() {
  Entry* e;
  if (m_inUse < m_entries.size()) {
    e = m_entries[m_inUse];
    e->releasePacket();
  } else {
    e = new Entry();
    m_entries.push_back(e);
  }
  ++m_inUse;
  return e;
}

void KVXDPList::EntryPool::returnAll(KVXDPList& list) {
  for (unsigned i = 0; i < m_inUse; ++i) {
    list.delEntry(m_entries[i]);
    m_entries[i]->releasePacket();
  }
  m_inUse = 0;
}

void KVXDPList::EntryPool::clear() {
  for (Entry* e : m_entries) {
    e->releasePacket();
    delete e;
  }
  m_entries.clear();
  m_inUse = 0;
}

KVXDPList::KVXDPList(unsigned cacheSize)
    : m_cache(new Entry[cacheSize ? cacheSize : 1]), m_cacheSize(cacheSize ? cacheSize : 1) {}

KVXDPList::~KVXDPList() {
  reset();
  delete[] m_cache;
}

void KVXDPList::addEntry(Entry* e) {
  if (e->linked) delEntry(e);
  e->next = nullptr;
  e->prev = m_last;
  if (m_last)
    m_last->next = e;
  else
    m_first = e;
  m_last = e;
  e->linked = true;
  ++m_count;
  if (!m_cursor) m_cursor = e;
}

void KVXDPList::delEntry(Entry* e) {
  if (!e->linked) return;
  if (m_cursor == e) m_cursor = e->next;
  if (e->prev)
    e->prev->next = e->next;
  else
    m_first = e->next;
  if (e->next)
    e->next->prev = e->prev;
  else
    m_last = e->prev;
  e->prev = e->next = nullptr;
  e->linked = false;
  --m_count;
}

void KVXDPList::add2Cache(P2PStrmData* packet) {
  Entry* e = &m_cache[m_ringPos];
  delEntry(e);
  e->releasePacket();
  e->kind = Entry::PACKET;
  e->packet = packet;
  addEntry(e);
  m_ringPos = (m_ringPos + 1) % m_cacheSize;
}

void KVXDPList::reset() {
  // Unlink everything: entries owned elsewhere must not keep stale links.
  while (m_first)
    delEntry(m_first);
  m_first = m_cursor = m_last = nullptr;
  for (unsigned i = 0; i < m_cacheSize; ++i)
    m_cache[i].releasePacket();
  m_ringPos = 0;
}

} // namespace DP
