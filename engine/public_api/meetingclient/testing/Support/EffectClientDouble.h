#pragma once

// A background-effect client whose connection can succeed: the product's
// client with the add-on's shared area replaced by one of the test's own
// (the product's opening is switched off), and the pictures it is handed
// recorded. Installed as the process-wide client for the lifetime of the
// object, the one it replaced put back afterwards.

#include "ipc/client/client.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace mctest {

class EffectClientDouble : public ipc::AClient<webrtc::VideoFrameBuffer> {
public:
  using Base = ipc::AClient<webrtc::VideoFrameBuffer>;

  struct Seen {
    const void* frame;
    size_t size;
  };

  explicit EffectClientDouble(const std::string& name = "effects-test")
      : Base(name), m_ownArea(new ipc::ExchangeBuffer()), m_replaced(Base::install(this)) {}
  ~EffectClientDouble() override { Base::install(m_replaced); }

  // connect() answers as asked; on success the area is the test's own.
  bool connect() override {
    Base::connect(); // stamps the time (and fails: the area is switched off)
    ++connects;
    Utils::LockGuard<Utils::Mutex> lock(m_lock);
    if (failWith.load() != 0) {
      m_lastError = failWith.load();
      m_connected = false;
      return false;
    }
    m_lastError = 0;
    m_area = m_ownArea.get();
    m_connected = true;
    return true;
  }
  void disconnect() override {
    ++disconnects;
    Base::disconnect();
  }
  bool onCapturedVideoFrame(const void* frame, size_t size) override {
    if (onFrame) onFrame();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_seen.push_back({frame, size});
    return replace.load();
  }
  std::vector<Seen> seen() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_seen;
  }
  const ipc::ExchangeBuffer& ownArea() const { return *m_ownArea; }

  std::atomic<uint32_t> failWith{0};
  std::atomic<bool> replace{false};
  std::atomic<int> connects{0}, disconnects{0};
  // Runs inside each picture's hand-over (set before pictures flow).
  std::function<void()> onFrame;

private:
  std::unique_ptr<ipc::ExchangeBuffer> m_ownArea;
  Base* m_replaced;
  mutable std::mutex m_mutex;
  std::vector<Seen> m_seen;
};

} // namespace mctest
