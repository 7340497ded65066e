#pragma once

// One "Check connection" run of the main window: four items checked in
// order (online configuration, web services, media server, available
// bandwidth). The scripts check the first two and post their results; the
// last two are measured by the network inspector through the network
// tester. Every result becomes "item.state" and "item.report_line" events,
// and the run ends with "complete".
//
// The item logic runs on the GTK thread. Inspector reports arrive on the
// SDK's threads; they are only turned into results and queued to the GTK
// thread, for the host's window (a closed window's results are dropped),
// each holding the run until it has run. An inspector test that is refused
// or reports nothing usable fails its item at once, and a watchdog ends a
// test the inspector never answers, so "complete" always follows. Once the
// window has released the run, later reports change no item.

#include "TR3/DelegateManagers/ChatDelegateManager.h"
#include "UIEngine/Engine.h"
#include "UIValue/Value.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <atomic>
#include <list>
#include <string>

class IUserInterfaceHost;

class test_connection : public CNetworkInspectorNotificationsObserver,
                        public boost::enable_shared_from_this<test_connection> {
public:
  struct TestConnectionResult {
    bool success = false;
    std::list<std::string> report;
    std::string gateway;
  };

  enum ETestConnectionType : int {
    eOnlineConfiguration = 0,
    eWebServices = 1,
    eLatency = 3,
    eDownloadSpeed = 4,
    eUploadSpeed = 5,
    eBandwidthCompleted = 6,
    eServiceSIP = 7,
    eServiceRTP = 8,
    eServiceVistrel = 9,
    eVoIPServicesCompleted = 10,
    eTestCompleted = 11,
  };
  enum Item : int {
    OnlineConfiguration = 0,
    WebServices = 1,
    MediaServer = 2,
    AvailableBandwidth = 3
  };
// X11's headers define Success as a macro; sources that include both see
// the enumerator here and the macro after this header.
#pragma push_macro("Success")
#undef Success
  enum ItemState : int { Pending = 0, InProgress = 1, Success = 2, Fail = 3 };
#pragma pop_macro("Success")
  enum BandwidthType : int { Bandwidth = 0, Latency = 1 };

  static const char* itemName(int item);
  static const char* stateName(int state);

  // How long an inspector test may stay silent before its item fails
  // (milliseconds; tests shorten it). 0 turns the watchdog off.
  static void setWatchdogMilliseconds(unsigned ms);
  static unsigned watchdogMilliseconds();

  explicit test_connection(IUserInterfaceHost* host);
  ~test_connection() override;
  test_connection(const test_connection&) = delete;
  test_connection& operator=(const test_connection&) = delete;

  // Reports the inspector makes with no measurement or service kind fail
  // the running test's item at once.
  void Notification(CBaseObserverData* data) override;
  void OnNetworkInspectorTCPConnection(const std::string& address, bool success) override;
  void OnNetworkInspectorLatency(const std::string& address, bool completed, bool success,
                                 unsigned value) override;
  void OnNetworkInspectorDownloadSpeed(const std::string& address, bool completed, bool success,
                                       unsigned value) override;
  void OnNetworkInspectorUploadSpeed(const std::string& address, bool completed, bool success,
                                     unsigned value) override;
  void OnNetworkInspectorServiceSIP(const std::string& address, bool completed, bool success,
                                    const std::string& message, bool flag) override;
  void OnNetworkInspectorServiceRTP(const std::string& address, bool completed, bool success,
                                    const std::string& message, bool flag) override;
  void OnNetworkInspectorServiceVistrel(const std::string& address, bool completed, bool success,
                                        const std::string& message, bool flag) override;
  virtual bool on_script_call(HELEMENT he, const char* name, unsigned argc,
                              const sciter::value* argv, sciter::value& result);

  sciter::value UIPostTestConnectionCompleted(const sciter::value& type,
                                              const sciter::value& result);
  // Any thread: queues the result to the GTK thread.
  void postTestConnectionCompleted(ETestConnectionType type, TestConnectionResult& result);
  void OnTestConnectionCompleted(ETestConnectionType type, TestConnectionResult& result);

  void setState(Item item, ItemState state);
  void addReportLine(Item item, const std::string& line);
  void completed();
  std::string GetBandwidthFormat(int value, BandwidthType type) const;

  // The window no longer holds the run: later reports are ignored.
  void release();
  unsigned run() const {
    return m_run;
  }

private:
  enum Stage { Idle = 0, VoIPServices = 1, BandwidthTest = 2 };

  void OnNetworkInspectorMediaServer(const std::string& address, bool completed, bool success,
                                     const std::string& message, bool flag,
                                     ETestConnectionType type);
  void OnNetworkInspectorBandwidth(const std::string& address, bool completed, bool success,
                                   unsigned value, ETestConnectionType type);
  // Whether a report from the SDK belongs to this run.
  bool listening() const;
  // The running inspector test failed without a result (refused, no kind,
  // silent): its item fails as a failed result would fail it.
  void inspectorFailed(Stage stage, const std::string& reason);
  void startInspector(Stage stage);
  void armWatchdog(Stage stage);
  void disarmWatchdog();
  static int onWatchdog(void* data);
  std::string failedLine(const std::string& name, const std::string& address) const;
  void queueCompleted();
  // Queues a result of the inspector's (any thread), holding the run weakly.
  void queueReport(ETestConnectionType type, const TestConnectionResult& result);

  IUserInterfaceHost* host;
  bool sipOk = false;
  bool rtpOk = false;
  bool serviceOk = false;
  bool bandwidthOk = true;
  std::string gateway;
  std::string voipFailure;
  std::string textSignaling, textDownload, textTooLow, textUpload, textLatency, textUnable, textOK;

  const unsigned m_run;
  std::atomic<bool> m_released{false};
  // The inspector test running (SDK threads read it to place reports
  // without a kind).
  std::atomic<int> m_stage{Idle};
  // Each inspector test ends its item once.
  bool m_voipDone = false;
  bool m_bandwidthDone = false;
  unsigned m_watchdog = 0;
  struct WatchdogTicket;
  WatchdogTicket* m_ticket = nullptr;
};
