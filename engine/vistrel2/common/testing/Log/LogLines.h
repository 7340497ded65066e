/*
 * Registers a capture handler with the global logger on construction, and count(), all() and
 * clear() work on what that handler has stored until the destructor removes it.
 */
#pragma once

// Collects the video engine's log lines for one test.

#include "Log/LogCapture.h"

#include <algorithm>
#include <string>

namespace vietest {

class LogLines {
public:
  explicit LogLines(unsigned mask = 0xFFFFFFFFu) : m_handler(new LogTest::CaptureHandler(mask)) {
    Log::Logger::instance()->addHandler(m_handler);
  }
  ~LogLines() {
    // Unregister before deleting, or the logger would be left holding a dangling pointer.
    Log::Logger::instance()->removeHandler(m_handler);
    delete m_handler;
  }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  // Lines containing `text`.
  size_t count(const std::string& text) {
    // Counts over a local copy; an empty text matches every line.
    const auto all = m_handler->texts();
    return static_cast<size_t>(std::count_if(all.begin(), all.end(), [&](const std::string& l) {
      return l.find(text) != std::string::npos;
    }));
  }
  std::vector<std::string> all() { return m_handler->texts(); }
  void clear() { m_handler->clear(); }

private:
  LogTest::CaptureHandler* m_handler;
};

} // namespace vietest
