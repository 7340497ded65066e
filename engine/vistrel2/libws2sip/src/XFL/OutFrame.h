#pragma once

// One sent XFL frame: its complete WebSocket bytes, shared between the
// session's queue of unacknowledged frames and the send queues of the streams
// that write it (a resend hands the same bytes to the next connection).

#include "Utils/Buffer.h"

#include <atomic>
#include <cstdint>

namespace XFL {

class OutFrame : public Utils::Buffer {
public:
  OutFrame(unsigned id_, unsigned size)
      : Utils::Buffer(size), prev(nullptr), next(nullptr), refs(1), id(id_) {}

  // Drops one reference; the last one deletes the frame.
  void destroyBuffer() override {
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  void addRef() { refs.fetch_add(1, std::memory_order_relaxed); }

  OutFrame* prev;
  OutFrame* next;
  std::atomic<int32_t> refs;
  uint32_t id;

private:
  ~OutFrame() override = default;
};

} // namespace XFL
