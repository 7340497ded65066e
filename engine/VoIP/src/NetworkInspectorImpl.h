#pragma once

// The inspector's registry of running tests and the tests' common base.

#include "NetworkInspector.h"

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <map>
#include <set>

namespace kvx {

class NetworkInspectorImpl;

class NetworkInspectorTest {
public:
  explicit NetworkInspectorTest(NetworkInspectorImpl* inspector);
  virtual ~NetworkInspectorTest();
  NetworkInspectorTest(const NetworkInspectorTest&) = delete;
  NetworkInspectorTest& operator=(const NetworkInspectorTest&) = delete;

  virtual void start() = 0;
  // Ends the test; only the first call has an effect.
  virtual void stop() = 0;

  // The registered agent; null once the inspector is gone or the test is not registered.
  NetworkInspector::Agent* agent();
  // Tells the inspector the test is over (may release the test).
  void completed();

  // Null once the inspector is gone.
  NetworkInspectorImpl* inspector;
  boost::weak_ptr<NetworkInspectorTest> self;
};

class NetworkInspectorImpl {
public:
  NetworkInspectorImpl();
  ~NetworkInspectorImpl();
  NetworkInspectorImpl(const NetworkInspectorImpl&) = delete;
  NetworkInspectorImpl& operator=(const NetworkInspectorImpl&) = delete;

  static NetworkInspectorImpl* instance(void* p) { return static_cast<NetworkInspectorImpl*>(p); }

  void onTestStarted(const boost::shared_ptr<NetworkInspectorTest>& test,
                     NetworkInspector::Agent* agent);
  NetworkInspector::Agent* agent(const NetworkInspectorTest* test) const;
  bool isRegistered(const NetworkInspectorTest* test) const;
  void onTestCompleted(NetworkInspectorTest* test);
  void resetAgentTests(NetworkInspector::Agent* agent);
  // Every test and agent forgets this inspector (the inspector goes).
  void detachAll();

  std::set<NetworkInspector::Agent*> idleAgents;
  std::map<boost::shared_ptr<NetworkInspectorTest>, NetworkInspector::Agent*> tests;

private:
  std::map<boost::shared_ptr<NetworkInspectorTest>, NetworkInspector::Agent*>::iterator
  find(const NetworkInspectorTest* test);
};

} // namespace kvx
