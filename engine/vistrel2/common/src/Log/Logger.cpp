#include "Log/Logger.h"

#include "Log/AsyncHandler.h"
#include "Log/AsyncThread.h"
#include "Log/DbgPlugin.h"
#include "Log/FileHandler.h"
#include "Log/Handler.h"
#include "Utils/strutils.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

namespace Log {

std::atomic<Logger*> Logger::s_instance{nullptr};
std::atomic<unsigned> Logger::s_totalMask{0};
int Logger::s_iPID = -1;
char Logger::s_sPID[11] = "";
const char* Logger::s_eol = "\n";

namespace {

constexpr unsigned DefaultMask = PNC | FLT | WRN;

std::atomic<bool> s_shutDown{false};
// The logger after its shutdown, kept reachable (it is never freed).
Logger* s_retired = nullptr;
// Logger calls in progress. Shutdown clears s_instance and then waits for
// this to reach zero before destroying the handlers, so that a thread that
// found the logger live never touches a destroyed handler.
std::atomic<int> s_activeCalls{0};
// Serialises creation and destruction of the instance. It guards no data of
// its own: the instance pointer and the shut-down flag are atomics that the
// fast paths read without it, and only their changes take it, so that one
// creation or end runs at a time.
Utils::Mutex s_lifeLock;

struct CallGuard {
  CallGuard() { s_activeCalls.fetch_add(1, std::memory_order_seq_cst); }
  ~CallGuard() { s_activeCalls.fetch_sub(1, std::memory_order_release); }
  CallGuard(const CallGuard&) = delete;
  CallGuard& operator=(const CallGuard&) = delete;
};

// The live logger for a guarded call (seq_cst pairs with the exchange in
// shutdown(): either the caller sees null or the shutdown sees the call).
Logger* liveLogger() {
  return Logger::s_instance.load(std::memory_order_seq_cst);
}

// The calling thread's name. A raw pointer stays readable while the thread
// exits (log calls from other thread-local destructors); the holder frees it.
thread_local std::string* t_threadName = nullptr;
struct ThreadNameHolder {
  ~ThreadNameHolder() {
    delete t_threadName;
    t_threadName = nullptr;
  }
};
thread_local ThreadNameHolder t_threadNameHolder;

void setCallingThreadName(std::string* name) {
  (void)&t_threadNameHolder; // instantiate the holder for this thread
  std::string* old = t_threadName;
  t_threadName = name;
  delete old;
}

// The calling thread's formatting buffer, reused so that a log call does not
// allocate; a nested use (a log call while formatting one) gets its own, and
// so does a call after the thread's own buffer went (static destructors log
// after the main thread's thread-local objects were destroyed at exit).
thread_local std::string* t_formatText = nullptr;
thread_local bool t_formatBusy = false;
thread_local bool t_formatGone = false;
struct FormatTextHolder {
  ~FormatTextHolder() {
    delete t_formatText;
    t_formatText = nullptr;
    t_formatGone = true;
  }
};
thread_local FormatTextHolder t_formatTextHolder;

std::string* threadFormatText() {
  if (t_formatGone) return nullptr;
  if (!t_formatText) {
    (void)&t_formatTextHolder; // instantiate the holder for this thread
    t_formatText = new std::string;
  }
  return t_formatText;
}

struct FormatBuffer {
  FormatBuffer()
      : shared(t_formatBusy ? nullptr : threadFormatText()), text(shared ? *shared : own) {
    if (shared) t_formatBusy = true;
    text.clear();
  }
  ~FormatBuffer() {
    if (!shared) return;
    if (text.capacity() > 16384) std::string().swap(text);
    t_formatBusy = false;
  }
  FormatBuffer(const FormatBuffer&) = delete;
  FormatBuffer& operator=(const FormatBuffer&) = delete;

  std::string* shared;
  std::string own;
  std::string& text;
};

const char* levelTag(unsigned level) {
  switch (level) {
  case PNC:
    return "PNC";
  case FLT:
    return "FLT";
  case WRN:
    return "WRN";
  case INF:
    return "INF";
  case EVT:
    return "EVT";
  case DBG:
    return "DBG";
  case MA1:
    return "MA1";
  case IO1:
    return "IO1";
  case DG2:
    return "DG2";
  case MA2:
    return "MA2";
  case IO2:
    return "IO2";
  case DG3:
    return "DG3";
  case MA3:
    return "MA3";
  case IO3:
    return "IO3";
  default:
    return nullptr;
  }
}

// Collects a line in a stack buffer and writes it with as few unformatted
// writes as possible.
class LineWriter {
public:
  explicit LineWriter(std::ostream* out) : m_out(out) {}
  ~LineWriter() { flush(); }
  void put(const char* s, size_t n) {
    if (m_n + n > sizeof m_buf) {
      flush();
      if (n > sizeof m_buf) {
        m_out->write(s, static_cast<std::streamsize>(n));
        return;
      }
    }
    std::memcpy(m_buf + m_n, s, n);
    m_n += n;
  }
  void put(char c) { put(&c, 1); }
  void fill(char c, size_t n) {
    while (n--)
      put(c);
  }
  void flush() {
    if (m_n) m_out->write(m_buf, static_cast<std::streamsize>(m_n));
    m_n = 0;
  }

private:
  std::ostream* m_out;
  size_t m_n = 0;
  char m_buf[512];
};

// Control bytes in a message would let a logged value end its line and forge
// the next one, or drive the terminal that shows the log: they are written as
// "\xNN". TAB stays, it neither ends a line nor moves the cursor back.
inline bool isControlByte(unsigned char c) {
  return (c < 0x20 && c != '\t') || c == 0x7F;
}

// Position of the first control byte of s, or n. Almost every message is
// clean, so the scan tests sixteen bytes at a time, the last sixteen for the
// bytes left over (without SSE2: eight at a time for a byte below 0x20 or
// equal to 0x7F, looking at single bytes around a hit, as a TAB hits too).
size_t firstControlByte(const char* s, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i below = _mm_set1_epi8(0x1F), del = _mm_set1_epi8(0x7F), tab = _mm_set1_epi8('\t');
  // Bit k set: byte k of the 16 at p is a control byte.
  auto hits = [&](const char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(v, below), v); // v <= 0x1F, unsigned
    return static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_andnot_si128(_mm_cmpeq_epi8(v, tab), low), _mm_cmpeq_epi8(v, del))));
  };
  if (n >= 16) {
    for (; i + 16 <= n; i += 16)
      if (const unsigned mask = hits(s + i)) return i + static_cast<size_t>(__builtin_ctz(mask));
    if (i == n) return n;
    // The last bytes: the last 16, less those already looked at.
    const size_t last = n - 16;
    const unsigned mask = hits(s + last) >> (i - last);
    return mask ? i + static_cast<size_t>(__builtin_ctz(mask)) : n;
  }
#else
  constexpr uint64_t Ones = 0x0101010101010101ull, Highs = 0x8080808080808080ull;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, s + i, 8);
    const uint64_t low = (w - Ones * 0x20) & ~w & Highs;
    const uint64_t d = w ^ (Ones * 0x7F);
    const uint64_t isDel = (d - Ones) & ~d & Highs;
    if ((low | isDel) == 0) continue;
    for (size_t j = i; j < i + 8; ++j)
      if (isControlByte(static_cast<unsigned char>(s[j]))) return j;
  }
#endif
  for (; i < n; ++i)
    if (isControlByte(static_cast<unsigned char>(s[i]))) return i;
  return n;
}

// Writes the decimal digits of v right-aligned ending before `end`; returns
// the first digit written (no digit for 0).
char* digitsBefore(char* end, unsigned v) {
  while (v) {
    *--end = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return end;
}

void putEscaped(LineWriter& w, const char* s, size_t n) {
  static const char Hex[] = "0123456789abcdef";
  size_t at = firstControlByte(s, n);
  if (at == n) {
    w.put(s, n);
    return;
  }
  size_t from = 0;
  while (at < n) {
    w.put(s + from, at - from);
    const unsigned char c = static_cast<unsigned char>(s[at]);
    const char esc[4] = {'\\', 'x', Hex[c >> 4], Hex[c & 15]};
    w.put(esc, 4);
    from = at + 1;
    at = from + firstControlByte(s + from, n - from);
  }
  w.put(s + from, n - from);
}

void put2(char* p, int v) {
  p[0] = static_cast<char>('0' + v / 10 % 10);
  p[1] = static_cast<char>('0' + v % 10);
}

// "[YYYY-MM-DD HH:MM:SS" of a second, cached per thread: localtime_r is the
// costliest part of a line and lines come many per second.
struct TimeCache {
  time_t sec = -1;
  char text[40];
  size_t len = 0;
};
thread_local TimeCache t_timeCache;

void putTime(LineWriter& w) {
  timeval tv;
  gettimeofday(&tv, nullptr);
  TimeCache& c = t_timeCache;
  if (c.sec != tv.tv_sec) {
    tm t;
    time_t sec = tv.tv_sec;
    localtime_r(&sec, &t);
    int n = snprintf(c.text, sizeof c.text, "[%i-%02i-%02i %02i:%02i:%02i", t.tm_year + 1900,
                     t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    c.len = n > 0 ? static_cast<size_t>(n) : 0;
    c.sec = tv.tv_sec;
  }
  w.put(c.text, c.len);
  char ms[8] = {'.', '0', '0', '0', ']', ' ', '['};
  const int msec = static_cast<int>(tv.tv_usec / 1000);
  ms[1] = static_cast<char>('0' + msec / 100 % 10);
  put2(ms + 2, msec % 100);
  w.put(ms, 7);
}

} // namespace

struct Logger::State {
  std::vector<Handler*> handlers;
  std::string lastText;
  unsigned lastLevel = 0;
  unsigned repeatCount = 0;
};

Logger::Logger() : m_state(new State), m_writer(new AsyncThread(m_lock)), m_plugin(new DbgPlugin) {
  s_totalMask.store(DefaultMask);
  Protocols::AppDebug::addPlugin(m_plugin);
}

Logger* Logger::instance() {
  Logger* l = s_instance.load(std::memory_order_acquire);
  if (l || s_shutDown.load()) return l;
  Utils::LockGuard<Utils::Mutex> guard(s_lifeLock);
  l = s_instance.load();
  if (!l && !s_shutDown.load()) {
    l = new Logger;
    s_instance.store(l);
  }
  return l;
}

void Logger::shutdown() {
  Logger* l;
  {
    Utils::LockGuard<Utils::Mutex> guard(s_lifeLock);
    s_shutDown.store(true);
    // Taken over by exactly one caller, even when several shut down at once.
    l = s_instance.exchange(nullptr, std::memory_order_seq_cst);
    s_totalMask.store(0);
    if (l) s_retired = l;
  }
  if (l) l->retire();
}

void Logger::retire() {
  // Unpublished by shutdown(): new calls are dropped. Calls that found the
  // logger live finish before any handler goes.
  while (s_activeCalls.load(std::memory_order_seq_cst) != 0)
    std::this_thread::yield();

  m_writer->stop(); // writes what is queued

  Protocols::AppDebug::removePlugin(m_plugin);
  delete m_plugin;

  std::vector<Handler*> handlers;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_lock);
    handlers.swap(m_state->handlers);
  }
  for (Handler* h : handlers)
    h->destroyLogHandler();

  setCallingThreadName(nullptr);
  // The state and the stopped writer stay with the object: a late call
  // through an old pointer finds them, empty, and is dropped.
}

Handler* const* Logger::handlersBegin() const {
  return m_state->handlers.data();
}
Handler* const* Logger::handlersEnd() const {
  return m_state->handlers.data() + m_state->handlers.size();
}

void Logger::init(unsigned level, const char* fileName, bool) {
  {
    CallGuard guard;
    if (liveLogger() != this) return;
    Utils::LockGuard<Utils::Mutex> lock(m_lock);
    m_state->handlers.clear();
    updateMask();
  }
  unsigned mask = 1;
  while (mask < level && mask != 0xFFFFFFFFu)
    mask = 2 * mask + 1;
  Handler* h = nullptr;
  try {
    if (fileName) {
      FileHandler* f = new FileHandler(nullptr, true);
      h = f;
      f->init(fileName, static_cast<int>(mask), false);
    } else {
      h = new ConsoleHandler("stdout");
      h->setMask(mask);
    }
  } catch (const std::exception& e) {
    ::printf("Failed init logger: %s\r\n", e.what());
    delete h;
    return;
  }
  addHandler(h);
}

void Logger::addHandler(Handler* h) {
  CallGuard guard;
  if (liveLogger() != this || !h) return;
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  // The new handler never saw the last line: a repeat of it is its first copy
  // there, so the next line is not folded into it. The handlers that did see
  // it are told now of the repeats still pending.
  if (m_state->repeatCount % 100 != 0)
    pushRepeatedMessageNotice(m_state->lastLevel, __FILE__, __LINE__);
  m_state->repeatCount = 0;
  m_state->lastText.clear();
  m_state->lastLevel = 0;
  if (m_state->handlers.empty())
    s_totalMask.store(h->mask());
  else
    s_totalMask.store(s_totalMask.load() | h->mask());
  m_state->handlers.push_back(h);
}

void Logger::removeHandler(Handler* h) {
  CallGuard guard;
  if (liveLogger() != this) return;
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  auto& list = m_state->handlers;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (*it == h) {
      list.erase(it);
      break;
    }
  }
  updateMask();
}

void Logger::updateMask() {
  if (m_state->handlers.empty()) {
    s_totalMask.store(DefaultMask);
    return;
  }
  unsigned mask = 0;
  for (Handler* h : m_state->handlers)
    mask |= h->mask();
  s_totalMask.store(mask);
}

void Logger::print(unsigned level, const char* file, int line, const std::string& text) {
  if ((level & s_totalMask.load(std::memory_order_relaxed)) == 0) return;
  CallGuard guard;
  if (liveLogger() != this) return;
  doPrint(level, file, line, text);
}

void Logger::printf(unsigned level, const char* file, int line, const char* fmt, ...) {
  if ((level & s_totalMask.load(std::memory_order_relaxed)) == 0) return;
  CallGuard guard;
  if (liveLogger() != this) return;
  FormatBuffer buf;
  va_list ap;
  va_start(ap, fmt);
  Utils::_strcatf(buf.text, fmt, ap);
  va_end(ap);
  doPrint(level, file, line, buf.text);
}

void Logger::_sPrintf(unsigned level, const char* file, int line, const char* fmt, ...) {
  CallGuard guard;
  Logger* l = liveLogger();
  if (!l) return;
  FormatBuffer buf;
  va_list ap;
  va_start(ap, fmt);
  Utils::_strcatf(buf.text, fmt, ap);
  va_end(ap);
  l->doPrint(level, file, line, buf.text);
}

void Logger::sPrint(unsigned level, const char* file, int line, const std::string& text) {
  CallGuard guard;
  if (Logger* l = liveLogger()) l->doPrint(level, file, line, text);
}

void Logger::doPrint(unsigned level, const char* file, int line, const std::string& text) {
  if ((level & s_totalMask.load(std::memory_order_relaxed)) == 0) return;
  AsyncThread::lockWriter(m_lock); // held briefly by everyone: spin before sleeping
  Utils::LockGuard<Utils::Mutex> lock(m_lock, std::adopt_lock);
  State& s = *m_state;
  if (level == s.lastLevel && text == s.lastText) {
    if (++s.repeatCount % 100 == 0) pushRepeatedMessageNotice(s.lastLevel, file, line);
    return;
  }
  if (s.repeatCount % 100 != 0) pushRepeatedMessageNotice(s.lastLevel, file, line);
  s.repeatCount = 0;
  s.lastText = text;
  s.lastLevel = level;
  pushMessage(level, file, line, text);
}

void Logger::pushMessage(unsigned level, const char* file, int line, const std::string& text) {
  if (m_state->handlers.empty()) {
    pushMessageToStream(&std::cout, level, file, line, text);
    return;
  }
  for (Handler* h : m_state->handlers)
    if (h->mask() & level) h->pushMessage(level, file, line, text);
}

void Logger::pushRepeatedMessageNotice(unsigned level, const char* file, int line) {
  std::string text = "The previous message repeated ";
  text += std::to_string(m_state->repeatCount);
  text += " times";
  pushMessage(level, file, line, text);
}

void Logger::pushMessageToStream(std::ostream* out, unsigned level, const char* file, int line,
                                 const std::string& text) {
  LineWriter w(out);
  putTime(w);

  if (s_iPID >= 0) w.put(s_sPID, 10);

  const std::string* name = t_threadName;
  const char* n = name ? name->data() : "TT?";
  const size_t nlen = name ? name->size() : 3;
  if (nlen < 8) w.fill(' ', 8 - nlen);
  w.put(n, nlen);

  if (const char* tag = levelTag(level)) {
    char lv[9] = {']', ' ', '[', tag[0], tag[1], tag[2], ']', ' ', '['};
    w.put(lv, 9);
  } else {
    char num[16];
    char* end = num + sizeof num;
    char* p = level ? digitsBefore(end, level) : end - 1;
    if (!level) *p = '0';
    w.put("] [", 3);
    w.put(p, static_cast<size_t>(end - p));
    w.put("] [", 3);
  }

  // The file name (after the last '/'), cut or padded to 15 characters, with
  // ":line" overwriting its right end.
  char src[17];
  std::memset(src, ' ', 15);
  const char* base = file ? std::strrchr(file, '/') : nullptr;
  base = base ? base + 1 : (file ? file : "");
  const size_t blen = std::strlen(base);
  std::memcpy(src, base, blen < 15 ? blen : 15);
  char* colon = digitsBefore(src + 15, line > 0 ? static_cast<unsigned>(line) : 0u) - 1;
  if (colon < src) colon = src;
  *colon = ':';
  src[15] = ']';
  src[16] = ' ';
  w.put(src, 17);

  putEscaped(w, text.data(), text.size());
  w.put(s_eol, std::strlen(s_eol));
}

void Logger::setPID(int pid) {
  s_iPID = pid;
  char buf[11];
  std::memset(buf, ' ', 7);
  if (pid > 0) {
    unsigned v = static_cast<unsigned>(pid) % 10000000u;
    digitsBefore(buf + 7, v);
  }
  std::memcpy(buf + 7, "] [", 3);
  buf[10] = '\0';
  std::memcpy(s_sPID, buf, sizeof buf);
}

void Logger::setThreadName(const char* name) {
  CallGuard guard;
  if (!liveLogger() || !name) return;
  if (syscall(SYS_gettid) != getpid()) prctl(PR_SET_NAME, name, 0, 0, 0);
  setCallingThreadName(new std::string(name));
}

const std::string* Logger::threadName() {
  return t_threadName;
}

void Logger::reopenAll() {
  CallGuard guard;
  if (liveLogger() != this) return;
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  for (Handler* h : m_state->handlers)
    h->reopen();
}

AsyncFileHandler* Logger::createAsyncFileHandler(const char* name) {
  m_writer->start();
  return new AsyncFileHandler(*m_writer, name);
}

void Logger::flush() {
  CallGuard guard;
  if (liveLogger() != this) return;
  m_writer->waitIdle();
}

} // namespace Log
