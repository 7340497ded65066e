#pragma once

// A capture thread for the tests: its posted calls run in order on a plain
// thread of the test, and the global capture thread is set for a scope.

#include "KVXDesktopCaptureThread.h"

#include <boost/function.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace vtest {

// A capture thread whose posted calls run on a plain thread of the test.
class FakeCaptureThread : public KVXDesktopCaptureThread {
public:
  FakeCaptureThread() : KVXDesktopCaptureThread(nullptr) {
    m_thread = std::thread([this] { loop(); });
  }
  ~FakeCaptureThread() override { halt(); }
  void halt() {
    {
      std::lock_guard<std::mutex> l(m);
      stopped = true;
    }
    c.notify_all();
    if (m_thread.joinable()) m_thread.join();
  }
  void startDCT() override {}
  void stopDCT() override {}
  void postCall(const boost::function<void()>& fn) override {
    std::lock_guard<std::mutex> l(m);
    calls.push_back(fn);
    ++posted;
    c.notify_all();
  }
  void getCursorInfo(CursorInfo&) override {}
  bool getCursorShape(CursorShapeInfo&) override { return false; }
  std::thread::id id() const { return m_thread.get_id(); }
  std::atomic<int> posted{0};

private:
  void loop() {
    std::unique_lock<std::mutex> l(m);
    for (;;) {
      c.wait(l, [this] { return stopped || !calls.empty(); });
      if (stopped) return;
      boost::function<void()> fn = calls.front();
      calls.pop_front();
      l.unlock();
      fn();
      l.lock();
    }
  }
  std::mutex m;
  std::condition_variable c;
  std::deque<boost::function<void()>> calls;
  bool stopped = false;
  std::thread m_thread;
};

struct GlobalCaptureThread {
  explicit GlobalCaptureThread(KVXDesktopCaptureThread* t) {
    KVXDesktopCaptureThread::setGlobalCaptureThread(t);
  }
  ~GlobalCaptureThread() { KVXDesktopCaptureThread::setGlobalCaptureThread(nullptr); }
};

} // namespace vtest
