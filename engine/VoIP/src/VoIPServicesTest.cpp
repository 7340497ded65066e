#include "VoIPServicesTest.h"

#include "ASIO/IOStream.h"
#include "DP/BasePackets.h"
#include "DPConnector.h"
#include "Log/Log.h"
#include "NetSettings.h"
#include "VoIPException.h"
#include "VoIPService.h"
#include "VoIPSession.h"

#include <boost/lexical_cast.hpp>

#include <memory>

namespace kvx {

// ---------------------------------------------------------------- DPTestProtocol

VoIPServicesTest::DPTestProtocol::DPTestProtocol(VoIPServicesTest* t) : test(t) {}

// The probe and the test point at each other, and whichever goes first clears the other's pointer.
// The stream may destroy the probe while the test still runs.
VoIPServicesTest::DPTestProtocol::~DPTestProtocol() {
  if (test) test->m_protocol = nullptr;
}

void VoIPServicesTest::DPTestProtocol::onConnected(ASIO::IOStream* s) {
  Protocols::IProtocol::onConnected(s);
  s->readMode = ASIO::IOStream::ReadSome;
  s->requestData(m_buffer, sizeof(m_buffer));
  if (test) test->onTestProtocolConnected(true);
  // The probe only had to get through: it says goodbye and ends its link
  // (its lowest stream, once the Bye is written) rather than wait for the
  // server to close it. A tunnel waiting on the server was never freed when
  // the service stopped first: the tunnel and the connection below it hold
  // each other until one of them closes.
  ASIO::IOStream* link = s->llIOStream();
  if (DP::Packets::Bye* bye = DP::Packets::Bye::instance()) {
    s->sendBuffer(bye);
    if (link) link->flushAndClose();
  } else {
    s->close();
  }
}

bool VoIPServicesTest::DPTestProtocol::onDataReceived(ASIO::IOStream*, void*& data,
                                                      unsigned long& size) {
  // What the server sends is not examined; the same buffer is handed back for the next read.
  data = m_buffer;
  size = sizeof(m_buffer);
  return true;
}

void VoIPServicesTest::DPTestProtocol::onError(ASIO::IOStream* s, unsigned op,
                                               const ASIO::Error& error) {
  Protocols::IProtocol::onError(s, op, error);
  if (test) test->onTestProtocolConnected(false);
}

// ---------------------------------------------------------------- VoIPServicesTest

VoIPServicesTest::VoIPServicesTest(NetworkInspectorImpl* inspector, const std::string& sbcUrl)
    : NetworkInspectorTest(inspector), m_sbcUrl(sbcUrl) {
  setSBCURL(sbcUrl);
  boost::asio::io_context* io =
      VoIPService::current() ? VoIPService::current()->ioService() : nullptr;
  // The timer needs the io_context, so the test cannot be built before the service was started.
  // Once construction succeeds m_sessionTimer is set, and the other methods use it without a null
  // test.
  if (!io) throw VoIPException("VoIPService has no io_context");
  m_sessionTimer = RefObj::Ptr<ASIO::Timer>(new ASIO::Timer(*io), RefCounting::Adopt);
}

VoIPServicesTest::~VoIPServicesTest() {
  m_sessionTimer->stop();
  if (m_protocol) m_protocol->test = nullptr;
}

void VoIPServicesTest::setSession(const boost::shared_ptr<VoIPSession>& session) {
  m_session = session;
  // The mark makes the session record the media endpoints that testMediaEndpoint() returns, so it
  // must be set before the media become active.
  if (m_session) m_session->markAsTestSession();
}

void VoIPServicesTest::start() {
  // Screen sharing is requested along with audio because the last stage has nothing to probe
  // unless the call announces that endpoint.
  addMedia({MediaInfo(MT_Audio, -1), MediaInfo(MT_ScreenSharing, -1)});
  startCall2("899", 0, 0, true);
}

void VoIPServicesTest::onCallStarted(ErrorCode code) {
  // The pending result is still the initial one, signalling with m_success false, so stop()
  // reports a signalling failure.
  if (code != EC_Success) stop();
}

void VoIPServicesTest::onMediaStateChanged(MediaType media, State state) {
  // Once the call ended, the endpoint belongs to the screen-sharing probe.
  if (m_stopped || m_callEnded || state != ST_Active || !m_session) return;
  if (media == MT_Audio)
    m_endpoint = m_session->testMediaEndpoint(MT_Audio);
  else if (media == MT_ScreenSharing)
    m_screenEndpoint = m_session->testMediaEndpoint(MT_ScreenSharing);
}

void VoIPServicesTest::onCallStateChanged(State state, bool) {
  if (m_stopped) return;
  if (state == ST_Active) {
    // A repeated active state must neither report signalling twice nor arm the timer again.
    if (m_connected || m_callEnded) return;
    m_connected = true;
    // The timer holds a weak pointer, so it does not keep the test alive, and its expiry does
    // nothing once the test is gone.
    boost::weak_ptr<NetworkInspectorTest> weak = self;
    m_sessionTimer->oneShot(NetSettings::current().servicesCallMs, [weak] {
      if (boost::shared_ptr<NetworkInspectorTest> t = weak.lock())
        static_cast<VoIPServicesTest*>(t.get())->onSessionTimeout();
    });
    m_viaGateway = callConnectedMethod() == 2;
    m_success = true;
    report(false);
    // The pending result now describes the media stage as failed until proven otherwise. A stop()
    // from here on reports missing media, not a signalling failure.
    m_serviceType = NetworkInspector::Agent::RTPMedia;
    m_success = false;
    m_endpoint.clear();
  } else if (state == ST_Terminated) {
    if (m_callEnded) return;
    m_callEnded = true;
    onCallEnded();
  }
}

// Expiry is the planned end of the test call: hanging up brings the terminated state, which leads
// to onCallEnded().
void VoIPServicesTest::onSessionTimeout() {
  if (m_stopped) return;
  if (m_connected)
    hangUpCall(true, true);
  else
    stop();
}

void VoIPServicesTest::onCallEnded() {
  m_sessionTimer->stop();
  // The call ended without ever becoming active, so the signalling stage is still pending and goes
  // out as the failed last report.
  if (!m_connected || !m_session) {
    stop();
    return;
  }
  double ratio = m_session->testQualityRatio();
  VXLOG(Log::EVT, "VoIPServicesTest: quality ratio is %f", ratio);
  // Whatever ratio lies above zero passes: 0.01 is a success, 0.0 a failure.
  m_success = ratio > 0.0;
  // The audio endpoint may have been announced before the call was
  // established (and so went with the signalling report).
  if (m_endpoint.empty()) m_endpoint = m_session->testMediaEndpoint(MT_Audio);
  report(false);

  // Prepared before startProbe(), which calls stop() directly when the endpoint cannot be used.
  m_serviceType = NetworkInspector::Agent::DataDistribution;
  m_endpoint = m_screenEndpoint;
  m_success = false;
  startProbe();
}

void VoIPServicesTest::parseEndpoint(const std::string& endpoint, std::string& host,
                                     unsigned& port) {
  // The first colon divides the text: "media:5000" gives host "media" and port 5000, while ":5000"
  // and "media" are malformed. The output arguments are written after the last check, so a throw
  // leaves them unchanged.
  if (endpoint.empty()) throw VoIPException("empty string");
  size_t colon = endpoint.find(':');
  if (colon == std::string::npos || colon == 0) throw VoIPException("malformed format");
  // Read as a signed int so that "-1" and "70000" both convert and are then refused by the range
  // check. Port 0 passes here; startProbe() turns it down.
  int value = boost::lexical_cast<int>(endpoint.substr(colon + 1));
  // A port outside the TCP range can never be reached.
  if (value < 0 || value > 65535)
    throw VoIPException("port " + std::to_string(value) + " out of range");
  host = endpoint.substr(0, colon);
  port = static_cast<unsigned>(value);
}

void VoIPServicesTest::startProbe() {
  std::string host;
  unsigned port = 0;
  try {
    parseEndpoint(m_screenEndpoint, host, port);
  } catch (const std::exception& e) {
    VXLOG(Log::FLT, "Wrong screensharing endpoint [%s]: %s", m_screenEndpoint.c_str(), e.what());
    stop();
    return;
  }
  boost::asio::io_context* io =
      VoIPService::current() ? VoIPService::current()->ioService() : nullptr;
  if (host.empty() || port == 0 || !io) {
    stop();
    return;
  }
  // Keeps the test alive through the connector's first steps, which may
  // already end it.
  boost::shared_ptr<NetworkInspectorTest> keep = self.lock();
  try {
    // The unique_ptr owns the probe until the connector has been built; if that throws, the probe
    // is deleted and its destructor resets m_protocol.
    std::unique_ptr<DPTestProtocol> probe(new DPTestProtocol(this));
    m_connector.reset(new DPConnector(*io, probe.get(), nullptr, nullptr, DPConnector::Probe));
    // Set before connect(), which may finish at once: stop() needs m_protocol to detach the probe.
    m_protocol = probe.release();
    m_connector->connect(host, port, NetSettings::current().servicesProbeTimeoutSec, "", 0, "", "",
                         m_session->gwURL(), m_session->ipv6Prefix());
  } catch (const std::exception& e) {
    VXLOG(Log::FLT, "VoIPServicesTest[%p] - %s", static_cast<void*>(this), e.what());
    stop();
  }
}

void VoIPServicesTest::onTestProtocolConnected(bool ok) {
  m_success = ok;
  stop();
}

void VoIPServicesTest::report(bool isLast) {
  if (NetworkInspector::Agent* a = agent())
    a->onVoIPServicesTestCompleted(m_sbcUrl, isLast, m_serviceType, m_success, m_endpoint,
                                   m_viaGateway);
}

void VoIPServicesTest::stop() {
  if (m_stopped) return;
  // Set before anything else, so a callback that leads back here returns at once and the last
  // report goes out a single time.
  m_stopped = true;
  boost::shared_ptr<NetworkInspectorTest> keep = self.lock();
  m_sessionTimer->stop();
  // The probe may outlive the test on its stream. Detached, it can still finish its goodbye but no
  // longer calls back.
  if (m_protocol) m_protocol->test = nullptr;
  report(true);
  completed();
}

} // namespace kvx
