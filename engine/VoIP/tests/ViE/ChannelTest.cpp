// The video channel on a running video engine: set-up rules, the
// destination, the receive path (who a packet is from, what is dropped and
// how loudly), key-frame requests at most once per tick and SSRC, receive
// streams in their slots and black placeholders when the bridge stops
// carrying video, flow control and the capture scaling. The engine's own
// timer is set far out: the tests tick the channel by hand (the tick is the
// channel's clock).

#include "ViE/Channel.h"
#include "Log/LogLines.h"
#include "Recording.h"
#include "ViE/Engine.h"
#include "ViE/ReceiveStream.h"
#include "ViE/SendStream.h"

#include "MTE/DualRTPTransport.h"
#include "MediaLayer/Transport.h"
#include "OLCManager.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace vie_channel_test {

using kvx::ViE::Channel;
using kvx::ViE::Engine;
using kvx::ViE::ReceiveStream;
using kvx::ViE::RtcpObserver;

const uint32_t kSession = 0x1234; // SSRC base 0x1200: bridge slot SSRCs carry 0x12 in bits 16-23
const uint32_t kSender = 3001;

// Counts the picture-loss indications the channel sends, by media SSRC.
class RecordingTransport : public vxmedia::Transport {
public:
  bool SendRtp(const uint8_t*, size_t, const vxmedia::PacketOptions&) override { return true; }
  bool SendRtcp(const uint8_t* p, size_t n) override {
    std::lock_guard<std::mutex> l(m_mutex);
    for (size_t at = 0; at + 4 <= n;) {
      const size_t len = 4 * ((size_t(p[at + 2]) << 8 | p[at + 3]) + 1);
      if (at + len > n) break;
      if (p[at + 1] == 206 && (p[at] & 0x1F) == 1 && len >= 12) {
        const uint32_t ssrc = uint32_t(p[at + 8]) << 24 | uint32_t(p[at + 9]) << 16 |
                              uint32_t(p[at + 10]) << 8 | p[at + 11];
        ++m_pli[ssrc];
      }
      at += len;
    }
    return true;
  }
  unsigned pli(uint32_t ssrc) {
    std::lock_guard<std::mutex> l(m_mutex);
    return m_pli[ssrc];
  }
  unsigned total() {
    std::lock_guard<std::mutex> l(m_mutex);
    unsigned n = 0;
    for (const auto& e : m_pli)
      n += e.second;
    return n;
  }

private:
  std::mutex m_mutex;
  std::map<uint32_t, unsigned> m_pli;
};

uint32_t slotSSRC(uint32_t slot, uint32_t low = 0x0077) {
  return slot << 24 | ((kSession >> 8) & 0xFF) << 16 | low;
}

// An RTP packet with a VP8 payload: a key frame's first packet or a
// continuation.
std::vector<uint8_t> packet(uint32_t ssrc, const std::vector<uint32_t>& csrcs, bool key,
                            uint16_t seq = 1) {
  std::vector<uint8_t> p = {uint8_t(0x80 | csrcs.size()),
                            96,
                            uint8_t(seq >> 8),
                            uint8_t(seq),
                            0,
                            0,
                            0,
                            1,
                            uint8_t(ssrc >> 24),
                            uint8_t(ssrc >> 16),
                            uint8_t(ssrc >> 8),
                            uint8_t(ssrc)};
  for (uint32_t c : csrcs)
    for (int s = 24; s >= 0; s -= 8)
      p.push_back(uint8_t(c >> s));
  const std::vector<uint8_t> body =
      key ? std::vector<uint8_t>{0x10, 0x50, 0x12, 0x00, 0x9D, 0x01,
                                 0x2A, 0x40, 0x01, 0xF0, 0x00, 0x00}
          : std::vector<uint8_t>{0x00, 0x31, 0x02, 0x00, 0x11, 0x22, 0x33, 0x44};
  p.insert(p.end(), body.begin(), body.end());
  return p;
}

std::string idList(const std::vector<unsigned>& ids) {
  std::string t;
  for (unsigned id : ids)
    t += (t.empty() ? "" : " ") + std::to_string(id);
  return t;
}

// The session's dispatcher, writing down the video notifications the
// channel sends it.
class VideoDispatcher : public voiptest::RecordingDispatcher {
public:
  using voiptest::RecordingDispatcher::RecordingDispatcher;
  void videoPresentersChainUpdated(kvx::ViE::ViewLayout, const std::vector<unsigned>& chain,
                                   unsigned long size) override {
    log.add("chain " + idList(chain) + " size=" + std::to_string(size));
  }
  void videoPresentersStackUpdated(kvx::ViE::ViewLayout, unsigned n) override {
    log.add("stack " + std::to_string(n));
  }
  void videoRenderFramesAvailable() override { log.add("frames"); }
  void videoStreamingStatusChanged(bool on) override {
    log.add(std::string("streaming ") + (on ? "1" : "0"));
  }
  void videoOveruseUpdated(int level) override { log.add("overuse " + std::to_string(level)); }
};

class VideoService : public voiptest::RecordingService {
public:
  boost::shared_ptr<kvx::MediaDispatcher>
  createMediaDispatcher(const boost::shared_ptr<kvx::VoIPSession>& s) override {
    auto d = boost::shared_ptr<VideoDispatcher>(new VideoDispatcher(s));
    std::lock_guard<std::mutex> l(mutex);
    dispatcher = d;
    return d;
  }
  std::mutex mutex;
  boost::shared_ptr<VideoDispatcher> dispatcher;
};

class ViEChannel : public ::testing::Test {
protected:
  void SetUp() override {
    // Ticks come from the test only.
    Engine::setTimerPeriod(std::chrono::hours(1));
    Engine::create({});
    engine = Engine::instance();
    ASSERT_TRUE(engine && engine->isStarted());
    session = boost::dynamic_pointer_cast<voiptest::RecordingSession>(
        kvx::OLCManager::instance()->registerClientSession(&client));
    ASSERT_TRUE(session);
    dispatcher = service.dispatcher;
    channel = engine->createChannel();
    ASSERT_TRUE(channel);
    channel->setSession(session);
  }
  void TearDown() override {
    if (channel) channel->stop();
    channel.reset();
    // The session's filter lets go of a closed transport on the service's
    // loop; the transport's timers belong to the engine's loop, so that
    // release must come first.
    struct Loop {
      boost::asio::io_context& io;
      boost::asio::io_context& ioService() { return io; }
    } loop{*service.ioService()};
    testsupport::onLoop(loop, [] {});
    Engine::destroy();
    if (session) kvx::OLCManager::instance()->unregisterClientSession(&client, session);
    Engine::setTimerPeriod(std::chrono::milliseconds(1000));
  }
  template <class Fn> auto onEngine(Fn fn) -> decltype(fn()) {
    return testsupport::onLoop(*engine, std::move(fn));
  }
  Channel::Config config(bool mediaActive = true, uint16_t port = 5004) {
    Channel::Config c;
    c.sessionID = kSession;
    c.destination = kvx::UdpEndpoint(boost::asio::ip::make_address("127.0.0.1"), port);
    c.mediaActive = mediaActive;
    return c;
  }
  // A set-up with a destination, then the recording transport in place of
  // the bridge for what the channel sends itself.
  void setupWithRecorder(bool mediaActive = true) {
    channel->setup(config(mediaActive));
    onEngine([&] { static_cast<RtcpObserver&>(*channel).setTransport(&recorder, false); });
  }
  void receive(const std::vector<uint8_t>& p) {
    onEngine([&] { channel->onIncomingRTP(p.data(), static_cast<int>(p.size())); });
  }
  void tick() {
    onEngine([&] { channel->onTimerEvent(); });
  }
  size_t requests() {
    return onEngine([&] { return channel->keyFrameRequests().size(); });
  }

  // Chains as the relay publishes them.
  static kvx::ViE::PresentersRelay::Chain chain(const std::vector<uint32_t>& items,
                                                bool discardPrimary = false) {
    kvx::ViE::PresentersRelay::Chain c;
    c.sessionID = kSession;
    c.discardPrimary = discardPrimary;
    for (uint32_t id : items)
      c.pushItem(id);
    return c;
  }
  void publish(const kvx::ViE::PresentersRelay::Chain& c) {
    onEngine([&] { channel->onPresentersChainChanged(kvx::ViE::Sidebar, c); });
  }
  size_t logged(const std::string& line) { return dispatcher->log.count(line); }

  VideoService service;
  voiptest::RecordingClient client;
  boost::shared_ptr<VideoDispatcher> dispatcher;
  boost::shared_ptr<Engine> engine;
  boost::shared_ptr<voiptest::RecordingSession> session;
  boost::shared_ptr<Channel> channel;
  RecordingTransport recorder;
};

TEST_F(ViEChannel, AdvertisesNoPortOfItsOwnAndAcceptsNoSetupAfterStop) {
  vietest::LogLines log;
  EXPECT_EQ(0xFFFFFFFFu, channel->localReceivePort());
  EXPECT_TRUE(channel->isRunning());
  channel->start();
  EXPECT_EQ(1u, log.count("[!] ViE::Channel::onStart() - please use setup() instead"));
  channel->stop();
  EXPECT_FALSE(channel->isRunning());
  channel->setup(config());
  EXPECT_EQ(1u, log.count("can't be configured: already stopped"));
  EXPECT_FALSE(channel->transport());
}

TEST_F(ViEChannel, IdenticalSetupChangesNothingAndForceReappliesTheConferenceModeOnce) {
  vietest::LogLines log;
  Channel::Config c = config();
  c.confMode = true;
  channel->setup(c);
  const auto transport = channel->transport();
  ASSERT_TRUE(transport);
  // Switching the mode on applies it once.
  EXPECT_EQ(
      1u, log.count("got Sidebar view layout: streams=25, primary_discard=0, flags=0x0, force=0"));
  channel->setup(c);
  EXPECT_EQ(1u, log.count("view layout: streams=25"));
  EXPECT_EQ(transport.get(), channel->transport().get());
  c.force = true;
  channel->setup(c);
  EXPECT_EQ(1u, log.count("force=1"));
  EXPECT_EQ(1u, log.count("got sessionID=4660"));
}

TEST_F(ViEChannel, DestinationChangesOnlyWhenAddressOrPortDiffer) {
  vietest::LogLines log;
  Channel::Config c = config();
  c.destination = kvx::UdpEndpoint(boost::asio::ip::address_v4::any(), 0);
  channel->setup(c);
  EXPECT_FALSE(channel->transport());
  EXPECT_EQ(0u, log.count("got new destination"));
  c.destination = kvx::UdpEndpoint(boost::asio::ip::make_address("127.0.0.1"), 5004);
  channel->setup(c);
  EXPECT_EQ(1u, log.count("got new destination (127.0.0.1:5004)"));
  const auto transport = channel->transport();
  ASSERT_TRUE(transport);
  c.selfView = false; // something else changes, the destination does not
  channel->setup(c);
  EXPECT_EQ(1u, log.count("got new destination"));
  c.destination = kvx::UdpEndpoint(boost::asio::ip::make_address("127.0.0.1"), 5006);
  channel->setup(c);
  EXPECT_EQ(1u, log.count("got new destination (127.0.0.1:5006)"));
  EXPECT_EQ(transport.get(), channel->transport().get());
  EXPECT_EQ(5006, channel->sendPort());
}

// Packets that cannot be trusted: dropped with exactly one fault line each,
// no stream made and no key frame asked for. A packet of somebody else's
// SSRC goes without a word.
TEST_F(ViEChannel, UntrustedPacketsAreDroppedWithOneFaultLineEach) {
  setupWithRecorder();
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* text;
  };
  std::vector<uint8_t> shortHeader = packet(slotSSRC(0), {kSender}, true);
  shortHeader.resize(10);
  std::vector<uint8_t> badVersion = packet(slotSSRC(0), {kSender}, true);
  badVersion[0] = 0x40 | 1;
  std::vector<uint8_t> shortDescriptor = packet(slotSSRC(0), {kSender}, true);
  shortDescriptor.resize(16 + 1);
  shortDescriptor[16] = 0x90; // announces an extension byte that is not there
  std::vector<uint8_t> badExtension = packet(slotSSRC(0), {kSender}, true);
  badExtension[0] |= 0x10; // a header extension longer than the packet
  const std::vector<Case> cases = {
      {"no CSRC", packet(slotSSRC(0), {}, true), "Unindentified source"},
      {"slot 30", packet(slotSSRC(30), {kSender}, true), "Unknown stream's source type [30]"},
      {"three CSRCs", packet(slotSSRC(2), {kSender, 2, 3}, true), "Empty CSRC list"},
      {"short header", shortHeader, "failed to process RTP"},
      {"version 1", badVersion, "failed to process RTP"},
      {"short descriptor", shortDescriptor, "failed to process RTP"},
      {"extension", badExtension, "failed to process RTP"},
  };
  for (const Case& c : cases) {
    vietest::LogLines log(0x2); // FLT only
    receive(c.bytes);
    EXPECT_EQ(1u, log.all().size()) << c.name;
    EXPECT_EQ(1u, log.count(c.text)) << c.name;
    EXPECT_EQ(1u, log.count("Channel(id=")) << c.name;
  }
  vietest::LogLines log(0x2);
  receive(packet(0x55660001, {kSender}, true)); // not a slot of ours
  EXPECT_TRUE(log.all().empty());
  for (unsigned s = 0; s < 25; ++s)
    EXPECT_FALSE(channel->receiveStream(s)) << s;
  EXPECT_EQ(0u, recorder.total());
}

TEST_F(ViEChannel, PacketsBeforeTheSessionIdAreDropped) {
  Channel::Config c = config();
  c.sessionID = 0;
  channel->setup(c);
  vietest::LogLines log;
  receive(packet(slotSSRC(0), {kSender}, true));
  EXPECT_FALSE(channel->receiveStream(0));
  EXPECT_EQ(0u, log.count("Channel(id="));
}

// One request per tick and SSRC while a new source sends no key frame; the
// mark goes within two ticks once the source is quiet.
TEST_F(ViEChannel, NewSourceWithoutKeyFrameIsAskedOncePerTick) {
  setupWithRecorder();
  const uint32_t a = slotSSRC(0, 1), b = slotSSRC(0, 2);
  for (uint16_t i = 0; i < 5; ++i)
    receive(packet(a, {kSender}, false, i));
  EXPECT_EQ(1u, recorder.pli(a));
  receive(packet(b, {kSender + 1}, false));
  receive(packet(b, {kSender + 1}, false, 2));
  EXPECT_EQ(1u, recorder.pli(b));
  for (int second = 0; second < 3; ++second) {
    tick();
    for (uint16_t i = 0; i < 4; ++i)
      receive(packet(a, {kSender}, false, 10 + i));
  }
  EXPECT_EQ(4u, recorder.pli(a));
  EXPECT_EQ(1u, recorder.pli(b));
  EXPECT_FALSE(channel->receiveStream(0));
  tick(); // a's mark turns true (b's went in the loop)
  tick(); // and goes: nobody asked since
  EXPECT_EQ(0u, requests());
  // A key frame ends the asking.
  receive(packet(a, {kSender}, true, 50));
  ASSERT_TRUE(channel->receiveStream(0));
  for (uint16_t i = 0; i < 3; ++i)
    receive(packet(a, {kSender}, false, 51 + i));
  EXPECT_EQ(4u, recorder.pli(a));
}

TEST_F(ViEChannel, KeyFrameStartsTheStreamOfItsSlotAndLaterPacketsReachIt) {
  setupWithRecorder();
  receive(packet(slotSSRC(0), {kSender}, true));
  const auto s = channel->receiveStream(0);
  ASSERT_TRUE(s);
  EXPECT_EQ(kSender, s->source().owner);
  EXPECT_FALSE(s->source().bss);
  EXPECT_EQ(slotSSRC(0), s->config().remoteSSRC);
  EXPECT_FALSE(s->config().noMedia);
  EXPECT_TRUE(s->running());
  receive(packet(slotSSRC(0), {kSender}, false, 2));
  EXPECT_EQ(s, channel->receiveStream(0));
  // Another source in the same slot takes it over at its key frame.
  receive(packet(slotSSRC(0, 9), {kSender + 5}, true));
  const auto t = channel->receiveStream(0);
  ASSERT_TRUE(t);
  EXPECT_NE(s, t);
  EXPECT_FALSE(s->running());
  EXPECT_EQ(kSender + 5, t->source().owner);
  // A slot the back chain does not use is not filled.
  vietest::LogLines log;
  receive(packet(slotSSRC(3), {kSender}, true));
  EXPECT_FALSE(channel->receiveStream(3));
  EXPECT_EQ(1u, log.count("Skipping receive stream(3)"));
  EXPECT_EQ(0u, recorder.total());
}

// A black-screen source starts its stream without a key frame.
TEST_F(ViEChannel, BlackScreenSourceNeedsNoKeyFrame) {
  setupWithRecorder();
  receive(packet(slotSSRC(0), {kSender | 0x80000000u}, false));
  const auto s = channel->receiveStream(0);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->source().bss);
  EXPECT_EQ(0u, recorder.total());
}

TEST_F(ViEChannel, BridgeVideoGoingOffLeavesBlackPlaceholdersAndNoTransport) {
  setupWithRecorder();
  receive(packet(slotSSRC(0), {kSender}, true));
  ASSERT_TRUE(channel->receiveStream(0));
  // As the dispatcher sets up when the video media goes: no destination.
  Channel::Config off = config(false);
  off.destination = kvx::UdpEndpoint(boost::asio::ip::address_v4::any(), 0);
  channel->setup(off);
  const auto p = channel->receiveStream(0);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->source().bss);
  EXPECT_EQ(kSender, p->source().owner);
  EXPECT_TRUE(p->config().noMedia);
  EXPECT_FALSE(channel->transport());
  EXPECT_EQ(-1, channel->sendPort());
  EXPECT_EQ(-1, onEngine([&] { return channel->flows()[0]; }));
  // A later set-up with a destination builds a new transport.
  channel->setup(config(false, 5008));
  EXPECT_TRUE(channel->transport());
}

// Video media going off closes the transport: the send stream ends up
// without it. (The send stream lets go of it before the close itself: the
// closed transport is released on the service loop while the library's
// send thread may still be sending; that race shows only end to end.)
TEST_F(ViEChannel, MediaOffLeavesTheSendStreamWithoutTransport) {
  Channel::Config c = config();
  c.externalCapture = true;
  c.externalCapability = kvx::ViE::DevCapability(16, 16);
  c.externalCapability.fps = 30;
  c.externalCapability.rawFormat = kvx::ViE::RawFormat::I420;
  channel->setup(c);
  ASSERT_TRUE(channel->transport());
  EXPECT_TRUE(onEngine([&] { return channel->sendStream()->config().transport; }));
  Channel::Config off = c;
  off.mediaActive = false;
  off.destination = kvx::UdpEndpoint(boost::asio::ip::address_v4::any(), 0);
  channel->setup(off);
  EXPECT_FALSE(channel->transport());
  EXPECT_FALSE(onEngine([&] { return channel->sendStream()->config().transport; }));
}

TEST_F(ViEChannel, FlowStatusLogsEachChangedFlowAndRepeatsChangeNothing) {
  channel->setup(config());
  vietest::LogLines log;
  onEngine([&] { channel->onFlowControlStatus(1); });
  EXPECT_EQ(1u, log.count("): 720p flow is enabled"));
  EXPECT_EQ(1u, log.count("): 360p flow is disabled"));
  EXPECT_EQ(1u, log.count("): 180p flow is disabled"));
  EXPECT_EQ(1u, log.count("): flow is enabled"));
  EXPECT_EQ(1, onEngine([&] { return channel->sendStream()->flowsMask(); }));
  EXPECT_TRUE(onEngine([&] { return channel->isFlowEnabled(); }));
  log.clear();
  onEngine([&] { channel->onFlowControlStatus(1); });
  EXPECT_EQ(0u, log.count(" flow is "));
  onEngine([&] { channel->onFlowControlStatus(6); });
  EXPECT_EQ(3u, log.count(" flow is "));
  EXPECT_EQ(0u, log.count("): flow is")); // something was on before and still is
  EXPECT_EQ(6, onEngine([&] { return channel->sendStream()->flowsMask(); }));
}

TEST_F(ViEChannel, StreamsMaskWithTheSameFrontMaskNeitherLogsNorAnnounces) {
  channel->setup(config());
  vietest::LogLines log;
  onEngine([&] { channel->onStreamsNumberStatus(1); });
  const size_t first = log.count("number of streams is");
  onEngine([&] { channel->onStreamsNumberStatus(3); });
  EXPECT_EQ(first, log.count("number of streams is"));
  EXPECT_EQ(3u, onEngine([&] { return channel->streamsMask(); }));
  EXPECT_EQ(2u, onEngine([&] { return channel->streamsCount(); }));
}

TEST_F(ViEChannel, EqualCaptureScalingRunsNoSendStreamSetup) {
  channel->setup(config());
  vietest::LogLines log;
  onEngine([&] { channel->onCaptureScalingChanged(1.0f); });
  EXPECT_EQ(0u, log.count("capture scaling factor"));
  onEngine([&] { channel->onCaptureScalingChanged(0.5f); });
  EXPECT_EQ(1u, log.count("capture scaling factor is 0.5"));
  EXPECT_EQ(0.5f, onEngine([&] { return channel->sendStream()->config().captureScaling; }));
}

TEST_F(ViEChannel, ApplicationFrameWithoutExternalCaptureReachesNothing) {
  channel->setup(config());
  std::vector<unsigned char> frame(16 * 16 * 3 / 2, 0x80);
  EXPECT_EQ(0u, channel->onExternalCaptureFrame(frame.data(), static_cast<unsigned>(frame.size()),
                                                kvx::ViE::RawFormat::I420, 16, 16));
}

TEST_F(ViEChannel, ConfigurationEqualityCoversEveryField) {
  const Channel::Config base;
  std::vector<std::function<void(Channel::Config&)>> changes = {
      [](Channel::Config& c) { c.device = kvx::ViE::Device("id", "name"); },
      [](Channel::Config& c) { c.capability.width = 640; },
      [](Channel::Config& c) { c.renderFormat = kvx::ViE::RawFormat::ARGB; },
      [](Channel::Config& c) { c.destination.port(1); },
      [](Channel::Config& c) { c.sessionID = 1; },
      [](Channel::Config& c) { c.streams = 4; },
      [](Channel::Config& c) { c.viewLayout = kvx::ViE::Gallery; },
      [](Channel::Config& c) { c.layoutFlags = 1; },
      [](Channel::Config& c) { c.minTile.width = 1; },
      [](Channel::Config& c) { c.maxTile.height = 1; },
      [](Channel::Config& c) { c.externalCapability.fps = 5; },
      [](Channel::Config& c) { c.externalCapture = true; },
      [](Channel::Config& c) { c.forceCaptureOveruse = true; },
      [](Channel::Config& c) { c.forceRenderOveruse = true; },
      [](Channel::Config& c) { c.renderOveruseHandling = false; },
      [](Channel::Config& c) { c.mediaActive = true; },
      [](Channel::Config& c) { c.confMode = true; },
      [](Channel::Config& c) { c.spectatorMode = true; },
      [](Channel::Config& c) { c.discardPrimary = true; },
      [](Channel::Config& c) { c.force = true; },
      [](Channel::Config& c) { c.selfView = false; },
      [](Channel::Config& c) { c.selfMirroring = false; },
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    Channel::Config c;
    changes[i](c);
    EXPECT_TRUE(c != base) << i;
    EXPECT_FALSE(c == base) << i;
  }
  EXPECT_TRUE(Channel::Config() == base);
}

// ---- with the session's dispatcher ----------------------------------------------------------

TEST_F(ViEChannel, TwoAnnouncementsBeforeTheFirstIsTakenLeadToExactlyOneMore) {
  ASSERT_TRUE(dispatcher);
  onEngine([&] {
    channel->announceRenderFramesAvailable();
    channel->announceRenderFramesAvailable();
    channel->announceRenderFramesAvailable();
  });
  EXPECT_EQ(1u, logged("frames"));
  channel->onVideoFramesAnnounced();
  EXPECT_EQ(2u, logged("frames"));
  channel->onVideoFramesAnnounced();
  EXPECT_EQ(2u, logged("frames"));
}

TEST_F(ViEChannel, OwnSessionIsKeptInSlotZeroAndNeverReceivedElsewhere) {
  channel->setup(config());
  publish(chain({kSender, kSession, kSender + 1}));
  // The report names the chain as the relay made it.
  EXPECT_EQ(1u, logged("chain 3001 4660 3002 size=0"));
  auto slots = onEngine([&] { return channel->backSlots(); });
  for (const auto& e : slots)
    EXPECT_NE(kSession, e.second) << e.first;
  EXPECT_EQ(2u, slots.size());
  publish(chain({kSession, kSender}));
  slots = onEngine([&] { return channel->backSlots(); });
  ASSERT_TRUE(slots.count(0));
  EXPECT_EQ(kSession, slots[0]);
}

// The gallery asks the bridge for no video of an attendee who has audio
// only: of a chain naming two senders, an attendee with audio only, one
// listed with video it does not send yet and a session the channel does
// not know, all but the audio-only attendee get a slot (the sidebar keeps
// every one its layout chose).
TEST_F(ViEChannel, GalleryAsksForNoSlotOfAnAudioOnlyAttendee) {
  channel->setup(config());
  session->controller().onCallMessage(
      "NOTIFY-JOIN 3001 audio,video:p Foreign 0 Listener False False False\r\n"
      "NOTIFY-JOIN 3002 audio Foreign 0 Listener False False False\r\n"
      "NOTIFY-JOIN 3003 audio,video Foreign 0 Listener False False False\r\n"
      "NOTIFY-JOIN 3005 audio,video:p Foreign 0 Listener False False False\r\n"
      "NOTIFY-ENDOFJOINING\r\n");
  onEngine([&] { channel->onParticipantUpdated(0); });
  const auto chain5 = chain({kSender + 4, kSender, kSender + 1, kSender + 2, kSender + 3});
  onEngine([&] { channel->onPresentersChainChanged(kvx::ViE::Gallery, chain5); });
  std::map<uint32_t, uint32_t> slots = onEngine([&] { return channel->backSlots(); });
  std::set<uint32_t> sessions;
  for (const auto& e : slots)
    sessions.insert(e.second);
  EXPECT_EQ((std::set<uint32_t>{kSender + 4, kSender, kSender + 2, kSender + 3}), sessions);
  publish(chain5); // the sidebar
  slots = onEngine([&] { return channel->backSlots(); });
  EXPECT_EQ(5u, slots.size());
}

TEST_F(ViEChannel, EqualFrontChainIsReportedAgainOnlyAfterAConferenceModeChange) {
  Channel::Config c = config();
  c.confMode = true;
  channel->setup(c);
  dispatcher->log.clear();
  publish(chain({kSender, kSender + 1}));
  publish(chain({kSender, kSender + 1}));
  EXPECT_EQ(1u, logged("chain 3001 3002 size=0"));
  c.force = true; // re-applies the mode
  channel->setup(c);
  publish(chain({kSender, kSender + 1}));
  EXPECT_EQ(2u, logged("chain 3001 3002 size=0"));
}

TEST_F(ViEChannel, StopReportsAChainOfZeros) {
  channel->setup(config());
  publish(chain({kSender, kSender + 1, kSender + 2}));
  channel->stop();
  EXPECT_EQ(1u, logged("chain 0 0 0 size=0"));
}

TEST_F(ViEChannel, DiscardedPrimaryIsNeverRequestedAndItsStreamGoes) {
  setupWithRecorder();
  receive(packet(slotSSRC(0), {kSender}, true));
  ASSERT_TRUE(channel->receiveStream(0));
  publish(chain({0, kSender + 1}, true));
  EXPECT_EQ(0u, onEngine([&] { return channel->streamsMask(); }) & 1u);
  EXPECT_FALSE(channel->receiveStream(0));
  // Slots 1 to 24 for the 25 streams asked for.
  EXPECT_EQ(0x1FFFFFEu, channel->receiveStreamsMask());
}

TEST_F(ViEChannel, StreamingStatusIsReportedWhenTheFirstFlowComesOrTheLastGoes) {
  channel->setup(config());
  onEngine([&] { channel->onFlowControlStatus(2); });
  onEngine([&] { channel->onFlowControlStatus(3); });
  onEngine([&] { channel->onFlowControlStatus(0); });
  EXPECT_EQ(1u, logged("streaming 1"));
  EXPECT_EQ(1u, logged("streaming 0"));
}

// Without bridge video the layout's presenters still get their slots, as
// black placeholders.
TEST_F(ViEChannel, ChainWithoutBridgeVideoFillsItsSlotsWithBlackPlaceholders) {
  channel->setup(config(false));
  publish(chain({0, kSender + 1}));
  EXPECT_FALSE(channel->receiveStream(0));
  unsigned found = 0;
  for (unsigned s = 1; s < 25; ++s)
    if (const auto r = channel->receiveStream(s)) {
      EXPECT_EQ(kSender + 1, r->source().owner) << s;
      EXPECT_TRUE(r->source().bss) << s;
      EXPECT_TRUE(r->config().noMedia) << s;
      ++found;
    }
  EXPECT_EQ(1u, found);
  // The primary's placeholder is slot 0's.
  publish(chain({kSender}));
  const auto primary = channel->receiveStream(0);
  ASSERT_TRUE(primary);
  EXPECT_EQ(kSender, primary->source().owner);
  EXPECT_TRUE(primary->source().bss);
  // Nothing is asked of the bridge meanwhile.
  EXPECT_EQ(0u, recorder.total());
}

} // namespace vie_channel_test
