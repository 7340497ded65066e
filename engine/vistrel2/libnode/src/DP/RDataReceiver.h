#pragma once

// The reliable-data manager of a stream on its origin: accepts each sender's
// packets strictly in index order, acknowledges what it keeps (and old
// packets it already kept) when the sender asks, and queues the accepted
// packets for the user. A packet that arrives after a gap is neither kept nor
// acknowledged: acknowledging it would acknowledge the missing ones too, and
// the sender would drop them. Runs on the session's event loop, except
// popPacket (the user's thread).

#include "DP/RDataBuffer.h"
#include "DP/RDataManager.h"
#include "Utils/ThreadAnnotations.h"

#include <cstdint>
#include <deque>
#include <map>
#include <string>

namespace ASIO {
class IOStream;
}

namespace DP {

class SessionImpl;
class Stream;

class RDataReceiver : public RDataManager {
public:
  explicit RDataReceiver(Stream* stream);
  ~RDataReceiver() override;

  void onNewDataReceived(Packets::P2PStrmRData* packet, ASIO::IOStream* from) override;
  void dbgInfo(std::string& out) override;

  // The oldest accepted packet (the caller takes over its reference), null
  // when none is queued. Any thread.
  Packets::P2PStrmRData* popPacket();

  unsigned queuedCount() const;
  // The index expected next from a sender (1 for an unknown sender).
  uint32_t expectedIndex(unsigned senderDid) const;

private:
  SessionImpl* m_session;
  Stream* m_stream;
  std::deque<Packets::P2PStrmRData*> m_queue VX_GUARDED_BY(m_mutex);
  mutable Utils::Mutex m_mutex;
  std::map<unsigned, RDataIndex> m_expected;
};

} // namespace DP
