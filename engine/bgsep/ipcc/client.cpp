/*
 * Implements the client end of the effect exchange, with the exchange itself switched off. Both
 * connect methods go through init_shm, which refuses, so no area is mapped and setEffect only
 * remembers the effect number. State in the base class is guarded by m_lock; the single shared
 * AClient has a lock of its own, g_createLock.
 */
#include "ipc/client/client.h"

#include "ASIO/Processor.h"
#include "Log/Log.h"

#include <atomic>
#include <time.h>

namespace ipc {

namespace {

// Null selects the system's monotonic clock. Atomic, because setClock may run while another thread
// reads the time.
std::atomic<int64_t (*)()> g_clock{nullptr};

} // namespace

template <class Buffer> bool client<Buffer>::init_shm() {
  // The exchange is switched off: nothing is opened or mapped.
  VXLOG(Log::WRN, "[ipc][client] video effects disabled");
  // lastError returns this until a disconnect sets it back to 0.
  m_lastError = 4;
  return false;
}

// Takes no lock itself: the caller must hold m_lock.
template <class Buffer> void client<Buffer>::locked_close() {
  m_endpoint.handle.reset();
  m_area = nullptr;
  m_connected = false;
  m_lastError = 0;
}

template <class Buffer> bool client<Buffer>::connect() {
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  m_connected = init_shm();
  return m_connected;
}

template <class Buffer> void client<Buffer>::disconnect() {
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  locked_close();
}

template <class Buffer> bool client<Buffer>::connected() const {
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  return m_connected;
}

template <class Buffer> uint32_t client<Buffer>::lastError() const {
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  return m_lastError;
}

template <class Buffer> const ExchangeBuffer* client<Buffer>::area() const {
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  return m_area;
}

// Returns a copy, whose shared handle keeps an opened area alive after a disconnect.
template <class Buffer> ipc::endpoint client<Buffer>::endpoint() const {
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  return m_endpoint;
}

template <class Buffer> Utils::Mutex AClient<Buffer>::g_createLock;
template <class Buffer> AClient<Buffer>* AClient<Buffer>::g_client = nullptr;

template <class Buffer> int64_t AClient<Buffer>::monotonicNowNs() {
  // Loaded once, so a setClock(nullptr) between test and call does no harm.
  if (auto c = g_clock.load()) return c();
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

template <class Buffer> void AClient<Buffer>::setClock(Clock clock) {
  g_clock.store(clock);
}

template <class Buffer>
AClient<Buffer>::AClient(const std::string& name)
    : client<Buffer>(name), m_processor(new ASIO::Processor("asio")) {
  m_processor->start();
  m_processor->wait4Run();
}

template <class Buffer> AClient<Buffer>::~AClient() {
  m_processor->stop(true);
}

template <class Buffer> AClient<Buffer>* AClient<Buffer>::create(const std::string& name) {
  Utils::LockGuard<Utils::Mutex> lock(g_createLock);
  // The name counts only when no client exists yet; later calls return the existing one.
  if (!g_client) g_client = new AClient(name);
  return g_client;
}

// Swaps the shared client and deletes neither; the previous one is handed to the caller.
template <class Buffer> AClient<Buffer>* AClient<Buffer>::install(AClient* client) {
  Utils::LockGuard<Utils::Mutex> lock(g_createLock);
  AClient* previous = g_client;
  g_client = client;
  return previous;
}

template <class Buffer> AClient<Buffer>* AClient<Buffer>::instance() {
  Utils::LockGuard<Utils::Mutex> lock(g_createLock);
  return g_client;
}

template <class Buffer> bool AClient<Buffer>::connect() {
  // Set before the outcome is known, so isIdle counts from the last attempt, failed or not.
  m_connectTime = monotonicNowNs();
  Utils::LockGuard<Utils::Mutex> lock(this->m_lock);
  this->m_connected = this->init_shm();
  return this->m_connected;
}

template <class Buffer> void AClient<Buffer>::disconnect() {
  // No picture is exchanged (onCapturedVideoFrame keeps every frame), so no
  // exchange can be in progress here.
  Utils::LockGuard<Utils::Mutex> lock(this->m_lock);
  this->locked_close();
}

template <class Buffer>
void AClient<Buffer>::setEffect(uint32_t effect, const std::string& path, int32_t parameter) {
  m_effect = effect;
  Utils::LockGuard<Utils::Mutex> lock(this->m_lock);
  ExchangeBuffer* a = this->m_area;
  if (!a) return;
  a->effect = effect;
  // A path over 255 characters leaves the field empty; the effect is still written.
  a->setBackgroundPath(path.c_str());
  a->settings_filled = 1;
  // Keeps the low byte: 300 becomes 44 and -1 becomes 255.
  a->effect_param = static_cast<uint8_t>(parameter & 0xFF);
}

template <class Buffer> bool AClient<Buffer>::isIdle(int64_t seconds) const {
  // Whole seconds, rounded down: after 2.9 s isIdle(3) is still false.
  return (monotonicNowNs() - m_connectTime) / 1000000000 >= seconds;
}

template <class Buffer> bool AClient<Buffer>::onCapturedVideoFrame(const void*, size_t) {
  return false;
}

// The template bodies live in this source file, so another buffer type needs its own lines here to
// link.
template class client<webrtc::VideoFrameBuffer>;
template class AClient<webrtc::VideoFrameBuffer>;

} // namespace ipc
