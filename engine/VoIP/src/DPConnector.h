#pragma once

// Opens one TCP stream to a data-distribution server, a DP peer or the
// bandwidth meter over several network paths at once and keeps the first
// that works. A path (channel) is a direct connection, a connection through
// the user's HTTP proxy, the gateway tunnel, or the tunnel through the
// proxy. Channels start one after another at a fixed interval without
// waiting for the earlier ones to fail; the first one ready wins, the others
// are closed and the caller's protocol moves onto the winning stream.
//
// The connector is the caller's not-yet-connected stream: on success the
// protocol hears onConnected with the real stream (never the connector);
// when every channel failed it hears onError from the connector with the
// text "All transports failed to connect". No data flows through it.
//
// Owned by a boost::shared_ptr before connect(); everything runs on its
// io_context; no locks.

#include "ASIO/IOStream.h"
#include "ASIO/Timer.h"
#include "Exception/RefObj.h"
#include "Protocols/IProtocol.h"

#include <boost/shared_ptr.hpp>

#include <list>
#include <memory>
#include <string>

namespace DP {
class Session;
}

namespace kvx {

class DPConnection;
class DPTransportStat;

class DPConnector : public ASIO::IOStream {
public:
  // Connection kinds.
  enum Kind : unsigned { ServerLink = 1, PeerLink = 2, Probe = 4 };

  class Channel {
  public:
    Channel(DPConnector* connector, bool viaProxy);
    Channel(DPConnector* connector, bool viaProxy, const std::string& gatewayUrl);
    virtual ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Builds and starts the channel's transport chain.
    void connect(DPTransportStat* stat);

    DPConnector* connector;
    bool viaProxy;
    std::string gatewayUrl;
    std::string proxyHost;
    unsigned proxyPort = 0;
    bool started = false;
    bool failed = false;
    boost::shared_ptr<DPConnection> connection;
  };

  // Sits on every channel's chain until the channel wins.
  class ReplaceProtocol : public Protocols::IProtocol {
  public:
    ReplaceProtocol(const boost::shared_ptr<DPConnector>& connector, bool plain);
    ~ReplaceProtocol() override;
    void onConnected(ASIO::IOStream* stream) override;
    bool onDataReceived(ASIO::IOStream* stream, void*& data, unsigned long& size) override;
    void onClose(ASIO::IOStream* stream) override;

    boost::shared_ptr<DPConnector> connector;
    bool plain;
    bool tlsStarted = false;
  };

  DPConnector(boost::asio::io_context& ctx, Protocols::IProtocol* protocol, DPTransportStat* stat,
              DP::Session* session, unsigned kind);
  ~DPConnector() override;

  bool connect(const std::string& host, unsigned port, unsigned ioTimeout,
               const std::string& target, unsigned targetPort, const std::string& fingerprint,
               const std::string& tlsName, const std::string& gatewayUrl,
               const std::string& ipv6Prefix);
  // The bandwidth meter: only the gateway channels, tunnel mode 3.
  bool connect2bwm(const std::string& url, unsigned ioTimeout);

  bool isDirectEnabled();
  void addChannel(Channel* channel);
  bool startNextChannel();
  void iosStartNextTimer();
  void checkIfAllChannelFailed();
  bool onConnectionReady(ASIO::IOStream* stream);
  void onConnectionFailed(ASIO::IOStream* stream);
  void closeAllChannels();
  void nop() {}

  // IOStream.
  void iosOnClose() override;
  const char* op2name(unsigned op) override;
  std::string localName() override;
  std::string remoteName() override;
  void setIOTimeOut(unsigned sec, unsigned ticks) override;
  unsigned getIOTimeOutSec() override;
  void setNoDelay(bool on) override;
  void setSysSNDBuf(int bytes) override;
  int getSysSNDBuf() override;
  void setSysRCVBuf(int bytes) override;
  int getSysRCVBuf() override;
  bool isSendQueueEmpty() const override;
  unsigned buffersInSendQueue() const override;
  unsigned bytesInSendQueue() const override;
  void requestData(void* data, unsigned size) override;
  void sendBuffer(Utils::IBuffer* buffer) override;
  boost::asio::io_context& ioService() override;

  // "host:port" in IPv6 form under the prefix (a.b.c.d -> prefix + "%x%02x:%x%02x").
  static std::string mapIPv4(const std::string& prefix, const std::string& host);

  unsigned kind() const { return m_kind; }
  const std::list<std::unique_ptr<Channel>>& channels() const { return m_channels; }

private:
  boost::shared_ptr<DPConnector> self();

  boost::asio::io_context& m_ioContext;
  RefObj::Ptr<DPTransportStat> m_transportStat;
  DP::Session* m_session;
  const unsigned m_kind;
  std::string m_host;
  std::string m_ipv6Prefix;
  unsigned m_port = 0;
  unsigned m_ioTimeout = 0;
  std::string m_target;
  unsigned m_targetPort = 0;
  std::string m_fingerprint;
  std::string m_tlsName;
  std::list<std::unique_ptr<Channel>> m_channels;
  RefObj::Ptr<ASIO::Timer> m_nextChannelTimer;
};

} // namespace kvx
