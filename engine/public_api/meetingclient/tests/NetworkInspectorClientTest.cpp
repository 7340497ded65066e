// The network-inspector client over the VoIP engine's inspector, with a
// recording VoIP service and real sockets on loopback: one controller for
// all tests, results on the service's thread to the delegate current at that
// moment, refusals on the caller's thread, and clean-up during a test (no
// report, nothing kept alive).

#include "proxies/NetworkInspectorClient.h"

#include "NetworkInspectorImpl.h"
#include "OLCManager.h"
#include "Recording.h"
#include "SIPEngine.h"
#include "SIPNotice.h"
#include "VoIPException.h"
#include "VoIPService.h"
#include "proxies/NotificationDelegates.h"
#include "support/RawSocket.h"
#include "support/Transcript.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using tvrq::INetworkInspectorNotificationsDelegate;
using tvrq::NetworkInspectorClient;
using Agent = kvx::NetworkInspector::Agent;

// Records each result with the thread it came on.
class RecordingInspectorDelegate : public INetworkInspectorNotificationsDelegate {
public:
  void tcpConnectionTestCompleted(const std::string& address, bool success) override {
    add("tcp " + address + ' ' + std::to_string(success));
  }
  void bandwidthTestCompleted(const std::string& address, bool isLast,
                              Agent::BandwidthProperty property, bool success,
                              unsigned value) override {
    add("bandwidth " + address + ' ' + std::to_string(isLast) + ' ' + std::to_string(property) +
        ' ' + std::to_string(success) + ' ' + std::to_string(value));
  }
  void voIPServicesTestCompleted(const std::string& address, bool isLast,
                                 Agent::ServiceType service, bool success,
                                 const std::string& endpoint, bool viaGateway) override {
    add("services " + address + ' ' + std::to_string(isLast) + ' ' + std::to_string(service) + ' ' +
        std::to_string(success) + " [" + endpoint + "] " + std::to_string(viaGateway));
  }
  std::vector<std::string> lines() const { return m_lines.lines(); }
  // Waits until `n` results came (the limit of the poll it replaced).
  bool waitLines(size_t n) const { return m_lines.waitForCount(n, std::chrono::seconds(20)); }
  std::vector<std::thread::id> threads() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_threads;
  }

private:
  void add(const std::string& line) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_threads.push_back(std::this_thread::get_id());
    }
    // Last: a waiter that sees the line sees its thread too.
    m_lines.add(line);
  }
  mutable std::mutex m_mutex;
  std::vector<std::thread::id> m_threads;
  testsupport::Transcript m_lines;
};

class NetworkInspectorClientTest : public ::testing::Test {
protected:
  void SetUp() override {
    client = boost::make_shared<NetworkInspectorClient>();
    client->setNetworkInspectorNotificationsDelegate(&delegate);
  }
  void TearDown() override {
    if (client) client->cleanUp();
    client.reset();
    service.drain();
  }
  std::thread::id serviceThread() {
    return onService([] { return std::this_thread::get_id(); });
  }
  template <class Fn> auto onService(Fn fn) -> decltype(fn()) {
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto result = task.get_future();
    boost::asio::post(*service.ioService(), [&task] { task(); });
    return result.get();
  }
  std::string loopback(unsigned port) { return "127.0.0.1:" + std::to_string(port); }

  voiptest::RecordingService service;
  RecordingInspectorDelegate delegate;
  boost::shared_ptr<NetworkInspectorClient> client;
};

struct TcpCase {
  const char* name;
  bool listening;
  bool read;
  enum { Nothing, SendByte, CloseAtOnce } peer;
  bool success;
};

class NetworkInspectorClientTcp : public NetworkInspectorClientTest,
                                  public ::testing::WithParamInterface<TcpCase> {};

TEST_P(NetworkInspectorClientTcp, Result) {
  const TcpCase& c = GetParam();
  testsupport::RawListener listener;
  const std::string address = loopback(listener.port());
  if (!c.listening) listener.close();
  client->testTcpConnection(address, c.read);
  if (c.listening && c.peer == TcpCase::SendByte) {
    testsupport::RawSocket s = listener.accept();
    ASSERT_TRUE(s.send("x"));
    ASSERT_TRUE(delegate.waitLines(1));
  } else if (c.listening && c.peer == TcpCase::CloseAtOnce) {
    listener.accept(); // closed at once: the read meets the end of the stream
    ASSERT_TRUE(delegate.waitLines(1));
  } else {
    ASSERT_TRUE(delegate.waitLines(1));
  }
  EXPECT_EQ(std::vector<std::string>{"tcp " + address + ' ' + std::to_string(c.success)},
            delegate.lines());
  EXPECT_EQ(serviceThread(), delegate.threads().at(0));
}

INSTANTIATE_TEST_SUITE_P(
    Table, NetworkInspectorClientTcp,
    ::testing::Values(TcpCase{"ConnectOnly", true, false, TcpCase::Nothing, true},
                      TcpCase{"ReadGetsAByte", true, true, TcpCase::SendByte, true},
                      TcpCase{"ReadPeerClosesFirst", true, true, TcpCase::CloseAtOnce, false},
                      TcpCase{"ClosedPort", false, false, TcpCase::Nothing, false},
                      TcpCase{"ClosedPortRead", false, true, TcpCase::Nothing, false}),
    [](const ::testing::TestParamInfo<TcpCase>& i) { return i.param.name; });

TEST_F(NetworkInspectorClientTest, ThreeTestsShareOneController) {
  EXPECT_FALSE(client->getNetworkInspectorController());
  testsupport::RawListener listener;
  const std::string address = loopback(listener.port());
  client->testTcpConnection(address, false);
  const auto controller = client->getNetworkInspectorController();
  ASSERT_TRUE(controller);
  EXPECT_EQ(&delegate, controller->delegate());
  client->testTcpConnection(address, false);
  EXPECT_EQ(controller, client->getNetworkInspectorController());
  client->testTcpConnection(address, false);
  EXPECT_EQ(controller, client->getNetworkInspectorController());
  ASSERT_TRUE(delegate.waitLines(3));
  EXPECT_EQ(std::vector<std::string>(3, "tcp " + address + " 1"), delegate.lines());
}

TEST_F(NetworkInspectorClientTest, CallTestsWhoseCallFailsToStartReportTheirFailure) {
  // Each test places its test call through a call line; here the signalling
  // engine's part is played by the test, which answers both starts with a
  // failure: the engine reports each test as failed, through the controller
  // to the delegate.
  std::mutex mutex;
  std::vector<kvx::SIPNotice> starts;
  testsupport::Transcript started; // a line for each start kept
  kvx::SIPEngine::setNoticeSink([&](const kvx::SIPNotice& n) {
    if (n.type() != kvx::SIPNotice::TypeStart) return;
    {
      std::lock_guard<std::mutex> lock(mutex);
      starts.push_back(n);
    }
    started.add("start");
  });
  client->testBandwidth("wss://sbc.invalid/ws", 7);
  client->testVoIPServices("wss://sbc.invalid/ws");
  ASSERT_TRUE(started.waitForCount(2, std::chrono::seconds(20)));
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(2u, starts.size());
    for (const auto& n : starts) {
      kvx::VoIPClient::CallInfo info;
      info.deserialize(n.attribute("info"));
      EXPECT_EQ("899", info.toNumber);
      EXPECT_EQ("wss://sbc.invalid/ws/", info.sbcURL);
      // The start's result, as the line's session delivers it.
      boost::shared_ptr<kvx::VoIPSession> session = n.session();
      boost::asio::post(*kvx::VoIPService::current()->ioService(), [session] {
        if (kvx::VoIPClient* line = kvx::OLCManager::instance()->clientBySession(session))
          line->onCallStartedHandler(kvx::VoIPClient::EC_StartFailed);
      });
    }
  }
  ASSERT_TRUE(delegate.waitLines(2));
  kvx::SIPEngine::setNoticeSink(nullptr);
  // Each failure is reported for the test's first stage (latency; SIP
  // signalling), as the last report.
  EXPECT_EQ(std::vector<std::string>({"bandwidth wss://sbc.invalid/ws 1 1 0 0",
                                      "services wss://sbc.invalid/ws 1 1 0 [] 0"}),
            delegate.lines());
  const std::thread::id loop = serviceThread();
  for (const std::thread::id& t : delegate.threads())
    EXPECT_EQ(loop, t);
}

TEST_F(NetworkInspectorClientTest,
       StoppedServiceIsRefusedOnTheCallersThreadAndTheClientStaysUsable) {
  kvx::VoIPService::install(nullptr);
  for (int kind = 0; kind < 3; ++kind) {
    try {
      if (kind == 0) client->testTcpConnection("127.0.0.1:1", false);
      if (kind == 1) client->testBandwidth("wss://x", 0);
      if (kind == 2) client->testVoIPServices("wss://x");
      ADD_FAILURE() << "no exception for test " << kind;
    } catch (const kvx::VoIPException& e) {
      EXPECT_STREQ("VoIPService isn't running", e.what());
    }
  }
  kvx::VoIPService::install(&service);
  testsupport::RawListener listener;
  client->testTcpConnection(loopback(listener.port()), false);
  ASSERT_TRUE(delegate.waitLines(1));
  EXPECT_EQ("tcp " + loopback(listener.port()) + " 1", delegate.lines().at(0));
}

TEST_F(NetworkInspectorClientTest, DelegateReplacedFromAnotherThreadDuringATestGetsTheResult) {
  testsupport::RawListener listener;
  client->testTcpConnection(loopback(listener.port()), true);
  testsupport::RawSocket peer = listener.accept(); // the test now waits for a byte
  RecordingInspectorDelegate second;
  std::thread([&] { client->setNetworkInspectorNotificationsDelegate(&second); }).join();
  ASSERT_TRUE(peer.send("x"));
  ASSERT_TRUE(second.waitLines(1));
  EXPECT_EQ("tcp " + loopback(listener.port()) + " 1", second.lines().at(0));
  service.drain();
  EXPECT_TRUE(delegate.lines().empty());
}

TEST_F(NetworkInspectorClientTest, WithoutADelegateTheResultIsDropped) {
  client->setNetworkInspectorNotificationsDelegate(nullptr);
  EXPECT_EQ(nullptr, client->getNetworkInspectorNotificationsDelegate());
  testsupport::RawListener listener;
  client->testTcpConnection(loopback(listener.port()), false);
  // The connect completes on the loop, the engine releases the test, and
  // its result found no delegate.
  testsupport::RawSocket s = listener.accept();
  const auto controller = client->getNetworkInspectorController();
  ASSERT_TRUE(testsupport::waitFor([&] {
    return onService([&] { return controller->inspector && controller->inspector->tests.empty(); });
  }));
  client->setNetworkInspectorNotificationsDelegate(&delegate);
  service.drain();
  EXPECT_TRUE(delegate.lines().empty());
}

TEST_F(NetworkInspectorClientTest, CleanUpBeforeAnyTest) {
  client->cleanUp();
  EXPECT_FALSE(client->getNetworkInspectorController());
  EXPECT_EQ(nullptr, client->getNetworkInspectorNotificationsDelegate());
  // A test after clean-up is ignored, even without a running service.
  client->testTcpConnection("127.0.0.1:1", false);
  kvx::VoIPService::install(nullptr);
  client->testTcpConnection("127.0.0.1:1", false);
  kvx::VoIPService::install(&service);
  EXPECT_FALSE(client->getNetworkInspectorController());
  service.drain();
  EXPECT_TRUE(delegate.lines().empty());
}

TEST_F(NetworkInspectorClientTest, CleanUpDuringATestReportsNothingAndKeepsNothingAlive) {
  testsupport::RawListener listener;
  client->testTcpConnection(loopback(listener.port()), true);
  testsupport::RawSocket peer = listener.accept(); // running: waiting for a byte
  const boost::weak_ptr<tvrq::NetworkInspectorController> controller =
      client->getNetworkInspectorController();
  const boost::weak_ptr<NetworkInspectorClient> weakClient = client;
  client->cleanUp();
  EXPECT_FALSE(client->getNetworkInspectorController());
  client.reset();
  service.drain();
  peer.send("x");
  service.drain();
  EXPECT_TRUE(delegate.lines().empty());
  // The cycle between client and controller is gone with the test.
  EXPECT_TRUE(controller.expired());
  EXPECT_TRUE(weakClient.expired());
}

TEST_F(NetworkInspectorClientTest, CleanUpFromTheServicesThread) {
  testsupport::RawListener listener;
  client->testTcpConnection(loopback(listener.port()), true);
  testsupport::RawSocket peer = listener.accept();
  const boost::weak_ptr<NetworkInspectorClient> weakClient = client;
  std::promise<void> done;
  boost::asio::post(*service.ioService(), [&] {
    client->cleanUp(); // runs its releases inline
    done.set_value();
  });
  done.get_future().get();
  client.reset();
  service.drain();
  EXPECT_TRUE(weakClient.expired());
  EXPECT_TRUE(delegate.lines().empty());
}

} // namespace
