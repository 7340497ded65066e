#pragma once

// What the network inspector's suites share: an agent that records every
// report, a fixture that runs the inspector on the VoIP service's loop, and
// for the call tests (bandwidth, VoIP services) a recorder of what their
// call lines ask of the signalling engine (it takes the notices instead of
// the engine), while the tests play the line's callbacks.

#include "NetFixture.h"
#include "SIPNotice.h"
#include "VoIPClient.h"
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

// The call lines' notices as lines of text: a start gives "setSBCURL <url>",
// "addMedia <type/codec>..." (the media folded into it) and "startCall2
// <number> <session id> <key>[ chat]"; a stop "hangUpCall active". Also the
// last line that started a call.
class NoticeRecorder {
public:
  void take(const kvx::SIPNotice& notice);

  voiptest::CallLog log;
  std::atomic<kvx::VoIPClient*> lastLine{nullptr};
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

  NoticeRecorder driver;
};

} // namespace nettest
