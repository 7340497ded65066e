// The platform layer's start and finish around the life of the UI: locale,
// logging, desktop notifications, the TLS engine, the final parse of the
// command line, the crash handler, the engine application's resources and
// version, the tray icon, the termination signal and the monitor-change
// handler; and their removal at the end.

#include "Mootline/Mootline.h"

#include "CommandLine/CommandLine.h"
#include "CrashReporter.h"
#include "KVXApplication.h"
#include "Log/Log.h"
#include "Log/Logger.h"
#include "Mootline/CommandLineMask.h"
#include "Mootline/Deployment.h"
#include "Mootline/LibNotifyNotificationOutput.h"
#include "Mootline/PostCallbackProcessor.h"
#include "Mootline/TrayWindow.h"
#include "Mootline/UserFiles.h"
#include "Mootline/Utils/LinPlatform.h"
#include "NotificationCenter/KVXNotificationCenter.h"
#include "NotificationCenter/NotificationOutput.h"
#include "SDK/SdkAPI.h"
#include "SSL/SSLEngine.h"
#include "UI/IAppUI.h"
#include "UIValue/TextConvert.h"
#include "Util/Singleton.h"
#include "Utils/LoggingSystem.h"
#include "preferences.h"

#include <boost/filesystem/path.hpp>

#include <gdk/gdk.h>
#include <glib-unix.h>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <locale>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace os {

namespace {

const char* const kAppName = "Quorivox";
const char* const kAppVersion = VX_APP_VERSION;
const char* const kShortName = "QZV";

// True until the first SIGTERM: the termination handling runs once.
bool terminationPending = true;
// The desktop notification output: it lives as long as the process.
AbstractNotificationOutput* desktopOutput = nullptr;
guint terminationSource = 0;

std::string crashBaseFolder(const std::string& home) {
  return home + "/" + kShortName;
}

bool isExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The crash handler: the one in the application's folder when there is
// one, else the one installed beside the program (bin/../libexec/quorivox).
std::string crashHandlerPath(const std::string& base) {
  const std::string own = base + "/" + kShortName + "_crashpad_handler";
  if (isExecutableFile(own)) return own;
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n > 0) {
    const boost::filesystem::path program(std::string(buffer, static_cast<size_t>(n)));
    const std::string installed =
        (program.parent_path().parent_path() / "libexec" / "quorivox" / "vx_crash_handler")
            .string();
    if (isExecutableFile(installed)) return installed;
  }
  return own;
}

// The SIGTERM handling on the GTK main thread: GLib's Unix-signal source
// only records the signal in the handler proper.
gboolean onTerminateSignal(gpointer) {
  if (!terminationPending) {
    VXLOG(Log::INF, "Termination signal again: already handled");
  } else {
    terminationPending = false;
    VXLOG(Log::INF, "Termination signal: leaving the meeting and exiting");
    IAppUI* ui = IAppUI::instance();
    if (ui->isInMeeting()) ui->leaveMeeting();
    ui->exit(true, false);
  }
  // The source stays: later signals are consumed without effect.
  return G_SOURCE_CONTINUE;
}

void checkLocale() {
  try {
    std::locale environment("");
  } catch (const std::runtime_error&) {
    // The environment names a locale that is not installed.
    ::setenv("LC_ALL", "C", 1);
    boost::filesystem::path::imbue(std::locale::classic());
  }
  // Numbers, character classes and collation follow C; dates and times keep
  // the user's format.
  const char* time = std::setlocale(LC_TIME, nullptr);
  const std::string timeLocale = time ? time : "C";
  std::setlocale(LC_ALL, "C");
  std::setlocale(LC_TIME, timeLocale.c_str());
}

std::vector<std::string> utf8Arguments(const std::vector<std::u16string>& args) {
  std::vector<std::string> out;
  out.reserve(args.size());
  for (const std::u16string& a : args)
    out.push_back(aux::w2utf(a));
  return out;
}

} // namespace

bool onAppStarted(const std::vector<std::u16string>& args) {
  checkLocale();
  const std::vector<std::string> arguments = utf8Arguments(args);
  if (!arguments.empty()) argv0 = arguments[0];

  const std::pair<std::string, std::string> log = getLogFileDirAndName();
  Util::Singleton<LoggingSystem>::instance().initialize(log.first, log.second);
  Log::Logger::setPID(static_cast<int>(::getpid()));
  Log::Logger::setThreadName(" MAIN ");

  if (!desktopOutput) {
    try {
      desktopOutput = new LibNotifyNotificationOutput(kAppName, kAppName);
    } catch (const std::exception& e) {
      VXLOG(Log::INF, "Desktop notifications unavailable (%s): console output", e.what());
      desktopOutput = new ConsoleNotificationCenterOutput;
    }
  }
  // Never freed: the centre's worker may show through it until the very end.
  NotificationOutputFactory::registerDefaultOutput(desktopOutput);

  boost::shared_ptr<KVXNotificationCenter> centre = KVXNotificationCenter::create();
  if (!centre) {
    VXLOG(Log::FLT, "Can't create Notification center");
    return false;
  }

  VXLOG(Log::INF, "New application instance...");
  SSLEngine::instance();

  if (Log::Logger::isEnabled(Log::INF)) {
    const std::vector<std::string> after(
        arguments.empty() ? arguments.end() : arguments.begin() + 1, arguments.end());
    Log::Logger::sPrint(Log::INF, __FILE__, __LINE__,
                        "Command line: " + masked_command_line(after));
  }

  // The parse that every later reader sees: the program's own arguments,
  // joined with their boundaries kept.
  {
    std::vector<const char*> argv;
    for (const std::string& a : arguments)
      argv.push_back(a.c_str());
    Singleton<CommandLine>::inst(false)->parse_cmdline(static_cast<int>(argv.size()),
                                                       argv.empty() ? nullptr : argv.data());
  }
  CommandLine& commandLine = *Singleton<CommandLine>::inst(false);
  if (commandLine.help) {
    KVXNotificationCenter::destroy();
    return false;
  }

  const std::string home = getHomePath();
  if (home.empty()) {
    KVXNotificationCenter::destroy();
    return false;
  }

  const Deployment deployed = deployment();
  if (deployed.has("crash_collector"))
    crash_reporter::SetSubmissionURL(deployed.get("crash_collector"));
  crash_reporter::HandlerAttributes attributes;
  attributes.token = deployed.get("crash_token", VX_CRASH_TOKEN);
  attributes.app_name = kAppName;
  attributes.app_version = kAppVersion;
  attributes.upload_log_file_name = log.first + "/" + log.second;
  attributes.installation_id = Util::Singleton<AppPreferences>::instance().installation_id();

  const std::string base = crashBaseFolder(home);
  // The application's folder exists from the first start on (the crash
  // database makes only its own folders inside it).
  ::mkdir(base.c_str(), 0700);
  const std::string handler = crashHandlerPath(base);
  if (!crash_reporter::StartCrashHandler(handler, base, attributes)) {
    VXLOG(Log::WRN, "Failed to start Crash handler");
  } else if (commandLine.simulate_crash) {
    // Left uncaught on purpose: the crash handler records it.
    throw std::runtime_error("Simulated crash");
  }

  const std::string resources = base + "/resources";
  kvx::KVXApplication* application = kvx::KVXApplicationManager::instance()->application();
  application->setResourcesDir(resources);
  application->setAppVersion(kAppName, kAppVersion);

  const bool trayUp = gTrayWindow.setup(resources);
  if (trayUp) {
    if (!terminationSource)
      terminationSource = g_unix_signal_add(SIGTERM, &onTerminateSignal, nullptr);
    if (GdkScreen* screen = gdk_screen_get_default())
      g_signal_connect(screen, "monitors-changed", G_CALLBACK(&onMonitorsChanged), nullptr);
  } else {
    KVXNotificationCenter::destroy();
  }
  centre.reset();
  return trayUp;
}

bool onAppFinished() {
  if (GdkScreen* screen = gdk_screen_get_default())
    g_signal_handlers_disconnect_matched(
        screen, static_cast<GSignalMatchType>(G_SIGNAL_MATCH_FUNC | G_SIGNAL_MATCH_DATA), 0, 0,
        nullptr, reinterpret_cast<gpointer>(&onMonitorsChanged), nullptr);
  postCallbackProcessor.clear();
  // Taken (made, when nothing used it yet) before the core goes: making it
  // subscribes it to session events, which would otherwise make a new core
  // after the release, destroyed only during static destruction.
  LinPlatform* platform = Singleton<LinPlatform>::inst(false);
  // The tray's session subscription goes while the event wiring it is
  // registered with exists: undone later (at exit), it would look the wiring
  // up again and so make a new application core during static destruction.
  gTrayWindow.cleanup();
  kvx::KVXApplicationManager::release();
  KVXNotificationCenter::destroy();
  platform->stop();
  return true;
}

void onMonitorsChanged(GdkScreen*) {
  boost::shared_ptr<tvrq::meeting::MeetingSession> session = SdkAPI::session();
  if (!session) return;
  if (tvrq::meeting::MeetingScreenSharingFeature* screen = session->screen())
    screen->updateDisplayConfiguration();
}

} // namespace os
