#include "CodecAdapterSupport.h"

#include "ScreenEncoder.h"

#include <cstring>

namespace adaptertest {

void RecordingStream::putMeta(const void* record, unsigned size) {
  std::vector<unsigned char> meta;
  if (!DP::KVXStream::decodeMeta(meta, record, static_cast<int>(size))) return;
  metas.emplace_back(meta.begin(), meta.end());
  journal.push_back("meta");
  Record r;
  r.kind = 1;
  r.bytes.assign(static_cast<const char*>(record), size);
  cutOpenBlocks();
  records.push_back(r);
}

void RecordingStream::putBlock(int index, const void* data, unsigned size) {
  journal.push_back("block " + std::to_string(static_cast<uint32_t>(index) % 65536u) + " v" +
                    std::to_string(kvx::blockVersionFromId(index)));
  open.emplace_back(index, std::string(static_cast<const char*>(data), size));
}

bool RecordingStream::flushScreen() {
  ++flushes;
  journal.push_back("flush");
  if (open.empty()) return false;
  Record r;
  r.kind = 9;
  r.blocks.swap(open);
  records.push_back(r);
  ++closedFrames;
  return true;
}

void RecordingStream::cutOpenBlocks() {
  if (open.empty()) return;
  Record r;
  r.kind = 8;
  r.blocks.swap(open);
  records.push_back(r);
}

bool RecordData::readBlock(BlockInfo* info) {
  if (m_next >= m_record.blocks.size()) return false;
  const auto& b = m_record.blocks[m_next++];
  info->id = static_cast<uint32_t>(b.first);
  info->size = static_cast<uint32_t>(b.second.size());
  info->data = b.second.data();
  return true;
}

std::string metaRecord(const std::vector<uint8_t>& meta) {
  std::string out(4, '\0');
  const uint32_t n = static_cast<uint32_t>(meta.size());
  std::memcpy(&out[0], &n, 4);
  out.append(meta.begin(), meta.end());
  out.append(12, '\0');
  return out;
}

} // namespace adaptertest
