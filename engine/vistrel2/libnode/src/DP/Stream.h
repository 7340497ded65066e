#pragma once

// One data stream of one conference as this node sees it. Every node but the
// stream's origin receives it from exactly one seeder at a time (a peer over a
// direct connection, the origin itself, or a system proxy of the server) and
// may serve it in turn to subscribers of its own. The stream keeps the
// current seeder that feeds it and a selected seeder that it is switching to,
// exchanges subscribe / subscribed / decline / data with them, accepts
// subscribers (with the had-subscribers rule), runs its three timers, keeps
// the journal of distribution-tree entries and sends the origin's own data.
// Which seeder is best is the path finder's decision.
//
// Runs on the session's event loop, except sendData (any thread; it hands the
// work to the loop) and the accessors marked otherwise.

#include "DP/BaseStream.h"
#include "DP/CnfNodeList.h"
#include "Utils/ThreadAnnotations.h"

#include <boost/system/error_code.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ASIO {
class IOStream;
}

namespace DP {

namespace Packets {
class StrmInfo;
class StrmJoined;
} // namespace Packets

class Conference;
class Node;
class SessionImpl;

class Stream : public BaseStream {
public:
  // Journal entries kept; beyond, the oldest are dropped.
  static constexpr unsigned JOURNAL_LIMIT = 250;
  // Delay of a subscription while a connected seeder still feeds the stream.
  static constexpr uint32_t SEEDER_SWITCH_MS = 200;
  // A node that is not the preferred seeder waits this long (from the
  // stream's creation) before it loads a system proxy.
  static constexpr uint32_t SYSPROXY_WAIT_MS = 1500;
  static constexpr uint32_t SYSPROXY_IMMEDIATE_AGE_MS = 1399;
  static constexpr uint32_t HAD_SUBSCRIBERS_DELAY_MS = 2500;

  // Decline reasons on the wire.
  static constexpr unsigned DECLINE_NO_UPLOAD = 2;
  static constexpr unsigned DECLINE_CLOSED = 3;

  Stream(SessionImpl* session, unsigned cnfId, unsigned strmId, unsigned type, const char* name,
         BaseNode* origin);
  ~Stream() override;

  AbstractSDM* createSDM(unsigned type) override;
  RDataManager* createRDM(unsigned type) override;
  void send2Server(Packets::BasePacket* packet) override;
  void send2Seeder(Packets::BasePacket* packet) override;
  void onSNMEntry(SNMEntry& entry) override;
  void onUnSubscribe(StreamSubscriber* subscriber) override;
  void onBadStat(int amount) override;
  void onGoodStat(int amount) override;

  // The own node is the stream's origin (any thread).
  bool isMy() const;
  bool isSeeder(Node* node) const;
  // Milliseconds since creation (modulo 2^32).
  uint32_t msecOld() const;

  // Origin side. sendData may be called from any thread; it takes over the
  // caller's reference of the packet.
  void sendData(Packets::P2PStrmData* data);
  void doSendData(PacketPtr<Packets::P2PStrmData>& data);
  // The same as doSendData on the caller's thread; takes over the reference.
  void sendDataSync(Packets::P2PStrmData* data, bool isNew);

  // Serving subscribers.
  void subscribeCon(ASIO::IOStream* connection, unsigned fromIdx);
  void resetHadSubscribersWithDelay();
  void iosTimerExpired(const boost::system::error_code& ec);
  // Once the stream has left its stream list; a second call does nothing.
  void close();

  // Receiving.
  bool selectSeeder(CnfNode& node);
  void updateSeeder(bool preferred);
  void doUpdateSeeder();
  void iosUpdateSeeder(const boost::system::error_code& ec);
  void onSubscribed(Packets::P2PStrmSubscribed* packet, unsigned nodeId,
                    ASIO::IOStream* connection);
  void onStreamData(Packets::P2PStrmData* data, unsigned nodeId, ASIO::IOStream* connection);
  void onStrmDecline(ASIO::IOStream* connection, unsigned reason);
  void onStrmDecline(Conference* conference, CnfNode& node, unsigned reason);
  void iosFixUpStream(const boost::system::error_code& ec);
  void resetCurrentSeeder();
  void resetSelectedSeeder();

  // Distribution tree.
  void loadInfo(Packets::StrmInfo* info);
  void onStreamJoined(Packets::StrmJoined* packet);
  // Takes over the caller's reference.
  void pushJP(Packets::StrmJoined* packet);
  // The oldest entry (its reference passes to the caller), null when empty.
  Packets::StrmJoined* popJP();

  // A system proxy's connection changed: tells the reliable-data sender
  // (nothing on the origin).
  void onSystemProxyConnectionChanged(unsigned proxyDid, ASIO::IOStream* oldConnection,
                                      ASIO::IOStream* newConnection);

  void dbgInfo(std::string& out);

  // Accessors (the seeder slots on the event loop only).
  SessionImpl* session() const { return m_session; }
  const CnfNode& currentSeeder() const { return m_current; }
  const CnfNode& selectedSeeder() const { return m_selected; }
  uint64_t currentSeederSerial() const { return m_currentSerial; }
  uint64_t selectedSeederSerial() const { return m_selectedSerial; }
  bool isHadSubscribers() const { return m_isHadSubscribers.load(); }
  bool isClosed() const { return m_closed.load(); }
  std::size_t journalSize() const;
  uint32_t badDataCount() const { return m_badDataCount.load(); }
  // The number of subscribers, readable from any thread (the subscriber
  // table itself belongs to the event loop).
  unsigned liveSubscriberCount() const { return m_subscriberCount.load(); }
  uint32_t createdMs() const { return m_created; }
  // The duration (ms) of a timer's pending wait, -1 when none is pending.
  int64_t hadSubscribersTimerMs() const { return m_hadSubscribersTimerMs.load(); }
  int64_t seederTimerMs() const { return m_seederTimerMs.load(); }
  int64_t declineTimerMs() const { return m_declineTimerMs.load(); }

private:
  struct Timers;

  uint32_t ownDid() const;
  RefObj::Ptr<Conference> conference() const;
  void sendUnSubscribe(ASIO::IOStream* connection);
  void sendDecline(ASIO::IOStream* connection, unsigned reason);
  void takeCurrentSeeder(const CnfNode& node, uint64_t serial);
  void fixUpStream();
  void tellProxyConnection(Conference* conference, uint32_t did);
  void armSeederTimer(uint32_t ms);
  // On the loop: sends the origin's packets queued by sendData, in order.
  void sendQueuedData();

  SessionImpl* m_session;
  CnfNode m_current;
  uint64_t m_currentSerial = 0;
  CnfNode m_selected;
  uint64_t m_selectedSerial = 0;
  std::atomic<bool> m_isHadSubscribers{false};
  std::atomic<bool> m_closed{false};
  uint32_t m_created;
  mutable Utils::Mutex m_journalLock;
  std::deque<Packets::StrmJoined*> m_journal VX_GUARDED_BY(m_journalLock);
  std::unique_ptr<Timers> m_timers;
  std::atomic<uint32_t> m_badDataCount{0};
  std::atomic<unsigned> m_subscriberCount{0};
  std::atomic<int64_t> m_hadSubscribersTimerMs{-1};
  std::atomic<int64_t> m_seederTimerMs{-1};
  std::atomic<int64_t> m_declineTimerMs{-1};
  // The origin's packets on their way to the loop: one post carries all that
  // are queued before it runs. The spare keeps the storage of the last batch
  // sent, so that neither vector allocates once grown.
  Utils::Mutex m_sendLock;
  std::vector<PacketPtr<Packets::P2PStrmData>> m_sendQueue VX_GUARDED_BY(m_sendLock);
  std::vector<PacketPtr<Packets::P2PStrmData>> m_sendSpare VX_GUARDED_BY(m_sendLock);
  bool m_sendPosted VX_GUARDED_BY(m_sendLock) = false;
};

} // namespace DP
