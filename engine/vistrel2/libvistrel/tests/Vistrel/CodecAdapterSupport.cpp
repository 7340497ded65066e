/*
 * Stands in for the codec's output stream and keeps what it receives in two forms. The journal
 * gets a text line per accepted call, in call order, while metas and blocks are also kept as
 * records. Blocks collect in `open` until a flush closes them as kind 9 or a meta cuts them off as
 * kind 8. RecordData then hands a record's blocks back one by one.
 */
#include "CodecAdapterSupport.h"

#include "ScreenEncoder.h"

#include "support/DPServer.h"

#include <cstdio>
#include <cstring>

namespace adaptertest {

void RecordingStream::putMeta(const void* record, unsigned size) {
  std::vector<unsigned char> meta;
  // A meta that does not decode leaves no trace in the journal or the records.
  if (!DP::KVXStream::decodeMeta(meta, record, static_cast<int>(size))) return;
  metas.emplace_back(meta.begin(), meta.end());
  journal.push_back("meta");
  Record r;
  r.kind = 1;
  r.bytes.assign(static_cast<const char*>(record), size);
  // Has to come before the push so that earlier blocks stay ahead of the meta: block, meta, block,
  // flush gives kinds 8, 1, 9.
  cutOpenBlocks();
  records.push_back(r);
}

void RecordingStream::putBlock(int index, const void* data, unsigned size) {
  // The low 16 bits are the block number, so 65541 is logged as block 5. The cast keeps the
  // remainder from going negative.
  journal.push_back("block " + std::to_string(static_cast<uint32_t>(index) % 65536u) + " v" +
                    std::to_string(kvx::blockVersionFromId(index)));
  open.emplace_back(index, std::string(static_cast<const char*>(data), size));
}

bool RecordingStream::flushScreen() {
  ++flushes;
  journal.push_back("flush");
  // An empty flush is still counted and logged, but makes no record and no closed frame.
  if (open.empty()) return false;
  Record r;
  r.kind = 9;
  r.blocks.swap(open);
  records.push_back(r);
  ++closedFrames;
  return true;
}

void RecordingStream::putRaw(const void* data, unsigned size) {
  journal.push_back("raw " + testsupport::DPServer::hex(data, size));
}

void RecordingStream::putSingleRaw(const void* data, unsigned size, unsigned key) {
  char k[16];
  std::snprintf(k, sizeof k, "%08x", key);
  journal.push_back(std::string("keyed ") + k + " " + testsupport::DPServer::hex(data, size));
}

void RecordingStream::setCursors(const void* data, unsigned size) {
  journal.push_back("cursors " + testsupport::DPServer::hex(data, size));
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
  // A reference, so info->data points into the record itself and is valid only while that record
  // is unchanged.
  const auto& b = m_record.blocks[m_next++];
  info->id = static_cast<uint32_t>(b.first);
  info->size = static_cast<uint32_t>(b.second.size());
  info->data = b.second.data();
  return true;
}

// The view shares the screen's pixels and must not outlive it.
ARGB::ImageView viewOf(testsupport::Screen& s) {
  ARGB::ImageView v;
  v.data = s.bytes();
  v.stride = s.stride();
  v.width = s.w;
  v.height = s.h;
  return v;
}

std::string metaRecord(const std::vector<uint8_t>& meta) {
  std::string out(4, '\0');
  const uint32_t n = static_cast<uint32_t>(meta.size());
  std::memcpy(&out[0], &n, 4);
  out.append(meta.begin(), meta.end());
  // The record is the length, the bytes and 12 zero bytes, so a 3-byte meta gives 19 bytes.
  out.append(12, '\0');
  return out;
}

} // namespace adaptertest
