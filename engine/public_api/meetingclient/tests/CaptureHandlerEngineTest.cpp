// The capture handler in a real video channel: the application's pictures
// (external capture) pass the handler on the engine's capture path while the
// dump and the effects run, land in the dump file as they were given, and
// are still shown (the self view) and sent; an effect that replaces the
// picture takes it over, and with both switched off the path no longer
// passes the handler.

#include "CaptureHandler.h"
#include "MediaDispatcher.h"
#include "OLCManager.h"
#include "Support/EffectClientDouble.h"
#include "Support/LiveClientFixture.h"
#include "ViE/Channel.h"
#include "ViE/Engine.h"
#include "ViE/SendStream.h"
#include "VideoController.h"
#include "VideoEngine.h"
#include "proxies/VideoRenderer.h"

#include <boost/asio/ip/address.hpp>

#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace capture_handler_engine_test {

constexpr unsigned kSelf = 256; // the engine's self-view source
constexpr unsigned kW = 320, kH = 180;

class SelfView : public tvrq::VideoRenderer {
public:
  SelfView() : tvrq::VideoRenderer(kSelf) {}
  void onFrameAvailable(boost::shared_ptr<kvx::ViE::Frame> f) override {
    if (!f || f->isBSFrame()) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_frames;
  }
  size_t frames() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
  }

private:
  std::mutex m_mutex;
  size_t m_frames = 0;
};

class CaptureHandlerEngine : public mctest::LiveClientTest {
protected:
  void SetUp() override {
    kvx::ViE::Engine::create({});
    ASSERT_TRUE(kvx::ViE::Engine::instance() && kvx::ViE::Engine::instance()->isStarted());
    startClient(true);
  }
  void TearDown() override {
    if (client) {
      onLoop([&] {
        client->getVideoController()->removeVideoRenderer(kSelf);
        if (auto d = kvx::OLCManager::instance()->mediaDispatcherBySession(
                line->implementation()->session))
          d->close();
      });
      service->drain();
    }
    LiveClientTest::TearDown();
    kvx::ViE::Engine::destroy();
    tvrq::CaptureHandler::instance()->stopDump();
    tvrq::CaptureHandler::instance()->enableVideoProcessing(false);
  }
  // Hands pictures in (the luma changing each time) until `done` holds;
  // false after 300 pictures.
  template <class Done> bool feedUntil(Done done) {
    for (int i = 0; i < 300; ++i) {
      std::fill(picture.begin(), picture.begin() + kW * kH,
                static_cast<unsigned char>(16 + i % 200));
      onLoop([&] {
        line->videoEngine()->onExternalCaptureFrame(picture.data(),
                                                    static_cast<unsigned>(picture.size()),
                                                    kvx::ViE::RawFormat::I420, kW, kH);
      });
      if (done()) return true;
      // The capture path runs on the engine's threads; a picture every
      // 20 ms is the rate it expects.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // The send stream's pictures: taken from the camera path, and of those
  // taken over by the capture callback (neither shown nor sent).
  kvx::ViE::SendStream::Counters counters() {
    return onLoop([&] {
      auto d =
          kvx::OLCManager::instance()->mediaDispatcherBySession(line->implementation()->session);
      auto channel = d ? boost::dynamic_pointer_cast<kvx::ViE::Channel>(d->engine(8))
                       : boost::shared_ptr<kvx::ViE::Channel>();
      return channel && channel->sendStream() ? channel->sendStream()->counters()
                                              : kvx::ViE::SendStream::Counters();
    });
  }
  kvx::ViE::CaptureCallback* installed() {
    return onLoop([&]() -> kvx::ViE::CaptureCallback* {
      auto d =
          kvx::OLCManager::instance()->mediaDispatcherBySession(line->implementation()->session);
      return d ? d->videoSettings().captureCallback : nullptr;
    });
  }

  std::vector<unsigned char> picture = std::vector<unsigned char>(kW * kH * 3 / 2, 0x80);
  testsupport::TempDir dumps;
  // Members, so that they outlive the channel's threads, which TearDown
  // ends.
  mctest::EffectClientDouble effects;
  SelfView self;
};

TEST_F(CaptureHandlerEngine, PicturesPassTheHandlerAndAreStillShown) {
  tvrq::CaptureHandler* handler = tvrq::CaptureHandler::instance();
  const auto session = lineSession();
  ASSERT_TRUE(session);
  session->sbcInfo()->setSid(7);
  session->sbcInfo()->setRtpKey(8);
  session->sbcInfo()->setLocalIPv4("7F000001");
  onLoop([&] {
    client->getVideoController()->setVideoRenderer(&self);
    kvx::VideoEngine* video = line->videoEngine();
    kvx::ViE::DevCapability cap(kW, kH);
    cap.fps = 30;
    cap.rawFormat = kvx::ViE::RawFormat::I420;
    video->setExternalDevCapability(cap);
    video->enableExternalCapture(true, kvx::ViE::FrameBuffer());
    video->enableSelfView(true);
    video->update();
    client->configureVideoDump({dumps.path(), "engine_"});
    client->startVideoDumpWrite();
    EXPECT_TRUE(client->enableVideoProcessing(true));
    auto dispatcher = kvx::OLCManager::instance()->mediaDispatcherBySession(session);
    ASSERT_TRUE(dispatcher);
    dispatcher->onCallStateChanged(kvx::VoIPClient::ST_Active);
    dispatcher->onVideoMediaStateChanged(true);
    // Nobody listens there: the self view needs no bridge.
    dispatcher->setupVideoEngine(kvx::UdpEndpoint(boost::asio::ip::make_address("127.0.0.1"), 9));
  });
  service->drain();
  ASSERT_EQ(static_cast<kvx::ViE::CaptureCallback*>(handler), installed());
  // Dump and effects on: the pictures reach the effect client and are still
  // shown.
  ASSERT_TRUE(feedUntil([&] { return self.frames() >= 3 && effects.seen().size() >= 3; }))
      << "shown " << self.frames() << ", effects " << effects.seen().size();
  // None of them taken over: every one went on to the self view and the
  // encoder.
  const auto during = counters();
  EXPECT_GE(during.captured, 3u);
  EXPECT_EQ(0u, during.skipped);
  const std::string file = onLoop([&] {
    const std::string f = DumpWriter::instance().currentFile();
    client->stopVideoDumpWrite();
    return f;
  });
  // The dump holds the pictures as given (the grey chroma, a luma of one
  // value per picture).
  const std::string data = testsupport::readFile(file);
  const size_t bytes = kW * kH * 3 / 2;
  ASSERT_GE(data.size(), 140 + bytes);
  EXPECT_EQ(0u, (data.size() - 140) % bytes);
  EXPECT_EQ(kW, unsigned(uint8_t(data[4])) | unsigned(uint8_t(data[5])) << 8);
  EXPECT_EQ(kH, unsigned(uint8_t(data[6])) | unsigned(uint8_t(data[7])) << 8);
  for (size_t at = 140; at < data.size(); at += bytes) {
    EXPECT_EQ(std::string(kW * kH, data[at]), data.substr(at, kW * kH)) << at;
    EXPECT_EQ(std::string(bytes - kW * kH, '\x80'), data.substr(at + kW * kH, bytes - kW * kH));
  }
  // Effects alone keep the handler; a replacing effect takes the pictures
  // over: no longer shown.
  EXPECT_EQ(static_cast<kvx::ViE::CaptureCallback*>(handler), installed());
  effects.replace = true;
  const size_t seenBefore = effects.seen().size();
  ASSERT_TRUE(feedUntil([&] { return effects.seen().size() >= seenBefore + 5; }));
  const size_t shown = self.frames();
  ASSERT_TRUE(feedUntil([&] { return effects.seen().size() >= seenBefore + 10; }));
  // A picture already past the handler may still be drawn; no more.
  EXPECT_LE(self.frames(), shown + 1);
  EXPECT_GE(counters().skipped, 5u);
  effects.replace = false;
  // Both off: the path no longer passes the handler, and is shown again.
  onLoop([&] { EXPECT_TRUE(client->enableVideoProcessing(false)); });
  service->drain();
  EXPECT_EQ(nullptr, installed());
  const size_t seenOff = effects.seen().size(), shownOff = self.frames();
  ASSERT_TRUE(feedUntil([&] { return self.frames() >= shownOff + 3; }));
  EXPECT_EQ(seenOff, effects.seen().size());
  const auto after = counters();
  EXPECT_GT(after.captured - after.skipped, during.captured);
}

} // namespace capture_handler_engine_test
