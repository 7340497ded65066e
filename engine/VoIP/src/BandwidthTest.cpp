/*
 * Gets the gateway's address from a short call and then measures the link through that gateway.
 * onCallStateChanged() hangs the call up once it is active and starts a DPTestProtocol on a
 * connector. As the protocol leaves each phase it reports that phase's result through
 * onTestCompleted(), which strikes it off m_pending. Every ending goes through stop(), which acts
 * once. Test and protocol hold plain pointers to each other, so whichever goes first clears the
 * other's.
 */
#include "BandwidthTest.h"

#include "DPConnector.h"
#include "Log/Log.h"
#include "NetSettings.h"
#include "VoIPService.h"
#include "VoIPSession.h"

#include <algorithm>

namespace kvx {

// ---------------------------------------------------------------- DPTestProtocol

BandwidthTest::DPTestProtocol::DPTestProtocol(BandwidthTest* t, unsigned mask)
    : BWMProtocol(mask), test(t) {}

BandwidthTest::DPTestProtocol::~DPTestProtocol() {
  if (test) test->m_protocol = nullptr;
}

// The base logs the outcome first, then stop() reports whatever is still pending; after a full run
// nothing is.
void BandwidthTest::DPTestProtocol::onClose(ASIO::IOStream* s) {
  BWMProtocol::onClose(s);
  if (test) test->stop();
}

void BandwidthTest::DPTestProtocol::setState(State newState) {
  if (test) {
    // state() is still the phase being left, so its result is final here. The base call that
    // replaces the state therefore has to come last.
    switch (state()) {
    case Latency:
      test->onTestCompleted(NetworkInspector::Agent::Latency, avgPing());
      break;
    case Upload:
      test->onTestCompleted(NetworkInspector::Agent::UploadSpeed, kbitPerSecond(uploadSpeed()));
      break;
    case Download:
      test->onTestCompleted(NetworkInspector::Agent::DownloadSpeed, kbitPerSecond(downloadSpeed()));
      break;
    default:
      break;
    }
  }
  BWMProtocol::setState(newState);
}

// ---------------------------------------------------------------- BandwidthTest

BandwidthTest::BandwidthTest(NetworkInspectorImpl* inspector, const std::string& sbcUrl, int mask)
    : NetworkInspectorTest(inspector), m_sbcUrl(sbcUrl) {
  setSBCURL(sbcUrl);
  // The two masks number upload and download differently: 2 here means download, which is 4 in
  // BWMProtocol. The bits are translated one by one and must not be passed straight through.
  unsigned m = mask == 0 ? 7u : static_cast<unsigned>(mask);
  if (m & 1) {
    m_bwmMask |= BWMProtocol::TestLatency;
    m_pending.push_back(NetworkInspector::Agent::Latency);
  }
  if (m & 2) {
    m_bwmMask |= BWMProtocol::TestDownload;
    m_pending.push_back(NetworkInspector::Agent::DownloadSpeed);
  }
  if (m & 4) {
    m_bwmMask |= BWMProtocol::TestUpload;
    m_pending.push_back(NetworkInspector::Agent::UploadSpeed);
  }
}

BandwidthTest::~BandwidthTest() {
  if (m_protocol) m_protocol->test = nullptr;
}

// Rounds down: 125000 bytes per second give 1000 kbit/s, and 124 give 0.
unsigned BandwidthTest::kbitPerSecond(uint64_t bytesPerSecond) {
  // Saturates: a fast link must not wrap to a small figure.
  uint64_t kbit = bytesPerSecond > UINT64_MAX / 8 ? UINT64_MAX : bytesPerSecond * 8 / 1000;
  return kbit > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<unsigned>(kbit);
}

void BandwidthTest::setSession(const boost::shared_ptr<VoIPSession>& session) {
  // Kept for the life of the test, since the gateway's address is read from it after the call has
  // been hung up.
  m_session = session;
  if (m_session) m_session->markAsTestSession();
}

void BandwidthTest::start() {
  addMedia({MediaInfo(MT_Audio, -1)});
  startCall2("899", 0, 0, true);
}

void BandwidthTest::onCallStarted(ErrorCode code) {
  if (code != EC_Success) stop();
}

void BandwidthTest::onCallStateChanged(State state, bool) {
  if (m_stopped) return;
  if (state == ST_Active) {
    // A repeated active state must not start a second connector.
    if (m_callConnected) return;
    m_callConnected = true;
    hangUpCall(true, true);
    boost::asio::io_context* io =
        VoIPService::current() ? VoIPService::current()->ioService() : nullptr;
    if (!io || !m_session) {
      stop();
      return;
    }
    m_protocol = new DPTestProtocol(this, m_bwmMask);
    m_connector.reset(new DPConnector(*io, m_protocol, nullptr, nullptr, DPConnector::Probe));
    // Keeps the test alive through the connector's first steps.
    boost::shared_ptr<NetworkInspectorTest> keep = self.lock();
    m_connector->connect2bwm(m_session->gwURL(), NetSettings::current().bwmConnectTimeoutSec);
  } else if (state == ST_Terminated && !m_connector) {
    stop();
  }
}

void BandwidthTest::onTestCompleted(unsigned property, unsigned value) {
  if (m_pending.empty()) return;
  auto it = std::find(m_pending.begin(), m_pending.end(), property);
  if (it != m_pending.end()) m_pending.erase(it);
  if (NetworkInspector::Agent* a = agent())
    a->onBandwidthTestCompleted(m_sbcUrl, m_pending.empty(),
                                static_cast<NetworkInspector::Agent::BandwidthProperty>(property),
                                true, value);
}

void BandwidthTest::onTestFinished(bool) {
  stop();
}

void BandwidthTest::stop() {
  if (m_stopped) return;
  // Set before any callback, so a nested stop() returns at once. Unlinking the protocol keeps its
  // later onClose() from reaching this test.
  m_stopped = true;
  boost::shared_ptr<NetworkInspectorTest> keep = self.lock();
  if (m_protocol) m_protocol->test = nullptr;
  if (NetworkInspector::Agent* a = agent())
    if (!m_pending.empty())
      a->onBandwidthTestCompleted(
          m_sbcUrl, true, static_cast<NetworkInspector::Agent::BandwidthProperty>(m_pending[0]),
          false, 0);
  completed();
}

} // namespace kvx
