// The video channel seen from its streams and presenters: receive streams
// made in their slots and removed again, the relay's chains turned into
// slots and reports, the primary presenter kept while the bridge carries no
// video, frames handed out and announced, and the one-second housekeeping
// that makes the statistics.

#include "Utils/ThreadAnnotations.h"
#include "ViE/Channel.h"

#include "ViE/ReceiveStream.h"
#include "ViE/Renderer.h"
#include "ViE/SendStream.h"

#include "Log/Log.h"
#include "MTE/DualRTPTransport.h"
#include "MTE/P2B/BridgeRTPTransport.h"
#include "MTE/P2P/DirectRTPTransport.h"
#include "MediaDispatcher.h"
#include "VoIPException.h"
#include "VoIPSession.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

namespace kvx {
namespace ViE {

namespace {

// Swaps the byte order: 0x11223344 becomes 0x44332211. Applying it twice gives the value back.
uint32_t reversed(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

// The first entry, the primary position, is in square brackets and the others in round ones: {7,
// 12} gives " [    7] (   12)".
std::string chainText(const std::vector<uint32_t>& ids) {
  std::ostringstream os;
  for (size_t i = 0; i < ids.size(); ++i)
    os << ' ' << (i == 0 ? '[' : '(') << std::setw(5) << ids[i] << (i == 0 ? ']' : ')');
  return os.str();
}

typedef std::vector<boost::shared_ptr<ReceiveStream>> Streams;

// Expects no null entries. Callers take the streams out of their slots first, so nobody can fetch
// from a slot a stream that is being stopped.
void stopAll(const Streams& streams) {
  for (const auto& s : streams)
    s->stop();
}

} // namespace

// ---- receive streams ----------------------------------------------------------------------

boost::shared_ptr<ReceiveStream> Channel::receiveStream(unsigned slot) const {
  Utils::LockGuard<Utils::Mutex> lock(m_renderLock);
  return slot < 25 ? m_receiveStreams[slot] : boost::shared_ptr<ReceiveStream>();
}

void Channel::onNewReceiveStream(const StreamSource& source) {
  Streams aside;
  Chain back;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_renderLock);
    for (auto& s : m_receiveStreams) {
      if (!s) continue;
      if (m_peerToPeer || s->source().type == source.type || s->source().ssrc == source.ssrc) {
        aside.push_back(s);
        s.reset();
      }
    }
    m_keyFrameRequests.erase(source.ssrc);
  }
  stopAll(aside);
  {
    Utils::LockGuard<Utils::Mutex> lock(m_renderLock);
    StreamsRouter router = m_router;
    back = router.backChain();
  }
  if (!m_peerToPeer && source.type != 0 &&
      (source.type >= back.items.size() || back.items[source.type] == 0)) {
    VXLOGS(Log::EVT, "Skipping receive stream(" << source.type << ")");
    return;
  }
  const auto stream = boost::make_shared<ReceiveStream>(this, source);
  ReceiveStream::Config c;
  c.type = source.type;
  c.call = m_call.get();
  if (const RefObj::Ptr<MTE::DualRTPTransport> t = transport()) c.transport = t->webrtcTransport();
  c.localSSRC = reversed(m_config.sessionID);
  c.remoteSSRC = source.ssrc;
  c.noMedia = !m_config.mediaActive;
  c.peerToPeer = m_peerToPeer;
  stream->setRenderFormat(m_config.renderFormat);
  {
    Utils::LockGuard<Utils::Mutex> lock(m_renderLock);
    m_receiveStreams[source.type] = stream;
  }
  try {
    stream->start(c);
  } catch (...) {
    // A stream that could not start leaves its slot, so that the next
    // packet of the source tries again.
    Utils::LockGuard<Utils::Mutex> lock(m_renderLock);
    if (m_receiveStreams[source.type] == stream) m_receiveStreams[source.type].reset();
    throw VoIPException("Failed to start receive stream " + source.toString());
  }
  if (source.type == 0 || m_peerToPeer) onPrimaryPresenterChanged(source.owner);
}

// Failures are logged here rather than passed on, so the loop in onPresentersChainChanged() goes
// on to the remaining presenters.
void Channel::createPlaceholder(uint32_t ssrc, uint32_t ownerWord, uint32_t type) {
  try {
    onNewReceiveStream(StreamSource(ssrc, ownerWord, static_cast<int>(type)));
  } catch (const std::exception& e) {
    VXLOGS(Log::FLT,
           "Channel(id=" << m_id << ") failed to make a placeholder stream: " << e.what());
  }
}

// Reads m_chain, so the new chain must be stored before the call.
void Channel::cleanReceiveStreams() {
  Streams removed;
  const bool discard = m_chain.discardPrimary;
  for (unsigned i = 0; i < 25; ++i) {
    auto& s = m_receiveStreams[i];
    if (!s) continue;
    // Discarding the primary shifts the wanted range up by one. With 4 streams, slots 0 to 3 stay;
    // with the primary discarded, slot 0 goes and slots 1 to 4 stay.
    const bool surplus = i == 0 ? discard : i >= m_config.streams + (discard ? 1 : 0);
    if (!surplus) continue;
    m_keyFrameRequests.erase(s->source().ssrc);
    removed.push_back(s);
    s.reset();
  }
  stopAll(removed);
}

// ---- presenters chain -----------------------------------------------------------------------

void Channel::onPresentersChainChanged(ViewLayout layout, const Chain& chain) {
  const uint32_t own = m_config.sessionID;
  Chain copy = chain;
  int ownSlot = -1;
  for (size_t i = 0; i < copy.items.size(); ++i) {
    const uint32_t v =
        (i == 0 && chain.primaryID != 0 && !chain.discardPrimary) ? chain.primaryID : copy.items[i];
    if (v == own) {
      ownSlot = static_cast<int>(i);
      break;
    }
  }
  // The own video is the self view's, never received.
  if (ownSlot > 0) copy.items[ownSlot] = 0;
  // Nor does the gallery ask the bridge for the video of an attendee who
  // joined with audio only: there is none, and its slot would only lay out
  // an empty tile.
  if (layout == Gallery)
    for (size_t i = 1; i < copy.items.size(); ++i)
      if (copy.items[i] != 0) {
        const Participant* p = findParticipant(copy.items[i]);
        if (p && !p->hasMedia(VoIPClient::MT_Video, false)) copy.items[i] = 0;
      }

  StreamsRouter router;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_renderLock);
    router = m_router;
  }
  m_backSlots.clear();
  router.onFrontChainUpdated(copy);
  const Chain back = router.backChain();

  unsigned mask = chain.discardPrimary ? 0 : 1;
  for (size_t i = 0; i < back.items.size() && i < 25; ++i)
    if (back.items[i] != 0) {
      m_backSlots[static_cast<uint32_t>(i)] = back.items[i];
      mask |= 1u << i;
    }
  VXLOGS(Log::EVT, "Channel(id=" << m_id << "): presenters back chain is" << chainText(back.items));

  std::vector<uint32_t> front = chain.items;
  if (chain.primaryID != 0 && !chain.discardPrimary) {
    if (front.empty()) front.push_back(0);
    front[0] = chain.primaryID;
  }
  if (front != m_frontChain) {
    VXLOGS(Log::EVT, "Channel(id=" << m_id << "): presenters front chain is" << chainText(front));
    if (const auto d = dispatcher()) {
      const unsigned size = getStackSize();
      m_frontChain = front;
      reportStackSize(layout, size);
      d->videoPresentersChainUpdated(layout, std::vector<unsigned>(front.begin(), front.end()),
                                     size);
    }
  }

  Streams aside;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_renderLock);
    m_chain = copy;
    m_router = router;
    onStreamsNumberStatusLocked(mask);
    m_renderer->setSelfPeerID(ownSlot);
    cleanReceiveStreams();
    const size_t last = back.items.empty() ? 0 : back.items.size() - 1;
    for (size_t i = 1; i <= std::min<size_t>(24, last); ++i) {
      auto& s = m_receiveStreams[i];
      if (s && back.items[i] == 0) {
        m_keyFrameRequests.erase(s->source().ssrc);
        aside.push_back(s);
        s.reset();
      }
    }
    if (chain.rewinding) {
      for (size_t j = 1; j <= last && j < 25; ++j) {
        const auto& s = m_receiveStreams[j];
        if (s && s->source().owner == back.items[j]) s->renderLastFrame();
      }
      announceRenderFramesAvailable();
    }
  }
  stopAll(aside);

  if (m_config.mediaActive) {
    updateClientConfig();
    return;
  }
  // Without bridge video the layout still shows its presenters, black.
  for (size_t i = 0; i < m_frontChain.size() && i < 25; ++i) {
    const uint32_t id = m_frontChain[i];
    if (id == 0) continue;
    unsigned t = m_router.backType(static_cast<unsigned>(i));
    if (t >= 25) t = static_cast<unsigned>(i);
    createPlaceholder(reversed(t | (id << 8)), id | 0x80000000u, t);
  }
}

void Channel::onPresentersStackChanged(ViewLayout layout, unsigned size) {
  reportStackSize(layout, size);
}

void Channel::reportStackSize(ViewLayout layout, unsigned size) {
  // The stored size is a signed 64-bit value starting at -1, so even a first size of 0 is
  // reported. It is updated only after a dispatcher was told, so an undelivered size is tried
  // again.
  if (static_cast<int64_t>(size) == m_reportedStackSize) return;
  VXLOGS(Log::EVT, "Presenters stack changed: size=" << size);
  if (const auto d = dispatcher()) {
    d->videoPresentersStackUpdated(layout, size);
    m_reportedStackSize = size;
  }
}

void Channel::onRewindingEnded() {
  if (const auto d = dispatcher()) d->videoRewindingEnded();
}

PresentersRelay::Participants Channel::getParticipants() {
  const boost::shared_ptr<VoIPSession> s = session();
  return s ? s->controller().participants() : Participants();
}

std::vector<uint32_t> Channel::presentersStack(ViewLayout layout, unsigned count) const {
  (void)layout;
  return stackSnapshot(0, count);
}

unsigned Channel::presentersStackSize(ViewLayout& layout) const {
  layout = getViewLayout();
  return getStackSize();
}

void Channel::selectPresenter(unsigned slot, unsigned sessionId) {
  // Runs on the engine thread after the caller has returned, hence the captures by value. A
  // failure is only logged, as there is no caller left to receive it.
  post([this, slot, sessionId] {
    if (slot == 256) return;
    try {
      VXLOGS(Log::EVT, "Channel(id=" << m_id << ")'s requested presenter for stream(" << slot
                                     << ") is set to " << sessionId);
      // Rewinding is ended first, so that the selection is made on a chain that is no longer
      // moving.
      stopRewinding();
      onPresenterSelected(slot, sessionId);
    } catch (const std::exception& e) {
      VXLOGS(Log::FLT, "Channel(id=" << m_id << ") failed to select a presenter: " << e.what());
    }
  });
}

void Channel::rewindPresentersChain(RewindDirection direction, unsigned steps) {
  post([this, direction, steps] { onRewind(direction, steps); });
}

void Channel::stopRewindingPresentersChain() {
  post([this] { stopRewinding(); });
}

// ---- conference mode and the primary presenter --------------------------------------------

void Channel::onConfModeChanged(const Config& cfg) {
  if (!m_config.confMode) return;
  VXLOGS(Log::EVT, "Channel(id=" << m_id << ") got " << viewLayout2str(cfg.viewLayout)
                                 << " view layout: streams=" << cfg.streams
                                 << ", primary_discard=" << (cfg.discardPrimary ? 1 : 0)
                                 << ", flags=0x" << std::hex << cfg.layoutFlags << std::dec
                                 << ", force=" << (cfg.force ? 1 : 0));
  m_frontChain.clear();
  if (!m_config.mediaActive) {
    Utils::LockGuard<Utils::Mutex> lock(m_renderLock);
    m_router = StreamsRouter();
  }
  PresentersRelay::onConfModeChanged(cfg.viewLayout, static_cast<int>(cfg.layoutFlags),
                                     std::min(cfg.streams, renderStats().allowedStreams),
                                     cfg.discardPrimary, cfg.force);
}

// m_config must already hold the new configuration, because onConfModeChanged() returns early
// while m_config.confMode is off.
void Channel::onConfModeEnabled(const Config& cfg) {
  if (!cfg.confMode) return;
  onConfModeChanged(cfg);
  onParticipantUpdated(cfg.sessionID);
}

void Channel::participantUpdated(unsigned sessionId) {
  post([this, sessionId] { handleParticipantUpdate(sessionId); });
}

void Channel::changePrimaryPresenter(unsigned sessionId) {
  post([this, sessionId] { onChangePrimaryPresenter(sessionId); });
}

void Channel::onChangePrimaryPresenter(uint32_t id) {
  // While media is active the bridge's slot 0 stream names the primary presenter, so the local
  // choice stays out of it.
  if (m_config.mediaActive) return;
  // Moves the id to the front without duplicates: {5, 7, 9} with id 7 becomes {7, 5, 9}. The order
  // serves to fall back on the previous presenter when the current one leaves.
  m_primaryHistory.erase(std::remove(m_primaryHistory.begin(), m_primaryHistory.end(), id),
                         m_primaryHistory.end());
  m_primaryHistory.push_front(id);
  // Restarts the hold time: onTimerEvent() may pick another speaker on the third tick from here at
  // the earliest.
  m_ticksSincePrimaryChange = 0;
  onPrimaryPresenterChanged(id);
}

// Without bridge video the primary presenter is chosen here from the participants list, before the
// relay hears of the update. In the other modes only the relay is told.
void Channel::handleParticipantUpdate(uint32_t id) {
  if (m_config.confMode && !m_config.mediaActive) {
    Participants all = getParticipants();
    for (auto it = all.begin(); it != all.end();)
      it = it->second.privateASD ? all.erase(it) : std::next(it);
    const uint32_t own = m_config.sessionID;
    // The participant has left. If they were the current primary, the one before takes over: {7,
    // 5} becomes {5} when 7 leaves. With no history, the first other participant is taken, and the
    // own id only when alone.
    if (!all.count(id)) {
      if (!m_primaryHistory.empty() && m_primaryHistory.front() == id) m_primaryHistory.pop_front();
      if (!m_primaryHistory.empty()) {
        onChangePrimaryPresenter(m_primaryHistory.front());
      } else if (!all.empty()) {
        uint32_t next = own;
        for (const auto& p : all)
          if (p.first != own) {
            next = p.first;
            break;
          }
        if (next != own || all.size() == 1) onChangePrimaryPresenter(next);
      }
    } else if (all.count(own) && (all.size() == 1 || id != own) &&
               (m_frontChain.empty() || m_frontChain.front() == own)) {
      // Someone present takes the primary position only while it is free or shows the own id, so a
      // newcomer does not displace another presenter. The own id qualifies only when nobody else
      // is there.
      onChangePrimaryPresenter(id);
    }
  }
  onParticipantUpdated(id);
}

// ---- frames ---------------------------------------------------------------------------------

void Channel::renderFrames(std::map<unsigned, boost::shared_ptr<Frame>>& frames, unsigned& mask) {
  Utils::LockGuard<Utils::Mutex> lock(m_renderLock);
  m_renderer->renderFrames(m_chain, m_router, m_frontMask, m_streamsMask, frames, mask);
}

boost::shared_ptr<Frame> Channel::getRenderFrame(unsigned slot) {
  Utils::LockGuard<Utils::Mutex> lock(m_renderLock);
  return m_renderer->getFrame(slot);
}

boost::shared_ptr<Frame> Channel::lockRenderFrame(unsigned slot) {
  Utils::LockGuard<Utils::Mutex> lock(m_renderLock);
  return m_renderer->lockFrame(m_router, slot);
}

void Channel::unlockRenderFrame(const boost::shared_ptr<Frame>& frame) {
  Utils::LockGuard<Utils::Mutex> lock(m_renderLock);
  m_renderer->unlockFrame(frame);
}

unsigned Channel::receiveStreamsMask() const {
  Utils::LockGuard<Utils::Mutex> lock(m_renderLock);
  unsigned n = m_config.streams;
  bool d = m_chain.discardPrimary;
  if (m_chain.empty && d) {
    ++n;
    d = false;
  }
  unsigned mask = 0;
  for (unsigned i = d ? 1 : 0, k = 0; k < n && i < 25; ++i, ++k)
    mask |= 1u << i;
  return mask;
}

// At most one announcement is outstanding. Further ones are merged into a pending flag until
// onVideoFramesAnnounced() opens the gate again, so a slow application is not flooded.
void Channel::announceRenderFramesAvailable() {
  if (!session()) return;
  Utils::LockGuard<Utils::Mutex> lock(m_announceLock);
  if (!m_announceAllowed) {
    m_framesPending = true;
    return;
  }
  if (const auto d = dispatcher()) {
    // The gate is closed before the dispatcher is called, and only if there is one; otherwise no
    // acknowledgement would come to open it.
    m_announceAllowed = false;
    m_framesPending = false;
    d->videoRenderFramesAvailable();
  }
}

void Channel::onVideoFramesAnnounced() {
  bool pending;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_announceLock);
    pending = m_framesPending;
    m_framesPending = false;
    m_announceAllowed = true;
  }
  // Called after the block has released m_announceLock, because the announcement takes the same
  // non-recursive lock.
  if (pending) announceRenderFramesAvailable();
}

unsigned Channel::onExternalCaptureFrame(unsigned char* data, unsigned size, RawFormat::Type format,
                                         unsigned width, unsigned height) {
  Utils::LockGuard<Utils::Mutex> lock(m_setupLock);
  // Returns 0 when the frame was not taken: external capture is off, there is no send stream, or
  // the stream refused it.
  if (!m_config.externalCapture || !m_sendStream) return 0;
  return m_sendStream->onExternalCaptureFrame(data, size, format, width, height) ? 1 : 0;
}

void Channel::onStartSendStreamFailure(const Device& device, const DevCapability& capability,
                                       bool noPicture) {
  if (const auto d = dispatcher()) d->videoStartCaptureDeviceFailure(device, capability, noPicture);
}

// ---- housekeeping ---------------------------------------------------------------------------

Channel::Statistics Channel::statistics() const {
  Utils::LockGuard<Utils::Mutex> lock(m_statsLock);
  return m_statistics;
}

void Channel::onTimerEvent() {
  {
    Utils::LockGuard<Utils::Mutex> lock(m_renderLock);
    for (auto it = m_keyFrameRequests.begin(); it != m_keyFrameRequests.end();) {
      if (it->second) {
        it = m_keyFrameRequests.erase(it);
      } else {
        it->second = true;
        ++it;
      }
    }
  }
  const uint32_t own = m_config.sessionID;
  if (own != 0) {
    if (!PresentersRelay::onTimerEvent(1000)) updateClientConfig();
    m_renderer->onTimerEvent();
  }
  Statistics st;
  m_sendStream->getStats(st.sent, st.capture);
  m_sendStream->onTimerEvent();
  {
    Utils::LockGuard<Utils::Mutex> lock(m_renderLock);
    for (unsigned i = 0; i < 25; ++i) {
      const auto& s = m_receiveStreams[i];
      if (!(m_streamsMask & (1u << i)) || !s) continue;
      if (!m_config.mediaActive) s->renderEmptyFrame();
      unsigned pos = 0;
      if (i != 0) {
        pos = m_router.frontType(s->source().owner);
        if (pos >= 25 || pos == 0)
          VXLOGS(Log::FLT,
                 "Failed to find front type for stream owner(" << s->source().owner << ")");
        if (pos >= 25) continue;
      }
      s->getStats(st.received[pos]);
      const ViE::StreamStats& r = st.received[pos];
      if (s->source().owner != own && r.width && r.height && r.decodeRate)
        st.render.addStream(r.decodeRate, r.renderRate, m_qualityController.slotState(i));
    }
  }
  if (!m_config.mediaActive && ++m_ticksSincePrimaryChange > 2) {
    uint32_t top = 0, rank = 0;
    for (const auto& p : getParticipants())
      if (p.first != own && p.second.speakerRank > rank) {
        rank = p.second.speakerRank;
        top = p.first;
      }
    if (top != 0 && (m_primaryHistory.empty() || m_primaryHistory.front() != top))
      onChangePrimaryPresenter(top);
  }
  if (m_config.forceCaptureOveruse) st.capture.forceOveruse();
  if (m_config.forceRenderOveruse) st.render.forceOveruse();
  onCaptureStats(st.capture);
  st.capture.overused = isCaptureOverused();
  st.render.quality = m_maxTileQuality;
  st.render.streams = m_config.streams;
  onRenderStats(st.render);
  st.render = renderStats();
  st.render.overused = isRenderOverused();
  if (const RefObj::Ptr<MTE::DualRTPTransport> t = transport()) {
    MTE::ARTPTransport* part = t->bridge();
    if (m_peerToPeer && t->direct()) part = t->direct();
    onStreamStats(part->statsPtr());
    const RefObj::Ptr<MTE::ARTPChannel> active = part->activeChannel();
    st.transportType = mteChannelTypeToChannelTransportType(active ? int(active->type()) : 0);
    st.peerToPeer = m_peerToPeer;
  }
  Utils::LockGuard<Utils::Mutex> lock(m_statsLock);
  m_statistics = st;
}

} // namespace ViE
} // namespace kvx
