#pragma once

// One network path of an RTP transport (a UDP socket pair, a gateway
// WebSocket, a direct socket). Its type is both its kind and its priority:
// the higher established channel wins the transport's election.

#include "Exception/RefObj.h"

#include <atomic>

namespace kvx {
namespace MTE {

class ARTPChannel : public RefObj {
public:
  enum Status { DOWN = 0, PENDING = 1, ESTABLISHED = 2 };
  // Channel types (priorities).
  enum Type : unsigned {
    TypeUDP = 80000,
    TypeDirectGW = 40000,
    TypeProxyGW = 20000,
    TypeLAN = 80000,
    TypeSTUN = 60000,
  };

  ARTPChannel(unsigned type, const char* name) : m_type(type), m_name(name) {}
  ~ARTPChannel() override;

  // True when this channel should replace `candidate` in an election.
  virtual bool compareActiveChannelCandidate(ARTPChannel* candidate);
  // Whether this channel must run while `active` is elected.
  virtual bool isNeedStartForSelectedActiveChannel(ARTPChannel* active);
  // startIndex: channels started before this one in the same election.
  virtual void start(int startIndex);
  virtual void stop();
  // Every transport tick while started.
  virtual void onTimer() {}
  virtual void close();
  virtual void activate();
  virtual void deactivate();
  // Media from the media library's threads.
  virtual bool webrtc_sendRTP(const void* data, unsigned length) = 0;
  virtual bool webrtc_sendRTCP(const void* data, unsigned length) = 0;
  // From the transport's own thread (pings).
  virtual bool sendRTP(const void* data, unsigned length) = 0;
  virtual bool sendRTCP(const void* data, unsigned length) = 0;

  unsigned type() const { return m_type; }
  const char* name() const { return m_name; }
  bool isStarted() const { return m_started.load(std::memory_order_relaxed); }
  bool isActive() const { return m_active.load(std::memory_order_relaxed); }
  Status status() const { return m_status.load(std::memory_order_relaxed); }
  static const char* statusName(Status s);

protected:
  void storeStatus(Status s) { m_status.store(s, std::memory_order_relaxed); }

private:
  const unsigned m_type;
  std::atomic<bool> m_started{false};
  std::atomic<bool> m_active{false};
  std::atomic<Status> m_status{DOWN};
  const char* const m_name;
};

} // namespace MTE
} // namespace kvx
