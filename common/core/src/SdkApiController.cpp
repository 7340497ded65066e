#include "KVXApplication.h"
#include "ModuleVersionText.h"

#include "Analytics.h"
#include "InitAPI.h"
#include "Log/Log.h"
#include "Mootline/ScriptTables.h"
#include "ServicesAPI.h"
#include "UIValue/TextConvert.h"
#include "WebServiceProxy.h"
#include "proxies/DelegatesProvider.h"
#include "proxies/ScreenCaptureProxy.h"

#include <sstream>
#include <stdexcept>

#ifndef VX_ANALYTICS_EVENTS_URL
#define VX_ANALYTICS_EVENTS_URL ""
#endif
#ifndef VX_ANALYTICS_MP_URL
#define VX_ANALYTICS_MP_URL ""
#endif
#ifndef VX_ANALYTICS_TRACKING_ID
#define VX_ANALYTICS_TRACKING_ID ""
#endif

namespace {

std::string text(const sciter::value& v) {
  return v.is_string() ? aux::w2utf(v.to_string()) : std::string();
}

// The web API as the configuration table names it: version 4, the web
// application's address and the client's keys.
tvrq::web::Configuration webConfiguration() {
  const sciter::value table = os::get_config_parameters();
  tvrq::web::Configuration c;
  c.version = 1;
  c.baseUrl = text(table.get_item("URL").get_item("BASE_SERVER"));
  const sciter::value keys = table.get_item("KEYS");
  c.clientId = text(keys.get_item("client_app_id"));
  c.clientSecret = text(keys.get_item("secret_key"));
  return c;
}

} // namespace

// ---- the facade ----

SdkAPI::SdkAPI() : _dispatcher(new tvrq::Analytics::Dispatcher) {
  _analytics.eventsCollector = VX_ANALYTICS_EVENTS_URL;
  _analytics.measurementCollector = VX_ANALYTICS_MP_URL;
  _analytics.trackingId = VX_ANALYTICS_TRACKING_ID;
}

SdkAPI::~SdkAPI() = default;

SdkAPI* SdkAPI::instance() {
  static SdkAPI facade;
  return &facade;
}

bool SdkAPI::init(boost::asio::io_context* io, SdkAPIDelegate* delegate) {
  Utils::LockGuard<Utils::Mutex> lock(_lock);
  _delegate = delegate;
  tvrq::InitParameters parameters;
  parameters.ioService = io;
  if (!tvrq::InitAPI(parameters)) return false;
  _screenCapture = tvrq::capture::getScreenCapture();
  if (_screenCapture) _screenCapture->start();
  _meetingClient = tvrq::meeting::getMeetingClient();
  _services = tvrq::web::getServices();
  if (_services) _services->init(webConfiguration());
  if (io) initAnalyticsWith(*io, _analytics);
  _initialized = true;
  return true;
}

bool SdkAPI::initAnalytics(boost::asio::io_context& io) {
  return initAnalyticsWith(io, analyticsSettings());
}

bool SdkAPI::initAnalyticsWith(boost::asio::io_context& io, const AnalyticsSettings& settings) {
  tvrq::Analytics::Dispatcher::ConfigParameters config;
  config[tvrq::Analytics::Ga] = {settings.measurementCollector, settings.trackingId, ""};
  config[tvrq::Analytics::Qzv] = {settings.eventsCollector, "", ""};
  return _dispatcher->initialize(io, config);
}

void SdkAPI::shutdown() {
  _dispatcher->sendAll();
  bool release = false;
  {
    Utils::LockGuard<Utils::Mutex> lock(_lock);
    if (_initialized) {
      release = true;
      _delegate = nullptr;
      _meetingClient.reset();
      _session.reset();
      _screenCapture.reset();
      _services.reset();
    }
  }
  if (release) {
    _dispatcher->close();
    // Its timer and providers belong to the core's io_context, which may go
    // before this process-wide facade: a closed dispatcher is replaced by a
    // fresh one while that io_context still exists.
    _dispatcher.reset(new tvrq::Analytics::Dispatcher);
    tvrq::ReleaseAPI();
    Utils::LockGuard<Utils::Mutex> lock(_lock);
    _initialized = false;
  }
  VXLOG(Log::EVT, "Tarvex API stopped");
}

// Not a plain getter: the call can start the meeting client. Null when there is no client or its
// start fails.
boost::shared_ptr<tvrq::meeting::MeetingSession> SdkAPI::session() {
  return instance()->sessionImpl();
}

boost::shared_ptr<tvrq::meeting::MeetingSession> SdkAPI::activeSession() {
  boost::shared_ptr<tvrq::meeting::MeetingSession> s = session();
  if (s && s->isActive()) return s;
  return boost::shared_ptr<tvrq::meeting::MeetingSession>();
}

void SdkAPI::setSessionOverride(boost::shared_ptr<tvrq::meeting::MeetingSession> session) {
  SdkAPI* api = instance();
  Utils::LockGuard<Utils::Mutex> lock(api->_lock);
  api->_overridden = true;
  api->_override = session;
}

void SdkAPI::clearSessionOverride() {
  SdkAPI* api = instance();
  boost::shared_ptr<tvrq::meeting::MeetingSession> gone;
  Utils::LockGuard<Utils::Mutex> lock(api->_lock);
  api->_overridden = false;
  gone.swap(api->_override);
}

boost::shared_ptr<tvrq::meeting::MeetingSession> SdkAPI::sessionImpl() {
  boost::shared_ptr<tvrq::meeting::MeetingClient> client;
  boost::shared_ptr<tvrq::meeting::MeetingSession> result;
  SdkAPIDelegate* delegate = nullptr;
  bool startedNow = false;
  bool failed = false;
  {
    // One lock around the start and the cache fill: threads that ask at
    // once wait for the one start instead of starting the client again.
    Utils::LockGuard<Utils::Mutex> lock(_lock);
    if (_overridden) return _override;
    client = _meetingClient;
    if (!client) return result;
    delegate = _delegate;
    if (!client->isStarted()) {
      if (client->start())
        startedNow = true;
      else
        failed = true;
    }
    if (!failed) {
      if (!_session) _session = client->getSession();
      result = _session;
    }
  }
  if (startedNow && delegate) delegate->onMeetingClientStarted(client);
  if (failed) {
    // No exception reaches the natives or the SDK's threads that asked.
    try {
      if (delegate) delegate->onMeetingClientFailed();
    } catch (const std::exception& e) {
      VXLOG(Log::FLT, "%s", e.what());
    }
  }
  return result;
}

bool SdkAPI::initialized() const {
  Utils::LockGuard<Utils::Mutex> lock(_lock);
  return _initialized;
}

boost::shared_ptr<tvrq::meeting::MeetingClient> SdkAPI::meetingClient() const {
  Utils::LockGuard<Utils::Mutex> lock(_lock);
  return _meetingClient;
}

boost::shared_ptr<tvrq::capture::ScreenCapture> SdkAPI::screenCapture() const {
  Utils::LockGuard<Utils::Mutex> lock(_lock);
  return _screenCapture;
}

boost::shared_ptr<tvrq::web::ServicesAPI> SdkAPI::services() const {
  Utils::LockGuard<Utils::Mutex> lock(_lock);
  return _services;
}

// shutdown replaces the object behind this reference, so fetch it for each use instead of keeping
// it.
tvrq::Analytics::Dispatcher& SdkAPI::dispatcher() {
  return *_dispatcher;
}

void SdkAPI::setAnalyticsSettings(const AnalyticsSettings& settings) {
  Utils::LockGuard<Utils::Mutex> lock(_lock);
  _analytics = settings;
}

SdkAPI::AnalyticsSettings SdkAPI::analyticsSettings() const {
  Utils::LockGuard<Utils::Mutex> lock(_lock);
  return _analytics;
}

// ---- the version record ----

namespace tvrq {

// With one module the text reads { root: "App v1.2.3"}, modules: { "Lib Sciter v4.3.0", } and the
// comma after the last module stays.
std::ostream& operator<<(std::ostream& os, const ModuleVersion& version) {
  os << "{ root: \"" << version.name() << " v" << version.toString() << "\"}, modules: {";
  for (const Utils::AppVersion::Module& m : version.modules())
    os << " \"" << m.first << " v" << m.second.toString() << "\",";
  os << " }";
  return os;
}

} // namespace tvrq

// ---- the core's SDK start-up ----

namespace kvx {

namespace {
// The UI engine's version, listed as a module of the application.
const char* const UIEngineVersion = "4.3.0.13";
} // namespace

void KVXApplication::setResourcesDir(const std::string& folder) {
  Utils::LockGuard<Utils::RecursiveMutex> lock(mutex);
  resourcesDir = folder;
}

// Replaces the whole record, including modules added to the former one. Call it before
// initTvrqAPI, which adds the SDK's version to the record that exists then.
void KVXApplication::setAppVersion(const std::string& name, const std::string& version) {
  const Utils::Version parsed(version);
  std::unique_ptr<tvrq::ModuleVersion> record(new tvrq::ModuleVersion(name, parsed));
  const std::string engine(UIEngineVersion);
  record->addModule("Lib Sciter", Utils::Version(engine.substr(0, engine.rfind('.'))));
  Utils::LockGuard<Utils::RecursiveMutex> lock(mutex);
  appVersion = std::move(record);
}

std::string KVXApplication::versionText() {
  Utils::LockGuard<Utils::RecursiveMutex> lock(mutex);
  std::ostringstream os;
  if (appVersion) os << *appVersion;
  return os.str();
}

// False when the facade's init, the client lookup or the client's own init fails. The mutex is
// held throughout, so the folder and the version record cannot be replaced between the steps.
bool KVXApplication::initTvrqAPI() {
  Utils::LockGuard<Utils::RecursiveMutex> lock(mutex);
  SdkAPI* sdk = SdkAPI::instance();
  if (!sdk->init(ioContext.get(), this)) return false;
  const tvrq::ModuleVersion sdkVersion = tvrq::getSDKVersion();
  if (appVersion) appVersion->addModule(sdkVersion.name().c_str(), sdkVersion);
  if (Log::Logger::isEnabled(Log::INF)) {
    std::ostringstream os;
    os << sdkVersion;
    VXLOG(Log::INF, "SDK details: %s", os.str().c_str());
  }
  VXLOG(Log::EVT, "TVRQ MeetingClient service start");
  boost::shared_ptr<tvrq::IDelegatesConfiguration> provider =
      tvrq::factory::createDelegateProvider();
  events.handOverDelegates(*provider);
  boost::shared_ptr<tvrq::meeting::MeetingClient> client = sdk->meetingClient();
  if (!client) return false;
  tvrq::meeting::MeetingClient::Parameters parameters;
  parameters.delegates = provider;
  parameters.resourcesPath = resourcesDir;
  parameters.advancedLogging = advancedLogging;
  return client->init(parameters);
}

// Runs on the thread whose session() call started the client. The proxy address is copied under
// the mutex and handed over after this method has released it.
void KVXApplication::onMeetingClientStarted(
    boost::shared_ptr<tvrq::meeting::MeetingClient> client) {
  std::string address;
  {
    Utils::LockGuard<Utils::RecursiveMutex> lock(mutex);
    if (appVersion && client) {
      if (boost::shared_ptr<tvrq::meeting::MeetingConfiguration> c = client->configuration())
        c->setAppVersion(Utils::AppVersion(appVersion->name().c_str(), appVersion->majorNumber(),
                                           appVersion->minorNumber(), appVersion->buildNumber()));
    }
    address = proxy;
  }
  handProxyToSdk(address);
  VXLOG(Log::EVT, "TVRQ MeetingClient service started");
}

// The exception ends in sessionImpl, which logs it; the caller of session() just gets null.
void KVXApplication::onMeetingClientFailed() {
  VXLOG(Log::EVT, "TVRQ MeetingClient service failed");
  throw std::runtime_error("TVRQ MeetingClient was failed");
}

} // namespace kvx
