#pragma once

// Helpers of the asynchronous handler tests.

#include "Log/AsyncHandler.h"
#include "Log/AsyncThread.h"
#include "Log/Levels.h"

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace LogTest {

// Thread-safe list of what happened, in order.
class Events {
public:
  void add(const std::string& e) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_list.push_back(e);
  }
  std::vector<std::string> get() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_list;
  }

private:
  std::mutex m_mutex;
  std::vector<std::string> m_list;
};

// Holds writers back until opened.
class Gate {
public:
  void close() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = false;
  }
  void open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
    m_cond.notify_all();
  }
  // Called by the writer: reports that it arrived, then waits for opening.
  void pass() {
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_arrivals;
    m_cond.notify_all();
    m_cond.wait(lock, [this] { return m_open; });
  }
  void waitArrivals(int n) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cond.wait(lock, [&] { return m_arrivals >= n; });
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_cond;
  bool m_open = true;
  int m_arrivals = 0;
};

// Records every write and reopen instead of touching a file.
class RecordingAsyncHandler : public Log::AsyncHandler {
public:
  RecordingAsyncHandler(Log::AsyncThread& thread, Events& events, Gate* gate)
      : Log::AsyncHandler("rec", thread), m_events(events), m_gate(gate) {
    setMask(~0u);
  }
  ~RecordingAsyncHandler() override { detach(false); }

  void doWriteOut(const std::string& text) override {
    m_events.add("write:" + text);
    if (m_gate) m_gate->pass();
  }
  void doReopen() override { m_events.add("reopen"); }

  // As the logger does: under the lock.
  void push(const std::string& text) {
    Utils::LockGuard<Utils::Mutex> lock(this->lock());
    pushMessage(Log::INF, "r.cpp", 1, text);
  }

private:
  Events& m_events;
  Gate* m_gate;
};

// Number of "] <text>\n" occurrences of lines whose text starts with prefix,
// grouped by the thread number that follows; checks the order of the
// sequence numbers per thread. Lines look like "... ] t<thread> line <n>".
struct LineCheck {
  std::map<int, int> perThread; // thread -> number of lines seen in order
  int outOfOrder = 0;
  int malformed = 0;
};

inline LineCheck checkLines(const std::string& path) {
  LineCheck r;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const size_t at = line.find("] t");
    int t = -1, n = -1;
    if (at == std::string::npos || sscanf(line.c_str() + at, "] t%d line %d", &t, &n) != 2) {
      ++r.malformed;
      continue;
    }
    int& seen = r.perThread[t];
    if (n != seen) ++r.outOfOrder;
    seen = n + 1;
  }
  return r;
}

} // namespace LogTest
