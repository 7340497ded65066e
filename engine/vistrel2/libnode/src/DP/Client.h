#pragma once

// The part of a data-distribution session that owns the link to the
// data-distribution server: it creates the connection, keeps the identity the
// server assigns to the own node (node id, key, network id), reports the
// link's state to the session's listener (1 request accepted, 2 connecting,
// 3 welcomed, 4 gone), sends the server packets that conferences and streams
// need, opens the listener for incoming peer links and installs the session's
// debug-console plug-in. Log texts use the prefix "DProxy::".
//
// The node id, the key, the node name and the connection pointer are read
// from other threads (myNodeDid, isConnected, connectToServer) and so are
// guarded by the client's mutex; everything else runs on the session's loop.

#include "Utils/ThreadAnnotations.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

namespace ASIO {
class IOStream;
}

namespace DP {

namespace Packets {
class BasePacket;
}

class LibNodeDbg;
class P2PListener;
class SessionImpl;

class Client {
public:
  static constexpr const char* DEFAULT_NODE_NAME = "STDNODE";
  static constexpr unsigned HELLO_IDENTITY_SIZE = 10;

  explicit Client(SessionImpl* session);
  virtual ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Any thread.
  int connectToServer(std::string host, int port, const char* nodeName, unsigned connectTimeoutSec);
  int join2Conference(const char* name);
  void cnfLeave(unsigned cnfId);
  void startStream(unsigned cnfId, unsigned streamType, const char* name);
  void stopStream(unsigned cnfId, unsigned strmId);
  int disconnect();
  void pingServer();
  void replaceServerConnection(ASIO::IOStream* oldStream, ASIO::IOStream* newStream);
  // True while a server connection object is held (it may still connect).
  bool hasServerConnection() const;

  // Under the mutex.
  unsigned did() const;
  unsigned key() const;
  // The own network (from the welcome); loop thread.
  unsigned netId() const { return m_netId; }
  std::string nodeName() const;
  unsigned p2pPort() const { return m_p2pPort; }
  // The welcome's identity (CSProtocol::onWelcome); id and key under the mutex.
  void setIdentity(uint32_t did, uint32_t key, uint32_t netId);
  // The ten bytes the server hello copies (zero: nothing here sets them).
  const uint8_t* helloIdentity() const { return m_helloIdentity; }

  // On the event loop.
  void iosStart();
  void iosStop();
  void doConnectToServer(const std::string& host, int port, unsigned connectTimeoutSec);
  void doJoin2Conference(const std::string& name);
  void doCnfLeave(unsigned cnfId);
  void doStartStream(unsigned cnfId, unsigned streamType, const std::string& name);
  // Takes over the caller's reference of the packet (released when not sent).
  bool send2Server(Packets::BasePacket* packet);
  void doDisconnect();
  void doPingServer();
  void onConnectionReady(ASIO::IOStream* stream);
  void onServerDisconnected(ASIO::IOStream* stream);
  void resetSrvConnection();
  void iosReplaceServerConnection(const boost::shared_ptr<ASIO::IOStream>& oldStream,
                                  const boost::shared_ptr<ASIO::IOStream>& newStream);

  // The lowest-level stream of the server link (empty when none).
  boost::shared_ptr<ASIO::IOStream> serverConnection() const;
  boost::shared_ptr<P2PListener> listener() const { return m_listener; }
  LibNodeDbg* dbgPlugin() const { return m_dbg; }

private:
  void resetLink();
  // The link's top-level stream when the link is Connected or Flushing.
  ASIO::IOStream* readyTopStream(const boost::shared_ptr<ASIO::IOStream>& connection) const;

  SessionImpl* m_session;
  mutable Utils::Mutex m_mutex;
  std::string m_nodeName VX_GUARDED_BY(m_mutex);
  uint8_t m_helloIdentity[HELLO_IDENTITY_SIZE];
  uint32_t m_did VX_GUARDED_BY(m_mutex);
  uint32_t m_netId;
  uint32_t m_key VX_GUARDED_BY(m_mutex);
  unsigned m_p2pPort;
  boost::shared_ptr<P2PListener> m_listener;
  boost::shared_ptr<ASIO::IOStream> m_srvConnection VX_GUARDED_BY(m_mutex);
  LibNodeDbg* m_dbg;
};

} // namespace DP
