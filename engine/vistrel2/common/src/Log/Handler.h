#pragma once

// Where the logger's lines go. The logger calls pushMessage under its lock,
// in the logging thread, for every line whose level has a bit in the mask.

#include "Log/Levels.h"

#include <iosfwd>
#include <string>

namespace Log {

class Handler {
public:
  Handler();
  explicit Handler(const char* name);
  explicit Handler(const std::string& name);

  // Writes one line; subclasses may override it to filter or rewrite lines.
  virtual void pushMessageToStream(std::ostream* out, unsigned level, const char* file, int line,
                                   const std::string& text);
  virtual ~Handler();
  virtual void pushMessage(unsigned level, const char* file, int line, const std::string& text) = 0;
  // Reopens the output after its file was moved away; nothing by default.
  virtual void reopen();
  virtual void destroyLogHandler();

  int id() const { return m_id; }
  const std::string& name() const { return m_name; }
  unsigned mask() const { return m_mask; }
  // Changing the mask of a handler in the logger's list needs the logger lock
  // and a Logger::updateMask() afterwards.
  void setMask(unsigned mask) { m_mask = mask; }

  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

protected:
  int m_id;
  std::string m_name;
  unsigned m_mask = 0;
};

// Standard error when named "stderr", standard output otherwise.
class ConsoleHandler : public Handler {
public:
  explicit ConsoleHandler(const std::string& name);
  void pushMessage(unsigned level, const char* file, int line, const std::string& text) override;

private:
  std::ostream* m_out;
};

} // namespace Log
