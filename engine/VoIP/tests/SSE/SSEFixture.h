#pragma once

// What the screen-sharing engine suites share: an agent that records every
// event (from any thread) and notices events that reach it after it was
// taken away, a timer the test fires itself, and an engine on its own loop.

#include "SSE/Engine.h"
#include "SSE/Streams.h"
#include "ScreenSharingEngine.h"
#include "SessionTestSupport.h"

#include "support/ScreenContent.h"
#include "support/Transcript.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace ssetest {

using namespace std::chrono_literals;
using testsupport::onLoop;
using testsupport::waitFor;

class RecordingAgent : public kvx::ScreenSharingEngine::Agent {
public:
  void onKVXStreamStarted(uint32_t sessionId) override;
  void onRemotePainterID(uint32_t painterId) override;
  void onKVXStreamStopped(uint32_t sessionId) override;
  void onKVXDataAvailable(const char* data, int length, uint32_t from) override;
  void onKVXPropertyChanged(uint32_t id, const char* data, int length) override;
  void onCursor(const kvx::ScreenSharingEngine::Points& points) override;
  void onNewScreenDecoded(Vistrel::Decoder::Image& image) override;
  void onPainterReady(RefObj::Ptr<WhiteBoard::Painter>& painter) override;
  void onWhiteBoardImageChanged() override;
  void onKVXDataFlowChanged(uint32_t sessionId, bool flowing) override;

  std::vector<std::string> lines() const { return m_lines.lines(); }
  // Events that start with prefix.
  size_t count(const std::string& prefix) const { return m_lines.countPrefix(prefix); }
  bool waitFor(const std::string& prefix, size_t n = 1,
               std::chrono::milliseconds timeout = 30s) const {
    return m_lines.waitForPrefix(prefix, n, timeout);
  }
  testsupport::Screen image() const;
  size_t images() const { return count("decoded "); }
  // From now on every event is a late one.
  void retire() { m_retired.store(true); }
  std::vector<std::string> lateEvents() const;

private:
  void add(const std::string& line);

  testsupport::Transcript m_lines;
  // The late events and the last picture.
  mutable std::mutex m_mutex;
  std::vector<std::string> m_late;
  testsupport::Screen m_image;
  std::atomic<bool> m_retired{false};
};

// Records what the engine arms; the test fires it on the engine's loop.
class ManualTimer : public kvx::SSE::EngineTimer {
public:
  struct State {
    std::mutex mutex;
    boost::function<void()> fn;
    unsigned ms = 0;
    bool periodic = false;
    bool armed = false;
    std::vector<std::string> arms; // "tick 2500", "once 500", "stop"
  };
  explicit ManualTimer(std::shared_ptr<State> state) : m_state(std::move(state)) {}
  void start(unsigned ms, const boost::function<void()>& fn) override;
  void oneShot(unsigned ms, const boost::function<void()>& fn) override;
  void stop() override;

private:
  std::shared_ptr<State> m_state;
};

// An engine on a loop of its own with a manual timer.
class EngineSide {
public:
  explicit EngineSide(const char* name = "SSETEST");
  ~EngineSide();
  template <class Fn> auto run(Fn fn) -> decltype(fn()) { return onLoop(loop, std::move(fn)); }
  // Fires the armed timer once on the loop; false when nothing is armed.
  bool fire();
  std::vector<std::string> arms();

  SessionTest::Loop loop;
  std::shared_ptr<ManualTimer::State> timer = std::make_shared<ManualTimer::State>();
  // The data watch's timer: the tests step the watch with their own times.
  std::shared_ptr<ManualTimer::State> watch = std::make_shared<ManualTimer::State>();
  boost::shared_ptr<kvx::VoIPSession> session;
  RefObj::Ptr<kvx::SSE::Engine> engine;
};

// The session statics and the process's codec thread.
void initSSEStatics();

} // namespace ssetest
