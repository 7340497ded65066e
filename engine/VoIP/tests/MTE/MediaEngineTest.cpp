// The media engine base: active speakers from the CSRC list, dropping while
// stopped or suspended, the bridge-only transport made once and aimed again
// only at a new endpoint, the encryption report, the one-shot engine timer,
// and the plain engine end to end against the scripted bridge.

#include "MediaEngine.h"
#include "CryptoSuite.h"
#include "Log/Log.h"
#include "Log/LogCapture.h"
#include "MTE/DualRTPTransport.h"
#include "MTE/MTEFixture.h"
#include "MTE/P2B/BridgeRTPTransport.h"
#include "MediaEncryption.h"
#include "RTPPacket.h"
#include "Utils/EngineText.h"
#include "VoIPException.h"

#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>

namespace {

using testsupport::waitFor;

// Exercises the media engine base through a session that records speaker reports and an engine
// that counts its callbacks. Some tests hand packets straight to the engine, while others start it
// on the fixture's loop and work through the transport it creates. Engine and transport calls that
// touch the loop's state are wrapped in onLoop, and results are read back on the test thread. The
// recorded reports are therefore guarded by a mutex, the tick and delivery counts are atomic, and
// the encryption reports are read only after the loop call has returned.
class SpeakerSession : public voiptest::RecordingSession {
public:
  void announceActiveSpeaker(const std::map<unsigned, int>& m) override {
    std::lock_guard<std::mutex> lock(mutex);
    reports.push_back(m);
  }
  // Returns a copy made under the lock, so a test can poll it while the loop adds reports.
  std::vector<std::map<unsigned, int>> taken() {
    std::lock_guard<std::mutex> lock(mutex);
    return reports;
  }
  std::mutex mutex;
  std::vector<std::map<unsigned, int>> reports;
};

class CountingEngine : public kvx::MediaEngine {
public:
  CountingEngine() : kvx::MediaEngine(2, "0.0.0.0") {}
  // The base handler is not called, so a tick has no effect here beyond the count.
  void onTimerTick() override { ++ticks; }
  // Packets its transport delivered, counted where the test keeps them.
  void onIncomingRTP(const void* data, int length) override {
    if (delivered) ++*delivered;
    kvx::MediaEngine::onIncomingRTP(data, length);
  }
  // Shared with the test so that the count can still be read after the engine is destroyed. Null
  // means that nothing is counted.
  std::shared_ptr<std::atomic<int>> delivered;
  void onEncryptionEnabled(bool on) override {
    // Recorded before the base handler runs, so the vector keeps the order in which the reports
    // were made.
    encryptionReports.push_back(on);
    kvx::MediaEngine::onEncryptionEnabled(on);
  }
  std::atomic<int> ticks{0};
  std::vector<bool> encryptionReports;
};

// Serializes a packet of 12 header bytes, 4 for each source and 20 bytes of payload; two sources
// give 12 + 8 + 20 = 40 bytes.
std::string rtpWithCsrcs(const std::vector<unsigned>& csrcs) {
  kvx::RTPPacket p;
  p.setPayloadType(111);
  p.setSSRC(5);
  p.setCSRCs(csrcs);
  std::string out(12 + 4 * csrcs.size() + 20, '\0');
  p.serialize(&out[0], static_cast<unsigned>(out.size()));
  return out;
}

class MediaEngineTest : public mtetest::MTETest {
protected:
  void SetUp() override {
    mtetest::MTETest::SetUp();
    speakers = boost::make_shared<SpeakerSession>();
    speakers->sbcInfo()->setSid(77);
    engine = boost::make_shared<CountingEngine>();
    engine->setSession(speakers);
  }
  void TearDown() override {
    // The engine is null if the base SetUp or the lines after it did not get as far as creating
    // it.
    if (engine) {
      engine->stop();
      // The destructor hands the transport's close to the loop.
      engine.reset();
    }
    // The base goes last, because the close queued by the engine's destructor still needs the
    // loop.
    mtetest::MTETest::TearDown();
  }
  // Calls the engine directly on the test thread, with no transport involved.
  void feed(const std::string& packet) {
    engine->onIncomingRTP(packet.data(), static_cast<int>(packet.size()));
  }

  boost::shared_ptr<SpeakerSession> speakers;
  boost::shared_ptr<CountingEngine> engine;
};

TEST_F(MediaEngineTest, ActiveSpeakerTable) {
  struct Case {
    std::vector<unsigned> csrcs;
    std::map<unsigned, int> report; // empty: no report at all
  };
  // The low 4 bits of a source are the level and the upper 28 bits the speaker's id. 0x125 gives
  // id 0x12 with level 5; 0x123 has the same id, so its level 3 is ignored. 0xFFFFFFFF shows both
  // fields at their maximum.
  const Case cases[] = {
      {{0x125, 0x123}, {{0x12, 5}}}, // the first occurrence wins
      {{0xFFFFFFFFu}, {{268435455u, 15}}},
      {{0x10, 0x21, 0x3F}, {{1, 0}, {2, 1}, {3, 15}}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    // The session is shared by all cases, so each one is judged by how much the list has grown.
    const size_t before = speakers->taken().size();
    feed(rtpWithCsrcs(c.csrcs));
    const auto reports = speakers->taken();
    if (c.report.empty()) {
      EXPECT_EQ(reports.size(), before);
    } else {
      ASSERT_EQ(reports.size(), before + 1);
      EXPECT_EQ(reports.back(), c.report);
    }
  }
}

TEST_F(MediaEngineTest, MalformedLoggedUnlessSuspendedOrStopped) {
  LogTest::ScopedCapture cap(Log::FLT);
  // Eleven bytes are one short of the fixed 12-byte RTP header.
  const std::string bad(11, '\x80');
  feed(bad);
  ASSERT_EQ(cap->texts().size(), 1u);
  EXPECT_EQ(cap->texts()[0], " RTP processing error: wrong RTP header size");
  engine->suspend(true);
  // While suspended, neither the malformed packet may be logged nor the valid one reported.
  feed(bad);
  feed(rtpWithCsrcs({0x125}));
  // The suspension is lifted before the stop, so the next two packets test the stop alone.
  engine->suspend(false);
  engine->stop();
  feed(bad);
  feed(rtpWithCsrcs({0x125}));
  EXPECT_EQ(cap->texts().size(), 1u);
  EXPECT_TRUE(speakers->taken().empty());
}

TEST_F(MediaEngineTest, TransportMadeOnceAndAimedAtNewEndpoints) {
  LogTest::ScopedCapture cap(Log::DBG);
  const kvx::UdpEndpoint a(boost::asio::ip::make_address("127.0.0.1"), 40000);
  const kvx::UdpEndpoint b(boost::asio::ip::make_address("127.0.0.1"), 40002);
  onLoop([&] {
    // The second start with the same endpoint must neither create another transport nor set the
    // destination again.
    engine->start(a);
    engine->start(a);
  });
  auto t = engine->transport();
  ASSERT_TRUE(t);
  EXPECT_EQ(engine->ticks.load(), 1); // the first tick of a new transport
  onLoop([&] { engine->start(b); });
  EXPECT_EQ(engine->transport().get(), t.get());
  size_t changes = 0;
  for (const auto& text : cap->texts())
    if (text.find("change destination address") != std::string::npos) ++changes;
  // One change for the first endpoint and one for the second; the repeated start adds none.
  EXPECT_EQ(changes, 2u);
  EXPECT_EQ(onLoop([&] { return t->bridge()->dstPort(); }), 40002u);
  // The plain engine's transport is a bridge-only audio transport.
  EXPECT_EQ(t->bridge()->media(), 1);
  EXPECT_EQ(t->direct(), nullptr);
  // IPv6 with a scope id.
  const kvx::UdpEndpoint v6(boost::asio::ip::make_address("fe80::1%lo"), 5004);
  onLoop([&] { engine->start(v6); });
  EXPECT_EQ(onLoop([&] { return t->bridge()->dstHost(); }), "fe80::1%lo");
  // The test's own reference keeps the transport alive, so it is closed explicitly, on its loop.
  onLoop([&] { t->close(); });
}

TEST_F(MediaEngineTest, StoppedEngineMakesNoTransport) {
  // Stopping comes before the first start, so no transport exists yet that could be reused.
  engine->stop();
  onLoop([&] { engine->start(kvx::UdpEndpoint(boost::asio::ip::make_address("127.0.0.1"), 1)); });
  EXPECT_FALSE(engine->transport());
  try {
    engine->setupRTPTransport();
    FAIL() << "no error";
  } catch (const kvx::VoIPException& e) {
    // Only the beginning of the message is compared; what follows the equals sign is left open.
    EXPECT_EQ(std::string(e.what()).rfind("Failed to setup RTP transport: RTPTransport=", 0), 0u)
        << e.what();
  }
}

TEST_F(MediaEngineTest, EncryptionReports) {
  ASSERT_EQ(kvx::MediaEncryption::initLibrary(), 0);
  const kvx::CryptoSuite suite(kvx::base64_encode(std::vector<unsigned char>(30, 1)),
                               kvx::CryptoSuite::AES_CM_128_HMAC_SHA1_80);
  auto enc = boost::make_shared<kvx::MediaEncryption>(suite, suite);
  // A transport has to exist first, because the checks below read the encryption back from its
  // bridge.
  onLoop([&] { engine->start(kvx::UdpEndpoint(boost::asio::ip::make_address("127.0.0.1"), 9)); });
  onLoop([&] {
    engine->setEncryption(enc);
    engine->setEncryption(enc); // already reported
    engine->resetEncryption();
    engine->setEncryption(enc); // reported again
    engine->setEncryption(boost::shared_ptr<kvx::MediaEncryption>());
  });
  // The five calls give three reports: the first set gives true, the repeat nothing, the reset
  // nothing by itself, the next set true again, and the null pointer false.
  EXPECT_EQ(engine->encryptionReports, (std::vector<bool>{true, true, false}));
  EXPECT_FALSE(engine->transport()->bridge()->mediaEncryption());
  onLoop([&] { engine->setEncryption(enc); });
  EXPECT_EQ(engine->transport()->bridge()->mediaEncryption(), enc);
  onLoop([&] { engine->transport()->close(); });
}

// A stopped engine takes no packet from its transport; nor does an engine
// destroyed while a packet's receive was already queued on the transport's
// loop (it runs before the close that the destructor queues behind it).
TEST_F(MediaEngineTest, NoPacketReachesAStoppedOrDestroyedEngine) {
  const std::string p = rtpWithCsrcs({});
  // Hands the packet to the bridge transport as if it had just arrived. The bytes are captured by
  // value, so the lambda can run later from the queue.
  const auto receive = [p](const RefObj::Ptr<kvx::MTE::DualRTPTransport>& t) {
    t->bridge()->onIncommingRTP(p.data(), static_cast<int>(p.size()));
  };
  const kvx::UdpEndpoint to(boost::asio::ip::make_address("127.0.0.1"), 9);
  auto counted = std::make_shared<std::atomic<int>>(0);
  engine->delivered = counted;
  onLoop([&] { engine->start(to); });
  const RefObj::Ptr<kvx::MTE::DualRTPTransport> t = engine->transport();
  ASSERT_TRUE(t);
  // The baseline: without one counted packet, the unchanged count after the stop would prove
  // nothing.
  onLoop([&] { receive(t); });
  ASSERT_EQ(1, counted->load()) << "a running engine gets its packets";
  engine->stop();
  onLoop([&] { receive(t); });
  EXPECT_EQ(1, counted->load());

  auto gone = boost::make_shared<CountingEngine>();
  auto late = std::make_shared<std::atomic<int>>(0);
  gone->delivered = late;
  gone->setSession(speakers);
  onLoop([&] { gone->start(to); });
  const RefObj::Ptr<kvx::MTE::DualRTPTransport> g = gone->transport();
  ASSERT_TRUE(g);
  // Both steps run inside one loop handler, so the posted receive cannot start until the engine
  // has been released. The close queued by the destructor then lands behind that receive. The
  // captured reference keeps the transport alive for it.
  onLoop([&] {
    boost::asio::post(*service->ioService(), [receive, g] { receive(g); });
    gone.reset();
  });
  // An empty round through the loop lets the receive and the close queued before it finish.
  onLoop([] {});
  EXPECT_EQ(0, late->load());
  EXPECT_TRUE(g->bridge()->isClosed());
}

TEST_F(MediaEngineTest, TimerRearmCancelsThePendingWait) {
  onLoop([&] {
    // The one-minute wait is replaced at once by a 1 ms one. If rearming did not take effect, the
    // first tick would not come within the wait below.
    engine->engageTimer(60000);
    engine->engageTimer(1);
  });
  ASSERT_TRUE(waitFor([&] { return engine->ticks.load() == 1; }));
  // Leaves a long wait pending, so that the stop has something to cancel.
  onLoop([&] { engine->engageTimer(60000); });
  engine->stop();
  // A stopped engine's pending wait is gone: nothing more runs.
  onLoop([&] {});
  // The engine was never started here, so no transport added a first tick and the single rearmed
  // wait accounts for the count.
  EXPECT_EQ(engine->ticks.load(), 1);
}

TEST_F(MediaEngineTest, PlainEngineAgainstTheBridge) {
  if (!mtetest::nodeMissing().empty()) GTEST_SKIP() << mtetest::nodeMissing();
  const unsigned port = startBridge();
  onLoop(
      [&] { engine->start(kvx::UdpEndpoint(boost::asio::ip::make_address("127.0.0.1"), port)); });
  auto t = engine->transport();
  // The packet is sent only once the bridge transport has reached state 201.
  ASSERT_TRUE(waitFor([&] { return onLoop([&] { return t->bridge()->state(); }) == 201; }));
  // The bridge echoes a packet with two contributing sources.
  const std::string p = rtpWithCsrcs({0x4567, 0x89AB});
  ASSERT_TRUE(t->webrtcTransport()->SendRtp(reinterpret_cast<const uint8_t*>(p.data()), p.size(),
                                            webrtc::PacketOptions()));
  ASSERT_TRUE(waitFor([&] { return !speakers->taken().empty(); }));
  // The echoed sources split as in the table above: 0x4567 into id 0x456 and level 7, 0x89AB into
  // id 0x89A and level 11.
  EXPECT_EQ(speakers->taken()[0], (std::map<unsigned, int>{{0x456, 7}, {0x89A, 11}}));
  onLoop([&] { t->close(); });
}

} // namespace
