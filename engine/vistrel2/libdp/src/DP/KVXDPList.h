#pragma once

// The kept state of a screen stream: an intrusive doubly linked list of
// entries in the order in which their newest content arrived, plus a fixed
// ring of cache entries for raw records. An entry holds either a packet or a
// screen block (the newest bytes of one block of the screen). Not locked: the
// screen data manager guards it with its mutex.

#include "DP/P2PPackets.h"
#include "Utils/Buffer.h"

#include <cstdint>
#include <vector>

namespace DP {

class KVXDPList {
public:
  // The newest bytes of one block: either a copy in its own buffer, or (no
  // copy) the bytes inside the packet that brought them, held by a reference
  // to that packet along with the block's position among its records.
  struct ScreenBlock {
    explicit ScreenBlock(uint32_t id_) : id(id_) {}
    ~ScreenBlock();
    ScreenBlock(const ScreenBlock&) = delete;
    ScreenBlock& operator=(const ScreenBlock&) = delete;

    // Both replace the bytes and hand back the packet the block used before
    // (with its reference, for the caller to release), or null.
    // A copy; the buffer only grows, so a block that keeps its size costs no
    // allocation.
    Packets::P2PStrmData* assign(const void* data, unsigned size);
    // The size bytes at data inside packet (a reference is added; the bytes
    // stay valid while it is held): record is the block's position among the
    // packet's records.
    Packets::P2PStrmData* refer(Packets::P2PStrmData* packet, unsigned record, const void* data,
                                unsigned size);

    const uint8_t* data() const { return m_data; }
    unsigned size() const { return m_size; }
    // The packet whose bytes the block uses (null for a copy).
    Packets::P2PStrmData* source() const { return m_source; }
    unsigned record() const { return m_record; }
    // On a packet's first block: the packet is exactly a header and `records`
    // records, with the stream's ids, of kind `kind` (noted when it came in,
    // while its bytes were at hand); records is 0 when not noted.
    void noteWholePacket(unsigned records, unsigned kind) {
      m_wholeRecords = records;
      m_wholeKind = kind;
    }
    unsigned wholeRecords() const { return m_wholeRecords; }
    unsigned wholeKind() const { return m_wholeKind; }

    Utils::Buffer bytes;
    uint32_t id;
    // Index of the packet that last updated the block.
    uint32_t index = 0;

  private:
    Packets::P2PStrmData* m_source = nullptr;
    unsigned m_record = 0;
    unsigned m_wholeRecords = 0;
    unsigned m_wholeKind = 0;
    const uint8_t* m_data = nullptr;
    unsigned m_size = 0;
  };

  struct Entry {
    enum Kind : unsigned { PACKET = 1, SCREEN_BLOCK = 2 };

    uint32_t index() const;
    // Releases the packet it holds (if any).
    void releasePacket();

    unsigned kind = PACKET;
    Packets::P2PStrmData* packet = nullptr;
    ScreenBlock* block = nullptr;
    Entry* prev = nullptr;
    Entry* next = nullptr;
    bool linked = false;
  };

  // Entries of blocks packets, reused in array order frame after frame.
  class EntryPool {
  public:
    EntryPool() = default;
    ~EntryPool();
    EntryPool(const EntryPool&) = delete;
    EntryPool& operator=(const EntryPool&) = delete;

    // The next unused entry (its previous packet released); grows the pool
    // only when every entry is in use.
    Entry* take();
    // Unlinks every entry in use, releases its packet; none is in use after.
    void returnAll(KVXDPList& list);
    // Deletes every pooled entry with its packet (unlink them first).
    void clear();
    unsigned inUse() const { return m_inUse; }
    std::size_t size() const { return m_entries.size(); }

  private:
    std::vector<Entry*> m_entries;
    unsigned m_inUse = 0;
  };

  explicit KVXDPList(unsigned cacheSize);
  ~KVXDPList();
  KVXDPList(const KVXDPList&) = delete;
  KVXDPList& operator=(const KVXDPList&) = delete;

  // Appends at the tail; sets the read cursor when it is clear.
  void addEntry(Entry* e);
  // Unlinks (nothing when the entry is not in the list); a cursor on it
  // moves to its next.
  void delEntry(Entry* e);
  // Puts the packet (the caller's reference) into the cache entry at the
  // ring position and appends that entry; the ring advances.
  void add2Cache(Packets::P2PStrmData* packet);
  // Clears the list and releases the cache's packets.
  void reset();

  Entry* first() const { return m_first; }
  Entry* last() const { return m_last; }
  Entry* cursor() const { return m_cursor; }
  void setCursor(Entry* e) { m_cursor = e; }
  unsigned size() const { return m_count; }
  unsigned cacheSize() const { return m_cacheSize; }

private:
  Entry* m_first = nullptr;
  Entry* m_cursor = nullptr;
  Entry* m_last = nullptr;
  Entry* m_cache;
  unsigned m_cacheSize;
  unsigned m_ringPos = 0;
  unsigned m_count = 0;
};

} // namespace DP
