#include "WebServiceProxy.h"
#include "Utils/ThreadAnnotations.h"

#include "ComponentCache.h"
#include "WebAPIv3Wrapper.h"
#include "WebAPIv4Wrapper.h"

#include "Log/Log.h"

#include <boost/asio/io_context.hpp>
#include <boost/bind/bind.hpp>

#include <rapidjson/document.h>

#include <cinttypes>

namespace tvrq {
namespace web {

// ---- strategy use ----

bool StrategyUse::enter() {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  if (!m_alive) return false;
  ++m_inside;
  return true;
}

void StrategyUse::leave() {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  if (--m_inside == 0) m_cond.notify_all();
}

void StrategyUse::end() {
  Utils::UniqueLock<Utils::Mutex> lock(m_mutex);
  m_alive = false;
  m_cond.wait(lock, [this]() VX_REQUIRES(m_mutex) { return m_inside == 0; });
}

bool StrategyUse::alive() {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  return m_alive;
}

// ---- what the wrappers read ----

ResponsePostHandler::~ResponsePostHandler() = default;

namespace wrappers {

namespace {

// A string member of the top-level object, or "" for anything else.
std::string stringMember(const rapidjson::Value& doc, const char* name) {
  if (!doc.IsObject()) return std::string();
  const auto it = doc.FindMember(name);
  if (it == doc.MemberEnd() || !it->value.IsString()) return std::string();
  return std::string(it->value.GetString(), it->value.GetStringLength());
}

} // namespace

bool isUnauthorized(const string_entity& answer) {
  if (answer.code == 401) return true;
  if (answer.code != 200) return false;
  // Every answer passes here: its code is read without building a document.
  return data_entity::retcode_of(answer.get_string()) == 3;
}

bool renewedTokens(const string_entity& answer, std::string& access, std::string& refresh) {
  data_entity d;
  d.copy_from(answer);
  if (!d.valid()) return false;
  const rapidjson::Value& doc = d.get_json();
  access = stringMember(doc, "access_token");
  refresh = stringMember(doc, "refresh_token");
  return !access.empty() && !refresh.empty();
}

bool tooOldWithTime(const string_entity& answer, uint32_t& serverTime) {
  if (answer.code != 200 || data_entity::retcode_of(answer.get_string()) != 12) return false;
  data_entity d;
  d.copy_from(answer);
  d.update();
  if (d.retcode != 12 || d.error != "request_is_too_old") return false;
  const rapidjson::Value& doc = d.get_json();
  if (!doc.IsObject()) return false;
  const auto it = doc.FindMember("_t");
  // A server time that is not a whole number of seconds in range counts
  // as absent: the rejection is then delivered as it is.
  if (it == doc.MemberEnd() || !it->value.IsUint()) return false;
  serverTime = it->value.GetUint();
  return true;
}

bool authorizationTokens(const string_entity& answer, std::string& access, std::string& refresh) {
  data_entity d;
  d.copy_from(answer);
  if (!d.valid()) return false;
  const rapidjson::Value& doc = d.get_json();
  if (!doc.IsObject()) return false;
  access = stringMember(doc, "access_token");
  refresh = stringMember(doc, "refresh_token");
  return true;
}

void logLine(const char* text) {
  VXLOG(Log::INF, "%s", text);
}

void logCorrection(int64_t seconds) {
  VXLOG(Log::WRN, "[webapi] Updated time correction to %" PRId64 " sec", seconds);
}

void deliver(const Callbacks& callbacks, const boost::shared_ptr<string_entity>& answer) {
  if (callbacks.onResult) callbacks.onResult(answer);
}

} // namespace wrappers

// ---- facade ----

namespace {
const char* const NotInitialized = "Services is not initialized, use 'init' method";

void warnUnless(bool ok, const char* text) {
  if (!ok) VXLOG(Log::WRN, "%s", text);
}

// The cache of a facade without a strategy.
Cache& fallbackCache() {
  static Cache cache;
  return cache;
}
} // namespace

} // namespace web

template <> boost::shared_ptr<web::ServicesAPI> Builder<web::ServicesAPI>::create() {
  boost::asio::io_context* io = SdkApp::instance()->getIOService();
  if (!io) {
    VXLOG(Log::WRN, "Web services need the SDK's I/O service: call InitAPI first");
    return boost::shared_ptr<web::ServicesAPI>();
  }
  boost::shared_ptr<web::ServicesProxy> proxy(new web::ServicesProxy(*io));
  proxy->declare();
  return proxy;
}

namespace web {

ServicesAPI_Private* ServicesAPI_Private::create(const Configuration& configuration,
                                                 boost::asio::io_context& io) {
  switch (configuration.version) {
  case 0:
    return new Servicesv3Adapter(configuration, io);
  case 1:
    return new Servicesv4Adapter(configuration, io);
  default:
    return nullptr;
  }
}

ServicesProxy::ServicesProxy(boost::asio::io_context& io) : ioContext(io) {}

ServicesProxy::~ServicesProxy() {
  release();
}

bool ServicesProxy::valid(const boost::function<void(bool)>& report, bool expected) const {
  const bool exists = strategy != nullptr;
  if (report) report(exists == expected);
  return exists;
}

bool ServicesProxy::ready() const {
  return valid([](bool ok) { warnUnless(ok, NotInitialized); }, true);
}

bool ServicesProxy::init(const Configuration& configuration) {
  if (valid([](bool ok) { warnUnless(ok, "Services is initialized already"); }, false))
    return false;
  strategy.reset(ServicesAPI_Private::create(configuration, ioContext));
  if (strategy) use = std::make_shared<StrategyUse>();
  return strategy != nullptr;
}

void ServicesProxy::release() {
  if (!strategy) return;
  // Answer handlers stop calling into the strategy before it goes.
  if (use) use->end();
  strategy.reset();
  use.reset();
}

void ServicesProxy::setProxyAddress(const std::string& address) {
  HTTPRequest::setProxy(address);
}

Cache& ServicesProxy::getCache() {
  if (!ready()) return fallbackCache();
  return strategy->getCache();
}

void ServicesProxy::onSdkTerminate() {
  release();
  SdkModule::onSdkTerminate();
}

void ServicesProxy::onDeclare(ModuleVersion* version) {
  LibWebServices_DeclareModule(version);
}

template <template <class, class> class W, class P, class M>
bool ServicesProxy::wrapped(M method, const P& params, Callbacks cb) {
  if (!ready()) return false;
  typedef boost::function<bool(const P&, Callbacks)> F;
  F call = boost::bind(method, strategy.get(), boost::placeholders::_1, boost::placeholders::_2);
  boost::shared_ptr<W<P, F>> wrapper(
      new W<P, F>(strategy.get(), std::move(call), params, std::move(cb), use));
  return wrapper->run();
}

#define VX_DIRECT(name, P)                                                                         \
  bool ServicesProxy::name(const P& params, Callbacks cb) {                                        \
    if (!ready()) return false;                                                                    \
    return strategy->name(params, std::move(cb));                                                  \
  }
#define VX_WRAPPED(name, P, W)                                                                     \
  bool ServicesProxy::name(const P& params, Callbacks cb) {                                        \
    return wrapped<W>(&ServicesAPI_Private::name, params, std::move(cb));                          \
  }

VX_DIRECT(upgrade, AccessTokenUpgradeParameters)
VX_WRAPPED(authorize, AuthorizationParameters, UpdateCache)
VX_WRAPPED(updateSubscription, UpdateSubscriptionParameters, UpdateAccessToken)
VX_WRAPPED(getSubscription, SubscriptionParameters, UpdateAccessToken)
VX_WRAPPED(getConference, ConferenceParameters, UpdateAccessToken)
VX_WRAPPED(getEquipment, EquipmentParameters, UpdateAccessToken)
VX_WRAPPED(getSharedConfig, SharedConfigParameters, UpdateAccessToken)
VX_WRAPPED(getRecording, RecordingParameters, UpdateAccessToken)
VX_WRAPPED(getShortUrl, ShortUrlParameters, UpdateAccessToken)
VX_WRAPPED(getWall, WallParameters, UpdateAccessToken)
VX_WRAPPED(getCustomerService, CustomerServiceParameters, UpdateAccessToken)
VX_WRAPPED(getUser, UserParameters, UpdateAccessToken)
VX_WRAPPED(getInvitationText, InvitationParameters, UpdateAccessToken)
VX_DIRECT(getSubscriptionsAvatar, SubscriptionsAvatarParameters)
VX_WRAPPED(getBroadcastResources, BroadcastParameters, UpdateAccessToken)
VX_WRAPPED(sendUserVote, VotingParameters, UpdateAccessToken)
VX_WRAPPED(bindPhoneNumber, PhoneNumberBindingParameters, UpdateTimeCorrection)
VX_WRAPPED(sendInvitation, SendInvitationParameters, UpdateAccessToken)
VX_DIRECT(getTimeZones, TimeZoneParameters)
VX_DIRECT(sendCredentials, SendCredentialsParameters)
VX_WRAPPED(searchPhoneNumber, SearchPhoneNumberParameters, UpdateTimeCorrection)
VX_WRAPPED(updateWall, UpdateWallParameters, UpdateAccessToken)
VX_WRAPPED(checkMeetingPassword, VerifyMeetingPassword, UpdateAccessToken)
VX_WRAPPED(lookupPhoneNumber, LookupPhoneNumberParameters, UpdateTimeCorrection)
VX_WRAPPED(getSoftphoneCountries, CountriesParameters, UpdateAccessToken)
VX_WRAPPED(getContacts, ContactsParameters, UpdateAccessToken)
VX_WRAPPED(getContactsVersion, ContactsParameters, UpdateAccessToken)
VX_WRAPPED(getBlockedContacts, ContactsParameters, UpdateAccessToken)
VX_WRAPPED(blockContact, BlockContactParameters, UpdateAccessToken)
VX_WRAPPED(blockNumber, BlockNumberParameters, UpdateAccessToken)
VX_WRAPPED(updateContactPhoneNumber, ContactPhoneNumberParameters, UpdateAccessToken)
VX_WRAPPED(getAvailableRates, RatesParameters, UpdateAccessToken)
VX_WRAPPED(getEnabledRates, RatesParameters, UpdateAccessToken)
VX_WRAPPED(getAdHocSubscription, GetAdHocSubscriptionParameters, UpdateAccessToken)
VX_WRAPPED(getAdHocReferences, GetAdHocRefParameters, UpdateAccessToken)
VX_WRAPPED(generateAdHocReferences, GenerateAdHocRefParameters, UpdateAccessToken)
VX_DIRECT(createPoll, PollParameters)

#undef VX_DIRECT
#undef VX_WRAPPED

bool ServicesProxy::getCountryCode(Callbacks cb) {
  if (!ready()) return false;
  return strategy->getCountryCode(std::move(cb));
}

} // namespace web

namespace web {

boost::shared_ptr<ServicesAPI> getServices() {
  return ComponentCache<ServicesAPI>::get();
}

} // namespace web
} // namespace tvrq
