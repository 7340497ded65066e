/*
 * Gives log handlers their ids and names, passes line formatting on to the logger, and provides
 * the console handler, which flushes after each line so that output shows at once.
 */
#include "Log/Handler.h"

#include "Log/Logger.h"

#include <atomic>
#include <iostream>

namespace Log {

namespace {
// Incremented before use, so the first handler gets id 1; being atomic, it gives handlers created
// in different threads different ids.
std::atomic<int> s_lastHandlerId{0};
}

Handler::Handler() : m_id(++s_lastHandlerId) {}
Handler::Handler(const char* name) : m_id(++s_lastHandlerId), m_name(name ? name : "") {}
Handler::Handler(const std::string& name) : m_id(++s_lastHandlerId), m_name(name) {}
Handler::~Handler() = default;

void Handler::pushMessageToStream(std::ostream* out, unsigned level, const char* file, int line,
                                  const std::string& text) {
  Logger::pushMessageToStream(out, level, file, line, text);
}

void Handler::reopen() {}

void Handler::destroyLogHandler() {
  delete this;
}

ConsoleHandler::ConsoleHandler(const std::string& name)
    : Handler(name), m_out(name == "stderr" ? &std::cerr : &std::cout) {}

void ConsoleHandler::pushMessage(unsigned level, const char* file, int line,
                                 const std::string& text) {
  pushMessageToStream(m_out, level, file, line, text);
  m_out->flush();
}

} // namespace Log
