// The network tester on a loop of the test's own in place of the SDK's I/O
// thread, with the real inspector client (no VoIP service runs here, so
// every start is refused): one client for starts without a clean-up, a
// fresh one after it, work in the order asked, a run's clean-up that spares
// another run's client, and refusals handed back.

#include "Log/LogCapture.h"
#include "UI/windows/NetworkTester.h"
#include "proxies/NetworkInspectorClient.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace networktestertest {

// Runs an io_context on a thread of its own and makes the tester use it, so that starts and
// clean-ups are queued there as they would be on the SDK's thread. The tests call the tester from
// the test thread, then look at its current client through client(), which queues behind that work
// and so sees its outcome. The tester is a singleton that outlives each test, which is why SetUp
// and TearDown both drop its client.
class NetworkTesterTest : public ::testing::Test {
protected:
  void SetUp() override {
    NetworkTester::setIOContextOverride(&io);
    loop = std::thread([this] { io.run(); });
    onIO([] { NetworkTester::instance()->onCleanUp(0); });
  }
  void TearDown() override {
    // The order matters: the clean-up needs the running loop, resetting the work guard then lets
    // run() return once the queue is empty, and the override is withdrawn only after the thread
    // has ended.
    onIO([] { NetworkTester::instance()->onCleanUp(0); });
    work.reset();
    loop.join();
    NetworkTester::setIOContextOverride(nullptr);
  }
  // Runs `step` on the loop after everything posted before it.
  template <class F> void onIO(F step) {
    std::promise<void> done;
    boost::asio::post(io, [&] {
      step();
      done.set_value();
    });
    done.get_future().wait();
  }
  boost::shared_ptr<tvrq::NetworkInspectorClient> client() {
    boost::shared_ptr<tvrq::NetworkInspectorClient> c;
    onIO([&] { c = NetworkTester::instance()->client(); });
    return c;
  }

  boost::asio::io_context io;
  // Keeps run() from returning while the queue is empty, which it is between the steps of a test.
  std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work{
      new boost::asio::executor_work_guard<boost::asio::io_context::executor_type>(
          io.get_executor())};
  std::thread loop;
};

TEST_F(NetworkTesterTest, StartsWithoutACleanUpShareOneClientAndACleanUpEndsIt) {
  NetworkTester* tester = NetworkTester::instance();
  EXPECT_FALSE(client());
  tester->testBandwidth("127.0.0.1", 0);
  // Holding this pointer keeps the first client alive, so the second cannot be given the same
  // address and the inequality below means a new object. It also allows the check that the
  // clean-up took away the old client's delegate.
  const boost::shared_ptr<tvrq::NetworkInspectorClient> first = client();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->getNetworkInspectorNotificationsDelegate()) << "a delegate per client";
  tester->testTcpConnection("127.0.0.1", true);
  EXPECT_EQ(first, client());
  tester->cleanUp();
  EXPECT_FALSE(client());
  tester->cleanUp(); // no client: nothing
  EXPECT_FALSE(client());
  tester->testBandwidth("127.0.0.1", 0);
  const boost::shared_ptr<tvrq::NetworkInspectorClient> second = client();
  ASSERT_TRUE(second);
  EXPECT_NE(first, second);
  EXPECT_FALSE(first->getNetworkInspectorNotificationsDelegate());
}

TEST_F(NetworkTesterTest, ACleanUpThenAStartRunInThatOrder) {
  NetworkTester* tester = NetworkTester::instance();
  tester->testBandwidth("127.0.0.1", 0);
  const boost::shared_ptr<tvrq::NetworkInspectorClient> first = client();
  tester->cleanUp();
  tester->testBandwidth("127.0.0.1", 0);
  const boost::shared_ptr<tvrq::NetworkInspectorClient> second = client();
  ASSERT_TRUE(second) << "the start ran after the clean-up";
  EXPECT_NE(first, second);
}

TEST_F(NetworkTesterTest, ARunsCleanUpSparesTheClientOfAnotherRun) {
  NetworkTester* tester = NetworkTester::instance();
  const unsigned older = tester->newRun();
  const unsigned newer = tester->newRun();
  EXPECT_NE(older, newer);
  EXPECT_NE(0u, older);
  // The client now belongs to the newer run, so a clean-up with the older number leaves it in
  // place and only the newer number ends it.
  tester->testVoIPServices("127.0.0.1", newer);
  EXPECT_EQ(newer, tester->activeRun());
  const boost::shared_ptr<tvrq::NetworkInspectorClient> c = client();
  ASSERT_TRUE(c);
  tester->cleanUp(older); // released late: not its client
  EXPECT_EQ(c, client());
  tester->cleanUp(newer);
  EXPECT_FALSE(client());
}

TEST_F(NetworkTesterTest, ARefusedStartIsHandedBackOnTheIOThread) {
  LogTest::ScopedCapture log(Log::WRN);
  std::promise<std::string> reason;
  // Written on the loop before set_value and read after get() returns, so the promise orders the
  // two accesses and no lock is needed.
  std::thread::id where;
  NetworkTester::instance()->testVoIPServices("127.0.0.1", 0, [&](const std::string& r) {
    where = std::this_thread::get_id();
    reason.set_value(r);
  });
  EXPECT_EQ("VoIPService isn't running", reason.get_future().get());
  EXPECT_EQ(loop.get_id(), where);
  ASSERT_FALSE(log->texts().empty());
  EXPECT_EQ("NetworkTester: VoIP services test refused: VoIPService isn't running",
            log->texts().back());
}

TEST_F(NetworkTesterTest, WithoutAnIOThreadTheStartIsRefusedAtOnce) {
  NetworkTester::setIOContextOverride(nullptr);
  LogTest::ScopedCapture log(Log::WRN);
  std::string reason;
  // Without a loop to post to, the refusal comes on the calling thread before testBandwidth
  // returns, so the reason can be read right away without a promise.
  NetworkTester::instance()->testBandwidth("127.0.0.1", 0, 0,
                                           [&](const std::string& r) { reason = r; });
  EXPECT_EQ("no SDK I/O service", reason);
  NetworkTester::setIOContextOverride(&io);
}

} // namespace networktestertest
