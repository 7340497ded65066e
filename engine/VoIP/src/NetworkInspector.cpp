/*
 * Launches network tests and keeps a table that maps registered tests to the agents awaiting their
 * results. A start checks its preconditions, builds the test, registers it and then starts it, so
 * a failure is reported either through the registered test or directly to the agent. Tests look
 * their agent up in the table on demand; completion removes the entry and remembers the agent as
 * idle. Agents and tests hold raw back-pointers to the implementation, so the inspector's
 * destructor clears them before it frees the table.
 */
#include "NetworkInspector.h"

#include "BandwidthTest.h"
#include "Log/Log.h"
#include "NetworkInspectorImpl.h"
#include "OLCManager.h"
#include "TcpConnectionTest.h"
#include "VoIPException.h"
#include "VoIPService.h"
#include "VoIPServicesTest.h"

#include <cstdio>
#include <functional>
#include <vector>

namespace kvx {

// ---------------------------------------------------------------- Agent

NetworkInspector::Agent::Agent() {
  VXLOG(Log::EVT, " NetworkInspector::Agent::Agent(%p)", static_cast<void*>(this));
}

NetworkInspector::Agent::~Agent() {
  VXLOG(Log::EVT, " NetworkInspector::Agent::~Agent(%p)", static_cast<void*>(this));
  // The derived part of the agent is already destroyed here, so its tests must lose their pointer
  // to it before they are stopped.
  if (inspector) inspector->resetAgentTests(this);
}

void NetworkInspector::Agent::onTcpConnectionTestCompleted(const std::string&, bool) {}

void NetworkInspector::Agent::onBandwidthTestCompleted(const std::string&, bool, BandwidthProperty,
                                                       bool, unsigned) {}

void NetworkInspector::Agent::onVoIPServicesTestCompleted(const std::string&, bool, ServiceType,
                                                          bool, const std::string&, bool) {}

// ---------------------------------------------------------------- NetworkInspectorTest

NetworkInspectorTest::NetworkInspectorTest(NetworkInspectorImpl* i) : inspector(i) {
  VXLOG(Log::EVT, " NetworkInspectorTest::NetworkInspectorTest(%p)", static_cast<void*>(this));
}

NetworkInspectorTest::~NetworkInspectorTest() {
  VXLOG(Log::EVT, " NetworkInspectorTest::~NetworkInspectorTest(%p)", static_cast<void*>(this));
}

// Gives null when the inspector is gone, the test is not registered or its agent was reset, so
// callers must check the result.
NetworkInspector::Agent* NetworkInspectorTest::agent() {
  return inspector ? inspector->agent(this) : nullptr;
}

// May release the last reference to this test, so a caller should not touch members afterwards
// unless it holds its own reference.
void NetworkInspectorTest::completed() {
  if (inspector) inspector->onTestCompleted(this);
}

// ---------------------------------------------------------------- NetworkInspectorImpl

NetworkInspectorImpl::NetworkInspectorImpl() {
  VXLOG(Log::EVT, " NetworkInspectorImpl::NetworkInspectorImpl(%p)", static_cast<void*>(this));
}

NetworkInspectorImpl::~NetworkInspectorImpl() {
  VXLOG(Log::EVT, " NetworkInspectorImpl::~NetworkInspectorImpl(%p)", static_cast<void*>(this));
  // Takes the first entry afresh on each pass instead of keeping an iterator, since stop() may
  // change the table. The local copy keeps the test alive through its own erase.
  while (!tests.empty()) {
    boost::shared_ptr<NetworkInspectorTest> test = tests.begin()->first;
    test->stop();
    tests.erase(test);
  }
}

// The table is keyed by shared pointer while callers have a raw one, hence the linear search.
std::map<boost::shared_ptr<NetworkInspectorTest>, NetworkInspector::Agent*>::iterator
NetworkInspectorImpl::find(const NetworkInspectorTest* test) {
  for (auto it = tests.begin(); it != tests.end(); ++it)
    if (it->first.get() == test) return it;
  return tests.end();
}

void NetworkInspectorImpl::onTestStarted(const boost::shared_ptr<NetworkInspectorTest>& test,
                                         NetworkInspector::Agent* agent) {
  // A test registered twice keeps the agent of its first registration.
  if (find(test.get()) == tests.end()) tests.emplace(test, agent);
}

NetworkInspector::Agent* NetworkInspectorImpl::agent(const NetworkInspectorTest* test) const {
  for (const auto& t : tests)
    if (t.first.get() == test) return t.second;
  return nullptr;
}

// Differs from agent(), which also gives null for a registered test whose agent was reset.
bool NetworkInspectorImpl::isRegistered(const NetworkInspectorTest* test) const {
  for (const auto& t : tests)
    if (t.first.get() == test) return true;
  return false;
}

void NetworkInspectorImpl::onTestCompleted(NetworkInspectorTest* test) {
  auto it = find(test);
  if (it == tests.end()) return;
  // Holds the test across stop() and the erase, as the table may have the only other reference.
  boost::shared_ptr<NetworkInspectorTest> keep = it->first;
  keep->stop();
  // stop() may have come back here and removed the test already.
  it = find(test);
  if (it == tests.end()) return;
  // An idle agent is no longer reachable through the table but still points here, so detachAll()
  // needs it in this set. A reset agent is null and is skipped.
  if (it->second) idleAgents.insert(it->second);
  tests.erase(it);
}

void NetworkInspectorImpl::resetAgentTests(NetworkInspector::Agent* agent) {
  VXLOG(Log::EVT, "NetworkInspectorImpl::resetAgentTests(): this=%p, agent=%p",
        static_cast<void*>(this), static_cast<void*>(agent));
  // Works in two passes: every entry of the agent is cleared first, then the tests are stopped
  // from a separate list, because stop() can erase entries and invalidate a running iteration.
  std::vector<boost::shared_ptr<NetworkInspectorTest>> own;
  for (auto& t : tests)
    if (t.second == agent) {
      t.second = nullptr;
      own.push_back(t.first);
    }
  for (auto& test : own)
    test->stop();
  idleAgents.erase(agent);
}

// Covers agents with registered tests and idle ones, so that an agent destroyed later does not
// call into a freed implementation.
void NetworkInspectorImpl::detachAll() {
  for (auto& t : tests) {
    t.first->inspector = nullptr;
    if (t.second) t.second->inspector = nullptr;
  }
  for (NetworkInspector::Agent* a : idleAgents)
    a->inspector = nullptr;
}

// ---------------------------------------------------------------- NetworkInspector

NetworkInspector::NetworkInspector() : m_impl(new NetworkInspectorImpl()) {
  VXLOG(Log::EVT, " NetworkInspector::NetworkInspector(%p)", static_cast<void*>(this));
}

NetworkInspector::~NetworkInspector() {
  VXLOG(Log::EVT, " NetworkInspector::~NetworkInspector(%p)", static_cast<void*>(this));
  // Must precede the reset: the implementation's destructor stops the remaining tests, and they
  // should find neither inspector nor agent by then.
  m_impl->detachAll();
  m_impl.reset();
}

namespace {

// Runs outside the callers' try blocks, so these two errors reach the application as exceptions
// and not as a failure callback.
void checkCanStart(NetworkInspector::Agent* agent) {
  if (!agent) throw VoIPException("NetworkInspector's agent is NULL");
  if (!VoIPService::isRunning()) throw VoIPException("VoIPService isn't running");
}

} // namespace

void NetworkInspector::testTcpConnection(Agent* agent, const std::string& address, bool read) {
  checkCanStart(agent);
  // Declared outside the try block so the handler can tell a test that was never built from one
  // already registered.
  boost::shared_ptr<TcpConnectionTest> test;
  try {
    boost::asio::io_context* io = VoIPService::current()->ioService();
    if (!io) throw VoIPException("VoIPService has no io_context");
    test.reset(new TcpConnectionTest(m_impl.get(), *io, address, read));
    test->self = test;
    agent->inspector = m_impl.get();
    m_impl->onTestStarted(test, agent);
    test->start();
  } catch (const std::exception& e) {
    VXLOG(Log::FLT, "%s", e.what());
    // A registered test reports its own failure, once.
    if (test && m_impl->isRegistered(test.get()))
      test->stop();
    else
      agent->onTcpConnectionTestCompleted(address, false);
  }
}

namespace {

// A call test takes the first session the registry made for it, is
// registered and starts its call. A failure is logged and reported once:
// by the test when it was registered, else by reportFailure.
template <class Test>
void startCallTest(NetworkInspectorImpl* impl, NetworkInspector::Agent* agent,
                   const std::function<Test*()>& make, const std::function<void()>& reportFailure) {
  boost::shared_ptr<Test> test;
  try {
    // An exception from make leaves test null, so the handler falls through to reportFailure.
    test.reset(make());
    test->self = test;
    OLCManager::SessionSet sessions = OLCManager::instance()->clientSessions(test.get());
    if (sessions.empty()) {
      char text[96];
      snprintf(text, sizeof(text), "No VoIPSessions found for VoIPClient(%p)",
               static_cast<void*>(static_cast<VoIPClient*>(test.get())));
      throw VoIPException(text);
    }
    // The session is set before registration, so a test without one is never started.
    test->setSession(*sessions.begin());
    agent->inspector = impl;
    impl->onTestStarted(test, agent);
    test->start();
  } catch (const std::exception& e) {
    VXLOG(Log::FLT, "%s", e.what());
    if (test && impl->isRegistered(test.get()))
      test->stop();
    else
      reportFailure();
  }
}

} // namespace

void NetworkInspector::testBandwidth(Agent* agent, const std::string& sbcUrl, int mask) {
  checkCanStart(agent);
  NetworkInspectorImpl* impl = m_impl.get();
  // The mask check runs inside make, so a bad mask ends in a callback, not an exception to the
  // caller. For example, 8 & 7 is 0 and is refused, 9 & 7 is 1 and passes, and 0 is exempt.
  // Capturing by reference works because both lambdas are called before startCallTest returns.
  startCallTest<BandwidthTest>(
      impl, agent,
      [&] {
        // A mask with none of the known bits would measure nothing: refuse
        // it as a test that could not start.
        if (mask != 0 && (mask & 7) == 0)
          throw VoIPException("Bandwidth test mask " + std::to_string(mask) +
                              " selects no measurement");
        return new BandwidthTest(impl, sbcUrl, mask);
      },
      [&] { agent->onBandwidthTestCompleted(sbcUrl, true, Agent::BandwidthNone, false, 0); });
}

void NetworkInspector::testVoIPServices(Agent* agent, const std::string& sbcUrl) {
  checkCanStart(agent);
  NetworkInspectorImpl* impl = m_impl.get();
  startCallTest<VoIPServicesTest>(
      impl, agent, [&] { return new VoIPServicesTest(impl, sbcUrl); },
      [&] {
        // Sent as the last result, so the agent has no further report to wait for.
        agent->onVoIPServicesTestCompleted(sbcUrl, true, Agent::ServiceNone, false, "", false);
      });
}

} // namespace kvx
