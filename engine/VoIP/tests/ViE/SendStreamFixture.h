#pragma once

// What the send-stream and capturer suites share: a started video engine
// with the scripted camera behind the V4L2 seam, a channel, the send stream
// (driven on the engine thread as the channel drives it), a recording call
// and the transport its packets leave through. Pictures go in through the
// external capture module one at a time, each once the previous one was
// counted, so no case waits on a clock.

#include "ViE/Engine.h"
#include "ViE/RecordingCall.h"
#include "ViE/SendStream.h"
#include "ViE/StreamChannel.h"

#include "CameraSeam.h"
#include "MediaLayer/VideoConvert.h"
#include "VideoPictures.h"
#include "support/Wait.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace vietest {

// Records the pictures it sees; optionally takes them over, or holds the
// capture thread until opened.
class RecordingCaptureCallback : public kvx::ViE::CaptureCallback {
public:
  explicit RecordingCaptureCallback(bool takeOver = false) : m_takeOver(takeOver) {}
  bool onCapturedVideoFrame(const vxmedia::RefPtr<vxmedia::I420Buffer>& buffer,
                            int64_t timestampUs) override {
    std::unique_lock<std::mutex> l(m_mutex);
    seen.push_back({buffer ? buffer->width() : 0, buffer ? buffer->height() : 0, timestampUs});
    m_changed.notify_all();
    m_changed.wait(l, [&] { return !m_holding; });
    return !m_takeOver;
  }
  void hold() {
    std::lock_guard<std::mutex> l(m_mutex);
    m_holding = true;
  }
  void open() {
    std::lock_guard<std::mutex> l(m_mutex);
    m_holding = false;
    m_changed.notify_all();
  }
  bool waitSeen(size_t n) {
    std::unique_lock<std::mutex> l(m_mutex);
    return m_changed.wait_for(l, std::chrono::seconds(30), [&] { return seen.size() >= n; });
  }
  struct Seen {
    int width, height;
    int64_t timestampUs;
  };
  std::vector<Seen> all() {
    std::lock_guard<std::mutex> l(m_mutex);
    return seen;
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Seen> seen;
  const bool m_takeOver;
  bool m_holding = false;
};

class SendStreamFixture : public ::testing::Test {
protected:
  void SetUp() override {
    kvx::ViE::Engine::create({});
    kvx::ViE::Engine::instance()->start();
    channel.reset(new StreamChannel(4, 0x123456));
    stream = boost::make_shared<kvx::ViE::SendStream>(channel.get());
  }
  void TearDown() override {
    if (stream) onEngine([&] { stream->stop(); });
    stream.reset();
    channel.reset();
    kvx::ViE::Engine::destroy();
  }

  template <class Fn> auto onEngine(Fn fn) -> decltype(fn()) {
    return testsupport::onLoop(*kvx::ViE::Engine::instance(), fn);
  }
  void start(const kvx::ViE::SendStream::Config& c) {
    onEngine([&] { stream->start(c); });
  }
  void flows(int mask) {
    onEngine([&] { stream->configureFlows(mask); });
  }
  void tick(int n = 1) {
    for (int i = 0; i < n; ++i)
      onEngine([&] { stream->onTimerEvent(); });
  }

  // External capture announcing w x h, with the call and transport set.
  kvx::ViE::SendStream::Config external(uint32_t w, uint32_t h) {
    kvx::ViE::SendStream::Config c;
    c.externalCapture = true;
    c.externalCapability = kvx::ViE::DevCapability(w, h);
    c.externalCapability.fps = 30;
    c.externalCapability.rawFormat = kvx::ViE::RawFormat::I420;
    c.sessionID = 0x123456;
    c.call = &call;
    c.transport = &link;
    return c;
  }
  // A camera of the scripted seam, announcing the mode asked for.
  kvx::ViE::SendStream::Config camera(const std::string& id, const std::string& name, uint32_t w,
                                      uint32_t h, uint32_t fps, kvx::ViE::RawFormat::Type format) {
    kvx::ViE::SendStream::Config c;
    c.device = kvx::ViE::Device(id, name);
    c.capability = kvx::ViE::DevCapability(w, h);
    c.capability.fps = fps;
    c.capability.rawFormat = format;
    c.sessionID = 0x123456;
    c.call = &call;
    c.transport = &link;
    return c;
  }
  static testsupport::ScriptedCamera::Device
  scripted(const std::string& card, const std::string& bus,
           std::vector<testsupport::ScriptedCamera::Mode> modes) {
    testsupport::ScriptedCamera::Device d;
    d.card = card;
    d.bus = bus;
    d.modes = std::move(modes);
    return d;
  }

  // Plugs a scripted camera in; the engine's device manager sees it.
  void plug(const testsupport::ScriptedCamera::Device& d) {
    seam.camera.addDevice(d);
    onEngine([] { kvx::ViE::Engine::instance()->resetDeviceManager(); });
  }

  // Picture `index` as the application's I420 bytes.
  static std::vector<uint8_t> i420Bytes(int w, int h, int index) {
    auto b = mediatest::movingPicture(w, h, index);
    std::vector<uint8_t> bytes(vxmedia::CalcBufferSize(vxmedia::VideoType::kI420, w, h));
    vxmedia::ConvertFromI420(*b, vxmedia::VideoType::kI420, bytes.data(), bytes.size());
    return bytes;
  }
  // Feeds one picture through the external module and waits until the send
  // stream has counted it.
  bool feed(int w, int h, int index) {
    const uint32_t before = stream->counters().captured;
    auto bytes = i420Bytes(w, h, index);
    const bool taken = onEngine([&] {
      return stream->onExternalCaptureFrame(bytes.data(), static_cast<unsigned>(bytes.size()),
                                            kvx::ViE::RawFormat::I420, static_cast<unsigned>(w),
                                            static_cast<unsigned>(h));
    });
    if (!taken) return false;
    return testsupport::waitFor([&] { return stream->counters().captured > before; });
  }
  // Flushes what the capture thread posted to the engine thread before now.
  void drainEngine() {
    onEngine([] {});
  }

  mediatest::CameraSeam seam;
  RecordingCall call;
  CallLink link;
  std::unique_ptr<StreamChannel> channel;
  boost::shared_ptr<kvx::ViE::SendStream> stream;
};

} // namespace vietest
