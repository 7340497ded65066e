#pragma once

// Which path reaches the data-distribution servers and peers (direct TCP or
// the WebSocket gateway) stays the same for a while, so it is remembered:
// every connection the connector opens is a DPConnection, and the
// connections of one screen-sharing engine share one DPTransportStat. A
// direct connection that lives through its first minute raises the direct
// balances, one that breaks within it lowers them; a gateway connection that
// breaks within its first minute raises them (try direct again). While the
// balance of a kind is negative the connector goes straight to the gateway.
//
// Everything runs on the connections' io_context; no locks.

#include "ASIO/Timer.h"
#include "Exception/RefObj.h"
#include "MTE/MediaClientConnection.h"
#include "MTE/TCPStats.h"

#include <cstdint>

namespace kvx {

class DPConnection;

class DPTransportStat : public RefObj {
public:
  // Connection kinds that have a slot.
  enum Kind : unsigned { Server = 1, Peer = 2 };
  static constexpr int32_t BalanceMax = 5;
  static constexpr int32_t BalanceMin = -5;

  DPTransportStat();
  ~DPTransportStat() override;

  void incDirectBalance();
  void decDirectBalance();
  // Forgets both connections; a negative balance becomes 0.
  void reset();
  void assignConnection(DPConnection* connection);
  // Clears the slot holding the connection; no balance change.
  void resetConnection(DPConnection* connection);
  // The connection lived through its probation.
  void approveConnection(DPConnection* connection);
  // The connection broke during its probation.
  void onConnectionFailed(DPConnection* connection);
  bool isDirectoAllowed(unsigned kind);

  MTE::TCPStats* tcpStats() const { return m_tcpStats.get(); }
  DPConnection* serverConnection() const { return m_serverConnection; }
  DPConnection* peerConnection() const { return m_peerConnection; }
  int32_t serverBalance() const { return m_serverBalance; }
  int32_t peerBalance() const { return m_peerBalance; }

private:
  // Clears the slot holding the connection; false when none does.
  bool releaseSlot(DPConnection* connection);

  RefObj::Ptr<MTE::TCPStats> m_tcpStats;
  DPConnection* m_serverConnection = nullptr;
  DPConnection* m_peerConnection = nullptr;
  int32_t m_serverBalance = 1;
  int32_t m_peerBalance = 1;
};

class DPConnection : public MTE::MediaClientConnection {
public:
  DPConnection(MTE::TCPStats* stats, bool viaGateway, boost::asio::io_context& ctx,
               Protocols::IProtocol* protocol);
  ~DPConnection() override;

  // Occupies the statistics' slot of `kind` for the probation time.
  void startMonitoring(DPTransportStat* stat, unsigned kind);

  void onIOError(unsigned op, const ASIO::Error& error) override;
  void onErrorInProtocol(unsigned op, const ASIO::Error& error) override;
  void close() override;

  bool viaGateway() const { return m_viaGateway; }
  unsigned kind() const { return m_kind; }
  DPTransportStat* transportStat() const { return m_transportStat.get(); }

private:
  void onApproveTimer();

  const bool m_viaGateway;
  RefObj::Ptr<DPTransportStat> m_transportStat;
  unsigned m_kind = 0;
  RefObj::Ptr<ASIO::Timer> m_approveTimer;
};

} // namespace kvx
