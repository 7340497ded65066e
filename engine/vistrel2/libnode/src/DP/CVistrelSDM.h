#pragma once

// The screen-data manager of type-2 streams bound to a session: it numbers
// the data this node originates, takes the stream's share of the session's
// upload budget (14 units for the own stream, 1 per subscriber served), tells
// the session's listener about received data, and builds the packets the
// screen-sharing engine puts on its own stream.

#include "DP/VistrelSDM.h"

#include <atomic>
#include <cstdint>

namespace DP {

class SessionImpl;
class Stream;

class CVistrelSDM : public VistrelSDM {
public:
  static constexpr int32_t OWN_STREAM_UNITS = 14;
  static constexpr int32_t SUBSCRIBER_UNITS = 1;

  CVistrelSDM(SessionImpl* session, BaseStream* stream);
  ~CVistrelSDM() override;

  void onN0DataSend(Packets::P2PStrmData* data, bool isNew) override;
  void onNewSubscriber(StreamSubscriber* subscriber, unsigned lastIdx) override;
  void onStrmData(Packets::P2PStrmData* data) override;
  void onUnsubscribe(StreamSubscriber* subscriber) override;

  // A packet of the own stream with conference id, stream id, kind and a copy
  // of data (when given); null (and a PNC line) on another node's stream.
  Packets::P2PStrmData* newDataPacket(unsigned size, unsigned kind, const void* data);
  void putMeta(const void* record, unsigned size);
  void putRaw(const void* data, unsigned size);
  void putSingleRaw(const void* data, unsigned size, unsigned value);
  void setCursors(const void* data, unsigned size);
  // Sends a packet made elsewhere (the blocks writer's); takes over the
  // caller's reference.
  void putPacket(Packets::P2PStrmData* packet);

  uint32_t seqCounter() const { return m_seq.load(); }
  bool isOwnStream() const { return m_own; }
  SessionImpl* session() const { return m_session; }

private:
  void send(Packets::P2PStrmData* packet);

  SessionImpl* m_session;
  std::atomic<uint32_t> m_seq{0};
  bool m_own;
};

} // namespace DP
