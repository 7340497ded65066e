#pragma once

// The data manager of test streams (type 1) bound to a session: besides
// forwarding and keeping the last few packets, it queues received packets for
// the user (at most 100; the oldest go first) and tells the session's
// listener about each. popData runs on the user's thread.

#include "DP/TestSDM.h"
#include "Utils/ThreadAnnotations.h"

#include <atomic>
#include <cstdint>
#include <deque>

namespace DP {

class SessionImpl;

class CTestSDM : public TestSDM {
public:
  static constexpr unsigned QUEUE_LIMIT = 100;

  CTestSDM(SessionImpl* session, BaseStream* stream);
  ~CTestSDM() override;

  void onStrmData(Packets::P2PStrmData* data) override;
  void onN0DataSend(Packets::P2PStrmData* data, bool isNew) override;

  // The oldest queued packet (the caller takes over its reference), or null.
  Packets::P2PStrmData* popData();
  // 0 when sent, 4 when this node is not the stream's origin.
  int sendData(const void* bytes, unsigned len);

  std::size_t queuedCount() const;

private:
  SessionImpl* m_session;
  mutable Utils::Mutex m_mutex;
  std::deque<Packets::P2PStrmData*> m_queue VX_GUARDED_BY(m_mutex);
  std::atomic<uint32_t> m_lastIdx{0};
};

} // namespace DP
