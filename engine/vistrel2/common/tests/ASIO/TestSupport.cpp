/*
 * Gives the ASIO tests a plain-socket peer, a listener, a log recorder and a scripted protocol.
 * The peer calls block the calling thread; receiving and accepting share one deadline-keeping poll
 * helper, and failures come back as false, a short string or an empty PeerSocket rather than an
 * exception. ScriptProtocol records what happens to it through Events::note and then runs the hook
 * a test has set, so tests can wait on the recorded state while the connection is served.
 */
#include "ASIO/TestSupport.h"

#include "ASIO/Error.h"
#include "Log/Logger.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace AsioTest {

// ---- LogCapture ----

LogCapture::LogCapture(unsigned mask) : Log::Handler("capture") {
  // The mask is set before registration, so the first message delivered already meets the right
  // filter.
  setMask(mask);
  Log::Logger::instance()->addHandler(this);
}

LogCapture::~LogCapture() {
  if (Log::Logger* l = Log::Logger::instance()) l->removeHandler(this);
}

// The mutex guards m_lines, because messages may be logged on one thread while a test reads on
// another.
void LogCapture::pushMessage(unsigned, const char*, int, const std::string& text) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_lines.push_back(text);
}

bool LogCapture::contains(const std::string& part) const {
  return count(part) > 0;
}

// Counts matching lines, not occurrences: a line holding the text twice adds one.
size_t LogCapture::count(const std::string& part) const {
  return linesWith(part).size();
}

// Returns a copy made under the lock, so the caller can walk it while new messages arrive.
std::vector<std::string> LogCapture::lines() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_lines;
}

std::vector<std::string> LogCapture::linesWith(const std::string& part) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<std::string> out;
  for (const std::string& l : m_lines)
    if (l.find(part) != std::string::npos) out.push_back(l);
  return out;
}

// The qualified name is needed because this member hides the free waitFor. The lock is taken
// afresh by each check and not held across the wait, otherwise pushMessage could not add the
// awaited line.
bool LogCapture::waitFor(const std::string& part, std::chrono::milliseconds timeout) const {
  return AsioTest::waitFor([&] { return contains(part); }, timeout);
}

// ---- PeerSocket ----

PeerSocket& PeerSocket::operator=(PeerSocket&& o) noexcept {
  // Without the self-check, moving a socket onto itself would close its own descriptor. Clearing
  // the source afterwards leaves exactly one owner to close it.
  if (this != &o) {
    close();
    m_fd = o.m_fd;
    o.m_fd = -1;
  }
  return *this;
}

void PeerSocket::close() {
  // Zero is a valid descriptor, so only negative values mean "none". Resetting to -1 makes a
  // second close harmless, where it might otherwise hit a reused number.
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

void PeerSocket::setNoDelay() {
  int one = 1;
  setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

void PeerSocket::setRcvBuf(int bytes) {
  setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
}

// Loops because send may take only part of the data: if 4 of 10 bytes go, p advances by 4 and 6
// remain. False can therefore mean that some bytes were already sent.
bool PeerSocket::sendAll(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; the default SIGPIPE
    // would end the test process.
    ssize_t n = ::send(m_fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool PeerSocket::sendBytewise(const std::string& s, std::chrono::microseconds pause) {
  // Nagle's algorithm could otherwise merge the single bytes into larger segments, and the
  // receiver would not see the line in small pieces.
  setNoDelay();
  for (char c : s) {
    if (!sendAll(&c, 1)) return false;
    std::this_thread::sleep_for(pause);
  }
  return true;
}

// Takes an absolute end time, so interrupted polls and repeated calls share one deadline instead
// of restarting it. The remainder is cut to whole milliseconds: with 0.9 ms left the count is 0
// and the wait is over. A hang-up also counts as readable, leaving recv to report it.
static bool waitReadable(int fd, std::chrono::steady_clock::time_point end) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

// May return fewer than n bytes, on timeout, close or error, so callers compare the result.
std::string PeerSocket::recvExact(size_t n, std::chrono::milliseconds timeout) {
  std::string out;
  auto end = std::chrono::steady_clock::now() + timeout;
  char buf[65536];
  while (out.size() < n) {
    if (!waitReadable(m_fd, end)) break;
    // Never asks for more than is still missing, so later bytes stay in the socket for the next
    // call. For n = 70000 the first read is capped at 65536.
    size_t want = std::min(sizeof(buf), n - out.size());
    ssize_t r = ::recv(m_fd, buf, want, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    out.append(buf, static_cast<size_t>(r));
  }
  return out;
}

std::string PeerSocket::recvUntilClosed(std::chrono::milliseconds timeout, bool* closed) {
  std::string out;
  auto end = std::chrono::steady_clock::now() + timeout;
  char buf[65536];
  if (closed) *closed = false;
  for (;;) {
    if (!waitReadable(m_fd, end)) break;
    ssize_t r = ::recv(m_fd, buf, sizeof(buf), 0);
    if (r < 0 && errno == EINTR) continue;
    // End of stream and a receive error such as a reset both count as closed. A timeout leaves the
    // loop earlier, with the flag still false.
    if (r <= 0) {
      if (closed) *closed = true;
      break;
    }
    out.append(buf, static_cast<size_t>(r));
  }
  return out;
}

// Reads and discards whatever is still arriving, since the close shows only after the pending
// data.
bool PeerSocket::waitClosed(std::chrono::milliseconds timeout) {
  bool closed = false;
  recvUntilClosed(timeout, &closed);
  return closed;
}

static sockaddr_storage makeAddr(const char* addr, unsigned port, socklen_t& len) {
  sockaddr_storage ss{};
  if (strchr(addr, ':')) {
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&ss);
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET6, addr, &a6->sin6_addr);
    len = sizeof(sockaddr_in6);
  } else {
    auto* a4 = reinterpret_cast<sockaddr_in*>(&ss);
    a4->sin_family = AF_INET;
    a4->sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, addr, &a4->sin_addr);
    len = sizeof(sockaddr_in);
  }
  return ss;
}

PeerSocket connectPeer(unsigned port, const char* addr) {
  socklen_t len;
  sockaddr_storage ss = makeAddr(addr, port, len);
  int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return PeerSocket();
  if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    ::close(fd);
    return PeerSocket();
  }
  return PeerSocket(fd);
}

// ---- PeerListener ----

PeerListener::PeerListener(const char* addr, int backlog, unsigned port) : m_fd(-1), m_port(0) {
  socklen_t len;
  sockaddr_storage ss = makeAddr(addr, port, len);
  m_fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_fd < 0) return;
  int one = 1;
  // Lets a fixed port be bound again while connections from an earlier run linger in TIME_WAIT.
  setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  // If either step fails, the descriptor is closed and the object stays with m_fd at -1 and port
  // 0.
  if (::bind(m_fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(m_fd, backlog) != 0) {
    ::close(m_fd);
    m_fd = -1;
    return;
  }
  sockaddr_storage bound{};
  socklen_t blen = sizeof(bound);
  // With port 0 the system picks a free one, so the real number has to be read back from the
  // socket.
  getsockname(m_fd, reinterpret_cast<sockaddr*>(&bound), &blen);
  if (bound.ss_family == AF_INET6)
    m_port = ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
  else
    m_port = ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

PeerListener::~PeerListener() {
  if (m_fd >= 0) ::close(m_fd);
}

PeerSocket PeerListener::accept(std::chrono::milliseconds timeout) {
  if (!waitReadable(m_fd, std::chrono::steady_clock::now() + timeout)) return PeerSocket();
  int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
  return PeerSocket(fd);
}

unsigned refusedPort() {
  // Bind a port, then let it go: nothing listens there afterwards.
  PeerListener l("127.0.0.1", 1);
  return l.port();
}

// ---- Events ----

bool Events::waitClosed(std::chrono::milliseconds timeout) const {
  return waitFor([this] { return closeCount() > 0; }, timeout);
}

bool Events::waitData(size_t n, std::chrono::milliseconds timeout) const {
  return waitFor([this, n] { return received().size() >= n; }, timeout);
}

// ---- ScriptProtocol ----

ScriptProtocol::ScriptProtocol(std::shared_ptr<Events> ev, unsigned readSize)
    : events(std::move(ev)), buffer(readSize) {}

ScriptProtocol::~ScriptProtocol() {
  events->note([this] { ++events->destroyed; });
}

void ScriptProtocol::onConnected(ASIO::IOStream* s) {
  Protocols::IProtocol::onConnected(s);
  events->note([this] { ++events->connected; });
  // The hook replaces the default first read, so a test that sets it must request data itself if
  // it wants any.
  if (connectedHook) {
    connectedHook(s);
    return;
  }
  s->readMode = ASIO::IOStream::ReadSome;
  s->requestData(buffer.data(), static_cast<unsigned>(buffer.size()));
}

// The bytes are copied into events before anything else, as the default path offers the same
// buffer for the next read. A dataHook chooses the next buffer and the return value itself.
bool ScriptProtocol::onDataReceived(ASIO::IOStream* s, void*& data, unsigned long& size) {
  if (data && size)
    events->note([&] { events->data.append(static_cast<const char*>(data), size); });
  if (dataHook) return dataHook(s, data, size);
  data = buffer.data();
  size = buffer.size();
  return true;
}

void ScriptProtocol::onAllBuffersWriten(ASIO::IOStream* s) {
  events->note([this] { ++events->allWritten; });
  if (allWrittenHook) allWrittenHook(s);
}

bool ScriptProtocol::onIOIdle(int readTicksLeft, int writeTicksLeft) {
  // Both values are added in one note, so equal indexes in the two vectors belong to the same
  // call.
  events->note([&] {
    events->idleReadTicks.push_back(readTicksLeft);
    events->idleWriteTicks.push_back(writeTicksLeft);
  });
  return idleHook ? idleHook(readTicksLeft, writeTicksLeft) : false;
}

void ScriptProtocol::onError(ASIO::IOStream*, unsigned op, const ASIO::Error& error) {
  events->note([&] {
    events->errorOps.push_back(op);
    events->errorCodes.push_back(error.code());
    events->errorTexts.push_back(error.message());
    // Turns false once an error arrives after onClose has been counted, which lets a test check
    // the order of the two callbacks.
    if (events->closed) events->errorBeforeClose = false;
  });
}

void ScriptProtocol::onClose(ASIO::IOStream* s) {
  events->note([this] { ++events->closed; });
  if (closeHook) closeHook(s);
}

} // namespace AsioTest
