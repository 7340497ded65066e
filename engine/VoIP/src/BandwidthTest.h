#pragma once

// The bandwidth test: a short test call to the border controller tells the
// gateway's address; the call is hung up and the bandwidth meter runs
// through the gateway ("bwm.gw") with a connector. Each measurement is
// reported as soon as it is known; every path ends in exactly one report
// with isLast set (unless the agent or the inspector is gone).

#include "BWMProtocol.h"
#include "NetworkInspectorImpl.h"
#include "VoIPClient.h"

#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

namespace kvx {

class DPConnector;
class VoIPSession;

class BandwidthTest : public VoIPClient, public NetworkInspectorTest {
public:
  class DPTestProtocol : public BWMProtocol {
  public:
    DPTestProtocol(BandwidthTest* test, unsigned mask);
    ~DPTestProtocol() override;
    void onClose(ASIO::IOStream* stream) override;
    void setState(State newState) override;

    BandwidthTest* test;
  };

  // mask: bits 1 latency, 2 download, 4 upload; 0 means all three.
  BandwidthTest(NetworkInspectorImpl* inspector, const std::string& sbcUrl, int mask);
  ~BandwidthTest() override;

  void setSession(const boost::shared_ptr<VoIPSession>& session);
  void start() override;
  void stop() override;

  void onCallStarted(ErrorCode code) override;
  void onCallHungUp(ErrorCode) override {}
  void onCallStateChanged(State state, bool) override;
  void onMediaStateChanged(MediaType, State) override {}

  void onTestCompleted(unsigned property, unsigned value);
  void onTestFinished(bool ok);

  // Bytes per second as kbit/s, saturated to 32 bits.
  static unsigned kbitPerSecond(uint64_t bytesPerSecond);

  const std::string& sbcUrl() const { return m_sbcUrl; }
  unsigned bwmMask() const { return m_bwmMask; }
  const std::vector<unsigned>& pending() const { return m_pending; }

private:
  const std::string m_sbcUrl;
  boost::shared_ptr<VoIPSession> m_session;
  boost::shared_ptr<DPConnector> m_connector;
  DPTestProtocol* m_protocol = nullptr;
  unsigned m_bwmMask = 0;
  std::vector<unsigned> m_pending;
  bool m_callConnected = false;
  bool m_stopped = false;
};

} // namespace kvx
