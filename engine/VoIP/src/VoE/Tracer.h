#pragma once

// Carries the media library's own log lines into the program's log.

#include "MediaLayer/WebRTCNames.h"

#include <atomic>

namespace kvx {
namespace VoE {

class Tracer : public rtc::LogSink {
public:
  ~Tracer() override;
  void OnLogMessage(const std::string& message, rtc::LoggingSeverity severity,
                    const char* tag) override;
  void OnLogMessage(const std::string& message, rtc::LoggingSeverity severity) override;
  void OnLogMessage(const std::string& message) override;

  // 0: everything, 2: warnings and errors, 3: errors (at program start),
  // 1 and 4 or more: nothing. Read when the tracer attaches.
  static int level();
  static void setLevel(int level);
  static rtc::LoggingSeverity severityFor(int level);

  void attach();
  void detach();

private:
  static std::atomic<int> m_iLevel;
  bool m_bAttached = false;
};

} // namespace VoE
} // namespace kvx
