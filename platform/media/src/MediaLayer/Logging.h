#pragma once

// The layer's own log: lines go to the registered sinks whose minimum
// severity they reach, and to standard error when that is enabled.

#include <sstream>
#include <string>

namespace vxmedia {

enum LoggingSeverity { LS_SENSITIVE, LS_VERBOSE, LS_INFO, LS_WARNING, LS_ERROR, LS_NONE };

class LogSink {
public:
  virtual ~LogSink() = default;
  virtual void OnLogMessage(const std::string& message, LoggingSeverity severity, const char* tag) {
    (void)tag;
    OnLogMessage(message, severity);
  }
  virtual void OnLogMessage(const std::string& message, LoggingSeverity severity) {
    (void)severity;
    OnLogMessage(message);
  }
  virtual void OnLogMessage(const std::string& message) = 0;
};

class LogMessage {
public:
  // Registers a sink for lines of `min` severity and above (LS_NONE: none).
  static void AddLogToStream(LogSink* sink, LoggingSeverity min);
  static void RemoveLogToStream(LogSink* sink);
  // Prefix each line with the thread id.
  static void LogThreads(bool on = true);
  // Minimum severity written to standard error (LS_NONE: nothing).
  static void LogToDebug(LoggingSeverity min);
  // Whether any destination takes lines of this severity.
  static bool IsEnabled(LoggingSeverity severity);
  // Hands one line (a line feed is appended) to every sink that takes it.
  static void Write(LoggingSeverity severity, const char* tag, const std::string& text);
};

} // namespace vxmedia

#define VXM_LOG(sev, expr)                                                                         \
  do {                                                                                             \
    if (::vxmedia::LogMessage::IsEnabled(::vxmedia::sev)) {                                        \
      std::ostringstream vxm_os_;                                                                  \
      vxm_os_ << expr;                                                                             \
      ::vxmedia::LogMessage::Write(::vxmedia::sev, "media", vxm_os_.str());                        \
    }                                                                                              \
  } while (0)
