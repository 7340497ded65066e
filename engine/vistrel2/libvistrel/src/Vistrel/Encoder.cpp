/*
 * Feeds host images to the screen encoder and passes the results to the attached stream in a fixed
 * order: the meta record when the encoder is new or the screen is resent, then the coded blocks,
 * then the frame end. Images arrive directly through putImage or as a kept copy through loadImage
 * and flushLoadedImage.
 */
#include "Vistrel/Encoder.h"

#include "DP/KVXStream.h"
#include "Log/Log.h"
#include "ScreenEncoder.h"
#include "Utils/HRClock.h"
#include "Utils/SOM.h"
#include "Vistrel/KVXCAppDbgPlugin.h"

#include <algorithm>

namespace Vistrel {

namespace {

uint64_t defaultClock() {
  return Utils::HRClock::msec64();
}

// Registered with the adapters, so that linking them links the codec's
// console commands too.
[[maybe_unused]] const bool s_pluginRegistered = [] {
  Utils::SOM::instance()->addInitHandler(new Utils::StdSOMHandler<KVXCAppDbgPlugin>(
      &KVXCAppDbgPlugin::s_instance, KVXCAppDbgPlugin::kPriority, KVXCAppDbgPlugin::kPriority));
  return true;
}();

} // namespace

uint64_t (*Encoder::s_msecClock)() = defaultClock;

Encoder::Encoder() = default;
Encoder::~Encoder() = default;

void Encoder::putImage(const ARGB::ImageView& view, bool endOfFrame, bool invalidateOne) {
  const unsigned w = static_cast<unsigned>(std::max(view.width, 0));
  const unsigned h = static_cast<unsigned>(std::max(view.height, 0));
  if (!m_encoder || w != m_width || h != m_height) {
    VXLOG(Log::DBG, "Create new KVX encoder %ux%u", w, h);
    std::unique_ptr<kvx::ScreenEncoder> encoder = kvx::createScreenEncoder();
    // Throws for a size the codec cannot carry; the old encoder stays.
    encoder->setResolution(view.width, view.height);
    encoder->setBlockSize(kBlockSize);
    m_encoder = std::move(encoder);
    // Set only once the new encoder is in place, so a throw above leaves the size matching the old
    // encoder and the next image of the new size tries again.
    m_width = w;
    m_height = h;
    if (stream) {
      std::vector<uint8_t> meta;
      m_encoder->getInfoBlock(meta);
      stream->putMeta(meta);
    }
  }
  const uint64_t start = s_msecClock();
  m_encoder->putImage(view.data, view.stride, kvx::Rect());
  ++m_images;
  if (stream) {
    if (invalidateOne) m_encoder->invalidateOneBlock();
    sendBlocks();
  }
  // Kept even without a stream, so that a later resend knows whether the current screen ended a
  // frame.
  m_endOfFrame = endOfFrame;
  if (endOfFrame && stream) closeFrame();
  // The clock started after any encoder creation, so the statistic covers encoding and sending but
  // not the setup.
  m_putMs.add(static_cast<uint32_t>(s_msecClock() - start));
}

void Encoder::loadImage(const ARGB::ImageView& view) {
  m_image.copyFrom(view);
}

void Encoder::flushLoadedImage(bool invalidateOne) {
  putImage(m_image, true, invalidateOne);
}

void Encoder::resendEncededFrame() {
  VXLOG(Log::DBG, "Resend encoded frame to stream %p", static_cast<void*>(stream));
  if (!m_encoder || !stream) return;
  m_encoder->restartStream();
  std::vector<uint8_t> meta;
  m_encoder->getInfoBlock(meta);
  stream->putMeta(meta);
  sendBlocks();
  if (m_endOfFrame) closeFrame();
}

void Encoder::sendBlocks() {
  int id = 0;
  while (m_encoder->getBlock(id, m_block))
    stream->putBlock(id, m_block.data(), static_cast<unsigned>(m_block.size()));
}

void Encoder::closeFrame() {
  // Counts only the flushes that return true, so framesClosed can stay below the number of frame
  // ends requested.
  if (stream->flushScreen()) ++m_frames;
}

} // namespace Vistrel
