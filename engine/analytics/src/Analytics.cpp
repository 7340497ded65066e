/*
 * Queues analytics events and hands them to the providers, either in timer runs of up to 10 events
 * or in one go. post adds to the queue and starts the timer if it is idle; a run sorts the events
 * by target, passes them on and starts the timer again while events remain. initialize creates the
 * providers and the timer, so events posted earlier wait in the queue until then. The timer's
 * handler takes the owner lock before the dispatcher's lock, and other code must not take them in
 * the opposite order.
 */
#include "Analytics.h"
#include "Utils/ThreadAnnotations.h"

#include "GaProvider.h"
#include "QzvProvider.h"

#include "Log/Log.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <condition_variable>
#include <list>
#include <thread>

namespace tvrq {
namespace Analytics {

// The dispatch timer, and who its handler may call: cleared (waiting for a
// handler that runs) before the dispatcher goes.
struct Dispatcher::Timer {
  explicit Timer(boost::asio::io_context& io) : timer(io) {}
  boost::asio::steady_timer timer;
  Utils::Mutex ownerMutex;
  Dispatcher* owner VX_GUARDED_BY(ownerMutex) = nullptr;
};

Dispatcher::Dispatcher() = default;

Dispatcher::~Dispatcher() {
  if (!closed) close();
  // The pointer is copied under the dispatcher's lock, which is released before the owner lock is
  // taken. Holding both here could deadlock with a handler that already has the owner lock.
  std::shared_ptr<Timer> t;
  {
    Utils::LockGuard<Utils::Mutex> l(lock);
    t = timer;
  }
  if (t) {
    Utils::LockGuard<Utils::Mutex> l(t->ownerMutex);
    t->owner = nullptr;
  }
}

// Read when the timer is next started; a wait already running keeps its old length.
void Dispatcher::setTimerPeriod(std::chrono::milliseconds p) {
  Utils::LockGuard<Utils::Mutex> l(lock);
  period = p;
}

void Dispatcher::setQueueLimit(size_t events) {
  Utils::LockGuard<Utils::Mutex> l(lock);
  // Zero becomes 1, because with a limit of 0 post would find an empty queue full and take its
  // front element.
  queueLimit = events ? events : 1;
}

void Dispatcher::setCloseWait(std::chrono::milliseconds wait) {
  Utils::LockGuard<Utils::Mutex> l(lock);
  closeWait = wait;
}

// Kept for providers installed later as well as passed to the present ones.
void Dispatcher::setRequestTimeout(int seconds) {
  Utils::LockGuard<Utils::Mutex> l(lock);
  requestTimeout = seconds;
  for (auto& p : providers)
    p.second->setRequestTimeout(seconds);
}

bool Dispatcher::initialize(boost::asio::io_context& ioContext, const ConfigParameters& config) {
  std::shared_ptr<Timer> previous;
  const bool ok = installConfiguration(ioContext, config, previous);
  // The old timer's handler may be waiting for the lock: let go of it
  // first, then detach it.
  if (previous) {
    Utils::LockGuard<Utils::Mutex> o(previous->ownerMutex);
    previous->owner = nullptr;
  }
  return ok;
}

bool Dispatcher::installConfiguration(boost::asio::io_context& ioContext,
                                      const ConfigParameters& config,
                                      std::shared_ptr<Timer>& previous) {
  // Owned before the dispatcher's lock is taken: a timer's handler takes
  // the owner lock first and the dispatcher's inside it, never the other
  // way round.
  std::shared_ptr<Timer> fresh = std::make_shared<Timer>(ioContext);
  {
    Utils::LockGuard<Utils::Mutex> o(fresh->ownerMutex);
    fresh->owner = this;
  }
  Utils::LockGuard<Utils::Mutex> l(lock);
  closed = false;
  io = &ioContext;
  // An entry for AllProviders names no collector and is skipped. A provider gets the stored
  // timeout and context before it is installed, so setContext may be called before initialize.
  for (const auto& entry : config) {
    boost::shared_ptr<ProviderBase> p;
    if (entry.first == Qzv)
      p.reset(new QzvProvider(ioContext));
    else if (entry.first == Ga)
      p.reset(new GaProvider(ioContext));
    else
      continue;
    if (!p->configure(entry.second)) return false;
    p->setRequestTimeout(requestTimeout);
    p->setContext(context);
    providers[entry.first] = p;
  }
  // Cancelling does not stop a handler that is already due to run, so the old timer is also handed
  // back for its owner to be cleared.
  if (timer) timer->timer.cancel();
  previous = timer;
  timer = fresh;
  engageTimer();
  return true;
}

void Dispatcher::setContext(const EventContext& ctx) {
  Utils::LockGuard<Utils::Mutex> l(lock);
  context = ctx;
  for (auto& p : providers)
    p.second->setContext(ctx);
}

void Dispatcher::post(ProviderType target, const Event& event, Callbacks callbacks) {
  Utils::LockGuard<Utils::Mutex> l(lock);
  if (queue.size() >= queueLimit) {
    // The oldest goes, and hears that it went.
    reportDropped(queue.front().callbacks);
    queue.pop_front();
    ++droppedOverflow;
    VXLOG(Log::WRN, "[analytics][dispatch] queue full: oldest event dropped (%llu dropped so far)",
          static_cast<unsigned long long>(droppedOverflow));
  }
  queue.push_back(Entry{target, event, std::move(callbacks)});
  // The timer is idle after a run that emptied the queue. Before initialize there is none, and the
  // event just waits.
  if (!timerEngaged && timer) engageTimer();
}

// Goes past the queue and the timer. With AllProviders each provider is given the same callbacks,
// so one event can be answered more than once.
void Dispatcher::send(ProviderType target, const Event& event, Callbacks callbacks) {
  Utils::LockGuard<Utils::Mutex> l(lock);
  for (auto& p : providers)
    if (target == AllProviders || p.first == target) p.second->post(event, callbacks);
}

void Dispatcher::sendAll() {
  VXLOG(Log::DBG, "[analytics][dispatch] sendAll");
  dispatchQueue(true);
}

bool Dispatcher::close() {
  std::vector<boost::shared_ptr<ProviderBase>> all;
  std::chrono::milliseconds wait;
  {
    Utils::LockGuard<Utils::Mutex> l(lock);
    VXLOG(Log::DBG, "[analytics][dispatch] cancel all requests and close");
    if (timer) timer->timer.cancel();
    timerEngaged = false;
    for (auto& p : providers)
      all.push_back(p.second);
    wait = closeWait;
  }
  // What sendAll started may still be on its way: wait for it, bounded,
  // without the lock (their answers need none) and never on the I/O thread
  // that must deliver them.
  if (io && !io->get_executor().running_in_this_thread()) {
    // One deadline covers both waits: with the default 2000 ms, requests that take 1500 ms leave
    // 500 ms for the marker.
    const auto until = std::chrono::steady_clock::now() + wait;
    auto pending = [&] {
      size_t n = 0;
      for (auto& p : all)
        n += p->registeredRequests();
      return n;
    };
    while (pending() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // An answer leaves the register just before its callback runs on the
    // I/O thread: what is posted now runs after that callback.
    struct Marker {
      Utils::Mutex m;
      Utils::ConditionVariable cv;
      bool ran = false;
    };
    // Shared with the posted handler, which may run after the wait has timed out and this function
    // has returned.
    auto marker = std::make_shared<Marker>();
    boost::asio::post(*io, [marker] {
      Utils::LockGuard<Utils::Mutex> g(marker->m);
      marker->ran = true;
      marker->cv.notify_all();
    });
    Utils::UniqueLock<Utils::Mutex> g(marker->m);
    marker->cv.wait_until(g, until, [&] { return marker->ran; });
  }
  Utils::LockGuard<Utils::Mutex> l(lock);
  for (auto& p : all)
    p->cancelAll();
  // Keeps onTimer from starting the timer again, and the destructor from closing twice.
  closed = true;
  return true;
}

std::string Dispatcher::getAttribute(ProviderType type, EventType attribute) {
  Utils::LockGuard<Utils::Mutex> l(lock);
  const auto it = providers.find(type);
  return it == providers.end() ? std::string() : it->second->getAttribute(attribute);
}

size_t Dispatcher::queued() {
  Utils::LockGuard<Utils::Mutex> l(lock);
  return queue.size();
}

boost::shared_ptr<ProviderBase> Dispatcher::provider(ProviderType type) {
  Utils::LockGuard<Utils::Mutex> l(lock);
  const auto it = providers.find(type);
  return it == providers.end() ? boost::shared_ptr<ProviderBase>() : it->second;
}

// Posted rather than called, because post and dispatchQueue hold the lock here and a callback that
// used the dispatcher would run into it. The callbacks are copied since the queue entry they come
// from is about to be removed.
void Dispatcher::reportDropped(const Callbacks& callbacks) {
  if (!callbacks.onResult || !io) return;
  boost::shared_ptr<web::string_entity> failed = web::errorEntity(600);
  const Callbacks cb = callbacks;
  boost::asio::post(*io, [cb, failed] { cb.onResult(failed); });
}

void Dispatcher::engageTimer() {
  timer->timer.cancel();
  const auto now = boost::asio::steady_timer::clock_type::now();
  const auto latest = boost::asio::steady_timer::clock_type::time_point::max();
  // Compared by subtraction, since now + period could run past the end of the clock's range.
  timer->timer.expires_at(latest - now < period ? latest : now + period);
  // The handler keeps the Timer alive, not the dispatcher, so it can still lock ownerMutex and
  // find the owner gone.
  std::shared_ptr<Timer> t = timer;
  timer->timer.async_wait([t](const boost::system::error_code& ec) {
    if (ec == boost::asio::error::operation_aborted) return;
    Utils::LockGuard<Utils::Mutex> o(t->ownerMutex);
    if (t->owner) t->owner->onTimer();
  });
  timerEngaged = true;
  VXLOG(Log::DBG, "[analytics][dispatch] timer will start in %llds",
        static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(period).count()));
}

// With 25 events queued, runs take 10, 10 and 5: the first two start the timer again, the third
// leaves it idle until the next post. The lock is free between the two steps, so closed is checked
// here.
void Dispatcher::onTimer() {
  if (dispatchQueue(false)) return;
  Utils::LockGuard<Utils::Mutex> l(lock);
  if (timer && !closed) engageTimer();
}

bool Dispatcher::dispatchQueue(bool all) {
  Utils::LockGuard<Utils::Mutex> l(lock);
  VXLOG(Log::DBG, "[analytics][dispatch] all = %d", all ? 1 : 0);
  std::map<ProviderType, EventList> groups;
  size_t taken = 0;
  while (!queue.empty() && (all || taken < 10)) {
    Entry& e = queue.front();
    // Events for one target keep their order; those for different targets may change places, as
    // the groups are visited by target.
    groups[e.target].emplace_back(std::move(e.event), std::move(e.callbacks));
    queue.pop_front();
    ++taken;
  }
  for (auto& g : groups) {
    bool reached = false;
    for (auto& p : providers) {
      if (g.first != AllProviders && p.first != g.first) continue;
      reached = true;
      // A single event goes through post even where batches are supported. The group is passed on
      // without being moved from, since with AllProviders the next provider needs it too.
      if (p.second->supportBatch() && g.second.size() > 1)
        p.second->postBatch(g.second);
      else
        for (const auto& e : g.second)
          p.second->post(e.first, e.second);
    }
    // No collector for the target: the events leave unsent, and say so.
    if (!reached)
      for (const auto& e : g.second)
        reportDropped(e.second);
  }
  VXLOG(Log::DBG, "[analytics][dispatch] processed events = %d (remain = %d)",
        static_cast<int>(taken), static_cast<int>(queue.size()));
  timerEngaged = false;
  return queue.empty();
}

} // namespace Analytics
} // namespace tvrq
