#pragma once

// The screen-data stream as the screen-sharing engine sees it: put meta
// records, encoded blocks, raw data and cursors on a stream this node
// originates, read them back on a stream it receives, and exchange reliable
// data with the stream's origin. The session hands out the implementation.

#include <cstdint>
#include <vector>

namespace DP {

class Data;

class KVXStream {
public:
  // A meta record: u32 meta size n, the n meta bytes, 12 zero bytes.
  static constexpr unsigned META_FIXED_SIZE = 16;

  KVXStream(uint32_t cnfId, uint32_t strmId, uint32_t originDid)
      : m_cnfId(cnfId), m_strmId(strmId), m_originDid(originDid) {}
  virtual ~KVXStream();
  KVXStream(const KVXStream&) = delete;
  KVXStream& operator=(const KVXStream&) = delete;

  virtual const char* name() = 0;
  virtual unsigned delay() = 0;
  virtual unsigned flushedImageCount() = 0;
  virtual bool isHaveActiveSubscribers() = 0;
  virtual bool isHaveMeta() = 0;
  virtual void putMeta(const void* record, unsigned size) = 0;
  virtual void putBlock(int index, const void* data, unsigned size) = 0;
  // Closes the frame; false when no block was put since the last one.
  virtual bool flushScreen() = 0;
  virtual void putRaw(const void* data, unsigned size) = 0;
  virtual void putSingleRaw(const void* data, unsigned size, unsigned value) = 0;
  virtual void setCursors(const void* data, unsigned size) = 0;
  virtual void sendRData(unsigned sid, unsigned value, const void* data, unsigned size,
                         bool ackRequest) = 0;
  virtual void rewindData() = 0;
  // The next data after the last one read (the caller owns the reference),
  // null when none.
  virtual Data* nextData() = 0;
  virtual Data* nextRData() = 0;

  // Builds the meta record of the meta bytes and puts it.
  void putMeta(std::vector<unsigned char>& meta);
  void putBlock(int index, std::vector<unsigned char>& block);
  // The meta bytes of a received meta record (the data of a kind-1 packet).
  // A record shorter than its 16-byte fixed part is refused: false, and meta
  // is left unchanged.
  static bool decodeMeta(std::vector<unsigned char>& meta, const void* record, int recordSize);

  uint32_t cnfId() const { return m_cnfId; }
  uint32_t strmId() const { return m_strmId; }
  uint32_t originDid() const { return m_originDid; }

protected:
  uint32_t m_cnfId;
  uint32_t m_strmId;
  uint32_t m_originDid;
};

} // namespace DP
