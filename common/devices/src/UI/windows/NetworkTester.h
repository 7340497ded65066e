#pragma once

// The one process-wide runner of the meeting SDK's network-inspector tests
// for the connection test. It owns the inspector client and calls it only
// on the SDK's I/O thread: the GTK thread asks for a test or a clean-up and
// the tester posts the work there, in order. The results do not come back
// through the tester: the client's delegate hands them to the application's
// network-inspector delegate manager, whose observer is the connection test.
//
// Each connection test is a run of its own (newRun): a test start records
// its run as the active one, and a run's clean-up stops the client only
// while that run is the one it serves, so a test released late never stops
// its successor's work. A start the inspector refuses (the VoIP service not
// running) is handed to the start's refusal callback on the I/O thread.

#include "Utils/ThreadAnnotations.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <atomic>
#include <memory>
#include <string>

namespace boost {
namespace asio {
class io_context;
}
} // namespace boost

namespace tvrq {
class NetworkInspectorClient;
class INetworkInspectorNotificationsDelegate;
} // namespace tvrq

// The lock the tester and the connection test share: a test start holds it
// while the inspector starts, and every report is queued under it, so a
// report from another thread waits until the start has returned (one from
// inside the start, on the same thread, goes on at once). Recursive for that
// report: the inspector client (the SDK) may report a start's failure from
// inside the start, through the delegate manager to the connection test.
template <class T> class CancellationToken {
public:
  static CancellationToken& instance() {
    static CancellationToken token;
    return token;
  }
  Utils::RecursiveMutex& lock() VX_RETURN_CAPABILITY(m_lock) { return m_lock; }

private:
  CancellationToken() = default;
  // Re-entered on purpose (a report from inside a start), through the
  // inspector, where the analysis does not follow.
  Utils::RecursiveMutex m_lock;
};

class NetworkTester : public boost::enable_shared_from_this<NetworkTester> {
public:
  // Why a start was refused (the inspector's error text); I/O thread.
  typedef boost::function<void(const std::string& reason)> Refused;

  // Created on first use (GTK thread), destroyed at exit.
  static NetworkTester* instance();
  // Tests run the SDK's work on their own loop (null: the SDK's again).
  static void setIOContextOverride(boost::asio::io_context* io);

  ~NetworkTester();
  NetworkTester(const NetworkTester&) = delete;
  NetworkTester& operator=(const NetworkTester&) = delete;

  // A fresh run number (never 0).
  unsigned newRun();
  // The run of the latest test start; 0 before any.
  unsigned activeRun() const { return m_activeRun.load(); }

  // GTK thread; each posts its work to the SDK's I/O thread.
  void testTcpConnection(const std::string& address, bool flag, unsigned run = 0,
                         Refused refused = Refused());
  void testBandwidth(const std::string& address, int mask, unsigned run = 0,
                     Refused refused = Refused());
  // Makes sure the meeting client runs and a session exists first.
  void testVoIPServices(const std::string& address, unsigned run = 0, Refused refused = Refused());
  // Stops the client's test and drops the client; with a run, only while
  // the client serves that run.
  void cleanUp(unsigned run = 0);

  // I/O thread.
  void onTestTcpConnection(const std::string& address, bool flag, unsigned run, Refused refused);
  void onTestBandwidth(const std::string& address, int mask, unsigned run, Refused refused);
  void onTestVoIPServices(const std::string& address, unsigned run, Refused refused);
  void onCleanUp(unsigned run);

  // I/O thread: the client (empty before the first test and after a
  // clean-up) and the run it serves.
  boost::shared_ptr<tvrq::NetworkInspectorClient> client() const { return m_client; }
  unsigned clientRun() const { return m_clientRun; }

private:
  NetworkTester();
  // False (with a warning) when there is no I/O thread to post to.
  bool post(boost::function<void()> work, const char* what);
  void ensureClient();
  template <class Start>
  void start(const char* what, unsigned run, const Refused& refused, Start start);

  boost::shared_ptr<tvrq::NetworkInspectorClient> m_client;
  std::unique_ptr<tvrq::INetworkInspectorNotificationsDelegate> m_delegate;
  unsigned m_clientRun = 0;
  std::atomic<unsigned> m_runs{0};
  std::atomic<unsigned> m_activeRun{0};
};
