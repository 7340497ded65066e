#pragma once

// Collects the log lines of selected levels while it lives (test helper).

#include "Log/Handler.h"
#include "Log/Logger.h"

#include <string>
#include <utility>
#include <vector>

namespace utilstest {

class LogCapture {
public:
  explicit LogCapture(unsigned mask) : m_handler(new Sink(this)) {
    m_handler->setMask(mask);
    Log::Logger* logger = Log::Logger::instance();
    logger->addHandler(m_handler);
    // The logger drops a line equal to the previous one (same level and text):
    // log a unique marker at each level first, so the lines under test show.
    static unsigned s_capture = 0;
    const std::string marker = "log capture " + std::to_string(++s_capture);
    for (unsigned bit = 1; bit; bit <<= 1)
      if (mask & bit) logger->print(bit, __FILE__, __LINE__, marker);
    Utils::LockGuard<Utils::Mutex> g(logger->lock());
    m_lines.clear();
  }
  ~LogCapture() {
    if (Log::Logger* l = Log::Logger::instance()) l->removeHandler(m_handler);
    delete m_handler;
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // (level, text) pairs in order.
  std::vector<std::pair<unsigned, std::string>> lines() {
    Utils::LockGuard<Utils::Mutex> g(Log::Logger::instance()->lock());
    return m_lines;
  }
  bool contains(unsigned level, const std::string& text) {
    for (const auto& l : lines())
      if (l.first == level && l.second.find(text) != std::string::npos) return true;
    return false;
  }

private:
  struct Sink : Log::Handler {
    explicit Sink(LogCapture* o) : Handler("capture"), owner(o) {}
    // Called under the logger lock.
    void pushMessage(unsigned level, const char*, int, const std::string& text) override {
      owner->m_lines.emplace_back(level, text);
    }
    LogCapture* owner;
  };
  Sink* m_handler;
  std::vector<std::pair<unsigned, std::string>> m_lines;
};

} // namespace utilstest
