// The video channel's negotiation with the bridge: the flow-control status
// it receives (which of its three send flows are wanted), the client
// configuration it sends (slots, qualities, locked presenters, its own
// send quality), and the local signals that change what it asks for.

#include "Utils/ThreadAnnotations.h"
#include "ViE/Channel.h"

#include "ViE/ReceiveStream.h"
#include "ViE/SendStream.h"

#include "Log/Log.h"
#include "MTE/DualRTPTransport.h"
#include "MediaDispatcher.h"

#include <algorithm>

namespace kvx {
namespace ViE {

namespace {

const char* const kFlowNames[3] = {"720p", "360p", "180p"};

} // namespace

// Each m_flows entry holds the masked bit itself, not 0 or 1: flows = 5 stores {1, 0, 4}. The -1
// left by the constructor or resetFlowsStatus() equals no masked value, so the first status after
// either is handled as a change even when it is 0. The dispatcher hears only of a switch between
// no flow and some flow, while the send stream is reconfigured on a change of any single one.
void Channel::onFlowControlStatus(int flows) {
  const bool before = isFlowEnabled();
  bool changed = false;
  for (int i = 0; i < 3; ++i) {
    const int v = flows & (1 << i);
    if (v == m_flows[i]) continue;
    VXLOGS(Log::EVT, "Channel(id=" << m_id << "): " << kFlowNames[i] << " flow is "
                                   << (v > 0 ? "enabled" : "disabled"));
    m_flows[i] = v;
    changed = true;
  }
  if (!changed) return;
  const bool now = isFlowEnabled();
  if (now != before) {
    VXLOGS(Log::EVT, "Channel(id=" << m_id << "): flow is " << (now ? "enabled" : "disabled"));
    if (const auto d = dispatcher()) d->videoStreamingStatusChanged(now);
  }
  m_sendStream->configureFlows(flows & 7);
}

// Tests for greater than zero because -1 means that no status has arrived yet, which counts as
// disabled.
bool Channel::isFlowEnabled() const {
  return m_flows[0] > 0 || m_flows[1] > 0 || m_flows[2] > 0;
}

void Channel::resetFlowsStatus() {
  m_flows[0] = m_flows[1] = m_flows[2] = -1;
}

void Channel::onStreamsNumberStatus(unsigned mask) {
  Utils::LockGuard<Utils::Mutex> lock(m_renderLock);
  onStreamsNumberStatusLocked(mask);
}

void Channel::onStreamsNumberStatusLocked(unsigned mask) {
  m_streamsMask = mask;
  unsigned count = 0;
  for (unsigned i = 0; i < 25; ++i)
    count += (mask >> i) & 1;
  m_streamsCount = count;
  const unsigned front = m_router.frontMask(mask, count);
  if (front == m_frontMask) return;
  m_frontMask = front;
  VXLOGS(Log::EVT, "Channel(id=" << m_id << "): number of streams is " << count << "(0x" << std::hex
                                 << mask << ") and mask(0x" << front << ")" << std::dec);
  announceRenderFramesAvailable();
}

void Channel::updateClientConfig() {
  unsigned mask;
  ViewLayout layout;
  std::map<uint32_t, uint32_t> locks;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_renderLock);
    mask = m_streamsMask;
    layout = static_cast<ViewLayout>(m_chain.viewLayout);
    locks = m_backSlots;
  }
  // A larger value is a lower quality.
  const FlowQuality::Type allowed = renderStats().allowedQuality;
  m_qualityController.update(layout, std::max(m_minTileQuality, allowed),
                             std::max(m_maxTileQuality, allowed), mask);
  ClientConfig cfg;
  cfg.mask = mask;
  cfg.tx_quality = m_txQuality;
  cfg.slots = m_qualityController.slotsState();
  cfg.locks = locks;
  if (transport()) sendClientConfig(cfg);
}

// The value is stored before the update because updateClientConfig() reads it from the member;
// without a transport it waits there for the next configuration.
void Channel::onSendQualityChanged(int quality) {
  m_txQuality = quality;
  VXLOGS(Log::EVT, "Channel(id=" << m_id << ") updated send quality to " << quality);
  updateClientConfig();
}

void Channel::onViewFormatChanged(const Size& minTile, const Size& maxTile) {
  VXLOGS(Log::EVT, "Channel(id=" << m_id << ") got view format: min_tile=(" << minTile.toString()
                                 << "), max_tile=(" << maxTile.toString() << ")");
  const FlowQuality::Type minQ = FlowQuality::sizeToType(minTile);
  const FlowQuality::Type maxQ = FlowQuality::sizeToType(maxTile);
  // Resizing within one quality step ends here, so dragging a window does not send a configuration
  // for each new size.
  if (minQ == m_minTileQuality && maxQ == m_maxTileQuality) return;
  m_minTileQuality = minQ;
  m_maxTileQuality = maxQ;
  VXLOGS(Log::EVT, "Channel(id=" << m_id << ") updated quality to max="
                                 << FlowQuality::toString(m_minTileQuality)
                                 << " and min=" << FlowQuality::toString(m_maxTileQuality));
  updateClientConfig();
}

void Channel::onRenderFormatChanged(RawFormat::Type format) {
  VXLOGS(Log::EVT, "Channel(id=" << m_id << ") got render format: " << RawFormat::toString(format));
  if (m_sendStream) m_sendStream->setRenderFormat(format);
  Utils::LockGuard<Utils::Mutex> lock(m_renderLock);
  for (auto& s : m_receiveStreams)
    if (s) s->setRenderFormat(format);
}

// The configuration passed on is unchanged, so the factor has to be in the member before the send
// stream is set up again.
void Channel::onCaptureScalingChanged(float factor) {
  if (factor == m_captureScaling) return;
  VXLOGS(Log::EVT, "Channel(id=" << m_id << "): capture scaling factor is " << factor);
  m_captureScaling = factor;
  setupSendStream(m_config);
}

void Channel::onOveruseStateChanged(int sources) {
  if (const auto d = dispatcher()) d->videoOveruseUpdated(sources);
}

void Channel::onRenderAllowedQualityChanged() {
  updateClientConfig();
}

// Applies the current configuration again: the stream limit is read afresh in onConfModeChanged(),
// so a new allowance takes effect there. Outside conference mode nothing happens.
void Channel::onRenderAllowedStreamsChanged() {
  onConfModeChanged(m_config);
}

} // namespace ViE
} // namespace kvx
