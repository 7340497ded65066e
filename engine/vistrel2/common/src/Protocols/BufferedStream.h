#pragma once

// An accumulating receive buffer for protocols whose steps need a variable
// number of bytes. The subclass consumes what it can in onNewData() and sets
// waitBytes to what its next step needs (StopReading ends reading). The
// buffer grows on demand up to bufferLimit.

#include "Protocols/IProtocol.h"
#include "Utils/Buffer.h"

namespace Protocols {

class BufferedStream : public virtual IProtocol {
public:
  static constexpr unsigned StopReading = 0xFFFFFFFFu;

  BufferedStream(unsigned initialSize, unsigned bufferLimit);
  ~BufferedStream() override;

  // Offered the buffered bytes; returns how many it consumed (0 when it needs
  // more) after setting waitBytes.
  virtual unsigned onNewData(void* data, unsigned size) = 0;

  void onConnected(ASIO::IOStream* stream) override;
  bool onDataReceived(ASIO::IOStream* stream, void*& data, unsigned long& size) override;
  // Leaves the unconsumed bytes with the stream (its handover buffer).
  void onStreamDetached(ASIO::IOStream* stream) override;

protected:
  Utils::Buffer readBuffer;
  unsigned bufferLimit;
  unsigned waitBytes;
};

} // namespace Protocols
