#pragma once

// The process-wide logger. Call sites use the macros of "Log/Log.h"; they test
// isEnabled() before formatting anything.

#include "Log/Levels.h"

#include <atomic>
#include <iosfwd>
#include <string>

namespace boost {
class mutex;
}

namespace Log {

class Handler;
class AsyncFileHandler;
class AsyncThread;
class DbgPlugin;

class Logger {
public:
  // The live logger, created on the first call (start-up, main thread, before
  // other threads log); null for the rest of the process after shutdown().
  static Logger* instance();
  // Stops the writer thread (writing what is queued) and destroys the logger.
  // Safe against threads logging at the same time: their calls are dropped.
  static void shutdown();

  // True when a logger is live and `level` has a bit in its total mask.
  // The mask is tested first: it is 0 whenever there is no live logger, so a
  // disabled level costs one load and one AND.
  static bool isEnabled(unsigned level) {
    return (s_totalMask.load(std::memory_order_relaxed) & level) != 0 &&
           s_instance.load(std::memory_order_relaxed) != nullptr;
  }

  // Formats with printf rules and prints on the live logger (if any).
  static void _sPrintf(unsigned level, const char* file, int line, const char* fmt, ...)
      __attribute__((format(printf, 4, 5)));
  // Prints `text` on the live logger (if any).
  static void sPrint(unsigned level, const char* file, int line, const std::string& text);

  // Replaces the handlers (they are unlinked, not deleted) by one console
  // handler "stdout" (fileName null) or one file handler appending to fileName,
  // with the mask 2^k-1 that covers `level`. Failures are printed, not thrown.
  void init(unsigned level, const char* fileName, bool unused = false);
  void addHandler(Handler* h);
  // Unlinks h; it stays alive and belongs to the caller.
  void removeHandler(Handler* h);
  // Recomputes the total mask; the caller holds the logger lock.
  void updateMask();
  unsigned totalMask() const { return s_totalMask.load(std::memory_order_relaxed); }

  void print(unsigned level, const char* file, int line, const std::string& text);
  void printf(unsigned level, const char* file, int line, const char* fmt, ...)
      __attribute__((format(printf, 5, 6)));

  // Hands a line to the handlers (or to standard output with none); the
  // caller holds the logger lock.
  void pushMessage(unsigned level, const char* file, int line, const std::string& text);
  void pushRepeatedMessageNotice(unsigned level, const char* file, int line);
  // Writes one formatted line.
  static void pushMessageToStream(std::ostream* out, unsigned level, const char* file, int line,
                                  const std::string& text);

  static void setPID(int pid);
  // Names the calling thread in log lines (and, except on the main thread,
  // for the kernel). No effect while there is no live logger.
  static void setThreadName(const char* name);
  // The calling thread's name for log lines, or null when it has none.
  static const std::string* threadName();

  // Reopens every handler's file (after the files were moved away).
  void reopenAll();
  // Starts the writer thread when needed and returns a new, unopened handler
  // bound to it; the caller opens it, sets its mask and adds it.
  AsyncFileHandler* createAsyncFileHandler(const char* name);
  // Waits until the writer thread has written every line logged so far.
  void flush();

  // The logger lock: serialises every line and every handler call.
  boost::mutex& lock();
  // Runs fn(handler) for every handler in list order; the caller holds lock().
  template <class Fn> void forEachHandler(Fn&& fn);

  virtual ~Logger();

  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  static std::atomic<Logger*> s_instance;
  static int s_iPID;
  static char s_sPID[11];
  static const char* s_eol;

private:
  Logger();
  void doPrint(unsigned level, const char* file, int line, const std::string& text);
  void setMask(unsigned mask);
  Handler* const* handlersBegin() const;
  Handler* const* handlersEnd() const;

  // Total mask of the live logger, 0 when there is none; read without a lock.
  static std::atomic<unsigned> s_totalMask;

  struct State;
  State* m_state;
};

template <class Fn> void Logger::forEachHandler(Fn&& fn) {
  for (Handler* const* it = handlersBegin(); it != handlersEnd(); ++it)
    fn(*it);
}

} // namespace Log
