#pragma once

// A client TCP connection that adds every byte it moves to a shared
// TCPStats record: received bytes as they reach the protocol, sent bytes
// when a buffer is queued (not when it leaves the socket).

#include "ASIO/ClientConnection.h"
#include "Exception/RefObj.h"
#include "MTE/TCPStats.h"

namespace kvx {
namespace MTE {

class MediaClientConnection : public ASIO::ClientConnection {
public:
  // stats may be null: the connection then counts nothing.
  MediaClientConnection(TCPStats* stats, boost::asio::io_context& ctx,
                        Protocols::IProtocol* protocol, const char* name);
  ~MediaClientConnection() override;

  void iosDataReceived(void* data, const boost::system::error_code& ec,
                       unsigned long bytes) override;
  void sendBuffer(Utils::IBuffer* buffer) override;

  TCPStats* stats() const { return m_stats.get(); }

private:
  const RefObj::Ptr<TCPStats> m_stats;
};

} // namespace MTE
} // namespace kvx
