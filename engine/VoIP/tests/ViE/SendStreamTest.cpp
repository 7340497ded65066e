// The send stream: configurations applied whole (what each change rebuilds),
// encoder settings from the capture capability and the profiles, the layers
// and SSRCs of a flow mask, the session id on the wire, a picture size the
// encoder did not expect, the quarter scale's second halving, a capture
// callback that takes every picture, packets of a foreign SSRC, spectator
// mode and failures. Real VP8 from the media layer's encoder at 160x90.

#include "Log/LogLines.h"
#include "ViE/Profile.h"
#include "ViE/SendStreamFixture.h"
#include "VoIPException.h"

#include "support/ScopedEnv.h"

#include <boost/asio/post.hpp>
#include <linux/videodev2.h>

#include <cmath>
#include <future>

namespace send_stream_test {

using kvx::ViE::CaptureStats;
using kvx::ViE::Codec;
using kvx::ViE::Engine;
using kvx::ViE::FlowQuality;
using kvx::ViE::Profile;
using kvx::ViE::RawFormat;
using kvx::ViE::SendStream;
using kvx::ViE::Size;
using kvx::ViE::StreamStats;

// Swaps the byte order: 0x30123456 becomes 0x56341230. Applying it twice gives the input back, so
// the tests use it both to build an SSRC from a session word and to read the word out of an SSRC.
uint32_t reversed(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// A minimal RTP packet of the SSRC.
std::vector<uint8_t> rtpOf(uint32_t ssrc) {
  // A 12 byte header, version 2 and payload type 120, followed by four bytes of payload. Bytes 8
  // to 11 are the SSRC, filled in below with the highest byte first as RTP requires.
  std::vector<uint8_t> p = {0x80, 120, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0x10, 0, 0, 0};
  p[8] = static_cast<uint8_t>(ssrc >> 24);
  p[9] = static_cast<uint8_t>(ssrc >> 16);
  p[10] = static_cast<uint8_t>(ssrc >> 8);
  p[11] = static_cast<uint8_t>(ssrc);
  return p;
}

// A camera that streams but holds every picture back.
testsupport::ScriptedCamera::Device quiet(const std::string& card, const std::string& bus,
                                          std::vector<testsupport::ScriptedCamera::Mode> modes) {
  testsupport::ScriptedCamera::Device d;
  d.card = card;
  d.bus = bus;
  d.modes = std::move(modes);
  // The device streams but no picture arrives, so the encoder settings under test come from the
  // announced capability and cannot be changed by the size of a picture.
  d.late = true;
  return d;
}

class ViESendStream : public vietest::SendStreamFixture {};

// start() with a configuration equal to the current one must return without touching the encoder,
// the capturer or the capture module.
TEST_F(ViESendStream, AnEqualConfigurationChangesNothingNotEvenTheCapturer) {
  auto c = external(160, 90);
  c.captureScaling = 0.75f;
  start(c);
  flows(1);
  EXPECT_EQ(1u, call.sendStreamsMade());
  EXPECT_FLOAT_EQ(0.75f, stream->capturer().scaleFactor());
  // The value is set behind the configuration's back: it differs from the configured 0.75, so
  // applying the configuration again would overwrite it.
  stream->capturer().setScaleFactor(0.5f); // a mark the capturer would lose
  // Opened after the first start, so the counts below cover the second one alone.
  vietest::LogLines log;
  start(c);
  EXPECT_EQ(1u, call.sendStreamsMade());
  EXPECT_FLOAT_EQ(0.5f, stream->capturer().scaleFactor());
  EXPECT_EQ(0u, log.count("stream for channel"));
  EXPECT_EQ(0u, log.count("capture module"));
  // A NaN scale is never equal: applied again every time.
  SendStream::Config a = c, b = c;
  // NaN compares unequal even to itself, so two otherwise identical configurations differ, and
  // both operators have to agree on that.
  a.captureScaling = b.captureScaling = std::nanf("");
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(a != b);
}

// A change of scale alone goes straight to the capturer. The encoder and the capture module stay,
// which the single send stream and the missing log lines show.
TEST_F(ViESendStream, OnlyTheScaleReachesTheCapturerWithoutARebuild) {
  start(external(160, 90));
  flows(1);
  ASSERT_EQ(1u, call.sendStreamsMade());
  const struct {
    // A quarter reaches the capturer as 0.5, because the send path does the second halving, while
    // the configuration still reports the 0.25 that was asked for.
    float requested, capturer;
  } cases[] = {{0.75f, 0.75f}, {0.5f, 0.5f}, {0.25f, 0.5f}, {1.0f, 1.0f}};
  vietest::LogLines log;
  for (const auto& k : cases) {
    auto c = external(160, 90);
    c.captureScaling = k.requested;
    start(c);
    EXPECT_FLOAT_EQ(k.capturer, stream->capturer().scaleFactor()) << k.requested;
    EXPECT_FLOAT_EQ(k.requested, stream->config().captureScaling);
  }
  EXPECT_EQ(1u, call.sendStreamsMade()) << "no encoder rebuilt";
  EXPECT_EQ(0u, log.count("capture module")) << "no capture module touched";
}

// Each row gives a camera and its flags, then the size and bitrate range the codec must get. A
// 1080p camera is brought down to 720p unless the call is peer to peer. An NDI name or the maximum
// quality flag raises the range to 1200 to 1500 kbps, but with external capture the name has no
// effect.
TEST_F(ViESendStream, EncoderSettingsFromTheCapabilityAndTheProfiles) {
  plug(quiet("Cam", "usb-1", testsupport::ScriptedCamera::exampleModes()));
  plug(quiet("NDI Studio", "usb-2", testsupport::ScriptedCamera::exampleModes()));
  const struct {
    const char* what;
    const char* id;
    const char* name;
    uint32_t w, h;
    bool p2p, external, maxQuality;
    uint32_t codecW, codecH, minKbps, maxKbps;
  } cases[] = {
      {"1080p camera", "usb-1", "Cam", 1920, 1080, false, false, false, 1280, 720, 350, 600},
      {"1080p peer to peer", "usb-1", "Cam", 1920, 1080, true, false, false, 1920, 1080, 1200,
       1600},
      {"720p camera", "usb-1", "Cam", 1280, 720, false, false, false, 1280, 720, 350, 600},
      {"NDI camera", "usb-2", "NDI Studio", 1280, 720, false, false, false, 1280, 720, 1200, 1500},
      {"maximum quality", "usb-1", "Cam", 1280, 720, false, false, true, 1280, 720, 1200, 1500},
      {"NDI name, external", "usb-2", "NDI Studio", 1280, 720, false, true, false, 1280, 720, 350,
       600},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // This variable selects the peer to peer size, as the next test shows, so each case pins it
    // for its own duration.
    testsupport::ScopedEnv env("VX_P2P_CODEC", nullptr);
    auto c = camera(k.id, k.name, k.w, k.h, 30, RawFormat::MJPEG);
    c.device.setMaxQuality(k.maxQuality);
    c.peerToPeer = k.p2p;
    if (k.external) {
      // The same capability is announced for the external source, so the row differs from the NDI
      // camera row in the kind of capture alone.
      c.externalCapture = true;
      c.externalCapability = c.capability;
    }
    vietest::LogLines log;
    start(c);
    const Codec codec = stream->codec();
    EXPECT_EQ(k.codecW, codec.width);
    EXPECT_EQ(k.codecH, codec.height);
    EXPECT_EQ(k.minKbps, codec.minKbps);
    EXPECT_EQ(k.maxKbps, codec.maxKbps);
    EXPECT_EQ(30u, codec.fps);
    EXPECT_EQ(Codec::VP8, codec.type);
    // The line goes with the raised range ending at 1500 kbps, so it is expected in the NDI and
    // maximum quality rows and not for peer to peer, which ends at 1600.
    EXPECT_EQ(k.maxKbps == 1500 ? 1u : 0u, log.count("Improving bitrate for selected NDI camera("));
    // Returns the stream to its defaults, so the next row starts from nothing and not from a
    // change of this one.
    onEngine([&] { stream->stop(); });
  }
}

// In peer to peer mode the environment's choice overrides the requested 800x600. A size the camera
// has is taken as it is; 1920x1080 is not among its modes, so the closest one, 1280x720, is used
// and a warning is logged.
TEST_F(ViESendStream, PeerToPeerSizeFromTheCameraOrTheRequestedOne) {
  plug(quiet("Cam", "usb-1",
             {{V4L2_PIX_FMT_YUYV, 1280, 720, 30},
              {V4L2_PIX_FMT_YUYV, 800, 600, 30},
              {V4L2_PIX_FMT_YUYV, 640, 480, 30}}));
  const struct {
    const char* env;
    uint32_t w, h;
    const char* warning;
  } cases[] = {
      {"VP8_HD", 1280, 720, nullptr},
      {"VP8_FHD", 1280, 720,
       "Can't find exact capability(1920x1080) for P2P, closest found is 1280x720"},
      {"VP8_VGA", 640, 480, nullptr},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.env);
    testsupport::ScopedEnv env("VX_P2P_CODEC", k.env);
    auto c = camera("usb-1", "Cam", 800, 600, 30, RawFormat::YUY2);
    c.peerToPeer = true;
    vietest::LogLines log;
    // Caught here, so that a failing case is reported under its name and the remaining cases still
    // run.
    try {
      start(c);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
    EXPECT_EQ(k.w, stream->captureCapability().width);
    EXPECT_EQ(k.h, stream->captureCapability().height);
    if (k.warning) EXPECT_EQ(1u, log.count(k.warning)) << ::testing::PrintToString(log.all());
    onEngine([&] { stream->stop(); });
  }
}

// The mask has one bit per flow: bit 0 is 720p, bit 1 is 360p and bit 2 is 180p. The layers are
// ordered the other way round, smallest first, and the SSRCs follow the order of the layers.
TEST_F(ViESendStream, FlowMaskMakesTheLayersLowestFirstWithTheirSsrcs) {
  start(external(1280, 720));
  EXPECT_EQ(0u, call.sendStreamsMade()) << "no flow asked for yet";
  flows(5); // 180p and 720p
  ASSERT_EQ(1u, call.sendStreamsMade());
  const auto& e = call.encoderConfigs[0];
  const auto& s = call.sendConfigs[0];
  ASSERT_EQ(2u, e.simulcast_layers.size());
  EXPECT_EQ(2u, e.number_of_streams);
  EXPECT_EQ(vxmedia::kVideoCodecVP8, e.codec_type);
  EXPECT_EQ("VP8", e.video_format.name);
  EXPECT_EQ(1980000, e.max_bitrate_bps);
  const Profile p180 = Profile::find(1280, 720, 30, FlowQuality::Q180p, false);
  const auto& low = e.simulcast_layers[0];
  EXPECT_EQ(320u, low.width);
  EXPECT_EQ(180u, low.height);
  // Profiles count in kilobits and the encoder in bits a second, hence the factor of 1000.
  EXPECT_EQ(static_cast<int>(p180.minBitrate() * 1000), low.min_bitrate_bps);
  EXPECT_EQ(static_cast<int>(p180.maxBitrate() * 1000), low.max_bitrate_bps);
  EXPECT_EQ(low.max_bitrate_bps, low.target_bitrate_bps);
  const auto& top = e.simulcast_layers[1];
  EXPECT_EQ(1280u, top.width);
  EXPECT_EQ(720u, top.height);
  EXPECT_EQ(30, top.max_framerate);
  EXPECT_EQ(350000, top.min_bitrate_bps);
  EXPECT_EQ(600000, top.max_bitrate_bps);
  for (const auto& l : e.simulcast_layers) {
    EXPECT_EQ(56, l.max_qp);
    EXPECT_EQ(-1, l.num_temporal_layers);
    EXPECT_TRUE(l.active);
  }
  // The layers reach the encoder unchanged whatever a picture's size.
  ASSERT_TRUE(e.video_stream_factory);
  // Asked for a 64x64 picture the factory still returns the two configured layers, the upper one
  // 1280 wide, so the layers do not follow the size of the input.
  const auto made = e.video_stream_factory->CreateEncoderStreams(64, 64, e);
  ASSERT_EQ(2u, made.size());
  EXPECT_EQ(1280u, made[1].width);
  ASSERT_EQ(2u, s.rtp.ssrcs.size());
  // After the byte swap the top four bits tell the flow, 12 for 180p and 3 for 720p, and the lower
  // 28 bits are the session id.
  EXPECT_EQ(12u, reversed(s.rtp.ssrcs[0]) >> 28);
  EXPECT_EQ(3u, reversed(s.rtp.ssrcs[1]) >> 28);
  EXPECT_EQ(0x123456u, reversed(s.rtp.ssrcs[1]) & 0x0FFFFFFFu);
  EXPECT_EQ("VP8", s.rtp.payload_name);
  EXPECT_EQ(120, s.rtp.payload_type);
  EXPECT_EQ(5000, s.rtp.nack.rtp_history_ms);
  EXPECT_EQ(1200u, s.rtp.max_packet_size);
  EXPECT_EQ(Engine::instance()->encoderFactory(), s.encoder_settings.encoder_factory);
  // The stream is its own send transport, so packets pass through its SendRtp(), where the SSRC is
  // checked, before they reach the link.
  EXPECT_EQ(stream.get(), s.send_transport);

  flows(5);
  EXPECT_EQ(1u, call.sendStreamsMade()) << "the same mask changes nothing";
  // Adding bit 1 puts a 640 wide layer between the two others. This needs a new send stream, while
  // repeating the mask 5 above did not.
  flows(7);
  ASSERT_EQ(2u, call.sendStreamsMade());
  EXPECT_EQ(3u, call.encoderConfigs[1].simulcast_layers.size());
  EXPECT_EQ(640u, call.encoderConfigs[1].simulcast_layers[1].width);
  flows(0);
  EXPECT_FALSE(stream->hasStream());
  // One was destroyed when mask 7 replaced it, the other by the empty mask.
  EXPECT_EQ(2, call.destroyedSend);
}

// Session 1193046 (0x123456): the 720p word reads 30 12 34 56, the SSRC on
// the wire 56 34 12 30. Real pictures through the media layer's encoder.
TEST_F(ViESendStream, TheSessionIdIsOnTheWireByteReversed) {
  start(external(160, 90));
  flows(1);
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(feed(160, 90, i));
  // Encoding and sending go on after feed() has returned, so the packet is waited for and not
  // simply counted.
  ASSERT_TRUE(link.waitRtp(0x56341230u, 1)) << ::testing::PrintToString(link.bySsrc());
  const auto wire = link.wireHeaders();
  ASSERT_FALSE(wire.empty());
  // Bytes 8 to 11 of an RTP header are the SSRC, checked one by one so that the test does not
  // depend on the byte order of the machine.
  EXPECT_EQ(0x56, wire[0][8]);
  EXPECT_EQ(0x34, wire[0][9]);
  EXPECT_EQ(0x12, wire[0][10]);
  EXPECT_EQ(0x30, wire[0][11]);
  StreamStats stats[3];
  CaptureStats capture;
  // One layer is active, so the first entry is filled and the second one stays at zero.
  onEngine([&] { stream->getStats(stats, capture); });
  EXPECT_EQ(160u, stats[0].width);
  EXPECT_GE(stats[0].transmittedPackets, 1u);
  EXPECT_EQ(1u, stats[0].keyFrames);
  EXPECT_EQ(0u, stats[1].transmittedPackets);
  EXPECT_EQ(Size(160, 90), capture.src_frame);
  auto self = stream->lockFrame();
  ASSERT_TRUE(self) << "shown in the self view";
  EXPECT_EQ(160u, self->width());
  EXPECT_TRUE(stream->unlockFrame(self));
}

// The encoder was set up for 320x180 and a 160x90 picture arrives. That picture is dropped, the
// rebuild is handed to the engine thread, and pictures after it are sent at the new size.
TEST_F(ViESendStream, AnUnexpectedSizeRebuildsTheEncoderAtThePictureSize) {
  start(external(320, 180));
  flows(1);
  ASSERT_EQ(320u, stream->codec().width);
  vietest::LogLines log;
  ASSERT_TRUE(feed(160, 90, 0));
  EXPECT_EQ(1u, log.count("Found capturing mismatch: got(160,90) instead of (320,180)"))
      << ::testing::PrintToString(log.all());
  EXPECT_EQ(0u, link.rtp()) << "the mismatching picture is not sent";
  // feed() returns once the picture is counted, which may be before the engine thread has done the
  // rebuild; this waits for it.
  drainEngine();
  EXPECT_EQ(1u, log.count("Reconfiguring encoder with resolution(160,90)"));
  EXPECT_EQ(160u, stream->codec().width);
  EXPECT_EQ(90u, stream->codec().height);
  // The announced capability is corrected as well, so the following pictures match it and the
  // mismatch is logged just once.
  EXPECT_EQ(160u, stream->config().externalCapability.width);
  ASSERT_EQ(2u, call.sendStreamsMade());
  EXPECT_EQ(160u, call.encoderConfigs[1].simulcast_layers[0].width);
  for (int i = 1; i < 4; ++i)
    ASSERT_TRUE(feed(160, 90, i));
  EXPECT_TRUE(link.waitRtp(0x56341230u, 1)) << "sent again";
  EXPECT_EQ(1u, log.count("Found capturing mismatch"));
  EXPECT_EQ(2, stream->sendQuality()) << "a 180p class picture";
  // The channel was told the same quality that the stream reports.
  EXPECT_EQ(2, channel->sentQualities().back());
}

// At 0.25 the capturer halves (the minimum is reached in two halvings) and
// the send path halves again: 640x360 from the application, 320x180 from
// the capturer, 160x90 to the encoder, which is rebuilt for that size.
TEST_F(ViESendStream, TheQuarterScaleHalvesTwice) {
  // The first picture reaches the encoder as 160x90 and causes the rebuild, so the pictures sent
  // are those fed after drainEngine().
  auto c = external(640, 360);
  c.captureScaling = 0.25f;
  start(c);
  flows(1);
  ASSERT_TRUE(feed(640, 360, 0));
  drainEngine();
  EXPECT_EQ(160u, stream->codec().width);
  EXPECT_EQ(90u, stream->codec().height);
  for (int i = 1; i < 4; ++i)
    ASSERT_TRUE(feed(640, 360, i));
  ASSERT_TRUE(link.waitRtp(0x56341230u, 1));
  StreamStats stats[3];
  CaptureStats capture;
  onEngine([&] { stream->getStats(stats, capture); });
  // The statistics give both ends of the path: the size the application delivered and the size
  // after both halvings.
  EXPECT_EQ(Size(640, 360), capture.src_frame);
  EXPECT_EQ(Size(160, 90), capture.scaled_frame) << "the sent size";
  EXPECT_EQ(160u, stats[0].width);
  auto self = stream->lockFrame();
  ASSERT_TRUE(self);
  EXPECT_EQ(320u, self->width()) << "the self view shows the capturer's picture";
  EXPECT_TRUE(stream->unlockFrame(self));
}

// The callback returns false for each picture, which means it has taken the picture over. Such
// pictures still count as captured, so the alarm for a camera without pictures must stay silent.
TEST_F(ViESendStream, ACallbackTakingEveryPictureLeavesNothingShownOrSentAndNoAlarm) {
  plug(scripted("Cam", "usb-1", {{V4L2_PIX_FMT_YUYV, 320, 180, 30}}));
  vietest::RecordingCaptureCallback takeOver(true);
  auto c = camera("usb-1", "Cam", 320, 180, 30, RawFormat::YUY2);
  c.captureCallback = &takeOver;
  vietest::LogLines log;
  start(c);
  flows(1);
  ASSERT_TRUE(stream->hasCaptureModule());
  // The scripted camera delivers on its own here, so the test waits for pictures and does not feed
  // them.
  ASSERT_TRUE(takeOver.waitSeen(5));
  // Counted after the callback returned.
  ASSERT_TRUE(testsupport::waitFor([&] { return stream->counters().captured >= 5; }));
  // Gives the timer several chances to raise the alarm before its absence is checked.
  tick(6);
  const auto n = stream->counters();
  EXPECT_GE(n.captured, 5u);
  EXPECT_EQ(n.captured, n.skipped) << "taken over pictures count as captured and skipped";
  EXPECT_EQ(0u, log.count("No picture alarm"));
  EXPECT_EQ(0u, link.rtp());
  EXPECT_FALSE(stream->lockFrame()) << "never shown";
  // The callback is a local of this test and is gone before TearDown runs, so the stop there would
  // come too late for a capture thread still calling it.
  onEngine([&] { stream->stop(); }); // before the callback goes
}

// SendRtp() lets through the SSRC made from the session id, 0x30123456 byte swapped, and drops
// others. It returns true in both cases, so the caller sees no send error for a dropped packet.
TEST_F(ViESendStream, PacketsOfAForeignSsrcAreDroppedAndStillReportedSent) {
  start(external(160, 90));
  vietest::LogLines log;
  const vxmedia::PacketOptions options;
  auto own = rtpOf(reversed(0x30123456u));
  auto foreign = rtpOf(0x01020304u);
  EXPECT_TRUE(stream->SendRtp(own.data(), own.size(), options));
  EXPECT_TRUE(stream->SendRtp(foreign.data(), foreign.size(), options));
  EXPECT_EQ(1u, link.rtp());
  EXPECT_EQ(1u, log.count("Drop video packet(ssrc=0x1020304) - unknown SSRC"));
  // A receiver report of eight bytes; its length field of 1 counts the 32-bit words after the
  // first. Its sender SSRC is 1, not the stream's own, and it still goes out: the SSRC check is
  // for RTP.
  const uint8_t rtcp[8] = {0x80, 201, 0, 1, 0, 0, 0, 1};
  EXPECT_TRUE(stream->SendRtcp(rtcp, sizeof rtcp));
  EXPECT_EQ(1u, link.rtcp());
  // Without a transport every packet still reports success.
  onEngine([&] { stream->stop(); });
  EXPECT_TRUE(stream->SendRtp(own.data(), own.size(), options));
  EXPECT_TRUE(stream->SendRtcp(rtcp, sizeof rtcp));
  // Still the one packet from before the stop: success was reported without anything being sent.
  EXPECT_EQ(1u, link.rtp());
}

// Spectator mode cuts the path after the self view: pictures are captured and can be locked for
// display, but no packet leaves. Switching it off takes effect with the next picture, without a
// new start.
TEST_F(ViESendStream, SpectatorModeShowsButDoesNotSend) {
  start(external(160, 90));
  flows(1);
  onEngine([&] { stream->setSpectatorMode(true); });
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(feed(160, 90, i));
  EXPECT_EQ(0u, link.rtp());
  auto self = stream->lockFrame();
  ASSERT_TRUE(self);
  EXPECT_TRUE(stream->unlockFrame(self));
  onEngine([&] { stream->setSpectatorMode(false); });
  ASSERT_TRUE(feed(160, 90, 3));
  EXPECT_TRUE(link.waitRtp(0x56341230u, 1));
}

// Three parts: a call that refuses the send stream, a camera that is not plugged in, and a stop
// that overtakes a rebuild already queued.
TEST_F(ViESendStream, FailuresStopTheStreamAndStopIsFinal) {
  call.refuse = true;
  try {
    auto c = external(160, 90);
    start(c);
    // The send stream is made when a flow is asked for, so the refusal surfaces here. The
    // exception crosses from the engine thread to the test through onEngine().
    flows(1);
    ADD_FAILURE() << "no failure";
  } catch (const kvx::VoIPException& e) {
    EXPECT_STREQ("Failed to create send stream", e.what());
  }
  call.refuse = false;
  // A camera that does not exist: its capability cannot be found.
  try {
    start(camera("usb-9", "Gone", 320, 180, 30, RawFormat::YUY2));
    ADD_FAILURE() << "no failure";
  } catch (const kvx::VoIPException& e) {
    // Position 0 means that the message starts with this text; what follows it is left open.
    EXPECT_EQ(0u, std::string(e.what()).find("Video device (Gone) has no capability")) << e.what();
  }
  EXPECT_TRUE(stream->config() == SendStream::Config()) << "stopped: defaults";
  EXPECT_FALSE(stream->hasCaptureModule());
  // After stop a picture's reconfiguration still queued is skipped: the
  // engine thread is held while the picture goes in and the stream stops.
  start(external(320, 180));
  flows(1);
  vietest::LogLines log;
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  // Parks the engine thread until the gate opens, so work posted to it afterwards stays queued.
  // The future is shared because the handler has to be copyable.
  boost::asio::post(Engine::instance()->ioService(), [opened] { opened.wait(); });
  auto bytes = i420Bytes(160, 90, 0);
  // Called directly and not through feed(): that goes through the engine thread, which is held,
  // and would never return.
  ASSERT_TRUE(stream->onExternalCaptureFrame(bytes.data(), static_cast<unsigned>(bytes.size()),
                                             RawFormat::I420, 160, 90));
  // Once the picture is counted its mismatch, 160x90 instead of 320x180, has been noticed and the
  // rebuild is waiting behind the gate.
  ASSERT_TRUE(testsupport::waitFor([&] { return stream->counters().captured == 1; }));
  stream->stop(); // the engine thread is held: nothing else touches the stream
  // Opened after stop(), so the queued rebuild runs against a stopped stream and has to recognise
  // that, or it would bring the encoder back.
  gate.set_value();
  drainEngine();
  EXPECT_EQ(1u, log.count("Skipping encoder reconfigure"));
  // -1 stands for nothing being sent, and the channel must have been told so as well.
  EXPECT_EQ(-1, stream->sendQuality());
  EXPECT_EQ(-1, channel->sentQualities().back());
}

} // namespace send_stream_test
