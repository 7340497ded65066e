#pragma once

// Data manager of test streams (type 1): forwards every packet to the
// subscribers and keeps the last few for peers that subscribe later.

#include "DP/AbstractSDM.h"

#include <deque>

namespace DP {

class TestSDM : public AbstractSDM {
public:
  static constexpr unsigned KEEP_LIMIT = 5;

  explicit TestSDM(BaseStream* stream);
  ~TestSDM() override;

  void onStrmData(Packets::P2PStrmData* data) override;
  void onNewSubscriber(StreamSubscriber* subscriber, unsigned fromIdx) override;
  void fixUpSubscribedPacket(Packets::P2PStrmSubscribed* packet) override;
  void onDataAck(StreamSubscriber* subscriber, Packets::P2PStrmDataAck* ack) override;

  std::size_t keptCount() const { return m_kept.size(); }
  const std::deque<Packets::P2PStrmData*>& kept() const { return m_kept; }

protected:
  // Keeps the packet with a reference of its own, dropping the oldest beyond the limit.
  void keep(Packets::P2PStrmData* data);

private:
  std::deque<Packets::P2PStrmData*> m_kept;
};

} // namespace DP
