#pragma once

// Byte counters of the TCP media connections (the data-distribution link):
// shared by every connection that uses the record, counted from the
// connections' I/O threads and read by the statistics readers on others.

#include "Exception/RefObj.h"

#include <atomic>
#include <cstdint>

namespace kvx {
namespace MTE {

class TCPStats : public RefObj {
public:
  TCPStats() = default;
  ~TCPStats() override;

  void onSent(unsigned long bytes) { m_bytesSent.fetch_add(bytes, std::memory_order_relaxed); }
  void onRecv(unsigned long bytes) { m_bytesRecv.fetch_add(bytes, std::memory_order_relaxed); }

  uint64_t bytesSent() const { return m_bytesSent.load(std::memory_order_relaxed); }
  uint64_t bytesRecv() const { return m_bytesRecv.load(std::memory_order_relaxed); }

private:
  std::atomic<uint64_t> m_bytesSent{0};
  std::atomic<uint64_t> m_bytesRecv{0};
};

} // namespace MTE
} // namespace kvx
