#pragma once

// What the HTTP loader tests share: a loader that records what it reports,
// a helper that runs one load to its end, and the scripted HTTP peer.

// Header-only, so that the authentication tests of another library can use it.

#include "ASIO/HTTPLoader.h"
#include "ASIO/MultipartHTTPLoader.h"
#include "ASIO/Processor.h"
#include "support/Process.h"
#include "support/SmallQuarantine.h"

#include "support/Wait.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace HTTPLoaderTest {

using namespace std::chrono_literals;

// Polls pred every 2 ms until it holds or the time is up.
inline bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 10s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

using testsupport::onLoop;

// A started processor for the duration of a test.
class LoaderTest : public ::testing::Test {
protected:
  LoaderTest() : loop("VXHttpTestLoop") {}
  void SetUp() override { loop.start(); }
  void TearDown() override { loop.stop(true); }
  boost::asio::io_context& ctx() { return loop.ioService(); }

  ASIO::Processor loop;
};

// What a load reported, copied out on the loop thread.
struct Outcome {
  unsigned state = 0;
  unsigned status = 0;
  std::string body;
  std::vector<unsigned> states;
  unsigned errorType = 0;
  int errorCode = 0;
  std::string errorText;
  int errorCalls = 0;
  std::vector<std::string> pieces; // progressive deliveries
  std::string location;
};

// Records its hooks; with `consume` set it takes the data out of the buffer
// as it arrives (progressive).
template <class Base> class Recording : public Base {
public:
  Recording(boost::asio::io_context& io, ASIO::HTTPLoader::Plugin* plugin, bool consume = false)
      : Base(io, plugin, 4096), consume(consume) {
    this->progressive = consume;
  }

  void onStateChanged() override {
    Base::onStateChanged();
    std::lock_guard<std::mutex> lock(mutex);
    outcome.states.push_back(this->state);
    outcome.state = this->state;
    if (this->state >= 100) {
      if (this->responseHeader) {
        outcome.status = this->responseHeader->status;
        outcome.location = this->responseHeader->location;
      }
      outcome.body += std::string(this->recvBuffer.data(), this->recvBuffer.size());
    }
  }
  void onExError(unsigned type, int code, const char* text) override {
    Base::onExError(type, code, text);
    std::lock_guard<std::mutex> lock(mutex);
    ++outcome.errorCalls;
    outcome.errorType = type;
    outcome.errorCode = code;
    outcome.errorText = text;
  }
  void doProcessNewData(unsigned n) override {
    if (!consume) return;
    const unsigned avail = this->bodyBytesInBuffer();
    std::lock_guard<std::mutex> lock(mutex);
    outcome.pieces.push_back(std::string(this->recvBuffer.data(), avail));
    outcome.body += outcome.pieces.back();
    consumed += n;
    this->recvBuffer.lshift(avail);
  }

  Outcome snapshot() {
    std::lock_guard<std::mutex> lock(mutex);
    return outcome;
  }
  bool finished() {
    std::lock_guard<std::mutex> lock(mutex);
    return outcome.state >= 100;
  }

  bool consume;
  uint64_t consumed = 0;
  std::mutex mutex;
  Outcome outcome;
};

typedef Recording<ASIO::HTTPLoader> TestLoader;
typedef Recording<ASIO::MultipartHTTPLoader> TestUploader;

// Waits for a running load's final state (or the time-out) and gives back
// the loader's reference.
template <class L>
Outcome wait(ASIO::Processor& loop, L* loader, std::chrono::milliseconds timeout = 20s) {
  EXPECT_TRUE(waitUntil([loader] { return loader->finished(); }, timeout));
  Outcome o = loader->snapshot();
  onLoop(loop, [loader] {
    loader->iosClose();
    loader->release();
    return 0;
  });
  return o;
}

// Runs the load to its end: run, then wait.
template <class L>
Outcome finish(ASIO::Processor& loop, L* loader, std::chrono::milliseconds timeout = 20s) {
  loader->run();
  return wait(loop, loader, timeout);
}

// The scripted HTTP peer (tests/peers/http/server.js) for one test.
class ScriptedPeer {
public:
  ScriptedPeer() {
    const std::string script = std::string(VX_SOURCE_DIR) + "/tests/peers/http/server.js";
    m_process.start({"node", "--openssl-legacy-provider", script});
    const std::string line = m_process.waitForLine("listening ", testsupport::kPeerStartLimit);
    if (line.empty())
      throw std::runtime_error("scripted HTTP peer did not start: " +
                               m_process.output(testsupport::Process::Stderr));
    m_port = static_cast<unsigned>(std::stoul(line.substr(line.find(' ') + 1)));
  }
  unsigned port() const { return m_port; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
  }

private:
  testsupport::Process m_process;
  unsigned m_port = 0;
};

// Peak resident memory of the process in KiB (VmHWM).
inline long peakRssKiB() {
  std::ifstream in("/proc/self/status");
  std::string key;
  while (in >> key) {
    if (key == "VmHWM:") {
      long v = 0;
      in >> v;
      return v;
    }
    std::string rest;
    std::getline(in, rest);
  }
  return -1;
}

// A streaming case: how large a sparse file goes through, and how much the
// peak resident memory may grow meanwhile (the buffers in flight, with room
// to spare, and AddressSanitizer's quarantine of freed blocks). Under
// AddressSanitizer a case runs in a child with a 16 MiB quarantine (see
// SmallQuarantine.h), so that a quarter of a gigabyte held whole breaks the
// bound as surely as a gigabyte does under the default 256 MiB quarantine,
// in a quarter of the time.
struct StreamingCase {
  uint64_t fileBytes;
  long rssAllowanceKiB;
};
constexpr unsigned StreamingQuarantineMiB = 16;
// SHA-256 (hex) of a streaming case's file: zero bytes only.
inline std::string zeroSha256(uint64_t bytes) {
  if (bytes == 256ull << 20)
    return "a6d72ac7690f53be6ae46ba88506bd97302a093f7108472bd9efc3cefda06484";
  if (bytes == 1ull << 30)
    return "49bc20df15e412a64472421e13fe86ff1c5165e18b2afccf160d4dc19fe68a14";
  throw std::logic_error("no SHA-256 of " + std::to_string(bytes) + " zero bytes known");
}
inline StreamingCase streamingCase() {
  const long quarantine = testsupport::quarantineKiB();
  if (quarantine == 0) return {1ull << 30, 64 * 1024};
  return {256ull << 20, 64 * 1024 + quarantine};
}

} // namespace HTTPLoaderTest
