/*
 * Runs the network inspector on the VoIP service's loop and collects what it says for the tests.
 * Its reports go to a ReportingAgent; the call lines' notices go through SIPEngine's notice sink
 * into a NoticeRecorder, which turns them into lines of text. The tests reach the inspector
 * through onService, which blocks its caller until the loop has run the task, so none of these
 * helpers may be called on that loop.
 */
#include "CallTestFixture.h"

#include "NetworkInspectorImpl.h"
#include "OLCManager.h"
#include "SIPEngine.h"
#include "VoIPSession.h"

namespace nettest {

void NoticeRecorder::take(const kvx::SIPNotice& notice) {
  if (notice.type() == kvx::SIPNotice::TypeStart) {
    kvx::VoIPClient::CallInfo info;
    info.deserialize(notice.attribute("info"));
    log.add("setSBCURL " + info.sbcURL);
    std::string media = "addMedia";
    for (const auto& m : notice.media())
      media += " " + std::to_string(m.type) + "/" + std::to_string(m.codec);
    if (!notice.media().empty()) log.add(media);
    // Stored before the "startCall2" line is logged, because startCall waits for that line and
    // then loads lastLine at once.
    lastLine.store(kvx::OLCManager::instance()->clientBySession(notice.session()));
    log.add("startCall2 " + info.toNumber + " " + std::to_string(info.sessionId) + " " +
            std::to_string(info.key) + (info.chatMode == 3 ? " chat" : ""));
  } else if (notice.type() == kvx::SIPNotice::TypeStop) {
    log.add("hangUpCall active");
  }
}

void ReportingAgent::onTcpConnectionTestCompleted(const std::string& address, bool success) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_tcp.push_back({address, success});
}

void ReportingAgent::onBandwidthTestCompleted(const std::string& url, bool isLast,
                                              BandwidthProperty property, bool success,
                                              unsigned value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bandwidth.push_back({url, isLast, property, success, value});
}

void ReportingAgent::onVoIPServicesTestCompleted(const std::string& url, bool isLast,
                                                 ServiceType service, bool success,
                                                 const std::string& endpoint, bool viaGateway) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_services.push_back({url, isLast, service, success, endpoint, viaGateway});
}

// Returns a copy made under the lock, so a test can walk it while further reports come in.
std::vector<TcpReport> ReportingAgent::tcp() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_tcp;
}

std::vector<BandwidthReport> ReportingAgent::bandwidth() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_bandwidth;
}

std::vector<ServicesReport> ReportingAgent::services() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_services;
}

void InspectorFixture::SetUp() {
  NetTest::SetUp();
  onService([this] {
    inspector.reset(new kvx::NetworkInspector());
    agent.reset(new ReportingAgent());
    return 0;
  });
}

// Runs before NetTest::TearDown because onService needs a loop that still runs.
void InspectorFixture::TearDown() {
  onService([this] {
    agent.reset();
    inspector.reset();
    return 0;
  });
  NetTest::TearDown();
}

size_t InspectorFixture::runningTests() {
  return onService([&] { return inspector ? inspector->implementation()->tests.size() : 0u; });
}

void InspectorFixture::renewAgent() {
  onService([this] {
    agent.reset(new ReportingAgent());
    return 0;
  });
}

void CallTestFixture::SetUp() {
  InspectorFixture::SetUp();
  kvx::SIPEngine::setNoticeSink([this](const kvx::SIPNotice& n) { driver.take(n); });
}

// The sink stays until the inspector is gone, so a notice sent during its destruction still lands
// in driver. It captures `this`, so it must be cleared before the fixture dies.
void CallTestFixture::TearDown() {
  InspectorFixture::TearDown();
  kvx::SIPEngine::setNoticeSink(nullptr);
}

// lastLine is cleared first, so that a line from an earlier call can't be returned. The awaited
// text stands for number 899, session id 0, key 0 and chatMode 3.
kvx::VoIPClient* CallTestFixture::startCall(const std::function<void()>& start) {
  driver.lastLine.store(nullptr);
  onService([&] {
    start();
    return 0;
  });
  EXPECT_TRUE(driver.log.waitFor("startCall2 899 0 0 chat"));
  kvx::VoIPClient* line = driver.lastLine.load();
  if (line) {
    auto session = sessionOf(line);
    EXPECT_TRUE(session && session->isTestSession());
  }
  return line;
}

// Gives null when the line has no session or when its session is not a RecordingSession.
boost::shared_ptr<voiptest::RecordingSession> CallTestFixture::sessionOf(kvx::VoIPClient* line) {
  auto sessions = kvx::OLCManager::instance()->clientSessions(line);
  EXPECT_EQ(1u, sessions.size());
  if (sessions.empty()) return nullptr;
  return boost::dynamic_pointer_cast<voiptest::RecordingSession>(*sessions.begin());
}

void CallTestFixture::deliver(const std::function<void()>& fn) {
  onService([&] {
    fn();
    return 0;
  });
}

// The last report alone doesn't show that the inspector has dropped the test, hence the second
// wait.
void CallTestFixture::waitForTheEnd(const std::function<bool()>& hasLast) {
  EXPECT_TRUE(waitFor(hasLast, std::chrono::seconds(30)));
  EXPECT_TRUE(waitFor([&] { return runningTests() == 0u; }));
}

// Hides the base method, which is not virtual: only a call through CallTestFixture clears the log
// too.
void CallTestFixture::renewAgent() {
  InspectorFixture::renewAgent();
  driver.log.clear();
}

} // namespace nettest
