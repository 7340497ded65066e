#pragma once

// Data manager of screen streams (type 2). It keeps the last full screen: the
// meta packet that describes the screen, the newest version of every screen
// block, the end-of-frame state, a ring of the last 64 raw records, the newest
// cursor record and the newest record of every single-raw key. A peer that
// subscribes late, or a subscriber whose link fell behind, is brought up to
// date from this state instead of from the packet history: it skips
// intermediate frames and receives only the newest content of each block,
// merged into BLOCKS packets. The same state serves the local reader
// (rewindData / nextDP) on other threads; the mutex guards it. The
// accessors below may be called on any thread: the screen's geometry and the
// end-of-frame index are read under the mutex; the frame counters, also
// bumped by the sending path (which runs both with and without the mutex),
// are atomic.
//
// Everything in the state comes from the network, so the meta record is
// checked (screen size, block size, block count) before the block table is
// sized from it, and every record is checked against its packet.

#include "DP/AbstractSDM.h"
#include "DP/KVXBlocks.h"
#include "DP/KVXDPList.h"
#include "Utils/ThreadAnnotations.h"

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

namespace DP {

class VistrelSubscriber : public StreamSubscriber {
public:
  VistrelSubscriber(ASIO::IOStream* link, uint32_t version) : StreamSubscriber(link, version) {}
  // Frame number of the last end of frame sent, and frames skipped since the
  // last statistics packet.
  uint32_t lastFrame = 0;
  uint32_t droppedFrames = 0;
};

class VistrelSDM : public AbstractSDM {
public:
  typedef uint64_t (*Clock)();

  enum DataType : unsigned {
    DT_META = 1,
    DT_BLOCK = 2,
    DT_BLOCK_EOF = 3,
    DT_RAW = 4,
    DT_CURSORS = 5,
    DT_SINGLE_RAW = 6,
    DT_BLOCKS = 8,
    DT_BLOCKS_EOF = 9,
  };

  static constexpr unsigned RAW_CACHE_SIZE = 64;
  // Block bytes (with their 4-byte headers) of a merged packet.
  static constexpr unsigned MERGED_LIMIT = 1999;
  // Peers at or below this version take single blocks only.
  static constexpr uint32_t SPLIT_VERSION = 0x10001;
  static constexpr unsigned FRAME_STAT_WINDOW = 25;
  // Limits of a meta record: the codec's block sizes and a u16 block id.
  static constexpr unsigned MAX_SCREEN_SIDE = 16384;
  static constexpr unsigned MIN_BLOCK_SIZE = 8;
  static constexpr unsigned MAX_BLOCK_SIZE = 80;
  static constexpr unsigned MAX_BLOCKS = 65535;
  // Distinct single-raw keys kept; beyond, new keys are forwarded but not kept.
  static constexpr unsigned MAX_SINGLE_RAW_KEYS = 256;
  // Meta envelope: u32 length, the meta bytes, 12 zero bytes.
  static constexpr unsigned META_ENVELOPE = 16;
  // A kept block uses the bytes inside the packet that brought it (holding
  // that packet) when the packet is at most this long or at most 4 times the
  // block's record; otherwise the block is copied, so that a block never
  // holds more than this, or 4 times its own size, of superseded packet
  // memory.
  static constexpr unsigned KEEP_PACKET_LIMIT = 4096;
  // Packets that kept blocks stopped using are released this many at a time.
  static constexpr unsigned SUPERSEDED_BATCH = 32;

  struct FrameStat {
    void add(uint32_t sample);
    uint32_t ring[FRAME_STAT_WINDOW] = {};
    uint64_t sum = 0;
    uint32_t avg = 0;
    uint32_t count = 0;
    uint32_t min = 0;
    uint32_t max = 0;
    uint32_t last = 0;
  };

  explicit VistrelSDM(BaseStream* stream, Clock clock = nullptr);
  ~VistrelSDM() override;

  StreamSubscriber* createSubscriber(ASIO::IOStream* link, unsigned version) override;
  bool sendBrodcastDataTo(StreamSubscriber* subscriber, Packets::P2PStrmData* data) override;
  void onDataLost(unsigned lastIdx, unsigned newIdx) override;
  void onAllBuffersWriten(StreamSubscriber* subscriber) override;
  void fixUpSubscribedPacket(Packets::P2PStrmSubscribed* packet) override;
  void onNewSubscriber(StreamSubscriber* subscriber, unsigned lastIdx) override;
  void onStrmZeroData(Packets::P2PStrmData* data) override;
  void onStrmData(Packets::P2PStrmData* data) override;
  void fixUpStatPacket(StreamSubscriber* subscriber, Packets::P2PStrmStat* stat) override;
  void onSeederStat(Packets::P2PStrmStat* stat) override;
  void onDataAck(StreamSubscriber* subscriber, Packets::P2PStrmDataAck* ack) override;
  void dbgInfo(std::string& out) override;

  // Takes a packet into the kept state (adds its own reference).
  void addData(Packets::P2PStrmData* data);

  // Local reader.
  void rewindData();
  // The next kept packet whose index is above lastIdx, with a reference for
  // the caller (blocks come back merged); false when none is left.
  bool nextDP(Packets::P2PStrmData** out, unsigned lastIdx);

  // Total blocks of a meta record, 0 when the record is unusable (missing or
  // out-of-range width, height or block size, or too many blocks).
  static unsigned decodeMetaData(const void* data, int len, unsigned* width, unsigned* height,
                                 unsigned* blockSize);
  static unsigned decodeMetaPacket(const Packets::P2PStrmData* packet, unsigned* width,
                                   unsigned* height, unsigned* blockSize);
  // Block id of a single-block packet (low 16 bits of its last u32), -1 when
  // the packet has no trailer.
  static int decodeBlockId(const Packets::P2PStrmData* packet);

  bool isHaveMeta() const;
  unsigned width() const VX_EXCLUDES(m_mutex);
  unsigned height() const VX_EXCLUDES(m_mutex);
  unsigned totalBlocks() const VX_EXCLUDES(m_mutex);
  uint32_t eofIndex() const VX_EXCLUDES(m_mutex);
  uint32_t framesReceived() const { return m_framesReceived.load(std::memory_order_relaxed); }
  uint32_t eofSent() const { return m_eofSent.load(std::memory_order_relaxed); }
  FrameStat bytesStat() const;
  FrameStat blocksStat() const;
  // Entries of the kept list and pooled entries (for tests and the debug text).
  unsigned listSize() const;
  std::size_t poolSize() const;

protected:
  void setMetaPacket(Packets::P2PStrmData* data);
  void addBlock(Packets::P2PStrmData* data, bool eof);
  void addBlocks(Packets::P2PStrmData* data, bool eof);
  void addSingleRaw(Packets::P2PStrmData* data);
  // source: the packet holding the bytes (the block may keep using them
  // there); record: the block's position among its records.
  void locked_updateScreenBlock(uint32_t index, unsigned blockId, unsigned size, const void* bytes,
                                Packets::P2PStrmData* source, unsigned record) VX_REQUIRES(m_mutex);
  void locked_onEOFReceived(uint32_t index) VX_REQUIRES(m_mutex);
  void onEOFSend(StreamSubscriber* subscriber);
  bool splitAndSend(StreamSubscriber* subscriber, Packets::P2PStrmData* data);
  void locked_syncSubscriber(KVXDPList::Entry* from, StreamSubscriber* subscriber)
      VX_REQUIRES(m_mutex);
  Packets::P2PStrmData* locked_buildBlocksPacket(KVXDPList::Entry*& entry) VX_REQUIRES(m_mutex);
  void locked_destroy(bool keep) VX_REQUIRES(m_mutex);
  // Releases (now or with the next batch) a packet a kept block stopped using.
  void locked_dropSuperseded(Packets::P2PStrmData* packet) VX_REQUIRES(m_mutex);
  void locked_releaseSuperseded() VX_REQUIRES(m_mutex);
  uint32_t nowMs() const { return static_cast<uint32_t>(m_clock()); }

  mutable Utils::Mutex m_mutex;
  Clock m_clock;
  KVXDPList::Entry* m_meta VX_GUARDED_BY(m_mutex) = nullptr;
  unsigned m_width VX_GUARDED_BY(m_mutex) = 0;
  unsigned m_height VX_GUARDED_BY(m_mutex) = 0;
  unsigned m_blockSize VX_GUARDED_BY(m_mutex) = 0;
  unsigned m_totalBlocks VX_GUARDED_BY(m_mutex) = 0;
  KVXDPList m_list VX_GUARDED_BY(m_mutex);
  std::vector<KVXDPList::Entry> m_blocks VX_GUARDED_BY(m_mutex);
  KVXDPList::EntryPool m_pool VX_GUARDED_BY(m_mutex);
  bool m_eof VX_GUARDED_BY(m_mutex) = false;
  uint32_t m_eofIndex VX_GUARDED_BY(m_mutex) = 0;
  // Arrival time (ms) of the last end of frame, echoed in the stream ping
  // that follows each end of frame sent.
  std::atomic<uint32_t> m_eofArrival{0};
  std::atomic<uint32_t> m_framesReceived{0};
  uint32_t m_created;
  uint32_t m_frameBytes VX_GUARDED_BY(m_mutex) = 0;
  uint32_t m_frameBlocks VX_GUARDED_BY(m_mutex) = 0;
  FrameStat m_bytesStat VX_GUARDED_BY(m_mutex);
  FrameStat m_blocksStat VX_GUARDED_BY(m_mutex);
  std::atomic<uint32_t> m_eofSent{0};
  KVXDPList::Entry m_cursorEntry VX_GUARDED_BY(m_mutex);
  std::map<uint32_t, KVXDPList::Entry*> m_singleRaw VX_GUARDED_BY(m_mutex);
  Packets::P2PStrmData* m_lastBuilt VX_GUARDED_BY(m_mutex) = nullptr;
  std::vector<Packets::P2PStrmData*> m_superseded VX_GUARDED_BY(m_mutex);
  KVXBlocksWriter m_writer VX_GUARDED_BY(m_mutex);
};

} // namespace DP
