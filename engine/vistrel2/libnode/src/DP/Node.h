#pragma once

// A participant of the session's conferences as the server describes it:
// identity, the addresses for a direct connection, the direct peer
// connection when there is one, and two quality balances (verification and
// seeding statistics) that decide whether it is worth connecting to and
// seeding from. One object per node id, shared by every conference through
// the path finder. Runs on the session's event loop.

#include "DP/BaseNode.h"
#include "DP/N2NMap.h"

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace ASIO {
class IOStream;
}

namespace DP {

namespace Packets {
class N2NInfo;
}

class P2PProtocol;
class SessionImpl;

class Node : public BaseNode {
public:
  static constexpr int32_t STAT_BALANCE_START = 1000;
  static constexpr int32_t STAT_BALANCE_MAX = 5000;
  static constexpr unsigned STAT_TIMER_SEC = 15;

  Node(SessionImpl* session, uint32_t did);
  ~Node() override;

  // Keys 4, 5, 6, 7, 15 and 19 here; the others go to the base.
  void loadKV(Packets::KVPacket::Iterator& it) override;
  void onNodeInfoChanged() override;
  void onNodeUnused() override;

  bool isReady4Connect() const;
  bool isNeedConnect() const;
  void tryReconnect();
  void tryReconnectIn(unsigned seconds);

  // Installs a finished peer connection; false when it is not taken (unused
  // node, or the tie-break keeps the present one).
  bool setConnection(ASIO::IOStream* stream);
  // Hides the base's: a system proxy also tells the conference manager.
  void replaceP2PConnection(ASIO::IOStream* stream);
  void closeConnection(bool report);
  void unSubscribe(uint32_t cnfId, uint32_t strmId);

  void onVerificationPacket(bool received);
  void onConnectionPingChanged();
  // The node-to-node report about this node (the caller owns the packet).
  Packets::N2NInfo* createN2NInfo() const;
  void sendN2NInfo();

  void onGoodStat(int points);
  void onBadStat(int points);
  void setupStatTimer();
  void iosStatTimer(const boost::system::error_code& ec);

  void reset();
  void generateDbgInfo(std::string& out);

  SessionImpl* session() const { return m_session; }
  uint32_t netId() const { return m_netId; }
  uint32_t inetIp() const { return m_inetIp; }
  uint32_t localIp() const { return m_localIp; }
  uint16_t localPort() const { return m_localPort; }
  const std::string& certFingerprint() const { return m_certFingerprint; }
  const std::string& gateway() const { return m_gateway; }
  int32_t vbBalance() const { return m_vbBalance; }
  int32_t statBalance() const { return m_statBalance; }
  uint32_t goodTicks() const { return m_goodTicks; }
  uint32_t badTicks() const { return m_badTicks; }
  N2NMap& n2nMap() { return m_n2nMap; }
  // The peer protocol of the present connection, null without one.
  P2PProtocol* p2pProtocol() const;
  // This node is the session's own node.
  bool isSelf() const;
  // The stat timer / reconnect timer has a wait pending (for tests).
  bool isStatTimerArmed() const;
  bool isReconnectTimerArmed() const;

private:
  struct Timers;

  void iosReconnectTimer(const boost::system::error_code& ec);

  SessionImpl* m_session;
  uint32_t m_netId = 0;
  uint32_t m_inetIp = 0;
  uint32_t m_localIp = 0;
  uint16_t m_localPort = 0;
  std::string m_certFingerprint;
  std::string m_gateway;
  int32_t m_vbBalance = 0;
  N2NMap m_n2nMap;
  int32_t m_statBalance = STAT_BALANCE_START;
  uint32_t m_goodTicks = 0;
  uint32_t m_badTicks = 0;
  std::unique_ptr<Timers> m_timers;
};

} // namespace DP
