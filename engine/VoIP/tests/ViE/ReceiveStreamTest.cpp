// The receive stream of a channel's slot: placeholders without media, the
// black-screen source, the decoder entry per path and override, the
// library configuration it asks for, failures, restarts, and the pictures
// and statistics of a real VP8 stream sent by the media layer.

#include "ViE/ReceiveStream.h"
#include "Log/LogLines.h"
#include "ViE/Engine.h"
#include "ViE/RecordingCall.h"
#include "ViE/StreamChannel.h"
#include "VoIPException.h"

#include "MediaLayer/VideoCodecs.h"
#include "VideoPictures.h"
#include "support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace receive_stream_test {

using kvx::ViE::Engine;
using kvx::ViE::Frame;
using kvx::ViE::ReceiveStream;
using kvx::ViE::StreamSource;
using kvx::ViE::StreamStats;

// The slot number travels in the type field; the tests pass 3 here to match the type set by the
// fixture's config().
StreamSource source(uint32_t ssrc, uint32_t owner, uint32_t slot, bool bss = false) {
  StreamSource s;
  s.ssrc = ssrc;
  s.owner = owner;
  s.type = slot;
  s.bss = bss;
  return s;
}

// Hands pictures to the send stream that registered itself.
class PictureSource : public vxmedia::VideoSourceInterface<vxmedia::VideoFrame> {
public:
  void AddOrUpdateSink(vxmedia::VideoSinkInterface<vxmedia::VideoFrame>* s,
                       const vxmedia::VideoSinkWants&) override {
    std::lock_guard<std::mutex> l(m_mutex);
    m_sink = s;
  }
  // Only the sink registered now is cleared, so a late removal of an earlier one cannot detach its
  // successor.
  void RemoveSink(vxmedia::VideoSinkInterface<vxmedia::VideoFrame>* s) override {
    std::lock_guard<std::mutex> l(m_mutex);
    if (m_sink == s) m_sink = nullptr;
  }
  // The lock is held while the sink takes the picture, so RemoveSink returns only once no delivery
  // is running. The mutex is not recursive: a sink that added or removed itself from within
  // OnFrame would deadlock. False means nobody has registered yet.
  bool push(const vxmedia::VideoFrame& f) {
    std::lock_guard<std::mutex> l(m_mutex);
    if (!m_sink) return false;
    m_sink->OnFrame(f);
    return true;
  }

private:
  std::mutex m_mutex;
  vxmedia::VideoSinkInterface<vxmedia::VideoFrame>* m_sink = nullptr;
};

// Returns the layers exactly as the test wrote them, whatever picture size the encoder reports.
struct OneLayer : vxmedia::VideoEncoderConfig::VideoStreamFactoryInterface {
  std::vector<vxmedia::VideoStream>
  CreateEncoderStreams(int, int, const vxmedia::VideoEncoderConfig& c) override {
    return c.simulcast_layers;
  }
  // Reference counting does nothing because the object lives on the test's stack. It must outlive
  // every stream that uses it.
  void AddRef() const override {}
  void Release() const override {}
};

// Waits, looking again every few milliseconds, for a state no event
// announces; bounded so that a hang fails the case.
template <class Pred> bool eventually(Pred pred) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!pred()) {
    // The state is looked at once more at the deadline, so one reached during the last sleep still
    // counts.
    if (std::chrono::steady_clock::now() >= end) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class ViEReceiveStream : public ::testing::Test {
protected:
  // The engine is created and started before the channel and destroyed after it. Tests also fetch
  // its codec factories through instance(), so it has to be up for their whole body.
  void SetUp() override {
    Engine::create({});
    Engine::instance()->start();
    // The first argument is the id that the log checks look for as "channel(id=7)".
    channel.reset(new vietest::StreamChannel(7, 0x11223344));
  }
  void TearDown() override {
    channel.reset();
    Engine::destroy();
  }
  // Call and transport are borrowed from the fixture, not owned by the configuration. Tests change
  // single fields of the returned copy before start.
  ReceiveStream::Config config(uint32_t remote) {
    ReceiveStream::Config c;
    c.type = 3;
    c.call = &call;
    c.transport = &back;
    c.localSSRC = 0x44332211;
    c.remoteSSRC = remote;
    return c;
  }
  vietest::RecordingCall call;
  vietest::CallLink back;
  std::unique_ptr<vietest::StreamChannel> channel;
};

TEST_F(ViEReceiveStream, NoMediaIsAPlaceholderShowingTheEmptyPictureAtOnce) {
  vietest::LogLines log;
  ReceiveStream s(channel.get(), source(0x03000001, 9, 3));
  auto c = config(0x03000001);
  c.noMedia = true;
  s.start(c);
  EXPECT_TRUE(s.running());
  EXPECT_TRUE(call.receiveConfigs.empty()) << "no library stream";
  auto lent = s.lockFrame();
  ASSERT_TRUE(lent) << "the empty picture is there before any packet";
  EXPECT_EQ(640u, lent->width());
  EXPECT_EQ(480u, lent->height());
  // Luma 0 with the chroma planes at their neutral 128 is black in YUV.
  EXPECT_EQ(0, lent->strideBuffer(Frame::PlaneY)[0]);
  EXPECT_EQ(128, lent->strideBuffer(Frame::PlaneU)[0]);
  // A lent picture is handed back before the test goes on; the result tells whether the stream
  // accepted it.
  EXPECT_TRUE(s.unlockFrame(lent));
  StreamStats stats;
  // Values no real stream would have produced here, so that untouched fields can be told from
  // fields reset to zero.
  stats.bitrate = 77;
  stats.width = 5;
  s.getStats(stats);
  EXPECT_EQ(77u, stats.bitrate) << "left as it was";
  EXPECT_EQ(5u, stats.width);
  EXPECT_EQ(1u, log.count(" Starting receive stream for channel(id=7) from "));
  EXPECT_EQ(1u, log.count(" Receive stream for channel(id=7) has been started"));
  s.stop();
  EXPECT_FALSE(s.running());
  EXPECT_EQ(1u, log.count(" Stopping receive stream("));
  EXPECT_EQ(1u, log.count(") for channel(id=7) has been stopped"));
  s.stop();
  EXPECT_EQ(1u, log.count(" Stopping receive stream(")) << "a second stop does nothing";
}

// Unlike the placeholder, a black-screen source does get a library stream. The empty picture
// bridges the time until something is decoded.
TEST_F(ViEReceiveStream, BlackScreenSourceMakesTheStreamAndShowsTheEmptyPictureFirst) {
  ReceiveStream s(channel.get(), source(0x03000001, 9, 3, true));
  s.start(config(0x03000001));
  ASSERT_EQ(1u, call.receiveConfigs.size());
  EXPECT_EQ(1, call.liveReceive);
  auto lent = s.lockFrame();
  ASSERT_TRUE(lent);
  EXPECT_EQ(640u, lent->width());
  EXPECT_TRUE(s.unlockFrame(lent));
  StreamStats stats;
  s.getStats(stats);
  EXPECT_TRUE(stats.blackStream);
  EXPECT_EQ(640u, stats.width) << "the render stream's last picture";
  s.stop();
  EXPECT_EQ(0, call.liveReceive) << "stop destroys the library stream";
}

TEST_F(ViEReceiveStream, LibraryConfigurationAsTheEngineAsksForIt) {
  ReceiveStream s(channel.get(), source(0x03000001, 9, 3));
  s.start(config(0x03000001));
  ASSERT_EQ(1u, call.receiveConfigs.size());
  // A reference into the recording vector: another stream made on this call could reallocate it
  // and leave the reference dangling.
  const auto& c = call.receiveConfigs[0];
  EXPECT_EQ(&back, c.rtcp_send_transport);
  ASSERT_EQ(1u, c.decoders.size());
  EXPECT_EQ(Engine::instance()->decoderFactory(), c.decoders[0].decoder_factory);
  EXPECT_EQ("VP8", c.decoders[0].video_format.name);
  EXPECT_EQ(120, c.decoders[0].payload_type);
  EXPECT_EQ(0x03000001u, c.rtp.remote_ssrc);
  EXPECT_EQ(0x44332211u, c.rtp.local_ssrc);
  EXPECT_EQ(vxmedia::RtcpMode::kCompound, c.rtp.rtcp_mode);
  EXPECT_TRUE(c.rtp.remb);
  EXPECT_FALSE(c.rtp.transport_cc);
  EXPECT_FALSE(c.rtp.rtcp_xr.receiver_reference_time_report);
  EXPECT_EQ(5000, c.rtp.nack.rtp_history_ms);
  EXPECT_EQ(-1, c.rtp.ulpfec_payload_type);
  EXPECT_EQ(-1, c.rtp.red_payload_type);
  EXPECT_EQ(0u, c.rtp.rtx_ssrc);
  // This compares raw addresses, so it holds only while the sink interface lies at the very start
  // of ReceiveStream. Another base class placed before it would fail the check although the
  // renderer is still the stream.
  EXPECT_EQ(static_cast<void*>(&s),
            static_cast<void*>(
                static_cast<vxmedia::VideoSinkInterface<vxmedia::VideoFrame>*>(c.renderer)));
  EXPECT_EQ(10, c.render_delay_ms);
  s.stop();
}

// The variable matters only on the peer-to-peer path: VP9_VGA gives VP9 with payload type 121
// there, but VP8 with 120 otherwise. The part before the underscore picks the codec, and each
// codec has its own payload type.
TEST_F(ViEReceiveStream, DecoderEntryPerPathAndOverride) {
  const struct {
    const char* env; // null: unset
    bool p2p;
    const char* name;
    int payloadType;
  } cases[] = {
      {nullptr, false, "VP8", 120},  {nullptr, true, "VP8", 120},  {"VP9_VGA", false, "VP8", 120},
      {"VP9_VGA", true, "VP9", 121}, {"VP8_HD", true, "VP8", 120}, {"H264_FHD", true, "H264", 122},
      {"AV1_HD", true, "VP8", 120}, // malformed: the default stays
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.env ? k.env : "(unset)") + (k.p2p ? " p2p" : ""));
    testsupport::ScopedEnv env("VX_P2P_CODEC", k.env);
    // Each case gets its own call, so the counts below start from zero and exactly one
    // configuration is expected.
    vietest::RecordingCall recording;
    ReceiveStream s(channel.get(), source(0x03000001, 9, 3));
    auto c = config(0x03000001);
    c.call = &recording;
    c.peerToPeer = k.p2p;
    try {
      s.start(c);
    } catch (const std::exception&) {
      // H.264 has no decoder here: the library refuses, the entry is what counts.
    }
    // The recording call stores the configuration before it tries to make the stream, so the entry
    // is there even when start threw.
    ASSERT_EQ(1u, recording.receiveConfigs.size());
    ASSERT_EQ(1u, recording.receiveConfigs[0].decoders.size());
    EXPECT_EQ(k.name, recording.receiveConfigs[0].decoders[0].video_format.name);
    EXPECT_EQ(k.payloadType, recording.receiveConfigs[0].decoders[0].payload_type);
    s.stop();
    // Holds for both outcomes: a started stream was destroyed by stop, and a refused one was never
    // counted.
    EXPECT_EQ(0, recording.liveReceive);
  }
}

// Start can fail in two places: the call records the request and returns null, or there is no call
// to ask. Both must end in the same state.
TEST_F(ViEReceiveStream, FailedStartStopsAndThrowsAPlainException) {
  const struct {
    const char* what;
    bool refuse;
    bool noCall;
  } cases[] = {{"library refuses", true, false}, {"no call", false, true}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    vietest::LogLines log;
    vietest::RecordingCall recording;
    recording.refuse = k.refuse;
    ReceiveStream s(channel.get(), source(0x03000001, 9, 3));
    auto c = config(0x03000001);
    c.call = k.noCall ? nullptr : &recording;
    bool thrown = false;
    try {
      // Handlers are tried in order, so the engine's type stands first; the general handler below
      // could otherwise take it for the expected exception.
      s.start(c);
    } catch (const kvx::VoIPException&) {
      ADD_FAILURE() << "a plain exception, not the engine's";
    } catch (const std::exception&) {
      thrown = true;
    }
    EXPECT_TRUE(thrown);
    EXPECT_FALSE(s.running());
    // The test has not called stop itself, so this one line comes from start cleaning up after its
    // own failure.
    EXPECT_EQ(1u, log.count(" Stopping receive stream("));
    EXPECT_EQ(0u, log.count("has been started"));
    EXPECT_EQ(0, recording.liveReceive);
  }
}

// Two configurations recorded with one stream alive show that the first was destroyed, not left
// beside the second. The single stop line comes from the second start.
TEST_F(ViEReceiveStream, StartWhileRunningStopsFirst) {
  vietest::LogLines log;
  ReceiveStream s(channel.get(), source(0x03000001, 9, 3));
  s.start(config(0x03000001));
  EXPECT_EQ(1, call.liveReceive);
  auto c = config(0x03000001);
  // A different local SSRC tells the second configuration from the first in the recording.
  c.localSSRC = 1;
  s.start(c);
  EXPECT_EQ(1, call.liveReceive) << "the first library stream went";
  EXPECT_EQ(2u, call.receiveConfigs.size());
  EXPECT_EQ(1u, call.receiveConfigs[1].rtp.local_ssrc);
  EXPECT_EQ(1u, log.count(" Stopping receive stream("));
  EXPECT_EQ(2u, log.count("has been started"));
  EXPECT_TRUE(s.config() == c);
  s.stop();
}

TEST_F(ViEReceiveStream, ConfigurationsEqualOnlyWhenEveryFieldIs) {
  const ReceiveStream::Config base = config(5);
  EXPECT_TRUE(base == base);
  // Each entry changes one field to a value that differs from config(5), such as type 4 against 3.
  // A field added to the configuration needs an entry here, or a comparison that ignores it goes
  // unnoticed.
  const std::function<void(ReceiveStream::Config&)> changes[] = {
      [](ReceiveStream::Config& c) { c.type = 4; },
      [](ReceiveStream::Config& c) { c.call = nullptr; },
      [](ReceiveStream::Config& c) { c.transport = nullptr; },
      [](ReceiveStream::Config& c) { c.localSSRC = 9; },
      [](ReceiveStream::Config& c) { c.remoteSSRC = 9; },
      [](ReceiveStream::Config& c) { c.noMedia = true; },
      [](ReceiveStream::Config& c) { c.peerToPeer = true; },
  };
  for (size_t i = 0; i < sizeof(changes) / sizeof(changes[0]); ++i) {
    ReceiveStream::Config c = base;
    changes[i](c);
    // Both operators are checked, since one could miss a field that the other compares.
    EXPECT_TRUE(c != base) << i;
    EXPECT_FALSE(c == base) << i;
  }
  const ReceiveStream::Config zero;
  EXPECT_EQ(0u, zero.type);
  EXPECT_EQ(nullptr, zero.call);
  EXPECT_FALSE(zero.noMedia);
}

// A real VP8 stream from the media layer's send stream reaches the slot:
// decoded pictures in the render stream, statistics from the library and
// the render stream, RTCP back through the transport given.
TEST_F(ViEReceiveStream, DecodesARealStreamIntoTheSlotWithItsStatistics) {
  const uint32_t ssrc = 0x03000001;
  ReceiveStream s(channel.get(), source(ssrc, 9, 3));
  s.start(config(ssrc));

  vxmedia::RtcEventLogNull eventLog;
  std::unique_ptr<vxmedia::Call> sendCall(vxmedia::Call::Create(vxmedia::Call::Config(&eventLog)));
  // Two links close the loop: forward carries the sender's RTP into the fixture's call, and back
  // returns the receiver's RTCP to the sending call.
  back.setTarget(sendCall.get());
  vietest::CallLink forward(&call);
  OneLayer layers;
  PictureSource pictures;
  vxmedia::VideoSendStream::Config sc(&forward);
  sc.encoder_settings.encoder_factory = Engine::instance()->encoderFactory();
  sc.rtp.payload_name = "VP8";
  // Payload type and SSRC have to match what the receive stream was configured with, 120 for VP8
  // and the remote SSRC, or the packets would find no decoder or no stream.
  sc.rtp.payload_type = 120;
  sc.rtp.nack.rtp_history_ms = 5000;
  sc.rtp.ssrcs = {ssrc};
  vxmedia::VideoEncoderConfig ec;
  ec.video_format = vxmedia::SdpVideoFormat("VP8");
  ec.video_stream_factory = &layers;
  vxmedia::VideoStream l;
  l.width = 160;
  l.height = 90;
  l.max_framerate = 30;
  l.min_bitrate_bps = 50000;
  l.target_bitrate_bps = l.max_bitrate_bps = 300000;
  l.max_qp = 56;
  ec.simulcast_layers = {l};
  auto* sender = sendCall->CreateVideoSendStream(sc, ec);
  ASSERT_TRUE(sender);
  // The source is attached before Start, so the sink is registered by the time the first picture
  // is pushed; push returns false otherwise.
  sender->SetSource(&pictures, vxmedia::DegradationPreference::DISABLED);
  sender->Start();

  const int n = 12;
  for (int i = 0; i < n; ++i) {
    auto b = mediatest::movingPicture(160, 90, i);
    // RTP video time runs at 90 kHz, so 3000 ticks are one picture at 30 per second, matching the
    // 33 ms step. Picture 11 has timestamp 123000 and time 363 ms.
    ASSERT_TRUE(pictures.push(vxmedia::VideoFrame(b, 90000 + static_cast<uint32_t>(i) * 3000,
                                                  i * 33, vxmedia::kVideoRotation_0)));
    // Every picture yields at least one packet, so after picture i at least i + 1 must have
    // passed. Waiting here paces the loop to the encoder instead of pushing all twelve at once.
    ASSERT_TRUE(forward.waitRtp(ssrc, static_cast<uint64_t>(i) + 1));
  }
  StreamStats stats;
  // Decoding goes on after the packets have arrived, so the counts are polled. Eleven of the
  // twelve pictures are enough, as the last may still be on its way.
  ASSERT_TRUE(eventually([&] {
    s.getStats(stats);
    return stats.keyFrames + stats.deltaFrames >= static_cast<uint32_t>(n) - 1;
  })) << stats.keyFrames
      << "+" << stats.deltaFrames;
  EXPECT_EQ(1u, stats.keyFrames);
  EXPECT_EQ(160u, stats.width);
  EXPECT_EQ(90u, stats.height);
  EXPECT_GE(stats.transmittedPackets, static_cast<uint32_t>(n) - 1);
  // An RTP header takes at least 12 bytes, so the total must exceed what headers alone would give,
  // 132 bytes for 11 packets.
  EXPECT_GT(stats.transmittedBytes, stats.transmittedPackets * 12u);
  EXPECT_EQ(0u, stats.retransmittedPackets);
  EXPECT_EQ(0u, stats.cumulativeLost);
  EXPECT_FALSE(stats.blackStream);
  auto lent = s.lockFrame();
  ASSERT_TRUE(lent);
  EXPECT_EQ(160u, lent->width());
  // Owner 9 and slot 3 come from the source given to the constructor, not from the packets.
  EXPECT_EQ(9u, lent->ownerID());
  EXPECT_EQ(3u, lent->sourceType());
  EXPECT_TRUE(s.unlockFrame(lent));

  // The sender is stopped and destroyed first, while its picture source, layer factory and link
  // still exist.
  sender->Stop();
  sendCall->DestroyVideoSendStream(sender);
  s.stop();
  // The sending call dies with this scope but the link belongs to the fixture, so its target is
  // cleared before the pointer dangles. The receive stream has stopped by then and has no more
  // RTCP to send.
  back.setTarget(nullptr);
}

} // namespace receive_stream_test
