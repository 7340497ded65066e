#pragma once

// The one path from a data-distribution session to its listener. Each event
// is forwarded to the listener; a std::exception it throws is logged and
// kept from the layer. reset() detaches the listener safely while events may
// be in delivery on other threads: it returns only after every delivery that
// had already read the listener has finished, then tells the listener that
// no event follows. An event raised while there is no listener is dropped at
// once (nothing is queued, and the raising thread is not held up).

#include "Exception/RefObj.h"

#include <atomic>
#include <cstdint>

namespace Utils {
class EString;
}

namespace DP {

class Data;
class IEventListener;

class EventMgr {
public:
  EventMgr();
  virtual ~EventMgr();
  EventMgr(const EventMgr&) = delete;
  EventMgr& operator=(const EventMgr&) = delete;

  // The session's start.
  void setListener(IEventListener* listener) { m_listener.store(listener); }
  IEventListener* listener() const { return m_listener.load(); }
  // Detaches the listener, waits for deliveries in progress, then calls its
  // detstroyEventListener(). Must not run inside a listener call.
  void reset();
  // Event calls currently between their start and their end.
  int32_t inDelivery() const { return m_inDelivery.load(); }
  // Events dropped for want of a listener.
  uint64_t dropped() const { return m_dropped.load(std::memory_order_relaxed); }

  void onSrvConnectionChanged(unsigned state);
  void onCnfJoined(unsigned cnfId);
  void onCnfKicked(unsigned cnfId);
  void onCnfDeclined(const char* name, const char* reason);
  void onAddNewNode(unsigned did, unsigned cnfId);
  void onGetNodeInfo(unsigned did, unsigned cnfId);
  void onNodeLeave(unsigned did, unsigned cnfId);
  void onNodeData(unsigned senderDid, RefObj::Ptr<DP::Data>& data);
  void onDCNodeData(const Utils::EString& senderName, const void* data, unsigned size);
  void onStrmStarted(unsigned cnfId, unsigned strmId);
  void onStrmJoined(unsigned cnfId, unsigned strmId);
  void onStrmData(unsigned cnfId, unsigned strmId);
  void onStrmRData(unsigned cnfId, unsigned strmId);
  void onStrmStoped(unsigned cnfId, unsigned strmId);
  void onStrmDeclined(unsigned cnfId, const char* name, const char* reason);

private:
  template <class Fn> void deliver(Fn&& fn);

  std::atomic<IEventListener*> m_listener;
  std::atomic<int32_t> m_inDelivery;
  std::atomic<uint64_t> m_dropped;
};

} // namespace DP
