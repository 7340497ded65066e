// The tray window's life: the host's start of one window per run of the UI
// loop, the window's construction and destruction, its script main and the
// blur patterns handed to the screen capture.

#include "UI/windows/TrayWindow.h"

#include "KVXApplication.h"
#include "KVXScreenImage.h"
#include "Log/Log.h"
#include "Mootline/SciterNotificationOutput.h"
#include "Mootline/ScriptTables.h"
#include "SDK/SdkAPI.h"
#include "UI/SciterMediaVar.h"
#include "UI/handlers/UIUtil.h"
#include "UI/windows/AppPaths.h"
#include "UIValue/TextConvert.h"
#include "Util/Singleton.h"

#include <exception>

namespace {

const char16_t kTrayDocument[] = u"this://app/TrayWindow.html";

// Alpha, main (its destruction ends the GTK main loop) and debug-enabled.
constexpr unsigned kTrayWindowFlags = WindowAlpha | WindowMain | WindowDebug;

boost::shared_ptr<boost::asio::io_context> mainIo() {
  return kvx::KVXApplicationManager::instance()->application()->getIOContext();
}

std::string utf8(const std::u16string& text) {
  return aux::w2utf(text);
}

// Whether the loaded document built its script application.
bool hasScriptApplication(GtkWidget* hwnd) {
  sciter::value app;
  static const char16_t expr[] = u"view.app";
  if (!SciterEval(hwnd, expr, sizeof expr / sizeof expr[0] - 1, &app)) return false;
  return app.has_keys();
}

// Destroys a window whose start failed and drops the caller's reference.
void abandon(tray_window* window) {
  window->destroy();
  window->release();
}

} // namespace

tray_window_host::~tray_window_host() {
  IAppUI::c_xReload.requested = false;
  IAppUI::c_xReload.parameter.clear();
  m_reloadArguments.clear();
}

void tray_window_host::updateReload() {
  m_reloadArguments = IAppUI::c_xReload.parameter;
  VXLOGS(Log::EVT, "Reload=" << utf8(m_reloadArguments.to_string(sciter::ConvertJsonLiteral)));
}

tray_window* tray_window_host::create_tray_window(const sciter::value& reloadArguments) {
  sciter::value mediaVars = SciterMediaVar::initialize();
  tray_window* window = new tray_window();
  if (!window->get_hwnd()) {
    VXLOG(Log::FLT, "Tray window not created");
    delete window; // the engine took no reference
    return nullptr;
  }
  window->add_ref(); // the caller's
  SciterSetMediaVars(window->get_hwnd(), &mediaVars);

  sciter::value cmdline = os::get_parsed_command_line();
  const std::vector<std::u16string>& argv = sciter::application::argv();
  cmdline.set_item("RESTART_APP_MODULE", sciter::value(argv.empty() ? std::u16string() : argv[0]));

  // Only the program's own arguments can name another document ("ui" is
  // never taken from a link or a hand-over), and that document counts as
  // the application's own. A reload always starts the archive's document
  // again.
  std::u16string url = kTrayDocument;
  sciter::value ui = cmdline.get_item("ui");
  if (reloadArguments.is_undefined() && ui.is_string() && !ui.get_chars().empty()) {
    url = std::u16string(ui.get_chars());
    SciterSetOption(nullptr, OptionTrustedDocument, reinterpret_cast<uintptr_t>(url.c_str()));
  }
  if (!window->load_file(url.c_str())) {
    VXLOGS(Log::FLT, "Tray document not loaded: " << utf8(url));
    abandon(window);
    return nullptr;
  }
  if (!hasScriptApplication(window->get_hwnd())) {
    VXLOGS(Log::FLT, "Tray document has no view.app: " << utf8(url));
    abandon(window);
    return nullptr;
  }

  if (boost::shared_ptr<KVXNotificationCenter> center = KVXNotificationCenter::create())
    center->setActionHandler(window);
  if (m_notificationOutput) {
    m_notificationOutput->setHost(window);
    window->setNotificationOutput(m_notificationOutput);
  }

  cmdline.set_item("reload", reloadArguments);
  VXLOG(Log::INF, "Calling script main STARTED");
  sciter::value config = os::get_config_parameters();
  if (!reloadArguments.is_undefined()) config.set_item("oneMoreSession", sciter::value(true));
  try {
    window->main(config, cmdline);
  } catch (const std::exception& e) {
    VXLOGS(Log::FLT, "Error calling script main: " << e.what());
    abandon(window);
    return nullptr;
  }
  VXLOG(Log::EVT, "Calling script main COMPLETED");
  window->setupSSBlurPattern();
  if (IAppUI::c_xStatus.status() != UIStatus::Ready) IAppUI::c_xStatus.setStatus(UIStatus::Ready);
  return window;
}

tray_window::tray_window()
    : sciter::window(kTrayWindowFlags), m_session(this), m_service(this), m_presence(this),
      m_softPhone(this), m_webApi(), m_scriptRequests(mainIo()), m_engineRequests(mainIo()) {
  Util::Singleton<AppPreferences>::instance().addPropertyChangeListener(u"*", this);
  VXLOG(Log::DBG, "tray_window ctor");
  // Registered, but callers of IAppUI::instance() reach it only once the
  // status is ready (after the script main).
  IAppUI::c_xInstance = this;
}

tray_window::~tray_window() {
  if (IAppUI::c_xInstance == this) IAppUI::c_xInstance = nullptr;
  Util::Singleton<AppPreferences>::instance().removePropertyChangeListener(u"*", this);
  // Nothing may reach a window that is gone: neither a notification's action
  // nor a notification shown (or posted) later.
  if (boost::shared_ptr<KVXNotificationCenter> center = KVXNotificationCenter::defaultCenter())
    if (center->actionHandler() == this) center->setActionHandler(nullptr);
  if (m_notificationOutput) m_notificationOutput->withdrawHost(this);
  VXLOG(Log::EVT, "tray_window dtor");
}

void tray_window::main(const sciter::value& config, const sciter::value& cmdline) {
  AppPaths& paths = Util::Singleton<AppPaths>::instance();
  appfolders::init_file_system(config, paths);
  // The engine's prompts (the speakers' test among them) come with the
  // archive and are played from the resources folder.
  appfolders::install_sounds(paths.resources);
  if (boost::shared_ptr<tvrq::meeting::MeetingClient> client = SdkAPI::instance()->meetingClient())
    if (boost::shared_ptr<tvrq::meeting::MeetingConfiguration> conf = client->configuration())
      conf->setCustomPath(paths.ringtones);
  sciter::value argv[2] = {config, cmdline};
  sciter::value result;
  SciterCall(get_hwnd(), "view.app.main", 2, argv, &result);
  m_bLoaded = true;
}

void tray_window::setupSSBlurPattern() {
  static bool done = false;
  if (done) return;
  done = true;
  sciter::value p = call("Util.getSSBlurPattern");
  auto image = [&p](const char* data, const char* width, const char* height, const uint8_t*& bytes,
                    size_t& length, int& w, int& h) {
    sciter::value d = p.get_item(data), wv = p.get_item(width), hv = p.get_item(height);
    if (!d.is_bytes() || !wv.is_int() || !hv.is_int()) return false;
    std::pair<const uint8_t*, size_t> b = d.get_bytes();
    bytes = b.first, length = b.second, w = wv.get(0), h = hv.get(0);
    // Four bytes a pixel, every row whole.
    return length > 0 && w > 0 && h > 0 && length / h >= static_cast<size_t>(w) * 4 &&
           length % h == 0;
  };
  const uint8_t *bg = nullptr, *text = nullptr;
  size_t bgLength = 0, textLength = 0;
  int bgW = 0, bgH = 0, textW = 0, textH = 0;
  if (!image("bgImageData", "bgImageWidth", "bgImageHeight", bg, bgLength, bgW, bgH) ||
      !image("textImageData", "textImageWidth", "textImageHeight", text, textLength, textW,
             textH)) {
    VXLOG(Log::WRN, "Screen-share blur patterns not set: incomplete pattern data");
    return;
  }
  KVXScreenImage::setBlurPatterns(bg, bgW, bgH, static_cast<uint32_t>(bgLength / bgH), text, textW,
                                  textH, static_cast<uint32_t>(textLength / textH));
}

boost::shared_ptr<AudioSession> tray_window::getAudioSession() {
  if (!m_audioSession) m_audioSession.reset(new AudioSession());
  return m_audioSession;
}

unsigned tray_window::on_load_data(SCN_LOAD_DATA* request) {
  if (request && request->uri && request->uri[0] == u'h' && request->uri[1] == u't' &&
      request->uri[2] == u't' && request->uri[3] == u'p') {
    m_engineRequests.add(request);
    return LoadDelayed;
  }
  return sciter::default_load_data(request);
}
