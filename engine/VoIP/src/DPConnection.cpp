/*
 * Learns from past connections whether a direct connection is worth trying, separately for server
 * and peer. startMonitoring() puts a connection into the slot of its kind. The first of three
 * events empties the slot: the approve timer counts as success, an I/O or protocol error as
 * failure, and close() or destruction as neither. The balances move only when the slot still held
 * that connection, so each monitored attempt is judged at most once.
 */
#include "DPConnection.h"

#include "Log/Log.h"
#include "NetSettings.h"

#include <algorithm>

namespace kvx {

DPTransportStat::DPTransportStat() : m_tcpStats(new MTE::TCPStats(), RefCounting::Adopt) {
  VXLOG(Log::MA1, "DPTransportStat::DPTransportStat(%p)", static_cast<void*>(this));
}

DPTransportStat::~DPTransportStat() {
  VXLOG(Log::MA1, "DPTransportStat::~DPTransportStat(%p)", static_cast<void*>(this));
}

// The peer balance recovers twice as fast as the server's: from -1 and -1, one step gives 0 for
// the server and 1 for the peer, and both allow direct connections again.
void DPTransportStat::incDirectBalance() {
  m_serverBalance = std::min(m_serverBalance + 1, BalanceMax);
  m_peerBalance = std::min(m_peerBalance + 2, BalanceMax);
  VXLOG(Log::INF, "DPTransportStat[%p] updated (+) to %i, %i", static_cast<void*>(this),
        m_serverBalance, m_peerBalance);
}

void DPTransportStat::decDirectBalance() {
  m_serverBalance = std::max(m_serverBalance - 1, BalanceMin);
  m_peerBalance = std::max(m_peerBalance - 1, BalanceMin);
  VXLOG(Log::INF, "DPTransportStat[%p] updated (-) to %i, %i", static_cast<void*>(this),
        m_serverBalance, m_peerBalance);
}

void DPTransportStat::reset() {
  m_serverConnection = nullptr;
  m_peerConnection = nullptr;
  // Negative balances return to 0, which allows direct attempts again, while credit already earned
  // is kept.
  m_serverBalance = std::max(m_serverBalance, 0);
  m_peerBalance = std::max(m_peerBalance, 0);
  VXLOG(Log::INF, "DPTransportStat[%p] reset to %i, %i", static_cast<void*>(this), m_serverBalance,
        m_peerBalance);
}

void DPTransportStat::assignConnection(DPConnection* connection) {
  switch (connection->kind()) {
  case Server:
    m_serverConnection = connection;
    break;
  case Peer:
    m_peerConnection = connection;
    break;
  default:
    VXLOG(Log::PNC, "DPTransportStat[%p] can't assign connection %p with type %u",
          static_cast<void*>(this), static_cast<void*>(connection), connection->kind());
    break;
  }
}

// True only if the connection still held a slot. Callers use this to ignore late events, such as
// an error after approval or one from a connection whose slot a newer one has taken.
bool DPTransportStat::releaseSlot(DPConnection* connection) {
  if (!connection) return false;
  if (m_serverConnection == connection) {
    m_serverConnection = nullptr;
    return true;
  }
  if (m_peerConnection == connection) {
    m_peerConnection = nullptr;
    return true;
  }
  return false;
}

void DPTransportStat::resetConnection(DPConnection* connection) {
  releaseSlot(connection);
}

void DPTransportStat::approveConnection(DPConnection* connection) {
  if (!releaseSlot(connection)) return;
  // Success through the gateway says nothing about the direct path, so it only frees the slot.
  if (!connection->viaGateway()) incDirectBalance();
}

void DPTransportStat::onConnectionFailed(DPConnection* connection) {
  if (!releaseSlot(connection)) return;
  // A failure through the gateway counts in favour of going direct, and a direct failure against
  // it. From a balance of 0, one direct failure gives -1 and isDirectoAllowed() turns false.
  if (connection->viaGateway())
    incDirectBalance();
  else
    decDirectBalance();
}

bool DPTransportStat::isDirectoAllowed(unsigned kind) {
  switch (kind) {
  case Server:
    return m_serverBalance >= 0;
  case Peer:
    return m_peerBalance >= 0;
  default:
    VXLOG(Log::PNC, "DPTransportStat[%p]:isDirectoAllowed(%u) - unknown connection type",
          static_cast<void*>(this), kind);
    return true;
  }
}

DPConnection::DPConnection(MTE::TCPStats* stats, bool viaGateway, boost::asio::io_context& ctx,
                           Protocols::IProtocol* protocol)
    : MTE::MediaClientConnection(stats, ctx, protocol, "DPConnection"), m_viaGateway(viaGateway),
      m_approveTimer(new ASIO::Timer(ctx), RefCounting::Adopt) {}

DPConnection::~DPConnection() {
  // A connection that goes without close() must not stay in a slot.
  if (m_transportStat) m_transportStat->resetConnection(this);
  // The timer's callback refers to this object: it must never run again.
  m_approveTimer->stop();
}

void DPConnection::startMonitoring(DPTransportStat* stat, unsigned kind) {
  m_transportStat = stat;
  // The kind must be set before assignConnection(), which picks the slot by it.
  m_kind = kind;
  if (stat) stat->assignConnection(this);
  // A connection that still holds its slot when this fires counts as working. Without a stat the
  // timer fires with no effect.
  m_approveTimer->oneShot(NetSettings::current().dpApproveMs, [this] { onApproveTimer(); });
}

void DPConnection::onApproveTimer() {
  if (!m_transportStat) return;
  VXLOG(Log::DBG, "Try approve DPConnection[%p]", static_cast<void*>(this));
  m_transportStat->approveConnection(this);
}

void DPConnection::onIOError(unsigned op, const ASIO::Error& error) {
  // Judged before the base handles the error: if that led to close(), the slot would already be
  // empty and the failure would go uncounted.
  if (m_transportStat) m_transportStat->onConnectionFailed(this);
  MTE::MediaClientConnection::onIOError(op, error);
}

void DPConnection::onErrorInProtocol(unsigned op, const ASIO::Error& error) {
  if (m_transportStat) m_transportStat->onConnectionFailed(this);
  MTE::MediaClientConnection::onErrorInProtocol(op, error);
}

void DPConnection::close() {
  if (m_transportStat) {
    // Closing on purpose is no verdict, so the slot is freed without touching the balances, and
    // the timer is stopped.
    m_transportStat->resetConnection(this);
    m_approveTimer->stop();
  }
  MTE::MediaClientConnection::close();
}

} // namespace kvx
