// The loader's deadlines against servers that stall: one that trickles the
// response header a byte at a time (each byte restarts the idle time-out),
// one that says nothing with no idle time-out set, and one whose body
// trickles. The deadlines are set short here; their defaults are checked.

#include "ASIO/Timer.h"
#include "HTTPLoader/LoaderSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace HTTPLoaderTest {
namespace {

using AsioTest::loopTurns;
using AsioTest::PeerListener;
using AsioTest::PeerSocket;
using AsioTest::waitFor;

std::string readRequestHead(PeerSocket& s) {
  return s.recvUntil("\r\n\r\n", 5s, true);
}

// Sends `text` a byte every `pause` until it is out, the peer closed, or
// `stop` is set.
void trickle(PeerSocket& peer, const std::string& text, std::chrono::milliseconds pause,
             const std::atomic<bool>& stop) {
  for (char c : text) {
    if (stop.load() || !peer.send(&c, 1)) return;
    std::this_thread::sleep_for(pause);
  }
}

class Deadlines : public AsioTest::LoopTest {};

TEST_F(Deadlines, Defaults) {
  EXPECT_EQ(ASIO::BaseHTTPLoader::DefaultResponseHeaderTimeoutMs, 60000u);
  TestLoader* l = new TestLoader(ctx(), nullptr);
  EXPECT_EQ(l->responseHeaderTimeoutMs, 60000u);
  EXPECT_EQ(l->loadTimeoutMs, 0u);
  ASIO::BaseHTTPLoader::SetDefaultResponseHeaderTimeoutMs(5000);
  TestLoader* m = new TestLoader(ctx(), nullptr);
  EXPECT_EQ(m->responseHeaderTimeoutMs, 5000u);
  ASIO::BaseHTTPLoader::SetDefaultResponseHeaderTimeoutMs(
      ASIO::BaseHTTPLoader::DefaultResponseHeaderTimeoutMs);
  EXPECT_EQ(ASIO::BaseHTTPLoader::DefaultResponseHeaderTimeoutMsValue(), 60000u);
  l->release();
  m->release();
}

// One byte of the header every 50 ms, with an idle time-out of 1 s that
// each byte restarts: the header deadline ends the load anyway.
TEST_F(Deadlines, TrickledHeaderFailsAtTheHeaderDeadline) {
  PeerListener listener;
  TestLoader* l = new TestLoader(ctx(), nullptr);
  l->setURL("http://127.0.0.1:" + std::to_string(listener.port()) + "/");
  l->ioTimeoutSec = 1;
  l->responseHeaderTimeoutMs = 600;
  const auto start = std::chrono::steady_clock::now();
  l->run();
  PeerSocket peer = listener.accept();
  ASSERT_TRUE(peer.valid());
  readRequestHead(peer);
  std::atomic<bool> stop{false};
  std::thread sender(
      [&] { trickle(peer, "HTTP/1.1 200 OK\r\nX-Slow: " + std::string(400, 'x'), 50ms, stop); });
  Outcome o = wait(loop, l, 10s);
  const auto took = std::chrono::steady_clock::now() - start;
  stop = true;
  sender.join();
  EXPECT_EQ(o.state, ASIO::BaseHTTPLoader::Failed);
  EXPECT_EQ(o.errorType, ASIO::BaseHTTPLoader::NetworkError);
  EXPECT_EQ(o.errorCode, 110);
  EXPECT_EQ(o.errorText, "IO Timeout");
  EXPECT_EQ(o.errorCalls, 1);
  EXPECT_GE(took, 550ms);
  EXPECT_TRUE(peer.waitClosed(5s));
}

// No idle time-out and a server that never answers.
TEST_F(Deadlines, SilentServerFailsAtTheHeaderDeadline) {
  PeerListener listener;
  TestLoader* l = new TestLoader(ctx(), nullptr);
  l->setURL("http://127.0.0.1:" + std::to_string(listener.port()) + "/");
  l->responseHeaderTimeoutMs = 300;
  l->run();
  PeerSocket peer = listener.accept();
  ASSERT_TRUE(peer.valid());
  readRequestHead(peer);
  Outcome o = wait(loop, l, 10s);
  EXPECT_EQ(o.state, ASIO::BaseHTTPLoader::Failed);
  EXPECT_EQ(o.errorCode, 110);
  EXPECT_EQ(o.errorText, "IO Timeout");
  EXPECT_TRUE(peer.waitClosed(5s));
}

// The header deadline ends with the header: a body that takes longer
// completes. The whole-load deadline does not wait for it.
TEST_F(Deadlines, SlowBodyCompletesUnlessTheLoadDeadlinePasses) {
  for (bool loadDeadline : {false, true}) {
    PeerListener listener;
    TestLoader* l = new TestLoader(ctx(), nullptr);
    l->setURL("http://127.0.0.1:" + std::to_string(listener.port()) + "/");
    l->responseHeaderTimeoutMs = 300;
    if (loadDeadline) l->loadTimeoutMs = 500;
    l->run();
    PeerSocket peer = listener.accept();
    ASSERT_TRUE(peer.valid());
    readRequestHead(peer);
    const std::string body(30, 'b');
    peer.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
    std::atomic<bool> stop{false};
    std::thread sender([&] { trickle(peer, body, 30ms, stop); });
    Outcome o = wait(loop, l, 10s);
    stop = true;
    sender.join();
    if (loadDeadline) {
      EXPECT_EQ(o.state, ASIO::BaseHTTPLoader::Failed);
      EXPECT_EQ(o.errorCode, 110);
      EXPECT_EQ(o.errorText, "IO Timeout");
    } else {
      EXPECT_EQ(o.state, ASIO::BaseHTTPLoader::Completed) << o.errorText;
      EXPECT_EQ(o.body, body);
    }
  }
}

// A load that completes in time leaves no deadline behind to fire later.
TEST_F(Deadlines, CompletedLoadIsNotFailedLater) {
  PeerListener listener;
  TestLoader* l = new TestLoader(ctx(), nullptr);
  l->setURL("http://127.0.0.1:" + std::to_string(listener.port()) + "/");
  l->responseHeaderTimeoutMs = 100;
  l->loadTimeoutMs = 150;
  l->addRef();
  l->run();
  PeerSocket peer = listener.accept();
  readRequestHead(peer);
  peer.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  Outcome o = wait(loop, l, 10s);
  EXPECT_EQ(o.state, ASIO::BaseHTTPLoader::Completed);
  // A marker due after both deadlines: once it and what was due with it have
  // run, a deadline left behind would have fired.
  std::atomic<bool> passed{false};
  ASIO::Timer::SetTimeout(ctx(), 200, [&passed] { passed = true; });
  ASSERT_TRUE(waitFor([&] { return passed.load(); }));
  loopTurns(loop);
  EXPECT_EQ(onLoop(loop, [l] { return l->state; }), unsigned(ASIO::BaseHTTPLoader::Completed));
  EXPECT_EQ(l->snapshot().errorCalls, 0);
  onLoop(loop, [l] {
    l->release();
    return 0;
  });
}

} // namespace
} // namespace HTTPLoaderTest
