#pragma once

// Decides when the session opens outgoing direct links to other nodes and
// limits how many are being made at once: at most MAX_PENDING connection
// attempts (connecting or handshaking) run together, except for system
// proxies, which are dialled at once; the other requests wait in a queue,
// oldest served first. It also hears from the peer protocols when a
// handshake finished or a link closed and passes that on to the path finder
// and the node (reconnects, verification balance).
// Runs on the session's event loop only; owns every request it holds.

#include "Utils/LinkedMap.h"

#include <cstddef>
#include <cstdint>
#include <map>

namespace ASIO {
class IOStream;
}

namespace DP {

class SessionImpl;

class P2PConManager {
public:
  // One connection request.
  struct CR {
    uint32_t did;
    uint32_t key;
    uint32_t ip; // IPv4, host order
    uint32_t port;
    bool systemProxy;
  };

  static constexpr size_t MAX_PENDING = 15;
  static constexpr unsigned CONNECT_TIMEOUT_SEC = 10;
  static constexpr unsigned RECONNECT_DELAY_SEC = 5;
  // Below this verification balance a closed link is not reconnected
  // (system proxies always are).
  static constexpr int32_t MIN_VB_BALANCE = -4;
  // Link kinds asked of the session.
  static constexpr unsigned KIND_SYSTEM_PROXY = 2;
  static constexpr unsigned KIND_PEER = 3;

  explicit P2PConManager(SessionImpl* session);
  virtual ~P2PConManager();
  P2PConManager(const P2PConManager&) = delete;
  P2PConManager& operator=(const P2PConManager&) = delete;

  // From Node::tryReconnect: connect to a node unless already under way.
  void tryConnectTo(unsigned did, unsigned key, unsigned ip, unsigned port, bool systemProxy);
  // Starts the request (it becomes pending) or drops it when its node no
  // longer needs a connection. Takes the request over.
  void tryConnect(CR* request);
  // Starts queued requests while there is room.
  void pumpQueue();
  // An outgoing link of did finished its handshake or closed.
  void removeFromPending(unsigned did, ASIO::IOStream* stream);

  // The handshake of a link with did is over: true when the link was taken.
  bool onHandShakeFinished(unsigned did, ASIO::IOStream* stream);
  void onConnectionClosed(unsigned did, ASIO::IOStream* stream);
  // The first packet of an outgoing link arrived / it closed before any.
  void onReceiveVP(unsigned did, ASIO::IOStream* stream);
  void onFailVP(unsigned did, ASIO::IOStream* stream);

  // Forgets every request.
  void onSessionStoped();
  void onSrvConnectionClosed() {}

  size_t pendingCount() const { return m_pending.size(); }
  size_t queuedCount() const { return m_queue.count(); }
  bool isPending(unsigned did) const { return m_pending.count(did) != 0; }
  bool isQueued(unsigned did) const { return m_queue.contains(did); }

private:
  void clearAll();

  SessionImpl* m_session;
  std::map<uint32_t, CR*> m_pending;
  Utils::LinkedMap<uint32_t, CR*> m_queue;
};

} // namespace DP
