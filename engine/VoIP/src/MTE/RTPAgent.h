#pragma once

// The receiving side of an RTP transport: a media engine. Packets arrive
// decrypted, on the transport's thread.

#include <cstdint>

namespace kvx {
namespace MTE {

class RTPAgent {
public:
  virtual ~RTPAgent() = default;
  // The direct transport started or stopped.
  virtual void onTransportStarted() {}
  virtual void onTransportStoped() {}
  // transportType (1 bridge, 2 direct) now carries, or no longer carries,
  // the outgoing stream.
  virtual void onTransportSelected(int /*transportType*/, bool /*selected*/) {}
  // The active channel changed (0: none).
  virtual void onActiveChannelChanged(int /*previousChannelType*/, int /*newChannelType*/) {}
  virtual void onIncomingRTP(const void* data, int length) = 0;
  virtual void onIncomingRTCP(const void* data, int length) = 0;
  // The same with the time the packet reached this machine (steady clock,
  // microseconds; -1 when the path does not say): what the transport
  // calls. An agent that measures the path overrides these; the others
  // take the packet alone.
  virtual void onIncomingRTPAt(const void* data, int length, int64_t /*arrivalUs*/) {
    onIncomingRTP(data, length);
  }
  virtual void onIncomingRTCPAt(const void* data, int length, int64_t /*arrivalUs*/) {
    onIncomingRTCP(data, length);
  }
};

} // namespace MTE
} // namespace kvx
