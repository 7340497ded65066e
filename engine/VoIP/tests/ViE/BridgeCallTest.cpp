// Two video channels in one call through the scripted bridge, as the
// product runs them: each session's controller learns the other from
// NOTIFY lines, each session's own media dispatcher makes and sets up its
// video channel, SRTP is on (the bridge opens with each client's key and
// seals with its own). One side sends its scripted camera, the other
// pictures its application hands in; each decodes the other in slot 0,
// the stream owned by the sender the bridge names in the CSRC. Kept out of
// the ThreadSanitizer run (it drives the Node peer).

#include "VoE/ChannelFixture.h"

#include "Log/LogLines.h"
#include "ViE/BridgePictures.h"

#include "CryptoSuite.h"
#include "MTE/ARTPChannel.h"
#include "MTE/DualRTPTransport.h"
#include "MediaDispatcher.h"
#include "MediaEncryption.h"
#include "OLCManager.h"
#include "Utils/EngineText.h"
#include "ViE/Channel.h"
#include "ViE/Engine.h"
#include "ViE/ReceiveStream.h"
#include "ViE/SendStream.h"

#include "CameraSeam.h"
#include "VideoPictures.h"
#include "support/Wait.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace vbcall_test {

using kvx::MediaDispatcher;
using kvx::ViE::Frame;
using testsupport::DPServer;
using testsupport::waitFor;

const uint32_t kIdA = 0x1234; // SSRC base 0x12
const uint32_t kIdB = 0x5678; // SSRC base 0x56
const int kW = 320, kH = 180;
// What a small VP8 picture keeps of its source at these sizes and rates
// (a fresh stream starts near 35 dB; garbage or a wrong picture is far
// below 20).
const double kPsnrFloor = 28.0;

std::string hexOf(const std::vector<unsigned char>& v) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : v) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

// The application's video facade: what its agent hears.
class VideoFacade : public kvx::VideoEngine {
public:
  class Agent : public kvx::VideoEngine::Agent {
  public:
    void onVideoFramesAvailable(const std::map<unsigned, boost::shared_ptr<Frame>>& f,
                                unsigned) override {
      for (const auto& e : f)
        if (e.second)
          log.add("frame " + std::to_string(e.first) + " " + std::to_string(e.second->ownerID()) +
                  (e.second->isBSFrame() ? " black" : ""));
    }
    void onVideoStreamingStatusChanged(bool s) override {
      log.add("streaming " + std::to_string(s));
    }
    void onVideoPresentersChainUpdated(kvx::ViE::ViewLayout, const std::vector<unsigned>& c,
                                       unsigned long) override {
      std::string t = "chain";
      for (unsigned id : c)
        t += " " + std::to_string(id);
      log.add(t);
    }
    void onVideoPresentersStackUpdated(kvx::ViE::ViewLayout, unsigned) override {}
    void onVideoRewindingEnded() override {}
    void onVideoOveruseDetected(int) override {}
    void onStartCaptureDeviceFailure(const kvx::ViE::Device& d, const kvx::ViE::DevCapability&,
                                     bool) override {
      log.add("captureFailure " + d.name());
    }
    voiptest::CallLog log;
  };
  VideoFacade() : kvx::VideoEngine(nullptr) { setAgent(&m_agent); }
  Agent* agent() const { return const_cast<Agent*>(&m_agent); }

private:
  Agent m_agent;
};

class FacadeLine : public mtetest::LineClient {
public:
  kvx::VideoEngine* videoEngine() override { return &video; }
  VideoFacade video;
};

// A call session: its controller reads NOTIFY lines, its line carries the
// video facade, its SESSION_ID is the bridge's id for it.
class CallSession : public voetest::ChannelSession {
public:
  kvx::VoIPClient* client() const override { return const_cast<FacadeLine*>(&facade); }
  unsigned attrUnsigned(const std::string& name) const override {
    if (name == "SESSION_ID") return sessionId;
    return voetest::ChannelSession::attrUnsigned(name);
  }
  FacadeLine facade;
  std::atomic<unsigned> sessionId{0};
};

// The service makes the product's own dispatcher for every session.
class CallService : public mtetest::Service {
public:
  boost::shared_ptr<kvx::VoIPSession> createSession() override {
    return boost::make_shared<CallSession>();
  }
  boost::shared_ptr<kvx::MediaDispatcher>
  createMediaDispatcher(const boost::shared_ptr<kvx::VoIPSession>& session) override {
    return boost::make_shared<MediaDispatcher>(session);
  }
};

kvx::SessionController::Participant withVideo(uint32_t id) {
  kvx::SessionController::Participant p;
  p.id = id;
  p.medias[kvx::VoIPClient::MT_Audio] = false;
  p.medias[kvx::VoIPClient::MT_Video] = true; // camera on
  return p;
}

// One side of the call.
struct Side {
  uint32_t id = 0;
  std::vector<unsigned char> key, bridgeKey;
  unsigned port = 0;
  int pair = 0;
  boost::shared_ptr<CallSession> session;
  boost::shared_ptr<MediaDispatcher> dispatcher;
  boost::shared_ptr<kvx::ViE::Channel> channel;
  VideoFacade::Agent& agent() { return *session->facade.video.agent(); }
};

class VideoBridgeCall : public mtetest::MTETest {
protected:
  void SetUp() override {
    if (!mtetest::nodeMissing().empty()) GTEST_SKIP() << mtetest::nodeMissing();
    mtetest::MTETest::SetUp();
    service.reset(new CallService);
    seam.reset(new mediatest::CameraSeam);
    testsupport::ScriptedCamera::Device cam;
    cam.card = "Cam";
    cam.bus = "usb-1";
    cam.modes = {{V4L2_PIX_FMT_MJPEG, kW, kH, 30}};
    seam->camera.addDevice(cam);
    kvx::ViE::Engine::create({});
    ASSERT_TRUE(kvx::ViE::Engine::instance() && kvx::ViE::Engine::instance()->isStarted());
    startBridge();
    ASSERT_TRUE(bridge->commandOk(R"({"cmd":"open"})"));
    a.id = kIdA;
    a.key.assign(30, 0x31);
    a.bridgeKey.assign(30, 0x53);
    a.port = bridge->port();
    a.pair = 1;
    b.id = kIdB;
    b.key.assign(30, 0x42);
    b.bridgeKey.assign(30, 0x64);
    b.port =
        static_cast<unsigned>(DPServer::uintField(bridge->waitEvent("\"ev\":\"opened\""), "port"));
    b.pair = 2;
    for (Side* s : {&a, &b}) {
      ASSERT_TRUE(bridge->commandOk(videoPair(*s))) << bridge->log();
      join(*s);
    }
  }
  // The bridge's set-up of a side's pair: video, SRTP ending at the bridge.
  static std::string videoPair(const Side& s) {
    return R"({"cmd":"set","pair":)" + std::to_string(s.pair) + R"(,"mode":"video","srtpKey":")" +
           hexOf(s.key) + R"(","bridgeKey":")" + hexOf(s.bridgeKey) +
           R"(","suite":"AES_CM_128_HMAC_SHA1_80"})";
  }
  void TearDown() override {
    for (Side* s : {&a, &b}) {
      if (s->dispatcher) s->dispatcher->close();
      if (service) service->drain();
      s->channel.reset();
      s->dispatcher.reset();
    }
    if (service) service->drain();
    try {
      kvx::OLCManager::instance()->unregisterClientSession(&line, nullptr);
    } catch (const std::exception&) {
    }
    a.session.reset();
    b.session.reset();
    if (service) service->drain();
    kvx::ViE::Engine::destroy();
    seam.reset();
    mtetest::MTETest::TearDown();
  }

  // The session of a side, registered on the call line, its dispatcher and,
  // once the call is established, its video channel with SRTP.
  void join(Side& s) {
    s.session = boost::dynamic_pointer_cast<CallSession>(
        kvx::OLCManager::instance()->registerClientSession(&line));
    ASSERT_TRUE(s.session);
    s.session->sessionId = s.id;
    s.session->sbcInfo()->setSid(s.id);
    s.session->sbcInfo()->setRtpKey(s.id + 1);
    s.session->sbcInfo()->setLocalIPv4("7F000001");
    s.dispatcher = kvx::OLCManager::instance()->mediaDispatcherBySession(s.session);
    ASSERT_TRUE(s.dispatcher);
    s.dispatcher->onCallStateChanged(kvx::VoIPClient::ST_Active);
    s.channel = boost::dynamic_pointer_cast<kvx::ViE::Channel>(s.dispatcher->engine(8));
    ASSERT_TRUE(s.channel) << "the dispatcher made no video channel";
    const kvx::CryptoSuite local(kvx::base64_encode(s.key),
                                 kvx::CryptoSuite::AES_CM_128_HMAC_SHA1_80);
    const kvx::CryptoSuite remote(kvx::base64_encode(s.bridgeKey),
                                  kvx::CryptoSuite::AES_CM_128_HMAC_SHA1_80);
    s.channel->setEncryption(boost::make_shared<kvx::MediaEncryption>(local, remote));
  }
  // Both sessions learn each other from the bridge's lines.
  void listEachOther() {
    a.session->setParticipants({{kIdA, withVideo(kIdA)}, {kIdB, withVideo(kIdB)}});
    b.session->setParticipants({{kIdA, withVideo(kIdA)}, {kIdB, withVideo(kIdB)}});
    service->drain();
  }
  // The settings the application gives: A its camera, B its own pictures.
  void applySettings(Side& s, bool camera) {
    MediaDispatcher::VideoSettings v = s.dispatcher->videoSettings();
    if (camera) {
      v.captureDevice = kvx::ViE::Device("usb-1", "Cam");
      v.captureCapability = kvx::ViE::DevCapability(kW, kH);
      v.captureCapability.fps = 30;
      v.captureCapability.rawFormat = kvx::ViE::RawFormat::MJPEG;
    } else {
      v.externalCapture = true;
      v.externalCapability = kvx::ViE::DevCapability(kW, kH);
      v.externalCapability.fps = 30;
      v.externalCapability.rawFormat = kvx::ViE::RawFormat::I420;
    }
    s.dispatcher->setVideoSettings(v);
    s.dispatcher->onVideoMediaStateChanged(true);
    s.dispatcher->setupVideoEngine(kvx::UdpEndpoint(boost::asio::ip::make_address("127.0.0.1"),
                                                    static_cast<unsigned short>(s.port)));
    service->drain();
  }
  void startCall() {
    listEachOther();
    applySettings(a, true);
    applySettings(b, false);
  }

  template <class Fn> auto onEngine(Fn fn) -> decltype(fn()) {
    return testsupport::onLoop(*kvx::ViE::Engine::instance(), std::move(fn));
  }

  // B's application hands its next picture in.
  void feedB() {
    std::vector<uint8_t> raw = bridgepictures::movingPictureBytes(kW, kH, fed);
    if (b.channel->onExternalCaptureFrame(raw.data(), static_cast<unsigned>(raw.size()),
                                          kvx::ViE::RawFormat::I420, kW, kH))
      ++fed;
  }

  // The best PSNR of slot 0's lent picture against the references given
  // (scaled to the picture's size); 0 without a picture.
  double slotPsnr(Side& s, const bridgepictures::Pictures& refs, uint32_t* owner = nullptr) {
    const boost::shared_ptr<Frame> lent = s.channel->lockRenderFrame(0);
    if (!lent) return 0;
    if (owner) *owner = lent->ownerID();
    const double best = bridgepictures::framePsnr(*lent, refs);
    s.channel->unlockRenderFrame(lent);
    return best;
  }
  // The pictures B handed in most recently.
  bridgepictures::Pictures recentB() const {
    return bridgepictures::recentMovingPictures(kW, kH, fed);
  }
  // The camera's pictures delivered most recently, as I420.
  bridgepictures::Pictures recentCamera() const {
    return bridgepictures::recentCameraPictures(seam->camera, kW, kH, 30);
  }
  // Feeds B until both slots 0 show the other side above the floor.
  bool bothDecodeEachOther(double* psnrAtA, double* psnrAtB, uint32_t* ownerAtA,
                           uint32_t* ownerAtB) {
    return waitFor(
        [&] {
          feedB();
          *psnrAtA = slotPsnr(a, recentB(), ownerAtA);
          *psnrAtB = slotPsnr(b, recentCamera(), ownerAtB);
          return *psnrAtA > kPsnrFloor && *psnrAtB > kPsnrFloor;
        },
        std::chrono::seconds(40));
  }

  // Frames slot 0 of a side decoded so far.
  uint32_t decoded(Side& s) {
    return onEngine([&] {
      const auto r = s.channel->receiveStream(0);
      if (!r) return 0u;
      kvx::ViE::StreamStats st;
      r->getStats(st);
      return st.keyFrames + st.deltaFrames;
    });
  }
  uint64_t bridgeStat(int pair, const std::string& name) {
    return DPServer::uintField(
        bridge->command(R"({"cmd":"stats","pair":)" + std::to_string(pair) + "}"), name, 0);
  }

  // The bridge's side of the peer-to-peer lines between the two sessions.
  void link() {
    a.session->facade.relay = [this](const std::string& t) { relay(*a.session, *b.session, t); };
    b.session->facade.relay = [this](const std::string& t) { relay(*b.session, *a.session, t); };
  }
  void relay(CallSession& from, CallSession& to, const std::string& text) {
    const auto w = mtetest::split(text);
    if (w.size() < 4) return;
    const std::string sid = std::to_string(from.sbcInfo()->sid());
    deliver(from, "RESPONSE " + w[1] + " 200");
    if (w[0] == "P2P-INFO") deliver(to, "NOTIFY-P2P-INFO " + sid + " " + w[2] + " " + w[3]);
    if (w[0] == "P2P-ICE") deliver(to, "NOTIFY-P2P-ICE " + sid + " " + w[2] + " " + w[3]);
    if (w[0] == "P2P-STATUS" && w[3] == "ESTABLISHED") ++established;
  }
  void deliver(CallSession& s, const std::string& text) {
    CallSession* p = &s;
    boost::asio::post(*service->ioService(),
                      [p, text] { p->video->processRTLine(mtetest::split(text)); });
  }
  std::atomic<int> established{0};

  voiptest::RecordingClient line;
  std::unique_ptr<mediatest::CameraSeam> seam;
  Side a, b;
  int fed = 0;
};

TEST_F(VideoBridgeCall, EachSideDecodesTheOtherInSlotZeroThroughTheBridgeWithSrtp) {
  vietest::LogLines log;
  startCall();
  double atA = 0, atB = 0;
  uint32_t ownerA = 0, ownerB = 0;
  EXPECT_TRUE(bothDecodeEachOther(&atA, &atB, &ownerA, &ownerB))
      << "PSNR at A " << atA << ", at B " << atB << "\n"
      << bridge->log();
  // Slot 0's stream belongs to the sender the bridge named.
  EXPECT_EQ(kIdB, ownerA);
  EXPECT_EQ(kIdA, ownerB);
  const auto streamA = a.channel->receiveStream(0);
  const auto streamB = b.channel->receiveStream(0);
  ASSERT_TRUE(streamA && streamB);
  EXPECT_EQ(kIdB, streamA->source().owner);
  EXPECT_EQ(kIdA, streamB->source().owner);
  EXPECT_FALSE(streamA->source().bss);
  // Each side's stream says once when the other's first picture is decoded
  // (the time from a join to the first picture is read from it).
  for (uint32_t owner : {kIdA, kIdB})
    EXPECT_EQ(1u, log.count("owner=" + std::to_string(owner) + ", bss=0): first picture decoded ("))
        << owner;
  // Everything crossed the bridge sealed: nothing failed to open there, and
  // the bridge carried video both ways.
  for (int pair : {1, 2}) {
    const std::string stats =
        bridge->command(R"({"cmd":"stats","pair":)" + std::to_string(pair) + "}");
    EXPECT_EQ(0u, DPServer::uintField(stats, "srtpFailRtp", 999)) << stats;
    EXPECT_EQ(0u, DPServer::uintField(stats, "srtpFailRtcp", 999)) << stats;
    EXPECT_LT(0u, DPServer::uintField(stats, "videoIn", 0)) << stats;
  }
  // The applications' agents heard frames of the other side in slot 0.
  EXPECT_TRUE(waitFor([&] {
    feedB();
    return a.agent().log.count("frame 0 " + std::to_string(kIdB)) > 0 &&
           b.agent().log.count("frame 0 " + std::to_string(kIdA)) > 0;
  }));
  // The statistics (refreshed every second) name the active channel's
  // transport: the bridge's, over UDP.
  EXPECT_TRUE(waitFor([&] { return a.channel->statistics().transportType != 0; }));
  const auto stats = a.channel->statistics();
  EXPECT_EQ(kvx::ViE::mteChannelTypeToChannelTransportType(kvx::MTE::ARTPChannel::TypeUDP),
            stats.transportType);
  EXPECT_FALSE(stats.peerToPeer);
}

// The bridge stops carrying video (the dispatcher's video media state goes
// off): the slots keep their owners as black placeholders, no transport is
// left; at the call's end the stopped channel reports a chain of zeros to
// the application.
TEST_F(VideoBridgeCall, MediaGoingOffLeavesBlackPlaceholdersAndStopReportsZeros) {
  startCall();
  double atA = 0, atB = 0;
  uint32_t ownerA = 0, ownerB = 0;
  ASSERT_TRUE(bothDecodeEachOther(&atA, &atB, &ownerA, &ownerB))
      << "PSNR at A " << atA << ", at B " << atB;
  a.dispatcher->onVideoMediaStateChanged(false);
  service->drain();
  const auto p = a.channel->receiveStream(0);
  ASSERT_TRUE(p);
  EXPECT_EQ(kIdB, p->source().owner);
  EXPECT_TRUE(p->source().bss);
  EXPECT_TRUE(p->config().noMedia);
  EXPECT_FALSE(a.channel->transport());
  // The application sees B's slot as a black frame of B.
  EXPECT_TRUE(waitFor([&] {
    return a.agent().log.count("frame 0 " + std::to_string(kIdB) + " black") > 0;
  })) <<
      [&] {
        std::string t;
        for (const auto& l : a.agent().log.lines())
          t += l + "\n";
        return t;
      }();
  // The call ends: the dispatcher stops and drops the channel, and the
  // application hears a chain of nothing but zeros.
  a.agent().log.clear();
  a.dispatcher->onCallStateChanged(kvx::VoIPClient::ST_Terminated);
  service->drain();
  std::vector<std::string> chains;
  for (const auto& l : a.agent().log.lines())
    if (l.rfind("chain", 0) == 0) chains.push_back(l);
  ASSERT_EQ(1u, chains.size());
  EXPECT_NE("chain", chains[0]);
  EXPECT_EQ(std::string::npos, chains[0].find_first_not_of("chain 0")) << chains[0];
  EXPECT_FALSE(a.dispatcher->engine(8));
}

// The bridge restarted under the call (as the demo service does it): a new
// process on the same ports, given the pairs' set-up again and the SRTP
// state the old one reported. The calls keep their channels and contexts;
// each side's slot 0 decodes the other's new pictures again.
TEST_F(VideoBridgeCall, EachSideDecodesTheOtherAgainThroughARestartedBridge) {
  startCall();
  double atA = 0, atB = 0;
  uint32_t ownerA = 0, ownerB = 0;
  ASSERT_TRUE(bothDecodeEachOther(&atA, &atB, &ownerA, &ownerB))
      << "PSNR at A " << atA << ", at B " << atB;
  const std::vector<std::string> states = bridge->findEvents({"\"ev\":\"srtpState\""});
  EXPECT_FALSE(states.empty());
  bridge->stop();
  ::setenv("VX_PEER_PORT", std::to_string(a.port).c_str(), 1);
  bridge.reset(new DPServer(mtetest::peerScript("bridge.js")));
  bridge->start();
  ::unsetenv("VX_PEER_PORT");
  ASSERT_EQ(a.port, bridge->port());
  ASSERT_TRUE(bridge->commandOk(R"({"cmd":"open","port":)" + std::to_string(b.port) + "}"));
  ASSERT_FALSE(bridge->waitEvent("\"ev\":\"opened\"").empty()) << bridge->log();
  for (Side* s : {&a, &b})
    ASSERT_TRUE(bridge->commandOk(videoPair(*s))) << bridge->log();
  for (std::string state : states) {
    state.replace(state.find("\"ev\":"), 5, "\"cmd\":");
    ASSERT_TRUE(bridge->commandOk(state)) << state;
  }
  // New pictures decoded on both sides (the counts read as the streams'
  // statistics give them), the other side's.
  const uint32_t decodedA = decoded(a), decodedB = decoded(b);
  EXPECT_TRUE(waitFor(
      [&] {
        feedB();
        return decoded(a) > decodedA && decoded(b) > decodedB;
      },
      std::chrono::seconds(40)))
      << "decoded at A " << decodedA << " then " << decoded(a) << ", at B " << decodedB << " then "
      << decoded(b) << "; bridge videoIn A " << bridgeStat(a.pair, "videoIn") << " B "
      << bridgeStat(b.pair, "videoIn");
  EXPECT_TRUE(bothDecodeEachOther(&atA, &atB, &ownerA, &ownerB))
      << "PSNR at A " << atA << ", at B " << atB;
  EXPECT_EQ(kIdB, ownerA);
  EXPECT_EQ(kIdA, ownerB);
}

// Both sessions agree on a direct path for video: the channels switch
// their send streams onto it, the bridge carries no more video between
// them and each slot 0 goes on decoding the other; the statistics say so.
TEST_F(VideoBridgeCall, PeerToPeerSelectionMovesTheVideoOffTheBridge) {
  link();
  startCall();
  double atA = 0, atB = 0;
  uint32_t ownerA = 0, ownerB = 0;
  ASSERT_TRUE(bothDecodeEachOther(&atA, &atB, &ownerA, &ownerB))
      << "PSNR at A " << atA << ", at B " << atB;
  service->drain(); // the transports are attached to the plug-ins
  for (CallSession* s : {a.session.get(), b.session.get()})
    deliver(*s, "P2P-PROBE video");
  ASSERT_TRUE(waitFor([&] { return established.load() >= 2; }, std::chrono::seconds(20)));
  for (CallSession* s : {a.session.get(), b.session.get()})
    deliver(*s, "P2P-START video");
  ASSERT_TRUE(waitFor([&] {
    return onEngine([&] { return a.channel->peerToPeer() && b.channel->peerToPeer(); });
  }));
  // What was in flight through the bridge lands; then nothing more.
  const uint32_t atSwitchA = decoded(a), atSwitchB = decoded(b);
  ASSERT_TRUE(waitFor(
      [&] {
        feedB();
        return decoded(a) > atSwitchA + 10 && decoded(b) > atSwitchB + 10;
      },
      std::chrono::seconds(40)))
      << decoded(a) << " " << decoded(b);
  const uint64_t viaBridge = bridgeStat(1, "videoIn") + bridgeStat(2, "videoIn");
  const uint32_t laterA = decoded(a), laterB = decoded(b);
  ASSERT_TRUE(waitFor(
      [&] {
        feedB();
        return decoded(a) > laterA + 10 && decoded(b) > laterB + 10;
      },
      std::chrono::seconds(40)));
  EXPECT_EQ(viaBridge, bridgeStat(1, "videoIn") + bridgeStat(2, "videoIn"));
  EXPECT_TRUE(waitFor([&] {
    feedB();
    return slotPsnr(a, recentB()) > kPsnrFloor && slotPsnr(b, recentCamera()) > kPsnrFloor;
  }));
  EXPECT_TRUE(waitFor([&] { return a.channel->statistics().peerToPeer; }));
  EXPECT_NE(0u, a.channel->statistics().transportType);
}

} // namespace vbcall_test
