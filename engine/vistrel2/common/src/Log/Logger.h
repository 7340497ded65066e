#pragma once

// The process-wide logger. Call sites use the macros of "Log/Log.h"; they test
// isEnabled() before formatting anything.

#include "Log/Levels.h"
#include "Utils/AnnotatedMutex.h"

#include <atomic>
#include <iosfwd>
#include <string>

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
  // Stops the writer thread (writing what is queued) and ends the logger:
  // its handlers are destroyed, the object itself is kept for the rest of
  // the process. Safe against threads logging at the same time, including
  // those still holding what instance() gave them: their calls are dropped.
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
  void addHandler(Handler* h) VX_EXCLUDES(m_lock);
  // Unlinks h; it stays alive and belongs to the caller.
  void removeHandler(Handler* h) VX_EXCLUDES(m_lock);
  // Recomputes the total mask.
  void updateMask() VX_REQUIRES(m_lock);
  unsigned totalMask() const { return s_totalMask.load(std::memory_order_relaxed); }

  void print(unsigned level, const char* file, int line, const std::string& text);
  void printf(unsigned level, const char* file, int line, const char* fmt, ...)
      __attribute__((format(printf, 5, 6)));

  // Hands a line to the handlers (or to standard output with none).
  void pushMessage(unsigned level, const char* file, int line, const std::string& text)
      VX_REQUIRES(m_lock);
  void pushRepeatedMessageNotice(unsigned level, const char* file, int line) VX_REQUIRES(m_lock);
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
  void reopenAll() VX_EXCLUDES(m_lock);
  // Starts the writer thread when needed and returns a new, unopened handler
  // bound to it; the caller opens it, sets its mask and adds it.
  AsyncFileHandler* createAsyncFileHandler(const char* name);
  // Waits until the writer thread has written every line logged so far.
  void flush() VX_EXCLUDES(m_lock);

  // The logger lock: serialises every line and every handler call.
  Utils::Mutex& lock() VX_RETURN_CAPABILITY(m_lock) { return m_lock; }
  // Runs fn(handler) for every handler in list order.
  template <class Fn> void forEachHandler(Fn&& fn) VX_REQUIRES(m_lock);

  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  static std::atomic<Logger*> s_instance;
  static int s_iPID;
  static char s_sPID[11];
  static const char* s_eol;

private:
  Logger();
  // Never destroyed: a thread may call through a pointer it took from
  // instance() just before the shutdown, so the object must stay a live one.
  ~Logger() = delete;
  // The shutdown's work: waits for the calls in progress, then stops the
  // writer and destroys the handlers and the console plugin.
  void retire();
  void doPrint(unsigned level, const char* file, int line, const std::string& text)
      VX_EXCLUDES(m_lock);
  Handler* const* handlersBegin() const VX_REQUIRES(m_lock);
  Handler* const* handlersEnd() const VX_REQUIRES(m_lock);

  // Total mask of the live logger, 0 when there is none; read without a lock.
  static std::atomic<unsigned> s_totalMask;

  mutable Utils::Mutex m_lock;
  // The handler list and the repeat folding, under m_lock.
  struct State;
  State* const m_state VX_PT_GUARDED_BY(m_lock);
  // The writer thread of the asynchronous handlers (it shares m_lock) and
  // the debug console's "log_" commands: set up once, then only read.
  AsyncThread* const m_writer;
  DbgPlugin* const m_plugin;
};

template <class Fn> void Logger::forEachHandler(Fn&& fn) {
  for (Handler* const* it = handlersBegin(); it != handlersEnd(); ++it)
    fn(*it);
}

} // namespace Log
