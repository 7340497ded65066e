#pragma once

// What the connector, tunnel and network-test suites share: an event loop,
// a stream-end protocol that records what it sees, the scripted WebSocket
// gateway (tests/peers/gw/ws-gateway.js), a loopback target that takes and
// returns bulk bytes, and scoped network settings.

#include "ASIO/Processor.h"

#include "NetSettings.h"
#include "Protocols/IProtocol.h"
#include "Recording.h"
#include "support/DPServer.h"
#include "support/RawSocket.h"
#include "support/Wait.h"
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nettest {

using testsupport::onLoop;
using testsupport::waitFor;

class ScopedNetSettings {
public:
  ScopedNetSettings() : m_saved(kvx::NetSettings::current()) {}
  ~ScopedNetSettings() { kvx::NetSettings::current() = m_saved; }
  kvx::NetSettings* operator->() { return &kvx::NetSettings::current(); }

private:
  kvx::NetSettings m_saved;
};

// The network tests' clock, moved by the test.
class DrivenNetClock {
public:
  DrivenNetClock() { kvx::NetClock::setSource(&read); }
  ~DrivenNetClock() { kvx::NetClock::setSource(nullptr); }
  static void set(uint64_t ms) { s_now.store(ms); }
  static void advance(uint64_t ms) { s_now.fetch_add(ms); }

private:
  static uint64_t read() { return s_now.load(); }
  static std::atomic<uint64_t> s_now;
};

// What an end protocol saw, readable from the test thread.
struct Seen {
  mutable std::mutex mutex;
  bool connected = false;
  bool closed = false;
  int connects = 0;
  std::vector<std::string> errors;
  std::string data;
  uint64_t bytes = 0;
  ASIO::IOStream* stream = nullptr;

  template <class Fn> auto read(Fn fn) const -> decltype(fn()) {
    std::lock_guard<std::mutex> lock(mutex);
    return fn();
  }
  bool isConnected() const {
    return read([this] { return connected; });
  }
  bool isClosed() const {
    return read([this] { return closed; });
  }
  std::vector<std::string> errorTexts() const {
    return read([this] { return errors; });
  }
  std::string received() const {
    return read([this] { return data; });
  }
  uint64_t receivedBytes() const {
    return read([this] { return bytes; });
  }
};

// Reads everything (kept up to keepLimit bytes, digested in full); on
// connection sends `greeting`, then `bulk` bytes of pattern data in rounds
// as the send queue drains.
class EndProtocol : public Protocols::IProtocol {
public:
  explicit EndProtocol(std::shared_ptr<Seen> seen, std::string greeting = std::string(),
                       uint64_t bulk = 0);
  ~EndProtocol() override;

  void onConnected(ASIO::IOStream* s) override;
  bool onDataReceived(ASIO::IOStream* s, void*& data, unsigned long& size) override;
  void onAllBuffersWriten(ASIO::IOStream* s) override;
  void onError(ASIO::IOStream* s, unsigned op, const ASIO::Error& error) override;
  void onClose(ASIO::IOStream* s) override;

  // SHA-256 of what arrived / of what was sent, as hex (call on the loop or after close).
  std::string receivedDigest();
  static size_t keepLimit;

private:
  void sendRound(ASIO::IOStream* s);

  std::shared_ptr<Seen> m_seen;
  std::string m_greeting;
  uint64_t m_bulk;
  uint64_t m_sent = 0;
  struct Digest;
  std::unique_ptr<Digest> m_digest;
  char m_buf[16384];
};

// Byte i of the bulk pattern.
inline char patternByte(uint64_t i) {
  return static_cast<char>((i * 131 + 7) & 0xFF);
}
std::string sha256Hex(const std::string& data);
// SHA-256 of `n` pattern bytes.
std::string patternDigest(uint64_t n);

// A loopback target: accepts one link, reads `expect` bytes (digesting
// them), then sends `reply` pattern bytes and closes.
class BulkTarget {
public:
  BulkTarget(uint64_t expect, uint64_t reply);
  ~BulkTarget();
  unsigned port() const { return m_listener.port(); }
  // The digest of the expected bytes once they arrived ("" when they did not).
  std::string digest();
  uint64_t receivedBytes() const { return m_received.load(); }

private:
  testsupport::RawListener m_listener;
  uint64_t m_expect;
  uint64_t m_reply;
  std::atomic<uint64_t> m_received{0};
  std::atomic<bool> m_stop{false};
  std::promise<std::string> m_digest;
  std::thread m_thread;
};

// A listener on 127.0.0.1 whose accept queue is full: a further connect to
// it is never answered (its SYNs are dropped).
class FullListener {
public:
  FullListener();
  ~FullListener();
  unsigned port() const { return m_port; }

private:
  int m_fd = -1;
  unsigned m_port = 0;
  std::vector<int> m_fillers;
};

// A port with nothing listening on it.
unsigned closedPort();

// The VoIP service with settable direct-TCP flag and proxy address.
class NetService : public voiptest::RecordingService {
public:
  bool directTCPEnabled() const override { return direct.load(); }
  std::string proxyAddress() const override;
  void setProxyAddress(const std::string& address) override;
  std::atomic<bool> direct{true};

private:
  mutable std::mutex m_proxyMutex;
  std::string m_proxy;
};

std::string peerScript(const std::string& relative);
// "" when Node and the `ws` package are there, else the skip reason.
std::string gatewayMissing();

class NetTest : public ::testing::Test {
protected:
  NetTest() : loop("VXNetTestLoop") {}
  void SetUp() override;
  void TearDown() override;

  // Starts the scripted gateway (TLS with the files when given).
  unsigned startGateway(const std::string& cert = std::string(),
                        const std::string& key = std::string());

  ScopedNetSettings settings;
  NetService service;
  ASIO::Processor loop;
  std::unique_ptr<testsupport::DPServer> gateway;
  // Streams to close on the loop at the end.
  std::vector<boost::shared_ptr<ASIO::IOStream>> streams;
};

} // namespace nettest
