// The video channel: construction, set-up on the engine thread, the
// transport (destination, encryption, the peer-to-peer path), the send
// stream's configuration, the media state, stop, and the way incoming RTP
// and RTCP reach the receive streams and the media library's call.

#include "ViE/Channel.h"
#include "Utils/ThreadAnnotations.h"

#include "ViE/Engine.h"
#include "ViE/ReceiveStream.h"
#include "ViE/Renderer.h"
#include "ViE/SendStream.h"

#include "Log/Log.h"
#include "MTE/DualRTPTransport.h"
#include "MTE/P2B/BridgeRTPTransport.h"
#include "MTE/P2P/DirectRTPTransport.h"
#include "MediaDispatcher.h"
#include "MediaEncryption.h"
#include "OLCManager.h"
#include "RTPPacket.h"
#include "VoIPException.h"
#include "VoIPService.h"
#include "VoIPSession.h"

#include "MediaLayer/Call.h"
#include "MediaLayer/MediaClock.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>

namespace kvx {
namespace ViE {

namespace {

// An IPv6 host is put in brackets, because its own colons would otherwise run into the one before
// the port.
std::string endpointText(const UdpEndpoint& e) {
  std::ostringstream os;
  if (e.address().is_v6())
    os << '[' << e.address().to_string() << "]:" << e.port();
  else
    os << e.address().to_string() << ':' << e.port();
  return os.str();
}

// Closing a transport hands it to the session's filter, which lets go of it
// on the VoIP service's loop; the last reference goes back to the engine's
// loop, the transport's own, behind that, so that the transport's timers are
// not destroyed on one thread while they fire on the other.
void releaseOnOwnLoop(RefObj::Ptr<MTE::DualRTPTransport> t) {
  VoIPService* service = VoIPService::current();
  boost::asio::io_context* io = service ? service->ioService() : nullptr;
  if (!io) return;
  // Moved, not copied: a copy left behind here could still be the last
  // reference once the engine's loop has run its handler.
  boost::asio::post(*io, [t]() mutable {
    // The loop is looked up before the post, because the move in the capture list empties t.
    boost::asio::io_context& own = t->ioService();
    boost::asio::post(own, [last = std::move(t)] {});
  });
}

// Matches the value closeTransport stores. Only IPv4 zero with port zero counts; a zero address
// with a real port is still taken as a destination.
bool isUnspecified(const UdpEndpoint& e) {
  return e.address().is_v4() && e.address().to_v4().to_uint() == 0 && e.port() == 0;
}

// 0x11223344 becomes 0x44332211. Applying it twice gives the input back, so it serves both to
// build an SSRC and to read one.
uint32_t byteReversed(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

// The payload of an RTP packet past a header extension, if the packet has
// one (our fixed-header reader leaves it in the payload).
void payloadPastExtension(const RTPPacket& packet, const unsigned char* data,
                          const unsigned char*& payload, unsigned& size) {
  payload = packet.payloadData();
  size = packet.payloadSize();
  // Bit 0x10 of the first RTP byte announces an extension: two bytes of profile, two bytes of
  // length in 32-bit words, then the words. A length of 2 skips 4 + 8 = 12 bytes, so a 20-byte
  // payload leaves 8. The 16-bit length keeps the product far from overflow, and an extension
  // longer than the payload throws before the pointer moves.
  if (!(data[0] & 0x10)) return;
  if (!payload || size < 4) throw VoIPException("wrong RTP header extension");
  const unsigned words = (unsigned(payload[2]) << 8) | payload[3];
  const unsigned skip = 4 + 4 * words;
  if (skip > size) throw VoIPException("wrong RTP header extension");
  payload += skip;
  size -= skip;
}

} // namespace

// onSetup returns early when this reports equality, so a field that is added to Config but not
// compared here would go unnoticed when it alone changes.
bool Channel::Config::operator==(const Config& o) const {
  return device == o.device && capability == o.capability && renderFormat == o.renderFormat &&
         destination == o.destination && sessionID == o.sessionID && streams == o.streams &&
         viewLayout == o.viewLayout && layoutFlags == o.layoutFlags && minTile == o.minTile &&
         maxTile == o.maxTile && externalCapability == o.externalCapability &&
         externalFrame == o.externalFrame && externalCapture == o.externalCapture &&
         captureCallback == o.captureCallback && forceCaptureOveruse == o.forceCaptureOveruse &&
         forceRenderOveruse == o.forceRenderOveruse &&
         renderOveruseHandling == o.renderOveruseHandling && mediaActive == o.mediaActive &&
         confMode == o.confMode && spectatorMode == o.spectatorMode &&
         discardPrimary == o.discardPrimary && force == o.force && selfView == o.selfView &&
         selfMirroring == o.selfMirroring;
}

// ---- construction ------------------------------------------------------------------------

Channel::Channel(unsigned id) : MediaEngine(8), OveruseObserver(id), m_id(id) {
  // The streams keep a plain pointer back: the channel owns them.
  m_sendStream = boost::make_shared<SendStream>(this);
  m_renderer = boost::make_shared<class Renderer>(this);
  VXLOGS(Log::EVT,
         "ViE::Channel::Channel(" << static_cast<const void*>(this) << ", id=" << m_id << ")");
}

Channel::~Channel() {
  VXLOGS(Log::EVT,
         "ViE::Channel::~Channel(" << static_cast<const void*>(this) << ", id=" << m_id << ")");
  if (auto engine = Engine::instance()) engine->destroyChannel(m_id);
  // An exception leaving a destructor would end the process. A throw skips the remaining stop
  // calls, but the resets below still run.
  try {
    for (auto& s : m_receiveStreams)
      if (s) s->stop();
    if (m_sendStream) m_sendStream->stop();
    if (m_renderer) m_renderer->stop();
  } catch (const std::exception& e) {
    VXLOGS(Log::FLT, "Channel(id=" << m_id << ") release failure: " << e.what());
  }
  for (auto& s : m_receiveStreams)
    s.reset();
  m_sendStream.reset();
  m_renderer.reset();
  // Released after the send stream, whose configuration holds a plain pointer to this call.
  m_call.reset();
  if (RefObj::Ptr<MTE::DualRTPTransport> t = transport()) {
    t->close();
    MediaEngine::setTransport(RefObj::Ptr<MTE::DualRTPTransport>());
    releaseOnOwnLoop(t);
  }
}

boost::shared_ptr<Channel> Channel::self() {
  return boost::static_pointer_cast<Channel>(shared_from_this());
}

// Runs fn later on the engine's loop. The captured reference keeps the channel alive until then,
// which is why callers may capture a bare this. Exceptions are logged here instead of unwinding
// into the loop, and without an engine fn is dropped.
void Channel::post(const std::function<void()>& fn) {
  const auto engine = Engine::instance();
  if (!engine) return;
  const boost::shared_ptr<Channel> keep = self();
  boost::asio::post(engine->ioService(), [keep, fn] {
    try {
      fn();
    } catch (const std::exception& e) {
      VXLOGS(Log::FLT, "Channel(id=" << keep->m_id << ") failure: " << e.what());
    }
  });
}

// The handler takes m_setupLock before anything else and marks its request
// done as its last step, so the waiter cannot miss the wake-up. On the
// engine thread itself the handler runs at once (waiting there would never
// end).
void Channel::postAndWait(const std::function<void()>& fn) {
  const auto engine = Engine::instance();
  // Without a running engine nothing would execute the handler, and the wait below would not end.
  if (!engine || !engine->isStarted()) {
    VXLOGS(Log::WRN, "Channel(id=" << m_id << "): the video engine is not running");
    return;
  }
  if (engine->ioService().get_executor().running_in_this_thread()) {
    VXLOGS(Log::FLT, "Channel(id=" << m_id << "): set-up called on the engine thread");
    fn();
    return;
  }
  const boost::shared_ptr<Channel> keep = self();
  auto done = std::make_shared<bool>(false);
  Utils::UniqueLock<Utils::Mutex> lock(m_setupLock);
  // fn runs before this handler takes m_setupLock, since onSetup and onStop lock it themselves. fn
  // must not throw: the flag would stay false and the caller would go on waiting. onSetup and
  // onStop therefore catch standard exceptions inside.
  boost::asio::post(engine->ioService(), [keep, fn, done] {
    fn();
    Utils::LockGuard<Utils::Mutex> l(keep->m_setupLock);
    *done = true;
    keep->m_setupDone.notify_all();
  });
  // The flag belongs to this call alone, so when several callers share m_setupDone, each one
  // sleeps on until its own request is finished.
  m_setupDone.wait(lock, [&] { return *done; });
}

// Null while the channel has no session, so callers test the result.
boost::shared_ptr<MediaDispatcher> Channel::dispatcher() const {
  const boost::shared_ptr<VoIPSession> s = session();
  if (!s) return boost::shared_ptr<MediaDispatcher>();
  return OLCManager::instance()->mediaDispatcherBySession(s);
}

// ---- set-up, start, stop -----------------------------------------------------------------

void Channel::setup(const Config& config) {
  postAndWait([this, config] { onSetup(config); });
}

void Channel::start() {
  postAndWait([this] { onStart(); });
}

void Channel::stop() {
  // onStop has finished on the engine thread before the base class is stopped on the caller's. If
  // the engine is not running, only the base class stop takes place.
  postAndWait([this] { onStop(); });
  MediaEngine::stop();
}

bool Channel::isRunning() const {
  Utils::LockGuard<Utils::Mutex> lock(m_setupLock);
  return m_running;
}

void Channel::onStart() {
  VXLOGS(Log::FLT, "[!] ViE::Channel::onStart() - please use setup() instead");
}

void Channel::onSetup(const Config& cfg) {
  Utils::UniqueLock<Utils::Mutex> setupLock(m_setupLock);
  try {
    if (!m_running) {
      VXLOGS(Log::WRN, "Channel(id=" << m_id << ") can't be configured: already stopped");
      return;
    }
    if (!m_call) {
      const auto engine = Engine::instance();
      vxmedia::Call* call = engine ? engine->createCall() : nullptr;
      if (!call) throw VoIPException("no media call for video");
      m_call.reset(call);
      m_renderer->start();
      resetFlowsStatus();
    }
    if (cfg == m_config) return;
    m_capturingEnabled =
        cfg.externalCapture || (cfg.device != Device() && cfg.capability != DevCapability());
    if (cfg.sessionID != m_config.sessionID) {
      VXLOGS(Log::EVT, "Channel(id=" << m_id << ") got sessionID=" << cfg.sessionID);
      m_ssrcBase = cfg.sessionID & 0xFF00;
      setLocalSSRC(cfg.sessionID, m_ssrcBase);
      setOwnSessionID(cfg.sessionID);
      // The renderer reads it under the render lock on other threads.
      Utils::LockGuard<Utils::Mutex> lock(m_renderLock);
      m_config.sessionID = cfg.sessionID;
    }
    if (cfg.minTile != m_config.minTile || cfg.maxTile != m_config.maxTile) {
      m_config.minTile = cfg.minTile;
      m_config.maxTile = cfg.maxTile;
      onViewFormatChanged(cfg.minTile, cfg.maxTile);
    }
    if (cfg.forceCaptureOveruse != m_config.forceCaptureOveruse) {
      forceCaptureOveruse(cfg.forceCaptureOveruse);
      m_config.forceCaptureOveruse = cfg.forceCaptureOveruse;
    }
    if (cfg.forceRenderOveruse != m_config.forceRenderOveruse) {
      forceRenderOveruse(cfg.forceRenderOveruse);
      m_config.forceRenderOveruse = cfg.forceRenderOveruse;
    }
    if (cfg.renderOveruseHandling != m_config.renderOveruseHandling) {
      enableRenderOveruse(cfg.renderOveruseHandling);
      m_config.renderOveruseHandling = cfg.renderOveruseHandling;
    }
    if (cfg.viewLayout != m_config.viewLayout) resetRenderTracking();
    const bool modeChanged =
        cfg.viewLayout != m_config.viewLayout || cfg.layoutFlags != m_config.layoutFlags ||
        cfg.streams != m_config.streams || cfg.discardPrimary != m_config.discardPrimary;
    if (modeChanged || cfg.force) {
      Utils::UniqueLock<Utils::Mutex> lock(m_renderLock); // streams: read under it
      m_config.viewLayout = cfg.viewLayout;
      m_config.layoutFlags = cfg.layoutFlags;
      m_config.streams = cfg.streams;
      m_config.discardPrimary = cfg.discardPrimary;
      lock.unlock();
      onConfModeChanged(cfg);
    }
    if (cfg.confMode != m_config.confMode) {
      m_config.confMode = cfg.confMode;
      if (cfg.confMode) onConfModeEnabled(cfg);
    }
    if (cfg.renderFormat != m_config.renderFormat) {
      onRenderFormatChanged(cfg.renderFormat);
      m_config.renderFormat = cfg.renderFormat;
    }
    m_renderer->enableSelfStream(cfg.selfView);
    m_renderer->enableSelfMirroring(cfg.selfMirroring);
    m_config.selfMirroring = cfg.selfMirroring;
    if (cfg.mediaActive != m_config.mediaActive) {
      m_config.mediaActive = cfg.mediaActive;
      onMediaStateChanged();
    }
    setupTransport(cfg);
    setupSendStream(cfg);
  } catch (const std::exception& e) {
    VXLOGS(Log::FLT, "Channel(id=" << m_id << ") setup failure: " << e.what());
  }
}

void Channel::onStop() {
  Utils::UniqueLock<Utils::Mutex> setupLock(m_setupLock);
  try {
    // Cleared before onMediaStateChanged, which then closes the streams without putting
    // placeholders in their place.
    m_running = false;
    m_sendStream->stop();
    m_renderer->stop();
    m_config.mediaActive = false;
    onMediaStateChanged();
    // Let go only after the send stream has stopped and the receive streams are closed.
    m_call.reset();
    if (dispatcher()) {
      // Reports a chain of the same length with all entries zero, so the dispatcher sees each
      // position emptied.
      std::vector<uint32_t> zeros(m_frontChain.size(), 0);
      m_frontChain = zeros;
      if (auto d = dispatcher())
        d->videoPresentersChainUpdated(
            m_config.viewLayout, std::vector<unsigned>(zeros.begin(), zeros.end()), getStackSize());
    }
  } catch (const std::exception& e) {
    VXLOGS(Log::FLT, "Failed to stop channel: " << e.what());
  }
  m_backSlots.clear();
}

// ---- transport ----------------------------------------------------------------------------

void Channel::setupTransport(const Config& cfg) {
  try {
    // An unspecified destination leaves a present transport as it is; closing is the job of
    // onMediaStateChanged.
    if (isUnspecified(cfg.destination)) return;
    const std::string host = cfg.destination.address().to_string();
    const int port = cfg.destination.port();
    if (host == sendHost() && port == sendPort()) return;
    VXLOGS(Log::EVT, "Channel(id=" << m_id << ") got new destination ("
                                   << endpointText(cfg.destination) << ")");
    setSendHost(host);
    setSendPort(port);
    m_config.destination = cfg.destination;
    // A later change of destination keeps the existing transport and only gives it the new host
    // and port through setupRTPTransport.
    if (!transport()) {
      const auto engine = Engine::instance();
      if (!engine) throw VoIPException("no video engine");
      // The channel is the agent of both parts, so that video can always
      // move onto a peer-to-peer path.
      RefObj::Ptr<MTE::DualRTPTransport> t(
          new MTE::DualRTPTransport(engine->ioService(), session(), this, this, 8),
          RefCounting::Adopt);
      // Encryption may have been enabled before there was a transport. onEnableEncryption then
      // only stored the context, and it is applied here.
      if (m_encryption) t->bridge()->setMediaEncryption(m_encryption);
      MediaEngine::setTransport(t);
      RtcpObserver::setTransport(t->webrtcTransport(), false);
    }
    setupRTPTransport();
    if (clientConfig().revision != 0) updateClientConfig();
  } catch (const std::exception& e) {
    VXLOGS(Log::FLT, "Channel(id=" << m_id << ") failed to setup video transport: " << e.what());
  }
}

void Channel::onEncryptionEnabled(bool enabled) {
  if (!enabled) return;
  // The context is read on the calling thread, and the shared pointer keeps it alive until the
  // engine's loop hands it on.
  const boost::shared_ptr<MediaEncryption> context = encryption();
  post([this, context] { onEnableEncryption(context); });
}

void Channel::onEnableEncryption(const boost::shared_ptr<MediaEncryption>& context) {
  m_encryption = context;
  if (RefObj::Ptr<MTE::DualRTPTransport> t = transport()) t->bridge()->setMediaEncryption(context);
}

void Channel::onTransportSelected(int kind, bool selected) {
  if (kind != MTE::ARTPTransport::TypeDirect) return;
  const RefObj::Ptr<MTE::DualRTPTransport> t = transport();
  if (t) {
    // Just one path delivers incoming packets: selecting the direct one turns the bridge off and
    // the direct part on, and losing it does the reverse.
    t->bridge()->setDeliver(!selected);
    if (t->direct()) t->direct()->setDeliver(selected);
  }
  VXLOGS(Log::EVT, "Channel(id=" << m_id << ") is "
                                 << (selected ? "connected to" : "disconnected from") << " p2p");
  // Set before setupSendStream below, which picks the transport by this flag.
  m_peerToPeer = selected;
  resetFlowsStatus();
  onFlowControlStatus(1);
  onStreamsNumberStatus(0xFFFF);
  if (t) {
    if (selected && t->direct())
      RtcpObserver::setTransport(t->direct()->webrtcTransport(), true);
    else
      RtcpObserver::setTransport(t->webrtcTransport(), false);
  }
  // Passes the stored configuration back in. The changed peer-to-peer flag alone makes the
  // stream's configuration differ, so the stream is started again on the new path. Inside, cfg and
  // m_config are then the same object, and the assignments copy fields onto themselves.
  setupSendStream(m_config);
}

void Channel::closeTransport() {
  // Both users of the plain transport pointer, the RTCP observer and the send stream, lose it
  // before the transport is closed.
  RtcpObserver::setTransport(nullptr, false);
  // The send stream's thread sends through the transport until told: the
  // closed transport is released on the service loop at any moment.
  m_sendStream->detachTransport();
  if (RefObj::Ptr<MTE::DualRTPTransport> t = transport()) {
    t->close();
    MediaEngine::setTransport(RefObj::Ptr<MTE::DualRTPTransport>());
    releaseOnOwnLoop(t);
  }
  // With these cleared, the same destination counts as new in setupTransport and builds a fresh
  // transport. Port -1 cannot equal any real port.
  m_config.destination = UdpEndpoint(boost::asio::ip::address_v4::any(), 0);
  setSendHost(std::string());
  setSendPort(-1);
  m_peerToPeer = false;
  resetEncryption();
  resetFlowsStatus();
}

// ---- send stream ----------------------------------------------------------------------------

void Channel::setupSendStream(const Config& cfg) {
  try {
    m_sendStream->setRenderFormat(cfg.renderFormat);
    m_sendStream->setSpectatorMode(cfg.spectatorMode);
    m_config.spectatorMode = cfg.spectatorMode;
    // A complete candidate is built first, and the stream is restarted only if it differs from the
    // one in use. Session id and layout come from m_config, where onSetup has already stored them;
    // the capture fields still come from cfg.
    SendStream::Config c;
    c.device = cfg.device;
    c.capability = cfg.capability;
    c.sessionID = m_config.sessionID;
    c.call = m_call.get();
    const RefObj::Ptr<MTE::DualRTPTransport> t = transport();
    if (t) {
      if (m_peerToPeer && t->direct())
        c.transport = t->direct()->webrtcTransport();
      else
        c.transport = t->webrtcTransport();
    }
    c.externalCapability = cfg.externalCapability;
    c.externalFrame = cfg.externalFrame;
    c.externalCapture = cfg.externalCapture;
    c.viewLayout = m_config.viewLayout;
    c.captureCallback = cfg.captureCallback;
    c.captureScaling = m_captureScaling;
    c.selfView = cfg.selfView;
    c.peerToPeer = m_peerToPeer;
    if (c == m_sendStream->config()) return;
    m_sendStream->start(c);
    // Stored only once start has returned. After a throw m_config keeps the former capture fields,
    // so a repeated setup with the new ones is not mistaken for an unchanged one.
    m_config.device = cfg.device;
    m_config.capability = cfg.capability;
    m_config.externalCapability = cfg.externalCapability;
    m_config.externalCapture = cfg.externalCapture;
    m_config.externalFrame = cfg.externalFrame;
    m_config.selfView = cfg.selfView;
    m_config.captureCallback = cfg.captureCallback;
  } catch (const std::exception& e) {
    VXLOGS(Log::FLT, "Channel(id=" << m_id << ") failed to setup video send stream: " << e.what());
    onStartSendStreamFailure(cfg.device, cfg.capability, false);
  }
}

// ---- media state ----------------------------------------------------------------------------

void Channel::onMediaStateChanged() {
  if (m_config.mediaActive) {
    m_primaryHistory.clear();
    m_ticksSincePrimaryChange = 0;
    return;
  }
  struct Noted {
    uint32_t owner, type;
  };
  std::vector<Noted> noted;
  std::vector<boost::shared_ptr<ReceiveStream>> taken;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_renderLock);
    for (auto& s : m_receiveStreams) {
      if (!s) continue;
      noted.push_back({s->source().owner, s->source().type});
      taken.push_back(s);
      s.reset();
    }
  }
  for (auto& s : taken) {
    try {
      s->stop();
    } catch (const std::exception& e) {
      VXLOGS(Log::FLT, "Failed to close receiving streams: " << e.what());
    }
  }
  closeTransport();
  if (!m_running) return;
  for (const Noted& n : noted) {
    const uint32_t ssrc = byteReversed((n.owner << 8) | n.type);
    createPlaceholder(ssrc, n.owner | 0x80000000u, ssrc >> 24);
  }
}

// ---- receive path -------------------------------------------------------------------------

bool Channel::identifySource(const unsigned char* data, unsigned length, uint32_t ssrcBase,
                             bool peerToPeer, const std::vector<uint32_t>& backChain,
                             StreamSource& source, bool& keyFrame) {
  const RTPPacket packet(data, length);
  const uint32_t ssrc = packet.SSRC();
  // With ssrcBase 0x1200, SSRC 0x02120000 matches through its second byte, 0x12. An SSRC that does
  // not match returns false outside peer-to-peer mode, and the caller drops the packet without a
  // log line.
  if (!peerToPeer && ((ssrc >> 16) & 0xFF) == ((ssrcBase >> 8) & 0xFF)) {
    // A stream the bridge forwards into one of our slots: the slot is the
    // SSRC's top byte, the sender the first CSRC.
    if (packet.CSRCs().empty()) throw VoIPException("Unindentified source");
    source =
        StreamSource(ssrc, std::vector<uint32_t>(packet.CSRCs().begin(), packet.CSRCs().end()));
  } else if (peerToPeer) {
    // The peer's own stream: its session id is the byte-reversed SSRC.
    source = StreamSource(ssrc, byteReversed(ssrc), 0);
    // Finds the sender's position in the back chain and uses it as the type; type 0 stays if there
    // is no match. The last entry is not compared: of three, only the first two are. Writing i + 1
    // on the left avoids subtracting from the size of an empty chain.
    for (size_t i = 0; i + 1 < backChain.size() && i < 25; ++i)
      if (backChain[i] == source.owner) {
        source.type = static_cast<uint32_t>(i);
        break;
      }
  } else {
    return false;
  }
  const unsigned char* payload = nullptr;
  unsigned payloadSize = 0;
  payloadPastExtension(packet, data, payload, payloadSize);
  keyFrame = Payload(payload, payloadSize).isKeyFrame();
  return true;
}

void Channel::onIncomingRTP(const void* data, int length) {
  onIncomingRTPAt(data, length, -1);
}

void Channel::onIncomingRTCP(const void* data, int length) {
  onIncomingRTCPAt(data, length, -1);
}

void Channel::onIncomingRTPAt(const void* data, int length, int64_t arrivalUs) {
  try {
    if (m_config.sessionID == 0 || length < 0) return;
    std::vector<uint32_t> back;
    if (m_peerToPeer) {
      Utils::LockGuard<Utils::Mutex> lock(m_renderLock);
      back = m_router.backChain().items;
    }
    StreamSource source;
    bool keyFrame = false;
    if (!identifySource(static_cast<const unsigned char*>(data), static_cast<unsigned>(length),
                        m_ssrcBase, m_peerToPeer, back, source, keyFrame))
      return;
    {
      Utils::UniqueLock<Utils::Mutex> lock(m_renderLock);
      const boost::shared_ptr<ReceiveStream>& s = m_receiveStreams[source.type];
      if (s && s->source() == source) {
        lock.unlock();
        deliverIncomingData(data, length, arrivalUs);
        return;
      }
    }
    if (keyFrame || source.bss || m_peerToPeer) {
      onNewReceiveStream(source);
      deliverIncomingData(data, length, arrivalUs);
      return;
    }
    requestKeyFrame(source);
  } catch (const std::exception& e) {
    VXLOGS(Log::FLT, "Channel(id=" << m_id << ") failed to process RTP: " << e.what());
  }
}

// At most one request per SSRC between two ticks: the tick turns a false
// mark true and drops a mark that stayed true.
void Channel::requestKeyFrame(const StreamSource& source) {
  bool send = false;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_renderLock);
    const auto it = m_keyFrameRequests.find(source.ssrc);
    if (it == m_keyFrameRequests.end()) {
      m_keyFrameRequests[source.ssrc] = false;
      send = true;
    } else if (it->second) {
      it->second = false;
      send = true;
    }
  }
  if (send) sendKeyFrameRequest(source.type, source.ssrc);
}

void Channel::onIncomingRTCPAt(const void* data, int length, int64_t arrivalUs) {
  try {
    if (length < 0) return;
    onIncomingData(static_cast<const unsigned char*>(data), static_cast<size_t>(length));
    deliverIncomingData(data, length, arrivalUs);
  } catch (const std::exception& e) {
    VXLOGS(Log::FLT, "Channel(id=" << m_id << ") failed to process RTCP: " << e.what());
  }
}

void Channel::deliverIncomingData(const void* data, int length, int64_t arrivalUs) {
  if (!m_call) return;
  // The transport's time is on the steady clock, the streams' on the media
  // clock: what carries over is how long ago the packet came.
  int64_t at = -1;
  if (arrivalUs >= 0) {
    const int64_t waited = std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count() -
                           arrivalUs;
    at = vxmedia::NowUs() - std::max<int64_t>(0, waited);
  }
  const auto status = m_call->Receiver()->DeliverPacket(vxmedia::MediaType::VIDEO,
                                                        static_cast<const uint8_t*>(data),
                                                        static_cast<size_t>(length), at);
  if (status != vxmedia::PacketReceiver::DELIVERY_OK)
    VXLOGS(Log::FLT,
           "Channel(id=" << m_id << "): packet delivery status is " << static_cast<int>(status));
}

} // namespace ViE
} // namespace kvx
