#pragma once

// Opens a tunnel through an HTTP proxy and then steps aside. Placed between a
// client connection to the proxy and the protocol that wants to talk to the
// real server (a TLS transport or a plain protocol): once the connection to
// the proxy is up it sends CONNECT for targetHost:targetPort, waits for the
// answer and, on 200, attaches the upper protocol directly to the connection
// and leaves the stack. It never carries payload itself.
//
// The transport owns itself from its constructor on (IOTransport): create it
// with new, set the target, and make it the protocol of a client connection.

#include "ASIO/IOTransport.h"
#include "Utils/Buffer.h"

#include <string>

namespace ASIO {

class HTTPProxyTransport : public IOTransport {
public:
  HTTPProxyTransport(boost::asio::io_context& ioContext, Protocols::IProtocol* upper);
  ~HTTPProxyTransport() override;

  // The upper protocol never uses the transport as its stream: both raise.
  void requestData(void* data, unsigned size) override;
  void sendBuffer(Utils::IBuffer* buffer) override;
  // Sends CONNECT and starts reading the answer.
  void onConnected(IOStream* lower) override;
  bool onDataReceived(IOStream* lower, void*& data, unsigned long& len) override;

  // Moves the upper protocol onto the lower stream (posted by onDataReceived).
  static void completeProxyConnection(const boost::shared_ptr<IOStream>& lower,
                                      const boost::shared_ptr<IOStream>& transport);

  std::string targetHost;
  unsigned targetPort;
  // Collects the proxy's answer; its capacity bounds the answer's header.
  Utils::Buffer replyBuffer;

  static constexpr unsigned ReplyCapacity = 4096;
};

} // namespace ASIO
