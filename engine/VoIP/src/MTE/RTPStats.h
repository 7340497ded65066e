#pragma once

// The traffic record of one RTP transport: its stream id (which also names
// the stream towards the bridge and the gateway), its state, what it sent
// and received on RTP and RTCP, what the other end reports back in pings,
// the loss derived from both and the round-trip time measured by pings.
// Every field is atomic: the media-library threads count sends, the
// transport's thread everything else, and the debug console reads the
// record from its own thread (a listing may mix values from before and
// after an update).

#include "Exception/RefObj.h"
#include "MTE/P2B/BridgePing.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace kvx {
namespace MTE {

namespace P2P {
struct PingPacket;
}

class RTPStats : public RefObj {
public:
  using Counter = std::atomic<uint32_t>;

  // Counters of one direction pair (RTP or RTCP).
  struct Own {
    Counter sent{0};
    Counter sentFail{0};
    Counter ping{0};
    Counter recv{0};
    Counter recvFail{0};
    Counter lost{0};
  };
  // The other end's last report and the base of the loss computation.
  struct Peer {
    Counter sent{0};
    Counter sentFail{0};
    Counter recv{0};
    Counter recvFail{0};
    Counter lost{0};
    std::atomic<bool> valid{false};
    Counter basePeerSent{0};
    Counter baseOwnRecv{0};
  };
  static constexpr unsigned RTTWindow = 16;

  // media: 1 audio, 8 video; type: 1 bridge, 2 direct.
  RTPStats(int media, int type);
  ~RTPStats() override;

  // Process-wide id counter; the first record gets 1.
  static std::atomic<uint32_t> s_maxId;

  const uint32_t id;
  const int media;
  const int type;
  std::atomic<int> state{0};
  std::atomic<int> activeChannelType{0};
  std::atomic<bool> selected{false};
  Own rtp;
  Own rtcp;
  Peer peerRTP;
  Peer peerRTCP;

  // A bridge ping came back on the RTP (or RTCP) path: counts it received,
  // takes the bridge's counters and updates the loss.
  void onP2BPing(const RTPPing4* ping, bool rtcp);
  // The statistics block of an outgoing bridge ping.
  void fillP2BRTPStat(RTPPing4::Stats& out) const;
  void fillP2BRTCPStat(RTPPing4::Stats& out) const;
  // The direct ping's block: the peer's ten counters (and a round-trip
  // sample when rtt >= 0); this side's counters written into a ping.
  void onP2PPing(const P2P::PingPacket* packet, int rtt);
  void saveLocalStats(P2P::PingPacket* packet) const;
  // One round-trip sample in milliseconds.
  void addRTT(uint32_t ms);
  // Appends the five-line text form.
  void dump(std::string& out) const;

  uint32_t rttMin() const { return m_rttMin.load(std::memory_order_relaxed); }
  uint32_t rttAvg() const { return m_rttAvg.load(std::memory_order_relaxed); }
  uint32_t rttMax() const { return m_rttMax.load(std::memory_order_relaxed); }
  uint32_t rttLast() const { return m_rttLast.load(std::memory_order_relaxed); }
  uint32_t rttCount() const { return m_rttCount.load(std::memory_order_relaxed); }

  static void inc(Counter& c) { c.fetch_add(1, std::memory_order_relaxed); }
  static uint32_t get(const Counter& c) { return c.load(std::memory_order_relaxed); }

private:
  Counter m_rttMin{0};
  Counter m_rttWindow[RTTWindow];
  Counter m_rttSum{0};
  Counter m_rttAvg{0};
  Counter m_rttCount{0};
  Counter m_rttMax{0};
  Counter m_rttLast{0};
};

} // namespace MTE
} // namespace kvx
