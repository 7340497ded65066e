#include "Vistrel/Decoder.h"

#include "DP/DataImpl.h"
#include "DP/KVXStream.h"
#include "Exception/Exception.h"
#include "Log/Log.h"
#include "ScreenDecoder.h"
#include "StreamInfo.h"

namespace Vistrel {

namespace {

enum RecordKind : uint32_t { RK_Meta = 1, RK_Blocks = 8, RK_BlocksEnd = 9 };

} // namespace

Decoder::Decoder() = default;
Decoder::~Decoder() = default;

bool Decoder::onDataPacket(DP::Data* data) {
  const uint32_t kind = data->flags() & 0xFFFF;
  switch (kind) {
  case RK_Meta:
    reInitDecoder(data->data(), data->size());
    return false;
  case RK_Blocks:
  case RK_BlocksEnd: {
    if (!m_decoder) {
      VXLOG(Log::PNC, "SSParticipantStream - decoder not ready for data");
      return false;
    }
    m_image.ready = false;
    data->openBlocks();
    DP::Data::BlockInfo block;
    while (data->readBlock(&block)) {
      const unsigned index = block.id % 65536u;
      // The decoder refuses an index outside its grid, which is the one the
      // flags were sized from; check before indexing anyway.
      if (index >= m_image.blockCount)
        Exception::raisef("Decoder: block index %u outside the screen's %u blocks", index,
                          m_image.blockCount);
      kvx::Rect rect;
      m_decoder->putBlock(static_cast<int>(block.id), static_cast<const uint8_t*>(block.data),
                          static_cast<int>(block.size), rect, nullptr);
      if (!m_image.listed[index]) {
        m_image.listed[index] = 1;
        m_image.dirty.push_back(rect);
      }
    }
    if (kind == RK_Blocks) return false;
    // The decoder holds the block that began a newer screen version until
    // its next block; the frame ends here, so it must reach the screen now.
    kvx::Rect flushed;
    m_decoder->putBlock(0, nullptr, 0, flushed, nullptr);
    m_image.ready = true;
    takeScreenBuffer();
    return true;
  }
  default:
    VXLOG(Log::FLT, "SSParticipantStream - unknown data type %u ", kind);
    return false;
  }
}

void Decoder::reInitDecoder(const void* data, unsigned length) {
  std::vector<unsigned char> meta;
  if (!DP::KVXStream::decodeMeta(meta, data, static_cast<int>(length)))
    Exception::raisef("Decoder: meta record of %u bytes is too short", length);
  // Checked before anything is replaced: a bad record keeps the screen.
  const kvx::StreamInfo info = kvx::parseStreamInfo(meta.data(), static_cast<int>(meta.size()));
  std::unique_ptr<kvx::ScreenDecoder> decoder = kvx::createScreenDecoder();
  decoder->init(std::vector<uint8_t>(meta.begin(), meta.end()));
  resetImage();
  m_decoder = std::move(decoder);
  takeScreenBuffer();
  VXLOG(Log::DBG, "Decoder created for image %ux%u", m_image.width, m_image.height);
  // The decoder's own grid: every block index it accepts has a flag.
  m_image.blockCount = static_cast<unsigned>(info.blockCount());
  m_image.listed.assign(m_image.blockCount, 0);
  m_image.dirty.reserve(m_image.blockCount);
  invalidateAllBlocks();
}

void Decoder::resetImage() {
  m_image.ready = false;
  m_image.blockCount = 0;
  m_image.dirty.clear();
  std::vector<uint8_t>().swap(m_image.listed);
}

void Decoder::invalidateAllBlocks() {
  std::fill(m_image.listed.begin(), m_image.listed.end(), 1);
  m_image.dirty.push_back(
      kvx::Rect(0, 0, static_cast<int32_t>(m_image.width), static_cast<int32_t>(m_image.height)));
}

void Decoder::takeScreenBuffer() {
  uint8_t* buffer = nullptr;
  int stride = 0, width = 0, height = 0;
  std::vector<kvx::Rect> rects;
  m_decoder->getScreenBuffer(buffer, stride, width, height, rects);
  m_image.pixels = buffer;
  m_image.stride = static_cast<unsigned>(stride);
  m_image.width = static_cast<unsigned>(width);
  m_image.height = static_cast<unsigned>(height);
  m_image.visible = rects.empty() ? std::vector<kvx::Rect>{kvx::Rect()} : rects;
}

} // namespace Vistrel
