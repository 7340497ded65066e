// The video controller as the agent of a real call line's video facade:
// the application's own pictures (external capture) go through the engine's
// video channel, which renders them as its self view, and its frame
// batches reach the controller, its target and the renderer registered for
// the self-view source. Kept out of the ThreadSanitizer run (the media
// library's threads are not instrumented).

#include "MediaDispatcher.h"
#include "OLCManager.h"
#include "Support/LiveClientFixture.h"
#include "ViE/Channel.h"
#include "ViE/Engine.h"
#include "VideoController.h"
#include "VideoEngine.h"
#include "proxies/VideoRenderer.h"
#include "support/Wait.h"

#include <boost/asio/ip/address.hpp>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace videocontroller_engine_test {

constexpr unsigned kSelfSource = 256; // the engine's self-view source
constexpr unsigned kW = 160, kH = 96;

class Renderer : public tvrq::VideoRenderer {
public:
  explicit Renderer(unsigned source) : tvrq::VideoRenderer(source) {}
  void onFrameAvailable(boost::shared_ptr<kvx::ViE::Frame> f) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frames.push_back(f);
  }
  std::vector<boost::shared_ptr<kvx::ViE::Frame>> taken() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
  }

private:
  std::mutex m_mutex;
  std::vector<boost::shared_ptr<kvx::ViE::Frame>> m_frames;
};

class VideoControllerEngine : public mctest::LiveClientTest {
protected:
  void SetUp() override {
    kvx::ViE::Engine::create({});
    ASSERT_TRUE(kvx::ViE::Engine::instance() && kvx::ViE::Engine::instance()->isStarted());
    startClient(true);
  }
  void TearDown() override {
    if (client) {
      onLoop([&] {
        if (auto d = kvx::OLCManager::instance()->mediaDispatcherBySession(
                line->implementation()->session))
          d->close();
      });
      service->drain();
    }
    LiveClientTest::TearDown();
    kvx::ViE::Engine::destroy();
  }
};

TEST_F(VideoControllerEngine, ExternalPicturesComeBackAsSelfViewFramesToTheRenderer) {
  Renderer self(kSelfSource);
  const auto session = lineSession();
  ASSERT_TRUE(session);
  session->sbcInfo()->setSid(7);
  session->sbcInfo()->setRtpKey(8);
  session->sbcInfo()->setLocalIPv4("7F000001");
  onLoop([&] {
    client->getVideoController()->setVideoRenderer(&self);
    kvx::VideoEngine* video = line->videoEngine();
    ASSERT_EQ(static_cast<kvx::VideoEngine::Agent*>(client->getVideoController().get()),
              video->agent());
    kvx::ViE::DevCapability cap(kW, kH);
    cap.fps = 30;
    cap.rawFormat = kvx::ViE::RawFormat::I420;
    video->setExternalDevCapability(cap);
    video->enableExternalCapture(true, kvx::ViE::FrameBuffer());
    video->enableSelfView(true);
    video->update();
    // The call is established and its video media runs.
    auto dispatcher = kvx::OLCManager::instance()->mediaDispatcherBySession(session);
    ASSERT_TRUE(dispatcher);
    dispatcher->onCallStateChanged(kvx::VoIPClient::ST_Active);
    dispatcher->onVideoMediaStateChanged(true);
    // Nobody listens there: the pictures need no bridge to come back.
    dispatcher->setupVideoEngine(kvx::UdpEndpoint(boost::asio::ip::make_address("127.0.0.1"), 9));
  });
  service->drain();
  // The application hands in its pictures (a grey picture, its luma
  // changing), as its capture thread would.
  std::vector<unsigned char> picture(kW * kH * 3 / 2, 0x80);
  bool rendered = false;
  for (int i = 0; i < 200 && !rendered; ++i) {
    std::fill(picture.begin(), picture.begin() + kW * kH, static_cast<unsigned char>(16 + i));
    onLoop([&] {
      line->videoEngine()->onExternalCaptureFrame(
          picture.data(), static_cast<unsigned>(picture.size()), kvx::ViE::RawFormat::I420, kW, kH);
    });
    rendered = self.taken().size() >= 3;
    if (!rendered) std::this_thread::sleep_for(std::chrono::milliseconds(33));
  }
  if (!rendered) {
    for (const std::string& l : delegates.record.lines())
      ADD_FAILURE() << l;
    const auto d = kvx::OLCManager::instance()->mediaDispatcherBySession(session);
    ADD_FAILURE() << "channel " << (d && d->engine(8) ? "yes" : "no");
  }
  ASSERT_TRUE(rendered) << "no self-view frame reached the renderer";
  const auto frames = self.taken();
  for (const auto& f : frames) {
    ASSERT_TRUE(f);
    EXPECT_FALSE(f->isBSFrame());
  }
  EXPECT_EQ(kW, frames.back()->width());
  EXPECT_EQ(kH, frames.back()->height());
  EXPECT_TRUE(client->getVideoController()->hasVideoFrames(kSelfSource));
  // The source shows its frames' owner (the self view names none: the
  // target the renderer made keeps owner 0, so nothing is reported).
  const tvrq::types::SessionId owner = frames.back()->ownerID();
  EXPECT_EQ(kSelfSource, client->getVideoController()->getVideoSource(owner));
  EXPECT_EQ(owner != 0 ? 1u : 0u,
            delegates.record.count("videoPresenterChanged 256 " + std::to_string(owner) + " 0"));
  onLoop([&] { client->getVideoController()->removeVideoRenderer(kSelfSource); });
}

} // namespace videocontroller_engine_test
