// The echo test engine against the scripted bridge echoing its stream: the
// call is ended at the 100th echo, once; half the packets back is not
// enough; packets of another length do not count; a second start keeps the
// counts. Ticks are driven from the test, so nothing waits for 20 ms steps.

#include "MTE/MTEFixture.h"

#include "MTE/DualRTPTransport.h"
#include "MediaEchoEngine.h"
#include "RTPPacket.h"
#include "SIPEngine.h"
#include "SIPNotice.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <thread>

namespace {

using testsupport::waitFor;

class EchoEngineTest : public mtetest::MTETest {
protected:
  void SetUp() override {
    mtetest::MTETest::SetUp();
    if (!mtetest::nodeMissing().empty()) GTEST_SKIP() << mtetest::nodeMissing();
    kvx::SIPEngine::setNoticeObserver([this](const kvx::SIPNotice& n) {
      if (n.type() != kvx::SIPNotice::TypeStop || n.session() != session) return;
      if (++stops == 1) stopAt = engine->matchedCount();
    });
    kvx::SIPEngine::instance()->start();
    port = startBridge();
    engine = boost::make_shared<kvx::MediaEchoEngine>();
    engine->setSession(session);
  }
  void TearDown() override {
    if (engine) engine->stop();
    engine.reset();
    if (kvx::SIPEngine::instance()) {
      kvx::SIPEngine::instance()->stop(false);
      kvx::SIPEngine::instance()->wait();
      kvx::SIPEngine::release();
    }
    kvx::SIPEngine::setNoticeObserver(nullptr);
    mtetest::MTETest::TearDown();
  }
  kvx::UdpEndpoint bridgeAt(unsigned p) const {
    return kvx::UdpEndpoint(boost::asio::ip::make_address("127.0.0.1"),
                            static_cast<unsigned short>(p));
  }
  void ticks(int n) {
    onLoop([&] {
      for (int i = 0; i < n; ++i)
        engine->onTimerTick();
    });
  }
  size_t echoed() { return bridgeEvents({"\"ev\":\"media\",\"pair\":1,"}).size(); }

  unsigned port = 0;
  boost::shared_ptr<kvx::MediaEchoEngine> engine;
  std::atomic<int> stops{0};
  std::atomic<uint32_t> stopAt{0};
};

TEST_F(EchoEngineTest, TheHundredthEchoEndsTheCallOnce) {
  onLoop([&] { engine->start(bridgeAt(port)); });
  // Payload type 0, 172 bytes, timestamp 20 per sequence step.
  ASSERT_FALSE(bridge->waitEvent("\"ev\":\"media\"").empty());
  const std::string first = bridge->findEvents({"\"ev\":\"media\""}).at(0);
  EXPECT_NE(std::string::npos, first.find("\"len\":172,"));
  const size_t h = first.find("\"hex\":\"") + 7;
  const unsigned seq = std::stoul(first.substr(h + 4, 4), nullptr, 16);
  const unsigned ts = std::stoul(first.substr(h + 8, 8), nullptr, 16);
  EXPECT_EQ("8000", first.substr(h, 4));
  EXPECT_EQ(20 * seq, ts);
  EXPECT_EQ("00000000", first.substr(h + 16, 8)); // SSRC 0
  // All at once from the loop; the echoes are counted after.
  ticks(150);
  ASSERT_TRUE(waitFor([&] { return stops.load() == 1; }));
  EXPECT_EQ(100u, stopAt.load());
  EXPECT_GT(session->testQualityRatio(), 0.5);
  // Every echo is in (the bridge counts what it echoed).
  ASSERT_TRUE(waitFor([&] { return echoed() >= 140 && engine->matchedCount() >= echoed(); }));
  onLoop([] {});
  // More echoes after the notice end nothing again.
  const std::string again = bridge->findEvents({"\"ev\":\"media\""}).back();
  std::string hex = again.substr(again.find("\"hex\":\"") + 7, 128);
  for (unsigned i = 64; i < 172; ++i) {
    char b[3];
    snprintf(b, sizeof b, "%02x", (i * 37 + 11) & 0xFF);
    hex += b;
  }
  const uint32_t matched = engine->matchedCount();
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(bridge->commandOk(R"({"cmd":"send","pair":1,"path":"rtp","hex":")" + hex + "\"}"));
  ASSERT_TRUE(waitFor([&] { return engine->matchedCount() >= matched + 3; }));
  onLoop([] {});
  EXPECT_EQ(1, stops.load());
  // The notice also ended the engine's own sending: no wait is pending.
  const uint32_t sent = engine->sentCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(sent, engine->sentCount());
}

TEST_F(EchoEngineTest, HalfTheEchoesIsNotEnough) {
  ASSERT_TRUE(bridge->commandOk(R"({"cmd":"set","pair":1,"lossEvery":2})"));
  onLoop([&] { engine->start(bridgeAt(port)); });
  ticks(239); // 240 with the first
  ASSERT_TRUE(waitFor([&] { return echoed() >= 240; }));
  ASSERT_TRUE(waitFor([&] { return engine->matchedCount() >= 120; }));
  onLoop([] {});
  EXPECT_GE(engine->matchedCount(), 100u);
  EXPECT_LE(engine->qualityRatio(), 0.5);
  EXPECT_LE(session->testQualityRatio(), 0.5);
  EXPECT_EQ(0, stops.load());
}

TEST_F(EchoEngineTest, OtherLengthsDoNotCountAndASecondStartKeepsTheCounts) {
  ASSERT_TRUE(bridge->commandOk(R"({"cmd":"set","pair":1,"mode":"sink"})"));
  onLoop([&] { engine->start(bridgeAt(port)); });
  ASSERT_FALSE(bridge->waitEvent("\"ev\":\"media\"").empty());
  const std::string hex = bridge->findEvents({"\"ev\":\"media\""}).at(0);
  // The bridge returns the packet cut by one byte, then grown by one.
  const std::string head = hex.substr(hex.find("\"hex\":\"") + 7, 128);
  auto sendBack = [&](size_t len) {
    std::string h = head;
    // The payload bytes are the engine's: i * 37 + 11 from byte 0 on.
    for (size_t i = 64; i < len; ++i) {
      char b[3];
      snprintf(b, sizeof b, "%02x", static_cast<unsigned>((i * 37 + 11) & 0xFF));
      h += b;
    }
    h.resize(2 * len, '0');
    ASSERT_TRUE(bridge->commandOk(R"({"cmd":"send","pair":1,"path":"rtp","hex":")" + h + "\"}"));
  };
  sendBack(171);
  sendBack(173);
  sendBack(172);
  ASSERT_TRUE(waitFor([&] { return engine->matchedCount() == 1; }));
  onLoop([] {});
  EXPECT_EQ(1u, engine->matchedCount());

  // Another endpoint: the transport is aimed there, the counts stay.
  ASSERT_TRUE(bridge->commandOk(R"({"cmd":"open"})"));
  const unsigned port2 = static_cast<unsigned>(
      testsupport::DPServer::uintField(bridge->waitEvent("\"ev\":\"opened\""), "port"));
  // The new endpoint only listens: an echo of what the start sends there
  // would be a genuine match and race the check below.
  ASSERT_TRUE(bridge->commandOk(R"({"cmd":"set","pair":2,"mode":"sink"})"));
  const uint32_t sent = engine->sentCount();
  onLoop([&] { engine->start(bridgeAt(port2)); });
  EXPECT_GE(engine->sentCount(), sent);
  EXPECT_EQ(1u, engine->matchedCount());
  ticks(1);
  EXPECT_FALSE(bridge->waitEvent("\"ev\":\"media\",\"pair\":2,").empty());
}

} // namespace
