#pragma once

// What the video library's suites share: engine frames made from strided
// I420 pictures of known colours, a video destination that records what
// the streams do with it, a recording stream observer, and the fake
// session installed behind the SDK facade.

#include "MediaLayer/VideoFrame.h"
#include "MeetingDoubles.h"
#include "UIEngine/SharedVideo.h"
#include "UIEngine/VideoControl.h"
#include "ViE/Types.h"
#include "VideoLib/video-source.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace streamtest {

// Limited-range BT.601 of a colour, and the colour it converts back to.
inline void yuvOf(int r, int g, int b, int& Y, int& U, int& V) {
  const double R = r / 255.0, G = g / 255.0, B = b / 255.0;
  Y = static_cast<int>(std::lround(16 + 65.481 * R + 128.553 * G + 24.966 * B));
  U = static_cast<int>(std::lround(128 - 37.797 * R - 74.203 * G + 112.0 * B));
  V = static_cast<int>(std::lround(128 + 112.0 * R - 93.786 * G - 18.214 * B));
}
inline uint32_t rgbOf(int Y, int U, int V) {
  auto c = [](double x) { return static_cast<uint32_t>(std::clamp(std::lround(x), 0l, 255l)); };
  const double y = 1.164383 * (Y - 16);
  return c(y + 1.596027 * (V - 128)) << 16 |
         c(y - 0.391762 * (U - 128) - 0.812968 * (V - 128)) << 8 | c(y + 2.017232 * (U - 128));
}
inline bool near(uint32_t got, uint32_t want, int tolerance) {
  for (int s = 0; s < 24; s += 8)
    if (std::abs(static_cast<int>((got >> s) & 0xFF) - static_cast<int>((want >> s) & 0xFF)) >
        tolerance)
      return false;
  return true;
}

// An engine frame over a picture of one colour whose rows are `pad` bytes
// longer than the picture (a strided picture, as decoders hand them out).
struct EngineFrame {
  vxmedia::RefPtr<vxmedia::I420Buffer> buffer;
  std::unique_ptr<vxmedia::VideoFrame> picture;
  boost::shared_ptr<kvx::ViE::Frame> frame;
  uint32_t rgb = 0;

  EngineFrame(int w, int h, int r, int g, int b, uint32_t owner = 0, int pad = 16) {
    buffer = vxmedia::I420Buffer::Create(w, h, w + pad, (w + 1) / 2 + pad, (w + 1) / 2 + pad);
    int Y, U, V;
    yuvOf(r, g, b, Y, U, V);
    rgb = rgbOf(Y, U, V);
    for (int row = 0; row < h; ++row)
      std::memset(buffer->MutableDataY() + row * buffer->StrideY(), Y, static_cast<size_t>(w));
    for (int row = 0; row < (h + 1) / 2; ++row) {
      std::memset(buffer->MutableDataU() + row * buffer->StrideU(), U,
                  static_cast<size_t>((w + 1) / 2));
      std::memset(buffer->MutableDataV() + row * buffer->StrideV(), V,
                  static_cast<size_t>((w + 1) / 2));
    }
    picture.reset(new vxmedia::VideoFrame(buffer, vxmedia::kVideoRotation_0, 0));
    frame = boost::make_shared<kvx::ViE::Frame>();
    frame->assign(picture.get(), kvx::ViE::RawFormat::I420, 0);
    frame->setOwnerID(owner);
  }
};

// A frame of a size without pixels (the engine's descriptor frames).
inline boost::shared_ptr<kvx::ViE::Frame> sizeOnly(unsigned w, unsigned h, uint32_t owner = 0,
                                                   bool black = false) {
  auto f = boost::make_shared<kvx::ViE::Frame>();
  f->setSize(w, h);
  f->setOwnerID(owner);
  f->setBSFrame(black);
  return f;
}

class RecordingDestination : public sciter::video_destination {
public:
  static RecordingDestination* make() { return new RecordingDestination; }
  long add_ref() override { return ++m_refs; }
  long release() override {
    const long left = --m_refs;
    if (left == 0) delete this;
    return left;
  }
  bool get_interface(const char*, aux::iasset**) override { return false; }
  bool is_alive() override { return alive.load(); }
  bool start_streaming(int w, int h, int colorSpace, sciter::video_destination*) override {
    note("start " + std::to_string(w) + "x" + std::to_string(h) + " cs" +
         std::to_string(colorSpace));
    return true;
  }
  bool stop_streaming() override {
    note("stop");
    return true;
  }
  // Keeps a copy of the last pushed frame and where it came from.
  bool render_frame(const uint8_t* data, unsigned size) override {
    note("render " + std::to_string(size));
    std::lock_guard<std::mutex> l(m_lock);
    lastData = data;
    lastFrame.assign(data, data + size);
    return true;
  }
  const uint8_t* lastData = nullptr;
  std::vector<uint8_t> lastFrame;
  bool start_streaming(unsigned id) override {
    note("bind " + std::to_string(id));
    return true;
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> l(m_lock);
    std::vector<std::string> out;
    out.swap(m_calls);
    return out;
  }
  std::atomic<bool> alive{true};

private:
  RecordingDestination() = default;
  ~RecordingDestination() override = default;
  void note(const std::string& s) {
    std::lock_guard<std::mutex> l(m_lock);
    m_calls.push_back(s);
  }
  std::atomic<long> m_refs{1};
  std::mutex m_lock;
  std::vector<std::string> m_calls;
};

class RecordingObserver : public video::istream_observer {
public:
  void streamStarted(uint32_t s) override { note("started " + std::to_string(s)); }
  void streamStopped(uint32_t s) override { note("stopped " + std::to_string(s)); }
  void streamFirstFrame(uint32_t s, uint32_t w, uint32_t h) override {
    note("first " + std::to_string(s) + " " + std::to_string(w) + "x" + std::to_string(h));
  }
  void streamRestarted(uint32_t s, uint32_t w, uint32_t h) override {
    note("restarted " + std::to_string(s) + " " + std::to_string(w) + "x" + std::to_string(h));
  }
  void streamArea(uint32_t s, uint32_t w, uint32_t h, const tvrq::types::Rect& a) override {
    note("area " + std::to_string(s) + " " + std::to_string(w) + "x" + std::to_string(h) + " " +
         std::to_string(a.left) + "," + std::to_string(a.top) + "," + std::to_string(a.width) +
         "," + std::to_string(a.height));
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> l(m_lock);
    std::vector<std::string> out;
    out.swap(m_lines);
    return out;
  }

private:
  void note(const std::string& s) {
    std::lock_guard<std::mutex> l(m_lock);
    m_lines.push_back(s);
  }
  std::mutex m_lock;
  std::vector<std::string> m_lines;
};

// Stops and destroys every stream (the next case makes fresh ones) and
// drops their shared sources. Needs the session the streams started with.
inline void resetStreams() {
  for (unsigned id = 0; id <= video::video_stream::kSelf; ++id) {
    if (!video::video_stream::isSupported(id)) continue;
    if (video::video_stream* s = video::video_stream::instance(id, false)) s->stop();
    video::video_stream::release(id);
    sciter::shared_video_source_destroy(id);
  }
}

} // namespace streamtest
