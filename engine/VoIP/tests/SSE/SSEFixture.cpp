#include "SSEFixture.h"

#include "VoIPSession.h"

#include "WhiteBoard/Image.h"

#include <cstring>

namespace ssetest {

// ASSERT_NE returns from this function only, so a caller carries on even when the codec thread is
// missing.
void initSSEStatics() {
  SessionTest::initStatics();
  ASSERT_NE(nullptr, kvx::SSE::KVXCodecThread::s_instance);
}

// RecordingAgent

void RecordingAgent::add(const std::string& line) {
  // A late event goes into both lists, so waits and counts on the ordinary lines still see it
  // after retire().
  if (m_retired.load()) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_late.push_back(line);
  }
  m_lines.add(line);
}

void RecordingAgent::onKVXStreamStarted(uint32_t sessionId) {
  add("started " + std::to_string(sessionId));
}
void RecordingAgent::onRemotePainterID(uint32_t painterId) {
  add("painterId " + std::to_string(painterId));
}
void RecordingAgent::onKVXDataFlowChanged(uint32_t sessionId, bool flowing) {
  add(std::string(flowing ? "flowing " : "stalled ") + std::to_string(sessionId));
}
void RecordingAgent::onKVXStreamStopped(uint32_t sessionId) {
  add("stopped " + std::to_string(sessionId));
}
void RecordingAgent::onKVXDataAvailable(const char* data, int length, uint32_t from) {
  add("data " + std::to_string(from) + " " + std::string(data, static_cast<size_t>(length)));
}
void RecordingAgent::onKVXPropertyChanged(uint32_t id, const char* data, int length) {
  add("property " + std::to_string(id) + " " + std::string(data, static_cast<size_t>(length)));
}
void RecordingAgent::onCursor(const kvx::ScreenSharingEngine::Points& points) {
  std::string line = "cursor " + std::to_string(points.size());
  for (const auto& p : points)
    line += " " + std::to_string(p.first) + "," + std::to_string(p.second);
  add(line);
}
void RecordingAgent::onNewScreenDecoded(Vistrel::Decoder::Image& img) {
  testsupport::Screen s(static_cast<int>(img.width), static_cast<int>(img.height));
  for (unsigned y = 0; y < img.height; ++y)
    std::memcpy(&s.px[static_cast<size_t>(y) * img.width], img.pixels + y * img.stride,
                static_cast<size_t>(img.width) * 4);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_image = std::move(s);
  }
  add("decoded " + std::to_string(img.width) + "x" + std::to_string(img.height));
}
void RecordingAgent::onPainterReady(RefObj::Ptr<WhiteBoard::Painter>& painter) {
  if (!painter) {
    add("painter none");
    return;
  }
  int w, h;
  {
    Utils::LockGuard<Utils::Mutex> lock(painter->mutex());
    w = painter->picture().pixels().width;
    h = painter->picture().pixels().height;
  }
  add("painter " + std::to_string(w) + "x" + std::to_string(h));
}
void RecordingAgent::onWhiteBoardImageChanged() {
  add("wbChanged");
}

testsupport::Screen RecordingAgent::image() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_image;
}

std::vector<std::string> RecordingAgent::lateEvents() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_late;
}

// ManualTimer

void ManualTimer::start(unsigned ms, const boost::function<void()>& fn) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  m_state->fn = fn;
  m_state->ms = ms;
  m_state->periodic = true;
  m_state->armed = true;
  m_state->arms.push_back("tick " + std::to_string(ms));
}

void ManualTimer::oneShot(unsigned ms, const boost::function<void()>& fn) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  m_state->fn = fn;
  m_state->ms = ms;
  m_state->periodic = false;
  m_state->armed = true;
  m_state->arms.push_back("once " + std::to_string(ms));
}

void ManualTimer::stop() {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  // "stop" is noted even when nothing was armed, so arms() lists calls rather than changes of
  // state.
  m_state->fn.clear();
  m_state->armed = false;
  m_state->arms.push_back("stop");
}

// EngineSide

EngineSide::EngineSide(const char* name) : loop(name), session(new kvx::VoIPSession()) {
  engine = run([&] {
    return RefObj::Ptr<kvx::SSE::Engine>(
        new kvx::SSE::Engine(loop.ioService(), session,
                             std::unique_ptr<kvx::SSE::EngineTimer>(new ManualTimer(timer)),
                             std::unique_ptr<kvx::SSE::EngineTimer>(new ManualTimer(watch))),
        RefCounting::Adopt);
  });
}

EngineSide::~EngineSide() {
  run([&] {
    // The agent is taken away before stop(), and all of this runs on the loop, like the engine's
    // other calls. The drain afterwards lets queued work finish while the loop still exists.
    engine->setAgent(nullptr, 0);
    engine->stop();
    engine.reset();
    return 0;
  });
  loop.drain();
}

bool EngineSide::fire() {
  return run([&] {
    boost::function<void()> fn;
    {
      // The callback is copied out and called without the lock, because it may arm the timer
      // again, and start() and oneShot() take this same mutex.
      std::lock_guard<std::mutex> lock(timer->mutex);
      if (!timer->armed) return false;
      fn = timer->fn;
      // A one-shot is disarmed before its callback runs; doing it afterwards would undo a new
      // arming, such as "once 500" leading to "tick 2500".
      if (!timer->periodic) timer->armed = false;
    }
    fn();
    return true;
  });
}

std::vector<std::string> EngineSide::arms() {
  std::lock_guard<std::mutex> lock(timer->mutex);
  return timer->arms;
}

} // namespace ssetest
