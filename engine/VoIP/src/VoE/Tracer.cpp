/*
 * Passes log lines from the WebRTC library to the program's log under a "[WEBRTC]" prefix.
 * attach() registers the object as a log sink, with a severity derived from one level shared by
 * the whole process, and detach(), which the destructor also runs, removes it. The OnLogMessage
 * overloads turn the library's severity into a level of the program's log.
 */
#include "VoE/Tracer.h"

#include "Log/Log.h"

#include <atomic>

namespace kvx {
namespace VoE {
namespace {
void write(unsigned level, const std::string& message) {
  if (!Log::Logger::isEnabled(level)) return;
  // The library ends every message with a line feed.
  int len = message.empty() ? 0 : static_cast<int>(message.size()) - 1;
  // An empty message must give 0: a printf-style precision of -1 counts as no precision at all.
  VXLOG(level, "[WEBRTC] %.*s", len, message.data());
}
} // namespace

std::atomic<int> Tracer::m_iLevel{3};

Tracer::~Tracer() {
  detach();
}

int Tracer::level() {
  return m_iLevel.load();
}

void Tracer::setLevel(int level) {
  m_iLevel = level;
}

rtc::LoggingSeverity Tracer::severityFor(int level) {
  switch (level) {
  case 0:
    return rtc::LS_SENSITIVE;
  case 2:
    return rtc::LS_WARNING;
  case 3:
    return rtc::LS_ERROR;
  default:
    return rtc::LS_NONE;
  }
}

void Tracer::attach() {
  rtc::LogMessage::LogThreads(true);
  rtc::LogMessage::LogToDebug(rtc::LS_NONE);
  rtc::LogMessage::AddLogToStream(this, severityFor(level()));
  m_bAttached = true;
}

void Tracer::detach() {
  if (!m_bAttached) return;
  rtc::LogMessage::RemoveLogToStream(this);
  m_bAttached = false;
}

void Tracer::OnLogMessage(const std::string& message, rtc::LoggingSeverity severity, const char*) {
  OnLogMessage(message, severity);
}

void Tracer::OnLogMessage(const std::string& message, rtc::LoggingSeverity severity) {
  if (severity == rtc::LS_WARNING)
    write(Log::WRN, message);
  else if (severity == rtc::LS_ERROR)
    write(Log::FLT, message);
  else
    OnLogMessage(message);
}

void Tracer::OnLogMessage(const std::string& message) {
  write(Log::EVT, message);
}

} // namespace VoE
} // namespace kvx
