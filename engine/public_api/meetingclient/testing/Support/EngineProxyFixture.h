#pragma once

// A meeting client with a real call line (made on the VoIP service's loop)
// whose own I/O service is an io_context the test runs by hand: nothing runs
// there unless the test polls it, so a test sees exactly which calls were
// queued, or runs it on a thread of its own behind a latch. For the engine
// proxies' ordering cases; no PulseAudio and no X server.

#include "CallSync.h"
#include "Support/LiveClientFixture.h"
#include "support/Wait.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace mctest {

// How an engine proxy's operation reaches the engine. Handed over: one call
// queued, none run before the I/O service runs it. Waiting: the caller
// blocks until the I/O service ran its one call. Direct: nothing queued at
// all, the caller's thread does it.
enum class ProxyCallKind { HandedOver, Waiting, Direct };

class HandDrivenClientTest : public ::testing::Test {
protected:
  void SetUp() override {
    kvx::MediaEncryption::initLibrary();
    service.reset(new LiveService(dir.path() + "/"));
    onServiceLoop([&] {
      client = boost::make_shared<LiveTestClient>(
          &io, [this](tvrq::VoIPClientDelegate* d) -> boost::shared_ptr<kvx::VoIPClient> {
            auto l = boost::make_shared<LiveLine>(d);
            line = l.get();
            return l;
          });
      client->ssRecord = &delegates.record;
      client->createMeetingObjects();
      delegates.installOn(*client);
    });
    drain();
  }
  void TearDown() override {
    stopIOThread();
    drain();
    if (client) {
      onServiceLoop([&] {
        client->destroyMeetingObjects();
        client->destroyDelegates();
        client.reset();
      });
    }
    drain();
    if (service) service->drain();
    service.reset();
  }

  template <class Fn> void onServiceLoop(Fn fn) {
    std::packaged_task<void()> task(std::move(fn));
    auto done = task.get_future();
    boost::asio::post(*service->ioService(), [&task] { task(); });
    done.get();
  }

  // Runs what is queued on the client's I/O service on this thread; the
  // number of calls run (one that throws counts, and the next still runs).
  size_t drain() {
    size_t n = 0;
    for (;;) {
      try {
        if (io.poll_one() == 0) return n;
        ++n;
      } catch (const std::exception&) {
        ++n;
      }
    }
  }

  // Runs fn on the I/O service as a queued call (so "on the I/O thread"),
  // then what that call queued; the number of calls run in all.
  template <class Fn> size_t runAsIOCall(Fn fn) {
    boost::asio::post(io, [fn]() mutable { fn(); });
    return drain();
  }

  // Runs the client's I/O service on a thread of its own, first held by a
  // latch until release().
  void startLatchedIOThread() {
    auto opened = latch.get_future().share();
    boost::asio::post(io, [opened] { opened.wait(); });
    ioThread = std::thread([this] {
      for (;;) {
        try {
          io.run();
          return;
        } catch (const std::exception&) {
        }
      }
    });
  }
  void release() {
    if (!released) latch.set_value();
    released = true;
  }
  void stopIOThread() {
    if (!ioThread.joinable()) return;
    release();
    // Behind everything queued so far.
    boost::asio::post(io, [this] { io.stop(); });
    ioThread.join();
    io.restart();
  }
  // Checks that `call`, made from the test's thread, queues on the I/O
  // service what `kind` says (see ProxyCallKind).
  void expectQueuesAsItsKindSays(ProxyCallKind kind, const std::function<void()>& call) {
    switch (kind) {
    case ProxyCallKind::HandedOver:
      call();
      EXPECT_EQ(1u, drain());
      break;
    case ProxyCallKind::Direct:
      call();
      EXPECT_EQ(0u, drain());
      break;
    case ProxyCallKind::Waiting: {
      const size_t before = tvrq::call::detail::jobsQueued();
      std::atomic<bool> back{false};
      std::thread caller([&] {
        call();
        back = true;
      });
      ASSERT_TRUE(waitersQueued(before));
      EXPECT_FALSE(back.load()) << "returned before its call ran";
      EXPECT_EQ(1u, drain());
      caller.join();
      EXPECT_TRUE(back.load());
      EXPECT_EQ(0u, drain());
      break;
    }
    }
  }
  // Waits until `n` more calls sit in waiting calls' queues than `before`.
  static bool waitersQueued(size_t before, size_t n = 1) {
    return testsupport::waitFor([&] { return tvrq::call::detail::jobsQueued() >= before + n; });
  }

  testsupport::TempDir dir;
  std::unique_ptr<LiveService> service;
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  DelegateSet delegates;
  boost::shared_ptr<LiveTestClient> client;
  LiveLine* line = nullptr;
  std::promise<void> latch;
  bool released = false;
  std::thread ioThread;
};

} // namespace mctest
