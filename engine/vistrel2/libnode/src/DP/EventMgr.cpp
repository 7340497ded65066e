/*
 * Passes session events to a single listener, on the thread that raises them, and makes it
 * possible to remove that listener while other threads are delivering. Each event method wraps its
 * arguments in a lambda for deliver(), which counts the call while it runs. reset() takes the
 * listener away, waits until that count is 0 and then destroys it. Events that find no listener
 * are dropped and counted.
 */
#include "DP/EventMgr.h"

#include "DP/IEventListener.h"
#include "DP/NetworkManager.h"
#include "Log/Log.h"

#include <chrono>
#include <exception>
#include <thread>

namespace DP {

IEventListener::~IEventListener() = default;

void IEventListener::detstroyEventListener() {
  // The listener must therefore come from new, and nobody may touch it after this call.
  delete this;
}

NetworkManager::~NetworkManager() = default;

namespace {
// How often reset() looks again at deliveries still in progress.
constexpr std::chrono::milliseconds kResetPoll(25);
} // namespace

EventMgr::EventMgr() : m_listener(nullptr), m_inDelivery(0), m_dropped(0) {
  VXLOG(Log::MA1, "EventMgr::EventMgr()");
}

EventMgr::~EventMgr() {
  VXLOG(Log::MA1, "EventMgr::~EventMgr()");
}

template <class Fn> void EventMgr::deliver(Fn&& fn) {
  // Counted before the listener is read, so that reset() (which clears the
  // listener first, then waits for the count) never misses this delivery.
  m_inDelivery.fetch_add(1);
  // Relies on the default sequentially consistent order: with a weaker one, this thread could
  // still see the listener while reset() sees a count of 0.
  IEventListener* l = m_listener.load();
  if (!l) {
    m_inDelivery.fetch_sub(1);
    m_dropped.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  try {
    fn(l);
  } catch (const std::exception& e) {
    // The exception ends here, so the code that raised the event carries on, and the count is
    // lowered below as after a normal return.
    VXLOG(Log::FLT, "Exception in DP event listener: %s", e.what());
  } catch (...) {
    // Other exceptions go on to the caller. Without this step the count would stay raised and
    // reset() would wait forever.
    m_inDelivery.fetch_sub(1);
    throw;
  }
  m_inDelivery.fetch_sub(1);
}

void EventMgr::reset() {
  // The exchange gives the pointer to one caller only, so two resets cannot destroy the listener
  // twice.
  IEventListener* l = m_listener.exchange(nullptr);
  // Must not be reached from inside a listener's callback, whose own delivery would keep the count
  // above 0.
  while (m_inDelivery.load() != 0)
    std::this_thread::sleep_for(kResetPoll);
  if (l) l->detstroyEventListener();
}

void EventMgr::onSrvConnectionChanged(unsigned state) {
  // Capturing by reference is enough, as deliver() calls the lambda before it returns.
  deliver([&](IEventListener* l) { l->onSrvConnectionChanged(state); });
}
void EventMgr::onCnfJoined(unsigned cnfId) {
  deliver([&](IEventListener* l) { l->onCnfJoined(cnfId); });
}
void EventMgr::onCnfKicked(unsigned cnfId) {
  deliver([&](IEventListener* l) { l->onCnfKicked(cnfId); });
}
void EventMgr::onCnfDeclined(const char* name, const char* reason) {
  deliver([&](IEventListener* l) { l->onCnfDeclined(name, reason); });
}
void EventMgr::onAddNewNode(unsigned did, unsigned cnfId) {
  deliver([&](IEventListener* l) { l->onAddNewNode(did, cnfId); });
}
void EventMgr::onGetNodeInfo(unsigned did, unsigned cnfId) {
  deliver([&](IEventListener* l) { l->onGetNodeInfo(did, cnfId); });
}
void EventMgr::onNodeLeave(unsigned did, unsigned cnfId) {
  deliver([&](IEventListener* l) { l->onNodeLeave(did, cnfId); });
}
void EventMgr::onNodeData(unsigned senderDid, RefObj::Ptr<DP::Data>& data) {
  deliver([&](IEventListener* l) { l->onNodeData(senderDid, data); });
}
// The bytes are passed as a bare pointer, so a listener that wants to keep them must copy them.
void EventMgr::onDCNodeData(const Utils::EString& senderName, const void* data, unsigned size) {
  deliver([&](IEventListener* l) { l->onDCNodeData(senderName, data, size); });
}
void EventMgr::onStrmStarted(unsigned cnfId, unsigned strmId) {
  deliver([&](IEventListener* l) { l->onStrmStarted(cnfId, strmId); });
}
void EventMgr::onStrmJoined(unsigned cnfId, unsigned strmId) {
  deliver([&](IEventListener* l) { l->onStrmJoined(cnfId, strmId); });
}
// Carries ids only; the listener has to fetch the data itself.
void EventMgr::onStrmData(unsigned cnfId, unsigned strmId) {
  deliver([&](IEventListener* l) { l->onStrmData(cnfId, strmId); });
}
void EventMgr::onStrmRData(unsigned cnfId, unsigned strmId) {
  deliver([&](IEventListener* l) { l->onStrmRData(cnfId, strmId); });
}
void EventMgr::onStrmStoped(unsigned cnfId, unsigned strmId) {
  deliver([&](IEventListener* l) { l->onStrmStoped(cnfId, strmId); });
}
void EventMgr::onStrmDeclined(unsigned cnfId, const char* name, const char* reason) {
  deliver([&](IEventListener* l) { l->onStrmDeclined(cnfId, name, reason); });
}

} // namespace DP
