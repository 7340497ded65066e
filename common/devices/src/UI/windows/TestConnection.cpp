/*
 * Leads one connection check through four items in order, online configuration, web services,
 * media server and bandwidth, and sends their states and report lines to the host's window. The
 * page's script reports the first two; success of the second starts the inspector's service test,
 * whose success starts the bandwidth test. Reports from SDK threads are turned into results and
 * posted, so OnTestConnectionCompleted moves the check on from the main thread. Refusals, silence
 * and reports without a kind become the same completion results as a real answer, so the check
 * still ends. A shared pointer must own the object, since posting and the watchdog need one.
 */
#include "UI/windows/TestConnection.h"

#include "KVXApplicationEvents.h"
#include "Log/Log.h"
#include "Mootline/Posting.h"
#include "UI/IAppUI.h"
#include "UI/IUserInterfaceHost.h"
#include "UI/handlers/DeviceValues.h"
#include "UI/windows/NetworkTester.h"
#include "UIValue/TextConvert.h"

#include <boost/bind/bind.hpp>

#include <glib.h>

#include <cstdio>
#include <cstring>

using sciter::value;

namespace {

// Two minutes for each inspector stage, not for the whole check, because every stage arms it
// afresh. 0 turns the watchdog off.
std::atomic<unsigned> watchdogMs{120000};

// Without an application UI the key, which is the English text, is shown itself.
std::string localized(const char* key) {
  IAppUI* ui = IAppUI::instance();
  return ui ? ui->getLocalizedString(std::string(key)) : std::string(key);
}

DelegateManagerBase* inspectorManager() {
  KVXApplicationEvents* events = KVXApplicationEvents::instance();
  return events ? &events->networkInspectorManager : nullptr;
}

Utils::RecursiveMutex& testerLock() {
  return CancellationToken<bool>::instance().lock();
}

} // namespace

// The watchdog's link to its run: the GLib source holds it and the run
// clears it, so a source that fires after the run is gone finds nothing.
struct test_connection::WatchdogTicket {
  // Weak, so that a pending timer does not keep an abandoned run alive.
  boost::weak_ptr<test_connection> owner;
  int stage = 0;
};

// The page receives these strings as "item" in its events, so they are part of the script
// interface.
const char* test_connection::itemName(int item) {
  switch (item) {
  case OnlineConfiguration:
    return "online_configuration";
  case WebServices:
    return "web_services";
  case MediaServer:
    return "media_server";
  case AvailableBandwidth:
    return "available_bandwidth";
  default:
    return "unknown value";
  }
}

const char* test_connection::stateName(int state) {
  switch (state) {
  case Pending:
    return "pending";
  case InProgress:
    return "in_progress";
  case Success:
    return "success";
  case Fail:
    return "fail";
  default:
    return "unknown";
  }
}

void test_connection::setWatchdogMilliseconds(unsigned ms) {
  watchdogMs = ms;
}

unsigned test_connection::watchdogMilliseconds() {
  return watchdogMs.load();
}

test_connection::test_connection(IUserInterfaceHost* h)
    : CNetworkInspectorNotificationsObserver(inspectorManager()), host(h),
      m_run(NetworkTester::instance()->newRun()) {
  // Looked up once here because the report methods read these texts later from SDK threads.
  textSignaling =
      localized("Unable to start signaling channel - make sure your firewall doesn't block");
  textDownload = localized("Download speed");
  textTooLow = localized("is too low to participate in the meeting");
  textUpload = localized("Upload speed");
  textLatency = localized("Latency");
  textUnable = localized("Unable to test %s with");
  textOK = localized("OK");
  VXLOG(Log::EVT, "test_connection created");
  // Attached last: reports can arrive from here on, and they need the texts above.
  attach();
}

test_connection::~test_connection() {
  // No report reaches a run being torn down (waits for one in progress).
  detach();
  disarmWatchdog();
  // The run number confines this to the run's own client. If a newer test has taken the client
  // over, it is left alone.
  NetworkTester::instance()->cleanUp(m_run);
  VXLOG(Log::EVT, "test_connection deleted");
}

// Sets a flag that listening() reads from SDK threads; stopping the client is left to the
// destructor.
void test_connection::release() {
  m_released = true;
}

bool test_connection::listening() const {
  // A run listens while it is unreleased and made the latest test start. Once run 4 starts a test,
  // late reports meant for run 3 fail the comparison and are dropped.
  return !m_released.load() && NetworkTester::instance()->activeRun() == m_run;
}

bool test_connection::on_script_call(HELEMENT, const char* name, unsigned argc, const value* argv,
                                     value& result) {
  // One method is known here. Another name, or a count other than two arguments, returns false and
  // leaves the result untouched.
  if (!name || std::strcmp(name, "postTestConnectionCompleted") != 0 || argc != 2) return false;
  result = UIPostTestConnectionCompleted(argv[0], argv[1]);
  return true;
}

value test_connection::UIPostTestConnectionCompleted(const value& type, const value& result) {
  // A type that is not an integer counts as 0. The number is cast unchecked, and one that fits no
  // case ends in the switch's default, which does nothing.
  const int t = type.is_int() ? devicevalues::integerOf(type) : 0;
  TestConnectionResult r;
  r.success = devicevalues::booleanOf(result.get_item("success"));
  r.gateway = json::to_string(result.get_item("gateway"));
  r.report.push_back(json::to_string(result.get_item("report")));
  postTestConnectionCompleted(static_cast<ETestConnectionType>(t), r);
  return value();
}

void test_connection::postTestConnectionCompleted(ETestConnectionType type,
                                                  TestConnectionResult& result) {
  // The caller's result may be gone when the posted call runs, so it is copied. Unlike
  // queueReport, this holds the run strongly: the calls come from the main thread, where letting
  // go of the last reference does no harm.
  const TestConnectionResult copy = result;
  boost::shared_ptr<test_connection> self = shared_from_this();
  // For the host's window: once it is closed, its results are dropped.
  os::post_to_main_thread(
      [self, type, copy] {
        // The captured copy is const inside the lambda, while the handler takes a reference it may
        // change.
        TestConnectionResult r = copy;
        self->OnTestConnectionCompleted(type, r);
      },
      host ? host->GetWindow() : nullptr);
}

void test_connection::queueReport(ETestConnectionType type, const TestConnectionResult& result) {
  // Held weakly: a report on an SDK thread must never hold the run's last
  // reference (its destructor would then run there, waiting for the
  // delegate manager's lock that the report itself holds). A run no one
  // holds any more drops its reports.
  const boost::weak_ptr<test_connection> weak = weak_from_this();
  os::post_to_main_thread(
      [weak, type, result] {
        if (boost::shared_ptr<test_connection> self = weak.lock()) {
          TestConnectionResult r = result;
          self->OnTestConnectionCompleted(type, r);
        }
      },
      host ? host->GetWindow() : nullptr);
}

// Posted instead of called, so "complete" goes out after the current handler has sent its states
// and lines.
void test_connection::queueCompleted() {
  TestConnectionResult r;
  postTestConnectionCompleted(eTestCompleted, r);
}

void test_connection::setState(Item item, ItemState state) {
  // Without a host the check still advances but shows nothing.
  if (!host) return;
  value data = value::make_map(2);
  data.set_item("item", json::to_val(itemName(item)));
  data.set_item("state", json::to_val(stateName(state)));
  host->SendEvent(u"item.state", data);
}

void test_connection::addReportLine(Item item, const std::string& line) {
  if (!host) return;
  value data = value::make_map(2);
  data.set_item("item", json::to_val(itemName(item)));
  data.set_item("report_line", json::to_val(line));
  host->SendEvent(u"item.report_line", data);
}

void test_connection::completed() {
  if (host) host->SendEvent(u"complete", value::make_map());
}

void test_connection::OnTestConnectionCompleted(ETestConnectionType type,
                                                TestConnectionResult& result) {
  switch (static_cast<int>(type)) {
  case eOnlineConfiguration:
    if (result.success) {
      setState(OnlineConfiguration, Success);
      setState(WebServices, InProgress);
    } else {
      // Later items depend on this one, so they fail with it and none is left pending on the page.
      // The report lines go under the item that really failed.
      setState(OnlineConfiguration, Fail);
      setState(WebServices, Fail);
      setState(MediaServer, Fail);
      setState(AvailableBandwidth, Fail);
      for (const std::string& line : result.report)
        addReportLine(OnlineConfiguration, line);
      queueCompleted();
    }
    break;
  case eWebServices:
    if (result.success) {
      setState(WebServices, Success);
      setState(MediaServer, InProgress);
      // Stored before the inspector starts, because both of its tests take their address from
      // here.
      gateway = result.gateway;
      startInspector(VoIPServices);
    } else {
      setState(WebServices, Fail);
      setState(MediaServer, Fail);
      setState(AvailableBandwidth, Fail);
      for (const std::string& line : result.report)
        addReportLine(WebServices, line);
      queueCompleted();
    }
    break;
  case eLatency:
  case eDownloadSpeed:
  case eUploadSpeed:
    // The first failed measurement decides the item. If the download fails, a later upload report
    // stops here and the completion report stops at the check in its own case, so the check
    // completes once.
    if (!bandwidthOk) break;
    bandwidthOk = result.success;
    if (!result.report.empty()) addReportLine(AvailableBandwidth, result.report.front());
    if (!result.success) {
      // The stage ends here, so the watchdog must not report a second failure for it.
      m_stage = Idle;
      disarmWatchdog();
      setState(AvailableBandwidth, Fail);
      queueCompleted();
    }
    break;
  case eBandwidthCompleted:
    // Ignored if a measurement has already failed the item or a completion was handled before.
    if (!bandwidthOk || m_bandwidthDone) break;
    m_bandwidthDone = true;
    m_stage = Idle;
    disarmWatchdog();
    if (result.success) {
      setState(AvailableBandwidth, Success);
    } else {
      // The measurement never ran (refused, no kind, silent).
      bandwidthOk = false;
      if (!result.report.empty()) addReportLine(AvailableBandwidth, result.report.front());
      setState(AvailableBandwidth, Fail);
    }
    queueCompleted();
    break;
  case eServiceSIP:
  case eServiceRTP:
  case eServiceVistrel: {
    // Each service kind has its own flag, and a later report of the same kind overwrites it. For a
    // failure the gateway field carries the service's message or address, kept for the report
    // line; the latest failure wins.
    bool& flag = type == eServiceSIP ? sipOk : type == eServiceRTP ? rtpOk : serviceOk;
    flag = result.success;
    if (!result.success) voipFailure = result.gateway;
    break;
  }
  case eVoIPServicesCompleted:
    if (m_voipDone) break; // ended already (refused or silent, then a late report)
    m_voipDone = true;
    m_stage = Idle;
    disarmWatchdog();
    // The three flags decide, not result.success: the inspector's completion report says true even
    // when a service has failed.
    if (sipOk && rtpOk && serviceOk) {
      setState(MediaServer, Success);
      setState(AvailableBandwidth, InProgress);
      // The same client goes on to the bandwidth test, now with a watchdog of its own.
      startInspector(BandwidthTest);
    } else {
      setState(MediaServer, Fail);
      setState(AvailableBandwidth, Fail);
      if (!result.report.empty())
        addReportLine(MediaServer, result.report.front() + " " + voipFailure);
      queueCompleted();
    }
    break;
  case eTestCompleted:
    // Reached through queueCompleted on every path above that ends the check.
    m_stage = Idle;
    completed();
    break;
  default:
    break;
  }
}

// ---- inspector tests ----

void test_connection::startInspector(Stage stage) {
  // Stage and watchdog are set before the test is posted, since a report can come from the I/O
  // thread at once and Notification reads the stage.
  m_stage = stage;
  armWatchdog(stage);
  const boost::weak_ptr<test_connection> weak = shared_from_this();
  // Fetched here on the main thread; the callback may run on the I/O thread and must not go
  // through the host.
  GtkWidget* window = host ? host->GetWindow() : nullptr;
  // On the SDK's thread: only queued, holding the run weakly (see queueReport).
  NetworkTester::Refused refused = [weak, stage, window](const std::string& reason) {
    os::post_to_main_thread(
        [weak, stage, reason] {
          if (boost::shared_ptr<test_connection> self = weak.lock())
            self->inspectorFailed(stage, reason);
        },
        window);
  };
  if (stage == VoIPServices)
    NetworkTester::instance()->testVoIPServices(gateway, m_run, refused);
  else
    NetworkTester::instance()->testBandwidth(gateway, 0, m_run, refused);
}

// Turns a failure into the results a finished test would bring, so OnTestConnectionCompleted needs
// no separate path. The lock keeps another thread's report from landing between the two queued for
// the services. The results rely on success being false in a new TestConnectionResult.
void test_connection::inspectorFailed(Stage stage, const std::string& reason) {
  Utils::LockGuard<Utils::RecursiveMutex> lock(testerLock());
  if (stage == VoIPServices) {
    // One failed service is enough, as the media server needs all three flags. The reason ends up
    // behind the signalling text; if it is empty, the gateway address stands there.
    TestConnectionResult service;
    service.gateway = reason.empty() ? gateway : reason;
    queueReport(eServiceSIP, service);
    TestConnectionResult done;
    done.report.push_back(textSignaling);
    done.gateway = service.gateway;
    queueReport(eVoIPServicesCompleted, done);
  } else {
    TestConnectionResult done;
    // Latency names the whole bandwidth test here, as in: Unable to test "Latency" with, followed
    // by the gateway. The reason is not shown for this stage.
    done.report.push_back(failedLine(textLatency, gateway));
    done.gateway = gateway;
    queueReport(eBandwidthCompleted, done);
  }
}

void test_connection::armWatchdog(Stage stage) {
  // At most one timer exists at a time, since a running one is removed before the next is made.
  disarmWatchdog();
  const unsigned ms = watchdogMs.load();
  if (!ms) return;
  m_ticket = new WatchdogTicket;
  m_ticket->owner = shared_from_this();
  m_ticket->stage = stage;
  // GLib owns the ticket from here and deletes it through the last argument when the source goes,
  // whether removed or run out. m_ticket is a borrowed pointer.
  m_watchdog = g_timeout_add_full(G_PRIORITY_DEFAULT, ms, &test_connection::onWatchdog, m_ticket,
                                  [](gpointer data) { delete static_cast<WatchdogTicket*>(data); });
}

void test_connection::disarmWatchdog() {
  if (m_watchdog) g_source_remove(m_watchdog); // deletes the ticket
  m_watchdog = 0;
  m_ticket = nullptr;
}

int test_connection::onWatchdog(void* data) {
  WatchdogTicket* ticket = static_cast<WatchdogTicket*>(data);
  if (boost::shared_ptr<test_connection> self = ticket->owner.lock()) {
    // Cleared before the failure is handled, or a later disarmWatchdog would remove a source id
    // that no longer exists.
    self->m_watchdog = 0; // the source ends with this call
    self->m_ticket = nullptr;
    // A stage that has ended or moved on since the timer was armed is not failed.
    if (self->m_stage.load() == ticket->stage) {
      VXLOG(Log::WRN, "test_connection: the network inspector did not answer in time");
      self->inspectorFailed(static_cast<Stage>(ticket->stage), "no answer");
    }
  }
  // GLib now destroys the source and with it the ticket, so nothing is deleted here.
  return G_SOURCE_REMOVE;
}

// ---- reports (SDK threads) ----

void test_connection::Notification(CBaseObserverData* data) {
  if (data && data->type < 0) {
    // A report with no measurement or service kind: the inspector could not
    // run the test, and nothing else will come of it.
    if (!listening()) return;
    // The stage is noted on the SDK's thread and compared again on the main thread, so a report
    // that took its time cannot fail the next stage. Two such reports within one stage are
    // harmless: the second completion is caught by the done flags or by bandwidthOk.
    const int stage = m_stage.load();
    if (stage != Idle) {
      const boost::weak_ptr<test_connection> weak = weak_from_this();
      os::post_to_main_thread(
          [weak, stage] {
            boost::shared_ptr<test_connection> self = weak.lock();
            if (self && self->m_stage.load() == stage)
              self->inspectorFailed(static_cast<Stage>(stage), std::string());
          },
          host ? host->GetWindow() : nullptr);
    }
    // A negative type is not passed on to the base observer, whether or not it led to a failure.
    return;
  }
  CNetworkInspectorNotificationsObserver::Notification(data);
}

// No step of this check starts a TCP connection test, so its reports are ignored.
void test_connection::OnNetworkInspectorTCPConnection(const std::string&, bool) {}

void test_connection::OnNetworkInspectorLatency(const std::string& address, bool completed,
                                                bool success, unsigned value) {
  // The three measurements share one routine; the type picks the label, the unit and whether a
  // minimum applies.
  OnNetworkInspectorBandwidth(address, completed, success, value, eLatency);
}

void test_connection::OnNetworkInspectorDownloadSpeed(const std::string& address, bool completed,
                                                      bool success, unsigned value) {
  OnNetworkInspectorBandwidth(address, completed, success, value, eDownloadSpeed);
}

void test_connection::OnNetworkInspectorUploadSpeed(const std::string& address, bool completed,
                                                    bool success, unsigned value) {
  OnNetworkInspectorBandwidth(address, completed, success, value, eUploadSpeed);
}

void test_connection::OnNetworkInspectorServiceSIP(const std::string& address, bool completed,
                                                   bool success, const std::string& message,
                                                   bool flag) {
  OnNetworkInspectorMediaServer(address, completed, success, message, flag, eServiceSIP);
}

void test_connection::OnNetworkInspectorServiceRTP(const std::string& address, bool completed,
                                                   bool success, const std::string& message,
                                                   bool flag) {
  OnNetworkInspectorMediaServer(address, completed, success, message, flag, eServiceRTP);
}

void test_connection::OnNetworkInspectorServiceVistrel(const std::string& address, bool completed,
                                                       bool success, const std::string& message,
                                                       bool flag) {
  OnNetworkInspectorMediaServer(address, completed, success, message, flag, eServiceVistrel);
}

void test_connection::OnNetworkInspectorMediaServer(const std::string& address, bool completed,
                                                    bool success, const std::string& message, bool,
                                                    ETestConnectionType type) {
  if (!listening()) return;
  TestConnectionResult r;
  r.success = success;
  r.report.push_back(textSignaling);
  // The inspector's message is preferred to the bare address. For a failed service this text ends
  // the media server's report line.
  r.gateway = message.empty() ? address : message;
  // Waits while a test start still holds the lock, then covers both posts, so the completion
  // directly follows the result it belongs to.
  Utils::LockGuard<Utils::RecursiveMutex> lock(testerLock());
  queueReport(type, r);
  if (completed) {
    TestConnectionResult done;
    done.success = true;
    done.report.push_back(textSignaling);
    done.gateway = r.gateway;
    queueReport(eVoIPServicesCompleted, done);
  }
}

std::string test_connection::failedLine(const std::string& name, const std::string& address) const {
  // The localized text is no format: its first "%s" is replaced as text.
  const std::string quoted = "\"" + name + "\"";
  // With "Unable to test %s with", name Latency and address gw, the line reads: Unable to test
  // "Latency" with gw. A translation without "%s" gets the quoted name at its end instead.
  std::string line = textUnable;
  const size_t at = line.find("%s");
  if (at != std::string::npos)
    line.replace(at, 2, quoted);
  else
    line += " " + quoted;
  return line + " " + address;
}

void test_connection::OnNetworkInspectorBandwidth(const std::string& address, bool completed,
                                                  bool success, unsigned value,
                                                  ETestConnectionType type) {
  if (!listening()) return;
  VXLOG(Log::EVT, "OnNetworkInspectorBandwidth: completed=%d, success=%d, value=%u, testType=%d",
        completed ? 1 : 0, success ? 1 : 0, value, static_cast<int>(type));
  const std::string& name = type == eLatency         ? textLatency
                            : type == eDownloadSpeed ? textDownload
                                                     : textUpload;
  // Speeds have a minimum to meet; latency is reported but not judged.
  const bool speed = type == eDownloadSpeed || type == eUploadSpeed;
  TestConnectionResult r;
  r.success = success;
  std::string line;
  if (success) {
    const int v = static_cast<int>(value);
    const std::string f = GetBandwidthFormat(v, speed ? Bandwidth : Latency);
    // A measurement that worked can still fail the item. 800 gives "Download speed 800Kb/s is too
    // low to participate in the meeting" and turns success to false, while 1024 passes as
    // "Download speed: 1024Kb/s".
    if (!speed || v >= 1024) {
      line = name + ": " + f;
    } else {
      line = name + " " + f + " " + textTooLow;
      r.success = false;
    }
  } else {
    line = failedLine(name, address);
  }
  r.report.push_back(line);
  r.gateway = address;
  Utils::LockGuard<Utils::RecursiveMutex> lock(testerLock());
  // Queued before the completion, which says success even after a bad measurement. The main thread
  // handles this result first, clears bandwidthOk, and then ignores the completion.
  queueReport(type, r);
  if (completed) {
    TestConnectionResult done;
    done.success = true;
    done.gateway = address;
    queueReport(eBandwidthCompleted, done);
  }
}

std::string test_connection::GetBandwidthFormat(int value, BandwidthType type) const {
  char text[64];
  switch (type) {
  case Bandwidth:
    // Above 10240 the exact figure is left out and the localized OK is shown. Up to 1024 the value
    // stays in Kb/s, and between them it is divided by 1024: 1536 gives "1.5Mb/s" and 10240 gives
    // "10.0Mb/s".
    if (value > 10240) return textOK;
    if (value <= 1024) {
      std::snprintf(text, sizeof text, "%dKb/s", value);
    } else {
      std::snprintf(text, sizeof text, "%.1fMb/s",
                    static_cast<double>(static_cast<float>(value) / 1024.0f));
    }
    return text;
  case Latency:
    std::snprintf(text, sizeof text, "%dms", value);
    return text;
  default:
    return std::string();
  }
}
