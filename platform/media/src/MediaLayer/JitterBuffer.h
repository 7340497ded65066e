#pragma once

// Receive-side packet queue of one stream: orders packets by their 16-bit
// sequence numbers (wrap included), drops duplicates and late packets, holds
// at most a fixed number, and plays out at a depth that follows the network
// (playout begins once the queue spans the target, a missing packet
// counting).
//
// The depth it aims at (the target) comes from the spread of the packets'
// transit times over the last second and a half (at most kMaxTransits of
// them, so that a peer sending packets faster than any stream does costs no
// more per step and no more memory): deep enough that the latest of
// them would still have come in time, never below a floor and never up to
// the bound. The floor is the prefill at the start and while the stream
// lately lost, reordered, repeated or delayed packets past their turn (a
// packet queued beyond the one due is what lets a lost one be rebuilt from
// the next, and what a held-back one needs to come in time); on a network
// measured clean for kCleanPackets it is two packets at most (the one
// playing and the one to come), and the packet no longer needed is left
// out. A missing packet is
// waited for (the caller conceals in the meantime, and the delay grows) while it may still come and
// the queue is shallower than the target: until the latest transit of the window has passed since
// it was sent (without arrival times: until the queue is as deep as the target); then it is lost.
// Once the network calms down and the target falls, the queue is brought back to it by leaving out
// a packet now and then, so that a burst of jitter costs latency only while it lasts; a queue below
// the target for a while gets a concealed step to grow back. A packet whose turn has gone is late
// and never played, also after playout paused for an underrun; but steps concealed over an empty
// queue are only taken for lost once a later packet comes: when one of their own comes instead (a
// sender that paused, a network that held its packets back), playout starts again from it,
// concealing on while the queue fills to the target.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

namespace vxmedia {

class JitterBuffer {
public:
  struct Packet {
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    uint8_t payloadType = 0;
    std::vector<uint8_t> payload;
  };
  enum class Insert { Inserted, Duplicate, Late, Dropped };
  enum class Next {
    Ready, // a packet in order
    Lost,  // nothing to play for this step: conceal (or use the one after)
    Empty  // nothing to play yet
  };
  struct Stats {
    uint64_t inserted = 0, duplicates = 0, late = 0, overflow = 0, lost = 0, underruns = 0;
    // Steps concealed while waiting for a missing packet to grow the depth,
    // and packets left out to shrink it.
    uint64_t stretched = 0, accelerated = 0;
  };

  explicit JitterBuffer(size_t maxPackets = 50, size_t prefill = 3);

  // A packet that arrived at `arrivalUs` (monotonic clock) whose time stamp
  // counts at `clockRate`; without an arrival time (negative) it does not
  // move the target.
  Insert insert(uint16_t sequence, uint32_t timestamp, uint8_t payloadType, const uint8_t* payload,
                size_t size, int64_t arrivalUs = -1, int clockRate = 0);
  // The next step of playout at `nowUs` (the clock of the arrival times;
  // negative: unknown). With Ready, *out is the packet; with Lost,
  // *following (when not null) gets the packet after the missing one if it
  // is already here and the missing one is given up (it stays queued).
  Next pop(Packet* out, Packet* following, bool* hasFollowing, int64_t nowUs = -1);
  size_t size() const { return m_packets.size(); }
  bool started() const { return m_started; }
  const Stats& stats() const { return m_stats; }
  void reset();

  // Packets from the one due to the newest queued (a gap counts).
  size_t level() const;
  // The depth aimed at, in packets.
  size_t targetPackets() const;
  // The least depth aimed at now (see the top).
  size_t floorPackets() const;
  // Packets after the last lost, reordered or repeated one before the floor
  // goes down again (10 s of 20 ms packets).
  static constexpr uint64_t kCleanPackets = 500;
  // The same two in milliseconds of audio (packet length from the stream's
  // time stamps; 20 ms until known).
  double levelMs() const;
  double targetMs() const;
  size_t maxPackets() const { return m_max; }
  // The transit times the target is taken from (the window's, at most
  // kMaxTransits).
  size_t transitsHeld() const { return m_transits.size(); }
  // Well above what a stream sends in the window (2.5 ms packets: 600).
  static constexpr size_t kMaxTransits = 1024;

private:
  int64_t unwrap(uint16_t sequence);
  void noteTransit(uint32_t timestamp, int64_t arrivalUs, int clockRate, int64_t ext);
  double packetMs() const;
  // Playout goes back to the first step concealed over an empty queue.
  void takeBackConcealedSteps();
  // A packet lost, reordered, repeated or late: the floor is the prefill for
  // the next kCleanPackets.
  void noteImpairment();
  // Whether the packet due may still arrive at nowUs.
  bool mayStillCome(int64_t nowUs, size_t level, size_t target) const;

  size_t m_max, m_prefill;
  std::map<int64_t, Packet> m_packets;
  bool m_haveLast = false;
  int64_t m_lastExt = 0;
  bool m_started = false;
  // Steps concealed since the last packet played while playout waits to
  // start again after taking concealed steps back; -1 when it is not.
  int m_refillSteps = -1;
  // Whether m_next holds the next number to play (kept while playout pauses
  // after an underrun, so that nothing already played or given up comes
  // back).
  bool m_havePlayed = false;
  int64_t m_next = 0;
  // The next number after the last one played, left out or given up while
  // later packets were here; steps concealed over an empty queue go back to
  // it when playout pauses (the sender may only have paused).
  int64_t m_committed = 0;
  // The numbers of the latest packets played, by their low bits: a copy of
  // one is a duplicate, not news of jitter.
  int64_t m_played[256];
  int m_underrun = 0;
  int m_sinceAccelerate = 0;
  int m_below = 0; // steps in a row below the target
  // Packets inserted, and the count at the last one that was not the one
  // after the newest so far (a gap, a reordered, repeated or late one); the
  // floor at the last step played.
  uint64_t m_arrivals = 0, m_impairedAt = 0;
  size_t m_lastFloor = 0;
  bool m_draining = false;
  Stats m_stats;

  // Transit times (arrival minus send time, microseconds) over the window,
  // numbered as they come; beside them the window's running highest and
  // lowest (each entry there stands until a later one passes it), so that
  // the spread costs the same whatever the window holds.
  struct Transit {
    int64_t arrivalUs, transitUs;
    uint64_t number;
  };
  void clearTransits();
  int64_t highestTransit() const { return m_highest.front().transitUs; }
  int64_t lowestTransit() const { return m_lowest.front().transitUs; }
  std::deque<Transit> m_transits, m_highest, m_lowest;
  uint64_t m_transitNumber = 0;
  bool m_haveTs = false;
  uint32_t m_lastTs = 0;
  int64_t m_tsExt = 0;
  int m_clockRate = 0;
  // Time-stamp units per packet, from neighbouring packets.
  int64_t m_tsPerPacket = 0;
  int64_t m_lastTsExtSeq = 0, m_lastTsExtValue = 0;
  bool m_haveTsSeq = false;
};

} // namespace vxmedia
