/*
 * Lets scripts call the web services by method name. on_script_call looks the name up in a table,
 * the wrapper copies the request's "params" into a typed parameter struct, and start passes that
 * struct with a pair of callbacks to the services object. The immediate answer only tells whether
 * the call was taken. The result comes later: the callbacks post to the main thread, where the
 * request's own "response" and "token_changed" functions are called. GetIdentity and SetIdentity
 * differ, as they work directly on the token cache and start no request.
 */
#include "UI/handlers/WebAPIProxy.h"

#include "Log/Log.h"
#include "Mootline/Posting.h"
#include "SDK/SdkAPI.h"
#include "UIValue/TextConvert.h"
#include "UIValue/Value.h"

#include <cstring>
#include <exception>
#include <memory>
#include <thread>

using tvrq::web::Callbacks;
using tvrq::web::string_entity;

namespace {

// ---- the request object between the script call and the delivery ----

// The script's request object, held by the handler pair and the delivery
// tasks. Made on the GTK main thread; the last owner to let go off that
// thread hands the object back to it, so the script value is only ever
// released where the engine runs.
typedef std::shared_ptr<const sciter::value> Request;

Request holdRequest(const sciter::value& request) {
  // Remembered by value so that the deleter, which may run much later on another thread, can tell
  // whether it is back where the value was made.
  const std::thread::id owner = std::this_thread::get_id();
  return Request(new sciter::value(request), [owner](const sciter::value* v) {
    if (std::this_thread::get_id() == owner) {
      delete v;
      return;
    }
    std::shared_ptr<const sciter::value> back(v);
    // A loop that takes no more work drops the task where it is.
    os::post_to_main_thread([back] {});
  });
}

// The request's function `name`, or undefined.
sciter::value member(const Request& request, const char* name) {
  // A key holding something other than a function counts as absent, so the callers need one test
  // only.
  const sciter::value f = request->get_item(name);
  return f.is_function() ? f : sciter::value();
}

// Runs inside a task of the main loop, so an exception from the script is caught and logged here
// and does not travel up into the loop.
void invoke(const sciter::value& f, unsigned argc, const sciter::value* argv, const char* what) {
  try {
    f.call(argc, argv);
  } catch (const std::exception& e) {
    // The script's failure is its own; the proxy goes on.
    VXLOG(Log::WRN, "Web API %s callback failed: %s", what, e.what());
  }
}

void deliverResponse(const Request& request, const boost::shared_ptr<string_entity>& entity) {
  // Looked up first, so a request without a response function costs no conversion or parsing.
  const sciter::value response = member(request, "response");
  if (response.is_undefined()) return;
  // With one branch a temporary, the conditional yields a temporary string; binding it to the
  // const reference keeps it alive to the end of the function.
  const std::string& text = entity ? entity->get_string() : std::string();
  const std::u16string units = aux::utf2w(text.c_str());
  sciter::value argv[2];
  // The function receives a parsed value, not text: a body of {"a":1} arrives as an object with
  // the key a.
  argv[0] = sciter::parse_json_literal(units);
  // The second argument is the entity's code, or 0 when the call ended without an entity, so a
  // script can tell the two apart.
  argv[1] = sciter::value(entity ? static_cast<int>(entity->code) : 0);
  invoke(response, 2, argv, "response");
}

void deliverTokens(const Request& request, const std::string& access, const std::string& refresh) {
  const sciter::value tokenChanged = member(request, "token_changed");
  if (tokenChanged.is_undefined()) return;
  // Both tokens travel in one object under the same key names that scripts use in params, so the
  // object can be reused for the next request.
  sciter::value tokens = sciter::value::make_object();
  tokens.set_item("access_token", json::to_val(access));
  tokens.set_item("refresh_token", json::to_val(refresh));
  invoke(tokenChanged, 1, &tokens, "token_changed");
}

// ---- conversions of script values into parameter fields ----

// The simple text of a value in UTF-8; an absent value gives "".
std::string T(const sciter::value& v) {
  if (v.is_undefined()) return std::string();
  return aux::w2utf(v.to_string(sciter::ConvertSimple));
}
// An absent key thus ends as "", and the wrappers pass that on without checking for required
// fields.
std::string T(const sciter::value& params, const char* key) {
  return T(params.get_item(key));
}

// The integer content (an integer or a boolean); 0 without one.
int I(const sciter::value& params, const char* key) {
  const sciter::value v = params.get_item(key);
  int n = 0;
  // ValueIntData returns 0 for success, so a nonzero answer means that there is no integer content
  // and selects the fallback.
  return ValueIntData(&v, &n) == 0 ? n : 0;
}

// The default applies only when the key gives no integer content. With a default of true, an
// absent key stays true, while false or 0 gives false.
bool B(const sciter::value& params, const char* key, bool byDefault) {
  const sciter::value v = params.get_item(key);
  int n = 0;
  return ValueIntData(&v, &n) == 0 ? n != 0 : byDefault;
}

std::vector<std::string> L(const sciter::value& params, const char* key) {
  const sciter::value v = params.get_item(key);
  std::vector<std::string> out;
  // Anything but an array counts as an empty list; a single text is not wrapped into a list of
  // one.
  if (!v.is_array()) return out;
  // Elements keep their places: an undefined element becomes "" and is not skipped, so ["a",
  // undefined] gives two entries.
  for (size_t i = 0; i < v.length(); ++i)
    out.push_back(T(v.get_item(i)));
  return out;
}

// A template because the parameter structs are filled through their field names alone; a struct
// needs both fields reachable under these plain names.
template <class P> void tokens(P& p, const sciter::value& params) {
  p.access_token = T(params, "access_token");
  p.refresh_token = T(params, "refresh_token");
}

sciter::value paramsOf(const sciter::value& request) {
  return request.get_item("params");
}

} // namespace

// ---- the handler pair ----

Callbacks WebAPIProxy::createHandler(const sciter::value& request) {
  // Both callbacks share this one held copy, so the request's functions stay alive for as long as
  // the services keep either callback or a delivery is still queued.
  const Request held = holdRequest(request);
  Callbacks cb;
  // Nothing of the script is touched in the callback itself; it only posts, so the services may
  // call it from another thread. The task keeps its own share of the request and the entity.
  cb.onResult = [held](boost::shared_ptr<string_entity> entity) {
    const Request r = held;
    os::post_to_main_thread([r, entity] { deliverResponse(r, entity); });
  };
  cb.onTokenChanged = [held](const std::string& access, const std::string& refresh) {
    const Request r = held;
    // The two strings are captured by value, as the references are only good for the length of
    // this callback while the task runs later.
    os::post_to_main_thread([r, access, refresh] { deliverTokens(r, access, refresh); });
  };
  return cb;
}

// ---- dispatch ----

WebAPIProxy::~WebAPIProxy() {}

namespace {

// The single signature that lets all table entries be called alike: one script value in, the
// immediate answer out.
typedef sciter::value (WebAPIProxy::*Wrapper)(const sciter::value&);

// Ties the name a script uses to its wrapper. The two need not match: GetAdhocReferencesList runs
// UIGetAdhocRefList.
struct Method {
  const char* name;
  Wrapper wrapper;
};

// Each entry takes exactly one argument. For SetIdentity that argument is the identity object
// itself, while the others expect a request that holds "params" and the callback functions.
const Method kMethods[] = {
    {"Authorize", &WebAPIProxy::UIAuthorize},
    {"GetSubscription", &WebAPIProxy::UIGetSubscription},
    {"GetSharedConfig", &WebAPIProxy::UIGetSharedConfig},
    {"GetCountryCode", &WebAPIProxy::UIGetCountryCode},
    {"GetEquipment", &WebAPIProxy::UIGetEquipment},
    {"GetInvitationText", &WebAPIProxy::UIGetInvitationText},
    {"SearchPhoneNumber", &WebAPIProxy::UISearchPhoneNumber},
    {"LookupPhoneNumber", &WebAPIProxy::UILookupPhoneNumber},
    {"GetAvailableRates", &WebAPIProxy::UIGetAvailableRates},
    {"GetWall", &WebAPIProxy::UIGetWall},
    {"GetUser", &WebAPIProxy::UIGetUser},
    {"GetRecording", &WebAPIProxy::UIGetRecording},
    {"GetCustomerService", &WebAPIProxy::UIGetCustomerService},
    {"UpdateSubscription", &WebAPIProxy::UIUpdateSubscription},
    {"GetShortURL", &WebAPIProxy::UIGetShortURL},
    {"SetIdentity", &WebAPIProxy::UISetIdentity},
    {"PostVote", &WebAPIProxy::UIPostVote},
    {"BindPhoneNumber", &WebAPIProxy::UIBindPhoneNumber},
    {"SendInvitation", &WebAPIProxy::UISendInvitation},
    {"SendCredentials", &WebAPIProxy::UISendCredentials},
    {"CheckMeetingPassword", &WebAPIProxy::UICheckMeetingPassword},
    {"CreatePoll", &WebAPIProxy::UICreatePoll},
    {"GetSoftphoneCountries", &WebAPIProxy::UIGetSoftphoneCountries},
    {"GetEnabledRates", &WebAPIProxy::UIGetEnabledRates},
    {"CreateAdhocReference", &WebAPIProxy::UICreateAdhocReference},
    {"GetAdhocReferencesList", &WebAPIProxy::UIGetAdhocRefList},
    {"GetAdhocSubscription", &WebAPIProxy::UIGetAdhocSubscription},
    {"GetSubscriptionsAvatar", &WebAPIProxy::UIGetSubscriptionsAvatar},
};

} // namespace

bool WebAPIProxy::on_script_call(HELEMENT, const char* name, unsigned argc,
                                 const sciter::value* argv, sciter::value& result) {
  if (!name) return false;
  // Handled apart from the table because it takes no argument and so does not fit the Wrapper
  // signature.
  if (std::strcmp(name, "GetIdentity") == 0) {
    if (argc != 0) return false;
    result = UIGetIdentity();
    return true;
  }
  for (const Method& m : kMethods) {
    if (std::strcmp(name, m.name) != 0) continue;
    // A wrong count leaves the call unhandled and result untouched, even though the name is known.
    if (argc != 1) return false;
    // A copy of its own, so the wrapper does not depend on the caller's argv array.
    const sciter::value request = argv[0];
    result = (this->*m.wrapper)(request);
    return true;
  }
  return false;
}

// Asked for anew at each call and not stored, since the services may not be ready yet; callers
// must test for null.
boost::shared_ptr<tvrq::web::ServicesAPI> WebAPIProxy::services() const {
  return SdkAPI::instance()->services();
}

// The common end of the request wrappers: checks that the services are there, builds the callbacks
// and makes the call. A true answer promises nothing about the result, which comes through the
// response function.
template <class P, class M>
sciter::value WebAPIProxy::start(const char* method, const sciter::value& request, const P& params,
                                 M call) {
  const boost::shared_ptr<tvrq::web::ServicesAPI> facade = services();
  if (!facade) {
    VXLOG(Log::WRN, "Web API %s refused: the web services are not ready", method);
    // Refused before createHandler runs, so the script gets false at once and neither of its
    // functions is called for this request.
    return sciter::value(false);
  }
  return sciter::value(call(*facade, params, createHandler(request)));
}

// Relies on two names in the calling wrapper: request and the filled struct p, whose type decltype
// picks up. NAME serves the log only, while METHOD must be the services' own method name, which
// can differ, as with PostVote and sendUserVote.
#define VX_START(NAME, METHOD)                                                                     \
  start(NAME, request, p, [](tvrq::web::ServicesAPI& s, const decltype(p)& q, Callbacks cb) {      \
    return s.METHOD(q, cb);                                                                        \
  })

// ---- the wrappers ----

sciter::value WebAPIProxy::UIAuthorize(const sciter::value& request) {
  // A new login starts from an empty cache.
  if (const boost::shared_ptr<tvrq::web::ServicesAPI> facade = services())
    facade->getCache().reset();
  const sciter::value params = paramsOf(request);
  tvrq::web::AuthorizationParameters p;
  // The wrapper does not choose between the ways to log in: a script fills the fields for the one
  // it wants, and the others go along as empty text.
  p.code = T(params, "code");
  p.redirect_uri = T(params, "redirect_uri");
  p.login = T(params, "login");
  p.password = T(params, "password");
  p.refresh_token = T(params, "refresh_token");
  return VX_START("Authorize", authorize);
}

sciter::value WebAPIProxy::UIGetSubscription(const sciter::value& request) {
  const sciter::value params = paramsOf(request);
  tvrq::web::SubscriptionParameters p;
  tokens(p, params);
  p.login = T(params, "login");
  p.password = T(params, "password");
  p.meeting_id = T(params, "meeting_id");
  p.subscription_id = T(params, "subscription_id");
  p.access_code = T(params, "access_code");
  p.dialin_number = T(params, "dialin_number");
  // Caching is on unless the script passes false or 0, so a script that needs fresh data has to
  // say so.
  p.use_cache = B(params, "use_cache", true);
  return VX_START("GetSubscription", getSubscription);
}

sciter::value WebAPIProxy::UIGetSharedConfig(const sciter::value& request) {
  const sciter::value params = paramsOf(request);
  tvrq::web::SharedConfigParameters p;
  tokens(p, params);
  // A field of its own beside access_token and refresh_token, which tokens() has filled from their
  // own keys.
  p.token = T(params, "token");
  return VX_START("GetSharedConfig", getSharedConfig);
}

// Has no parameter struct, so VX_START, which needs p, does not fit; the readiness check of start
// is therefore repeated here. A change to one should be made in the other too.
sciter::value WebAPIProxy::UIGetCountryCode(const sciter::value& request) {
  const boost::shared_ptr<tvrq::web::ServicesAPI> facade = services();
  if (!facade) {
    VXLOG(Log::WRN, "Web API %s refused: the web services are not ready", "GetCountryCode");
    return sciter::value(false);
  }
  return sciter::value(facade->getCountryCode(createHandler(request)));
}

sciter::value WebAPIProxy::UIGetEquipment(const sciter::value& request) {
  const sciter::value params = paramsOf(request);
  tvrq::web::EquipmentParameters p;
  tokens(p, params);
  // The key is dial_in_number here but dialin_number in GetSubscription; a script that mixes them
  // up sends empty text without any error.
  p.dial_in_number = T(params, "dial_in_number");
  p.number_id = T(params, "number_id");
  return VX_START("GetEquipment", getEquipment);
}

sciter::value WebAPIProxy::UIGetInvitationText(const sciter::value& request) {
  const sciter::value params = paramsOf(request);
  tvrq::web::InvitationParameters p;
  p.meeting_url = T(params, "meeting_url");
  p.password = T(params, "password");
  p.subscription_id = T(params, "subscription_id");
  tokens(p, params);
  // Without a locale the field goes out empty; no default language is put in here.
  p.locale = T(params, "locale");
  return VX_START("GetInvitationText", getInvitationText);
}

sciter::value WebAPIProxy::UISearchPhoneNumber(const sciter::value& request) {
  const sciter::value params = paramsOf(request);
  tvrq::web::SearchPhoneNumberParameters p;
  p.phone_number = T(params, "phone_number");
  p.subscription_id = T(params, "subscription_id");
  tokens(p, params);
  return VX_START("SearchPhoneNumber", searchPhoneNumber);
}

// Carries an access code and no tokens, so a script needs no access_token for it.
sciter::value WebAPIProxy::UILookupPhoneNumber(const sciter::value& request) {
  const sciter::value params = paramsOf(request);
  tvrq::web::LookupPhoneNumberParameters p;
  p.access_code = T(params, "access_code");
  p.country_id = T(params, "country_id");
  p.phone_number = T(params, "phone_number");
  // An absent list excludes nothing, as L then gives an empty vector.
  p.exclude_fields = L(params, "exclude_fields");
  return VX_START("LookupPhoneNumber", lookupPhoneNumber);
}

sciter::value WebAPIProxy::UIGetAvailableRates(const sciter::value& request) {
  tvrq::web::RatesParameters p;
  // The tokens are the whole input, so params is passed straight through without a local.
  // UIGetEnabledRates fills the same struct and differs only in the method called.
  tokens(p, paramsOf(request));
  return VX_START("GetAvailableRates", getAvailableRates);
}

sciter::value WebAPIProxy::UIGetWall(const sciter::value& request) {
  const sciter::value params = paramsOf(request);
  tvrq::web::WallParameters p;
  p.subscription_id = T(params, "subscription_id");
  tokens(p, params);
  // Passed on as text without being checked against a set of allowed values.
  p.restriction = T(params, "restriction");
  return VX_START("GetWall", getWall);
}

sciter::value WebAPIProxy::UIGetUser(const sciter::value& request) {
  tvrq::web::UserParameters p;
  tokens(p, paramsOf(request));
  return VX_START("GetUser", getUser);
}

sciter::value WebAPIProxy::UIGetRecording(const sciter::value& request) {
  const sciter::value params = paramsOf(request);
  tvrq::web::RecordingParameters p;
  tokens(p, params);
  p.subscription_id = T(params, "subscription_id");
  p.reference_id = T(params, "reference_id");
  return VX_START("GetRecording", getRecording);
}

sciter::value WebAPIProxy::UIGetCustomerService(const sciter::value& request) {
  const sciter::value params = paramsOf(request);
  tvrq::web::CustomerServiceParameters p;
  tokens(p, params);
  p.subscription_id = T(params, "subscription_id");
  return VX_START("GetCustomerService", getCustomerService);
}

sciter::value WebAPIProxy::UIUpdateSubscription(const sciter::value& request) {
  const sciter::value params = paramsOf(request);
  tvrq::web::UpdateSubscriptionParameters p;
  tokens(p, params);
  // The id comes from params while the change sits beside params in the request, so a script sends
  // both: the first says which subscription, the second what to alter.
  p.subscription_id = T(params, "subscription_id");
  // The change is the request's own member, sent as its JSON text.
  p.body = aux::w2utf(request.get_item("body").to_string(sciter::ConvertJsonLiteral));
  return VX_START("UpdateSubscription", updateSubscription);
}

sciter::value WebAPIProxy::UIGetShortURL(const sciter::value& request) {
  const sciter::value params = paramsOf(request);
  tvrq::web::ShortUrlParameters p;
  tokens(p, params);
  p.subscription_id = T(params, "subscription_id");
  p.full_url = T(params, "full_url");
  // The script name ends in URL and the services' method in Url; the macro needs the latter
  // spelling to compile.
  return VX_START("GetShortURL", getShortUrl);
}

// Gives undefined both when the services are not ready and when the cache is empty, so a script
// can use one test for "no identity".
sciter::value WebAPIProxy::UIGetIdentity() {
  const boost::shared_ptr<tvrq::web::ServicesAPI> facade = services();
  sciter::value result;
  if (!facade) return result;
  for (const auto& entry : facade->getCache().get()) {
    // The object is made on the first entry only; making it earlier would turn an empty cache into
    // an empty object and break that test.
    if (result.is_undefined()) result = sciter::value::make_object();
    result.set_item(json::to_val(entry.first), json::to_val(entry.second));
  }
  return result;
}

sciter::value WebAPIProxy::UISetIdentity(const sciter::value& identity) {
  const boost::shared_ptr<tvrq::web::ServicesAPI> facade = services();
  if (!facade) return sciter::value();
  std::map<std::string, std::string> entries;
  // Only these two keys are taken over; other members of the identity object are ignored.
  for (const char* key : {"access_token", "refresh_token"}) {
    const std::string v = T(identity, key);
    // An empty token is left out, so UIGetIdentity later shows no key for it at all.
    if (!v.empty()) entries[key] = v;
  }
  tvrq::web::Cache& cache = facade->getCache();
  // Cleared before setting, so nothing of an earlier identity stays behind: passing only
  // access_token drops an old refresh_token. An object with neither key leaves the cache empty,
  // which amounts to forgetting the identity.
  cache.reset();
  cache.set(entries);
  return sciter::value();
}

sciter::value WebAPIProxy::UIPostVote(const sciter::value& request) {
  const sciter::value params = paramsOf(request);
  tvrq::web::VotingParameters p;
  tokens(p, params);
  // A score that is absent or given as text reads as 0 and is still sent.
  p.score = static_cast<uint32_t>(I(params, "score"));
  return VX_START("PostVote", sendUserVote);
}

sciter::value WebAPIProxy::UIBindPhoneNumber(const sciter::value& request) {
  const sciter::value params = paramsOf(request);
  tvrq::web::PhoneNumberBindingParameters p;
  // An absent ttl goes out as 0; no default lifetime is put in here.
  p.ttl = I(params, "ttl");
  p.guid = T(params, "guid");
  p.subscription_id = T(params, "subscription_id");
  tokens(p, params);
  return VX_START("BindPhoneNumber", bindPhoneNumber);
}

sciter::value WebAPIProxy::UISendInvitation(const sciter::value& request) {
  const sciter::value params = paramsOf(request);
  tvrq::web::SendInvitationParameters p;
  p.subscription_id = T(params, "subscription_id");
  // The call's own token field is the one its request carries.
  p.access_token = T(params, "access_token");
  // Set under its base class name, which is why this wrapper fills the two tokens by hand and does
  // not call tokens().
  p.tvrq::web::AccessTokenCache::refresh_token = T(params, "refresh_token");
  p.date_time_utc = static_cast<uint32_t>(I(params, "date_time_utc"));
  p.duration = static_cast<uint32_t>(I(params, "duration"));
  p.emails = T(params, "emails");
  // The field is a number, so the flag is mapped by hand: true gives 1, false or an absent key
  // gives 0.
  p.ics = B(params, "ics", false) ? 1 : 0;
  p.notes = T(params, "notes");
  p.subject = T(params, "subject");
  p.timezoneid = static_cast<uint32_t>(I(params, "timezoneid"));
  return VX_START("SendInvitation", sendInvitation);
}

sciter::value WebAPIProxy::UISendCredentials(const sciter::value& request) {
  tvrq::web::SendCredentialsParameters p;
  // Here params is the address text itself and not an object with keys; if it is absent, an empty
  // address is sent.
  p.email = T(paramsOf(request));
  return VX_START("SendCredentials", sendCredentials);
}

// The meeting is named by its address and resource, and no tokens are passed along.
sciter::value WebAPIProxy::UICheckMeetingPassword(const sciter::value& request) {
  const sciter::value params = paramsOf(request);
  tvrq::web::VerifyMeetingPassword p;
  p.meeting_url = T(params, "meeting_url");
  p.resource = T(params, "resource");
  p.password = T(params, "password");
  return VX_START("CheckMeetingPassword", checkMeetingPassword);
}

// The flags are independent and default to false, so a script names only the problems it has.
// Without "positive" the thumb becomes 1, the same as an explicit false.
sciter::value WebAPIProxy::UICreatePoll(const sciter::value& request) {
  const sciter::value params = paramsOf(request);
  tvrq::web::PollParameters p;
  p.conference_id = T(params, "conference_id");
  p.call_id = T(params, "call_id");
  // 0 is a thumb up.
  p.thumb = B(params, "positive", false) ? 0 : 1;
  // Spelled so in the script interface.
  p.missing_features = T(params, "missing_feautures");
  p.additional_comments = T(params, "additional_comments");
  // Each issue is read through B, so 1 and true mean the same, and an absent key means that the
  // problem was not reported.
  p.issue_audio_not_hear_me = B(params, "issue_audio_not_hear_me", false);
  p.issue_audio_not_hear_others = B(params, "issue_audio_not_hear_others", false);
  p.issue_audio_poor_quality = B(params, "issue_audio_poor_quality", false);
  p.issue_video_not_see_me = B(params, "issue_video_not_see_me", false);
  p.issue_video_not_see_others = B(params, "issue_video_not_see_others", false);
  p.issue_video_poor_quality = B(params, "issue_video_poor_quality", false);
  return VX_START("CreatePoll", createPoll);
}

sciter::value WebAPIProxy::UIGetSoftphoneCountries(const sciter::value& request) {
  const sciter::value params = paramsOf(request);
  tvrq::web::CountriesParameters p;
  p.subscription_id = T(params, "subscription_id");
  tokens(p, params);
  return VX_START("GetSoftphoneCountries", getSoftphoneCountries);
}

sciter::value WebAPIProxy::UIGetEnabledRates(const sciter::value& request) {
  tvrq::web::RatesParameters p;
  tokens(p, paramsOf(request));
  // Same input as UIGetAvailableRates; only the services' method differs, so a new field in
  // RatesParameters has to be filled in both places.
  return VX_START("GetEnabledRates", getEnabledRates);
}

sciter::value WebAPIProxy::UICreateAdhocReference(const sciter::value& request) {
  tvrq::web::GenerateAdHocRefParameters p;
  tokens(p, paramsOf(request));
  // Scripts say "CreateAdhocReference" where the services say generateAdHocReferences; the text in
  // quotes is what appears in the log.
  return VX_START("CreateAdhocReference", generateAdHocReferences);
}

sciter::value WebAPIProxy::UIGetAdhocRefList(const sciter::value& request) {
  tvrq::web::GetAdHocRefParameters p;
  tokens(p, paramsOf(request));
  // Only the tokens go out, with no subscription id, unlike the call below.
  return VX_START("GetAdhocReferencesList", getAdHocReferences);
}

sciter::value WebAPIProxy::UIGetAdhocSubscription(const sciter::value& request) {
  const sciter::value params = paramsOf(request);
  tvrq::web::GetAdHocSubscriptionParameters p;
  tokens(p, params);
  p.subscription_id = T(params, "subscription_id");
  return VX_START("GetAdhocSubscription", getAdHocSubscription);
}

sciter::value WebAPIProxy::UIGetSubscriptionsAvatar(const sciter::value& request) {
  tvrq::web::SubscriptionsAvatarParameters p;
  // Read from the key "ids" and sent without tokens. If that is not an array the list is empty,
  // and the call is made all the same.
  p.subscription_ids = L(paramsOf(request), "ids");
  return VX_START("GetSubscriptionsAvatar", getSubscriptionsAvatar);
}
