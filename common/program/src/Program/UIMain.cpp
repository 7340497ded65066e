#include "Program/Program.h"

#include "ChatMixer.h"
#include "FileStorage/FileStorageClient.h"
#include "KVXApplication.h"
#include "Log/Log.h"
#include "Log/Logger.h"
#include "Mootline/Deployment.h"
#include "Mootline/DesktopEnvironment.h"
#include "Mootline/Mootline.h"
#include "Mootline/SciterNotificationOutput.h"
#include "Mootline/ScriptTables.h"
#include "Mootline/Utils/ProxySettings.h"
#include "NotificationCenter/NotificationOutput.h"
#include "SDK/SdkAPI.h"
#include "Team/TeamClientThread.h"
#include "ThreadDispatcher.h"
#include "UI/IAppUI.h"
#include "UI/dom_behaviors/behavior_topmost.h"
#include "UI/handlers/UIUtil.h"
#include "UI/handlers/VideoUI.h"
#include "UI/windows/OtherWindows.h"
#include "UI/windows/TrayWindow.h"
#include "UIEngine/Engine.h"
#include "UIEngine/Window.h"
#include "UIResources.h"
#include "UIValue/TextConvert.h"
#include "Util/Singleton.h"
#include "VideoLib/VideoCaptureManager.h"
#include "preferences.h"

#include <cstdlib>

#ifndef VX_FILE_STORAGE_URL
#define VX_FILE_STORAGE_URL ""
#endif

std::string TARVEX_KVX_URL = VX_FILE_STORAGE_URL;
std::string TARVEX_KVX_AUTH_TOKEN;
std::string TARVEX_KVX_TEAMCHAT_SID;

namespace {

// Script-runtime features for every window: file I/O, sockets, eval and
// system information.
constexpr unsigned kScriptRuntimeFeatures = 8;
constexpr uintptr_t kAllFeatures = 1 | 2 | 4 | 8;

// The deployment's settings over the build's: file storage and analytics.
void applyDeployment() {
  const os::Deployment d = os::deployment();
  TARVEX_KVX_URL = d.get("file_storage", TARVEX_KVX_URL);
  TARVEX_KVX_AUTH_TOKEN = d.get("file_storage_token", TARVEX_KVX_AUTH_TOKEN);
  TARVEX_KVX_TEAMCHAT_SID = d.get("file_storage_sid", TARVEX_KVX_TEAMCHAT_SID);
  // Video dumps go to a storage of their own; none unless deployed.
  VideoDumpStorage& dumps = VideoDumpStorage::settings();
  dumps.url = d.get("video_dump_storage", "");
  dumps.token = d.get("video_dump_storage_token", "");
  dumps.container = d.get("video_dump_storage_sid", "");
  SdkAPI::AnalyticsSettings analytics = SdkAPI::instance()->analyticsSettings();
  analytics.eventsCollector = d.get("analytics_events", analytics.eventsCollector);
  analytics.measurementCollector = d.get("analytics_measurement", analytics.measurementCollector);
  analytics.trackingId = d.get("analytics_tracking_id", analytics.trackingId);
  SdkAPI::instance()->setAnalyticsSettings(analytics);
}

// The proxy the application's connections use: the user's choice in the
// preferences, else the environment's.
std::string effectiveProxy() {
  ProxySettings* proxy = ProxySettings::instance();
  proxy->Load();
  return proxy->EffectiveProxy();
}

// How long the GTK thread waits for an answer of the Secret Service: the
// deployment's setting, 1 ms to 60 s, else the store's default.
std::chrono::milliseconds secretServiceWait() {
  const std::string text = os::deployment().get("secret_service_wait");
  char* end = nullptr;
  const long ms = text.empty() ? 0 : std::strtol(text.c_str(), &end, 10);
  if (ms <= 0 || ms > 60000 || *end) return SecretStore::kDefaultWait;
  return std::chrono::milliseconds(ms);
}

// The script notification output: it lives as long as the process (neither
// the factory nor the host owns it).
SciterNotificationOutput* scriptOutput = nullptr;

bool readsTrue(const sciter::value& v) {
  return traywindow::readsTrue(v);
}

} // namespace

int uimain(boost::function<int()> mainLoop) {
  if (!load_ui_resources()) {
    VXLOG(Log::FLT, "Failed to load UI resources");
    return -1;
  }
  AppPreferences& preferences = Util::Singleton<AppPreferences>::instance();
  preferences.load();
  preferences.ensure_installation_id();

  if (!os::onAppStarted(sciter::application::argv())) {
    VXLOG(Log::FLT, "Failed to start application");
    return -1;
  }
  // The tokens and the proxy password come from the user's Secret Service
  // when there is one; attached once logging runs, so that its line on
  // where they are kept reaches the log. Each call waits a bounded time.
  preferences.setSecretStore(std::make_shared<SecretStore>("Quorivox", secretServiceWait()));
  if (Log::Logger::isEnabled(Log::INF)) {
    const char* backend = std::getenv("GDK_BACKEND");
    VXLOG(Log::INF, "Display server: %s, GDK_BACKEND=%s",
          DesktopEnvironment::DisplayServer::name(DesktopEnvironment::instance().displayServer()),
          backend ? backend : "(unset)");
  }
  preferences.setProperty(u"screen_sharing.share_main_window", sciter::value(false));
  preferences.save();

  const sciter::value level = preferences.getProperty(u"startup.log_level");
  const std::string levelText = level.is_string() ? aux::w2utf(level.get_chars()) : "debug";
  kvx::ApplicationConfigParams parameters;
  parameters.advancedLogging =
      levelText == "extended" || std::getenv("QZV_LOG_EXTENDED") != nullptr;
  parameters.proxy = effectiveProxy();
  VXLOG(Log::INF, "Start parameters: advanced logging %s, proxy %s",
        parameters.advancedLogging ? "on" : "off",
        parameters.proxy.empty() ? "none" : parameters.proxy.c_str());

  VXLOG(Log::EVT, "***** App event: Application Started. installation_id: %s",
        preferences.installation_id().c_str());
  applyDeployment();
  kvx::KVXApplication* application = kvx::KVXApplicationManager::instance()->application();
  application->start(parameters);

  SciterSetOption(nullptr, kScriptRuntimeFeatures, kAllFeatures);
  // The behaviours' factories register themselves when linked in.
  windows::linkDomBehaviours();
  windows::linkWindowBehaviours();
  Util::Singleton<UIDebugOutput>::instance().install();

  Team::TeamClientThread::setName("TEAM");
  Team::TeamClientThread::instance()->start();

  // The mixer, made here on first use, owns its dispatcher.
  ChatMixer::instance()->setDispatcher(ThreadDispatcher::instance()->dispatcher());

  FileStorage::FileStorageClient* storage = FileStorage::FileStorageClient::instance();
  storage->initialize(TARVEX_KVX_URL.c_str(), TARVEX_KVX_AUTH_TOKEN.c_str(),
                      TARVEX_KVX_TEAMCHAT_SID.c_str());
  storage->setProxyAddr(parameters.proxy);
  storage->start();

  int result = 0;
  {
    tray_window_host host;
    if (!scriptOutput) scriptOutput = new SciterNotificationOutput;
    NotificationOutputFactory::registerDefaultOutput(scriptOutput);
    host.m_notificationOutput = scriptOutput;

    boost::function<int()> loop = mainLoop;
    for (;;) {
      const sciter::value reloadArguments =
          host.m_firstIteration ? sciter::value() : host.m_reloadArguments;
      tray_window* window = host.create_tray_window(reloadArguments);
      if (!window) {
        // A tray document that does not start is a failed start (logged).
        result = -1;
        break;
      }
      host.m_trayWindow = window;
      host.m_updated = readsTrue(os::get_parsed_command_line().get_item("updated"));
      IAppUI::c_xReload.requested = false;
      IAppUI::c_xReload.parameter = sciter::value();

      result = loop();

      host.m_trayWindow = nullptr;
      window->release();
      if (host.m_firstIteration && !host.m_updated)
        preferences.setProperty(u"general.first_run", sciter::value(false));
      host.m_firstIteration = false;
      os::clean_command_line();
      const bool reload = IAppUI::c_xReload.requested;
      host.updateReload();
      if (!reload) break;
    }
    loop.clear();
    VXLOG(Log::INF, "Main runloop completed");

    preferences.save();
    preferences.setSecretStore(nullptr); // ends the store's thread
    preferences.cleanup();

    Team::TeamClientThread::instance()->stop(true);
    Team::TeamClientThread::release();

    application->stop();
    application->wait(boost::function<void()>(), 50);

    storage->stop(true);
    FileStorage::FileStorageClient::release();

    VideoLib::VideoCaptureManager::release();
    VXLOG(Log::EVT, "***** App event: Application Stopped");
    os::onAppFinished();
  }
  return result;
}
