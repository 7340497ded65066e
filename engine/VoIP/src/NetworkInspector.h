#pragma once

// The network checks the application offers before or outside a meeting: a
// TCP connection test, a bandwidth test and a VoIP services test. The
// application's receiver (an Agent) starts tests on the inspector; each test
// reports to the agent that started it, asynchronously, on the VoIP
// service's io_context. The inspector keeps running tests alive and knows
// whose they are, so an agent or the inspector can go away while tests run:
// their tests are stopped and report nothing.
//
// Tests are started and agents and inspectors destroyed on the thread of
// the VoIP service's io_context.

#include <memory>
#include <string>

namespace kvx {

class NetworkInspectorImpl;

class NetworkInspector {
public:
  class Agent {
  public:
    enum BandwidthProperty : unsigned {
      BandwidthNone = 0, // the failure report of a test that did not start
      Latency = 1,       // ms
      DownloadSpeed = 2, // kbit/s
      UploadSpeed = 4,   // kbit/s
    };
    enum ServiceType : unsigned {
      ServiceNone = 0, // the failure report of a test that did not start
      SIPSignalling = 1,
      RTPMedia = 2,
      DataDistribution = 3,
    };

    Agent();
    virtual ~Agent();
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    virtual void onTcpConnectionTestCompleted(const std::string& address, bool success);
    virtual void onBandwidthTestCompleted(const std::string& sbcUrl, bool isLast,
                                          BandwidthProperty property, bool success, unsigned value);
    virtual void onVoIPServicesTestCompleted(const std::string& sbcUrl, bool isLast,
                                             ServiceType service, bool success,
                                             const std::string& endpoint, bool viaGateway);

    // The inspector that last ran a test for this agent.
    NetworkInspectorImpl* inspector = nullptr;
  };

  NetworkInspector();
  virtual ~NetworkInspector();
  NetworkInspector(const NetworkInspector&) = delete;
  NetworkInspector& operator=(const NetworkInspector&) = delete;

  // address: a host, or host ":" port (80 when none).
  void testTcpConnection(Agent* agent, const std::string& address, bool read);
  // mask: 1 latency, 2 download, 4 upload (0: all three); a test call to the
  // border controller tells the gateway's address.
  void testBandwidth(Agent* agent, const std::string& sbcUrl, int mask);
  // A test call checks SIP signalling, RTP media (its echo) and then the
  // screen-sharing endpoint it announced.
  void testVoIPServices(Agent* agent, const std::string& sbcUrl);

  NetworkInspectorImpl* implementation() const { return m_impl.get(); }

private:
  std::unique_ptr<NetworkInspectorImpl> m_impl;
};

} // namespace kvx
