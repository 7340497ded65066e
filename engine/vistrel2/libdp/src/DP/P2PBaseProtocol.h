#pragma once

// The protocol of one direct link between two peers: the packet framing,
// keep-alive, ping and bye of every DP link plus the peer packets. It answers
// stream pings, hands stream pongs, statistics and reliable data to the
// local stream they name, and keeps the local streams the peer at the other
// end is subscribed to, so that a closing link drops its subscriber from
// each of them. The concrete peer protocol derives from it, performs the
// hello/welcome handshake (with checkAddressee) and supplies getStream.
// Runs on the link's event-loop thread; the stream set has no lock.

#include "DP/BaseProtocol.h"
#include "DP/BaseStream.h"
#include "Exception/RefObj.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

namespace DP {

namespace Packets {
class P2PHandshake;
}

class P2PBaseProtocol : public BaseProtocol, public IStreamSubscriberLink {
public:
  explicit P2PBaseProtocol(const char* name = "DP::P2PBaseProtocol");
  ~P2PBaseProtocol() override;

  // Asks the peer for a stream from the given data index on, or stops it.
  void subscribe(unsigned cnfId, unsigned strmId, unsigned fromIdx);
  void unSubscribe(unsigned cnfId, unsigned strmId);

  // The stream accepted / dropped the subscriber of this link. Both throw
  // Exception when the set does not agree (a stream twice, an unknown one).
  void onSubscribed(BaseStream* stream) override;
  void onUnsubscribed(BaseStream* stream) override;
  // The version word of the peer's hello or welcome; the current version
  // until the handshake stored the peer's.
  uint32_t peerProtocolVersion() const override { return m_peerVersion; }

  // Every subscribed stream drops the subscriber of link without calling
  // back; the set is empty afterwards.
  void unSubscribeAll(ASIO::IOStream* link);

  using BaseProtocol::createPacket;
  Packets::BasePacket* createPacket(unsigned type, unsigned size) override;
  bool applyPacket(Packets::BasePacket* packet) override;
  bool onIOIdle(int readTicksLeft, int writeTicksLeft) override;
  void onClose(ASIO::IOStream* link) override;
  void onAllBuffersWriten(ASIO::IOStream* link) override;

  // The local stream a peer packet names: out is left empty when unknown.
  virtual void getStream(unsigned cnfId, unsigned strmId, RefObj::Ptr<BaseStream>& out) = 0;

  size_t subscribedCount() const { return m_streamCount; }
  bool isSubscribed(BaseStream* stream) const { return m_streams.count(stream) != 0; }

  // Key comparison whose time does not depend on where the keys differ.
  static bool sameKey(uint32_t a, uint32_t b);

  // Live peer protocols of all sessions.
  static std::atomic<int32_t> s_count;

protected:
  void setPeerProtocolVersion(uint32_t version) { m_peerVersion = version; }
  // The handshake packet must be addressed to this node: throws Exception
  // "<handler> incorrect DID (got %u need %u)" for another node id and
  // "<handler> incorrect KEY" for a wrong key. Keys are secrets of the
  // session: neither the expected nor the received one goes into the text.
  static void checkAddressee(const char* handler, const Packets::P2PHandshake& packet,
                             uint32_t ownDid, uint32_t ownKey);

private:
  std::set<BaseStream*> m_streams;
  // Storage of the copy of m_streams walked when the link's queue drains.
  std::vector<BaseStream*> m_walk;
  size_t m_streamCount;
  uint32_t m_peerVersion;
};

} // namespace DP
