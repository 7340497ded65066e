#pragma once

// What the network inspector's suites share: an agent that records every
// report, a fixture that runs the inspector on the VoIP service's loop, and
// for the call tests (bandwidth, VoIP services) a call-line driver that
// records the line's operations and plays the line's callbacks there.

#include "CallLineDriver.h"
#include "NetFixture.h"
#include "NetworkInspector.h"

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

// The call line's operations as lines of text; the last line that started a call.
class RecordingDriver : public kvx::CallLineDriver {
public:
  void setSBCURL(kvx::VoIPClient* line, const std::string& url) override;
  void addMedia(kvx::VoIPClient* line, const std::set<kvx::VoIPClient::MediaInfo>& media) override;
  void startCall2(kvx::VoIPClient* line, const std::string& number, uint32_t sessionId,
                  uint32_t key, bool chat) override;
  void hangUpCall(kvx::VoIPClient* line, bool active, bool retained) override;
  int callConnectedMethod(const kvx::VoIPClient*) const override { return method.load(); }

  voiptest::CallLog log;
  std::atomic<kvx::VoIPClient*> lastLine{nullptr};
  // What callConnectedMethod answers: 1 direct, 2 through the gateway.
  std::atomic<int> method{1};
};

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
    boost::asio::post(*service.ioService(), [&task] { task(); });
    return result.get();
  }
  void SetUp() override;
  void TearDown() override;
  // Tests the inspector holds (0 without an inspector).
  size_t runningTests();
  // A new agent for the next test (made on the service's loop).
  void renewAgent();

  std::unique_ptr<kvx::NetworkInspector> inspector;
  std::unique_ptr<ReportingAgent> agent;
};

class CallTestFixture : public InspectorFixture {
protected:
  void SetUp() override;
  void TearDown() override;

  // Starts a test with `start` (on the service's loop), waits for its call
  // to "899" and returns the line (null when none came); its session is a
  // test session.
  kvx::VoIPClient* startCall(const std::function<void()>& start);
  // The recording session of a line.
  boost::shared_ptr<voiptest::RecordingSession> sessionOf(kvx::VoIPClient* line);
  // A callback of the line, played on the service's loop.
  void deliver(const std::function<void()>& fn);
  // Waits for a last report (`hasLast` tells) and for the inspector to have
  // released every test.
  void waitForTheEnd(const std::function<bool()>& hasLast);
  // A new agent, and a clear driver log, for the next test.
  void renewAgent();

  RecordingDriver driver;
};

} // namespace nettest
