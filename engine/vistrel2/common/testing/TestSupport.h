#pragma once

// What the stream, transport and protocol tests share: an event loop on its
// own thread, blocking POSIX peers on 127.0.0.1, a log capture and a
// scriptable protocol that records what its stream tells it.

#include "ASIO/EventLoop.h"
#include "ASIO/IOStream.h"
#include "ASIO/Processor.h"
#include "Log/Handler.h"
#include "Protocols/IProtocol.h"

#include "support/LoopWait.h"
#include "support/RawSocket.h"
#include "support/Transcript.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/shared_ptr.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace AsioTest {

using namespace std::chrono_literals;

using testsupport::waitFor;

using testsupport::loopTurns;
using testsupport::onLoop;
using testsupport::passMarker;

// A started processor for the duration of a test.
class LoopTest : public ::testing::Test {
protected:
  LoopTest() : loop("VXTestLoop") {}
  void SetUp() override { loop.start(); }
  void TearDown() override { loop.stop(true); }
  boost::asio::io_context& ctx() { return loop.ioService(); }

  // Closes a test's stream on its loop (streams are called on their loop
  // only) and drops the test's reference.
  template <class S> void closeOnLoop(boost::shared_ptr<S>& stream) {
    if (stream)
      onLoop(loop, [&stream] {
        stream->close();
        return 0;
      });
    stream.reset();
  }

  ASIO::Processor loop;
};

// Collects the log lines of the given levels while it exists.
class LogCapture : public Log::Handler {
public:
  explicit LogCapture(unsigned mask);
  ~LogCapture() override;
  void pushMessage(unsigned level, const char* file, int line, const std::string& text) override;
  void destroyLogHandler() override {}

  bool contains(const std::string& part) const { return count(part) > 0; }
  size_t count(const std::string& part) const { return m_lines.countContaining(part); }
  std::vector<std::string> lines() const { return m_lines.lines(); }
  // Lines containing `part`, in order.
  std::vector<std::string> linesWith(const std::string& part) const {
    return m_lines.containing(part);
  }
  bool waitFor(const std::string& part, std::chrono::milliseconds timeout = 10s) const {
    return m_lines.waitForPart(part, timeout);
  }

private:
  testsupport::Transcript m_lines;
};

// Blocking sockets of the test's own peers.
using PeerSocket = testsupport::RawSocket;
using PeerListener = testsupport::RawListener;
inline PeerSocket connectPeer(unsigned port, const char* addr = "127.0.0.1") {
  return testsupport::connectRaw(port, addr);
}

// A port on 127.0.0.1 with nothing listening (connects are refused).
unsigned refusedPort();

// What a protocol saw, readable from the test thread.
struct Events {
  mutable std::mutex mutex;
  int connected = 0;
  int closed = 0;
  int allWritten = 0;
  int destroyed = 0;
  std::vector<unsigned> errorOps;
  std::vector<int> errorCodes;
  std::vector<std::string> errorTexts;
  std::vector<int> idleReadTicks;
  std::vector<int> idleWriteTicks;
  std::string data;
  // Error ops/codes recorded before the close (checked by the close hook).
  bool errorBeforeClose = true;

  template <class Fn> void note(Fn fn) {
    std::lock_guard<std::mutex> lock(mutex);
    fn();
  }
  template <class T, class Fn> T read(Fn fn) const {
    std::lock_guard<std::mutex> lock(mutex);
    return fn();
  }
  int closeCount() const {
    return read<int>([this] { return closed; });
  }
  int connectCount() const {
    return read<int>([this] { return connected; });
  }
  size_t errorCount() const {
    return read<size_t>([this] { return errorOps.size(); });
  }
  std::string received() const {
    return read<std::string>([this] { return data; });
  }
  bool waitClosed(std::chrono::milliseconds timeout = 10s) const;
  bool waitData(size_t n, std::chrono::milliseconds timeout = 10s) const;
};

// A protocol whose behaviour the test scripts with hooks; by default it reads
// (ReadSome) and records everything.
class ScriptProtocol : public Protocols::IProtocol {
public:
  explicit ScriptProtocol(std::shared_ptr<Events> events, unsigned readSize = 4096);
  ~ScriptProtocol() override;

  void onConnected(ASIO::IOStream* s) override;
  bool onDataReceived(ASIO::IOStream* s, void*& data, unsigned long& size) override;
  void onAllBuffersWriten(ASIO::IOStream* s) override;
  bool onIOIdle(int readTicksLeft, int writeTicksLeft) override;
  void onError(ASIO::IOStream* s, unsigned op, const ASIO::Error& error) override;
  void onClose(ASIO::IOStream* s) override;

  std::function<void(ASIO::IOStream*)> connectedHook;
  std::function<bool(ASIO::IOStream*, void*&, unsigned long&)> dataHook;
  std::function<bool(int, int)> idleHook;
  std::function<void(ASIO::IOStream*)> closeHook;
  std::function<void(ASIO::IOStream*)> allWrittenHook;

  std::shared_ptr<Events> events;
  std::vector<char> buffer;
};

} // namespace AsioTest
