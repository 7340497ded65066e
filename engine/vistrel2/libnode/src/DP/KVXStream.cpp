/*
 * Packs meta bytes into the framed record that the virtual putMeta() sends, and unpacks such a
 * record on the receiving side.
 */
#include "DP/KVXStream.h"

#include "DP/ByteOrder.h"
#include "Log/Log.h"

#include <cstring>

namespace DP {

KVXStream::~KVXStream() = default;

void KVXStream::putMeta(std::vector<unsigned char>& meta) {
  // The zero fill supplies the 12 trailing bytes: 5 meta bytes make a 21-byte record.
  std::vector<unsigned char> record(meta.size() + META_FIXED_SIZE, 0);
  putLE32(record.data(), static_cast<uint32_t>(meta.size()));
  if (!meta.empty()) memcpy(record.data() + 4, meta.data(), meta.size());
  putMeta(record.data(), static_cast<unsigned>(record.size()));
}

void KVXStream::putBlock(int index, std::vector<unsigned char>& block) {
  putBlock(index, block.data(), static_cast<unsigned>(block.size()));
}

bool KVXStream::decodeMeta(std::vector<unsigned char>& meta, const void* record, int recordSize) {
  // The record comes from the network: refuse it before anything is sized.
  if (!record || recordSize < static_cast<int>(META_FIXED_SIZE)) {
    VXLOG(Log::WRN, "KVXStream::decodeMeta() - meta record too short (%i bytes)", recordSize);
    return false;
  }
  // The length comes from the record's real size, not from its u32 field: a 20-byte record yields
  // the 4 bytes at offsets 4 to 7.
  const unsigned char* p = static_cast<const unsigned char*>(record) + 4;
  meta.assign(p, p + (recordSize - static_cast<int>(META_FIXED_SIZE)));
  return true;
}

} // namespace DP
