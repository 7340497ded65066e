#pragma once

// BLOCKS packets: stream data packets whose payload is a run of screen-block
// records, each a u16 block id, a u16 data size n and the n bytes, back to
// back. The packet's block count (u16 at offset 18) gives their number. The
// writer fills one packet at a time; the reader walks a received one and never
// reads outside it.

#include "DP/P2PPackets.h"

#include <cstdint>

namespace DP {

class KVXBlocksWriter {
public:
  // Record bytes (headers included) a new packet has room for.
  static constexpr unsigned RESERVED_BYTES = 2000;
  static constexpr unsigned RECORD_HEADER = 4;

  KVXBlocksWriter();
  ~KVXBlocksWriter();
  KVXBlocksWriter(const KVXBlocksWriter&) = delete;
  KVXBlocksWriter& operator=(const KVXBlocksWriter&) = delete;

  // Starts a new packet; a packet still open is dropped first.
  void createNewPacket();
  // Appends one record. A block larger than a u16 size, or a 65536th block,
  // raises Exception: the record format cannot carry it.
  void addBlock(unsigned id, unsigned size, const void* data);
  // Sets the packet's length to 24 + the record bytes and hands it out (the
  // caller owns its reference); with reopen a fresh packet is started. Null
  // when no packet is open.
  Packets::P2PStrmData* closePacket(bool reopen);

  // Record bytes held by the open packet (0 while it is empty).
  unsigned heldSize() const { return m_held; }
  unsigned blockCount() const;
  const Packets::P2PStrmData* packet() const { return m_packet; }

private:
  Packets::P2PStrmData* m_packet;
  unsigned m_held;
};

// Walks the records of a BLOCKS packet. Loop:
//   for (bool ok = r.openDataPacket(p); ok; ok = r.next()) use(r.id(), r.size(), r.data());
// A record is offered only when its header and its data lie wholly inside the
// packet, so a zero-length last record is read once and nothing is read twice.
class KVXBlocksReader {
public:
  KVXBlocksReader() = default;

  // Positions on the first record; false when there is none.
  bool openDataPacket(const Packets::P2PStrmData* packet);
  // Moves to the following record; false at the end or at a malformed record.
  bool next();

  bool isValid() const { return m_valid; }
  unsigned id() const { return m_id; }
  unsigned size() const { return m_size; }
  const uint8_t* data() const { return m_data; }
  // Bytes after the current record (-4 once the records ended exactly at the
  // end of the packet; another negative value after a malformed record).
  int remaining() const { return m_remain; }

private:
  bool readRecord(const uint8_t* at);

  const uint8_t* m_data = nullptr;
  int m_remain = -4;
  unsigned m_length = 0;
  unsigned m_id = 0;
  unsigned m_size = 0;
  bool m_valid = false;
};

} // namespace DP
