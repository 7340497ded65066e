#pragma once

// One DP stream as this node sees it: the peers that receive it from this
// node over direct links (subscribers), its own seeder and the quality of
// that link, its place in the distribution tree (level and delay), and the
// two data managers that keep and forward its payload. The session's stream
// class derives from it and supplies the server and seeder links. Runs on the
// session's event-loop thread; readers of the stream node map on other
// threads take the shared mutex in shared mode.

#include "DP/P2PPackets.h"
#include "DP/SNMEntry.h"
#include "DP/StrmNodeMap.h"
#include "Exception/RefObj.h"
#include "Utils/ThreadAnnotations.h"

#include <boost/thread/shared_mutex.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

namespace ASIO {
class IOStream;
}

namespace DP {

namespace Packets {
class StrmInfo;
class StrmJoined;
} // namespace Packets

class AbstractSDM;
class BaseNode;
class BaseStream;
class RDataManager;
class StreamSubscriber;

// What a stream needs of the protocol of a subscriber's link; the peer
// protocol implements it. A link whose protocol does not is served with the
// current protocol version and is not told about its subscriptions.
class IStreamSubscriberLink {
public:
  // The stream accepted / dropped a subscriber on this link.
  virtual void onSubscribed(BaseStream* stream) = 0;
  virtual void onUnsubscribed(BaseStream* stream) = 0;
  // The version word the peer sent in its hello or welcome.
  virtual uint32_t peerProtocolVersion() const = 0;

protected:
  virtual ~IStreamSubscriberLink();
};

class BaseStream : public RefObj {
public:
  typedef uint64_t (*Clock)();
  typedef std::map<ASIO::IOStream*, StreamSubscriber*> SubscriberMap;

  static constexpr int32_t UNKNOWN_LEVEL = -1000000;
  static constexpr uint32_t UNKNOWN_DELAY = 1000000;
  // Round-trip samples of the seeder link averaged.
  static constexpr unsigned STAT_WINDOW = 5;
  // A changed average is announced at most this often (ms)...
  static constexpr uint32_t ANNOUNCE_INTERVAL_MS = 29999;
  // ...and only when it moved by more than 5 ms and 10 % of the mean.
  static constexpr uint32_t ANNOUNCE_MIN_DIFF_MS = 5;
  static constexpr uint32_t ANNOUNCE_MIN_DIFF_PERMILLE_X2 = 20;

  BaseStream(uint32_t cnfId, uint32_t strmId, uint32_t type, const char* name, BaseNode* origin);
  ~BaseStream() override;

  // Type 1: the test-stream manager, type 2: the screen manager; else none.
  virtual AbstractSDM* createSDM(unsigned type);
  virtual RDataManager* createRDM(unsigned type) = 0;
  // Both take over the caller's reference of the packet.
  virtual void send2Server(Packets::BasePacket* packet) = 0;
  virtual void send2Seeder(Packets::BasePacket* packet) = 0;
  virtual void onSNMEntry(SNMEntry& entry);
  virtual void onUnSubscribe(StreamSubscriber* subscriber);
  // Raises Exception when the type has no data manager.
  virtual void createDataManagers();
  virtual void onBadStat(int value);
  virtual void onGoodStat(int value);

  // A peer asks for the stream on link; false when it already has it.
  bool subscribe(ASIO::IOStream* link, unsigned fromIdx);
  void unSubscribe(ASIO::IOStream* link, bool notify);
  void unSubscribeAll();
  StreamSubscriber* subscriber(ASIO::IOStream* link) const;
  const SubscriberMap& subscribers() const { return m_subscribers; }
  unsigned subscriberCount() const { return static_cast<unsigned>(m_subscribers.size()); }
  // True when a subscriber can take data now (its link's queue has drained).
  bool isHaveActiveSubscribers() const;

  // This node's subscription was accepted by seeder.
  void onSubscribed(const Packets::P2PStrmSubscribed* packet, BaseNode* seeder);
  void onSeederConnectionUpdated(BaseNode* seeder, bool announce);
  // Round-trip report of the seeder (after each of its pings came back).
  void onStat(Packets::P2PStrmStat* stat, ASIO::IOStream* link);
  // A subscriber echoed our stream ping: report the round trip to it.
  void onPong(const Packets::P2PStrmPong* pong, ASIO::IOStream* link);

  // Sequence check, then the data manager.
  void onDataReceive(Packets::P2PStrmData* data);
  void sendDataAck(uint32_t seq);
  void onDataAck(ASIO::IOStream* link, Packets::P2PStrmDataAck* ack);
  void onSubscriberAllBuffersWriten(ASIO::IOStream* link);
  // One more reference per subscriber; the caller keeps its own.
  void sendPacket2AllSubscribers(Packets::BasePacket* packet);
  void sendData2AllSubscribers(Packets::P2PStrmData* data);

  Packets::P2PStrmSubscribed* createSubscribedPacket();
  void sendJoinPacket(uint32_t sn);
  void brodcastStreamInfo();
  void loadInfo(const Packets::StrmInfo* info);
  void onStreamJoined(const Packets::StrmJoined* packet);

  uint32_t cnfId() const { return m_cnfId; }
  uint32_t strmId() const { return m_strmId; }
  uint32_t type() const { return m_type; }
  const std::string& name() const { return m_name; }
  uint32_t originId() const { return m_originId; }
  BaseNode* origin() const { return m_origin; }
  AbstractSDM* sdm() const { return m_sdm; }
  RDataManager* rdm() const { return m_rdm; }
  uint32_t seederId() const { return m_seederId; }
  ASIO::IOStream* seederLink() const { return m_seederLink; }
  uint32_t lastIdx() const { return m_lastIdx; }
  int32_t level() const { return m_level.load(); }
  uint32_t upstreamDelay() const { return m_upDelay.load(); }
  uint32_t linkDelay() const { return m_linkDelay.load(); }
  uint32_t delay() const { return m_upDelay.load() + m_linkDelay.load(); }

  // Seeder link statistics.
  unsigned statCount() const { return m_statCount; }
  uint32_t statAvg() const { return m_statAvg; }
  uint32_t statMin() const { return m_statMin; }
  uint32_t statMax() const { return m_statMax; }
  uint32_t statLast() const { return m_statLast; }
  uint32_t announcedAvg() const { return m_announcedAvg; }

  // The stream node map; hold the mutex (shared to read) while using it.
  Utils::SharedMutex& nodeMapMutex() const VX_RETURN_CAPABILITY(m_nodeMapMutex) {
    return m_nodeMapMutex;
  }
  const StrmNodeMap& nodeMap() const VX_REQUIRES_SHARED(m_nodeMapMutex) { return m_nodeMap; }

  // The millisecond clock of the announcement rule (HRClock by default).
  void setClock(Clock clock);
  uint32_t nowMs() const { return static_cast<uint32_t>(m_clock()); }

  static std::atomic<int32_t> s_count;

protected:
  void resetStat();

  AbstractSDM* m_sdm = nullptr;
  RDataManager* m_rdm = nullptr;
  uint32_t m_seederId = 0;
  ASIO::IOStream* m_seederLink = nullptr;
  // The serial of the seeder link, so that a new link at a freed address is
  // not taken for the old one.
  uint64_t m_seederLinkSerial = 0;
  uint32_t m_lastIdx = 0;
  // Written on the event loop, read by the screen-data user's thread too
  // (the stream's delay).
  std::atomic<int32_t> m_level{UNKNOWN_LEVEL};
  std::atomic<uint32_t> m_upDelay{UNKNOWN_DELAY};
  std::atomic<uint32_t> m_linkDelay{UNKNOWN_DELAY};
  uint32_t m_announceTime = 0;
  uint32_t m_statRing[STAT_WINDOW] = {};
  uint64_t m_statSum = 0;
  uint32_t m_statAvg = 0;
  unsigned m_statCount = 0;
  uint32_t m_statMin = 0;
  uint32_t m_statMax = 0;
  uint32_t m_statLast = 0;
  uint32_t m_announcedAvg = 0;
  SubscriberMap m_subscribers;
  uint32_t m_cnfId;
  uint32_t m_strmId;
  uint32_t m_type;
  std::string m_name;
  uint32_t m_originId;
  BaseNode* m_origin;
  mutable Utils::SharedMutex m_nodeMapMutex;
  StrmNodeMap m_nodeMap VX_GUARDED_BY(m_nodeMapMutex);
  Clock m_clock;

private:
  friend class BaseNode;
  BaseStream* m_nextMyStream = nullptr;
};

} // namespace DP
