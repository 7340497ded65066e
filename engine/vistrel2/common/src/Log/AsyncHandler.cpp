#include "Log/AsyncHandler.h"

#include "Exception/Exception.h"
#include "Log/AsyncThread.h"
#include "Log/Log.h"
#include "Utils/HRClock.h"

#include <cassert>
#include <cstdio>

namespace Log {

namespace {
// Text kept for reuse after a burst; more than this is given back.
constexpr size_t MaxSpareCapacity = 1u << 20;
} // namespace

AsyncHandler::StringSink::int_type AsyncHandler::StringSink::overflow(int_type c) {
  if (!traits_type::eq_int_type(c, traits_type::eof())) m_s.push_back(traits_type::to_char_type(c));
  return traits_type::not_eof(c);
}

std::streamsize AsyncHandler::StringSink::xsputn(const char* p, std::streamsize n) {
  m_s.append(p, static_cast<size_t>(n));
  return n;
}

AsyncHandler::AsyncHandler(const char* name, AsyncThread& thread)
    : Handler(name), m_thread(thread), m_sink(m_text), m_stream(&m_sink) {}

void AsyncHandler::ownedBy(const AsyncThread& thread) const {
  assert(&thread == &m_thread);
  (void)thread;
}

AsyncHandler::~AsyncHandler() {
  detach(false);
}

void AsyncHandler::queue() {
  if (m_idle && !m_detached) {
    m_idle = false;
    m_thread.enqueue(this);
  }
}

void AsyncHandler::pushMessage(unsigned level, const char* file, int line,
                               const std::string& text) {
  pushMessageToStream(&m_stream, level, file, line, text);
  queue();
}

void AsyncHandler::reopen() {
  m_reopenRequested = true;
  queue();
}

void AsyncHandler::doOut() {
  // m_spare is only touched here and by detach(), both serialised by
  // m_writing, so it can carry the text out of the lock.
  std::string& text = m_spare;
  text.clear();
  text.swap(m_text);
  // The handler stays out of the idle state while it is written: lines that
  // arrive meanwhile only collect, and the writer queues the handler again
  // (at the back, behind the others) when it comes back. The logging
  // threads are spared the queueing and the wake-up.
  const bool reopenNow = m_reopenRequested;
  m_reopenRequested = false;
  m_writing = true;

  m_thread.lock().unlock();
  try {
    if (!text.empty()) doWriteOut(text);
    if (reopenNow) doReopen();
  } catch (const std::exception& e) {
    printf("Failed write/reopen logs: %s", e.what());
  }
  if (text.capacity() > MaxSpareCapacity) std::string().swap(text);
  AsyncThread::lockWriter(m_thread.lock());

  m_writing = false;
  if (!m_detached && (!m_text.empty() || m_reopenRequested))
    m_thread.requeue(this);
  else
    m_idle = true;
}

void AsyncHandler::detach(bool write) {
  std::string rest;
  bool reopenNow;
  {
    Utils::UniqueLock<Utils::Mutex> lock(m_thread.lock());
    if (m_detached) return;
    m_detached = true; // a write in progress does not queue it again
    while (m_writing)
      m_thread.waitWriteDone(lock);
    m_thread.unqueue(this);
    m_idle = true;
    rest.swap(m_text);
    reopenNow = m_reopenRequested;
    m_reopenRequested = false;
  }
  if (!write) return;
  try {
    if (!rest.empty()) doWriteOut(rest);
    if (reopenNow) doReopen();
  } catch (const std::exception& e) {
    printf("Failed write/reopen logs: %s", e.what());
  }
}

AsyncFileHandler::AsyncFileHandler(AsyncThread& thread, const char* nameSuffix)
    : AsyncHandler((std::string("AFILE: ") + (nameSuffix ? nameSuffix : "")).c_str(), thread),
      m_clock(&Utils::HRClock::msec64) {}

AsyncFileHandler::~AsyncFileHandler() {
  detach(true);
}

bool AsyncFileHandler::init(const char* path, bool truncate) {
  m_path = path ? path : "";
  return open(truncate);
}

bool AsyncFileHandler::open(bool truncate) {
  if (m_file.is_open()) m_file.close();
  // Unbuffered (only possible before opening): each collected burst goes to
  // the file in one write.
  m_file.pubsetbuf(nullptr, 0);
  m_file.open(m_path.c_str(),
              std::ios::out | std::ios::binary | (truncate ? std::ios::trunc : std::ios::app));
  if (!m_file.is_open()) Exception::raisef("Can't open log file '%s'", m_path.c_str());
  return true;
}

void AsyncFileHandler::doWriteOut(const std::string& text) {
  if (!m_file.is_open()) Exception::raisef("log file '%s' is not open", m_path.c_str());
  const uint64_t start = m_clock();
  const std::streamsize n = static_cast<std::streamsize>(text.size());
  const bool written = m_file.sputn(text.data(), n) == n && m_file.pubsync() == 0;
  const uint64_t took = m_clock() - start;
  if (took > SlowWriteMsec)
    VXLOG(Log::PNC, "Write %u bytes in %u msec to log file", static_cast<unsigned>(text.size()),
          static_cast<unsigned>(took));
  if (!written) Exception::raisef("Can't write log file '%s'", m_path.c_str());
}

void AsyncFileHandler::doReopen() {
  if (m_file.is_open()) m_file.close();
  m_file.pubsetbuf(nullptr, 0);
  if (!m_file.open(m_path.c_str(), std::ios::out | std::ios::binary | std::ios::app))
    Exception::raisef("Can't open log file '%s'", m_path.c_str());
}

} // namespace Log
