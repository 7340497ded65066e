#pragma once

// Handlers whose lines are collected in memory by the logging threads and
// written by the logger's writer thread ("ALOG"), so that slow disks do not
// block the threads that log.

#include "Log/AsyncThread.h"
#include "Log/Handler.h"

#include <cstdint>
#include <fstream>
#include <ostream>
#include <streambuf>

namespace Log {

// Written by `thread`, under its lock (the logger's).
class AsyncHandler : public Handler {
public:
  AsyncHandler(const char* name, AsyncThread& thread);
  ~AsyncHandler() override;

  // Called by the logger: collects the formatted line and queues the handler
  // for the writer when it is idle.
  void pushMessage(unsigned level, const char* file, int line, const std::string& text) override
      VX_REQUIRES(m_thread.lock());
  // Asks the writer to reopen the output.
  void reopen() override VX_REQUIRES(m_thread.lock());

  virtual void doWriteOut(const std::string& text) = 0;
  virtual void doReopen() = 0;

  // Called by the writer thread with the lock held on entry and on return;
  // writes what was collected with the lock released.
  void doOut() VX_REQUIRES(m_thread.lock());
  // The lock of its writer (the logger's).
  Utils::Mutex& lock() const VX_RETURN_CAPABILITY(m_thread.lock()) { return m_thread.lock(); }
  // Called by `thread`, which holds its lock: tells the analysis that this
  // is the handler's lock too (`thread` is its writer; checked in debug
  // builds).
  void ownedBy(const AsyncThread& thread) const VX_ASSERT_CAPABILITY(m_thread.lock());

protected:
  // Takes the handler out of the writer's queue, waits for a write in
  // progress and, when `write`, writes what is still collected in the
  // calling thread. Subclasses call it from their destructor (doWriteOut is
  // gone once the base destructor runs). Must not be called with the logger
  // lock held.
  void detach(bool write) VX_EXCLUDES(m_thread.lock());

  AsyncThread& m_thread;

private:
  // Appends to a std::string; cheaper than a std::stringstream.
  class StringSink : public std::streambuf {
  public:
    explicit StringSink(std::string& s) : m_s(s) {}

  protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* p, std::streamsize n) override;

  private:
    std::string& m_s;
  };

  void queue() VX_REQUIRES(m_thread.lock());

  // Lines not yet handed to the writer, written through m_stream.
  std::string m_text VX_GUARDED_BY(m_thread.lock());
  // The text being written (it keeps its capacity): only doOut, with the
  // lock let go, and detach touch it, serialised by m_writing.
  std::string m_spare;
  StringSink m_sink;
  std::ostream m_stream VX_GUARDED_BY(m_thread.lock());
  bool m_idle VX_GUARDED_BY(m_thread.lock()) = true; // neither queued nor being written
  bool m_reopenRequested VX_GUARDED_BY(m_thread.lock()) = false;
  bool m_writing VX_GUARDED_BY(m_thread.lock()) = false;
  bool m_detached VX_GUARDED_BY(m_thread.lock()) = false;
};

class AsyncFileHandler : public AsyncHandler {
public:
  // The handler is named "AFILE: " followed by nameSuffix (may be null).
  AsyncFileHandler(AsyncThread& thread, const char* nameSuffix);
  ~AsyncFileHandler() override;

  // Stores the path and open(truncate).
  bool init(const char* path, bool truncate);
  // Opens the file unbuffered; throws Exception "Can't open log file '%s'".
  bool open(bool truncate);

  void doWriteOut(const std::string& text) override;
  void doReopen() override;

  const std::string& path() const { return m_path; }

  // The millisecond clock that times writes (slow writes are reported);
  // replaceable so that the rule can be exercised without a slow disk.
  using Clock = uint64_t (*)();
  void setClock(Clock clock) { m_clock = clock; }

  static constexpr unsigned SlowWriteMsec = 5000;

private:
  std::string m_path;
  std::filebuf m_file;
  Clock m_clock;
};

} // namespace Log
