#include "DP/SessionImpl.h"

#include "ASIO/ClientConnection.h"
#include "DP/Client.h"
#include "DP/CnfManager.h"
#include "DP/Conference.h"
#include "DP/KVXStreamImpl.h"
#include "DP/Limits.h"
#include "DP/NetworkManager.h"
#include "DP/Node.h"
#include "DP/NodeInfoImpl.h"
#include "DP/P2PConManager.h"
#include "DP/P2PPackets.h"
#include "DP/PathFinder.h"
#include "DP/SessionMgr.h"
#include "DP/Stream.h"
#include "Exception/Exception.h"
#include "Log/Log.h"
#include "Utils/HRClock.h"
#include "Utils/ThreadAffinity.h"
#include "Utils/functions.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace DP {

namespace {
// The screen stream type (the only kind a KVX stream view is made for).
const unsigned kVistrelStreamType = 2;
} // namespace

std::atomic<int32_t> SessionImpl::s_count{0};

Session::~Session() = default;

Session* Session::retainSession(const std::string& name, boost::asio::io_context& ioc,
                                NetworkManager* netMgr) {
  SessionMgr* mgr = SessionMgr::instance();
  if (!mgr) Exception::raise("DP::SessionMgr is not initialised");
  return mgr->retainSession(name, ioc, netMgr);
}

void Session::releaseSession(Session* session, bool destroy) {
  SessionImpl* impl = static_cast<SessionImpl*>(session);
  if (!impl) return;
  // stop() runs inside the posted handler and, for a started session, takes a hold and posts
  // iosStop. With no other holds the count goes 1, 2 in stop(), 1 when the owner's hold is
  // dropped, and 0 after iosStop, which posts the deletion. So the owner's release cannot delete
  // the session before iosStop has run.
  boost::asio::post(impl->ioc(), [impl, destroy] {
    impl->stop();
    if (SessionMgr* mgr = SessionMgr::instance()) {
      mgr->releaseSession(impl, destroy);
    } else {
      // No cache any more: the owner's hold goes.
      impl->setNetworkManager(nullptr);
      impl->release();
    }
  });
}

void Session::flushSessionsCache() {
  if (SessionMgr* mgr = SessionMgr::instance()) mgr->flushCache();
}

SessionImpl::SessionImpl(const std::string& name, boost::asio::io_context& ioc)
    : m_name(name), m_ioc(ioc), m_networkManager(nullptr), m_client(nullptr), m_cnfManager(nullptr),
      m_p2pConManager(nullptr), m_pathFinder(nullptr), m_limits(nullptr), m_holds(1),
      m_dying(false), m_started(false), m_clock(&Utils::HRClock::msec64), m_helloValue(0) {
  VXLOG(Log::MA1, "DP::Session::Session(%s)", m_name.c_str());
  ++s_count;
  // The helper pointers are null from the initialiser list on, so a helper that asks for a later
  // one while being made reads null instead of garbage.
  m_client = new Client(this);
  // The budget is announced to the peers through the path finder, which is
  // made last: until then there is nobody to tell.
  m_limits = new Limits([this](Packets::P2PLimitsInfo* info) {
    if (m_pathFinder) m_pathFinder->brodcastP2P(info);
  });
  m_cnfManager = new CnfManager(this);
  m_p2pConManager = new P2PConManager(this);
  m_pathFinder = new PathFinder(this);
}

SessionImpl::~SessionImpl() {
  // From here on a release() that reaches 0 posts nothing, so children let go by the deletes below
  // cannot start a second deletion.
  m_dying.store(true);
  // The observer runs while the helpers still exist.
  if (m_destroyObserver) m_destroyObserver(this);
  // The helpers go in the reverse order of their making, and each pointer is nulled after its
  // delete. The budget callback in the constructor, for instance, tests m_pathFinder and does
  // nothing once it is gone.
  delete m_pathFinder;
  m_pathFinder = nullptr;
  delete m_p2pConManager;
  m_p2pConManager = nullptr;
  delete m_cnfManager;
  m_cnfManager = nullptr;
  delete m_limits;
  m_limits = nullptr;
  delete m_client;
  m_client = nullptr;
  VXLOG(Log::MA1, "DP::Session::~Session(%s)", m_name.c_str());
  --s_count;
}

void SessionImpl::setDestroyObserver(DestroyObserver observer) {
  m_destroyObserver = std::move(observer);
}

bool SessionImpl::isStarted() const {
  // Asked for every packet received: a plain load, the mutex only orders
  // start and stop.
  return m_started.load(std::memory_order_acquire);
}

void SessionImpl::addRef() {
  m_holds.fetch_add(1);
}

void SessionImpl::release() {
  // fetch_sub returns the count before the subtraction, so 1 means this call brought it to 0.
  if (m_holds.fetch_sub(1) != 1) return;
  if (m_dying.load()) return;
  // Deletion is posted even when the caller is on the loop, so the code that gave up the last hold
  // can finish its call before the object goes.
  boost::asio::post(m_ioc, [this] { onLastRefReleased(); });
}

void SessionImpl::onLastRefReleased() {
  VX_DCHECK_ON(m_ioc);
  // A hold taken after the post (a child made meanwhile) keeps the session;
  // its own release posts again.
  if (m_holds.load() != 0 || m_dying.exchange(true)) return;
  m_eventMgr.reset();
  delete this;
}

void SessionImpl::setClock(Clock clock) {
  // Null restores the default clock, which lets nowMs() call the pointer without a check.
  m_clock.store(clock ? clock : &Utils::HRClock::msec64);
}

int SessionImpl::start(IEventListener* listener) {
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    // A second start leaves the first listener in place.
    if (m_started.load()) return R_AlreadyDone;
    m_started.store(true);
    m_eventMgr.setListener(listener);
  }
  // This hold keeps the session alive until iosStart has run, and iosStart releases it. The mutex
  // is already free at this point because dispatch runs the handler inside this call when the
  // caller is on the loop.
  addRef();
  boost::asio::dispatch(m_ioc, [this] { iosStart(); });
  return R_Accepted;
}

int SessionImpl::stop() {
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    if (!m_started.load()) return R_NotPossible;
    m_started.store(false);
  }
  VXLOG(Log::EVT, "DP::Session::stop() ...");
  // Events are cut off and the client disconnected on the caller's thread; the rest of the
  // shutdown waits for the loop.
  m_eventMgr.reset();
  if (m_client) m_client->disconnect();
  addRef();
  // Posted, not dispatched: iosStop runs after the caller returns to the loop, even if the caller
  // is on it.
  boost::asio::post(m_ioc, [this] { iosStop(); });
  return R_Accepted;
}

void SessionImpl::iosStart() {
  VX_DCHECK_ON(m_ioc);
  try {
    m_client->iosStart();
  } catch (...) {
    // The hold taken in start() must go on the failing path too, or the count would stay one too
    // high and the session would not be deleted.
    release();
    throw;
  }
  release();
}

void SessionImpl::iosStop() {
  VX_DCHECK_ON(m_ioc);
  VXLOG(Log::DBG, "DP::SessionImpl[%p]::iosStop()", static_cast<void*>(this));
  try {
    m_client->iosStop();
    // The peer links are told after the client has stopped; an exception from the client skips
    // this step.
    m_p2pConManager->onSessionStoped();
  } catch (...) {
    release();
    throw;
  }
  release();
}

int SessionImpl::connectToServer(std::string host, int port, const char* nodeName,
                                 unsigned connectTimeoutSec) {
  if (!m_client) return R_NotPossible;
  return m_client->connectToServer(std::move(host), port, nodeName, connectTimeoutSec);
}

int SessionImpl::replaceServerConnection(ASIO::IOStream* oldStream, ASIO::IOStream* newStream) {
  if (m_client) m_client->replaceServerConnection(oldStream, newStream);
  return R_NotPossible;
}

bool SessionImpl::isConnected() {
  return m_client && m_client->hasServerConnection();
}

int SessionImpl::disconnect() {
  if (!m_client) return R_NotPossible;
  return m_client->disconnect();
}

int SessionImpl::pingServer() {
  if (!isConnected()) return R_NotPossible;
  m_client->pingServer();
  return R_Accepted;
}

unsigned SessionImpl::myNodeDid() {
  return m_client ? m_client->did() : 0;
}

RefObj::Ptr<NodeInfo> SessionImpl::getNodeInfo(unsigned did) {
  RefObj::Ptr<Node> node = m_pathFinder->getNode(did, false);
  if (!node) return RefObj::Ptr<NodeInfo>();
  // Adopt takes over the reference the new object is born with, so it is not counted twice.
  return RefObj::Ptr<NodeInfo>(new NodeInfoImpl(this, node.get()), RefCounting::Adopt);
}

int SessionImpl::sendNodeData(unsigned cnfId, unsigned did, const void* data, unsigned size) {
  if (!m_client) return R_NotPossible;
  RefObj::Ptr<Conference> cnf = m_cnfManager->get(cnfId);
  if (!cnf) return R_Unknown;
  bool create = false;
  CnfNode member = cnf->nodeList().node(did, create, 0);
  // An empty entry means that did is not in the conference's node list.
  if (member.empty()) return R_Unknown;
  // A failed send gives the same code as a missing client, so the caller cannot tell the two
  // apart.
  return cnf->sendData2Node(member.node.get(), data, size) ? R_Accepted : R_NotPossible;
}

int SessionImpl::sendDCNodeData(unsigned cnfId, const char* target, const void* data,
                                unsigned size) {
  if (!m_client) return R_NotPossible;
  RefObj::Ptr<Conference> cnf = m_cnfManager->get(cnfId);
  if (!cnf) return R_Unknown;
  return cnf->sendDCNodeData(target ? target : "", data, size) ? R_Accepted : R_NotPossible;
}

int SessionImpl::join2Conference(const char* name) {
  if (!m_client) return R_NotPossible;
  return m_client->join2Conference(name);
}

int SessionImpl::leaveConference(unsigned cnfId) {
  if (!m_client) return R_NotPossible;
  // Needs a client and a known conference but, unlike startStream, no server connection.
  if (!m_cnfManager->get(cnfId)) return R_Unknown;
  m_client->cnfLeave(cnfId);
  return R_Accepted;
}

int SessionImpl::startStream(unsigned cnfId, unsigned streamType, const char* name) {
  // isConnected() is false without a client, so m_client is not null below.
  if (!isConnected()) return R_NotPossible;
  if (!m_cnfManager->get(cnfId)) return R_Unknown;
  m_client->startStream(cnfId, streamType, name);
  return R_Accepted;
}

int SessionImpl::stopStream(unsigned cnfId, unsigned strmId) {
  if (!isConnected()) return R_NotPossible;
  RefObj::Ptr<Stream> stream = m_cnfManager->getStream(cnfId, strmId);
  if (!stream) return R_Unknown;
  // Only the node that started a stream may stop it, hence the comparison with this session's own
  // did.
  if (stream->originId() != myNodeDid()) return R_NotTheOrigin;
  m_client->stopStream(cnfId, strmId);
  return R_Accepted;
}

KVXStream* SessionImpl::kvxStream(unsigned cnfId, unsigned strmId) {
  if (!isConnected()) return nullptr;
  RefObj::Ptr<Stream> stream = m_cnfManager->getStream(cnfId, strmId);
  if (!stream) {
    VXLOG(Log::WRN, "DP::Stream %u:%u not found", cnfId, strmId);
    return nullptr;
  }
  if (stream->type() != kVistrelStreamType) {
    VXLOG(Log::PNC, "DP::Stream %u:%u is not a Vistrel stream (stream type is %u)", cnfId, strmId,
          stream->type());
    return nullptr;
  }
  // Each successful call makes a new view object; nothing is cached or shared between calls.
  return new KVXStreamImpl(stream, this);
}

// Returns 0 whenever the address cannot be found: no stream, a lower layer that is not an
// ASIO::Connection, or a socket query that throws.
uint32_t SessionImpl::getLocalIP(ASIO::IOStream* stream) {
  if (!stream) return 0;
  if (NetworkManager* manager = networkManager()) return manager->getLocalIp(stream);
  ASIO::Connection* connection = dynamic_cast<ASIO::Connection*>(stream->llIOStream());
  if (!connection) return 0;
  try {
    return connection->localIp4();
  } catch (const std::exception& e) {
    VXLOG(Log::WRN, "DP::SessionImpl::getLocalIP() - %s", e.what());
    return 0;
  }
}

// The direct path has no use for certFingerprint, gateway and kind: they matter to the network
// manager alone. The protocol is attached in the constructor, before connect starts.
boost::shared_ptr<ASIO::IOStream>
SessionImpl::createConnection(const std::string& host, unsigned port,
                              const std::string& certFingerprint, const std::string& gateway,
                              unsigned connectTimeoutSec, unsigned kind,
                              Protocols::IProtocol* protocol) {
  if (NetworkManager* manager = networkManager()) {
    return manager->createConnection(host, port, certFingerprint, gateway, connectTimeoutSec, kind,
                                     m_ioc, protocol);
  }
  VXLOG(Log::DBG, "Open ClientConnection to %s:%u", host.c_str(), port);
  boost::shared_ptr<ASIO::ClientConnection> connection(
      new ASIO::ClientConnection(m_ioc, protocol, "ClientConnection"));
  connection->connect(host, static_cast<int>(port), connectTimeoutSec);
  return connection;
}

boost::shared_ptr<ASIO::IOStream>
SessionImpl::createConnection(uint32_t ipv4HostOrder, unsigned port,
                              const std::string& certFingerprint, const std::string& gateway,
                              unsigned connectTimeoutSec, unsigned kind,
                              Protocols::IProtocol* protocol) {
  char text[32];
  Utils::ip2str(text, sizeof(text), ipv4HostOrder);
  return createConnection(std::string(text), port, certFingerprint, gateway, connectTimeoutSec,
                          kind, protocol);
}

} // namespace DP
