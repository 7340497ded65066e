#pragma once

// Media events for other processes of the same machine: each event is one
// datagram to the Unix-domain socket "libvoip.events" in the temporary
// folder. Fire and forget: a missing listener is logged, nothing is
// acknowledged. Any thread; never throws.

#include <cstdint>

namespace kvx {

class EventsBroadcaster {
public:
  enum Event : uint8_t { CameraStateChanged = 1 };

#pragma pack(push, 1)
  struct Header {
    uint8_t version = 1;
    uint8_t event = 0;
    uint16_t length = 0; // payload bytes that follow (host order)
  };
#pragma pack(pop)

  // How long a full listener queue is waited for before the event is
  // dropped (any user can bind the name in a shared /tmp).
  static constexpr int MaxWaitMs = 100;

  static void send(Event event, const void* payload, uint16_t length);
  static void onCameraStateChanged(bool on);
};

} // namespace kvx
