/*
 * Races several transport chains to one endpoint and hands the first usable stream to the caller's
 * protocol. connect() and connect2bwm() fill m_channels, and startNextChannel() starts one entry
 * per call, driven by the timer or by a failure. Each chain ends in a ReplaceProtocol, which
 * finishes any TLS upgrade and then reports to onConnectionReady() or onConnectionFailed(). The
 * winner is taken out of the list before closeAllChannels() closes the rest, and from then on the
 * connector itself counts as closed. Chains hold shared references to the connector, so it must be
 * owned by a shared pointer before it starts.
 */
#include "DPConnector.h"

#include "ASIO/HTTPProxyTransport.h"
#include "DP/SessionImpl.h"
#include "DP/SessionPackets.h"
#include "DPConnection.h"
#include "Exception/Exception.h"
#include "GWTransport.h"
#include "Log/Log.h"
#include "NetSettings.h"
#include "Protocols/HTTP/URL.h"
#include "SSL/SSLEngine.h"
#include "SSL/SSLTransport.h"
#include "Utils/functions.h"
#include "VoIPService.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace kvx {

namespace {

// Only the exact upper-case text counts: "yes" or "1" is treated like an unset variable.
bool envIsYes(const char* name) {
  const char* v = std::getenv(name);
  return v && std::strcmp(v, "YES") == 0;
}

// host ":" port after any leading colons; false for any other form.
bool parseProxyAddress(const std::string& address, std::string& host, unsigned& port) {
  // "::proxy:8080" gives start 2 and colon 7, so host "proxy" and port 8080. The five-digit limit
  // keeps strtoul far from overflow, and the range check then rejects values such as 70000. A
  // leading scheme fails, since everything after the first inner colon must be digits. The outputs
  // are written only on success.
  size_t start = address.find_first_not_of(':');
  if (start == std::string::npos) return false;
  size_t colon = address.find(':', start);
  if (colon == std::string::npos || colon == start) return false;
  std::string portText = address.substr(colon + 1);
  if (portText.empty() || portText.size() > 5) return false;
  for (char c : portText)
    if (c < '0' || c > '9') return false;
  unsigned long p = std::strtoul(portText.c_str(), nullptr, 10);
  if (p == 0 || p > 65535) return false;
  host = address.substr(start, colon - start);
  port = static_cast<unsigned>(p);
  return true;
}

} // namespace

// ---------------------------------------------------------------- Channel

DPConnector::Channel::Channel(DPConnector* c, bool proxy) : connector(c), viaProxy(proxy) {}

DPConnector::Channel::Channel(DPConnector* c, bool proxy, const std::string& url)
    : connector(c), viaProxy(proxy), gatewayUrl(url) {}

// Drops the reference without calling close(), so onConnectionReady() can erase the winner's
// channel without shutting its stream.
DPConnector::Channel::~Channel() {
  VXLOG(Log::MA1, "DPConnector::Channel::~Channel()");
  connection.reset();
}

void DPConnector::Channel::connect(DPTransportStat* stat) {
  DPConnector& c = *connector;
  VXLOG(Log::DBG, "DPConnector::Channel::connect(%s:%u => %s:%u) [proxy: %s, gw: %s]",
        c.m_host.c_str(), c.m_port, c.m_target.c_str(), c.m_targetPort, viaProxy ? "YES" : "NO",
        gatewayUrl.c_str());
  // Set before anything can throw, so a later scan in startNextChannel() does not pick this
  // channel again.
  started = true;
  boost::asio::io_context& io = c.m_ioContext;

  // Built from the top down; each layer is the protocol of the one below.
  Protocols::IProtocol* top = new ReplaceProtocol(c.self(), gatewayUrl.empty());
  std::string host;
  unsigned port = 0;
  if (!gatewayUrl.empty()) {
    Protocols::HTTP::URL url(gatewayUrl);
    host = url.host.str();
    port = url.connectPort();
    char portText[16];
    snprintf(portText, sizeof(portText), ":%u", port);
    std::string gatewayAddress = host + portText;
    std::string forward;
    // The gateway is told the final destination: the target if both its parts are set, otherwise
    // the host and port. After connect2bwm() on a fresh connector neither is set, so the text is
    // ":0" and, for a kind other than ServerLink, the mode is ModeMeter.
    if (!c.m_target.empty() && c.m_targetPort)
      forward = c.m_target + ":" + std::to_string(c.m_targetPort);
    else
      forward = c.m_host + ":" + std::to_string(c.m_port);
    unsigned mode = c.m_kind == ServerLink                 ? GWTransport::ModeServer
                    : (!c.m_host.empty() && c.m_port != 0) ? GWTransport::ModeForward
                                                           : GWTransport::ModeMeter;
    std::string basePath = url.path.empty() ? std::string("/") : url.path.str();
    top = new GWTransport(io, top, forward, basePath, gatewayAddress, mode);
    // TLS goes below the gateway transport and above any proxy layer, so the proxy only relays
    // encrypted bytes.
    std::string scheme = url.scheme.str();
    if (strcasecmp(scheme.c_str(), "HTTPS") == 0 || strcasecmp(scheme.c_str(), "WSS") == 0)
      top = SSLEngine::instance()->createClientTransport(io, top, host.c_str());
  } else {
    host = c.m_host;
    port = c.m_port;
    if (!c.m_ipv6Prefix.empty()) {
      std::string mapped = mapIPv4(c.m_ipv6Prefix, host);
      VXLOG(Log::INF, "Map IPv4 address [%s] to IPv6 address [%s] for TCP(DP) endpoint",
            host.c_str(), mapped.c_str());
      host = mapped;
    }
  }
  if (viaProxy) {
    // The proxy layer keeps the real endpoint as its target, while the socket below dials the
    // proxy's own address.
    ASIO::HTTPProxyTransport* proxy = new ASIO::HTTPProxyTransport(io, top);
    proxy->targetHost = host;
    proxy->targetPort = port;
    top = proxy;
    host = proxyHost;
    port = proxyPort;
  }
  // The member is set before connect() runs, because onConnectionFailed() finds the channel by
  // this pointer and a failure may be reported from inside that call.
  connection.reset(
      new DPConnection(stat ? stat->tcpStats() : nullptr, !gatewayUrl.empty(), io, top));
  connection->setIOTimeOut(c.m_ioTimeout, 4);
  connection->connect(host, static_cast<int>(port), 0);
}

// ---------------------------------------------------------------- ReplaceProtocol

DPConnector::ReplaceProtocol::ReplaceProtocol(const boost::shared_ptr<DPConnector>& c, bool p)
    : connector(c), plain(p) {}

DPConnector::ReplaceProtocol::~ReplaceProtocol() {
  VXLOG(Log::MA1, "DPConnector::ReplaceProtocol::~ReplaceProtocol()");
}

// On a plain chain with a fingerprint or TLS name this runs twice. The first call, on the bare
// stream, sends StartTLS unencrypted, puts a TLS transport between the stream and this protocol,
// and returns. The second comes from the TLS transport with tlsStarted set and goes on to the
// checks below.
void DPConnector::ReplaceProtocol::onConnected(ASIO::IOStream* s) {
  Protocols::IProtocol::onConnected(s);
  DPConnector& c = *connector;
  if (plain && (!c.m_fingerprint.empty() || !c.m_tlsName.empty())) {
    if (!tlsStarted) {
      VXLOG(Log::DBG, "Trun ON TLS for DP connection %p", static_cast<void*>(s));
      s->sendBuffer(new DP::Packets::StartTLS());
      tlsStarted = true;
      // A pinned certificate is decided by its fingerprint; a name alone is
      // checked with the chain against the system's trust store.
      const char* name = c.m_fingerprint.empty() ? c.m_tlsName.c_str() : nullptr;
      SSLTransport* tls = SSLEngine::instance()->createClientTransport(c.m_ioContext, this, name);
      s->protocol = nullptr;
      tls->startSSLOn(s);
      return;
    }
    // A mismatch raises before onConnectionReady(), so neither the CONNECT packet nor the caller's
    // protocol ever reaches that stream.
    if (!c.m_fingerprint.empty()) {
      SSLTransport* tls = dynamic_cast<SSLTransport*>(s);
      std::string received = tls ? tls->peerCerificateFingerprint() : std::string();
      if (!SSLTransport::fingerprintEquals(c.m_fingerprint, received))
        Exception::raisef("Bad SSL certificate fingerprint [%s] != [%s]", c.m_fingerprint.c_str(),
                          received.c_str());
      VXLOG(Log::DBG, "SSL certificate fingerprint  [%s] accepted", received.c_str());
    }
  }
  // Keeps the connector (and so this protocol's owner chain) alive for the call.
  boost::shared_ptr<DPConnector> keep = connector;
  // On success the stream's protocol has already been swapped, so getProtocol() yields the
  // caller's protocol and not this object. A refused stream belongs to no listed channel and is
  // closed.
  if (keep->onConnectionReady(s)) {
    if (Protocols::IProtocol* p = s->getProtocol()) p->onConnected(s);
  } else {
    s->close();
  }
}

bool DPConnector::ReplaceProtocol::onDataReceived(ASIO::IOStream*, void*&, unsigned long&) {
  Exception::raise("DPConnector::ReplaceProtocol::onDataReceived() ....");
}

// Also runs for channels that closeAllChannels() shuts down; onConnectionFailed() ignores those
// because the connector is already closed.
void DPConnector::ReplaceProtocol::onClose(ASIO::IOStream* s) {
  boost::shared_ptr<DPConnector> keep = connector;
  keep->onConnectionFailed(s);
}

// ---------------------------------------------------------------- DPConnector

DPConnector::DPConnector(boost::asio::io_context& ctx, Protocols::IProtocol* protocol,
                         DPTransportStat* stat, DP::Session* session, unsigned kind)
    : ASIO::IOStream("DPConnector", protocol), m_ioContext(ctx), m_transportStat(stat),
      m_session(session), m_kind(kind),
      m_nextChannelTimer(new ASIO::Timer(ctx), RefCounting::Adopt) {
  VXLOG(Log::MA2, "DPConnector::DPConnector(%p)", static_cast<void*>(this));
}

DPConnector::~DPConnector() {
  VXLOG(Log::MA2, "DPConnector::~DPConnector(%p)", static_cast<void*>(this));
  closeAllChannels();
  m_transportStat.reset();
}

// Channel::connect() needs this reference for its ReplaceProtocol. Without a shared owner it
// raises there, and startNextChannel() counts the channel as failed.
boost::shared_ptr<DPConnector> DPConnector::self() {
  boost::shared_ptr<IOStream> s = selfPtr();
  if (!s) Exception::raise("DPConnector is not owned by a shared pointer");
  return boost::static_pointer_cast<DPConnector>(s);
}

// Each pair of octets forms one hexadecimal group, the second octet padded to two digits: 192, 0,
// 2, 33 become "c000:221". Without the padding, 10 and 1 would give "a1" instead of "a01".
std::string DPConnector::mapIPv4(const std::string& prefix, const std::string& host) {
  unsigned ip = Utils::str2ip(host.c_str());
  char groups[32];
  snprintf(groups, sizeof(groups), "%x%02x:%x%02x", (ip >> 24) & 0xFF, (ip >> 16) & 0xFF,
           (ip >> 8) & 0xFF, ip & 0xFF);
  return prefix + groups;
}

// True means that a channel was started, not that it connected. The arguments are stored because
// later channels read them when their turn comes, after this call has returned.
bool DPConnector::connect(const std::string& host, unsigned port, unsigned ioTimeout,
                          const std::string& target, unsigned targetPort,
                          const std::string& fingerprint, const std::string& tlsName,
                          const std::string& gatewayUrl, const std::string& ipv6Prefix) {
  m_host = host;
  m_port = port;
  m_ioTimeout = ioTimeout;
  m_target = target;
  m_targetPort = targetPort;
  m_fingerprint = fingerprint;
  m_tlsName = tlsName;
  m_ipv6Prefix = ipv6Prefix;
  VXLOG(Log::INF, "Starting DP Connector[%p] to [%s:%u => %s:%u]", static_cast<void*>(this),
        host.c_str(), port, target.c_str(), targetPort);
  // List order is start order: direct, direct through the proxy, gateway, gateway through the
  // proxy. addChannel() may drop some of them.
  if (isDirectEnabled()) {
    addChannel(new Channel(this, false));
    addChannel(new Channel(this, true));
  }
  addChannel(new Channel(this, false, gatewayUrl));
  addChannel(new Channel(this, true, gatewayUrl));
  return startNextChannel();
}

bool DPConnector::connect2bwm(const std::string& url, unsigned ioTimeout) {
  m_ioTimeout = ioTimeout;
  VXLOG(Log::INF, "Starting DP Connector[%p] to [%s:%u => %s:%u]", static_cast<void*>(this),
        m_host.c_str(), m_port, m_target.c_str(), m_targetPort);
  addChannel(new Channel(this, false, url));
  addChannel(new Channel(this, true, url));
  return startNextChannel();
}

// Without a running service direct paths are off; without transport statistics they are not
// restricted by balance. connect2bwm() does not ask, as it adds gateway channels only.
bool DPConnector::isDirectEnabled() {
  VoIPService* service = VoIPService::current();
  if (!service || !service->directTCPEnabled()) {
    VXLOG(Log::INF, "DPConnector[%p] - ignore direct connections (disabled by config)",
          static_cast<void*>(this));
    return false;
  }
  if (envIsYes("VX_FORCE_USE_GW")) {
    VXLOG(Log::WRN, "DPConnector[%p] - ignore direct connections (VX_FORCE_USE_GW set to YES)",
          static_cast<void*>(this));
    return false;
  }
  if (m_transportStat && !m_transportStat->isDirectoAllowed(m_kind)) {
    VXLOG(Log::WRN, "DPConnector[%p] - ignore direct connections (by DP transport statistic)",
          static_cast<void*>(this));
    return false;
  }
  return true;
}

// Takes ownership at once, so a channel rejected by any early return is deleted. Proxy address and
// gateway URL are checked here, which keeps unusable entries out of the list and out of the
// failure count.
void DPConnector::addChannel(Channel* channel) {
  std::unique_ptr<Channel> owned(channel);
  if (owned->viaProxy) {
    VoIPService* service = VoIPService::current();
    std::string address = service ? service->proxyAddress() : std::string();
    if (address.empty()) return;
    if (!parseProxyAddress(address, owned->proxyHost, owned->proxyPort)) {
      VXLOG(Log::PNC, "Incorrect proxy address format '%s'. Ignore proxy channels",
            address.c_str());
      return;
    }
  } else if (envIsYes("VX_FORCE_USE_PROXY")) {
    VXLOG(Log::WRN,
          "DPConnector[%p] - ignore connection without HTTP proxy (VX_FORCE_USE_PROXY set to YES)",
          static_cast<void*>(this));
    return;
  }
  if (!owned->gatewayUrl.empty()) {
    try {
      Protocols::HTTP::URL url(owned->gatewayUrl);
    } catch (const std::exception& e) {
      VXLOG(Log::PNC, "Failed to add DPConnector channel with incorrect GW URL '%s'. %s",
            owned->gatewayUrl.c_str(), e.what());
      return;
    }
  }
  m_channels.push_back(std::move(owned));
}

// Starts the first channel not yet started, skipping over those that throw. The timer is stopped
// first, so a call made after a failure replaces the pending tick instead of adding a second one.
// False does not mean failure by itself: earlier channels may still be connecting.
bool DPConnector::startNextChannel() {
  m_nextChannelTimer->stop();
  for (auto& channel : m_channels) {
    if (channel->started) continue;
    try {
      channel->connect(m_transportStat.get());
    } catch (const std::exception& e) {
      VXLOG(Log::FLT, "DPConnector[%p] Can't start channel. %s", static_cast<void*>(this),
            e.what());
      channel->failed = true;
      // A chain half built may have closed already and reported this very
      // channel; the loop goes on with the next one either way.
      if (isClosed()) return false;
      continue;
    }
    // The callback's reference keeps the connector alive while the timer is armed. It is armed
    // after the last channel too; that tick finds nothing to start and changes nothing while a
    // channel is pending.
    boost::shared_ptr<DPConnector> keep = self();
    m_nextChannelTimer->oneShot(NetSettings::current().dpNextChannelMs,
                                [keep] { keep->iosStartNextTimer(); });
    return true;
  }
  checkIfAllChannelFailed();
  return false;
}

void DPConnector::iosStartNextTimer() {
  if (isClosed()) return;
  startNextChannel();
}

// An empty list counts as failure as well, for example when VX_FORCE_USE_PROXY is set and no proxy
// address is configured. A channel not yet started has failed == false and so holds the error
// back.
void DPConnector::checkIfAllChannelFailed() {
  for (const auto& channel : m_channels)
    if (!channel->failed) return;
  VXLOG(Log::FLT, "DP Connector[%p] failed to connect", static_cast<void*>(this));
  onIOError(OpConnect, ASIO::Error("All transports failed to connect", -1));
}

bool DPConnector::onConnectionReady(ASIO::IOStream* stream) {
  VXLOG(Log::DBG, "DPConnector[%p]::onConnectionReady(%p)", static_cast<void*>(this),
        static_cast<void*>(stream));
  // The stream may be a TLS or gateway layer, while channels know only the DPConnection at the
  // bottom, so the lowest streams are compared.
  ASIO::IOStream* lowest = stream->llIOStream();
  auto it = m_channels.begin();
  for (; it != m_channels.end(); ++it)
    if ((*it)->connection && (*it)->connection.get() == lowest) break;
  if (it == m_channels.end()) return false;
  Channel& channel = **it;

  VXLOG(Log::INF, "DP Connector[%p] established via [%s] (HTTP proxy: %s)",
        static_cast<void*>(this),
        channel.gatewayUrl.empty() ? "DIRECT" : channel.gatewayUrl.c_str(),
        channel.viaProxy ? "YES" : "NO");
  // Gateway channels have already passed the target to the tunnel. Here the packet must be sent
  // before the protocol swap, so that it precedes whatever the caller's protocol writes in
  // onConnected().
  if (channel.gatewayUrl.empty() && !m_target.empty() && m_targetPort != 0) {
    VXLOG(Log::DBG, "Send CONNECT [%s:%u] command to DP direct connection", m_target.c_str(),
          m_targetPort);
    DP::Packets::Connect* packet = new DP::Packets::Connect();
    packet->setAddress(Utils::str2ip(m_target.c_str()));
    packet->setPort(static_cast<uint16_t>(m_targetPort));
    stream->sendBuffer(packet);
  }
  Protocols::IProtocol* old = stream->protocol;
  stream->protocol = protocol;
  if (m_kind == ServerLink) {
    // The posted no-op only carries a reference: the connector outlives this call even if the
    // session lets go of it during the replacement.
    boost::shared_ptr<DPConnector> keep = self();
    boost::asio::post(m_ioContext, [keep] { keep->nop(); });
    if (m_session) m_session->replaceServerConnection(this, lowest);
  }
  // The old protocol is the ReplaceProtocol whose onConnected() is still on the stack, so its
  // destruction is posted rather than done here.
  if (old) old->postDestroyProtocol(m_ioContext);
  protocol = nullptr;
  if (m_transportStat) channel.connection->startMonitoring(m_transportStat.get(), m_kind);
  // Must follow the last use of `channel` and precede closeAllChannels(), which would otherwise
  // close the winning connection too.
  m_channels.erase(it);
  closeAllChannels();
  return true;
}

void DPConnector::onConnectionFailed(ASIO::IOStream* stream) {
  VXLOG(Log::DBG, "DPConnector[%p]::onConnectionFailed(%p)", static_cast<void*>(this),
        static_cast<void*>(stream));
  if (isClosed()) return;
  ASIO::IOStream* lowest = stream ? stream->llIOStream() : nullptr;
  for (auto it = m_channels.begin(); it != m_channels.end(); ++it) {
    if (!(*it)->connection || (*it)->connection.get() != lowest) continue;
    (*it)->failed = true;
    // A failure starts the next channel early only if that one is still waiting. With A and B
    // started and C not, a failure of B starts C at once, while a failure of A leaves C to the
    // timer.
    auto next = std::next(it);
    if (next != m_channels.end() && !(*next)->started)
      startNextChannel();
    else
      checkIfAllChannelFailed();
    return;
  }
  checkIfAllChannelFailed();
}

void DPConnector::closeAllChannels() {
  // Closing a connection can call back into onConnectionFailed(). The closed state makes that call
  // return at once, and the swapped list keeps this loop's iterators valid. Clearing the list also
  // drops the connector's side of the reference cycle with its chains.
  state.store(Closed);
  std::list<std::unique_ptr<Channel>> channels;
  channels.swap(m_channels);
  for (auto& channel : channels)
    if (channel->started && channel->connection) channel->connection->close();
  channels.clear();
  m_nextChannelTimer->stop();
}

void DPConnector::iosOnClose() {
  ASIO::IOStream::iosOnClose();
  closeAllChannels();
}

const char* DPConnector::op2name(unsigned op) {
  if (op == OpConnect) return "CONNECT";
  return ASIO::IOStream::op2name(op);
}

std::string DPConnector::localName() {
  return "DPConnector";
}

std::string DPConnector::remoteName() {
  return "DPConnector";
}

// Socket options belong to the real connections, so setting them here raises instead of being
// silently lost.
void DPConnector::setIOTimeOut(unsigned, unsigned) {
  Exception::raise("DPConnector::setIOTimeOut() - not supported");
}

unsigned DPConnector::getIOTimeOutSec() {
  return 0;
}

void DPConnector::setNoDelay(bool) {
  Exception::raise("DPConnector::setNoDelay() - not supported");
}

void DPConnector::setSysSNDBuf(int) {
  Exception::raise("DPConnector::setSysSNDBuf() - not supported");
}

int DPConnector::getSysSNDBuf() {
  Exception::raise("DPConnector::getSysSNDBuf() - not supported");
}

void DPConnector::setSysRCVBuf(int) {
  Exception::raise("DPConnector::setSysRCVBuf() - not supported");
}

int DPConnector::getSysRCVBuf() {
  Exception::raise("DPConnector::getSysRCVBuf() - not supported");
}

// sendBuffer() refuses every buffer, so the queue getters can truthfully report an empty queue
// rather than raise.
bool DPConnector::isSendQueueEmpty() const {
  return true;
}

unsigned DPConnector::buffersInSendQueue() const {
  return 0;
}

unsigned DPConnector::bytesInSendQueue() const {
  return 0;
}

void DPConnector::requestData(void*, unsigned) {
  Exception::raise("DPConnector::requestData() - not supported");
}

void DPConnector::sendBuffer(Utils::IBuffer* buffer) {
  // The stream takes ownership of every buffer, even one it refuses.
  if (buffer) buffer->destroyBuffer();
  Exception::raise("DPConnector::sendBuffer() - not supported");
}

boost::asio::io_context& DPConnector::ioService() {
  return m_ioContext;
}

} // namespace kvx
