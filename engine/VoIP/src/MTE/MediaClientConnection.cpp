#include "MTE/MediaClientConnection.h"

#include "Utils/Buffer.h"

namespace kvx {
namespace MTE {

MediaClientConnection::MediaClientConnection(TCPStats* stats, boost::asio::io_context& ctx,
                                             Protocols::IProtocol* protocol, const char* name)
    : ASIO::ClientConnection(ctx, protocol, name), m_stats(stats) {}

MediaClientConnection::~MediaClientConnection() = default;

void MediaClientConnection::iosDataReceived(void* data, const boost::system::error_code& ec,
                                            unsigned long bytes) {
  if (bytes != 0 && m_stats) m_stats->onRecv(bytes);
  ASIO::ClientConnection::iosDataReceived(data, ec, bytes);
}

void MediaClientConnection::sendBuffer(Utils::IBuffer* buffer) {
  if (buffer && m_stats) m_stats->onSent(buffer->bufferSize());
  ASIO::ClientConnection::sendBuffer(buffer);
}

} // namespace MTE
} // namespace kvx
