/*
 * Carries the state and behaviour that the media engines share: session, SRTP context, transport,
 * timer and the stopped and suspended flags. start() leads to createTransport(), which builds the
 * transport on the service's io_context, runs the first tick and aims the bridge path at the
 * endpoint. A tick may call engageTimer() to arm the next one. stop() ends ticks and delivery but
 * leaves the transport in place, to be closed by a subclass or by the destructor. m_mutex guards
 * the shared pointers and the send address, m_timerMutex the timer.
 */
#include "MediaEngine.h"

#include "Log/Log.h"
#include "MTE/DualRTPTransport.h"
#include "MTE/P2B/BridgeRTPTransport.h"
#include "MTE/P2P/DirectRTPTransport.h"
#include "RTPPacket.h"
#include "Utils/ThreadAnnotations.h"
#include "VoIPException.h"
#include "VoIPService.h"
#include "VoIPSession.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <map>
#include <sstream>

namespace kvx {

namespace {

// Packets stop reaching the transport's agent (the engine) on both paths.
void stopDelivery(MTE::DualRTPTransport& t) {
  // Either path may be absent, depending on how the transport was built.
  if (t.bridge()) t.bridge()->setDeliver(false);
  if (t.direct()) t.direct()->setDeliver(false);
}

} // namespace

struct MediaEngine::Timer {
  explicit Timer(boost::asio::io_context& io) : timer(io) {}
  boost::asio::steady_timer timer;
  // Every arm starts a new generation; an older expiry does nothing.
  unsigned generation = 0;
};

MediaEngine::MediaEngine(int type) : m_type(static_cast<uint32_t>(type)) {}

MediaEngine::MediaEngine(int type, const std::string&) : MediaEngine(type) {}

MediaEngine::~MediaEngine() {
  // Covers an engine released without stop(). No wait can be pending by now, since its handler
  // would hold a reference to the engine.
  if (!isStopped()) {
    m_stopped = true;
    cancelTimer();
  }
  m_timer.reset();
  RefObj::Ptr<MTE::DualRTPTransport> t;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    // The pointer is taken out under the lock and used after it, so no transport call is made
    // while m_mutex is held.
    t.swap(m_transport);
  }
  if (t) {
    // The transport belongs to its io_context: it closes there. A packet
    // whose receive is already queued there runs before that close: it must
    // find delivery off, not this engine (its agent) gone.
    stopDelivery(*t);
    boost::asio::io_context& io = t->ioService();
    // The handler's copy of the pointer keeps the transport alive until its close has run.
    boost::asio::post(io, [t] { t->close(); });
  }
}

void MediaEngine::setSession(const boost::shared_ptr<VoIPSession>& session) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  m_session = session;
}

boost::shared_ptr<VoIPSession> MediaEngine::session() const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  return m_session;
}

void MediaEngine::setEncryption(const boost::shared_ptr<MediaEncryption>& encryption) {
  bool changed;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    m_encryption = encryption;
    // Only presence counts: none to some is a change, but replacing one context with another is
    // not, unless resetEncryption() came first.
    changed = static_cast<bool>(encryption) != m_encryptionEnabled;
    if (changed) m_encryptionEnabled = static_cast<bool>(encryption);
  }
  // Called with the lock released, because onEncryptionEnabled() reaches transport() and
  // encryption(), which take m_mutex themselves.
  if (changed) onEncryptionEnabled(static_cast<bool>(encryption));
}

void MediaEngine::resetEncryption() {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  m_encryptionEnabled = false;
}

boost::shared_ptr<MediaEncryption> MediaEngine::encryption() const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  return m_encryption;
}

RefObj::Ptr<MTE::DualRTPTransport> MediaEngine::transport() const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  return m_transport;
}

void MediaEngine::setTransport(const RefObj::Ptr<MTE::DualRTPTransport>& transport) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  m_transport = transport;
}

std::string MediaEngine::sendHost() const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  return m_sendHost;
}

void MediaEngine::setSendHost(const std::string& host) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  m_sendHost = host;
}

int MediaEngine::sendPort() const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  return m_sendPort;
}

void MediaEngine::setSendPort(int port) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  m_sendPort = port;
}

// Only onIncomingRTP() here looks at this flag; the timer and the transport go on while the engine
// is suspended.
void MediaEngine::suspend(bool suspended) {
  m_suspended.store(suspended, std::memory_order_release);
}

void MediaEngine::onIncomingRTP(const void* data, int size) {
  if (isStopped() || isSuspended()) return;
  // A malformed packet makes the parser throw; the error ends here instead of unwinding into the
  // transport's receive path.
  try {
    // A negative size would turn into a huge length in the unsigned cast below.
    if (size < 0) throw VoIPException("wrong RTP header size");
    const RTPPacket packet(static_cast<const unsigned char*>(data), static_cast<unsigned>(size));
    if (!packet.CSRCs().empty()) onActiveSpeaker(packet);
  } catch (const std::exception& e) {
    VXLOG(Log::FLT, " RTP processing error: %s", e.what());
  }
}

void MediaEngine::onIncomingRTCP(const void*, int) {}

void MediaEngine::onActiveSpeaker(const RTPPacket& packet) {
  const boost::shared_ptr<VoIPSession> s = session();
  if (!s) return;
  std::map<unsigned, int> speakers;
  // Each CSRC packs two values: 0x123 gives the key 0x12 and the value 3. emplace keeps the first
  // entry when a key comes twice.
  for (unsigned csrc : packet.CSRCs())
    speakers.emplace(csrc >> 4, static_cast<int>(csrc & 0x0F));
  if (!speakers.empty()) s->announceActiveSpeaker(speakers);
}

void MediaEngine::start(const UdpEndpoint& endpoint) {
  if (!isStopped()) createTransport(endpoint);
}

void MediaEngine::createTransport(const UdpEndpoint& endpoint) {
  RefObj::Ptr<MTE::DualRTPTransport> t = transport();
  if (!t) {
    VoIPService* service = VoIPService::current();
    boost::asio::io_context* io = service ? service->ioService() : nullptr;
    if (!io) throw VoIPException("Failed to create RTP transport: no VoIP service io_context");
    t = RefObj::Ptr<MTE::DualRTPTransport>(
        new MTE::DualRTPTransport(*io, session(), this, nullptr, 1), RefCounting::Adopt);
    // An earlier setEncryption() found no transport to tell, so the current context is passed on
    // here.
    t->bridge()->setMediaEncryption(encryption());
    setTransport(t);
    bool ticked;
    {
      Utils::LockGuard<Utils::Mutex> lock(m_timerMutex);
      // An existing timer means that ticks have already begun, and a second first tick would send
      // out of turn. The lock ends before onTimerTick(), which may take it again in engageTimer().
      ticked = static_cast<bool>(m_timer);
    }
    if (!ticked) onTimerTick();
  }
  // Repeating start() with the same endpoint changes nothing; a new endpoint re-aims the existing
  // transport.
  if (endpoint == m_destination) return;
  m_destination = endpoint;
  // The text of an IPv6 address carries its scope id.
  const std::string host = endpoint.address().to_string();
  t->bridge()->setDST(host, endpoint.port());
}

void MediaEngine::setupRTPTransport() {
  const RefObj::Ptr<MTE::DualRTPTransport> t = transport();
  if (!t) {
    std::ostringstream os;
    os << "Failed to setup RTP transport: RTPTransport=" << static_cast<const void*>(t.get());
    throw VoIPException(os.str());
  }
  t->bridge()->setDST(sendHost(), static_cast<unsigned>(sendPort()));
}

void MediaEngine::engageTimer(unsigned milliseconds) {
  Utils::LockGuard<Utils::Mutex> lock(m_timerMutex);
  if (!m_timer) {
    VoIPService* service = VoIPService::current();
    boost::asio::io_context* io = service ? service->ioService() : nullptr;
    if (!io) throw VoIPException("Failed to create the engine timer: no VoIP service io_context");
    m_timer.reset(new Timer(*io));
  }
  // Setting a new expiry cancels a waiting handler but not one already queued. If wait 4 is queued
  // when wait 5 is armed, handler 4 sees the mismatch and returns without a tick.
  const unsigned generation = ++m_timer->generation;
  m_timer->timer.expires_after(std::chrono::milliseconds(milliseconds));
  // Keeps the engine alive while the wait is pending. It needs a shared_ptr owner, so the timer
  // cannot be armed from a constructor.
  const boost::shared_ptr<MediaEngine> self = shared_from_this();
  m_timer->timer.async_wait([self, generation](const boost::system::error_code& ec) {
    if (ec || self->isStopped()) return;
    {
      Utils::LockGuard<Utils::Mutex> l(self->m_timerMutex);
      if (!self->m_timer || self->m_timer->generation != generation) return;
    }
    // The lock is released by now, since a tick may arm the timer again.
    self->onTimerTick();
  });
}

void MediaEngine::cancelTimer() {
  Utils::LockGuard<Utils::Mutex> lock(m_timerMutex);
  if (!m_timer) return;
  // cancel() cannot recall a handler that is already queued; the new generation makes it do
  // nothing.
  ++m_timer->generation;
  m_timer->timer.cancel();
}

void MediaEngine::stop() {
  // The exchange lets one caller through, even when two threads stop the engine together.
  if (m_stopped.exchange(true, std::memory_order_acq_rel)) return;
  cancelTimer();
  // Declared before the lock, so it is destroyed after the unlock: if this is the last reference,
  // the session's destructor runs without m_mutex held.
  boost::shared_ptr<VoIPSession> session;
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  session.swap(m_session);
  // A stopped engine takes no more packets (its owner may let it go next).
  if (m_transport) stopDelivery(*m_transport);
}

void MediaEngine::onEncryptionEnabled(bool) {
  // With no transport yet there is nothing to do: createTransport() hands over the context when it
  // makes one.
  const RefObj::Ptr<MTE::DualRTPTransport> t = transport();
  if (t) t->bridge()->setMediaEncryption(encryption());
}

} // namespace kvx
