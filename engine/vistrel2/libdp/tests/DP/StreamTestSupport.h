#pragma once

// What the stream and data-manager tests share: an in-process link that keeps
// what is queued on it (so that a test can read the exact packets a peer
// would receive and decide when the peer has drained its queue), a link
// protocol that records subscriptions, a stream whose server and seeder
// sends are recorded, a node, and a settable clock.

#include "ASIO/IOStream.h"
#include "DP/BaseNode.h"
#include "DP/BaseStream.h"
#include "DP/P2PPackets.h"
#include "DP/RDataManager.h"
#include "Protocols/IProtocol.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace DPTest {

// The packets queued on a link, in order, each holding the reference the
// sender handed over.
class QueueLink : public ASIO::IOStream {
public:
  static boost::shared_ptr<QueueLink> create(Protocols::IProtocol* protocol = nullptr);
  ~QueueLink() override;

  std::string localName() override { return "local"; }
  std::string remoteName() override { return "remote"; }
  void setIOTimeOut(unsigned, unsigned) override {}
  unsigned getIOTimeOutSec() override { return 0; }
  void setNoDelay(bool) override {}
  void setSysSNDBuf(int) override {}
  int getSysSNDBuf() override { return 0; }
  void setSysRCVBuf(int) override {}
  int getSysRCVBuf() override { return 0; }
  // Empty unless the test holds the queue (a slow peer).
  bool isSendQueueEmpty() const override { return !holdQueue || sent.empty(); }
  unsigned buffersInSendQueue() const override { return static_cast<unsigned>(sent.size()); }
  unsigned bytesInSendQueue() const override;
  void requestData(void*, unsigned) override {}
  void sendBuffer(Utils::IBuffer* buffer) override { sent.push_back(buffer); }
  boost::asio::io_context& ioService() override;

  // Releases everything queued.
  void drain();
  // The queued buffers as DP packets of the given type only.
  std::vector<DP::Packets::BasePacket*> packets(unsigned type) const;
  std::vector<DP::Packets::P2PStrmData*> data() const;

  std::vector<Utils::IBuffer*> sent;
  bool holdQueue = false;

private:
  explicit QueueLink(Protocols::IProtocol* protocol);
};

// The protocol of a subscriber's link: records what the stream tells it.
class SubscriberProtocol : public Protocols::IProtocol, public DP::IStreamSubscriberLink {
public:
  explicit SubscriberProtocol(uint32_t version = 0x10002) : m_version(version) {}
  bool onDataReceived(ASIO::IOStream*, void*&, unsigned long&) override { return false; }
  void onSubscribed(DP::BaseStream* s) override { subscribed.insert(s); }
  void onUnsubscribed(DP::BaseStream* s) override {
    subscribed.erase(s);
    ++unsubscribeCalls;
  }
  uint32_t peerProtocolVersion() const override { return m_version; }

  std::set<DP::BaseStream*> subscribed;
  int unsubscribeCalls = 0;

private:
  uint32_t m_version;
};

class TestNode : public DP::BaseNode {
public:
  TestNode(uint32_t did, uint32_t key = 0) : DP::BaseNode(did, key) {}
  void onNodeUnused() override { ++unusedCalls; }
  void onNodeInfoChanged() override { ++infoChanged; }
  int unusedCalls = 0;
  int infoChanged = 0;
};

// Records the reliable-data manager's calls.
class TestRDM : public DP::RDataManager {
public:
  TestRDM() : DP::RDataManager("TestRDM") {}
  void onN0ConnectionChanged(ASIO::IOStream* o, ASIO::IOStream* n) override {
    changes.push_back({o, n});
  }
  std::vector<std::pair<ASIO::IOStream*, ASIO::IOStream*>> changes;
};

// A settable millisecond clock shared by the tests of one process.
struct TestClock {
  static uint64_t now;
  static uint64_t read() { return now; }
};

class TestStream : public DP::BaseStream {
public:
  TestStream(uint32_t cnfId, uint32_t strmId, uint32_t type, DP::BaseNode* origin,
             const char* name = "test")
      : DP::BaseStream(cnfId, strmId, type, name, origin) {
    setClock(&TestClock::read);
  }
  ~TestStream() override;

  DP::RDataManager* createRDM(unsigned) override { return new TestRDM(); }
  void send2Server(DP::Packets::BasePacket* p) override { toServer.push_back(p); }
  void send2Seeder(DP::Packets::BasePacket* p) override { toSeeder.push_back(p); }
  void onBadStat(int v) override { bad.push_back(v); }
  void onGoodStat(int v) override { good.push_back(v); }

  std::vector<DP::Packets::BasePacket*> toServer;
  std::vector<DP::Packets::BasePacket*> toSeeder;
  std::vector<int> bad;
  std::vector<int> good;
};

// A stream data packet with the given kind, index and payload.
DP::Packets::P2PStrmData* makeData(unsigned kind, uint32_t index,
                                   const std::vector<uint8_t>& payload, uint32_t cnfId = 1,
                                   uint32_t strmId = 2);

} // namespace DPTest
