#pragma once

// What the network inspector's suites share: an agent that records every
// report, a fixture that runs the inspector on the VoIP service's loop, and
// for the call tests (bandwidth, VoIP services) the real VoIP service on a
// host loop of its own, whose test calls go to the scripted border
// controller in answer mode; it answers each with the scripted media
// bridge's first pair, keyed from the call's offer (echoing the call's
// packets, or taking them in silence), the data-distribution server for
// screen sharing and the gateway the test names in its welcome.

#include "NetFixture.h"
#include "NetworkInspector.h"
#include "SignallingFixture.h"
#include "VoIPClient.h"
#include "VoIPService.h"

#include <boost/asio/post.hpp>
#include <boost/shared_ptr.hpp>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace nettest {

struct TcpReport {
  std::string address;
  bool success;
};

struct BandwidthReport {
  std::string url;
  bool isLast;
  unsigned property;
  bool success;
  unsigned value;
};

struct ServicesReport {
  std::string url;
  bool isLast;
  unsigned service;
  bool success;
  std::string endpoint;
  bool viaGateway;
};

// Records every report, from any thread.
class ReportingAgent : public kvx::NetworkInspector::Agent {
public:
  void onTcpConnectionTestCompleted(const std::string& address, bool success) override;
  void onBandwidthTestCompleted(const std::string& url, bool isLast, BandwidthProperty property,
                                bool success, unsigned value) override;
  void onVoIPServicesTestCompleted(const std::string& url, bool isLast, ServiceType service,
                                   bool success, const std::string& endpoint,
                                   bool viaGateway) override;
  std::vector<TcpReport> tcp() const;
  std::vector<BandwidthReport> bandwidth() const;
  std::vector<ServicesReport> services() const;
  // Runs after each services report is recorded, on the reporting thread.
  std::function<void(const ServicesReport&)> onServices;

private:
  mutable std::mutex m_mutex;
  std::vector<TcpReport> m_tcp;
  std::vector<BandwidthReport> m_bandwidth;
  std::vector<ServicesReport> m_services;
};

class InspectorFixture : public NetTest {
protected:
  // Runs fn on the VoIP service's loop and returns its result.
  template <class Fn> auto onService(Fn fn) -> decltype(fn()) {
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto result = task.get_future();
    boost::asio::post(*kvx::VoIPService::current()->ioService(), [&task] { task(); });
    return result.get();
  }
  void SetUp() override;
  void TearDown() override;
  // The service the inspector runs on: the recording one unless a fixture
  // starts another before the inspector is made (and stops it after).
  virtual void startService() {}
  virtual void stopService() {}
  // Tests the inspector holds (0 without an inspector).
  size_t runningTests();
  // A new agent for the next test (made on the service's loop).
  void renewAgent();

  std::unique_ptr<kvx::NetworkInspector> inspector;
  std::unique_ptr<ReportingAgent> agent;
};

// The engine's own VoIP service, installed for a test in place of the
// process's (which cleanup() would delete).
class CallService : public kvx::VoIPService {
public:
  CallService() = default;
};

// How the controller answers the next test call.
struct Answer {
  // The media gateway the welcome names ("": none).
  std::string gwURL;
  // The bridge echoes the call's audio (else it takes it in silence).
  bool echo = true;
  // The data-distribution server's port for screen sharing (0: none).
  unsigned dpPort = 0;
  // A frame the controller sends in place of the 200 ("": the 200).
  std::string instead;
  // The 200 stays held: the call rings and is never answered.
  bool hold = false;
};

class CallTestFixture : public InspectorFixture {
protected:
  void SetUp() override;
  void TearDown() override;
  void startService() override;
  void stopService() override;

  // Starts a test with `start` (on the service's loop) and answers its call
  // to "899" as `answer` says: once the controller has the offer, the
  // bridge's pair is keyed with the key it named (and its own), and only
  // then the held answer goes. Returns the test's line (null when none
  // came); its session is a test session.
  kvx::VoIPClient* startCall(const std::function<void()>& start, const Answer& answer = Answer());
  // The controller's report prefix of the last call ("@N ").
  std::string callPrefix() const { return "@" + std::to_string(m_calls) + " "; }
  // The times the client said goodbye on the last call's line.
  size_t byes() const;
  // Waits for a last report (`hasLast` tells) and for the inspector to have
  // released every test.
  void waitForTheEnd(const std::function<bool()>& hasLast);

  std::unique_ptr<ASIO::Processor> host;
  std::unique_ptr<CallService> real;
  sigtest::Controller sbc;
  std::unique_ptr<testsupport::DPServer> bridge;
  unsigned bridgePort = 0;

private:
  int m_calls = 0;
  bool m_started = false;
};

} // namespace nettest
