/*
 * Logs each request, turns endpoints into text where needed and passes the call to the engine in
 * m_engine. The server address and the session id reach the engine before its start, and a later
 * endpoint change only repeats the address step. The agent pointer is held in two places, here and
 * in the engine, and the agent in turn points back at this object, so setAgent updates all three
 * together. Destruction undoes this in order: agent withdrawn, engine stopped, reference dropped.
 */
#include "ScreenSharingEngine.h"

#include "DPConnection.h"
#include "Log/Log.h"
#include "SSE/Engine.h"
#include "VoIPException.h"
#include "VoIPService.h"

#include <boost/asio/ip/tcp.hpp>

#include <sstream>

namespace kvx {

namespace {

// Formats an endpoint as address and port for log lines. The header only forward-declares the
// endpoint type, so its stream operator comes from the tcp.hpp include above.
std::string text(const ScreenSharingEngine::Endpoint& ep) {
  std::ostringstream out;
  out << ep;
  return out.str();
}

// Runs while the arguments of the delegating constructor are evaluated, so when it throws no
// engine has been built and no destructor runs.
boost::asio::io_context& serviceIo() {
  VoIPService* service = VoIPService::current();
  boost::asio::io_context* io = service ? service->ioService() : nullptr;
  if (!io) throw VoIPException("VoIPService isn't running");
  return *io;
}

} // namespace

ScreenSharingEngine::Agent::~Agent() = default;

// The one agent event with a default body: an agent that doesn't care about draw info needn't
// override it and still leaves a trace in the log.
void ScreenSharingEngine::Agent::onDrawInfoReceived(const WhiteBoard::Painter::DrawInfo& info) {
  VXLOG(Log::DBG, "SSE: Draw info received for %ix%i, owner: %u, distance: %u",
        static_cast<int>(info.x), static_cast<int>(info.y), static_cast<unsigned>(info.owner),
        static_cast<unsigned>(info.distance));
}

ScreenSharingEngine::ScreenSharingEngine(const boost::shared_ptr<VoIPSession>& session)
    : ScreenSharingEngine(serviceIo(), session) {}

ScreenSharingEngine::ScreenSharingEngine(boost::asio::io_context& io,
                                         const boost::shared_ptr<VoIPSession>& session)
    : ScreenSharingEngine(io, session, nullptr) {}

// The other two engine-backed constructors end here. The timer is null when the caller gave none.
ScreenSharingEngine::ScreenSharingEngine(boost::asio::io_context& io,
                                         const boost::shared_ptr<VoIPSession>& session,
                                         std::unique_ptr<SSE::EngineTimer> timer) {
  VXLOG(Log::EVT, "SSE: ScreenSharingEngine::ScreenSharingEngine()");
  m_engine =
      RefObj::Ptr<SSE::Engine>(new SSE::Engine(io, session, std::move(timer)), RefCounting::Adopt);
}

// m_engine stays null. Just setAgent and the destructor test for that; the other forwarders
// dereference it, so a double must override each one its agent calls.
ScreenSharingEngine::ScreenSharingEngine(Unbound) {}

ScreenSharingEngine::~ScreenSharingEngine() {
  VXLOG(Log::EVT, "SSE: ScreenSharingEngine::~ScreenSharingEngine()");
  try {
    // The agent goes first, so that its back pointer no longer names this object once it is gone.
    // An exception must not leave a destructor, since that would end the process, hence the catch
    // around both steps.
    setAgent(nullptr, 0);
    if (m_engine) m_engine->stop();
  } catch (const std::exception& e) {
    VXLOG(Log::FLT, "SSE: ScreenSharingEngine::~ScreenSharingEngine() - %s", e.what());
  }
  m_engine.reset();
}

void ScreenSharingEngine::setAgent(Agent* agent, uint64_t conferenceNumber) {
  VXLOG(Log::EVT, "SSE: setAgent(%p, %llu)", static_cast<void*>(agent),
        static_cast<unsigned long long>(conferenceNumber));
  // The previous agent loses its back pointer only when it is really replaced; registering the
  // same agent again keeps it. The agent isn't owned and its destructor doesn't unregister it, so
  // it must be withdrawn with a null agent before it is deleted, or this line would write to freed
  // memory.
  if (m_agent && m_agent != agent) m_agent->screenSharingEngine = nullptr;
  if (m_engine) m_engine->setAgent(agent, conferenceNumber);
  m_agent = agent;
  if (agent) agent->screenSharingEngine = this;
}

void ScreenSharingEngine::setServer(const Endpoint& server, const Endpoint& internal,
                                    const std::string& fingerprint, const std::string& cname) {
  // An unset internal endpoint (port 0) means the server has no internal
  // address: none is asked for, rather than 0.0.0.0:0.
  const bool hasInternal = internal.port() != 0;
  // Without an internal address the engine gets an empty string together with port 0.
  m_engine->setServerAddr(server.address().to_string(), server.port(),
                          hasInternal ? internal.address().to_string() : std::string(),
                          internal.port(), fingerprint, cname);
}

bool ScreenSharingEngine::start(uint32_t mySessionId, const Endpoint& server,
                                const Endpoint& internal, const std::string& fingerprint,
                                const std::string& cname) {
  VXLOGS(Log::EVT, "SSE: OnStart uSessionID: " << mySessionId << ", rxEndpoint: " << text(server)
                                               << ", intAddr: " << text(internal) << ", crt fp: "
                                               << fingerprint << ", crt cname: " << cname);
  // Address and session id are set before start so that the engine has both when it begins. The
  // result is true on each normal return and says nothing about whether a connection was made.
  setServer(server, internal, fingerprint, cname);
  m_engine->setMySessionID(mySessionId);
  m_engine->start();
  return true;
}

void ScreenSharingEngine::onEndpointChanged(const Endpoint& server, const Endpoint& internal,
                                            const std::string& fingerprint,
                                            const std::string& cname) {
  VXLOGS(Log::EVT, "SSE: onEndpointChanged rxEndpoint: "
                       << text(server) << ", intAddr: " << text(internal)
                       << ", crt fp: " << fingerprint << ", crt cname: " << cname);
  // Hands over the address alone: the session id given to start stays in force and start isn't
  // called again.
  setServer(server, internal, fingerprint, cname);
}

void ScreenSharingEngine::stop() {
  VXLOG(Log::EVT, "SSE: stop ...");
  m_engine->stop();
}

void ScreenSharingEngine::setBroadcastSource(uint32_t kind, uint32_t width, uint32_t height) {
  VXLOG(Log::EVT, "SSE: setBroadcastSource(%u, %u, %u)", kind, width, height);
  m_engine->setBroadcastSource(kind, width, height);
}

void ScreenSharingEngine::onBroadcasterChanged(uint32_t participantId, uint64_t subConference) {
  VXLOG(Log::EVT, "SSE: onBroadcasterChanged to %u (subconference %lu)", participantId,
        static_cast<unsigned long>(subConference));
  m_engine->setBrodCaster(participantId, subConference);
}

bool ScreenSharingEngine::sendKVXData(const char* data, int length, uint32_t to) {
  // Recipient 0 means everyone, so 0 can't be used to address a single participant.
  if (to != 0) return m_engine->sendDataTo(data, length, to);
  return m_engine->brodcastData(data, length);
}

bool ScreenSharingEngine::setKVXStreamProperty(uint32_t id, const char* data, int length) {
  return m_engine->setStreamProperty(id, data, length);
}

void ScreenSharingEngine::setCursor(const Points& points) {
  m_engine->setCursor(points);
}

void ScreenSharingEngine::suspendCapture() {
  VXLOG(Log::DBG, "SSE:: suspend capture");
  m_engine->suspendCapture();
}

void ScreenSharingEngine::resumeCapture() {
  VXLOG(Log::DBG, "SSE:: resume capture");
  m_engine->resumeCapture();
}

void ScreenSharingEngine::requestPainter(uint32_t painterId) {
  VXLOG(Log::DBG, "SSE:: request painter");
  m_engine->requestPainter(painterId);
}

long ScreenSharingEngine::getKVXDelay() {
  return m_engine->getDelay();
}

MTE::TCPStats* ScreenSharingEngine::ioStats() {
  return m_engine->transportStat()->tcpStats();
}

} // namespace kvx
