#pragma once

// Loss repair of video over RTP, both ends. The receiver asks for missing
// packets (NACK: at once, then again once a round trip passed, once more
// early when that would come too late for the picture, up to a retry
// limit and an age) and for key frames (rate limited, repeated while
// none comes); the sender keeps what it sent for a while and sends it
// again as it was (same source and number), once per round of requests,
// and paces its packets at a rate. All classes take the time from the
// caller.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

namespace vxmedia {

// A request is repeated once a round trip passed. What a repair takes is
// measured too (request to arrival of the resend, as this end sees it: both
// one-way delays, their jitter and the sender's queue): the second slowest
// of the last 16, so that one repair held up once does not count. Only
// holes asked for once are measured (a repair after a repeat may answer
// either request), and a hole filled early by a late original (a reordered
// packet) is measured again when the resend then arrives as a duplicate.
//
// One more request may go before that: for the hole that holds the picture
// still, when a repeat at its regular time would come too late to keep the
// stand-still under the freeze budget while one now still can: the request
// goes as late as that allows (the first resend may still come
// meanwhile), and only while the first resend seldom fails to come in time
// (at high loss every hole would get two resends, a cost beyond what they
// mend).
class NackTracker {
public:
  struct Config {
    int maxRetries = 10;
    int64_t maxAgeMs = 5000;
    size_t maxMissing = 1000;
    // A picture still this long is a visible freeze (0: no early repeat).
    int64_t freezeBudgetMs = 200;
    // How long before its latest time the early repeat may go (at least an
    // eighth of a repair time): the caller's checks may be this far apart.
    int64_t earlyWindowMs = 0;
    // Early repeats only while at most this share of the recently asked
    // holes was not repaired by the first request's resend in time.
    double earlyRepeatMaxShare = 0.2;
  };
  NackTracker() : NackTracker(Config()) {}
  explicit NackTracker(const Config& config) : m_config(config) {}

  // A packet arrived (unwrapped number): newer ones open the holes before
  // them, an older one fills its hole (true then).
  bool OnPacket(int64_t seq, int64_t nowMs);
  // The numbers to ask for now; holes past the retry limit or the age are
  // given up. `rttMs` is the repeat interval and stands in for the repair
  // time until one was measured;
  // `stillSinceMs` is when the picture last moved (-1: unknown).
  std::vector<uint16_t> Due(int64_t nowMs, int64_t rttMs, int64_t stillSinceMs = -1);
  // The time a repair takes (the second slowest recent one), or `rttMs` before
  // any was measured; and the wait before a request is repeated.
  int64_t repairMs(int64_t rttMs) const;
  int64_t retryAfterMs(int64_t rttMs) const;
  // Holes up to `seq` (inclusive) are not needed any more (a key frame
  // after them was decoded).
  void ClearUpTo(int64_t seq);
  // True once after holes were given up (or too many were open).
  bool TakeGaveUp();
  size_t missing() const { return m_missing.size(); }
  uint64_t requests() const { return m_requests; } // numbers asked for, repeats included
  uint64_t uniqueRequests() const { return m_uniqueRequests; } // numbers asked for at least once

private:
  struct Entry {
    int64_t firstMs = 0;
    int64_t lastSentMs = -1;
    int64_t firstAskedMs = -1;
    int retries = 0;
    bool early = false; // the early repeat went
  };
  // A hole asked for once and filled: its sample, until a duplicate shows
  // the fill was a late original.
  struct Filled {
    int64_t seq;
    int64_t askedMs;
    size_t sample;
    bool corrected;
  };
  void addSample(int64_t ms, int64_t seq, int64_t askedMs);
  void noteAsked(bool repeated);
  Config m_config;
  std::map<int64_t, Entry> m_missing;
  static constexpr size_t kSamples = 16;
  int64_t m_samples[kSamples] = {};
  size_t m_sampleCount = 0;
  std::deque<Filled> m_filled;
  // Of the last holes asked for and then filled or given up: whether the
  // first request's resend failed to come in time.
  std::deque<bool> m_asked;
  size_t m_repeated = 0;
  int64_t m_rttHintMs = 100;
  bool m_started = false;
  int64_t m_highest = 0;
  bool m_gaveUp = false;
  uint64_t m_requests = 0, m_uniqueRequests = 0;
};

class KeyFrameRequester {
public:
  explicit KeyFrameRequester(int64_t minIntervalMs = 300) : m_interval(minIntervalMs) {}
  // A key frame is needed; it is asked for again each interval until one
  // arrives.
  void Request() { m_pending = true; }
  // Whether to send a request now.
  bool Due(int64_t nowMs);
  void OnKeyFrame() { m_pending = false; }
  bool pending() const { return m_pending; }
  uint64_t sent() const { return m_sent; }

private:
  int64_t m_interval;
  bool m_pending = false;
  bool m_sentOnce = false;
  int64_t m_lastMs = 0;
  uint64_t m_sent = 0;
};

class SendHistory {
public:
  // `maxResends`: how many times one packet is sent again at most (a
  // receiver of ours asks ten times at most; several receivers share the
  // answers of one round).
  explicit SendHistory(int64_t maxAgeMs = 5000, size_t maxPackets = 8192, int maxResends = 10)
      : m_maxAgeMs(maxAgeMs), m_maxPackets(maxPackets), m_maxResends(maxResends) {}
  // A packet as sent (whole RTP packet) and its number.
  void Put(uint16_t seq, const uint8_t* packet, size_t size, int64_t nowMs);
  // The packet to send again, or null when it is gone (older than the
  // history or never sent), was sent again as often as it may be, or the
  // request belongs to the round of requests last answered: from another receiver
  // (several receivers asking for one loss) less than `roundMs` after it,
  // or from the same receiver less than `repeatMs` after it (a receiver
  // repeats its request once it judged the resend lost or too late; this
  // only bounds one that asks too often). Counted from the requests'
  // arrival, as receivers time their repeats from their requests.
  const std::vector<uint8_t>* Resend(uint16_t seq, int64_t nowMs, int64_t roundMs,
                                     uint32_t requester = 0, int64_t repeatMs = -1);
  // True the first time a packet still kept is asked for.
  bool FirstRequest(uint16_t seq);
  size_t size() const { return m_packets.size(); }

private:
  struct Stored {
    uint16_t seq;
    int64_t putMs;
    int64_t lastAnsweredMs; // arrival of the last request answered, -1 none
    uint32_t answered = 0;  // its requester
    std::vector<uint8_t> bytes;
    bool requested = false;
    int resends = 0;
  };
  int64_t m_maxAgeMs;
  size_t m_maxPackets;
  int m_maxResends;
  std::deque<Stored> m_packets; // in sending order: consecutive numbers
  std::vector<std::vector<uint8_t>> m_spare;
};

// Sends at a rate: a packet may leave once the bytes sent before it have
// drained at the pacing rate; resends go before new packets while the
// resends sent before have drained at their share of the rate (beyond it
// they wait, and new packets go: receivers that ask for everything again
// and again must not starve the media every viewer needs); nothing waits
// longer than the queue limit (the rate is then exceeded).
class Pacer {
public:
  struct Packet {
    std::vector<uint8_t> bytes;
    bool retransmit = false;
    int64_t enqueuedUs = 0;
  };
  explicit Pacer(int64_t maxQueueMs = 2000) : m_maxQueueUs(maxQueueMs * 1000) {}
  void SetRate(uint64_t bps) { m_rateBps = bps ? bps : 1; }
  // The share of the rate resends may take (0 to 1).
  void SetResendShare(double share) { m_resendShare = std::min(1.0, std::max(0.01, share)); }
  uint64_t rate() const { return m_rateBps; }
  void Enqueue(const uint8_t* data, size_t size, bool retransmit, int64_t nowUs);
  // The next packet that may leave now.
  bool Next(int64_t nowUs, Packet* out);
  // When the next packet may leave; -1 when none waits.
  int64_t NextSendUs(int64_t nowUs) const;
  size_t queued() const { return m_resends.size() + m_media.size(); }
  // Forgets the resends not sent yet.
  void DropResends();
  // Hands a sent packet's buffer back for reuse.
  void Recycle(std::vector<uint8_t> bytes);

private:
  void drain(int64_t nowUs);
  uint64_t m_rateBps = 300000;
  double m_resendShare = 0.5;
  int64_t m_maxQueueUs;
  double m_debtBytes = 0;
  double m_resendDebtBytes = 0; // drains at the resends' share of the rate
  int64_t m_lastUs = -1;
  std::deque<Packet> m_resends, m_media;
  std::vector<std::vector<uint8_t>> m_spare;
};

} // namespace vxmedia
