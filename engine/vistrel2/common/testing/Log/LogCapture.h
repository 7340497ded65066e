#pragma once

// A handler that keeps what the logger hands it, for the suites of every
// library (linked through vx_common_testing, included as
// "Log/LogCapture.h"). The logger calls it under its lock; the test reads it
// under the same lock. The texts go to a transcript as well, which a test
// waits on (each line wakes it) without the logger's lock.

#include "Log/Handler.h"
#include "Log/Logger.h"
#include "support/Transcript.h"

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace LogTest {

struct Entry {
  unsigned level;
  std::string file;
  int line;
  std::string text;
  std::string formatted; // the whole line as the logger lays it out
};

class CaptureHandler : public Log::Handler {
public:
  explicit CaptureHandler(unsigned mask, const char* name = "capture") : Log::Handler(name) {
    setMask(mask);
  }

  void pushMessage(unsigned level, const char* file, int line, const std::string& text) override {
    std::ostringstream os;
    pushMessageToStream(&os, level, file, line, text);
    m_entries.push_back(Entry{level, file ? file : "", line, text, os.str()});
    m_texts.add(text);
    if (m_hook) m_hook(m_entries.back());
  }

  // Called after each line, under the logger lock.
  void setHook(std::function<void(const Entry&)> hook) {
    Utils::LockGuard<Utils::Mutex> lock(Log::Logger::instance()->lock());
    m_hook = std::move(hook);
  }

  std::vector<Entry> entries() {
    Utils::LockGuard<Utils::Mutex> lock(Log::Logger::instance()->lock());
    return m_entries;
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const Entry& e : entries())
      out.push_back(e.text);
    return out;
  }
  void clear() {
    Utils::LockGuard<Utils::Mutex> lock(Log::Logger::instance()->lock());
    m_entries.clear();
    m_texts.clear();
  }
  // Whether a line of the level holds `part` in its text.
  bool contains(unsigned level, const std::string& part) {
    for (const Entry& e : entries())
      if (e.level == level && e.text.find(part) != std::string::npos) return true;
    return false;
  }

  // Waits until a text is `text`, or holds `part`; false when the time ran
  // out first.
  bool waitForText(const std::string& text,
                   std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    return m_texts.waitFor(text, timeout);
  }
  bool waitForPart(const std::string& part,
                   std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    return m_texts.waitForPart(part, timeout);
  }
  // Waits until `holds` is true of the texts so far (see
  // Transcript::waitUntil; it must not log).
  bool waitUntil(const std::function<bool(const std::vector<std::string>&)>& holds,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    return m_texts.waitUntil(holds, timeout);
  }

private:
  std::vector<Entry> m_entries;
  testsupport::Transcript m_texts;
  std::function<void(const Entry&)> m_hook;
};

// Ends a possible run of repeated messages left by earlier code, so that its
// repeat notice does not show up in a test's capture: logs a fresh text at a
// level bit that no real handler uses, into a handler that drops it.
inline void resetRepeatState() {
  struct Sink : Log::Handler {
    void pushMessage(unsigned, const char*, int, const std::string&) override {}
  } sink;
  constexpr unsigned Unused = 0x80000000u;
  static int counter = 0;
  sink.setMask(Unused);
  Log::Logger* logger = Log::Logger::instance();
  logger->addHandler(&sink);
  logger->print(Unused, __FILE__, __LINE__, "repeat state reset " + std::to_string(++counter));
  logger->removeHandler(&sink);
}

// Adds a capture handler for the lifetime of the scope.
class ScopedCapture {
public:
  explicit ScopedCapture(unsigned mask) : m_handler(mask) {
    resetRepeatState();
    Log::Logger::instance()->addHandler(&m_handler);
  }
  ~ScopedCapture() { Log::Logger::instance()->removeHandler(&m_handler); }
  CaptureHandler* operator->() { return &m_handler; }
  CaptureHandler& handler() { return m_handler; }

private:
  CaptureHandler m_handler;
};

} // namespace LogTest
