#pragma once

// The analytics dispatcher: one provider per collector, an event context
// that every provider adds to every event, and a queue that a timer on the
// application's I/O service sends in small batches. It has no thread of its
// own.

#include "IProvider.h"
#include "Utils/ThreadAnnotations.h"

#include <boost/shared_ptr.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tvrq {
namespace Analytics {

enum ProviderType : int32_t { Qzv = 0, Ga = 1, AllProviders = 2 };

class Dispatcher {
public:
  typedef std::map<ProviderType, ProviderBase::ConfigParameters> ConfigParameters;

  Dispatcher();
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  bool initialize(boost::asio::io_context& io, const ConfigParameters& config);
  void setContext(const EventContext& ctx);
  // Queues the event for the next timer run; never waits on the network.
  void post(ProviderType target, const Event& event, Callbacks callbacks);
  // Sends at once through the target's providers (every one for 2).
  void send(ProviderType target, const Event& event, Callbacks callbacks);
  // Sends the whole queue now.
  void sendAll();
  // Waits (bounded, never on the I/O thread) for the requests under way,
  // then cancels what is left and stops the timer.
  bool close();
  std::string getAttribute(ProviderType type, EventType attribute);

  // Settings. The timer's period (30 s); the queue's bound: when full, the
  // oldest event is dropped and told so; how long close waits.
  void setTimerPeriod(std::chrono::milliseconds period);
  void setQueueLimit(size_t events);
  void setCloseWait(std::chrono::milliseconds wait);
  // Seconds without progress before a provider's request fails.
  void setRequestTimeout(int seconds);

  // For tests and diagnostics.
  size_t queued();
  boost::shared_ptr<ProviderBase> provider(ProviderType type);

private:
  struct Entry {
    ProviderType target;
    Event event;
    Callbacks callbacks;
  };
  struct Timer;

  // Takes the lock itself and installs the providers and a new timer; the
  // one it replaces comes back in `previous`, to be detached after the lock.
  bool installConfiguration(boost::asio::io_context& io, const ConfigParameters& config,
                            std::shared_ptr<Timer>& previous) VX_EXCLUDES(lock);
  void engageTimer() VX_REQUIRES(lock);
  bool dispatchQueue(bool all);
  void onTimer();
  // Tells an event that leaves without being sent (on the I/O thread).
  void reportDropped(const Callbacks& callbacks);

  Utils::Mutex lock;
  std::map<ProviderType, boost::shared_ptr<ProviderBase>> providers VX_GUARDED_BY(lock);
  EventContext context VX_GUARDED_BY(lock);
  std::deque<Entry> queue VX_GUARDED_BY(lock);
  std::shared_ptr<Timer> timer VX_GUARDED_BY(lock);
  bool timerEngaged VX_GUARDED_BY(lock) = false;
  bool closed VX_GUARDED_BY(lock) = false;
  std::chrono::milliseconds period VX_GUARDED_BY(lock){30000};
  size_t queueLimit VX_GUARDED_BY(lock) = 100000;
  uint64_t droppedOverflow VX_GUARDED_BY(lock) = 0;
  std::chrono::milliseconds closeWait VX_GUARDED_BY(lock){2000};
  int requestTimeout VX_GUARDED_BY(lock) = 80;
  boost::asio::io_context* io = nullptr;
};

} // namespace Analytics
} // namespace tvrq
