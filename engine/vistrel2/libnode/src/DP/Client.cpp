#include "DP/Client.h"

#include "ASIO/IOStream.h"
#include "DP/CSProtocol.h"
#include "DP/CnfManager.h"
#include "DP/Conference.h"
#include "DP/ControlPackets.h"
#include "DP/LibNodeDbg.h"
#include "DP/P2PConManager.h"
#include "DP/P2PListener.h"
#include "DP/P2PProtocol.h"
#include "DP/PathFinder.h"
#include "DP/SessionImpl.h"
#include "Exception/Exception.h"
#include "Log/Log.h"
#include "Utils/ThreadAffinity.h"

#include "DP/NetworkManager.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <cstring>

namespace DP {

namespace {

bool isReadyState(unsigned state) {
  return state == ASIO::IOStream::Connected || state == ASIO::IOStream::Flushing;
}

} // namespace

Client::Client(SessionImpl* session)
    : m_session(session), m_nodeName(DEFAULT_NODE_NAME), m_did(0), m_netId(0), m_key(0),
      m_p2pPort(0), m_dbg(nullptr) {
  std::memset(m_helloIdentity, 0, sizeof(m_helloIdentity));
  VXLOG(Log::MA1, "DP::Client[%p]::Client()", static_cast<void*>(this));
}

Client::~Client() {
  VXLOG(Log::MA1, "DP::Client[%p]::~Client()", static_cast<void*>(this));
  delete m_dbg;
  m_dbg = nullptr;
  if (m_listener) {
    try {
      m_listener->stop();
    } catch (const std::exception& e) {
      VXLOG(Log::WRN, "DProxy::~Client() - %s", e.what());
    }
    m_listener.reset();
  }
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  m_srvConnection.reset();
}

unsigned Client::did() const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  return m_did;
}

unsigned Client::key() const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  return m_key;
}

std::string Client::nodeName() const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  return m_nodeName;
}

void Client::setIdentity(uint32_t did, uint32_t key, uint32_t netId) {
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    m_did = did;
    m_key = key;
  }
  m_netId = netId;
}

boost::shared_ptr<ASIO::IOStream> Client::serverConnection() const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  return m_srvConnection;
}

bool Client::hasServerConnection() const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  return static_cast<bool>(m_srvConnection);
}

int Client::connectToServer(std::string host, int port, const char* nodeName,
                            unsigned connectTimeoutSec) {
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    if (m_srvConnection) return Session::R_AlreadyDone;
    m_nodeName = nodeName ? nodeName : DEFAULT_NODE_NAME;
  }
  VXLOG(Log::DBG, "DProxy::connectToServer ...");
  m_session->eventMgr().onSrvConnectionChanged(1);
  boost::asio::post(m_session->ioc(), [this, host = std::move(host), port, connectTimeoutSec] {
    doConnectToServer(host, port, connectTimeoutSec);
  });
  return Session::R_Accepted;
}

int Client::join2Conference(const char* name) {
  if (!hasServerConnection()) return Session::R_NotPossible;
  std::string text(name ? name : "");
  boost::asio::post(m_session->ioc(), [this, text] { doJoin2Conference(text); });
  return Session::R_Accepted;
}

void Client::cnfLeave(unsigned cnfId) {
  boost::asio::post(m_session->ioc(), [this, cnfId] { doCnfLeave(cnfId); });
}

void Client::startStream(unsigned cnfId, unsigned streamType, const char* name) {
  std::string text(name ? name : "");
  boost::asio::post(m_session->ioc(),
                    [this, cnfId, streamType, text] { doStartStream(cnfId, streamType, text); });
}

void Client::stopStream(unsigned cnfId, unsigned strmId) {
  PacketPtr<Packets::BasePacket> packet(new Packets::StrmStoped(cnfId, strmId), RefCounting::Adopt);
  boost::asio::post(m_session->ioc(), [this, packet]() mutable { send2Server(packet.detach()); });
}

int Client::disconnect() {
  boost::asio::dispatch(m_session->ioc(), [this] { doDisconnect(); });
  return Session::R_Accepted;
}

void Client::replaceServerConnection(ASIO::IOStream* oldStream, ASIO::IOStream* newStream) {
  boost::shared_ptr<ASIO::IOStream> oldPtr = oldStream ? oldStream->selfPtr() : nullptr;
  boost::shared_ptr<ASIO::IOStream> newPtr = newStream ? newStream->selfPtr() : nullptr;
  boost::asio::post(m_session->ioc(),
                    [this, oldPtr, newPtr] { iosReplaceServerConnection(oldPtr, newPtr); });
}

void Client::iosStart() {
  VX_DCHECK_ON(m_session->ioc());
  if (m_session->p2pEnabled && m_session->p2pListen) {
    try {
      SessionImpl* session = m_session;
      m_listener = P2PListener::create(m_session->ioc(), [session]() -> Protocols::IProtocol* {
        return new P2PProtocol(session, P2PProtocol::Server);
      });
      m_listener->start();
    } catch (const std::exception& e) {
      VXLOG(Log::FLT, "DProxy::onStart() - Can't init P2P port: %s.", e.what());
      m_listener.reset();
    }
  } else {
    VXLOG(Log::INF, "DProxy::onStart() - don't open P2P port");
  }
  try {
    delete m_dbg;
    m_dbg = nullptr;
    m_dbg = new LibNodeDbg(m_session);
  } catch (const std::exception& e) {
    VXLOG(Log::FLT, "DProxy::onStart() - Can't init P2P port: %s.", e.what());
  }
  if (m_listener) {
    m_p2pPort = m_listener->port();
    VXLOG(Log::DBG, "Bind P2PListener on %u port", m_p2pPort);
  } else {
    m_p2pPort = 0;
  }
}

void Client::iosStop() {
  VX_DCHECK_ON(m_session->ioc());
  doDisconnect();
  if (m_listener) {
    try {
      m_listener->stop();
    } catch (const std::exception& e) {
      VXLOG(Log::WRN, "DProxy::iosStop() - %s", e.what());
    }
    m_listener.reset();
  }
  m_p2pPort = 0;
  delete m_dbg;
  m_dbg = nullptr;
  m_session->cnfManager()->close();
  m_session->pathFinder()->close();
}

void Client::doConnectToServer(const std::string& host, int port, unsigned connectTimeoutSec) {
  if (hasServerConnection()) Exception::raise("Server connection object already exist");
  VXLOG(Log::DBG, "DProxy::doConnectToServer %s:%i ...", host.c_str(), port);
  if (!m_session->isStarted()) return;
  CSProtocol* protocol = new CSProtocol(m_session);
  boost::shared_ptr<ASIO::IOStream> connection;
  try {
    connection =
        m_session->createConnection(host, static_cast<unsigned>(port), std::string(), std::string(),
                                    connectTimeoutSec, NetworkManager::LK_Server, protocol);
  } catch (const std::exception& e) {
    // The stream (when one was made) owns the protocol and went with it.
    VXLOG(Log::FLT, "DProxy::doConnectToServer %s:%i - %s", host.c_str(), port, e.what());
    m_session->eventMgr().onSrvConnectionChanged(4);
    return;
  }
  if (!connection) {
    // Nobody took the protocol over.
    VXLOG(Log::FLT, "DProxy::doConnectToServer %s:%i - no connection made", host.c_str(), port);
    delete protocol;
    m_session->eventMgr().onSrvConnectionChanged(4);
    return;
  }
  boost::shared_ptr<ASIO::IOStream> lowest = connection->llIOStream()->selfPtr();
  if (!lowest) lowest = connection;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    m_srvConnection = lowest;
  }
  m_session->eventMgr().onSrvConnectionChanged(2);
  // A connection that failed at once closed before it was ours to watch.
  if (lowest->isClosed()) onServerDisconnected(lowest.get());
}

ASIO::IOStream* Client::readyTopStream(const boost::shared_ptr<ASIO::IOStream>& connection) const {
  if (!connection || !isReadyState(connection->getState())) return nullptr;
  return connection->hlIOStream();
}

void Client::doJoin2Conference(const std::string& name) {
  ASIO::IOStream* top = readyTopStream(serverConnection());
  if (!top) {
    VXLOG(Log::PNC, "DProxy::doJoin2Conference(%s) - srvConnection not exists or not connected!",
          name.c_str());
    return;
  }
  VXLOG(Log::DBG, "DProxy::doJoin2Conference() ....");
  top->sendBuffer(new Packets::CnfJoin(name.c_str()));
}

void Client::doCnfLeave(unsigned cnfId) {
  ASIO::IOStream* top = readyTopStream(serverConnection());
  if (!top) {
    VXLOG(Log::FLT, "DProxy::doCnfLeave() - not connected to server.");
    return;
  }
  top->sendBuffer(new Packets::CnfLeave(cnfId, did()));
}

void Client::doStartStream(unsigned cnfId, unsigned streamType, const std::string& name) {
  RefObj::Ptr<Conference> cnf = m_session->cnfManager()->get(cnfId);
  if (!cnf) {
    VXLOG(Log::PNC, "DProxy::doStartStream(%u, %s) - conference not found", cnfId, name.c_str());
    return;
  }
  cnf->startStream(streamType, name.c_str());
}

bool Client::send2Server(Packets::BasePacket* packet) {
  if (!packet) return false;
  boost::shared_ptr<ASIO::IOStream> connection = serverConnection();
  ASIO::IOStream* top = m_session->isStarted() ? readyTopStream(connection) : nullptr;
  if (!top) {
    VXLOG(Log::FLT, "DProxy::send2Server(0x%04X) - connection not ready, packet droped",
          packet->type());
    packet->release();
    return false;
  }
  top->sendBuffer(packet);
  return true;
}

void Client::pingServer() {
  boost::asio::dispatch(m_session->ioc(), [this] { doPingServer(); });
}

void Client::doPingServer() {
  boost::shared_ptr<ASIO::IOStream> connection = serverConnection();
  if (!connection || !isReadyState(connection->getState())) return;
  if (CSProtocol* protocol = dynamic_cast<CSProtocol*>(connection->hlIOStream()->getProtocol()))
    protocol->pingServer();
}

void Client::doDisconnect() {
  boost::shared_ptr<ASIO::IOStream> connection = serverConnection();
  if (!connection) return;
  if (isReadyState(connection->getState())) {
    ASIO::IOStream* top = connection->hlIOStream();
    if (BaseProtocol* protocol = dynamic_cast<BaseProtocol*>(top->getProtocol())) {
      protocol->bye();
    } else {
      top->close();
    }
  } else {
    connection->close();
  }
  if (serverConnection() == connection) resetLink();
}

void Client::onConnectionReady(ASIO::IOStream* stream) {
  boost::shared_ptr<ASIO::IOStream> connection = serverConnection();
  if (connection.get() != stream) {
    VXLOG(Log::WRN, "DProxy::onConnectionReady(%p) but current connection is %p",
          static_cast<void*>(stream), static_cast<void*>(connection.get()));
    return;
  }
  m_session->eventMgr().onSrvConnectionChanged(3);
}

void Client::onServerDisconnected(ASIO::IOStream* stream) {
  boost::shared_ptr<ASIO::IOStream> connection = serverConnection();
  if (connection && connection.get() == stream) resetLink();
}

void Client::resetSrvConnection() {
  if (hasServerConnection()) resetLink();
}

void Client::resetLink() {
  boost::shared_ptr<ASIO::IOStream> dropped;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    m_did = 0;
    m_key = 0;
    dropped.swap(m_srvConnection);
  }
  m_session->cnfManager()->onSrvConnectionClosed();
  m_session->p2pConManager()->onSrvConnectionClosed();
  m_session->pathFinder()->onSrvConnectionClosed();
  m_session->eventMgr().onSrvConnectionChanged(4);
  // This may run inside the stream's own close: the last reference must not
  // go before that call has returned.
  if (dropped) boost::asio::post(m_session->ioc(), [dropped] {});
}

void Client::iosReplaceServerConnection(const boost::shared_ptr<ASIO::IOStream>& oldStream,
                                        const boost::shared_ptr<ASIO::IOStream>& newStream) {
  VX_DCHECK_ON(m_session->ioc());
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  if (m_srvConnection != oldStream) {
    VXLOG(Log::PNC,
          "DProxy::iosReplaceServerConnection failed. Current connection is %p but try replace %p",
          static_cast<void*>(m_srvConnection.get()), static_cast<void*>(oldStream.get()));
    return;
  }
  m_srvConnection = newStream;
}

} // namespace DP
