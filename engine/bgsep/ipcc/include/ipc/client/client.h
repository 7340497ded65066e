#pragma once

// The client of the background-effect add-on: a process-wide object meant to
// exchange camera pictures and effect settings with the add-on through the
// shared area of ipc/exchange_data.h. Opening the area is switched off: a
// connection attempt reports video effects as disabled and fails with error
// 4, so no picture reaches the add-on; the interface stays as it would be.
//
// The effect is set from the settings' thread while the capture path and the
// session's clean-up connect and disconnect on theirs: the connection state
// (area, endpoint, error) sits under m_lock, and setEffect writes through
// the area under it, so a disconnect cannot clear the area in the middle.

#include "common.h"
#include "ipc/exchange_data.h"

#include "MediaLayer/WebRTCNames.h"
#include "Utils/ThreadAnnotations.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace ASIO {
class Processor;
}

namespace ipc {

template <class Buffer> class client {
public:
  virtual bool connect() VX_EXCLUDES(m_lock);
  virtual void disconnect() VX_EXCLUDES(m_lock);

  bool connected() const VX_EXCLUDES(m_lock);
  uint32_t lastError() const VX_EXCLUDES(m_lock);
  const ExchangeBuffer* area() const VX_EXCLUDES(m_lock);
  // A copy: the handle changes with the connection.
  ipc::endpoint endpoint() const VX_EXCLUDES(m_lock);

protected:
  explicit client(const std::string& name) : m_endpoint(name) {}
  ~client() = default;
  // Would open and map the area; switched off (error 4).
  bool init_shm() VX_REQUIRES(m_lock);
  // Forgets the area and the endpoint's handle.
  void locked_close() VX_REQUIRES(m_lock);

  mutable Utils::Mutex m_lock;
  ipc::endpoint m_endpoint VX_GUARDED_BY(m_lock);
  ExchangeBuffer* m_area VX_GUARDED_BY(m_lock) = nullptr;
  bool m_connected VX_GUARDED_BY(m_lock) = false;
  uint32_t m_lastError VX_GUARDED_BY(m_lock) = 0;
};

template <class Buffer> class AClient : public client<Buffer> {
public:
  // Nanoseconds of a monotonic clock; tests give their own.
  typedef int64_t (*Clock)();

  // The process-wide client, made (with its worker running) at the first
  // call; later calls return it whatever the name.
  static AClient* create(const std::string& name);
  static AClient* instance();
  // For tests: `client` becomes the process-wide client (null: none yet)
  // and the one it replaces is returned; the caller keeps both alive.
  static AClient* install(AClient* client);

  explicit AClient(const std::string& name);
  virtual ~AClient();
  AClient(const AClient&) = delete;
  AClient& operator=(const AClient&) = delete;

  bool connect() override VX_EXCLUDES(this->m_lock);
  void disconnect() override VX_EXCLUDES(this->m_lock);
  void setEffect(uint32_t effect, const std::string& backgroundPath, int32_t parameter)
      VX_EXCLUDES(this->m_lock);
  bool hasEffect() const { return effect() != 0; }
  uint32_t effect() const { return m_effect.load(std::memory_order_relaxed); }
  // At least `seconds` whole seconds since the last connect().
  bool isIdle(int64_t seconds) const;
  // Captured pictures: true when the add-on's picture replaced the frame.
  // Nothing is exchanged here, so the picture always stays the caller's.
  virtual bool onCapturedVideoFrame(const void* frame, size_t size);

  static void setClock(Clock clock);
  static int64_t monotonicNowNs();

private:
  // The process-wide client and the lock that guards it.
  static Utils::Mutex g_createLock;
  static AClient* g_client VX_GUARDED_BY(g_createLock);

  // Read by the capture path without the lock.
  std::atomic<uint32_t> m_effect{0};
  // Read by the idle check from any thread.
  std::atomic<int64_t> m_connectTime{0};
  std::unique_ptr<ASIO::Processor> m_processor;
};

} // namespace ipc
