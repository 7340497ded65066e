#pragma once

// A screen-data stream that records what the encoder adapter writes, and
// received-data items built from those records, for the adapter tests.

#include "DP/DataImpl.h"
#include "DP/KVXStream.h"
#include "WhiteBoard/ARGB.h"

#include "support/ScreenContent.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace adaptertest {

// One record as a receiver would get it: kind 1 (meta), 8 (blocks) or 9
// (blocks ending a frame).
struct Record {
  uint32_t kind = 0;
  std::string bytes;                               // meta record
  std::vector<std::pair<int, std::string>> blocks; // (id, bytes)
};

class RecordingStream : public DP::KVXStream {
public:
  RecordingStream() : DP::KVXStream(1, 1, 1) {}
  using DP::KVXStream::putBlock;
  using DP::KVXStream::putMeta;

  const char* name() override { return "recording"; }
  unsigned delay() override { return 0; }
  unsigned flushedImageCount() override { return 0; }
  bool isHaveActiveSubscribers() override { return true; }
  bool isHaveMeta() override { return !metas.empty(); }
  void putMeta(const void* record, unsigned size) override;
  void putBlock(int index, const void* data, unsigned size) override;
  bool flushScreen() override;
  void putRaw(const void* data, unsigned size) override;
  void putSingleRaw(const void* data, unsigned size, unsigned key) override;
  void setCursors(const void* data, unsigned size) override;
  void sendRData(unsigned, unsigned, const void*, unsigned, bool) override {}
  void rewindData() override {}
  DP::Data* nextData() override { return nullptr; }
  DP::Data* nextRData() override { return nullptr; }

  // Every record so far; the blocks since the last frame end form a kind-8
  // record when `open` blocks are pending.
  std::vector<Record> records;
  std::vector<std::string> metas; // meta bytes (without the envelope)
  // "meta", "block <index> v<version>", "flush", "raw <hex>", "keyed <key hex> <hex>",
  // "cursors <hex>"
  std::vector<std::string> journal;
  int flushes = 0;
  int closedFrames = 0;
  // Blocks put since the last flush.
  std::vector<std::pair<int, std::string>> open;
  // Ends the open blocks as a kind-8 record (blocks that do not end a frame).
  void cutOpenBlocks();
};

// A received item over one record.
class RecordData : public DP::Data {
public:
  explicit RecordData(const Record& r) : m_record(r) {}
  uint32_t flags() override {
    return m_record.kind | static_cast<uint32_t>(m_record.blocks.size()) << 16;
  }
  uint32_t size() override { return static_cast<uint32_t>(m_record.bytes.size()); }
  const void* data() override { return m_record.bytes.data(); }
  void openBlocks() override { m_next = 0; }
  bool readBlock(BlockInfo* info) override;
  uint32_t sid() override { return 0; }
  uint32_t rdataType() override { return 0; }

private:
  Record m_record;
  size_t m_next = 0;
};

// A view of a generated screen.
ARGB::ImageView viewOf(testsupport::Screen& s);

// A meta record's envelope around meta bytes.
std::string metaRecord(const std::vector<uint8_t>& meta);

} // namespace adaptertest
