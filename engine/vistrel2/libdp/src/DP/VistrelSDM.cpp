/*
 * Turns incoming screen packets into a list of current content and replays that list to whoever is
 * behind. A packet goes through addData into the list first and is broadcast afterwards. An end of
 * frame that leaves a subscriber's send queue non-empty clears its ready flag; sendBrodcastDataTo
 * then refuses packets for it until onAllBuffersWriten sets the flag and sends what lies above its
 * lastIdx. Neighbouring blocks are merged on the way out, for subscribers and for nextDP alike.
 * Methods named locked_ expect m_mutex to be held, and blocks are refused until setMetaPacket has
 * sized the block table.
 */
#include "DP/VistrelSDM.h"
#include "Utils/ThreadAnnotations.h"

#include "DP/BaseStream.h"
#include "DP/KVXDMStat.h"
#include "Log/Log.h"
#include "Utils/HRClock.h"

#include <cstdio>
#include <cstring>

namespace DP {

using namespace Packets;
using Entry = KVXDPList::Entry;
using Lock = Utils::LockGuard<Utils::Mutex>;

namespace {

uint64_t hrClock() {
  return Utils::HRClock::msec64();
}

// Of these, 3, 5, 6 and 9 are DT_BLOCK_EOF, DT_CURSORS, DT_SINGLE_RAW and DT_BLOCKS_EOF. Blocks
// inside a frame (2 and 8) are left out, so within a frame only the packet that ends it gets the
// flag. addData has no case for 7: such a packet is forwarded but not kept.
bool isNoDelayKind(unsigned kind) {
  return kind == 3 || kind == 5 || kind == 6 || kind == 7 || kind == 9;
}

// Block bytes of a BLOCKS packet: its length less the 24-byte header and the
// 4-byte record headers (0 for a packet too short to hold them).
uint64_t blocksPayload(const P2PStrmData* p) {
  // A 1000-byte packet of 3 blocks gives 1000 - 24 - 12 = 964. The 64-bit sum cannot wrap,
  // whatever count the packet claims.
  const uint64_t overhead = 24ull + 4ull * p->blockCount();
  return p->bufferSize() > overhead ? p->bufferSize() - overhead : 0;
}

} // namespace

void VistrelSDM::FrameStat::add(uint32_t sample) {
  // The ring slot about to be overwritten holds the oldest sample, so sum stays the total of the
  // last 25: the 26th sample has pos 0 and first takes ring[0] out. Before the ring is full there
  // is nothing to take out, and the average divides by count instead.
  const unsigned pos = count % FRAME_STAT_WINDOW;
  if (count >= FRAME_STAT_WINDOW) sum -= ring[pos];
  ring[pos] = sample;
  sum += sample;
  ++count;
  avg = static_cast<uint32_t>(sum / (count < FRAME_STAT_WINDOW ? count : FRAME_STAT_WINDOW));
  // Unlike avg, min and max cover all samples since the start, not just the window; the first
  // sample sets both, so that the initial 0 never counts as a minimum.
  if (count == 1) {
    min = max = sample;
  } else {
    if (sample < min) min = sample;
    if (sample > max) max = sample;
  }
  last = sample;
}

// m_clock is declared ahead of m_created and so is already set when m_created is read from it;
// keep that order in the class.
VistrelSDM::VistrelSDM(BaseStream* stream, Clock clock)
    : AbstractSDM(stream), m_clock(clock ? clock : &hrClock), m_list(RAW_CACHE_SIZE),
      m_created(static_cast<uint32_t>(m_clock())) {
  // The list is flushed on reaching this size and clear() keeps the capacity, so adding to it
  // under the mutex does not allocate.
  m_superseded.reserve(SUPERSEDED_BATCH);
}

VistrelSDM::~VistrelSDM() {
  Lock lock(m_mutex);
  if (m_lastBuilt) m_lastBuilt->release();
  m_lastBuilt = nullptr;
  locked_destroy(false);
}

// onEOFSend and fixUpStatPacket cast their subscriber to this type without a check, so subscribers
// of this manager must be created here.
StreamSubscriber* VistrelSDM::createSubscriber(ASIO::IOStream* link, unsigned version) {
  return new VistrelSubscriber(link, version);
}

// ---- taking data in ----------------------------------------------------------

void VistrelSDM::onStrmData(P2PStrmData* data) {
  if (isNoDelayKind(data->kind())) data->setNoDelay(true);
  // The state takes the packet before the broadcast: a subscriber that refuses it for not being
  // ready then finds its content in the list at the next catch-up.
  addData(data);
  if (m_stream) m_stream->sendData2AllSubscribers(data);
}

// Forwarded without touching the kept state, so a catch-up does not repeat these packets.
void VistrelSDM::onStrmZeroData(P2PStrmData* data) {
  if (m_stream) m_stream->sendData2AllSubscribers(data);
}

// Takes one reference, and each branch has to settle it: either it stays with a list entry or the
// packet is released, also on the error paths of the methods called here.
void VistrelSDM::addData(P2PStrmData* data) {
  data->addRef();
  switch (data->kind()) {
  case DT_META:
    setMetaPacket(data);
    break;
  case DT_BLOCK:
    addBlock(data, false);
    break;
  case DT_BLOCK_EOF:
    addBlock(data, true);
    break;
  case DT_RAW: {
    Lock lock(m_mutex);
    m_list.add2Cache(data);
    break;
  }
  case DT_CURSORS: {
    Lock lock(m_mutex);
    // The one cursor entry is taken out and added again, so that its place in the list fits the
    // new packet's index. For the first cursor packet delEntry gets an entry that was never added.
    m_list.delEntry(&m_cursorEntry);
    m_cursorEntry.releasePacket();
    m_cursorEntry.packet = data;
    m_list.addEntry(&m_cursorEntry);
    break;
  }
  case DT_SINGLE_RAW:
    addSingleRaw(data);
    break;
  case DT_BLOCKS:
    addBlocks(data, false);
    break;
  case DT_BLOCKS_EOF:
    addBlocks(data, true);
    break;
  default:
    VXLOG(Log::PNC, "VistrelSDM::addData() - unknown data type 0x%08X", data->readU32(16));
    data->release();
    break;
  }
}

// Reads records of a tag byte, a count byte and count + 1 little-endian 16-bit values, of which
// only the first is used. The bytes 01 00 80 07 give width 0x0780 = 1920 and advance pos by 4.
// Unknown tags are stepped over by their count, and reading ends once three known tags were seen
// or fewer than 4 bytes are left.
unsigned VistrelSDM::decodeMetaData(const void* data, int len, unsigned* width, unsigned* height,
                                    unsigned* blockSize) {
  unsigned w = 0, h = 0, bs = 0, wanted = 0;
  const uint8_t* d = static_cast<const uint8_t*>(data);
  int64_t pos = 0;
  while (d && wanted < 3 && pos + 4 <= len) {
    const unsigned tag = d[pos];
    const unsigned count = d[pos + 1];
    const unsigned value = getLE16(d + pos + 2);
    switch (tag) {
    case 1:
      w = value;
      ++wanted;
      break;
    case 2:
      h = value;
      ++wanted;
      break;
    case 3:
      bs = value;
      ++wanted;
      break;
    default:
      break;
    }
    pos += 2 + 2 * (static_cast<int64_t>(count) + 1);
  }
  // Handed out before the checks, so that setMetaPacket can log the values it refuses.
  if (width) *width = w;
  if (height) *height = h;
  if (blockSize) *blockSize = bs;
  if (w == 0 || h == 0 || w > MAX_SCREEN_SIDE || h > MAX_SCREEN_SIDE) return 0;
  if (bs < MIN_BLOCK_SIZE || bs > MAX_BLOCK_SIZE) return 0;
  // Partly covered blocks at the right and bottom edges count as whole ones: 1920 x 1080 with
  // blocks of 64 gives 30 x 17 = 510.
  const uint64_t total = static_cast<uint64_t>((w + bs - 1) / bs) * ((h + bs - 1) / bs);
  return total > MAX_BLOCKS ? 0 : static_cast<unsigned>(total);
}

unsigned VistrelSDM::decodeMetaPacket(const P2PStrmData* packet, unsigned* width, unsigned* height,
                                      unsigned* blockSize) {
  if (width) *width = 0;
  if (height) *height = 0;
  if (blockSize) *blockSize = 0;
  const unsigned size = packet->payloadSize();
  if (size < META_ENVELOPE) return 0;
  const uint32_t n = getLE32(packet->payload());
  // The size test above keeps this subtraction from wrapping: a payload of 40 bytes allows at most
  // 24 meta bytes.
  if (n > size - META_ENVELOPE) return 0;
  return decodeMetaData(packet->payload() + 4, static_cast<int>(n), width, height, blockSize);
}

int VistrelSDM::decodeBlockId(const P2PStrmData* packet) {
  const unsigned size = packet->payloadSize();
  if (size < 4) return -1;
  return getLE16(packet->payload() + size - 4);
}

void VistrelSDM::setMetaPacket(P2PStrmData* data) {
  unsigned w = 0, h = 0, bs = 0;
  const unsigned total = decodeMetaPacket(data, &w, &h, &bs);
  const uint32_t cnf = data->cnfId(), strm = data->strmId();
  Lock lock(m_mutex);
  // Runs before the result is looked at, so an unusable meta also clears the old screen. m_meta is
  // then null, which is what makes addBlock and addBlocks refuse data.
  locked_destroy(true);
  if (!total) {
    // Nothing of the previous screen stays valid; blocks wait for a usable meta.
    VXLOG(Log::PNC, "VistrelSDM[%u:%u]::setMetaPacket() - invalid meta (W: %u, H: %u, bs: %u)", cnf,
          strm, w, h, bs);
    data->release();
    return;
  }
  m_width = w;
  m_height = h;
  m_blockSize = bs;
  m_totalBlocks = total;
  // The list links these entries by address, so the vector must not be resized while any of them
  // is linked; locked_destroy has just unlinked and emptied it.
  m_blocks.resize(total);
  VXLOG(Log::DBG, "VistrelSDM[%u:%u]::setMetaPacket() - WIDTH: %u", cnf, strm, w);
  VXLOG(Log::DBG, "VistrelSDM[%u:%u]::setMetaPacket() - HEIGHT: %u", cnf, strm, h);
  VXLOG(Log::DBG, "VistrelSDM[%u:%u]::setMetaPacket() - TotalBlocks: %u (bs: %u)", cnf, strm, total,
        bs);
  m_meta = new Entry();
  m_meta->packet = data;
  m_list.addEntry(m_meta);
}

void VistrelSDM::addBlock(P2PStrmData* data, bool eof) {
  Lock lock(m_mutex);
  if (!m_meta) {
    VXLOG(Log::PNC, "VistrelSDM[%u:%u]::addData() - first data packet must be META.", data->cnfId(),
          data->strmId());
    data->release();
    return;
  }
  const int id = decodeBlockId(data);
  // The last 4 bytes of the payload are the id trailer and not block data.
  const unsigned size = data->payloadSize() >= 4 ? data->payloadSize() - 4 : 0;
  if (id < 0 || size > 0xFFFF) {
    VXLOG(Log::PNC, "VistrelSDM[%u:%u]::addData() - malformed block packet of %u bytes",
          data->cnfId(), data->strmId(), data->payloadSize());
    data->release();
    return;
  }
  if (static_cast<unsigned>(id) >= m_totalBlocks) {
    VXLOG(Log::PNC, "VistrelSDM::onStrmData() - block out of range %u (max: %u)",
          static_cast<unsigned>(id), m_totalBlocks);
    data->release();
    return;
  }
  // Stored before the packet is broadcast, so the ping sent after this end of frame carries the
  // arrival time of this frame.
  if (eof) m_eofArrival = nowMs();
  // The first block after an end of frame gives back the packet entries that addBlocks took from
  // the pool for the finished frame. Their content stays available through the screen block
  // entries.
  if (m_eof) {
    m_pool.returnAll(m_list);
    m_eof = false;
  }
  KVXDMStat::add(KVXDMStat::RecvOldBlockPackets);
  KVXDMStat::add(KVXDMStat::RecvScreenBlocks);
  KVXDMStat::add(KVXDMStat::RecvBlockBytes, size);
  locked_updateScreenBlock(data->index(), static_cast<unsigned>(id), size, data->payload(), data,
                           0);
  if (eof) locked_onEOFReceived(data->index());
  // Ends the reference taken by addData. If the block uses the bytes in place, it holds the packet
  // itself.
  data->release();
}

void VistrelSDM::addBlocks(P2PStrmData* data, bool eof) {
  Lock lock(m_mutex);
  if (!m_meta) {
    VXLOG(Log::PNC, "VistrelSDM[%u:%u]::addBlocks() - first data packet must be META.",
          data->cnfId(), data->strmId());
    data->release();
    return;
  }
  const uint32_t index = data->index();
  const unsigned count = data->blockCount();
  if (count > index) {
    // The blocks would number below 1: the packet cannot be placed.
    VXLOG(Log::PNC, "VistrelSDM[%u:%u]::addBlocks() - %u blocks in packet IDX %u", data->cnfId(),
          data->strmId(), count, index);
    data->release();
    return;
  }
  if (eof) m_eofArrival = nowMs();
  if (m_eof) {
    m_pool.returnAll(m_list);
    m_eof = false;
  }
  // The packet is listed whole besides its single blocks, and added before them. A catch-up that
  // meets packet 10 with 3 blocks sends it, which raises lastIdx to 10, and then passes over
  // blocks 8, 9 and 10 as already sent.
  Entry* e = m_pool.take();
  e->kind = Entry::PACKET;
  e->packet = data; // the reference taken by addData
  m_list.addEntry(e);
  KVXDMStat::add(KVXDMStat::RecvBlocksPackets);
  KVXDMStat::add(KVXDMStat::RecvScreenBlocks, count);
  KVXDMStat::add(KVXDMStat::RecvBlockBytes, blocksPayload(data));
  KVXBlocksReader r;
  unsigned i = 0;
  unsigned firstId = 0;
  bool ok = r.openDataPacket(data);
  if (ok) firstId = r.id();
  // The packet's index belongs to its last block: with index 10 and 3 blocks the records get 8, 9
  // and 10. The loop ends at the claimed count or at the first record that cannot be read,
  // whichever comes first.
  for (; ok && i < count; ok = r.next(), ++i)
    locked_updateScreenBlock(index - count + 1 + i, r.id(), r.size(), r.data(), data, i);
  // A packet that is exactly its records, as a merged packet of its blocks
  // would be, is noted on its first block while its bytes are at hand: a
  // catch-up can then send it again without reading it.
  KVXDPList::ScreenBlock* first = firstId < m_blocks.size() ? m_blocks[firstId].block : nullptr;
  // The first block must still point at record 0 of this packet. It does not if it was copied, if
  // a newer version was already kept, or if its id comes twice: for ids 5, 6, 5 the block ends up
  // at record 2. The stream ids are compared because locked_buildBlocksPacket would write the
  // stream's own into a merged packet.
  if (count > 0 && i == count && !ok && r.remaining() == -4 && first && first->source() == data &&
      first->record() == 0 && data->packetLength() == data->bufferSize() &&
      data->type() == P2PStrmData::TYPE && data->cnfId() == (m_stream ? m_stream->cnfId() : 0u) &&
      data->strmId() == (m_stream ? m_stream->strmId() : 0u))
    first->noteWholePacket(count, data->kind());
  if (eof) locked_onEOFReceived(index);
}

void VistrelSDM::addSingleRaw(P2PStrmData* data) {
  const unsigned size = data->payloadSize();
  if (size < 4) {
    VXLOG(Log::PNC, "VistrelSDM[%u:%u]::addData() - single raw packet of %u bytes has no key",
          data->cnfId(), data->strmId(), size);
    data->release();
    return;
  }
  // The key is the last 4 bytes of the payload. A known key gets its packet replaced even when the
  // table is full; the limit below only stops new ones.
  const uint32_t key = getLE32(data->payload() + size - 4);
  Lock lock(m_mutex);
  auto it = m_singleRaw.find(key);
  if (it != m_singleRaw.end()) {
    Entry* e = it->second;
    m_list.delEntry(e);
    e->releasePacket();
    e->packet = data;
    m_list.addEntry(e);
    return;
  }
  if (m_singleRaw.size() >= MAX_SINGLE_RAW_KEYS) {
    VXLOG(Log::WRN, "VistrelSDM[%u:%u]::addData() - too many single raw keys, 0x%08X not kept",
          data->cnfId(), data->strmId(), key);
    data->release();
    return;
  }
  Entry* e = new Entry();
  e->packet = data;
  m_list.addEntry(e);
  m_singleRaw[key] = e;
}

void VistrelSDM::locked_updateScreenBlock(uint32_t index, unsigned blockId, unsigned size,
                                          const void* bytes, P2PStrmData* source, unsigned record) {
  if (blockId >= m_totalBlocks) {
    VXLOG(Log::PNC, "VistrelSDM[%u:%u]::onStrmData() - block out of range %u (max: %u)",
          m_stream ? m_stream->cnfId() : 0u, m_stream ? m_stream->strmId() : 0u, blockId,
          m_totalBlocks);
    return;
  }
  // Counted before the age check, so the frame statistics include blocks that turn out to be older
  // than the kept version.
  m_frameBytes += size;
  m_frameBlocks += 1;
  Entry& e = m_blocks[blockId];
  if (e.block) {
    // An equal index still replaces the content; only a strictly older one is dropped.
    if (index < e.block->index) {
      VXLOG(Log::WRN, "Incomming screen block #%u to old %u vs %u", blockId, index, e.block->index);
      return;
    }
    // Unlinked before its index changes; the entry is added again below, at the place of the new
    // version.
    m_list.delEntry(&e);
  } else {
    e.kind = Entry::SCREEN_BLOCK;
    e.block = new KVXDPList::ScreenBlock(blockId);
  }
  e.block->index = index;
  // Using the bytes where they arrived saves the copy, and lets a catch-up
  // send that packet again instead of rebuilding it (see
  // locked_buildBlocksPacket); the limit bounds what a mostly superseded
  // packet may keep alive.
  const unsigned packetBytes = source->bufferSize();
  // A 5000-byte packet is over the limit, and 5000 / 4 = 1250, so a block of 1246 bytes or more
  // uses it in place and a smaller one is copied. The result is the packet the block used until
  // now, if any, whose reference must be released.
  P2PStrmData* before =
      packetBytes <= KEEP_PACKET_LIMIT || packetBytes / 4 <= size + KVXBlocksWriter::RECORD_HEADER
          ? e.block->refer(source, record, bytes, size)
          : e.block->assign(bytes, size);
  if (before) locked_dropSuperseded(before);
  m_list.addEntry(&e);
}

void VistrelSDM::locked_dropSuperseded(P2PStrmData* packet) {
  m_superseded.push_back(packet);
  // At most 31 packets therefore stay waiting between calls.
  if (m_superseded.size() >= SUPERSEDED_BATCH) locked_releaseSuperseded();
}

void VistrelSDM::locked_releaseSuperseded() {
  // A superseded packet was last touched frames ago: releasing it waits for
  // its memory. Fetching a few ahead lets those waits overlap.
  constexpr std::size_t kAhead = 4;
  // The prefetch asks for write access because release() changes the packet. It is only a hint.
  auto fetch = [](const P2PStrmData* p) {
    __builtin_prefetch(p, 1);
    if (sizeof(P2PStrmData) > 64) __builtin_prefetch(reinterpret_cast<const char*>(p) + 64, 1);
  };
  const std::size_t n = m_superseded.size();
  for (std::size_t i = 0; i < n && i < kAhead; ++i)
    fetch(m_superseded[i]);
  // With 6 packets, the first loop fetches 0 to 3, and the rounds for 0 and 1 fetch 4 and 5.
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) fetch(m_superseded[i + kAhead]);
    m_superseded[i]->release();
  }
  m_superseded.clear();
}

// Must run after the frame's last block was counted, since it closes the byte and block totals and
// starts them again at 0. The frame counter goes up before the broadcast, so onEOFSend already
// sees the number of this frame.
void VistrelSDM::locked_onEOFReceived(uint32_t index) {
  KVXDMStat::add(KVXDMStat::RecvEndsOfFrame);
  m_eofIndex = index;
  m_framesReceived.fetch_add(1, std::memory_order_relaxed);
  m_eof = true;
  m_bytesStat.add(m_frameBytes);
  m_blocksStat.add(m_frameBlocks);
  m_frameBytes = 0;
  m_frameBlocks = 0;
}

// With keep set, as for a new meta, only the screen goes: raw records, the cursor and the single
// raw entries stay listed. Without it the list is emptied as a whole. Either way entries leave the
// list before they are deleted, or it would hold dangling pointers.
void VistrelSDM::locked_destroy(bool keep) {
  locked_releaseSuperseded();
  if (keep) {
    if (m_meta) m_list.delEntry(m_meta);
    for (Entry& e : m_blocks)
      if (e.block) m_list.delEntry(&e);
    m_pool.returnAll(m_list);
  } else {
    m_list.reset();
    m_cursorEntry.releasePacket();
    for (auto& kv : m_singleRaw) {
      kv.second->releasePacket();
      delete kv.second;
    }
    m_singleRaw.clear();
  }
  if (m_meta) {
    m_meta->releasePacket();
    delete m_meta;
    m_meta = nullptr;
  }
  for (Entry& e : m_blocks)
    delete e.block;
  // The swap also frees the memory of the table, which clear() would keep.
  std::vector<Entry>().swap(m_blocks);
  m_totalBlocks = 0;
  m_width = m_height = m_blockSize = 0;
  m_pool.clear();
  m_eof = false;
}

// ---- serving subscribers -----------------------------------------------------

bool VistrelSDM::sendBrodcastDataTo(StreamSubscriber* subscriber, P2PStrmData* data) {
  // False means that the subscriber is waiting for its queue to drain. Its lastIdx stays as it is,
  // so the catch-up starts at the first thing it missed.
  if (!subscriber->ready) return false;
  const unsigned kind = data->kind();
  if ((kind == DT_BLOCKS || kind == DT_BLOCKS_EOF) && subscriber->version <= SPLIT_VERSION) {
    splitAndSend(subscriber, data);
  } else {
    // Packets with index 0 leave the subscriber's progress alone; storing 0 would make the next
    // catch-up send everything again.
    if (data->index() != 0) subscriber->lastIdx = data->index();
    subscriber->send(data);
    if (kind == DT_BLOCKS || kind == DT_BLOCKS_EOF) {
      KVXDMStat::add(KVXDMStat::SentBlocksPackets);
      KVXDMStat::add(KVXDMStat::SentScreenBlocks, data->blockCount());
      KVXDMStat::add(KVXDMStat::SentBlockBytes, blocksPayload(data));
    }
  }
  // Tests the kind of the original packet, so a split frame end is handled here too, after all its
  // pieces.
  if (kind == DT_BLOCK_EOF || kind == DT_BLOCKS_EOF) onEOFSend(subscriber);
  return true;
}

bool VistrelSDM::splitAndSend(StreamSubscriber* subscriber, P2PStrmData* data) {
  const unsigned count = data->blockCount();
  const uint32_t index = data->index();
  const bool eof = data->kind() == DT_BLOCKS_EOF;
  KVXDMStat::add(KVXDMStat::SentSplitBlocksPackets);
  // Each piece is sent once the next one is known, so that the last can be
  // marked as the end of the frame.
  P2PStrmData* held = nullptr;
  // Index 10 with 3 blocks goes out as pieces 8, 9 and 10, and only the last becomes DT_BLOCK_EOF,
  // if the packet ended a frame. If the records break off early, the last readable one gets the
  // mark instead.
  auto flush = [&](bool last) {
    if (last && eof) {
      held->setKind(DT_BLOCK_EOF);
      held->setNoDelay(true);
    }
    if (held->index() != 0) subscriber->lastIdx = held->index();
    subscriber->send(held);
    held->release();
    held = nullptr;
  };
  KVXBlocksReader r;
  unsigned i = 0;
  for (bool ok = r.openDataPacket(data); ok && i < count; ok = r.next(), ++i) {
    if (held) flush(false);
    P2PStrmData* piece = new P2PStrmData(r.size() + 4, nullptr);
    if (r.size()) std::memcpy(piece->payload(), r.data(), r.size());
    // Writes the trailer that decodeBlockId reads at the other end.
    putLE32(piece->payload() + r.size(), r.id());
    piece->setCnfId(data->cnfId());
    piece->setStrmId(data->strmId());
    piece->setKind(DT_BLOCK);
    piece->setIndex(index - count + 1 + i);
    KVXDMStat::add(KVXDMStat::SentOldBlockPackets);
    KVXDMStat::add(KVXDMStat::SentScreenBlocks);
    KVXDMStat::add(KVXDMStat::SentBlockBytes, r.size());
    held = piece;
  }
  if (held) flush(true);
  return true;
}

void VistrelSDM::onEOFSend(StreamSubscriber* subscriber) {
  VistrelSubscriber* vs = static_cast<VistrelSubscriber*>(subscriber);
  const uint32_t last = vs->lastFrame;
  const uint32_t frames = m_framesReceived.load(std::memory_order_relaxed);
  // If frame 5 was the last one sent and this is frame 8, then 8 - 5 - 1 = 2 were dropped. A
  // lastFrame of 0 means none was sent yet, so frames from before the subscription do not count.
  if (last != 0 && frames - last > 1) {
    const uint32_t dropped = frames - last - 1;
    KVXDMStat::add(KVXDMStat::DroppedFrames, dropped);
    vs->droppedFrames += dropped;
  }
  vs->lastFrame = frames;
  // Read before the ping is queued, which could itself make the queue look busy. With data still
  // waiting, the subscriber gets nothing more until onAllBuffersWriten, and so skips frames
  // instead of piling them up.
  vs->ready = vs->isSendQueueEmpty();
  const uint32_t cnf = m_stream ? m_stream->cnfId() : 0;
  const uint32_t strm = m_stream ? m_stream->strmId() : 0;
  P2PStrmPing* ping = new P2PStrmPing(cnf, strm, m_eofArrival.load(std::memory_order_relaxed));
  vs->send(ping);
  ping->release();
  m_eofSent.fetch_add(1, std::memory_order_relaxed);
  KVXDMStat::add(KVXDMStat::SentEndsOfFrame);
}

void VistrelSDM::locked_syncSubscriber(Entry* from, StreamSubscriber* subscriber) {
  for (Entry* e = from; e;) {
    if (e->index() <= subscriber->lastIdx) {
      e = e->next;
      continue;
    }
    P2PStrmData* p = e->kind == Entry::PACKET ? e->packet : locked_buildBlocksPacket(e);
    // Read only now, because building a merged packet moves e on to the last block it took; taking
    // next earlier would send those blocks twice.
    Entry* next = e->next;
    // Sending an end of frame can clear the ready flag, which stops the loop at the next packet.
    // The rest waits for the next onAllBuffersWriten.
    if (p && !sendBrodcastDataTo(subscriber, p)) break;
    e = next;
  }
}

P2PStrmData* VistrelSDM::locked_buildBlocksPacket(Entry*& entry) {
  // The result belongs to m_lastBuilt and is valid only until the next call; a caller that keeps
  // it longer must add a reference, as nextDP does.
  if (m_lastBuilt) {
    m_lastBuilt->release();
    m_lastBuilt = nullptr;
  }
  // The blocks the merged packet takes; whole stays set while they are, in
  // order, the records of the packet that brought the first one.
  Entry* taken = nullptr;
  unsigned held = 0;
  unsigned count = 0;
  P2PStrmData* whole = nullptr;
  if (entry && entry->kind == Entry::SCREEN_BLOCK && entry->block && entry->block->record() == 0)
    whole = entry->block->source();
  for (Entry* e = entry; e && e->kind == Entry::SCREEN_BLOCK && e->block; e = e->next) {
    const unsigned size = e->block->size() + KVXBlocksWriter::RECORD_HEADER;
    // Blocks of 900 bytes count 904 each, so two fit (1808) and a third (2712) does not. The first
    // block is taken whatever its size, so an oversized one still goes out, alone.
    if (taken && held + size > MERGED_LIMIT) break;
    if (whole && (e->block->source() != whole || e->block->record() != count)) whole = nullptr;
    held += size;
    ++count;
    taken = e;
  }
  if (!taken) return nullptr;
  // The last block's index stands for the whole packet, as addBlocks expects when it numbers the
  // records backwards.
  const uint32_t index = taken->block->index;
  P2PStrmData* p;
  // Marked as a frame end only while no block of a newer frame has come in and the run reaches the
  // last block of the finished one.
  const bool eof = m_eof && index == m_eofIndex;
  const KVXDPList::ScreenBlock* first = entry->block;
  // If one of a packet's 4 blocks was superseded, at most 3 of them can follow each other here;
  // the count then differs from wholeRecords() and the packet is rebuilt.
  if (whole && first->wholeRecords() == count &&
      first->wholeKind() == (eof ? DT_BLOCKS_EOF : DT_BLOCKS) && whole->isNoDelay() == eof) {
    // The merged packet would repeat that packet byte for byte (the same
    // records, header fields and no-delay flag): send it again.
    p = whole;
    p->addRef();
  } else {
    for (Entry* e = entry;; e = e->next) {
      m_writer.addBlock(e->block->id, e->block->size(), e->block->data());
      if (e == taken) break;
    }
    p = m_writer.closePacket(true);
    p->setCnfId(m_stream ? m_stream->cnfId() : 0);
    p->setStrmId(m_stream ? m_stream->strmId() : 0);
    p->setKind(eof ? DT_BLOCKS_EOF : DT_BLOCKS);
    if (eof) p->setNoDelay(true);
    p->setIndex(index);
  }
  // Tells the caller where the run ended, so that it goes on after the last merged block.
  entry = taken;
  KVXDMStat::add(KVXDMStat::SentMergedBlocksPackets);
  m_lastBuilt = p;
  return p;
}

void VistrelSDM::onNewSubscriber(StreamSubscriber* subscriber, unsigned lastIdx) {
  Lock lock(m_mutex);
  subscriber->lastIdx = lastIdx;
  // Starts at the front of the list; entries up to lastIdx are passed over there.
  locked_syncSubscriber(m_list.first(), subscriber);
}

void VistrelSDM::fixUpSubscribedPacket(P2PStrmSubscribed* packet) {
  Lock lock(m_mutex);
  // With nothing kept, the packet's first index is left unchanged.
  if (m_list.first()) packet->setFirstIdx(m_list.first()->index());
}

void VistrelSDM::onAllBuffersWriten(StreamSubscriber* subscriber) {
  if (subscriber->ready) return;
  subscriber->ready = true;
  Lock lock(m_mutex);
  // Searches from the newest end, since what was missed lies there. For indexes 4, 7, 9, 12 and
  // lastIdx 8 it stops at 7 and sends from 9. If even the oldest entry is newer, e ends up null
  // and the whole list is sent.
  Entry* e = m_list.last();
  while (e && e->index() > subscriber->lastIdx)
    e = e->prev;
  Entry* from = e ? e->next : m_list.first();
  if (from) locked_syncSubscriber(from, subscriber);
}

// ---- statistics ----------------------------------------------------------------

void VistrelSDM::fixUpStatPacket(StreamSubscriber* subscriber, P2PStrmStat* stat) {
  VistrelSubscriber* vs = static_cast<VistrelSubscriber*>(subscriber);
  stat->addUint32(KVPacket::KEY_FRAMES_DROPPED, vs->droppedFrames);
  // Reset so that the next packet reports only frames dropped from here on.
  vs->droppedFrames = 0;
}

void VistrelSDM::onSeederStat(P2PStrmStat* stat) {
  if (!m_stream) return;
  // 50 minus the round trip minus 200 per frame the seeder skipped for us.
  const uint32_t dropped = stat->getUint32(KVPacket::KEY_FRAMES_DROPPED, 0);
  // A round trip of 30 without drops scores 20, reported as good; with one dropped frame it is
  // -180, reported as bad with 180. A score of 0 counts as bad. The unsigned arithmetic wraps
  // instead of overflowing, also when the sign is turned below.
  const int32_t score = static_cast<int32_t>(50u - stat->rtt() - 200u * dropped);
  if (score > 0)
    m_stream->onGoodStat(score);
  else
    m_stream->onBadStat(static_cast<int32_t>(0u - static_cast<uint32_t>(score)));
}

void VistrelSDM::onDataAck(StreamSubscriber*, P2PStrmDataAck* ack) {
  VXLOG(Log::IO2, "VistrelSDM::onDataAck() - receive data ACK %u", ack->index());
}

void VistrelSDM::onDataLost(unsigned, unsigned) {}

// ---- local reader --------------------------------------------------------------

void VistrelSDM::rewindData() {
  Lock lock(m_mutex);
  m_list.setCursor(m_list.first());
}

bool VistrelSDM::nextDP(P2PStrmData** out, unsigned lastIdx) {
  Lock lock(m_mutex);
  // The read position is kept in the list, so all callers of nextDP share a single one.
  Entry* e = m_list.cursor();
  while (e) {
    if (e->index() <= lastIdx) {
      e = e->next;
      continue;
    }
    P2PStrmData* p = e->kind == Entry::PACKET ? e->packet : locked_buildBlocksPacket(e);
    if (!p) {
      e = e->next;
      continue;
    }
    // Taken while the mutex is held: another catch-up could otherwise replace m_lastBuilt, or new
    // data release the packet, before the caller uses it.
    p->addRef();
    *out = p;
    // For merged blocks e is already the last one taken, so reading goes on behind the run.
    m_list.setCursor(e->next);
    return true;
  }
  m_list.setCursor(nullptr);
  return false;
}

// ---- state -----------------------------------------------------------------------

unsigned VistrelSDM::width() const {
  Lock lock(m_mutex);
  return m_width;
}

unsigned VistrelSDM::height() const {
  Lock lock(m_mutex);
  return m_height;
}

unsigned VistrelSDM::totalBlocks() const {
  Lock lock(m_mutex);
  return m_totalBlocks;
}

uint32_t VistrelSDM::eofIndex() const {
  Lock lock(m_mutex);
  return m_eofIndex;
}

bool VistrelSDM::isHaveMeta() const {
  Lock lock(m_mutex);
  return m_meta != nullptr;
}

VistrelSDM::FrameStat VistrelSDM::bytesStat() const {
  Lock lock(m_mutex);
  // Returns a copy made under the mutex, so its fields belong together.
  return m_bytesStat;
}

VistrelSDM::FrameStat VistrelSDM::blocksStat() const {
  Lock lock(m_mutex);
  return m_blocksStat;
}

unsigned VistrelSDM::listSize() const {
  Lock lock(m_mutex);
  return m_list.size();
}

std::size_t VistrelSDM::poolSize() const {
  Lock lock(m_mutex);
  return m_pool.size();
}

void VistrelSDM::dbgInfo(std::string& out) {
  Lock lock(m_mutex);
  char buf[256];
  if (!m_meta) {
    out += "  No Meta assigned\r\n";
    return;
  }
  std::snprintf(buf, sizeof(buf), "  Meta packet IDX: %u (W: %i, H: %i)\r\n", m_meta->index(),
                static_cast<int>(m_width), static_cast<int>(m_height));
  out += buf;
  // Counts blocks received at least once since the current meta, whichever frame brought them.
  int have = 0;
  for (const Entry& e : m_blocks)
    if (e.block) ++have;
  std::snprintf(buf, sizeof(buf), "  Have %i of %i blocks in last frame\r\n", have,
                static_cast<int>(m_totalBlocks));
  out += buf;
  // Shown only between an end of frame and the next block, which clears the flag.
  if (m_eof) {
    std::snprintf(buf, sizeof(buf), "  Current EOF Block IDX: %i\r\n",
                  static_cast<int>(m_eofIndex));
    out += buf;
  }
  std::snprintf(buf, sizeof(buf),
                "  Screen size statistic: Min: %u, Avg: %u, Max: %u;  Last: %u bytes\r\n",
                m_bytesStat.min, m_bytesStat.avg, m_bytesStat.max, m_bytesStat.last);
  out += buf;
  std::snprintf(buf, sizeof(buf),
                "  Screen size statistic: Min: %u, Avg: %u, Max: %u;  Last: %u blocks\r\n",
                m_blocksStat.min, m_blocksStat.avg, m_blocksStat.max, m_blocksStat.last);
  out += buf;
  // framesReceived() reads an atomic and takes no lock, so it can be called with the mutex held.
  // The unsigned difference stays right when the 32-bit millisecond clock wraps once, so it holds
  // for about 49 days.
  std::snprintf(buf, sizeof(buf), "  Received %u frames in %u msec\r\n", framesReceived(),
                nowMs() - m_created);
  out += buf;
}

} // namespace DP
