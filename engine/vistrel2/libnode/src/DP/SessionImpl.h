#pragma once

// A data-distribution session: one link to a data-distribution server, the
// conferences joined over it with their nodes and streams, the direct peer
// links, and one listener that receives every event. Sessions are named and
// come from a process-wide cache (retainSession / releaseSession). All
// internal work runs on the event loop given at creation; the public
// operations may be called from any thread and post their work there.
//
// Lifetime: a hold count that starts at 1 (the owner's hold). Every living
// stream, node information view, screen-data stream view, peer protocol and
// received-data view adds one hold. The release that brings the count to 0
// posts the deletion to the session's event loop, so a session is always
// deleted there and only after its last child object is gone.

#include "DP/EventMgr.h"
#include "Exception/RefObj.h"
#include "Utils/ThreadAnnotations.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace boost {
namespace asio {
class io_context;
}
} // namespace boost

namespace ASIO {
class IOStream;
}

namespace Protocols {
class IProtocol;
}

namespace DP {

class Client;
class CnfManager;
class IEventListener;
class KVXStream;
class Limits;
class NetworkManager;
class NodeInfo;
class P2PConManager;
class PathFinder;

// The public interface of a session.
class Session {
public:
  // Result codes of the int operations.
  enum Result : int {
    R_Accepted = 0,     // accepted (posted work: handed to the event loop)
    R_AlreadyDone = 1,  // already started, or a server connection object exists
    R_NotPossible = 2,  // no server client, not started, or no server connection
    R_Unknown = 3,      // the conference (or node) is not known
    R_NotTheOrigin = 4, // stopStream on a stream another node started
  };

  // Set between retainSession and start; a session from the cache keeps them.
  bool p2pEnabled = true;
  bool p2pListen = true;
  bool proxyByInetIp = false;

  virtual ~Session();

  virtual int start(IEventListener* listener) = 0;
  virtual int stop() = 0;
  virtual int connectToServer(std::string host, int port, const char* nodeName,
                              unsigned connectTimeoutSec) = 0;
  virtual int replaceServerConnection(ASIO::IOStream* oldStream, ASIO::IOStream* newStream) = 0;
  virtual bool isConnected() = 0;
  virtual int disconnect() = 0;
  // A ping to the server, whose pong (like any packet from it) shows that
  // the link still carries data; one at a time, none while one is
  // unanswered. R_NotPossible without a server connection.
  virtual int pingServer() = 0;
  virtual unsigned myNodeDid() = 0;
  virtual RefObj::Ptr<NodeInfo> getNodeInfo(unsigned did) = 0;
  virtual int sendNodeData(unsigned cnfId, unsigned did, const void* data, unsigned size) = 0;
  virtual int sendDCNodeData(unsigned cnfId, const char* target, const void* data,
                             unsigned size) = 0;
  virtual int join2Conference(const char* name) = 0;
  virtual int leaveConference(unsigned cnfId) = 0;
  virtual int startStream(unsigned cnfId, unsigned streamType, const char* name) = 0;
  virtual int stopStream(unsigned cnfId, unsigned strmId) = 0;
  virtual KVXStream* kvxStream(unsigned cnfId, unsigned strmId) = 0;

  // The cached session of that name (taken out of the cache) or a new one on
  // ioc; its network manager becomes netMgr.
  static Session* retainSession(const std::string& name, boost::asio::io_context& ioc,
                                NetworkManager* netMgr);
  // Posts to the session's loop: stop(), then back to the cache (destroy
  // false, replacing an older cached one of that name) or the owner's hold
  // dropped (destroy true).
  static void releaseSession(Session* session, bool destroy);
  // Drops the owner's hold of every cached session and empties the cache.
  static void flushSessionsCache();
};

class SessionImpl : public Session {
public:
  // The session's monotonic millisecond clock.
  typedef uint64_t (*Clock)();
  // Observes the deletion (called from the destructor, on the session's loop).
  typedef std::function<void(const SessionImpl*)> DestroyObserver;

  SessionImpl(const std::string& name, boost::asio::io_context& ioc);
  ~SessionImpl() override;
  SessionImpl(const SessionImpl&) = delete;
  SessionImpl& operator=(const SessionImpl&) = delete;

  // Session
  int start(IEventListener* listener) override VX_EXCLUDES(m_mutex);
  int stop() override VX_EXCLUDES(m_mutex);
  int connectToServer(std::string host, int port, const char* nodeName,
                      unsigned connectTimeoutSec) override;
  int replaceServerConnection(ASIO::IOStream* oldStream, ASIO::IOStream* newStream) override;
  bool isConnected() override;
  int disconnect() override;
  int pingServer() override;
  unsigned myNodeDid() override;
  RefObj::Ptr<NodeInfo> getNodeInfo(unsigned did) override;
  int sendNodeData(unsigned cnfId, unsigned did, const void* data, unsigned size) override;
  int sendDCNodeData(unsigned cnfId, const char* target, const void* data, unsigned size) override;
  int join2Conference(const char* name) override;
  int leaveConference(unsigned cnfId) override;
  int startStream(unsigned cnfId, unsigned streamType, const char* name) override;
  int stopStream(unsigned cnfId, unsigned strmId) override;
  KVXStream* kvxStream(unsigned cnfId, unsigned strmId) override;

  // On the event loop.
  void iosStart();
  void iosStop();

  const std::string& name() const { return m_name; }
  boost::asio::io_context& ioc() { return m_ioc; }
  EventMgr& eventMgr() { return m_eventMgr; }
  Client* client() { return m_client; }
  CnfManager* cnfManager() { return m_cnfManager; }
  P2PConManager* p2pConManager() { return m_p2pConManager; }
  PathFinder* pathFinder() { return m_pathFinder; }
  Limits* limits() { return m_limits; }
  NetworkManager* networkManager() const { return m_networkManager.load(); }
  void setNetworkManager(NetworkManager* manager) { m_networkManager.store(manager); }
  // Any thread (an atomic load; the session mutex orders start and stop).
  bool isStarted() const;

  // The hold count (atomic). release() at 0 posts onLastRefReleased.
  void addRef();
  void release();
  int32_t holdCount() const { return m_holds.load(); }

  // The local IPv4 address (host order) of a connection: the network
  // manager's answer when there is one, otherwise the TCP socket's.
  uint32_t getLocalIP(ASIO::IOStream* stream);
  // A connection with the protocol attached and connecting: from the network
  // manager when there is one, otherwise an ASIO::ClientConnection on the
  // session's loop. kind: NetworkManager::LinkKind.
  boost::shared_ptr<ASIO::IOStream> createConnection(const std::string& host, unsigned port,
                                                     const std::string& certFingerprint,
                                                     const std::string& gateway,
                                                     unsigned connectTimeoutSec, unsigned kind,
                                                     Protocols::IProtocol* protocol);
  boost::shared_ptr<ASIO::IOStream> createConnection(uint32_t ipv4HostOrder, unsigned port,
                                                     const std::string& certFingerprint,
                                                     const std::string& gateway,
                                                     unsigned connectTimeoutSec, unsigned kind,
                                                     Protocols::IProtocol* protocol);

  // Utils::HRClock::msec64 unless a test injects another clock.
  void setClock(Clock clock);
  uint64_t nowMs() const { return m_clock.load()(); }
  uint32_t nowSec() const { return static_cast<uint32_t>(nowMs() / 1000); }

  // Copied into the server hello (zero / empty unless set before connecting).
  uint32_t helloValue() const { return m_helloValue; }
  void setHelloValue(uint32_t value) { m_helloValue = value; }
  const std::string& helloString() const { return m_helloString; }
  void setHelloString(const std::string& text) { m_helloString = text; }

  void setDestroyObserver(DestroyObserver observer);

  // Live sessions of the process.
  static std::atomic<int32_t> s_count;

private:
  void onLastRefReleased();

  std::string m_name;
  boost::asio::io_context& m_ioc;
  EventMgr m_eventMgr;
  std::atomic<NetworkManager*> m_networkManager;
  Client* m_client;
  CnfManager* m_cnfManager;
  P2PConManager* m_p2pConManager;
  PathFinder* m_pathFinder;
  Limits* m_limits;
  std::atomic<int32_t> m_holds;
  // Set once the deletion is under way: late releases change nothing.
  std::atomic<bool> m_dying;
  // Makes start and stop one at a time, so that a stop never comes between
  // a start's flag and its listener (m_started itself is atomic: it is read
  // for every packet received). It guards no member: start() and stop()
  // alone take it, and call nothing that takes it again.
  mutable Utils::Mutex m_mutex;
  std::atomic<bool> m_started;
  std::atomic<Clock> m_clock;
  uint32_t m_helloValue;
  std::string m_helloString;
  DestroyObserver m_destroyObserver;
};

} // namespace DP
