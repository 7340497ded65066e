#pragma once

// The protocol of one soft-phone connection: XFL over a client WebSocket,
// with the upgrade for the server URL, the I/O time-out and its keep-alive
// acknowledgements, the "session not found" answer, and the hand-over of the
// connection's events to the connector.

#include "XFL/WSProtocol.h"

#include <string>

namespace Protocols {
namespace HTTP {
class URL;
}
} // namespace Protocols

namespace SPC {

class NetClient;

class Protocol : public XFL::WSProtocol {
public:
  Protocol(NetClient* netClient, const Protocols::HTTP::URL& url);
  ~Protocol() override;

  void onConnected(ASIO::IOStream* stream) override;
  void verifyHTTPResponse(void* data, unsigned size) override;
  void onHandShakeCompleted() override;
  void onError(ASIO::IOStream* stream, unsigned op, const ASIO::Error& error) override;
  void onClose(ASIO::IOStream* stream) override;
  bool onIOIdle(int readTicksLeft, int writeTicksLeft) override;
  void onFrameData(unsigned opcode, void* data, unsigned size) override;

  // Cuts the way back to the network client: the connection's remaining
  // events reach no one.
  void resetNC();
  // resetNC, then closes the WebSocket; false when never given a stream.
  bool tryShutDown();

  NetClient* netClient;
  std::string requestTarget;
  std::string hostValue;
  bool notFoundSeen;
};

} // namespace SPC
