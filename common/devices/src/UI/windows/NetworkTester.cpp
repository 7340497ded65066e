/*
 * Queues network tests for the SDK's I/O context and runs them there against one inspector client,
 * created by the first test and dropped by a clean-up. The public calls record the active run and
 * post; the matching "on" methods go through start(), which notes the run served and begins the
 * test under the shared lock. A start can fail in two ways, and both end in the refusal callback:
 * with no I/O context it is called at once on the caller's thread, and when the client throws it
 * is called on the I/O thread.
 */
#include "UI/windows/NetworkTester.h"

#include "IOServiceProvider.h"
#include "Log/Log.h"
#include "SDK/SdkAPI.h"
#include "TR3/Delegates/ChatNotificationsDelegate.h"
#include "proxies/NetworkInspectorClient.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/bind/bind.hpp>

#include <exception>

namespace {

std::atomic<boost::asio::io_context*> ioOverride{nullptr};

boost::asio::io_context* sdkIOContext() {
  // An override wins over the SDK's own context. Without one, a missing client or provider gives
  // null, which post() turns into a dropped job.
  if (boost::asio::io_context* io = ioOverride.load()) return io;
  boost::shared_ptr<tvrq::meeting::MeetingClient> client = SdkAPI::instance()->meetingClient();
  tvrq::IOServiceProvider* provider = client ? client->getIOServiceProvider() : nullptr;
  return provider ? provider->getIOService() : nullptr;
}

} // namespace

NetworkTester* NetworkTester::instance() {
  // GTK thread only, so no lock.
  static boost::shared_ptr<NetworkTester> tester(new NetworkTester);
  // The static shared pointer is what allows post() to call shared_from_this().
  return tester.get();
}

void NetworkTester::setIOContextOverride(boost::asio::io_context* io) {
  ioOverride = io;
}

NetworkTester::NetworkTester() {}

NetworkTester::~NetworkTester() {
  // At exit the SDK's thread is gone: the client's last test ends here (its
  // controller holds the client, so it would never be freed otherwise).
  if (m_client) m_client->cleanUp();
}

unsigned NetworkTester::newRun() {
  unsigned run = ++m_runs;
  // 0 means "no particular run", so when the counter wraps from 4294967295 to 0 the next number,
  // 1, is handed out.
  if (run == 0) run = ++m_runs;
  return run;
}

bool NetworkTester::post(boost::function<void()> work, const char* what) {
  boost::asio::io_context* io = sdkIOContext();
  if (!io) {
    VXLOG(Log::WRN, "NetworkTester: no SDK I/O service, %s dropped", what);
    return false;
  }
  // Holds the tester until the work has run.
  boost::shared_ptr<NetworkTester> self = shared_from_this();
  // The work does not run inside this call, even when the caller is already on the I/O thread.
  boost::asio::post(*io, [self, work] { work(); });
  return true;
}

void NetworkTester::testTcpConnection(const std::string& address, bool flag, unsigned run,
                                      Refused refused) {
  // Set before posting: a report may arrive as soon as the work runs, and the connection test
  // drops reports whose run is not active. Run 0 leaves the active run as it was.
  if (run) m_activeRun = run;
  if (!post(boost::bind(&NetworkTester::onTestTcpConnection, this, address, flag, run, refused),
            "TCP connection test") &&
      refused)
    refused("no SDK I/O service");
}

void NetworkTester::testBandwidth(const std::string& address, int mask, unsigned run,
                                  Refused refused) {
  if (run) m_activeRun = run;
  if (!post(boost::bind(&NetworkTester::onTestBandwidth, this, address, mask, run, refused),
            "bandwidth test") &&
      refused)
    refused("no SDK I/O service");
}

void NetworkTester::testVoIPServices(const std::string& address, unsigned run, Refused refused) {
  // Starts the meeting client and makes the session the inspector needs;
  // the session itself is not kept.
  SdkAPI::session();
  if (run) m_activeRun = run;
  if (!post(boost::bind(&NetworkTester::onTestVoIPServices, this, address, run, refused),
            "VoIP services test") &&
      refused)
    refused("no SDK I/O service");
}

void NetworkTester::cleanUp(unsigned run) {
  post(boost::bind(&NetworkTester::onCleanUp, this, run), "clean-up");
}

void NetworkTester::ensureClient() {
  if (m_client) return;
  // Owned by a shared pointer before any test: it keeps a weak reference to
  // itself.
  m_client.reset(new tvrq::NetworkInspectorClient);
  m_delegate.reset(new kvx::NetworkInspectorNotificationsDelegate);
  // The client gets a bare pointer, so the delegate has to outlive it; onCleanUp resets them in
  // that order.
  m_client->setNetworkInspectorNotificationsDelegate(m_delegate.get());
}

template <class Start>
void NetworkTester::start(const char* what, unsigned run, const Refused& refused, Start begin) {
  ensureClient();
  // Recorded before the test begins, so that a clean-up for this run still matches after a refused
  // start.
  m_clientRun = run;
  std::string reason;
  {
    Utils::LockGuard<Utils::RecursiveMutex> lock(CancellationToken<bool>::instance().lock());
    try {
      begin(*m_client);
      return;
    } catch (const std::exception& e) {
      reason = e.what();
    } catch (...) {
      reason = "unknown error";
    }
  }
  // The lock's scope has ended, so the callback runs without it.
  VXLOG(Log::WRN, "NetworkTester: %s refused: %s", what, reason.c_str());
  if (refused) refused(reason);
}

void NetworkTester::onTestTcpConnection(const std::string& address, bool flag, unsigned run,
                                        Refused refused) {
  // Capturing by reference works because start() calls the lambda before it returns.
  start("TCP connection test", run, refused,
        [&](tvrq::NetworkInspectorClient& c) { c.testTcpConnection(address, flag); });
}

void NetworkTester::onTestBandwidth(const std::string& address, int mask, unsigned run,
                                    Refused refused) {
  start("bandwidth test", run, refused,
        [&](tvrq::NetworkInspectorClient& c) { c.testBandwidth(address, mask); });
}

void NetworkTester::onTestVoIPServices(const std::string& address, unsigned run, Refused refused) {
  start("VoIP services test", run, refused,
        [&](tvrq::NetworkInspectorClient& c) { c.testVoIPServices(address); });
}

void NetworkTester::onCleanUp(unsigned run) {
  if (!m_client) return;
  // If run 4 has started by the time run 3's clean-up gets here, m_clientRun is 4 and the client
  // stays. Run 0 skips the check.
  if (run && run != m_clientRun) return; // another test's client now
  m_client->cleanUp();
  m_client.reset();
  m_delegate.reset();
  m_clientRun = 0;
}
