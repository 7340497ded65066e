#pragma once

// Length-prefixed binary packets: a fixed-size header whose first four bytes
// (host byte order) give the total size of header plus body. Header and body
// are read with exact reads straight into their final buffers.

#include "Protocols/IProtocol.h"
#include "Utils/Buffer.h"

namespace Protocols {

// One whole packet, header included.
class LPPacket : public Utils::Buffer {
public:
  explicit LPPacket(unsigned size);
  LPPacket(unsigned size, const char* header, unsigned headerLength);
  void setHeader(const void* data, unsigned length);
};

class LPProtocol : public IProtocol {
public:
  explicit LPProtocol(unsigned headerSize);
  ~LPProtocol() override;

  void onConnected(ASIO::IOStream* stream) override;
  bool onDataReceived(ASIO::IOStream* stream, void*& data, unsigned long& size) override;
  void onClose(ASIO::IOStream* stream) override;

  // A buffer for the packet whose header arrived (header copied in); null
  // refuses the packet and ends the connection with a read error.
  virtual LPPacket* createPacket(const char* header);
  // Each complete packet. True: the protocol destroys it now; false: the
  // handler took it over and destroys it itself.
  virtual bool onGetPacket(LPPacket* packet) = 0;
  // Total packet size from a header.
  virtual unsigned decodePacketSize(const char* header);

  // The stream takes the packet over.
  void sendPacket(LPPacket* packet);
  // The stream sends a copy; the caller keeps the packet.
  void sendCopyOfPacket(const LPPacket* packet);

  unsigned getHeaderSize() const { return headerSize; }
  unsigned getMaxPacketSize() const { return maxPacketSize; }
  void setMaxPacketSize(unsigned size) { maxPacketSize = size; }

protected:
  bool reading;
  unsigned maxPacketSize;
  // 1: reading a header; 2: reading a body.
  unsigned phase;
  char* header;
  unsigned headerSize;
  LPPacket* packet;

private:
  bool deliver(void*& data, unsigned long& size);
};

} // namespace Protocols
