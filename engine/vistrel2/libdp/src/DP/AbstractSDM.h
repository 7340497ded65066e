#pragma once

// The stream data manager (SDM) of a DP stream decides what the node keeps of
// the stream's data, what a newly subscribed peer receives first and how data
// goes to each subscriber. AbstractSDM supplies the defaults; StreamSubscriber
// is one peer that subscribed to the stream on a direct link.

#include "DP/P2PPackets.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <string>

namespace ASIO {
class IOStream;
}

namespace DP {

class BaseStream;

class StreamSubscriber {
public:
  StreamSubscriber(ASIO::IOStream* link, uint32_t version);
  virtual ~StreamSubscriber();
  StreamSubscriber(const StreamSubscriber&) = delete;
  StreamSubscriber& operator=(const StreamSubscriber&) = delete;

  // Queues the packet on the writer with one more reference (the caller keeps its own).
  void send(Packets::BasePacket* packet);
  bool isSendQueueEmpty() const;

  // The high-level stream of the peer's link, and a hold on the link itself.
  ASIO::IOStream* writer;
  boost::shared_ptr<ASIO::IOStream> connection;
  // The peer protocol's version word (from its hello or welcome).
  uint32_t version;
  // Index of the last data packet sent to the peer.
  uint32_t lastIdx = 0;
  // False while the link's queue holds data the peer has not taken yet.
  bool ready = true;

  // Live subscribers in the process.
  static std::atomic<int32_t> s_count;
};

class AbstractSDM {
public:
  explicit AbstractSDM(BaseStream* stream);
  virtual ~AbstractSDM();
  AbstractSDM(const AbstractSDM&) = delete;
  AbstractSDM& operator=(const AbstractSDM&) = delete;

  virtual StreamSubscriber* createSubscriber(ASIO::IOStream* link, unsigned version);
  // Data of this node's own stream about to be sent.
  virtual void onN0DataSend(Packets::P2PStrmData* data, bool isNew);
  // True when the packet went out to the subscriber.
  virtual bool sendBrodcastDataTo(StreamSubscriber* subscriber, Packets::P2PStrmData* data);
  virtual void onIgnorePacket(Packets::P2PStrmData* data, unsigned lastIdx);
  virtual void onDataLost(unsigned lastIdx, unsigned newIdx);
  virtual void onAllBuffersWriten(StreamSubscriber* subscriber);
  virtual void fixUpSubscribedPacket(Packets::P2PStrmSubscribed* packet) = 0;
  virtual void onNewSubscriber(StreamSubscriber* subscriber, unsigned lastIdx) = 0;
  virtual void onStrmZeroData(Packets::P2PStrmData* data);
  virtual void onStrmData(Packets::P2PStrmData* data) = 0;
  virtual void fixUpStatPacket(StreamSubscriber* subscriber, Packets::P2PStrmStat* stat);
  virtual void onSeederStat(Packets::P2PStrmStat* stat);
  virtual void onDataAck(StreamSubscriber* subscriber, Packets::P2PStrmDataAck* ack) = 0;
  virtual void onUnsubscribe(StreamSubscriber* subscriber);
  // Deletes the manager.
  virtual void destroySDM();
  virtual void dbgInfo(std::string& out);

  BaseStream* stream() const { return m_stream; }

protected:
  BaseStream* m_stream;
};

} // namespace DP
