/*
 * Filters log lines by severity and hands them to registered sinks and standard error. One
 * process-wide registry holds the destinations, and each change to them recomputes the lowest
 * severity that any of them takes. IsEnabled compares against that number without a lock; Write
 * then takes the mutex and checks each destination's own minimum.
 */
#include "MediaLayer/Logging.h"

#include "Utils/ThreadAnnotations.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

namespace vxmedia {
namespace {

struct Registry {
  Utils::Mutex mutex;
  std::vector<std::pair<LogSink*, LoggingSeverity>> sinks;
  std::atomic<int> lowest{LS_NONE};
  std::atomic<bool> threads{false};
  std::atomic<int> debug{LS_NONE};

  // Walks the sink list, so the caller holds the mutex. With debug at LS_ERROR and one sink at
  // LS_INFO, lowest becomes LS_INFO.
  void recompute() {
    int low = debug.load();
    for (auto& s : sinks)
      if (s.second < low) low = s.second;
    lowest = low;
  }
};

Registry& registry() {
  static Registry* r = new Registry; // lives past static destruction of users
  return *r;
}

} // namespace

void LogMessage::AddLogToStream(LogSink* sink, LoggingSeverity min) {
  auto& r = registry();
  Utils::LockGuard<Utils::Mutex> lock(r.mutex);
  for (auto& s : r.sinks)
    if (s.first == sink) {
      s.second = min;
      r.recompute();
      return;
    }
  r.sinks.emplace_back(sink, min);
  r.recompute();
}

void LogMessage::RemoveLogToStream(LogSink* sink) {
  auto& r = registry();
  Utils::LockGuard<Utils::Mutex> lock(r.mutex);
  for (auto it = r.sinks.begin(); it != r.sinks.end(); ++it)
    if (it->first == sink) {
      r.sinks.erase(it);
      break;
    }
  r.recompute();
}

void LogMessage::LogThreads(bool on) {
  registry().threads = on;
}

void LogMessage::LogToDebug(LoggingSeverity min) {
  auto& r = registry();
  Utils::LockGuard<Utils::Mutex> lock(r.mutex);
  r.debug = min;
  r.recompute();
}

bool LogMessage::IsEnabled(LoggingSeverity severity) {
  // With no destination lowest is LS_NONE, which an LS_NONE line would reach; hence the first
  // test.
  return severity != LS_NONE && severity >= registry().lowest.load(std::memory_order_relaxed);
}

void LogMessage::Write(LoggingSeverity severity, const char* tag, const std::string& text) {
  auto& r = registry();
  std::string line;
  if (r.threads) line = "(" + std::to_string(static_cast<long>(::syscall(SYS_gettid))) + ") ";
  line += text;
  line += '\n';
  Utils::LockGuard<Utils::Mutex> lock(r.mutex);
  if (severity >= r.debug.load() && r.debug.load() != LS_NONE)
    std::fwrite(line.data(), 1, line.size(), stderr);
  // Sinks run under the mutex, so a sink gets no further line once RemoveLogToStream has returned.
  for (auto& s : r.sinks)
    if (s.second != LS_NONE && severity >= s.second) s.first->OnLogMessage(line, severity, tag);
}

} // namespace vxmedia
