/*
 * Gives media transport tests a controlled surrounding: a clock and settings the test drives, an
 * agent that records callbacks, and a service with its session. The clock source and the settings
 * are process-wide, so they are swapped in before the service exists and put back only after its
 * loop is drained and gone. Callbacks may arrive on the loop while the test reads, hence the locks
 * and atomic counters around the recorded data.
 */
#include "MTE/MTEFixture.h"

#include "Log/Handler.h"
#include "Log/Logger.h"
#include "MTE/RTPStats.h"
#include "MediaEncryption.h"
#include "support/Process.h"

#include <cstdlib>

#include <cstdio>
#include <sstream>

namespace mtetest {

// RTP and RTCP are compared separately: with 3 pings sent on each, 3 RTP and 2 RTCP receipts keep
// it waiting.
bool waitPingsAnswered(const kvx::MTE::RTPStats& s) {
  using S = kvx::MTE::RTPStats;
  return testsupport::waitFor([&] {
    return S::get(s.rtp.recv) >= S::get(s.rtp.ping) && S::get(s.rtcp.recv) >= S::get(s.rtcp.ping);
  });
}

// Static and not reset by the constructor, so time runs on from one test to the next; rely on
// differences, not on absolute values.
std::atomic<uint64_t> DrivenClock::s_now{1000000};

DrivenClock::DrivenClock() {
  kvx::MTE::Clock::setSource(&DrivenClock::read);
}

DrivenClock::~DrivenClock() {
  kvx::MTE::Clock::setSource(nullptr);
}

// The copy is taken before tickMs changes. The destructor writes the whole copy back, so a test
// may alter other fields too.
ScopedSettings::ScopedSettings() : m_saved(kvx::MTE::Settings::current()) {
  kvx::MTE::Settings::current().tickMs = 0;
}

ScopedSettings::~ScopedSettings() {
  kvx::MTE::Settings::current() = m_saved;
}

void RecordingAgent::onTransportSelected(int type, bool selected) {
  log.add("selected " + std::to_string(type) + (selected ? " 1" : " 0"));
}

void RecordingAgent::onActiveChannelChanged(int previous, int current) {
  log.add("active " + std::to_string(previous) + " " + std::to_string(current));
}

void RecordingAgent::onIncomingRTP(const void* data, int length) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_packets.emplace_back(static_cast<const char*>(data), static_cast<size_t>(length));
  }
  // Counted only once stored: tests wait on the count and then read the packets.
  ++rtp;
}

void RecordingAgent::onIncomingRTCP(const void*, int) {
  ++rtcp;
}

// Returns a copy made under the lock, so the caller can walk it while more packets arrive.
std::vector<std::string> RecordingAgent::packets() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_packets;
}

std::string Service::proxyAddress() const {
  std::lock_guard<std::mutex> lock(m_proxyMutex);
  return m_proxy;
}

void Service::setProxyAddress(const std::string& a) {
  std::lock_guard<std::mutex> lock(m_proxyMutex);
  m_proxy = a;
}

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  std::string w;
  while (in >> w)
    out.push_back(w);
  return out;
}

P2PSession::P2PSession() : audio(rtFilter().audioPlugin()), video(rtFilter().videoPlugin()) {}

std::string peerScript(const std::string& name) {
  return std::string(VX_SOURCE_DIR) + "/tests/peers/media/" + name;
}

std::string nodeMissing() {
  // A function-local static: node is launched once per process and later calls reuse the answer.
  static const std::string reason = [] {
    std::string out;
    const int rc = testsupport::Process::run({"node", "--version"}, &out);
    return rc == 0 ? std::string() : std::string("Node.js (node) is not installed");
  }();
  return reason;
}

void MTETest::SetUp() {
  // VX_MTE_TEST_LOG=<mask>: log lines of those levels to standard error.
  static bool logging = [] {
    if (const char* mask = std::getenv("VX_MTE_TEST_LOG")) {
      Log::ConsoleHandler* h = new Log::ConsoleHandler("stderr");
      // Base 0 lets the mask be written in decimal or hex, so 0x10 and 16 are the same.
      h->setMask(static_cast<unsigned>(std::strtoul(mask, nullptr, 0)));
      Log::Logger::instance()->addHandler(h);
    }
    return true;
  }();
  (void)logging;
  // The service's once-only start-up of libsrtp.
  kvx::MediaEncryption::initLibrary();
  clock.reset(new DrivenClock);
  settings.reset(new ScopedSettings);
  service.reset(new Service);
  session.reset(new voiptest::RecordingSession);
  session->sbcInfo()->setSid(77);
  session->sbcInfo()->setKey(88);
  session->sbcInfo()->setRtpKey(99);
}

void MTETest::TearDown() {
  // The session is not reset here; it lives on until the fixture object is destroyed.
  bridge.reset();
  // Whatever the test left on the loop runs before the loop goes.
  if (service) service->drain();
  service.reset();
  settings.reset();
  clock.reset();
}

unsigned MTETest::startBridge() {
  if (!bridge) bridge.reset(new testsupport::DPServer(peerScript("bridge.js")));
  bridge->start();
  return bridge->port();
}

} // namespace mtetest
