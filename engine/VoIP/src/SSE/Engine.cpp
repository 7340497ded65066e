#include "SSE/Engine.h"

#include "ASIO/ClientConnection.h"
#include "ASIO/Connection.h"
#include "ASIO/Timer.h"
#include "DP/KVXStream.h"
#include "DP/SessionImpl.h"
#include "DPConnection.h"
#include "DPConnector.h"
#include "Log/Log.h"
#include "MTE/TCPStats.h"
#include "SSE/Streams.h"
#include "Vistrel/TaskThread.h"
#include "VoIPSession.h"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace kvx {
namespace SSE {

namespace {

const char kGatewaySuffix[] = "tcp.gw";

class AsioEngineTimer : public EngineTimer {
public:
  explicit AsioEngineTimer(boost::asio::io_context& io)
      : m_timer(new ASIO::Timer(io), RefCounting::Adopt) {}
  ~AsioEngineTimer() override { m_timer->stop(); }
  void start(unsigned ms, const boost::function<void()>& fn) override { m_timer->start(ms, fn); }
  void oneShot(unsigned ms, const boost::function<void()>& fn) override {
    m_timer->oneShot(ms, fn);
  }
  void stop() override { m_timer->stop(); }

private:
  RefObj::Ptr<ASIO::Timer> m_timer;
};

KVXCStream* asCapture(Vistrel::ADPStream* s) {
  return static_cast<KVXCStream*>(s);
}
WBHostStream* asWhiteboard(Vistrel::ADPStream* s) {
  return static_cast<WBHostStream*>(s);
}
ParticipantStream* asParticipant(Vistrel::ADPStream* s) {
  return static_cast<ParticipantStream*>(s);
}

} // namespace

EngineTimer::~EngineTimer() = default;

Engine::Engine(boost::asio::io_context& io, const boost::shared_ptr<VoIPSession>& session,
               std::unique_ptr<EngineTimer> timer, std::unique_ptr<EngineTimer> watch)
    : AClient(io),
      m_timer(timer ? std::move(timer) : std::unique_ptr<EngineTimer>(new AsioEngineTimer(io))),
      m_watch(watch ? std::move(watch) : std::unique_ptr<EngineTimer>(new AsioEngineTimer(io))),
      m_session(session), m_transportStat(new DPTransportStat(), RefCounting::Adopt),
      m_taskThread(new Vistrel::DCTaskThread(), RefCounting::Adopt) {
  VXLOG(Log::DBG, "kvx::SSE::Engine::Engine(%p)", static_cast<void*>(this));
}

Engine::~Engine() {
  VXLOG(Log::DBG, "kvx::SSE::Engine::~Engine(%p)", static_cast<void*>(this));
  m_timer->stop();
  m_watch->stop();
  m_currentStream.reset();
  m_taskThread.reset();
  m_transportStat.reset();
}

// Operations

void Engine::setServerAddr(const std::string& address, uint32_t port,
                           const std::string& internalAddress, uint32_t internalPort,
                           const std::string& fingerprint, const std::string& cname) {
  if (address == m_serverAddress && port == m_serverPort && internalAddress == m_internalAddress &&
      internalPort == m_internalPort && fingerprint == m_certFingerprint && cname == m_certCname) {
    VXLOG(Log::DBG, "SSE: Ignore same server attributes");
    return;
  }
  VXLOG(Log::DBG, "SSE: Server endpoint changed, apply new changes ...");
  disconnect();
  m_serverAddress = address;
  m_serverPort = port;
  m_internalAddress = internalAddress;
  m_internalPort = internalPort;
  m_certFingerprint = fingerprint;
  m_certCname = cname;
  fixUpState();
}

void Engine::setMySessionID(uint32_t id) {
  char host[256] = {0};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = 0;
  std::string shortHost(host);
  const size_t dot = shortHost.find('.');
  if (dot != std::string::npos) shortHost.resize(dot);
  if (shortHost.size() > 63) shortHost.resize(63);
  mySessionId = id;
  char node[96];
  std::snprintf(node, sizeof node, "%u:%s", id, shortHost.c_str());
  myNodeName = node;
  VXLOG(Log::DBG, "SSE:: set my node name as [%s]", myNodeName.c_str());
  fixUpState();
}

void Engine::start() {
  m_started = true;
  doRestart();
}

void Engine::stop() {
  m_serverAddress.clear();
  m_serverPort = 0;
  m_internalAddress.clear();
  m_internalPort = 0;
  m_certFingerprint.clear();
  m_certCname.clear();
  mySessionId = 0;
  myNodeName.clear();
  m_transportStat->reset();
  m_timer->stop();
  m_watch->stop();
  m_started = false;
  fixUpState();
  syncTaskThreads("stop");
}

void Engine::setBroadcastSource(uint32_t kind, uint32_t width, uint32_t height) {
  m_sourceKind = kind;
  m_whiteboardWidth = width;
  m_whiteboardHeight = height;
  fixUpState();
}

void Engine::setBrodCaster(uint32_t participantId, uint64_t subConference) {
  if (participantId == m_broadcasterId && subConference == m_subConference) {
    VXLOG(Log::DBG, "SSE:: brodcaster unchanged");
    return;
  }
  m_broadcasterId = participantId;
  m_subConference = subConference;
  fixUpState();
}

void Engine::setAgent(ScreenSharingEngine::Agent* agent, uint64_t conferenceNumber) {
  if (agent != m_agent) {
    VXLOG(Log::DBG, "SSE:: agent changed from %p to %p, reset and sync ...",
          static_cast<void*>(m_agent), static_cast<void*>(agent));
    if (m_currentStream) postAgentTo(m_currentStream.get(), nullptr);
    syncTaskThreads("agent change");
  }
  m_agent = agent;
  m_conferenceNumber = conferenceNumber;
  if (m_currentStream) postAgentTo(m_currentStream.get(), m_agent);
  fixUpState();
}

bool Engine::setStreamProperty(uint32_t id, const char* data, int length) {
  if (m_currentKind == Capture)
    return asCapture(m_currentStream.get())->setStreamProperty(id, data, length);
  if (m_currentKind == Whiteboard)
    return asWhiteboard(m_currentStream.get())->setStreamProperty(id, data, length);
  VXLOG(Log::PNC, "SSE:: can't set property for stream %i", static_cast<int>(m_currentKind));
  return false;
}

bool Engine::brodcastData(const char* data, int length) {
  if (m_currentKind == Capture)
    return asCapture(m_currentStream.get())->sendApplicationRawData(data, length);
  if (m_currentKind == Whiteboard)
    return asWhiteboard(m_currentStream.get())->sendApplicationRawData(data, length);
  VXLOG(Log::PNC, "SSE:: can't brodcast data for stream %i", static_cast<int>(m_currentKind));
  return false;
}

void Engine::setCursor(const ScreenSharingEngine::Points& points) {
  if (m_currentKind == Capture) {
    asCapture(m_currentStream.get())->setCursorPos(points);
    return;
  }
  VXLOG(Log::PNC, "SSE:: can't set cursor for stream %i", static_cast<int>(m_currentKind));
}

void Engine::suspendCapture() {
  if (m_currentKind == Capture) {
    VXLOG(Log::DBG, "SSE:: STOP capture for VistrelCapture stream %p",
          static_cast<void*>(m_currentStream.get()));
    asCapture(m_currentStream.get())->stopCapture();
    return;
  }
  VXLOG(Log::PNC, "SSE:: can't suspend capture for stream %i", static_cast<int>(m_currentKind));
}

void Engine::resumeCapture() {
  if (m_currentKind == Capture) {
    VXLOG(Log::DBG, "SSE:: START capture for VistrelCapture stream %p",
          static_cast<void*>(m_currentStream.get()));
    asCapture(m_currentStream.get())->startCapture();
    return;
  }
  VXLOG(Log::PNC, "SSE:: can't resume capture for stream %i", static_cast<int>(m_currentKind));
}

void Engine::requestPainter(uint32_t painterId) {
  if (m_currentStream && m_currentKind >= Capture && m_currentKind <= Whiteboard) {
    try {
      m_currentStream->post_requestPainter(painterId);
    } catch (const std::exception& e) {
      VXLOG(Log::FLT, "SSE:: painter request failed: %s", e.what());
    }
    return;
  }
  VXLOG(Log::PNC, "SSE:: can't request painter from stream %i", static_cast<int>(m_currentKind));
}

long Engine::getDelay() {
  return m_currentStream ? static_cast<long>(m_currentStream->delay())
                         : static_cast<long>(kNoDelay);
}

// Client overrides

Vistrel::ADPStream* Engine::createParticipantStream(DP::KVXStream* kvx, uint32_t) {
  const std::string streamName = kvx->name() ? kvx->name() : "";
  const uint32_t id = static_cast<uint32_t>(std::strtoul(streamName.c_str(), nullptr, 10));
  ParticipantStream* stream = new ParticipantStream(this, streamName, id);
  stream->attachKVXStream(kvx);
  return stream;
}

void Engine::onDataFrom(uint32_t from, const char* data, uint32_t size) {
  if (!m_currentStream) {
    AClient::onDataFrom(from, data, size);
    return;
  }
  try {
    m_currentStream->post_onDataFrom(from, data, size);
  } catch (const std::exception& e) {
    VXLOG(Log::FLT, "SSE:: %u bytes from %u dropped: %s", size, from, e.what());
  }
}

uint32_t Engine::getLocalIp(ASIO::IOStream* stream) {
  VXLOG(Log::DBG, "SSE::Engine::getLocalIp() ...");
  if (!stream) return 0;
  ASIO::Connection* connection = dynamic_cast<ASIO::Connection*>(stream->llIOStream());
  if (!connection) return 0;
  try {
    return connection->isIPv6() ? 0 : connection->localIp4();
  } catch (const std::exception& e) {
    VXLOG(Log::WRN, "SSE::Engine::getLocalIp() - %s", e.what());
    return 0;
  }
}

boost::shared_ptr<ASIO::IOStream>
Engine::createConnection(const std::string& host, unsigned port, const std::string& certificate,
                         const std::string& gateway, unsigned timeoutSec, unsigned kind,
                         boost::asio::io_context& loop, Protocols::IProtocol* protocol) {
  VXLOG(Log::DBG, "SSE::Engine::createConnection(%s, %u, '%s', %u, %u) ...", host.c_str(), port,
        certificate.c_str(), timeoutSec, kind);
  std::string gatewayUrl, ipv6;
  if (m_session) {
    gatewayUrl = m_session->gwURL();
    ipv6 = m_session->ipv6Prefix();
  }
  if (kind == 3) {
    boost::shared_ptr<ASIO::ClientConnection> connection(
        new ASIO::ClientConnection(loop, protocol, "ClientConnection"));
    connection->connect(host, static_cast<int>(port), timeoutSec);
    return connection;
  }
  std::string target, fingerprint = certificate, cname;
  unsigned targetPort = 0;
  if (kind == 1) {
    target = m_internalAddress;
    targetPort = m_internalPort;
    fingerprint = m_certFingerprint;
    cname = m_certCname;
  } else if (kind == 2 && !gateway.empty()) {
    VXLOG(Log::DBG, "Found Client Gateway for system proxy [%s]", gateway.c_str());
    const size_t n = sizeof kGatewaySuffix - 1;
    if (gateway.size() >= n && gateway.compare(gateway.size() - n, n, kGatewaySuffix) == 0)
      gatewayUrl = gateway.substr(0, gateway.size() - n);
    else
      gatewayUrl = gateway;
  }
  boost::shared_ptr<DPConnector> connector(
      new DPConnector(loop, protocol, m_transportStat.get(), dpSession(), kind));
  connector->connect(host, port, timeoutSec, target, targetPort, fingerprint, cname, gatewayUrl,
                     ipv6);
  return connector;
}

// State

std::string Engine::wantedConference() const {
  char name[40];
  std::snprintf(
      name, sizeof name, "VOIP_%lu",
      static_cast<unsigned long>(m_subConference != 0 ? m_subConference : m_conferenceNumber));
  return name;
}

void Engine::fixUpState() {
  if (m_conferenceNumber == 0 || !m_agent || mySessionId == 0 || m_broadcasterId == 0 ||
      m_serverAddress.empty() || m_serverPort == 0 || !m_started) {
    resetCurrentStream();
    if (isActive())
      disconnect();
    else
      VXLOG(Log::DBG, "SSE: client already inactive");
    return;
  }
  const std::string conference = wantedConference();
  if (isActive()) {
    if (conferenceName() != conference) {
      VXLOG(Log::EVT, "SSE:: conference changed from [%s] to [%s], reconnect to DP server",
            conferenceName().c_str(), conference.c_str());
      resetCurrentStream();
      disconnect();
      RefObj::Ptr<Engine> self(this);
      m_timer->oneShot(kRestartMs, [self] { self->doRestart(); });
    } else {
      VXLOG(Log::DBG, "SSE: client already active for [%s]", conference.c_str());
    }
  } else {
    connect(m_serverAddress, m_serverPort, conference);
  }

  const uint32_t wanted =
      m_broadcasterId != mySessionId ? Participant : (m_sourceKind == 1 ? Capture : Whiteboard);
  if (m_currentStream && m_currentKind == wanted) {
    if (wanted == Participant &&
        asParticipant(m_currentStream.get())->participantId != m_broadcasterId) {
      VXLOG(Log::DBG, "SSE:: need change current stream, brodcaster changed from %u to %i",
            asParticipant(m_currentStream.get())->participantId, static_cast<int>(m_broadcasterId));
      resetCurrentStream();
      createStream(wanted);
      return;
    }
    VXLOG(Log::DBG, "SSE:: stream exists");
    if (wanted == Whiteboard)
      asWhiteboard(m_currentStream.get())->syncWBSize(m_whiteboardWidth, m_whiteboardHeight);
    return;
  }
  if (m_currentStream) {
    VXLOG(Log::DBG, "SSE:: need change current stream type from %i to %i",
          static_cast<int>(m_currentKind), static_cast<int>(wanted));
    resetCurrentStream();
  } else {
    VXLOG(Log::DBG, "SSE:: need create stream type %i", static_cast<int>(wanted));
  }
  createStream(wanted);
}

void Engine::createStream(uint32_t kind) {
  m_currentKind = kind;
  if (kind == Capture) {
    KVXCStream* s = new KVXCStream(this, m_broadcasterId);
    m_currentStream = RefObj::Ptr<Vistrel::ADPStream>(s); // the engine's
    startStream(s);                                       // the list takes the creator's
    // The list holds no reference of its own: it is dropped when the
    // engine lets the stream go, so the creator's reference is given back.
    s->release();
    VXLOG(Log::DBG, "SSE:: START capture for VistrelCapture stream %p", static_cast<void*>(s));
    s->startCapture();
    postAgentTo(s, m_agent);
  } else if (kind == Participant) {
    Vistrel::ADPStream* s = createOrGetParticipantStream(m_broadcasterId);
    m_currentStream = RefObj::Ptr<Vistrel::ADPStream>(s, RefCounting::Adopt);
    VXLOG(Log::DBG, "SSE:: select participant stream %p as current", static_cast<void*>(s));
  } else {
    WBHostStream* s =
        new WBHostStream(this, m_broadcasterId, m_whiteboardWidth, m_whiteboardHeight);
    m_currentStream = RefObj::Ptr<Vistrel::ADPStream>(s);
    startStream(s);
    s->release();
    postAgentTo(s, m_agent);
  }
}

Vistrel::ADPStream* Engine::createOrGetParticipantStream(uint32_t participantId) {
  char name[16];
  std::snprintf(name, sizeof name, "%u", participantId);
  if (Vistrel::ADPStream* old = searchStreamByName(name)) {
    VXLOG(Log::DBG, "SSE:: found old stream %p", static_cast<void*>(old));
    old->addRef();
    postAgentTo(old, m_agent);
    return old;
  }
  ParticipantStream* s = new ParticipantStream(this, name, participantId);
  startStream(s);
  postAgentTo(s, m_agent);
  return s;
}

void Engine::resetCurrentStream() {
  if (!m_currentStream) return;
  VXLOG(Log::DBG, "SSE:: reset current stream %p (%i), rc: %i",
        static_cast<void*>(m_currentStream.get()), static_cast<int>(m_currentKind),
        m_currentStream->refCount());
  if (m_currentKind == Capture) {
    VXLOG(Log::DBG, "SSE:: STOP capture for VistrelCapture stream %p",
          static_cast<void*>(m_currentStream.get()));
    asCapture(m_currentStream.get())->stopCapture();
  }
  postAgentTo(m_currentStream.get(), nullptr);
  m_currentStream.reset();
  m_currentKind = None;
  // A stream made later at the same address is another one to the watch.
  m_watched = nullptr;
}

void Engine::postAgentTo(Vistrel::ADPStream* stream, ScreenSharingEngine::Agent* agent) {
  if (KVXCStream* c = dynamic_cast<KVXCStream*>(stream))
    c->postAgent(agent);
  else if (WBHostStream* w = dynamic_cast<WBHostStream*>(stream))
    w->postAgent(agent);
  else if (ParticipantStream* p = dynamic_cast<ParticipantStream*>(stream))
    p->postAgent(agent);
}

void Engine::syncTaskThreads(const char* why) {
  if (KVXCodecThread* codec = KVXCodecThread::s_instance) {
    try {
      codec->doSync();
    } catch (const std::exception& e) {
      VXLOG(Log::WRN, "SSE:: %s: codec thread not synced: %s", why, e.what());
    }
  }
  // The desktop-capture thread may not exist (nothing was ever shared, or
  // it is gone): then nothing can be pending on it.
  try {
    m_taskThread->doSync();
  } catch (const std::exception& e) {
    VXLOG(Log::DBG, "SSE:: %s: no desktop-capture thread to sync with: %s", why, e.what());
  }
}

void Engine::doRestart() {
  if (!m_started) return;
  RefObj::Ptr<Engine> self(this);
  m_timer->start(kTickMs, [self] { self->onEngineTick(); });
  m_watch->start(kWatchMs, [self] {
    self->onDataWatch(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now().time_since_epoch())
                                                .count()));
  });
  fixUpState();
}

void Engine::onDataWatch(uint64_t nowMs) {
  Vistrel::ADPStream* shown =
      m_currentKind == Participant && m_currentStream && m_currentStream->kvxStream()
          ? m_currentStream.get()
          : nullptr;
  if (shown != m_watched) {
    // Another stream (or none): its data are judged from now on. A stall
    // said of the old one ends with it (the window clears its mark when
    // the stream stops or starts).
    m_watched = shown;
    m_dataFlow.reset();
    m_watchBytes = 0;
    m_watchQuietSince = nowMs;
  }
  if (!shown) return;
  MTE::TCPStats* stats = m_transportStat->tcpStats();
  const uint64_t bytes = stats ? stats->bytesRecv() : 0;
  // The watch counts from the stream's binding: what came before is its
  // start, the first reading is the base.
  const uint64_t seen = bytes + 1;
  if (seen != m_watchBytes) m_watchQuietSince = nowMs;
  const ReceiveFlow::Change change = m_dataFlow.update(nowMs, seen);
  m_watchBytes = seen;
  // A quiet link (a still screen sends nothing) is asked for a pong.
  if (nowMs - m_watchQuietSince >= kWatchMs)
    if (DP::Session* s = dpSession()) s->pingServer();
  if (change == ReceiveFlow::None) return;
  const bool flowing = change == ReceiveFlow::Flowing;
  VXLOG(Log::INF, "SSE:: shared screen data %s (participant %u)",
        flowing ? "flow again" : "stopped arriving", asParticipant(shown)->participantId);
  asParticipant(shown)->postDataFlow(flowing);
}

void Engine::onEngineTick() {
  if (m_currentKind == Capture)
    asCapture(m_currentStream.get())->writeStatsInLog();
  else if (m_currentKind == Participant)
    asParticipant(m_currentStream.get())->postImageRefresh();
}

} // namespace SSE
} // namespace kvx
