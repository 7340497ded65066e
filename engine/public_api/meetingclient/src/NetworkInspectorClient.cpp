#include "proxies/NetworkInspectorClient.h"

#include "Log/Log.h"
#include "VoIPException.h"
#include "VoIPService.h"
#include "proxies/NotificationDelegates.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/make_shared.hpp>

namespace tvrq {

// ---------------------------------------------------------------- controller

NetworkInspectorController::NetworkInspectorController(
    const boost::shared_ptr<NetworkInspectorClient>& c)
    : client(c) {}

NetworkInspectorController::~NetworkInspectorController() {
  VXLOGS(Log::EVT, "NetworkInspectorController::~NetworkInspectorController - " << this);
}

INetworkInspectorNotificationsDelegate* NetworkInspectorController::delegate() const {
  return client ? client->getNetworkInspectorNotificationsDelegate() : nullptr;
}

void NetworkInspectorController::onTcpConnectionTestCompleted(const std::string& address,
                                                              bool success) {
  if (INetworkInspectorNotificationsDelegate* d = delegate())
    d->tcpConnectionTestCompleted(address, success);
}

void NetworkInspectorController::onBandwidthTestCompleted(const std::string& address, bool isLast,
                                                          BandwidthProperty property, bool success,
                                                          unsigned value) {
  if (INetworkInspectorNotificationsDelegate* d = delegate())
    d->bandwidthTestCompleted(address, isLast, property, success, value);
}

void NetworkInspectorController::onVoIPServicesTestCompleted(const std::string& address,
                                                             bool isLast, ServiceType service,
                                                             bool success,
                                                             const std::string& endpoint,
                                                             bool viaGateway) {
  if (INetworkInspectorNotificationsDelegate* d = delegate())
    d->voIPServicesTestCompleted(address, isLast, service, success, endpoint, viaGateway);
}

// ---------------------------------------------------------------- client

NetworkInspectorClient::NetworkInspectorClient()
    : inspector(boost::make_shared<kvx::NetworkInspector>()) {}

NetworkInspectorClient::~NetworkInspectorClient() {
  VXLOG(Log::INF, "NetworkInspectorClient::~NetworkInspectorClient");
}

void NetworkInspectorClient::setNetworkInspectorNotificationsDelegate(
    INetworkInspectorNotificationsDelegate* d) {
  delegate.store(d);
}

INetworkInspectorNotificationsDelegate*
NetworkInspectorClient::getNetworkInspectorNotificationsDelegate() const {
  return delegate.load();
}

boost::shared_ptr<NetworkInspectorController>
NetworkInspectorClient::getNetworkInspectorController() const {
  return controller;
}

void NetworkInspectorClient::testTcpConnection(const std::string& address, bool read) {
  VXLOGS(Log::INF,
         "NetworkInspectorClient::testTcpConnection " << address << ' ' << (read ? 1 : 0));
  startTest(
      address, read ? 1 : 0,
      [](kvx::NetworkInspector& i, NetworkInspectorController& c, const std::string& a, int r) {
        i.testTcpConnection(&c, a, r != 0);
      },
      [](NetworkInspectorController& c, const std::string& a) {
        c.onTcpConnectionTestCompleted(a, false);
      });
}

void NetworkInspectorClient::testBandwidth(const std::string& address, int mask) {
  VXLOGS(Log::INF, "NetworkInspectorClient::testBandwidth " << address << ' ' << mask);
  startTest(
      address, mask,
      [](kvx::NetworkInspector& i, NetworkInspectorController& c, const std::string& a, int m) {
        i.testBandwidth(&c, a, m);
      },
      [](NetworkInspectorController& c, const std::string& a) {
        c.onBandwidthTestCompleted(a, true, kvx::NetworkInspector::Agent::BandwidthNone, false, 0);
      });
}

void NetworkInspectorClient::testVoIPServices(const std::string& address) {
  VXLOGS(Log::INF, "NetworkInspectorClient::testVoIPServices " << address);
  startTest(
      address, 0,
      [](kvx::NetworkInspector& i, NetworkInspectorController& c, const std::string& a, int) {
        i.testVoIPServices(&c, a);
      },
      [](NetworkInspectorController& c, const std::string& a) {
        c.onVoIPServicesTestCompleted(a, true, kvx::NetworkInspector::Agent::ServiceNone, false, "",
                                      false);
      });
}

void NetworkInspectorClient::startTest(const std::string& address, int argument, Start start,
                                       Fail fail) {
  if (!inspector) {
    VXLOG(Log::WRN, "NetworkInspectorClient: a test after cleanUp is ignored");
    return;
  }
  if (!controller) controller = boost::make_shared<NetworkInspectorController>(shared_from_this());
  // The refusals reach the caller, as the engine would raise them.
  if (!controller) throw kvx::VoIPException("NetworkInspector's agent is NULL");
  if (!kvx::VoIPService::isRunning()) throw kvx::VoIPException("VoIPService isn't running");
  boost::asio::io_context* io = kvx::VoIPService::current()->ioService();
  if (!io) throw kvx::VoIPException("VoIPService isn't running");
  // The engine keeps its tests on the service's thread: start there. The
  // job holds the engine object and the agent until it has run.
  boost::asio::dispatch(*io, [i = inspector, c = controller, address, argument, start, fail] {
    try {
      start(*i, *c, address, argument);
    } catch (const std::exception& e) {
      // The service stopped since the caller's check: the test never ran.
      VXLOG(Log::FLT, "NetworkInspectorClient: %s", e.what());
      fail(*c, address);
    }
  });
}

void NetworkInspectorClient::cleanUp() {
  delegate.store(nullptr);
  boost::shared_ptr<kvx::NetworkInspector> i = std::move(inspector);
  boost::shared_ptr<NetworkInspectorController> c = std::move(controller);
  // Tests and agents live on the service's thread: release them there (the
  // engine object first, which stops its tests, then the agent). Without a
  // running service no test can be running, so they go here.
  kvx::VoIPService* service = kvx::VoIPService::current();
  boost::asio::io_context* io = service && service->running() ? service->ioService() : nullptr;
  if (!io) {
    i.reset();
    c.reset();
    return;
  }
  boost::asio::dispatch(*io, [i = std::move(i), c = std::move(c)]() mutable {
    i.reset();
    c.reset();
  });
}

} // namespace tvrq
