#pragma once

// The VoIP services test checks, one after another, what a meeting needs:
// SIP signalling (a test call to the service's test number is established),
// RTP media (the echo quality of that call once it ended) and the
// data-distribution service (a probe connection to the screen-sharing
// endpoint the call announced). Each stage is reported as it ends; every
// path ends in exactly one report with isLast set (unless the agent or the
// inspector is gone).

#include "ASIO/Timer.h"
#include "NetworkInspectorImpl.h"
#include "Protocols/IProtocol.h"
#include "VoIPClient.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace kvx {

class DPConnector;
class VoIPSession;

class VoIPServicesTest : public VoIPClient, public NetworkInspectorTest {
public:
  // The stage-3 probe: reports whether a channel to the endpoint won, then
  // says goodbye so the server closes the link. Owned by the stream it sits on.
  class DPTestProtocol : public Protocols::IProtocol {
  public:
    explicit DPTestProtocol(VoIPServicesTest* test);
    ~DPTestProtocol() override;
    void onConnected(ASIO::IOStream* stream) override;
    bool onDataReceived(ASIO::IOStream* stream, void*& data, unsigned long& size) override;
    void onError(ASIO::IOStream* stream, unsigned op, const ASIO::Error& error) override;

    VoIPServicesTest* test;

  private:
    char m_buffer[1024];
  };

  VoIPServicesTest(NetworkInspectorImpl* inspector, const std::string& sbcUrl);
  ~VoIPServicesTest() override;

  void setSession(const boost::shared_ptr<VoIPSession>& session);
  void start() override;
  void stop() override;

  void onCallStarted(ErrorCode code) override;
  void onCallHungUp(ErrorCode) override {}
  void onCallStateChanged(State state, bool) override;
  void onMediaStateChanged(MediaType media, State state) override;

  void onTestProtocolConnected(bool ok);

  // Splits "host:port"; throws VoIPException "empty string" or "malformed
  // format", a bad cast for a port that is not a decimal number, and
  // VoIPException for a port above 65535.
  static void parseEndpoint(const std::string& endpoint, std::string& host, unsigned& port);

  const std::string& sbcUrl() const { return m_sbcUrl; }

private:
  void onSessionTimeout();
  void onCallEnded();
  void startProbe();
  void report(bool isLast);

  const std::string m_sbcUrl;
  RefObj::Ptr<ASIO::Timer> m_sessionTimer;
  boost::shared_ptr<VoIPSession> m_session;
  NetworkInspector::Agent::ServiceType m_serviceType = NetworkInspector::Agent::SIPSignalling;
  std::string m_endpoint;
  bool m_success = false;
  std::string m_screenEndpoint;
  boost::shared_ptr<DPConnector> m_connector;
  DPTestProtocol* m_protocol = nullptr;
  bool m_connected = false;
  bool m_viaGateway = false;
  bool m_stopped = false;
  bool m_callEnded = false;
};

} // namespace kvx
