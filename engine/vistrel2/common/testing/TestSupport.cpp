/*
 * Turns callbacks from the loop into records that a test thread can wait on. ScriptProtocol
 * callbacks write to the shared Events under its mutex, then run the test's hook, if set, with the
 * mutex released, so a hook may read the same Events without deadlock.
 */
#include "TestSupport.h"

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
  setMask(mask);
  Log::Logger::instance()->addHandler(this);
}

LogCapture::~LogCapture() {
  // Unregisters while m_lines still exists, since pushMessage writes to it.
  if (Log::Logger* l = Log::Logger::instance()) l->removeHandler(this);
}

void LogCapture::pushMessage(unsigned, const char*, int, const std::string& text) {
  m_lines.add(text);
}

// ---- PeerSocket ----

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
  // n is the total since the start, not new bytes: after chunks of 4 and 6, waitData(10) holds.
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
  // A hook replaces the default read, so it must request data itself if the test needs any.
  if (connectedHook) {
    connectedHook(s);
    return;
  }
  s->readMode = ASIO::IOStream::ReadSome;
  s->requestData(buffer.data(), static_cast<unsigned>(buffer.size()));
}

bool ScriptProtocol::onDataReceived(ASIO::IOStream* s, void*& data, unsigned long& size) {
  // Copied before the buffer is offered again below, as the next read may overwrite it.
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
    // Starts true and drops for good at the first error after a close; with no errors it stays
    // true.
    if (events->closed) events->errorBeforeClose = false;
  });
}

void ScriptProtocol::onClose(ASIO::IOStream* s) {
  // Counted before the hook runs, so a thread released by waitClosed() can't assume closeHook has
  // finished.
  events->note([this] { ++events->closed; });
  if (closeHook) closeHook(s);
}

} // namespace AsioTest
