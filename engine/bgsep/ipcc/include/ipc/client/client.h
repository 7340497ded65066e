#pragma once

// The client of the background-effect add-on: a process-wide object meant to
// exchange camera pictures and effect settings with the add-on through the
// shared area of ipc/exchange_data.h. Opening the area is switched off: a
// connection attempt reports video effects as disabled and fails with error
// 4, so no picture reaches the add-on; the interface stays as it would be.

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
  virtual bool connect();
  virtual void disconnect();

  bool connected() const { return m_connected; }
  uint32_t lastError() const { return m_lastError; }
  const ExchangeBuffer* area() const { return m_area; }
  const ipc::endpoint& endpoint() const { return m_endpoint; }

protected:
  explicit client(const std::string& name) : m_endpoint(name) {}
  ~client() = default;
  // Would open and map the area; switched off (error 4).
  bool init_shm();

  ipc::endpoint m_endpoint;
  ExchangeBuffer* m_area = nullptr;
  bool m_connected = false;
  uint32_t m_lastError = 0;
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

  bool connect() override;
  void disconnect() override;
  void setEffect(uint32_t effect, const std::string& backgroundPath, int32_t parameter);
  bool hasEffect() const { return m_effect != 0; }
  uint32_t effect() const { return m_effect; }
  // At least `seconds` whole seconds since the last connect().
  bool isIdle(int64_t seconds) const;
  // Captured pictures: true when the add-on's picture replaced the frame.
  // Nothing is exchanged here, so the picture always stays the caller's.
  virtual bool onCapturedVideoFrame(const void* frame, size_t size);

  static void setClock(Clock clock);
  static int64_t monotonicNowNs();

private:
  static AClient* g_client;

  uint32_t m_effect = 0;
  // Read by the idle check from any thread.
  std::atomic<int64_t> m_connectTime{0};
  std::unique_ptr<ASIO::Processor> m_processor;
};

} // namespace ipc
