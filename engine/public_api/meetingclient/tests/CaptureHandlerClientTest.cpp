// The meeting client's video effects and raw video dump over a real call
// line's video facade: the capture handler is the facade's capture callback
// exactly while the dump or the effects need it, in every order of switching
// them; the dump's start and write failures reach the video delegate (once)
// and take the callback away when nothing else needs it; the effects through
// the product's background-effect client (whose connection is switched off)
// and through a client whose connection works, with what reaches its
// exchange area; the idle rule; the meeting's end disconnecting the client.

#include "CaptureHandler.h"
#include "MediaLayer/VideoFrame.h"
#include "OLCManager.h"
#include "Support/EffectClientDouble.h"
#include "Support/LiveClientFixture.h"
#include "VideoEngine.h"

#include "Log/LogCapture.h"
#include "support/FileSizeLimit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace capture_handler_client_test {

using tvrq::CaptureHandler;
using EffectsClient = ipc::AClient<webrtc::VideoFrameBuffer>;

class LogLines {
public:
  LogLines() : m_h(new LogTest::CaptureHandler(0xFFFFFFFFu)) {
    Log::Logger::instance()->addHandler(m_h);
  }
  ~LogLines() {
    Log::Logger::instance()->removeHandler(m_h);
    delete m_h;
  }
  size_t count(const std::string& text) {
    size_t n = 0;
    for (const std::string& l : m_h->texts())
      n += l.find(text) != std::string::npos;
    return n;
  }

private:
  LogTest::CaptureHandler* m_h;
};

int64_t g_nowNs = 0;
int64_t effectsClock() {
  return g_nowNs;
}

class CaptureHandlerClient : public mctest::LiveClientTest {
protected:
  void SetUp() override {
    startClient();
    handler->configureVideoDump({dumps.path(), ""});
  }
  void TearDown() override {
    LiveClientTest::TearDown();
    handler->stopDump();
    handler->enableVideoProcessing(false);
    handler->setDumpFailure(nullptr);
  }
  // The callback the call line's video facade handed to its dispatcher.
  kvx::ViE::CaptureCallback* installed() {
    return onLoop([&]() -> kvx::ViE::CaptureCallback* {
      auto d =
          kvx::OLCManager::instance()->mediaDispatcherBySession(line->implementation()->session);
      return d ? d->videoSettings().captureCallback : nullptr;
    });
  }
  std::vector<std::string> videoLines() { return voipLines("video"); }

  testsupport::TempDir dumps;
  CaptureHandler* handler = CaptureHandler::instance();
};

// Each step switches one of the two; after each, the facade has the handler
// exactly while one is on, and the delegate heard of the step.
TEST_F(CaptureHandlerClient, TheCallbackStaysExactlyWhileNeededInEveryOrder) {
  mctest::EffectClientDouble effects;
  const char* orders[] = {"D d",     "F f",     "D F d f", "D F f d",
                          "F D d f", "F D f d", "D d F f", "F f D d"};
  const auto picture = vxmedia::I420Buffer::Create(64, 48);
  for (const char* order : orders) {
    bool dump = false, fx = false;
    for (const char* c = order; *c; ++c) {
      if (*c == ' ') continue;
      const size_t before = delegates.record.size();
      std::string expected;
      onLoop([&] {
        switch (*c) {
        case 'D':
          client->startVideoDumpWrite();
          dump = true, expected = "videoDumpStarted";
          break;
        case 'd':
          client->stopVideoDumpWrite();
          dump = false, expected = "videoDumpStopped";
          break;
        case 'F':
          EXPECT_TRUE(client->enableVideoProcessing(true));
          fx = true, expected = "videoEffectsStarted";
          break;
        case 'f':
          EXPECT_TRUE(client->enableVideoProcessing(false));
          fx = false, expected = "videoEffectsStopped";
          break;
        }
      });
      const std::string step = std::string(order) + " at " + *c;
      EXPECT_EQ((dump || fx) ? static_cast<kvx::ViE::CaptureCallback*>(handler) : nullptr,
                installed())
          << step;
      EXPECT_EQ(dump || fx, handler->isCaptureHandlerAvailable()) << step;
      EXPECT_EQ(fx, effects.connected()) << step;
      const auto lines = delegates.record.lines();
      ASSERT_EQ(before + 1, lines.size()) << step;
      EXPECT_EQ(expected, lines.back()) << step;
      // The picture is kept (shown and sent) whatever is on.
      EXPECT_TRUE(handler->onCapturedVideoFrame(picture, 0)) << step;
    }
  }
  // Effects switched on twice connect once and report once.
  const size_t starts = delegates.record.count("videoEffectsStarted");
  const int connects = effects.connects.load();
  onLoop([&] {
    EXPECT_TRUE(client->enableVideoProcessing(true));
    EXPECT_TRUE(client->enableVideoProcessing(true));
  });
  EXPECT_EQ(starts + 1, delegates.record.count("videoEffectsStarted"));
  EXPECT_EQ(connects + 1, effects.connects.load());
  onLoop([&] { client->enableVideoProcessing(false); });
}

TEST_F(CaptureHandlerClient, ADumpThatCannotStartIsReportedAndInstallsNothing) {
  onLoop([&] {
    client->setVideoDumpLocation(dumps.file("missing"));
    client->startVideoDumpWrite();
  });
  EXPECT_EQ(std::vector<std::string>{"videoDumpStartedFailed " + std::to_string(ENOENT)},
            videoLines());
  EXPECT_FALSE(handler->isDumpActive());
  EXPECT_EQ(nullptr, installed());
  // A folder that is there: the dump runs, into it, without the prefix set
  // before (the folder alone drops it).
  onLoop([&] {
    client->configureVideoDump({dumps.path(), "cam_"});
    client->setVideoDumpLocation(dumps.path());
    client->setVideoDumpMetadata("front");
    client->startVideoDumpWrite();
  });
  EXPECT_EQ("videoDumpStarted", videoLines().back());
  EXPECT_EQ(static_cast<kvx::ViE::CaptureCallback*>(handler), installed());
  EXPECT_TRUE(handler->onCapturedVideoFrame(vxmedia::I420Buffer::Create(64, 48), 0));
  const std::string file = DumpWriter::instance().currentFile();
  EXPECT_EQ(dumps.path() + "/bg_", file.substr(0, dumps.path().size() + 4));
  onLoop([&] { client->stopVideoDumpWrite(); });
  const std::string data = testsupport::readFile(file);
  ASSERT_EQ(140u + 64 * 48 * 3 / 2, data.size());
  EXPECT_EQ("front", std::string(data.c_str() + 9));
}

TEST_F(CaptureHandlerClient, FailingWritesAreReportedOnceAndTakeTheCallbackAway) {
  for (bool withEffects : {false, true}) {
    mctest::EffectClientDouble effects;
    delegates.record.clear();
    onLoop([&] {
      if (withEffects) EXPECT_TRUE(client->enableVideoProcessing(true));
      client->startVideoDumpWrite();
    });
    ASSERT_EQ(static_cast<kvx::ViE::CaptureCallback*>(handler), installed());
    // The capture thread's pictures; the third header byte is past the limit.
    std::thread capture([&] {
      const auto picture = vxmedia::I420Buffer::Create(64, 48);
      testsupport::FileSizeLimit limit(100);
      for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(handler->onCapturedVideoFrame(picture, 0));
    });
    capture.join();
    const std::string failed = "videoDumpStoppedFailed " + std::to_string(EFBIG);
    ASSERT_TRUE(delegates.record.waitFor(failed)) << withEffects;
    onLoop([] {}); // whatever the loop still had
    EXPECT_EQ(1u, delegates.record.count(failed));
    EXPECT_FALSE(handler->isDumpActive());
    // Still needed by the effects; otherwise gone from the facade.
    EXPECT_EQ(withEffects ? static_cast<kvx::ViE::CaptureCallback*>(handler) : nullptr, installed())
        << withEffects;
    EXPECT_EQ(withEffects ? 5u : 0u, effects.seen().size());
    onLoop([&] { client->enableVideoProcessing(false); });
    EXPECT_EQ(nullptr, installed());
  }
}

TEST_F(CaptureHandlerClient, EffectsThroughTheProductsClient) {
  LogLines log;
  // Without a client nothing can start.
  EffectsClient* before = EffectsClient::install(nullptr);
  onLoop([&] {
    EXPECT_FALSE(client->isVideoProcessingInitialized());
    EXPECT_FALSE(client->isVideoProcessingIdle(0));
    EXPECT_FALSE(client->configureVideoProcessing(""));
    EXPECT_FALSE(client->enableVideoProcessing(true));
    client->postProcessVideo({0, 2, ""});
  });
  EXPECT_EQ(1u, log.count("[effects] invalid ipc name specified"));
  // (The logger folds the second of two equal lines into a count.)
  EXPECT_EQ(
      1u, log.count("[effects] VideoEffects client not initialized, use configureVideoProcessing"));
  EXPECT_FALSE(handler->isVideoProcessingEnabled());
  // The process-wide client: made here the first time (it lives as long as
  // the process, so a repeated run finds it).
  EffectsClient::install(before);
  onLoop([&] {
    if (!before) {
      EXPECT_TRUE(client->configureVideoProcessing("vx-effects-test"));
    }
    EXPECT_FALSE(client->configureVideoProcessing("another"));
    EXPECT_TRUE(client->isVideoProcessingInitialized());
  });
  EXPECT_EQ(1u, log.count("[effects] VideoEffects client created already"));
  ASSERT_NE(nullptr, EffectsClient::instance());
  EXPECT_EQ("vx-effects-test", EffectsClient::instance()->endpoint().name);
  // Its connection is switched off: the start fails with its error, the
  // handler is not needed and not installed.
  delegates.record.clear();
  onLoop([&] {
    EXPECT_FALSE(client->enableVideoProcessing(true));
    client->postProcessVideo({0, 3, "/bg/a.png"});
  });
  EXPECT_EQ((std::vector<std::string>{"videoEffectsStartFailed 4", "videoEffectsStartFailed 4"}),
            videoLines());
  EXPECT_EQ(2u, log.count("[effects] connection to ipc api failed"));
  EXPECT_FALSE(handler->isCaptureHandlerAvailable());
  EXPECT_EQ(nullptr, installed());
  // The picture stays the camera's.
  onLoop([&] { client->startVideoDumpWrite(); });
  EXPECT_TRUE(handler->onCapturedVideoFrame(vxmedia::I420Buffer::Create(64, 48), 0));
  onLoop([&] {
    client->postProcessVideo({0, 0, ""});
    client->stopVideoDumpWrite();
  });
  EXPECT_EQ(nullptr, installed());
  EXPECT_EQ("videoDumpStopped", videoLines().back());
  EXPECT_EQ(1u, delegates.record.count("videoEffectsStopped"));
}

TEST_F(CaptureHandlerClient, PostProcessingFillsTheExchangeArea) {
  mctest::EffectClientDouble effects;
  const ipc::ExchangeBuffer& area = effects.ownArea();
  onLoop([&] { client->postProcessVideo({7, 3, "/bg/beach.png"}); });
  EXPECT_EQ((std::vector<std::string>{"videoEffectsStarted"}), videoLines());
  EXPECT_EQ(static_cast<kvx::ViE::CaptureCallback*>(handler), installed());
  EXPECT_EQ(3u, effects.effect());
  uint32_t effect = area.effect;
  EXPECT_EQ(3u, effect);
  EXPECT_STREQ("/bg/beach.png", area.bg_path);
  const unsigned filled = area.settings_filled, parameter = area.effect_param;
  EXPECT_EQ(1u, filled);
  EXPECT_EQ(7u, parameter);
  // Connected already: only the settings change.
  onLoop([&] { client->postProcessVideo({0x1FF, 2, ""}); });
  effect = area.effect;
  EXPECT_EQ(2u, effect);
  EXPECT_EQ('\0', area.bg_path[0]);
  const unsigned lowByte = area.effect_param;
  EXPECT_EQ(0xFFu, lowByte);
  EXPECT_EQ(1, effects.connects.load());
  EXPECT_EQ(1u, delegates.record.count("videoEffectsStarted"));
  // A background path over 255 characters is refused by the area.
  LogLines log;
  onLoop([&] { client->postProcessVideo({0, 3, std::string(256, 'p')}); });
  EXPECT_EQ('\0', area.bg_path[0]);
  EXPECT_EQ(1u, log.count("[ipc][client] url length exceeds 255 symbol constraint"));
  // Effect 0: stopped, disconnected, the callback gone.
  onLoop([&] { client->postProcessVideo({0, 0, ""}); });
  EXPECT_EQ("videoEffectsStopped", videoLines().back());
  EXPECT_FALSE(effects.connected());
  EXPECT_EQ(nullptr, installed());
  // A client that fails to connect: its code reaches the delegate.
  effects.failWith = 9;
  onLoop([&] { client->postProcessVideo({0, 2, ""}); });
  EXPECT_EQ("videoEffectsStartFailed 9", videoLines().back());
  EXPECT_EQ(nullptr, installed());
}

TEST_F(CaptureHandlerClient, IdleSecondsSinceTheLastConnection) {
  EffectsClient::setClock(&effectsClock);
  g_nowNs = 5000000000000;
  {
    mctest::EffectClientDouble effects;
    onLoop([&] { EXPECT_TRUE(client->enableVideoProcessing(true)); });
    struct Row {
      int64_t elapsedNs;
      int seconds;
      bool idle;
    } rows[] = {{0, 0, true},
                {0, 1, false},
                {999999999, 1, false},
                {1000000000, 1, true},
                {179999999999, 180, false},
                {180000000000, 180, true}};
    const int64_t connectedAt = g_nowNs;
    for (const Row& r : rows) {
      g_nowNs = connectedAt + r.elapsedNs;
      // Asked from another thread, as the session's queries are.
      EXPECT_EQ(r.idle, client->isVideoProcessingIdle(r.seconds))
          << r.elapsedNs << " " << r.seconds;
    }
    onLoop([&] { client->enableVideoProcessing(false); });
  }
  EffectsClient::setClock(nullptr);
}

TEST_F(CaptureHandlerClient, TheMeetingsEndDisconnectsTheEffects) {
  mctest::EffectClientDouble effects;
  onLoop([&] { EXPECT_TRUE(client->enableVideoProcessing(true)); });
  ASSERT_TRUE(effects.connected());
  onLoop([&] { client->destroyMeetingObjects(); });
  EXPECT_FALSE(effects.connected());
  EXPECT_EQ(1, effects.disconnects.load());
  EXPECT_FALSE(handler->isCaptureHandlerAvailable());
  // The client itself stays for the next meeting.
  EXPECT_EQ(static_cast<EffectsClient*>(&effects), EffectsClient::instance());
}

} // namespace capture_handler_client_test
