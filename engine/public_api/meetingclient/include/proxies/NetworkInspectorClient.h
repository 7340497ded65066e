#pragma once

// The SDK object through which the application's connection-test window runs
// the VoIP engine's network tests (TCP connection, bandwidth, VoIP services);
// its controller receives the results as the engine's agent and hands them to
// the application's delegate. No meeting session is needed.
//
// Threads: tests are asked for on the caller's thread, which gets the
// refusals (a stopped VoIP service, no agent) as exceptions; the tests then
// start, and agents and the engine object are released, on the VoIP
// service's io_context, where the engine keeps its tests. Results arrive on
// that thread and go to the delegate current at that moment (none: dropped).
// The delegate may be replaced from any thread.

#include "NetworkInspector.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <atomic>
#include <string>

namespace tvrq {

class INetworkInspectorNotificationsDelegate;
class NetworkInspectorClient;

class NetworkInspectorController : public kvx::NetworkInspector::Agent {
public:
  explicit NetworkInspectorController(const boost::shared_ptr<NetworkInspectorClient>& client);
  ~NetworkInspectorController() override;

  // The client's current delegate (null: results are dropped).
  INetworkInspectorNotificationsDelegate* delegate() const;

  void onTcpConnectionTestCompleted(const std::string& address, bool success) override;
  void onBandwidthTestCompleted(const std::string& address, bool isLast, BandwidthProperty property,
                                bool success, unsigned value) override;
  void onVoIPServicesTestCompleted(const std::string& address, bool isLast, ServiceType service,
                                   bool success, const std::string& endpoint,
                                   bool viaGateway) override;

private:
  boost::shared_ptr<NetworkInspectorClient> client;
};

class NetworkInspectorClient : public boost::enable_shared_from_this<NetworkInspectorClient> {
public:
  // Always made in a shared pointer (a test needs shared_from_this).
  NetworkInspectorClient();
  virtual ~NetworkInspectorClient();
  NetworkInspectorClient(const NetworkInspectorClient&) = delete;
  NetworkInspectorClient& operator=(const NetworkInspectorClient&) = delete;

  void setNetworkInspectorNotificationsDelegate(INetworkInspectorNotificationsDelegate* d);
  INetworkInspectorNotificationsDelegate* getNetworkInspectorNotificationsDelegate() const;
  // Empty before the first test and after cleanUp.
  boost::shared_ptr<NetworkInspectorController> getNetworkInspectorController() const;

  // Each throws kvx::VoIPException when the VoIP service is not running; a
  // request after cleanUp is ignored.
  void testTcpConnection(const std::string& address, bool read);
  void testBandwidth(const std::string& address, int mask);
  void testVoIPServices(const std::string& address);

  // Drops the engine object (stopping its tests, which then report nothing)
  // and the controller, and clears the delegate. Called on the thread that
  // starts the tests.
  void cleanUp();

private:
  using Start = void (*)(kvx::NetworkInspector&, NetworkInspectorController&,
                         const std::string& address, int argument);
  using Fail = void (*)(NetworkInspectorController&, const std::string& address);
  void startTest(const std::string& address, int argument, Start start, Fail fail);

  boost::shared_ptr<NetworkInspectorController> controller;
  boost::shared_ptr<kvx::NetworkInspector> inspector;
  std::atomic<INetworkInspectorNotificationsDelegate*> delegate{nullptr};
};

} // namespace tvrq
