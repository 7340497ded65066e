// One participant must not be able to spoil everyone's picture through the
// feedback it sends or the media it forwards. Each case plays one side of a
// video call through the scripted bridge with SRTP (both pairs end SRTP at
// the bridge, as in a call) and a hostile other side:
// - KeyFrameRequestSpacing: a receiver asks for a key frame every 10 ms
//   (PLI, or FIR with ever new numbers, also under forged sender SSRCs);
//   the media layer's sender, on the test's own clock (its pictures' time),
//   honours at most one request every 300 ms and none is lost.
// - ResendBudget: a receiver floods the sender with NACKs for everything
//   it keeps; the new media still leaves at its rate, each packet goes
//   again a bounded number of times, packets older than the history never.
// - OversizeKeyFrame: a sender forwards a tiny key frame that declares a
//   huge picture; the media layer's receive stream drops it before the
//   decoder (the heap hardly grows), says so once and asks for a key frame.

#include "ViE/BridgePeerClient.h"

#include "MediaLayer/Call.h"
#include "MediaLayer/Logging.h"
#include "MediaLayer/VideoRtp.h"
#include "MediaLayer/VideoStreams.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VX_HEAP_HOOKS 1
#endif
#endif
#if !defined(VX_HEAP_HOOKS) && (defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__))
#define VX_HEAP_HOOKS 1
#endif
#ifdef VX_HEAP_HOOKS
#include <sanitizer/allocator_interface.h>
#endif

namespace videofeedbacktest {

using bridgepeertest::Bytes;
using bridgepeertest::clientConfig;
using bridgepeertest::layerSsrc;
using bridgepeertest::PeerClient;
using bridgepeertest::slotSsrc;
using bridgepeertest::swap32;
using testsupport::DPServer;

// B shows A's 720p layer (image code 3) in its slot 0.
const uint32_t kSidA = 0x00AB1234, kSidB = 0x00CD5678;
const uint32_t kCode720 = 3;

// A bridge with two video pairs, sender A and receiver B, B's slot 0 fed
// by A's 720p layer.
class BridgeCallSides : public ::testing::Test {
protected:
  void SetUp() override {
    const std::string missing = mtetest::nodeMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    ASSERT_EQ(0, kvx::MediaEncryption::initLibrary());
    const unsigned port2 = bridgepeertest::startBridgeWithTwoPairs(bridge);
    ASSERT_NE(0u, port2) << bridge->log();
    a.reset(new PeerClient(kSidA, 0x11, 0x33, kvx::CryptoSuite::AES_CM_128_HMAC_SHA1_80));
    b.reset(new PeerClient(kSidB, 0x22, 0x44, kvx::CryptoSuite::AES_CM_128_HMAC_SHA1_80));
    ASSERT_TRUE(a->open(bridge->port()));
    ASSERT_TRUE(b->open(port2));
    for (int pair : {1, 2})
      ASSERT_TRUE(bridge->commandOk(bridgepeertest::videoPairCommand(
          pair, pair == 1 ? *a : *b, kvx::CryptoSuite::AES_CM_128_HMAC_SHA1_80)))
          << bridge->log();
    a->observer.sendClientConfig(clientConfig(0, 0));
    b->observer.sendClientConfig(clientConfig(0x1, -1, {{0, 0}}, {{0, kSidA}}));
    ASSERT_FALSE(bridge->waitEvent("\"ev\":\"route\"", std::chrono::seconds(10)).empty())
        << bridge->log();
  }

  // The next feedback block of the kind `want` accepts that the bridge
  // forwards to A, opened and read.
  vxmedia::RtcpPacket feedbackAtA(const std::function<bool(const vxmedia::RtcpPacket&)>& want) {
    vxmedia::RtcpPacket got;
    const Bytes b = a->receive(true, [&](const Bytes& p) {
      got = vxmedia::RtcpPacket();
      return vxmedia::ParseRtcp(p.data(), p.size(), &got) && want(got);
    });
    EXPECT_FALSE(b.empty()) << "no feedback reached the sender\n" << bridge->log();
    return got;
  }

  uint32_t layer() const { return layerSsrc(kSidA, kCode720); }
  // A's sender of that layer, at the layer's defaults otherwise.
  vxmedia::VideoRtpSender::Config senderConfig(uint16_t firstSequence) const {
    vxmedia::VideoRtpSender::Config c;
    c.ssrc = layer();
    c.payloadType = 100;
    c.firstSequence = firstSequence;
    return c;
  }
  uint32_t slot() const { return slotSsrc(kSidB, 0); }

  std::unique_ptr<DPServer> bridge;
  std::unique_ptr<PeerClient> a, b;
};

// The media layer's sender of A's layer on the test's clock: what it sends
// goes to the bridge sealed, and is counted as it leaves.
class ClockedSender {
public:
  ClockedSender(PeerClient& out, const vxmedia::VideoRtpSender::Config& c)
      : m_out(out), m_sender(c) {}
  // A frame of `bytes` bytes at `ms` (its RTP time stamp that time at
  // 90 kHz), then everything the pacer lets leave by then.
  void frame(int64_t ms, bool key, size_t bytes = 60) {
    Bytes data(bytes, 0x5A);
    const uint8_t head[] = {0x50, 0x01, 0x00, 0x9d, 0x01, 0x2a, 0x40, 0x01, 0xf0, 0x00};
    if (key)
      std::copy(std::begin(head), std::end(head), data.begin());
    else
      data[0] = 0x51;
    m_sender.SendFrame(data.data(), data.size(), ts(ms), key, false, ms * 1000);
    if (key) keysAtMs.push_back(ms);
    pump(ms);
  }
  void pump(int64_t ms) {
    vxmedia::Pacer::Packet p;
    while (m_sender.NextPacket(ms * 1000, &p)) {
      const uint16_t seq = static_cast<uint16_t>(p.bytes[2] << 8 | p.bytes[3]);
      EXPECT_TRUE(m_out.sendRtp(p.bytes));
      if (p.retransmit) {
        ++resendsOf[seq];
      } else {
        media.push_back({ms, seq, p.bytes.size()});
      }
      m_sender.Recycle(std::move(p));
    }
  }
  static uint32_t ts(int64_t ms) { return static_cast<uint32_t>(ms * 90); }
  vxmedia::VideoRtpSender& sender() { return m_sender; }

  struct Sent {
    int64_t ms;
    uint16_t seq;
    size_t bytes;
  };
  std::vector<int64_t> keysAtMs;     // key frames made
  std::vector<Sent> media;           // first transmissions, as they left
  std::map<uint16_t, int> resendsOf; // resends by number

private:
  PeerClient& m_out;
  vxmedia::VideoRtpSender m_sender;
};

// ---- key frames ------------------------------------------------------------------------

struct KeyRow {
  const char* name;
  bool fir;    // FIR with a new number each time, else PLI
  bool forged; // each request under another sender SSRC
};

class KeyFrameRequestSpacing : public BridgeCallSides,
                               public ::testing::WithParamInterface<KeyRow> {};

// A request every 10 ms for a second: key frames at 300 ms steps only, the
// request left over at the end honoured once its interval is over; B sees
// the same key frames.
TEST_P(KeyFrameRequestSpacing, AtMostOneKeyFrameAnIntervalWhoeverAsks) {
  const KeyRow& row = GetParam();
  const vxmedia::VideoRtpSender::Config c = senderConfig(1000);
  ASSERT_EQ(300, c.keyFrameIntervalMs); // the default
  ClockedSender s(*a, c);
  s.frame(0, true); // the stream's start
  const auto isRequest = [&](const vxmedia::RtcpPacket& p) {
    return row.fir ? !p.firs.empty() : !p.plis.empty();
  };
  for (int i = 1; i <= 100; ++i) {
    const int64_t ms = 10 * i;
    vxmedia::RtcpPacket r;
    r.senderSsrc = row.forged ? 0x70000000u + static_cast<uint32_t>(i) : swap32(kSidB);
    if (row.fir)
      r.firs.push_back({slot(), static_cast<uint8_t>(i)});
    else
      r.plis.push_back(slot());
    ASSERT_TRUE(b->sendRtcp(vxmedia::WriteRtcp(r)));
    const vxmedia::RtcpPacket got = feedbackAtA(isRequest);
    if (row.fir) {
      ASSERT_EQ(1u, got.firs.size());
      EXPECT_EQ(layer(), got.firs[0].ssrc);
    } else {
      EXPECT_EQ(std::vector<uint32_t>{layer()}, got.plis);
    }
    s.sender().OnRtcp(got, ms * 1000);
    s.frame(ms, s.sender().TakeKeyFrameRequest(ClockedSender::ts(ms)));
  }
  // No more requests: the one still waiting is not forgotten.
  for (int64_t ms = 1010; ms <= 1300; ms += 10)
    s.frame(ms, s.sender().TakeKeyFrameRequest(ClockedSender::ts(ms)));
  EXPECT_EQ((std::vector<int64_t>{0, 300, 600, 900, 1200}), s.keysAtMs);
  const auto st = s.sender().GetStats();
  EXPECT_EQ(row.fir ? 0u : 100u, st.plisReceived);
  EXPECT_EQ(row.fir ? 100u : 0u, st.firsReceived);

  // What B receives: every frame (one packet each), the key frames at the
  // same times.
  std::vector<int64_t> keysAtB;
  for (size_t n = 0; n < s.media.size(); ++n) {
    const Bytes p = b->receive(false);
    ASSERT_FALSE(p.empty()) << "packet " << n << " of " << s.media.size();
    vxmedia::RtpHeader h;
    ASSERT_TRUE(vxmedia::ParseRtp(p.data(), p.size(), &h));
    vxmedia::Vp8Descriptor d;
    size_t off = 0;
    ASSERT_TRUE(vxmedia::ParseVp8Descriptor(p.data() + h.headerLength, h.payloadLength, &d, &off));
    if (vxmedia::Vp8StartsKeyFrame(d, p.data() + h.headerLength + off, h.payloadLength - off))
      keysAtB.push_back(h.timestamp / 90);
  }
  EXPECT_EQ(s.keysAtMs, keysAtB);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, KeyFrameRequestSpacing,
    ::testing::Values(KeyRow{"PliFromOneReceiver", false, false},
                      KeyRow{"PliFromHundredForgedSenders", false, true},
                      KeyRow{"FirWithNewNumbersFromForgedSenders", true, true}),
    [](const ::testing::TestParamInfo<KeyRow>& i) { return std::string(i.param.name); });

// ---- resends ---------------------------------------------------------------------------

struct ResendRow {
  const char* name;
  enum Flood { kAllEvery5Ms, kAllOnce, kOneEvery5Ms, kOlderThanHistory } flood;
};

class ResendBudget : public BridgeCallSides, public ::testing::WithParamInterface<ResendRow> {};

// A sender at 800 kbit/s (30 frames a second of three full packets, paced
// at 2 Mbit/s) keeps five seconds; then for one second B asks for what it
// keeps. New media leaves at 90 % of the target rate or more, no packet
// goes again more than the bound, none older than the history at all.
TEST_P(ResendBudget, NewMediaKeepsLeavingUnderANackFlood) {
  const ResendRow& row = GetParam();
  vxmedia::VideoRtpSender::Config c = senderConfig(2000);
  c.startBps = 800000;
  c.minBps = 800000; // the target stays put: no receiver report moves it
  c.maxBps = 800000;
  ClockedSender s(*a, c);
  const size_t kFrameBytes = 3 * 1150;
  const auto frameAt = [](int k) { return static_cast<int64_t>(k) * 1000 / 30; };
  // Six seconds of media: the first second's packets are past the history
  // by the flood.
  int k = 0;
  for (; frameAt(k) < 6000; ++k) {
    s.frame(frameAt(k), k == 0, kFrameBytes);
    for (int64_t ms = frameAt(k) + 1; ms < frameAt(k + 1); ++ms)
      s.pump(ms);
  }
  ASSERT_FALSE(s.media.empty());
  const int64_t floodFrom = frameAt(k);
  // B reads the slot's numbering off the first packet it gets (the bridge
  // renumbers A's packets into the slot's own sequence).
  const Bytes first = b->receive(false);
  ASSERT_FALSE(first.empty());
  vxmedia::RtpHeader h;
  ASSERT_TRUE(vxmedia::ParseRtp(first.data(), first.size(), &h));
  const uint16_t toSlot = static_cast<uint16_t>(h.sequence - s.media.front().seq);
  std::vector<uint16_t> kept, old;
  for (const ClockedSender::Sent& m : s.media)
    (m.ms >= floodFrom - 5000 ? kept : old).push_back(static_cast<uint16_t>(m.seq + toSlot));
  ASSERT_GE(kept.size(), 440u);
  ASSERT_GE(old.size(), 80u);

  const auto nack = [&](const std::vector<uint16_t>& seqs, int64_t ms) {
    vxmedia::RtcpPacket r;
    r.senderSsrc = swap32(kSidB);
    r.nacks.push_back({slot(), seqs});
    ASSERT_TRUE(b->sendRtcp(vxmedia::WriteRtcp(r)));
    const vxmedia::RtcpPacket got =
        feedbackAtA([](const vxmedia::RtcpPacket& p) { return !p.nacks.empty(); });
    ASSERT_EQ(1u, got.nacks.size());
    EXPECT_EQ(layer(), got.nacks[0].mediaSsrc);
    s.sender().OnRtcp(got, ms * 1000);
  };
  const size_t mediaBefore = s.media.size();
  size_t made = 0;
  for (int64_t ms = floodFrom; ms < floodFrom + 1000; ++ms) {
    if (ms == frameAt(k)) {
      s.frame(frameAt(k++), false, kFrameBytes);
      made += 3; // packets a frame
    }
    const bool every5 = (ms - floodFrom) % 5 == 0;
    switch (row.flood) {
    case ResendRow::kAllEvery5Ms:
      if (every5) nack(kept, ms);
      break;
    case ResendRow::kAllOnce:
      if (ms == floodFrom) nack(kept, ms);
      break;
    case ResendRow::kOneEvery5Ms:
      if (every5) nack({kept[kept.size() / 2]}, ms);
      break;
    case ResendRow::kOlderThanHistory:
      if (every5) nack(old, ms);
      break;
    }
    if (HasFatalFailure()) return;
    s.pump(ms);
  }
  // The media of that second: what the encoder made, and what left in it.
  size_t left = 0, leftBytes = 0;
  for (size_t i = mediaBefore; i < s.media.size(); ++i) {
    ++left;
    leftBytes += s.media[i].bytes;
  }
  const double targetBytes = c.startBps / 8.0;
  EXPECT_GE(static_cast<double>(left), 0.9 * static_cast<double>(made))
      << left << " of " << made << " new media packets left";
  EXPECT_GE(static_cast<double>(leftBytes), 0.9 * targetBytes)
      << leftBytes << " bytes of media in the second";
  int most = 0;
  size_t resent = 0;
  for (const auto& r : s.resendsOf) {
    most = std::max(most, r.second);
    resent += static_cast<size_t>(r.second);
  }
  EXPECT_LE(most, c.maxResendsPerPacket);
  if (row.flood == ResendRow::kOlderThanHistory) EXPECT_EQ(0u, resent);
  if (row.flood == ResendRow::kOneEvery5Ms) EXPECT_EQ(1u, s.resendsOf.size());
  if (row.flood == ResendRow::kAllOnce || row.flood == ResendRow::kAllEvery5Ms)
    EXPECT_LT(0u, resent); // resends still go, within their share
}

INSTANTIATE_TEST_SUITE_P(
    Floods, ResendBudget,
    ::testing::Values(ResendRow{"AllKeptEvery5Ms", ResendRow::kAllEvery5Ms},
                      ResendRow{"AllKeptOnce", ResendRow::kAllOnce},
                      ResendRow{"OnePacketEvery5Ms", ResendRow::kOneEvery5Ms},
                      ResendRow{"OlderThanTheHistory", ResendRow::kOlderThanHistory}),
    [](const ::testing::TestParamInfo<ResendRow>& i) { return std::string(i.param.name); });

// ---- oversize key frames ---------------------------------------------------------------

// The heap's highest growth over a stretch of the test: every allocation
// and free of the process meanwhile (any thread) passes through the
// sanitizer's hooks, installed once. Without a sanitizer, the growth at
// the end as the C library counts it.
class HeapWatch {
public:
  HeapWatch() {
#ifdef VX_HEAP_HOOKS
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
    EXPECT_TRUE(installed);
    s_live = 0;
    s_peak = 0;
    s_on = true;
#endif
    m_before = heapBytes();
  }
  ~HeapWatch() {
    stop();
  }
  void stop() {
#ifdef VX_HEAP_HOOKS
    s_on = false;
#endif
  }
  int64_t peakGrowth() const {
#ifdef VX_HEAP_HOOKS
    return s_peak.load();
#else
    return std::max<int64_t>(0, heapBytes() - m_before);
#endif
  }

private:
  static int64_t heapBytes() {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<int64_t>(m.uordblks + m.hblkhd);
  }
#ifdef VX_HEAP_HOOKS
  static void onMalloc(const volatile void*, size_t size) {
    if (!s_on) return;
    const int64_t now = s_live += static_cast<int64_t>(size);
    int64_t peak = s_peak.load();
    while (now > peak && !s_peak.compare_exchange_weak(peak, now)) {
    }
  }
  static void onFree(const volatile void* p) {
    const void* q = const_cast<const void*>(p);
    if (!s_on || !q || !__sanitizer_get_ownership(q)) return;
    s_live -= static_cast<int64_t>(__sanitizer_get_allocated_size(q));
  }
  static inline std::atomic<bool> s_on{false};
  static inline std::atomic<int64_t> s_live{0}, s_peak{0};
#endif
  int64_t m_before = 0;
};

// The media layer's warnings.
class WarningLines : public vxmedia::LogSink {
public:
  WarningLines() { vxmedia::LogMessage::AddLogToStream(this, vxmedia::LS_WARNING); }
  ~WarningLines() override { vxmedia::LogMessage::RemoveLogToStream(this); }
  void OnLogMessage(const std::string& m) override {
    std::lock_guard<std::mutex> l(m_mutex);
    m_lines.push_back(m);
  }
  size_t count(const std::string& needle) {
    std::lock_guard<std::mutex> l(m_mutex);
    return static_cast<size_t>(std::count_if(m_lines.begin(), m_lines.end(), [&](const auto& s) {
      return s.find(needle) != std::string::npos;
    }));
  }

private:
  std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

struct OversizeRow {
  const char* name;
  uint16_t width, height;
  const char* maxFs; // the decoder format's "max-fs", null: none negotiated
};

class OversizeKeyFrame : public BridgeCallSides, public ::testing::WithParamInterface<OversizeRow> {
protected:
  void TearDown() override {
    if (receiver) {
      call->DestroyVideoReceiveStream(receiver);
      receiver = nullptr;
    }
    BridgeCallSides::TearDown();
  }
  vxmedia::RtcEventLogNull log;
  std::unique_ptr<vxmedia::Call> call;
  std::unique_ptr<vxmedia::VideoDecoderFactory> decoders;
  vxmedia::VideoReceiveStream* receiver = nullptr;
};

// Three 210-byte key frames declaring the size of the row reach B's media
// layer through the bridge: none reaches the decoder, the heap grows by
// less than 8 MiB, one warning is written, and A is asked for a key frame.
TEST_P(OversizeKeyFrame, IsDroppedBeforeTheDecoderWithOneWarningAndAKeyFrameRequest) {
  const OversizeRow& row = GetParam();
  // B: the media layer's receive stream of slot 0, its RTCP through B's
  // sealed path.
  call.reset(vxmedia::Call::Create(vxmedia::Call::Config(&log)));
  decoders = vxmedia::CreateBuiltinVideoDecoderFactory();
  vxmedia::VideoReceiveStream::Config rc(b.get());
  vxmedia::VideoReceiveStream::Decoder d;
  d.decoder_factory = decoders.get();
  d.video_format = vxmedia::SdpVideoFormat("VP8");
  if (row.maxFs) d.video_format.parameters["max-fs"] = row.maxFs;
  d.payload_type = 100;
  rc.decoders.push_back(d);
  rc.rtp.remote_ssrc = slot();
  rc.rtp.local_ssrc = swap32(kSidB);
  rc.rtp.remb = true;
  rc.rtp.nack.rtp_history_ms = 5000;
  receiver = call->CreateVideoReceiveStream(rc);
  ASSERT_TRUE(receiver);
  receiver->Start();

  WarningLines warnings;
  HeapWatch heap;
  for (uint16_t i = 0; i < 3; ++i) {
    const Bytes p = bridgepeertest::vp8Packet(layer(), static_cast<uint16_t>(500 + i), 3000u * i,
                                              true, 0x5A, row.width, row.height, 200);
    ASSERT_TRUE(a->sendRtp(p));
  }
  // B delivers what arrives until its stream has dealt with three frames.
  const auto handled = [&] {
    const auto st = receiver->GetStats();
    return st.oversize_key_frames + st.frames_decoded + st.decode_errors;
  };
  for (int got = 0; got < 3;) {
    const Bytes p = b->receive(false);
    ASSERT_FALSE(p.empty()) << "only " << got << " packets reached B";
    EXPECT_EQ(vxmedia::PacketReceiver::DELIVERY_OK,
              call->Receiver()->DeliverPacket(vxmedia::MediaType::VIDEO, p.data(), p.size(), -1));
    ++got;
  }
  EXPECT_TRUE(testsupport::waitFor([&] { return handled() >= 3; }, std::chrono::seconds(20)));
  // The sender is asked for a key frame, through the bridge.
  const vxmedia::RtcpPacket pli = feedbackAtA([&](const vxmedia::RtcpPacket& p) {
    return std::find(p.plis.begin(), p.plis.end(), layer()) != p.plis.end();
  });
  heap.stop();
  const auto st = receiver->GetStats();
  EXPECT_EQ(3u, st.oversize_key_frames);
  EXPECT_EQ(0u, st.frames_decoded);
  EXPECT_EQ(0u, st.decode_errors);
  EXPECT_LT(heap.peakGrowth(), 8 << 20) << "the heap grew by " << heap.peakGrowth() << " bytes";
  EXPECT_EQ(1u, warnings.count("is larger than the stream may carry"));
  EXPECT_EQ(1u, warnings.count(std::to_string(row.width) + "x" + std::to_string(row.height)));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, OversizeKeyFrame,
    ::testing::Values(OversizeRow{"LargestAHeaderCanDeclare", 16383, 16383, nullptr},
                      OversizeRow{"WiderThanUltraHd", 4096, 2160, nullptr},
                      OversizeRow{"TallerThanUltraHdTurned", 2160, 4096, nullptr},
                      OversizeRow{"BeyondTheNegotiatedMaximum", 1920, 1080, "3600"}),
    [](const ::testing::TestParamInfo<OversizeRow>& i) { return std::string(i.param.name); });

} // namespace videofeedbacktest
