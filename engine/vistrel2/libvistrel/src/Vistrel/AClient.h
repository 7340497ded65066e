#pragma once

// The screen-sharing client: one per shared-screen conference the user takes
// part in. Owns a DP session towards one server, joins one conference,
// starts the streams this user publishes, binds every stream another
// participant publishes to a participant stream, and maps the conference's
// DP nodes to the users' session ids. A small state machine, advanced by the
// session's events and a 2.5 s tick, drives it all.
//
// Everything runs on the client's event loop; the owner calls the public
// operations there. The only other thread that reaches the client is a
// stream's last-reference path (posted here) and the host streams' lookup of
// a node's user (nodeToSessionShared, under the node-map lock).

#include "DP/IEventListener.h"
#include "DP/NetworkManager.h"
#include "Exception/RefObj.h"
#include "Utils/AnnotatedMutex.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace boost {
namespace asio {
class io_context;
}
} // namespace boost

namespace ASIO {
class Timer;
}

namespace DP {
class KVXStream;
class Session;
} // namespace DP

namespace Vistrel {

class ADPStream;

class AClient : public RefObj, public DP::IEventListener, public DP::NetworkManager {
public:
  enum OperationCode : uint32_t {
    OpNone = 0,
    OpConnect = 1,
    OpJoinConference = 2,
    OpStartStream = 3,
  };
  static constexpr unsigned kTickMs = 2500;
  static constexpr unsigned kConnectTimeoutSec = 15;

  explicit AClient(boost::asio::io_context& ioc);
  ~AClient() override;

  // Owner hooks.
  virtual void configureDPSession(DP::Session* session);
  // A stream published by another node: the default destroys kvx and
  // returns null. An implementation returns a participant stream holding
  // one reference for the caller, with kvx attached.
  virtual ADPStream* createParticipantStream(DP::KVXStream* kvx, uint32_t streamType);
  virtual void onError(uint32_t kind, int32_t code, const char* text);
  virtual void onConferenceJoined();
  virtual void onDisconnected();
  virtual void onDataFrom(uint32_t sessionId, const char* data, uint32_t size);

  // DP::IEventListener
  void detstroyEventListener() override;
  void onSrvConnectionChanged(unsigned state) override;
  void onCnfJoined(unsigned cnfId) override;
  void onCnfKicked(unsigned cnfId) override;
  void onCnfDeclined(const char* reason, const char* message) override;
  void onAddNewNode(unsigned nodeId, unsigned cnfId) override;
  void onGetNodeInfo(unsigned nodeId, unsigned cnfId) override;
  void onNodeLeave(unsigned nodeId, unsigned cnfId) override;
  void onNodeData(unsigned nodeId, RefObj::Ptr<DP::Data>& data) override;
  void onDCNodeData(const Utils::EString& nodeName, const void* data, unsigned size) override;
  void onStrmStarted(unsigned cnfId, unsigned strmId) override;
  void onStrmJoined(unsigned cnfId, unsigned strmId) override;
  void onStrmData(unsigned cnfId, unsigned strmId) override;
  void onStrmRData(unsigned cnfId, unsigned strmId) override;
  void onStrmStoped(unsigned cnfId, unsigned strmId) override;
  void onStrmDeclined(unsigned cnfId, const char* streamName, const char* message) override;

  // DP::NetworkManager
  uint32_t getLocalIp(ASIO::IOStream* stream) override;
  boost::shared_ptr<ASIO::IOStream>
  createConnection(const std::string& host, unsigned port, const std::string& fingerprint,
                   const std::string& gateway, unsigned timeoutSec, unsigned kind,
                   boost::asio::io_context& loop, Protocols::IProtocol* protocol) override;

  // Public operations (client loop).
  void connect(const std::string& host, uint32_t port, const std::string& conference);
  void disconnect();
  void reset();
  void resetState();
  // Appends a host stream built by the owner (the list takes the owner's
  // reference over as the stream's place in the list; see onUnusedStream).
  void startStream(ADPStream* stream);
  ADPStream* searchStreamByName(const std::string& name) const;
  bool sendDataTo(const char* data, int32_t size, uint32_t sessionId);
  uint32_t nodeIdForSession(uint32_t sessionId) const;
  uint32_t sessionIdForNode(uint32_t nodeId) const;
  // Any thread: the user a node maps to, 0 when none (no log).
  uint32_t nodeToSessionShared(uint32_t nodeId) const;
  void onUnusedStream(ADPStream* stream);
  void fixUpState(OperationCode op);
  void postFixUpState(OperationCode op);
  void finishOperation(OperationCode op);
  void onTick();
  void resetDPSession();

  boost::asio::io_context& ioContext() { return m_ioc; }
  DP::Session* dpSession() const { return m_dpSession; }
  bool isActive() const { return m_active; }
  uint32_t pendingOperation() const { return m_pendingOperation; }
  uint32_t serverState() const { return m_serverState; }
  uint32_t conferenceId() const { return m_conferenceId; }
  const std::string& conferenceName() const { return m_conferenceName; }
  ADPStream* firstStream() const { return m_firstStream; }
  ADPStream* lastStream() const { return m_lastStream; }
  size_t activeStreamCount() const { return m_activeStreams.size(); }
  ADPStream* activeStream(uint32_t streamId) const;
  bool isTickRunning() const;

  // Set by the owner.
  std::string myNodeName;
  uint32_t mySessionId = 0;
  bool keepSessionCached = true;

  // Millisecond clock of the connect time-out; tests replace it.
  static uint64_t (*s_msecClock)();

private:
  void appendStream(ADPStream* stream);
  void unlinkStream(ADPStream* stream);
  void detachAllActive();
  void clearNodeMaps();
  void stopAfterRefusal();

  boost::asio::io_context& m_ioc;
  RefObj::Ptr<ASIO::Timer> m_tickTimer;
  bool m_active = false;
  DP::Session* m_dpSession = nullptr;
  std::string m_serverHost;
  uint32_t m_serverPort = 0;
  std::string m_conferenceName;
  uint32_t m_pendingOperation = OpNone;
  uint32_t m_serverState = DP::IEventListener::SCS_Disconnected;
  uint32_t m_conferenceId = 0;
  // Guards the two node maps: host streams read them from their task thread.
  mutable Utils::Mutex m_nodeMapMutex;
  std::map<uint32_t, uint32_t> m_nodeToSession VX_GUARDED_BY(m_nodeMapMutex);
  std::map<uint32_t, uint32_t> m_sessionToNode VX_GUARDED_BY(m_nodeMapMutex);
  std::map<uint32_t, ADPStream*> m_activeStreams;
  ADPStream* m_firstStream = nullptr;
  ADPStream* m_lastStream = nullptr;
  // When the pending connect was issued.
  uint64_t m_connectStartMs = 0;
};

} // namespace Vistrel
