#include "MTE/ARTPTransport.h"
#include "Utils/ThreadAnnotations.h"

#include "ASIO/Timer.h"
#include "Log/Log.h"
#include "MTE/Clock.h"
#include "MTE/MTEDebugPlugin.h"
#include "MTE/RTPAgent.h"
#include "MediaEncryption.h"
#include "VoIPSession.h"

#include <exception>

namespace kvx {
namespace MTE {

const char* transportStateName(int state) {
  switch (state) {
  case StateOff:
    return "OFF";
  case StateProbe:
    return "PROBE";
  case StateEstablished:
    return "ESTABLISHED";
  case StateActive:
    return "ACTIVE";
  case StateFail:
    return "FAIL";
  }
  return "UNKNOWN";
}

int mediaFromWord(const std::string& word) {
  if (word == "audio") return 1;
  if (word == "video") return 8;
  return 0;
}

ARTPTransport::ARTPTransport(boost::asio::io_context& io,
                             const boost::shared_ptr<VoIPSession>& session, RTPAgent* agent,
                             int media, int transportType)
    : m_media(media), m_transportType(transportType), m_session(session), m_agent(agent), m_io(io),
      m_webrtc(new WEBRTCTransport(*this)),
      m_stats(new RTPStats(media, transportType), RefCounting::Adopt),
      m_timer(new ASIO::Timer(io), RefCounting::Adopt) {
  VXLOG(Log::MA1, "MTE::ARTPTransport[%p]::ARTPTransport(media: %i, type: %i)", this, media,
        transportType);
  if (MTEDebugPlugin* p = MTEDebugPlugin::s_instance) p->addRTPStats(m_stats.get());
}

// close() also removes the record from the debug plugin, so delRTPStats must tolerate one that is
// already gone.
ARTPTransport::~ARTPTransport() {
  VXLOG(Log::MA1, "MTE::ARTPTransport[%p]::~ARTPTransport()", this);
  m_timer->stop();
  if (MTEDebugPlugin* p = MTEDebugPlugin::s_instance) p->delRTPStats(m_stats.get());
  // Owners close a transport before they let it go; one that was not closed
  // still releases its channels (their sockets hold them until closed).
  if (!isClosed())
    for (const auto& ch : m_channels)
      ch->close();
}

void ARTPTransport::addChannel(ARTPChannel* channel) {
  m_channels.push_back(RefObj::Ptr<ARTPChannel>(channel, RefCounting::Adopt));
}

// A second call while running does nothing. With a tick of 0 the running flag stays false and
// onTimer has to be driven from elsewhere.
void ARTPTransport::startTimer() {
  if (m_timerRunning) return;
  const unsigned tick = Settings::current().tickMs;
  if (tick == 0) return;
  m_timerRunning = true;
  m_timer->start(tick, [this] { onTimer(); });
}

void ARTPTransport::stopTimer() {
  m_timer->stop();
  m_timerRunning = false;
}

bool ARTPTransport::isTimerRunning() const {
  return m_timerRunning;
}

// The state lives in the statistics record. Setting the same value again is silent, so
// onStateChanged runs only on real transitions and already sees the new state.
void ARTPTransport::setState(TransportState state) {
  const int old = m_stats->state.load(std::memory_order_relaxed);
  if (old == state) return;
  VXLOG(Log::EVT, "MTE::ARTPTransport[%p] state changed from %i to %i", this, old,
        static_cast<int>(state));
  m_stats->state.store(state, std::memory_order_relaxed);
  onStateChanged();
}

// Selection moves the state only between 200 and 201: an established transport becomes active and
// falls back when deselected. In StateProbe just the flag changes, and the next successful
// election picks the state from it.
void ARTPTransport::setSelected(bool selected) {
  if (m_stats->selected.load(std::memory_order_relaxed) != selected) {
    m_stats->selected.store(selected, std::memory_order_relaxed);
    if (RTPAgent* a = agent()) a->onTransportSelected(m_transportType, selected);
  }
  if (selected && state() == StateEstablished)
    setState(StateActive);
  else if (!selected && state() == StateActive)
    setState(StateEstablished);
}

// The reporting channel is not looked at, because one change can alter who wins and who has to
// run; the whole list is judged again.
void ARTPTransport::onChannelStatusChanged(ARTPChannel*) {
  if (!isClosed()) selectActiveChannel(false);
}

// Both hooks run with m_mutex held, so a media thread never sees a half-done switch. Overrides of
// activate() and deactivate() must not call back into methods here that take the mutex.
void ARTPTransport::setActiveChannel(ARTPChannel* channel) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  if (m_active) m_active->deactivate();
  m_active = channel;
  if (m_active) m_active->activate();
}

// Returns a counted pointer, so the channel stays alive for the caller even if an election
// replaces it meanwhile.
RefObj::Ptr<ARTPChannel> ARTPTransport::activeChannel() const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  return m_active;
}

// Finds the winner first, then starts or stops every channel against it. With the default rules
// and types 80000 pending, 40000 and 20000 established, 40000 wins; 80000 is started or kept
// running because it could still take over, and 20000 is stopped.
void ARTPTransport::selectActiveChannel(bool quiet) {
  // start(), stop() or a state handler may report a status and come back here; the nested call
  // returns at once, so the channel list is not walked recursively.
  if (m_electionRunning) return;
  if (state() == StateOff) {
    VXLOG(Log::DBG, "MTE::ARTPTransport[%p] skip select active channel for OFF transport", this);
    return;
  }
  m_electionRunning = true;
  bool replaced = false;
  try {
    ARTPChannel* candidate = nullptr;
    for (const auto& ch : m_channels)
      if (ch->compareActiveChannelCandidate(candidate)) candidate = ch.get();
    // Counts only channels started in this pass, so the first of them gets 0 even when others were
    // already running.
    int index = 0;
    for (const auto& ch : m_channels) {
      if (ch->isNeedStartForSelectedActiveChannel(candidate)) {
        if (!ch->isStarted()) {
          VXLOG(Log::DBG, "MTE::ARTPTransport[%p] start channel %s[%p], type: %i, start idx: %i",
                this, ch->name(), static_cast<void*>(ch.get()), static_cast<int>(ch->type()),
                index);
          ch->start(index);
          ++index;
        }
      } else if (ch->isStarted()) {
        VXLOG(Log::DBG, "MTE::ARTPTransport[%p] stop channel %s[%p], type: %i", this, ch->name(),
              static_cast<void*>(ch.get()), static_cast<int>(ch->type()));
        ch->stop();
      }
    }
    // Overrides of the comparison may return a candidate that is not established, hence the status
    // check beside the null check.
    if (m_channels.empty() || !candidate || candidate->status() != ARTPChannel::ESTABLISHED)
      setState(StateProbe);
    else
      setState(isSelected() ? StateActive : StateEstablished);

    // Holds a reference so that the old channel's type can still be reported after
    // setActiveChannel lets it go.
    const RefObj::Ptr<ARTPChannel> previous = activeChannel();
    if (candidate != previous.get()) {
      VXLOG(Log::DBG,
            "MTE::ARTPTransport[%p] select channel %s[%p], type: %i as active (prev %s[%p], "
            "type: %u)",
            this, candidate ? candidate->name() : "NONE", static_cast<void*>(candidate),
            candidate ? static_cast<int>(candidate->type()) : 0,
            previous ? previous->name() : "NONE", static_cast<void*>(previous.get()),
            previous ? previous->type() : 0u);
      setActiveChannel(candidate);
      replaced = true;
      const int newType = candidate ? static_cast<int>(candidate->type()) : 0;
      m_stats->activeChannelType.store(newType, std::memory_order_relaxed);
      if (RTPAgent* a = agent())
        a->onActiveChannelChanged(previous ? static_cast<int>(previous->type()) : 0, newType);
      else
        VXLOG(Log::PNC, "MTE:: ARTPTransport[%p] select active channel but agent is NULL", this);
      // Cleared before the handler so that it may run a new election. The catch block also relies
      // on this: a flag still set there means the failure came before the handler was called.
      m_electionRunning = false;
      onActiveChannelChanged();
    } else {
      if (!quiet)
        VXLOG(Log::DBG, "MTE::ARTPTransport[%p] select same channel %s[%p] (type: %i) as active",
              this, candidate ? candidate->name() : "NONE", static_cast<void*>(candidate),
              candidate ? static_cast<int>(candidate->type()) : 0);
      m_electionRunning = false;
    }
  } catch (const std::exception& e) {
    VXLOG(Log::PNC, "MTE:: exception in selectActiveChannel %s", e.what());
    const bool wasRunning = m_electionRunning;
    m_electionRunning = false;
    // The active channel was replaced before the failure: tell the
    // subclass anyway (unless its own handler is what failed).
    if (replaced && wasRunning) {
      try {
        onActiveChannelChanged();
      } catch (const std::exception& e2) {
        VXLOG(Log::PNC, "MTE:: exception in selectActiveChannel %s", e2.what());
      }
    }
  }
}

void ARTPTransport::onTimer() {
  for (const auto& ch : m_channels)
    if (ch->isStarted()) ch->onTimer();
}

// With the agent cleared first, isClosed() is already true when the channels close, and their
// status reports no longer start elections.
void ARTPTransport::close() {
  m_agent.store(nullptr, std::memory_order_release);
  m_timer->stop();
  m_timerRunning = false;
  {
    // Dropped before the channels are closed, so that new sends find no channel and count as
    // failures.
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    if (m_active) m_active->deactivate();
    m_active.reset();
  }
  m_stats->activeChannelType.store(0, std::memory_order_relaxed);
  VXLOG(Log::DBG, "MTE::ARTPTransport[%p]::close()", this);
  if (Log::Logger::isEnabled(Log::EVT)) {
    std::string dump;
    m_stats->dump(dump);
    VXLOG(Log::EVT, "MTE::ARTPTransport[%p] type: %i, media %i stats:\r\n%s", this, m_transportType,
          m_media, dump.c_str());
  }
  if (MTEDebugPlugin* p = MTEDebugPlugin::s_instance) p->delRTPStats(m_stats.get());
  for (const auto& ch : m_channels)
    ch->close();
}

void ARTPTransport::setMediaEncryption(const boost::shared_ptr<MediaEncryption>& encryption) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  m_encryption = encryption;
}

boost::shared_ptr<MediaEncryption> ARTPTransport::mediaEncryption() const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  return m_encryption;
}

void ARTPTransport::onIncommingRTP(const void* data, int length, int64_t arrivalUs) {
  receive(data, length, false, arrivalUs);
}

void ARTPTransport::onIncommingRTCP(const void* data, int length, int64_t arrivalUs) {
  receive(data, length, true, arrivalUs);
}

void ARTPTransport::receive(const void* data, int length, bool rtcp, int64_t arrivalUs) {
  RTPStats::Own& own = rtcp ? m_stats->rtcp : m_stats->rtp;
  RTPStats::inc(own.recv);
  const boost::shared_ptr<MediaEncryption> enc = mediaEncryption();
  unsigned char plain[MaxPacket + 160];
  if (!enc && m_requireEncryption) {
    RTPStats::inc(own.recvFail);
    return;
  }
  if (enc) {
    int n = 0;
    if (length < 0 || length > MaxPacket || !enc->decrypt(data, plain, length, &n, rtcp)) {
      RTPStats::inc(own.recvFail);
      return;
    }
    data = plain;
    length = n;
  }
  RTPAgent* a = agent();
  if (!a || !deliver()) return;
  if (rtcp)
    a->onIncomingRTCPAt(data, length, arrivalUs);
  else
    a->onIncomingRTPAt(data, length, arrivalUs);
}

// No active channel, a negative length and a refusal by the channel all end as sentFail.
bool ARTPTransport::sendRTP(const void* data, int length) {
  const RefObj::Ptr<ARTPChannel> ch = activeChannel();
  if (ch && length >= 0 && ch->sendRTP(data, static_cast<unsigned>(length))) {
    RTPStats::inc(m_stats->rtp.sent);
    return true;
  }
  RTPStats::inc(m_stats->rtp.sentFail);
  return false;
}

bool ARTPTransport::sendRTCP(const void* data, int length) {
  const RefObj::Ptr<ARTPChannel> ch = activeChannel();
  if (ch && length >= 0 && ch->sendRTCP(data, static_cast<unsigned>(length))) {
    RTPStats::inc(m_stats->rtcp.sent);
    return true;
  }
  RTPStats::inc(m_stats->rtcp.sentFail);
  return false;
}

ARTPTransport::WEBRTCTransport::~WEBRTCTransport() = default;

bool ARTPTransport::WEBRTCTransport::SendRtp(const uint8_t* packet, size_t length,
                                             const webrtc::PacketOptions&) {
  return send(packet, length, false);
}

bool ARTPTransport::WEBRTCTransport::SendRtcp(const uint8_t* packet, size_t length) {
  return send(packet, length, true);
}

// Runs on the media library's threads. Channel and context are copied under one lock and used
// after it is released, so encryption and the send do not hold up an election, and a concurrent
// close() cannot free either of them.
bool ARTPTransport::WEBRTCTransport::send(const uint8_t* packet, size_t length, bool rtcp) {
  ARTPTransport& t = m_transport;
  RTPStats::Own& own = rtcp ? t.m_stats->rtcp : t.m_stats->rtp;
  RefObj::Ptr<ARTPChannel> ch;
  boost::shared_ptr<MediaEncryption> enc;
  {
    Utils::LockGuard<Utils::Mutex> lock(t.m_mutex);
    ch = t.m_active;
    enc = t.m_encryption;
  }
  // Compared as size_t before any narrowing: 2048 bytes pass, 2049 are refused, and the later
  // casts to int and unsigned cannot lose bits.
  if (!ch || length > static_cast<size_t>(MaxPacket) || (!enc && t.m_requireEncryption)) {
    RTPStats::inc(own.sentFail);
    return false;
  }
  const void* out = packet;
  unsigned outLength = static_cast<unsigned>(length);
  unsigned char buffer[MaxPacket + 160];
  // The buffer has 2048 + 160 = 2208 bytes, so the largest packet still has room for its trailer.
  static_assert(160 >= MediaEncryption::MaxTrailer, "room for the SRTP trailer");
  if (enc) {
    int n = 0;
    if (!enc->encrypt(packet, buffer, static_cast<int>(length), &n, rtcp)) {
      RTPStats::inc(own.sentFail);
      return false;
    }
    out = buffer;
    outLength = static_cast<unsigned>(n);
  }
  const bool ok = rtcp ? ch->webrtc_sendRTCP(out, outLength) : ch->webrtc_sendRTP(out, outLength);
  RTPStats::inc(ok ? own.sent : own.sentFail);
  return ok;
}

} // namespace MTE
} // namespace kvx
