/*
 * Turns each web-service operation into one HTTP request under the version 4 path, and fits that
 * client to the generic service interface. A call arrives at the adapter as a parameter struct,
 * usually passes through a CacheGuard over the shared cache, and is routed to one client method by
 * which fields are filled in. The client method builds a request with make(), adds authorization,
 * fields, a JSON body or a signature as the operation needs, and gives it to send() with the
 * callbacks. Where an input check fails, the method returns false before send(), and the callbacks
 * are not called from here.
 */
#include "WebAPIv4Wrapper.h"

#include "SHA256.h"
#include "UrlEncode.h"
#include "WebAPICommon.h"

#include "Log/Log.h"

#include <cinttypes>

namespace tvrq {
namespace web {

using namespace rest;

namespace {

// Ends with a slash, so the paths given to make() must start without one.
const char* const V4 = "api/v4/";

// Takes 64 bits so that plain int filters and the phone number id in updateContactPhoneNumber can
// share one conversion; an int widens without loss and keeps its sign.
std::string dec(int64_t v) {
  return std::to_string(v);
}

// An empty string counts as not given, so the parameter is left out entirely. A caller that has to
// send an empty value must assign to the map itself, as getSubscriptionByDialinNumber does with
// access_code.
void putIfGiven(std::map<std::string, std::string>& m, const char* name, const std::string& v) {
  if (!v.empty()) m[name] = v;
}

} // namespace

// ---- client ----

APIv4Wrapper::APIv4Wrapper(const Configuration& configuration, boost::asio::io_context& io,
                           CurrentTime& t)
    : ResultBuilder(configuration, io, t) {}

// Running shutdown() in this body, not leaving it to the base destructor, matters because this
// class's part of the object is still whole at this point.
APIv4Wrapper::~APIv4Wrapper() {
  // Before this object's destruction reaches its bases: no request may
  // call into it meanwhile.
  shutdown();
}

// The address is plain concatenation, so baseUrl has to end with a slash: the path "wall" becomes
// baseUrl followed by "api/v4/wall". A null method leaves whatever method a new Params starts
// with, which is how the reading calls use it. Variable parts of the path must be prepared by the
// caller, since nothing is encoded here.
APIv4Wrapper::Params APIv4Wrapper::make(const std::string& path, const char* method) const {
  Params p;
  p.url = baseUrl + V4 + path;
  if (method) p.method = method;
  return p;
}

// Sets the authorization even when the token is empty. A call for which the token is optional has
// to test it first, as getInvitationTextByMeetingUrl does.
void APIv4Wrapper::bearer(Params& p, const std::string& access_token) {
  p.auth = "bearer";
  p.token = access_token;
}

// Replaces the whole body and leaves the parameters alone, so a request may carry both, as
// blockContact does with its subscription_id. The text is sent as given: strings placed in it must
// already have gone through jsonString.
void APIv4Wrapper::json(Params& p, std::string body) {
  p.headers["Content-Type"] = "application/json";
  p.body = std::move(body);
}

// Puts the client's own credentials among the fields. The four token grants below call it first
// and then add the grant_type that tells the grants apart.
void APIv4Wrapper::grant(Params& p) const {
  p.parameters["client_id"] = clientId;
  p.parameters["client_secret"] = clientSecret;
}

// Hashes prefix, client id, time stamp, client secret and suffix, joined without separators. With
// prefix "ab", id "c", stamp 100, secret "s" and suffix "9" the hashed text is "abc100s9". The
// secret goes only into the hash, while the id and the stamp are also sent in the clear so that
// the receiver can rebuild the same text. Nothing is read from p, so this may run before or after
// the other fields are set, but a value that must be covered has to be passed in.
void APIv4Wrapper::sign(Params& p, const std::string& prefix, const std::string& suffix) const {
  // A signed 64-bit number needs at most 20 characters and a terminator, so 32 is enough.
  char t[32];
  // The stamp is the sum of localTime() and time.get(), for example 1000 and 5 give "1005". It is
  // formatted once and used for both _t and sig; computing it twice could give two different
  // values and a signature that does not match.
  snprintf(t, sizeof t, "%" PRId64, localTime() + time.get());
  p.parameters["client_id"] = clientId;
  p.parameters["_t"] = t;
  p.parameters["sig"] = sha256(prefix + clientId + t + clientSecret + suffix);
}

// Token grants: form fields, no authorization.

bool APIv4Wrapper::authorizeByPassword(const std::string& username, const std::string& password,
                                       Callbacks cb) {
  // Neither value is checked for being empty here; the adapter's authorize() picks this grant only
  // when both are filled in.
  Params p = make("token", "post");
  grant(p);
  p.parameters["grant_type"] = "password";
  p.parameters["password"] = password;
  p.parameters["username"] = username;
  return send(p, std::move(cb));
}

bool APIv4Wrapper::authorizeByCodeScheme(const std::string& redirect_uri, const std::string& code,
                                         Callbacks cb) {
  Params p = make("token", "post");
  grant(p);
  p.parameters["code"] = code;
  p.parameters["grant_type"] = "authorization_code";
  p.parameters["redirect_uri"] = redirect_uri;
  return send(p, std::move(cb));
}

bool APIv4Wrapper::refreshAccessToken(const std::string& refresh_token, Callbacks cb) {
  VXLOG(Log::INF, "[webapi] refreshAccessToken with refresh_token=***");
  Params p = make("token", "post");
  grant(p);
  p.parameters["grant_type"] = "refresh_token";
  p.parameters["refresh_token"] = refresh_token;
  return send(p, std::move(cb));
}

// Trades a version 3 token for a version 4 one. The old token travels as the form field
// ws_access_token and not as a bearer token, because at this point the client is still identified
// by grant().
bool APIv4Wrapper::upgradeAccessToken(const std::string& token_v3, Callbacks cb) {
  VXLOG(Log::INF, "[webapi] upgradeAccessToken with token_v3=***");
  Params p = make("token", "post");
  grant(p);
  p.parameters["grant_type"] = "upgrade_token";
  p.parameters["ws_access_token"] = token_v3;
  return send(p, std::move(cb));
}

// Reference data.

bool APIv4Wrapper::getCountryCode(Callbacks cb) {
  // No authorization and no parameters: the path is the whole request.
  return send(make("country_code"), std::move(cb));
}

bool APIv4Wrapper::getCustomerService(Callbacks cb) {
  return send(make("customer_services"), std::move(cb));
}

bool APIv4Wrapper::getTimeZones(unsigned zone_id, Callbacks cb) {
  // Zero means no particular zone and asks for the whole list; 7 asks for "time_zones/7". The
  // unsigned type rules out negative ids.
  return send(make(zone_id ? "time_zones/" + std::to_string(zone_id) : "time_zones"),
              std::move(cb));
}

// The token is part of the path, so an empty one would leave "shared_configs/" with nothing to
// look up; it is refused instead. The check flag is sent only when true, so false and absent look
// the same to the server.
bool APIv4Wrapper::getSharedConfig(const std::string& token, bool check, Callbacks cb) {
  if (token.empty()) {
    warnRequired("token");
    return false;
  }
  Params p = make("shared_configs/" + pathSegment(token));
  if (check) p.parameters["check"] = "true";
  return send(p, std::move(cb));
}

bool APIv4Wrapper::getEquipment(Callbacks cb) {
  return send(make("equipment/"), std::move(cb));
}

// Despite its name, the argument is placed under phone_numbers/, and the adapter fills it from
// number_id: it identifies a phone number whose equipment is wanted.
bool APIv4Wrapper::getEquipmentById(const std::string& equipment_id, Callbacks cb) {
  if (equipment_id.empty()) {
    warnRequired("equipment_id");
    return false;
  }
  return send(make("phone_numbers/" + pathSegment(equipment_id) + "/equipment"), std::move(cb));
}

bool APIv4Wrapper::getEquipmentByPhoneNumber(const std::string& phone_number, Callbacks cb) {
  // Without this test an empty number would produce "equipment/", exactly the path of
  // getEquipment(), and the caller would get the general answer in place of an error.
  if (phone_number.empty()) {
    warnRequired("phone_number");
    return false;
  }
  return send(make("equipment/" + pathSegment(phone_number)), std::move(cb));
}

// Subscription and account.

bool APIv4Wrapper::getSubscription(const std::string& access_token, Callbacks cb) {
  // No id is sent: the bearer token alone decides whose subscription is returned. The other paths
  // that begin with the singular "subscription" and carry a token work the same way, while
  // "subscriptions/" is followed by an explicit id.
  Params p = make("subscription");
  bearer(p, access_token);
  return send(p, std::move(cb));
}

bool APIv4Wrapper::getSubscriptionByMeetingUrl(const std::string& meeting_url, Callbacks cb) {
  if (meeting_url.empty()) {
    warnRequired("meeting_url");
    return false;
  }
  // The URL has to stay one part of the path between two fixed ones, so it is encoded here. The
  // wall, password and invitation calls take a different route: they insert the URL unchanged
  // after isSafeMeetingUrl has accepted it.
  return send(make("meeting_url/" + url_encode(meeting_url) + "/subscription"), std::move(cb));
}

// The first argument is ignored, so this lookup sends no authorization; the dial-in number and its
// access code identify the subscription. The access code is sent even when empty.
bool APIv4Wrapper::getSubscriptionByDialinNumber(const std::string&,
                                                 const std::string& dialin_number,
                                                 const std::string& access_code, Callbacks cb) {
  // Logged before the check, so a refused call leaves this line as well as the warning. The access
  // code is masked; keep that for any secret added to a log line.
  VXLOG(Log::INF, "[webapi] getSubscriptionByDialinNumber with dialin_number=%s, access_code=***",
        dialin_number.c_str());
  if (dialin_number.empty()) {
    warnRequired("dialin_number");
    return false;
  }
  Params p = make("dial_in_number/" + pathSegment(dialin_number) + "/subscription");
  p.parameters["access_code"] = access_code;
  return send(p, std::move(cb));
}

// The body is passed on as ready-made JSON and is not examined. With the patch method, the same
// path that getSubscription reads is used to change it.
bool APIv4Wrapper::updateSubscription(const std::string& access_token, const std::string& body,
                                      Callbacks cb) {
  Params p = make("subscription", "patch");
  bearer(p, access_token);
  json(p, body);
  return send(p, std::move(cb));
}

bool APIv4Wrapper::getAvailableRates(const std::string& access_token, Callbacks cb) {
  VXLOG(Log::INF, "[webapi] getAvailableRates with access_token=***");
  Params p = make("subscription/rates");
  bearer(p, access_token);
  return send(p, std::move(cb));
}

bool APIv4Wrapper::getEnabledRates(const std::string& access_token, Callbacks cb) {
  VXLOG(Log::INF, "[webapi] getEnabledRates with access_token=***");
  Params p = make("subscription/rates/enabled");
  bearer(p, access_token);
  return send(p, std::move(cb));
}

// The only rates or ad hoc call here that names its subscription in the path; the others let the
// token choose it.
bool APIv4Wrapper::getAdHocSubscription(const std::string& access_token,
                                        const std::string& subscription_id, Callbacks cb) {
  VXLOG(Log::INF, "[webapi] getAdHocSubscription with access_token=*** and subscription_id=%s",
        subscription_id.c_str());
  Params p = make("subscriptions/" + pathSegment(subscription_id));
  bearer(p, access_token);
  return send(p, std::move(cb));
}

bool APIv4Wrapper::getAdHocReferences(const std::string& access_token, Callbacks cb) {
  VXLOG(Log::INF, "[webapi] getAdHocReferences with access_token=***");
  Params p = make("subscription/ad_hoc_references");
  bearer(p, access_token);
  return send(p, std::move(cb));
}

// Shares its path with getAdHocReferences and differs only in the post method, which makes the
// call create references and not list them. No body is sent.
bool APIv4Wrapper::generateAdHocReferences(const std::string& access_token, Callbacks cb) {
  VXLOG(Log::INF, "[webapi] postAdHocReferences with access_token=***");
  Params p = make("subscription/ad_hoc_references", "post");
  bearer(p, access_token);
  return send(p, std::move(cb));
}

bool APIv4Wrapper::sendCredentials(const std::string& email, Callbacks cb) {
  VXLOG(Log::INF, "[webapi] sendCredentials with email=%s", email.c_str());
  // Unlike the other required inputs, an empty address is refused without a warning; only the log
  // line above shows that the call was made.
  if (email.empty()) return false;
  Params p = make("subscription/send_credentials", "post");
  p.parameters["email"] = email;
  return send(p, std::move(cb));
}

// Accepts either list or both. Two ids "1" and "2" without URLs give the body {
// "subscription_ids": ["1","2"]}. When both lists are empty the body is {} and the request is
// still sent.
bool APIv4Wrapper::getSubscriptionsAvatar(const std::vector<std::string>& meeting_urls,
                                          const std::vector<std::string>& subscription_ids,
                                          Callbacks cb) {
  // Writes a JSON array: the comma goes before each element but the first, so one element gets
  // none and an empty vector would give []. Each element passes through jsonString, so characters
  // special to JSON cannot break the array.
  auto list = [](const std::vector<std::string>& v) {
    std::string out = "[";
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out += ',';
      out += jsonString(v[i]);
    }
    return out + "]";
  };
  std::string body = "{";
  if (!subscription_ids.empty()) body += " \"subscription_ids\": " + list(subscription_ids);
  // The comma belongs between the two members, so it is written only when both are present;
  // otherwise it would leave a dangling comma, which JSON does not allow.
  if (!subscription_ids.empty() && !meeting_urls.empty()) body += ",";
  if (!meeting_urls.empty()) body += " \"meeting_urls\": " + list(meeting_urls);
  body += "}";
  Params p = make("subscriptions/avatars", "post");
  json(p, body);
  return send(p, std::move(cb));
}

// Sends the token as an ordinary parameter, not through bearer(); getConferenceList does the same.
// Keep this in mind when changing how tokens are attached, since a change in bearer() does not
// reach these two.
bool APIv4Wrapper::getUser(const std::string& access_token, Callbacks cb) {
  Params p = make("user");
  p.parameters["access_token"] = access_token;
  return send(p, std::move(cb));
}

// Meetings, conferences, recordings and broadcasts.

bool APIv4Wrapper::getConference(const std::string& access_token, const std::string& conference_id,
                                 Callbacks cb) {
  // An empty id would give "conferences/", the path of getConferenceList, so a request for one
  // conference would turn into a request for the list.
  if (conference_id.empty()) {
    warnRequired("conference_id");
    return false;
  }
  Params p = make("conferences/" + pathSegment(conference_id));
  bearer(p, access_token);
  return send(p, std::move(cb));
}

// The limit and offset are sent even when zero, unlike the optional numbers in sendInvitation. The
// has_recordings filter is fixed, so callers cannot ask for the unfiltered list through this
// method.
bool APIv4Wrapper::getConferenceList(const std::string& access_token, unsigned offset,
                                     unsigned limit, Callbacks cb) {
  Params p = make("conferences/");
  p.parameters["access_token"] = access_token;
  p.parameters["has_recordings"] = "1";
  p.parameters["limit"] = std::to_string(limit);
  p.parameters["offset"] = std::to_string(offset);
  return send(p, std::move(cb));
}

bool APIv4Wrapper::getRecording(const std::string& access_token, const std::string& reference_id,
                                Callbacks cb) {
  // As with conferences, an empty id would leave the path without the part that names the
  // recording.
  if (reference_id.empty()) {
    warnRequired("reference_id");
    return false;
  }
  Params p = make("recordings/" + pathSegment(reference_id));
  bearer(p, access_token);
  return send(p, std::move(cb));
}

// Each filter is sent only if it is set, whatever its value: an offset set to 0 goes out as "0",
// while an unset one leaves the parameter out. A description that is set but empty is sent as
// well, which putIfGiven would have dropped.
bool APIv4Wrapper::getBroadcastResources(const std::string& access_token,
                                         toolkit::opt_value<int> limit,
                                         toolkit::opt_value<int> offset,
                                         toolkit::opt_value<BroadcastResourceType> type,
                                         toolkit::opt_value<BroadcastResourceOrderByType> order_by,
                                         toolkit::opt_value<BroadcastResourceOrderType> order,
                                         toolkit::opt_value<std::string> description,
                                         toolkit::opt_value<int> start_time,
                                         toolkit::opt_value<int> end_time, Callbacks cb) {
  Params p = make("broadcast_resources/");
  bearer(p, access_token);
  auto& m = p.parameters;
  if (limit.is_set()) m["limit"] = dec(limit.get());
  if (offset.is_set()) m["offset"] = dec(offset.get());
  // The enum values go through requestText, which keeps the words of the protocol apart from the
  // numeric values of the enums.
  if (type.is_set()) m["type"] = requestText(type.get());
  if (order_by.is_set()) m["order_by"] = requestText(order_by.get());
  if (order.is_set()) m["order"] = requestText(order.get());
  if (description.is_set()) m["description"] = description.get();
  if (start_time.is_set()) m["start_time"] = dec(start_time.get());
  if (end_time.is_set()) m["end_time"] = dec(end_time.get());
  return send(p, std::move(cb));
}

// The conference and the call are both named in the path, and the poll itself travels as JSON
// built by pollBody. No token or signature is attached.
bool APIv4Wrapper::createPoll(const PollParameters& poll, Callbacks cb) {
  VXLOG(Log::INF, "[webapi] createPoll with conference_id=%s, call_id=%s",
        poll.conference_id.c_str(), poll.call_id.c_str());
  Params p = make("conferences/" + pathSegment(poll.conference_id) + "/calls/" +
                      pathSegment(poll.call_id) + "/user_polls",
                  "post");
  json(p, pollBody(poll));
  return send(p, std::move(cb));
}

// The first argument is ignored and no authorization is sent. Everything else is optional: a score
// of 0 counts as not given, just as an empty string does, so a real vote of zero cannot be
// expressed here.
bool APIv4Wrapper::sendUserVote(const std::string&, unsigned score, const std::string& poll_type,
                                const std::string& role, const std::string& email,
                                const std::string& conference_id, const std::string& os,
                                const std::string& browser_type, const std::string& audio_type,
                                const std::string& app_version, const std::string& user_action,
                                const std::string& comment, Callbacks cb) {
  Params p = make("votes");
  auto& m = p.parameters;
  if (score) m["score"] = std::to_string(score);
  putIfGiven(m, "poll_type", poll_type);
  putIfGiven(m, "role", role);
  putIfGiven(m, "email", email);
  putIfGiven(m, "conference_id", conference_id);
  putIfGiven(m, "os", os);
  putIfGiven(m, "browser_type", browser_type);
  putIfGiven(m, "audio_type", audio_type);
  putIfGiven(m, "app_version", app_version);
  putIfGiven(m, "user_action", user_action);
  putIfGiven(m, "comment", comment);
  return send(p, std::move(cb));
}

// Walls and meeting passwords.

bool APIv4Wrapper::getWall(const std::string& access_token, const std::string& password,
                           Callbacks cb) {
  Params p = make("wall");
  bearer(p, access_token);
  // Only the SHA-256 hash of the password is sent, never the password itself. An empty password
  // means the wall is asked for without one, so the parameter is left out; sending a hash of
  // nothing would look like a wrong password. The other two wall lookups follow the same rule.
  if (!password.empty()) p.parameters["resource_signature"] = sha256(password);
  return send(p, std::move(cb));
}

// Sends no bearer token, so the meeting URL and the optional password hash are all the server has
// to go on.
bool APIv4Wrapper::getWallByMeetingUrl(const std::string& meeting_url, const std::string& password,
                                       Callbacks cb) {
  // The URL is put into the path unencoded, so isSafeMeetingUrl has to accept it first. A missing
  // URL and a refused one give the same warning.
  if (meeting_url.empty() || !isSafeMeetingUrl(meeting_url)) {
    warnRequired("meeting_url");
    return false;
  }
  Params p = make("meeting_url/" + meeting_url + "/wall/");
  if (!password.empty()) p.parameters["resource_signature"] = sha256(password);
  return send(p, std::move(cb));
}

// Also works without a token, as the lookup by URL does, but the id goes through pathSegment and
// needs no URL test.
bool APIv4Wrapper::getWallBySubscriptionId(const std::string& subscription_id,
                                           const std::string& password, Callbacks cb) {
  if (subscription_id.empty()) {
    warnRequired("subscription_id");
    return false;
  }
  Params p = make("subscriptions/" + pathSegment(subscription_id) + "/wall/");
  if (!password.empty()) p.parameters["resource_signature"] = sha256(password);
  return send(p, std::move(cb));
}

// Uses the same "wall" path as getWall, so the token decides which wall changes. The body must
// already be JSON.
bool APIv4Wrapper::updateWall(const std::string& access_token, const std::string& body,
                              Callbacks cb) {
  VXLOG(Log::INF, "[webapi] updateWall with access_token=***");
  Params p = make("wall", "patch");
  bearer(p, access_token);
  json(p, body);
  return send(p, std::move(cb));
}

// The first argument is ignored: knowing the password is what is being tested, so no token is
// sent.
bool APIv4Wrapper::checkResourcePassword(const std::string&, const std::string& meeting_url,
                                         const std::string& resource, const std::string& password,
                                         Callbacks cb) {
  VXLOG(Log::INF, "[webapi] checkResourcePassword with meeting_url=%s, resource=%s, password=***",
        meeting_url.c_str(), resource.c_str());
  if (!isSafeMeetingUrl(meeting_url)) {
    warnRequired("meeting_url");
    return false;
  }
  Params p = make("meeting_url/" + meeting_url + "/check_password", "post");
  p.parameters["resource"] = resource;
  // Sent even for an empty password, unlike in the wall lookups: checking the password is the
  // purpose of the call, so the server needs a value to compare.
  p.parameters["resource_signature"] = sha256(password);
  return send(p, std::move(cb));
}

// Invitations and short links.

bool APIv4Wrapper::getShortUrl(const std::string& url, const std::string& access_token,
                               Callbacks cb) {
  Params p = make("short_urls", "post");
  bearer(p, access_token);
  p.parameters["url"] = url;
  return send(p, std::move(cb));
}

// Takes the invitation for the token's own subscription. An empty locale is left out, so the
// choice of language falls to the server.
bool APIv4Wrapper::getInvitationText(const std::string& access_token, const std::string& locale,
                                     Callbacks cb) {
  Params p = make("invites/email_template");
  bearer(p, access_token);
  putIfGiven(p.parameters, "locale", locale);
  return send(p, std::move(cb));
}

bool APIv4Wrapper::getInvitationTextByMeetingUrl(const std::string& access_token,
                                                 const std::string& meeting_url,
                                                 const std::string& locale,
                                                 const std::string& password, Callbacks cb) {
  if (meeting_url.empty() || !isSafeMeetingUrl(meeting_url)) {
    warnRequired("meeting_url");
    return false;
  }
  Params p = make("meeting_url/" + meeting_url + "/invites/email_template");
  // The token is optional here because the meeting URL already says which invitation is meant.
  // With an empty token the request goes out without authorization, not with an empty bearer
  // value.
  if (!access_token.empty()) bearer(p, access_token);
  if (!password.empty()) p.parameters["resource_signature"] = sha256(password);
  putIfGiven(p.parameters, "locale", locale);
  return send(p, std::move(cb));
}

// Only the addresses are always sent. Zero for duration, start time or zone and false for ics mean
// not given, so none of them can be sent explicitly as zero or false; for example, duration 30
// with the rest at zero sends duration=30 and omits the other two numbers.
bool APIv4Wrapper::sendInvitation(const std::string& access_token, const std::string& subject,
                                  const std::string& emails, const std::string& notes,
                                  unsigned duration, unsigned start_time, unsigned time_zone_id,
                                  bool ics, Callbacks cb) {
  // The fields travel as a form: the request carries the form type only.
  Params p = make("invites", "post");
  bearer(p, access_token);
  auto& m = p.parameters;
  m["emails"] = emails;
  putIfGiven(m, "subject", subject);
  putIfGiven(m, "notes", notes);
  if (duration) m["duration"] = std::to_string(duration);
  if (start_time) m["start_time"] = std::to_string(start_time);
  if (time_zone_id) m["time_zone_id"] = std::to_string(time_zone_id);
  if (ics) m["ics"] = "true";
  return send(p, std::move(cb));
}

// Contacts and phone numbers.

bool APIv4Wrapper::getSoftphoneCountries(const std::string& access_token, Callbacks cb) {
  VXLOG(Log::INF, "[webapi] getSoftphoneCountries with access_token=***");
  Params p = make("softphone_countries");
  bearer(p, access_token);
  return send(p, std::move(cb));
}

// The subscription id accompanies the token as a parameter in all the contact calls, the ones with
// a JSON body included.
bool APIv4Wrapper::getContacts(const std::string& access_token, const std::string& subscription_id,
                               Callbacks cb) {
  VXLOG(Log::INF, "[webapi] getContacts with access_token=***");
  Params p = make("contacts");
  bearer(p, access_token);
  p.parameters["subscription_id"] = subscription_id;
  return send(p, std::move(cb));
}

// Asks for the version alone, on its own path, so a caller can find out whether its contact list
// is out of date before loading it again with getContacts.
bool APIv4Wrapper::getContactsVersion(const std::string& access_token,
                                      const std::string& subscription_id, Callbacks cb) {
  VXLOG(Log::INF, "[webapi] getContactsVersion with access_token=***");
  Params p = make("contacts/version");
  bearer(p, access_token);
  p.parameters["subscription_id"] = subscription_id;
  return send(p, std::move(cb));
}

bool APIv4Wrapper::getBlockedContacts(const std::string& access_token,
                                      const std::string& subscription_id, Callbacks cb) {
  VXLOG(Log::INF, "[webapi] getBlockedContacts with access_token=***");
  Params p = make("contacts/blocked");
  bearer(p, access_token);
  p.parameters["subscription_id"] = subscription_id;
  return send(p, std::move(cb));
}

// Works in both directions: the flag is written into the body explicitly, so false lifts a block
// and is not merely left out. The subscription id stays among the parameters, since json() fills
// only the body.
bool APIv4Wrapper::blockContact(const std::string& access_token, const std::string& subscription_id,
                                const std::string& contact_id, bool blocked, Callbacks cb) {
  VXLOG(Log::INF, "[webapi] blockContact with access_token=***");
  Params p = make("contacts/" + pathSegment(contact_id), "patch");
  bearer(p, access_token);
  p.parameters["subscription_id"] = subscription_id;
  json(p, blocked ? "{ \"blocked\" : true}" : "{ \"blocked\" : false}");
  return send(p, std::move(cb));
}

// Posts to the path that getBlockedContacts reads, adding a bare number to the blocked ones. It
// takes the number itself, while blockContact needs the id of an existing contact.
bool APIv4Wrapper::blockNumber(const std::string& access_token, const std::string& subscription_id,
                               const std::string& phone_number, Callbacks cb) {
  VXLOG(Log::INF, "[webapi] blockNumber with access_token=***");
  Params p = make("contacts/blocked", "post");
  bearer(p, access_token);
  p.parameters["subscription_id"] = subscription_id;
  // The number is text supplied by a caller, so it goes through jsonString; the fixed true and
  // false bodies of blockContact need no such step.
  json(p, "{ \"phone_number\" : " + jsonString(phone_number) + " }");
  return send(p, std::move(cb));
}

bool APIv4Wrapper::updateContactPhoneNumber(const std::string& access_token,
                                            const std::string& subscription_id,
                                            const ContactPhoneNumber& number, Callbacks cb) {
  VXLOG(Log::INF, "[webapi] updateContactPhoneNumber with access_token=***");
  // The path names the contact and then one of its numbers: contact "a" with number id 5 gives
  // "contacts/a/contact_phone_numbers/5". The contact id is text and goes through pathSegment,
  // while the number id is numeric and can only produce digits and a sign.
  Params p = make("contacts/" + pathSegment(number.contact_id) + "/contact_phone_numbers/" +
                      dec(number.phone_number_id),
                  "patch");
  bearer(p, access_token);
  p.parameters["subscription_id"] = subscription_id;
  json(p, number.primary ? "{ \"primary\" : true}" : "{ \"primary\" : false}");
  return send(p, std::move(cb));
}

namespace {
// Returns an object that is deliberately left open, without its closing brace, so that a caller
// can append more members. For a ttl of 60 and guid "g" it gives {"maximum_ttl": 60,"guid": "g"
// and each caller has to add the final brace.
std::string bindingBody(int maximum_ttl, const std::string& guid) {
  return "{\"maximum_ttl\": " + dec(maximum_ttl) + ",\"guid\": " + jsonString(guid);
}
} // namespace

// Binds without a subscription: no token is sent, and the request is vouched for by the signature
// alone. With nothing before or after, the signed text is just the client id, the stamp and the
// client secret.
bool APIv4Wrapper::bindPhoneNumber(int maximum_ttl, const std::string& guid, Callbacks cb) {
  Params p = make("phone_numbers/binding", "post");
  json(p, bindingBody(maximum_ttl, guid) + "}");
  sign(p, std::string(), std::string());
  return send(p, std::move(cb));
}

// Carries both a bearer token and a signature, because it acts on a named subscription. The
// signature uses the same text as bindPhoneNumber, so the subscription id is not part of it.
bool APIv4Wrapper::bindPhoneNumberForSubscription(const std::string& access_token,
                                                  const std::string& subscription_id,
                                                  const std::string& npa, int maximum_ttl,
                                                  const std::string& guid, Callbacks cb) {
  Params p =
      make("subscriptions/" + pathSegment(subscription_id) + "/phone_numbers/binding", "post");
  bearer(p, access_token);
  std::string body = bindingBody(maximum_ttl, guid);
  // Appended with its own leading comma to the open object, so leaving it out still gives valid
  // JSON once the brace is added.
  if (!npa.empty()) body += ", \"npa\": " + jsonString(npa);
  json(p, body + "}");
  sign(p, std::string(), std::string());
  return send(p, std::move(cb));
}

bool APIv4Wrapper::searchPhoneNumber(const std::string& phone_number,
                                     const std::string& subscription_id,
                                     const std::string& access_token, Callbacks cb) {
  Params p = make("phone_numbers/search");
  bearer(p, access_token);
  p.parameters["phone_number"] = phone_number;
  p.parameters["subscription_id"] = subscription_id;
  // The order is part of the protocol: subscription id and token go before the client id, the
  // phone number after the secret. The values must be the same ones placed in the request above,
  // or the receiver would compute a different hash.
  sign(p, subscription_id + access_token, phone_number);
  return send(p, std::move(cb));
}

// Needs no user token: the signature identifies the client. The number being looked up is part of
// the path, while the access code, the country and the excluded fields are optional parameters.
bool APIv4Wrapper::lookupPhoneNumber(const std::string& access_code, const std::string& country_id,
                                     const std::string& phone_number,
                                     const std::vector<std::string>& exclude_fields, Callbacks cb) {
  VXLOG(Log::INF, "[webapi] lookupPhoneNumber with phone_number=%s country_id=%s",
        phone_number.c_str(), country_id.c_str());
  Params p = make("phone_numbers/" + pathSegment(phone_number) + "/lookup");
  putIfGiven(p.parameters, "access_code", access_code);
  putIfGiven(p.parameters, "country_id", country_id);
  // The names travel in one parameter, so "a" and "b" are sent as a,b. An empty list leaves the
  // parameter out.
  if (!exclude_fields.empty()) p.parameters["exclude_fields"] = joinComma(exclude_fields);
  sign(p, std::string(), std::string());
  return send(p, std::move(cb));
}

// ---- adapter ----

Servicesv4Adapter::Servicesv4Adapter(const Configuration& configuration,
                                     boost::asio::io_context& io)
    : ServicesStrategyImpl(Utils::Version(4, 0, 0)), api(configuration, io, time) {}

// Members are destroyed before bases, so the client's destructor calls shutdown() while the
// ServicesStrategyImpl part of the adapter still exists.
Servicesv4Adapter::~Servicesv4Adapter() = default;

bool Servicesv4Adapter::upgrade(const AccessTokenUpgradeParameters& params, Callbacks cb) {
  // The pattern used by most adapter methods: the guard is built from the shared cache and the
  // caller's struct, and the call then reads g.params and not params. Reading params directly
  // would bypass what the guard supplies. The guard lives until the method returns, so references
  // into g.params stay valid throughout the client call.
  CacheGuard<AccessTokenUpgradeParameters> g(cache, params);
  return api.upgradeAccessToken(g.params.access_token, std::move(cb));
}

// Picks the grant from the fields, in a fixed order: login with password, then redirect address
// with code, then refresh token. A pair counts only when both halves are present, so a login
// without a password but with a refresh token ends in a refresh. If nothing is complete it returns
// false and the callbacks are left untouched.
bool Servicesv4Adapter::authorize(const AuthorizationParameters& params, Callbacks cb) {
  CacheGuard<AuthorizationParameters> g(cache, params);
  const AuthorizationParameters& a = g.params;
  if (!a.login.empty() && !a.password.empty())
    return api.authorizeByPassword(a.login, a.password, std::move(cb));
  if (!a.redirect_uri.empty() && !a.code.empty())
    return api.authorizeByCodeScheme(a.redirect_uri, a.code, std::move(cb));
  if (!a.refresh_token.empty()) return api.refreshAccessToken(a.refresh_token, std::move(cb));
  return false;
}

bool Servicesv4Adapter::updateSubscription(const UpdateSubscriptionParameters& params,
                                           Callbacks cb) {
  CacheGuard<UpdateSubscriptionParameters> g(cache, params);
  return api.updateSubscription(g.params.access_token, g.params.body, std::move(cb));
}

// A meeting id wins over a dial-in number, and the token is the fallback when neither is given.
// The struct's meeting_id is passed as the meeting URL of the client method. Callers that want the
// token's own subscription must leave both other fields empty.
bool Servicesv4Adapter::getSubscription(const SubscriptionParameters& params, Callbacks cb) {
  CacheGuard<SubscriptionParameters> g(cache, params);
  const SubscriptionParameters& s = g.params;
  if (!s.meeting_id.empty()) return api.getSubscriptionByMeetingUrl(s.meeting_id, std::move(cb));
  if (!s.dialin_number.empty())
    return api.getSubscriptionByDialinNumber(s.access_token, s.dialin_number, s.access_code,
                                             std::move(cb));
  return api.getSubscription(s.access_token, std::move(cb));
}

bool Servicesv4Adapter::getConference(const ConferenceParameters& params, Callbacks cb) {
  CacheGuard<ConferenceParameters> g(cache, params);
  if (!g.params.conference_id.empty())
    return api.getConference(g.params.access_token, g.params.conference_id, std::move(cb));
  // Without an id the call becomes a list request for the first page: offset 0, limit 10. The
  // struct offers no way through here to reach later entries.
  return api.getConferenceList(g.params.access_token, 0, 10, std::move(cb));
}

bool Servicesv4Adapter::getCountryCode(Callbacks cb) {
  return api.getCountryCode(std::move(cb));
}

bool Servicesv4Adapter::getEquipment(const EquipmentParameters& params, Callbacks cb) {
  CacheGuard<EquipmentParameters> g(cache, params);
  // The number id is tried before the dial-in number, and with neither the general equipment
  // request is sent. These tests also mean the client's own checks for empty input never fail on
  // calls from here.
  if (!g.params.number_id.empty()) return api.getEquipmentById(g.params.number_id, std::move(cb));
  if (!g.params.dial_in_number.empty())
    return api.getEquipmentByPhoneNumber(g.params.dial_in_number, std::move(cb));
  return api.getEquipment(std::move(cb));
}

// No guard: the token here names a shared configuration and is not the user's access token, so it
// is taken straight from the caller.
bool Servicesv4Adapter::getSharedConfig(const SharedConfigParameters& params, Callbacks cb) {
  return api.getSharedConfig(params.token, params.check, std::move(cb));
}

bool Servicesv4Adapter::getRecording(const RecordingParameters& params, Callbacks cb) {
  CacheGuard<RecordingParameters> g(cache, params);
  return api.getRecording(g.params.access_token, g.params.reference_id, std::move(cb));
}

bool Servicesv4Adapter::getShortUrl(const ShortUrlParameters& params, Callbacks cb) {
  CacheGuard<ShortUrlParameters> g(cache, params);
  return api.getShortUrl(g.params.full_url, g.params.access_token, std::move(cb));
}

bool Servicesv4Adapter::getWall(const WallParameters& params, Callbacks cb) {
  CacheGuard<WallParameters> g(cache, params);
  const WallParameters& w = g.params;
  // The subscription id is tested first, so it wins over a meeting URL. Both of those routes send
  // no token; only the last one uses it. In all three, restriction is the password that the client
  // hashes.
  if (!w.subscription_id.empty())
    return api.getWallBySubscriptionId(w.subscription_id, w.restriction, std::move(cb));
  if (!w.meeting_url.empty())
    return api.getWallByMeetingUrl(w.meeting_url, w.restriction, std::move(cb));
  return api.getWall(w.access_token, w.restriction, std::move(cb));
}

bool Servicesv4Adapter::getCustomerService(const CustomerServiceParameters& params, Callbacks cb) {
  CacheGuard<CustomerServiceParameters> g(cache, params);
  return api.getCustomerService(std::move(cb));
}

bool Servicesv4Adapter::getUser(const UserParameters& params, Callbacks cb) {
  CacheGuard<UserParameters> g(cache, params);
  return api.getUser(g.params.access_token, std::move(cb));
}

// Uses the caller's struct directly, so the token is exactly what the caller supplied. That
// matters for the meeting URL route, where an empty token means a request without authorization.
bool Servicesv4Adapter::getInvitationText(const InvitationParameters& params, Callbacks cb) {
  if (!params.meeting_url.empty())
    return api.getInvitationTextByMeetingUrl(params.access_token, params.meeting_url, params.locale,
                                             params.password, std::move(cb));
  return api.getInvitationText(params.access_token, params.locale, std::move(cb));
}

bool Servicesv4Adapter::getSubscriptionsAvatar(const SubscriptionsAvatarParameters& params,
                                               Callbacks cb) {
  // Both arguments are vectors of strings, so swapping them would compile and send URLs as ids;
  // the URLs go first.
  return api.getSubscriptionsAvatar(params.meeting_urls, params.subscription_ids, std::move(cb));
}

bool Servicesv4Adapter::getBroadcastResources(const BroadcastParameters& params, Callbacks cb) {
  CacheGuard<BroadcastParameters> g(cache, params);
  const BroadcastParameters& b = g.params;
  return api.getBroadcastResources(b.access_token, b.limit, b.offset, b.type, b.order_by, b.order,
                                   b.description, b.start_time, b.end_time, std::move(cb));
}

bool Servicesv4Adapter::sendUserVote(const VotingParameters& params, Callbacks cb) {
  CacheGuard<VotingParameters> g(cache, params);
  const std::string none;
  // Passes empty strings for all the details, and the client omits empty ones, so the request
  // carries at most the score: 4 gives score=4.
  return api.sendUserVote(g.params.access_token, g.params.score, none, none, none, none, none, none,
                          none, none, none, none, std::move(cb));
}

bool Servicesv4Adapter::bindPhoneNumber(const PhoneNumberBindingParameters& params, Callbacks cb) {
  CacheGuard<PhoneNumberBindingParameters> g(cache, params);
  const PhoneNumberBindingParameters& b = g.params;
  // The subscription id decides the route. Without it the token and npa are not used, since the
  // plain binding has no place for them.
  if (!b.subscription_id.empty())
    return api.bindPhoneNumberForSubscription(b.access_token, b.subscription_id, b.npa, b.ttl,
                                              b.guid, std::move(cb));
  return api.bindPhoneNumber(b.ttl, b.guid, std::move(cb));
}

bool Servicesv4Adapter::sendInvitation(const SendInvitationParameters& params, Callbacks cb) {
  CacheGuard<SendInvitationParameters> g(cache, params);
  const SendInvitationParameters& s = g.params;
  // The invitation's own token field, not the cached one.
  return api.sendInvitation(s.access_token, s.subject, s.emails, s.notes, s.duration,
                            s.date_time_utc, s.timezoneid, s.ics != 0, std::move(cb));
}

bool Servicesv4Adapter::getTimeZones(const TimeZoneParameters& params, Callbacks cb) {
  // A zone_id of zero passes through and makes the client ask for all the zones.
  return api.getTimeZones(params.zone_id, std::move(cb));
}

bool Servicesv4Adapter::sendCredentials(const SendCredentialsParameters& params, Callbacks cb) {
  return api.sendCredentials(params.email, std::move(cb));
}

bool Servicesv4Adapter::searchPhoneNumber(const SearchPhoneNumberParameters& params, Callbacks cb) {
  CacheGuard<SearchPhoneNumberParameters> g(cache, params);
  // The guard's values feed both the request fields and the signature inside the client, so the
  // two stay consistent even where the guard changed what the caller gave.
  return api.searchPhoneNumber(g.params.phone_number, g.params.subscription_id,
                               g.params.access_token, std::move(cb));
}

bool Servicesv4Adapter::updateWall(const UpdateWallParameters& params, Callbacks cb) {
  CacheGuard<UpdateWallParameters> g(cache, params);
  // Only the token and the body go on, so the wall that changes is the one the token stands for.
  return api.updateWall(g.params.access_token, g.params.body, std::move(cb));
}

bool Servicesv4Adapter::checkMeetingPassword(const VerifyMeetingPassword& params, Callbacks cb) {
  CacheGuard<VerifyMeetingPassword> g(cache, params);
  return api.checkResourcePassword(g.params.access_token, g.params.meeting_url, g.params.resource,
                                   g.params.password, std::move(cb));
}

bool Servicesv4Adapter::lookupPhoneNumber(const LookupPhoneNumberParameters& params, Callbacks cb) {
  // Takes the struct as given, since this lookup uses no access token that a cache could supply.
  return api.lookupPhoneNumber(params.access_code, params.country_id, params.phone_number,
                               params.exclude_fields, std::move(cb));
}

bool Servicesv4Adapter::getSoftphoneCountries(const CountriesParameters& params, Callbacks cb) {
  CacheGuard<CountriesParameters> g(cache, params);
  return api.getSoftphoneCountries(g.params.access_token, std::move(cb));
}

bool Servicesv4Adapter::getContacts(const ContactsParameters& params, Callbacks cb) {
  CacheGuard<ContactsParameters> g(cache, params);
  return api.getContacts(g.params.access_token, g.params.subscription_id, std::move(cb));
}

bool Servicesv4Adapter::getContactsVersion(const ContactsParameters& params, Callbacks cb) {
  CacheGuard<ContactsParameters> g(cache, params);
  return api.getContactsVersion(g.params.access_token, g.params.subscription_id, std::move(cb));
}

bool Servicesv4Adapter::getBlockedContacts(const ContactsParameters& params, Callbacks cb) {
  CacheGuard<ContactsParameters> g(cache, params);
  return api.getBlockedContacts(g.params.access_token, g.params.subscription_id, std::move(cb));
}

bool Servicesv4Adapter::blockContact(const BlockContactParameters& params, Callbacks cb) {
  CacheGuard<BlockContactParameters> g(cache, params);
  return api.blockContact(g.params.access_token, g.params.subscription_id, g.params.contact_id,
                          g.params.blocked, std::move(cb));
}

bool Servicesv4Adapter::blockNumber(const BlockNumberParameters& params, Callbacks cb) {
  CacheGuard<BlockNumberParameters> g(cache, params);
  return api.blockNumber(g.params.access_token, g.params.subscription_id, g.params.phone_number,
                         std::move(cb));
}

bool Servicesv4Adapter::updateContactPhoneNumber(const ContactPhoneNumberParameters& params,
                                                 Callbacks cb) {
  CacheGuard<ContactPhoneNumberParameters> g(cache, params);
  return api.updateContactPhoneNumber(g.params.access_token, g.params.subscription_id,
                                      g.params.phone, std::move(cb));
}

bool Servicesv4Adapter::getAvailableRates(const RatesParameters& params, Callbacks cb) {
  CacheGuard<RatesParameters> g(cache, params);
  return api.getAvailableRates(g.params.access_token, std::move(cb));
}

bool Servicesv4Adapter::getEnabledRates(const RatesParameters& params, Callbacks cb) {
  CacheGuard<RatesParameters> g(cache, params);
  return api.getEnabledRates(g.params.access_token, std::move(cb));
}

bool Servicesv4Adapter::getAdHocSubscription(const GetAdHocSubscriptionParameters& params,
                                             Callbacks cb) {
  CacheGuard<GetAdHocSubscriptionParameters> g(cache, params);
  return api.getAdHocSubscription(g.params.access_token, g.params.subscription_id, std::move(cb));
}

bool Servicesv4Adapter::getAdHocReferences(const GetAdHocRefParameters& params, Callbacks cb) {
  CacheGuard<GetAdHocRefParameters> g(cache, params);
  return api.getAdHocReferences(g.params.access_token, std::move(cb));
}

bool Servicesv4Adapter::generateAdHocReferences(const GenerateAdHocRefParameters& params,
                                                Callbacks cb) {
  CacheGuard<GenerateAdHocRefParameters> g(cache, params);
  return api.generateAdHocReferences(g.params.access_token, std::move(cb));
}

bool Servicesv4Adapter::createPoll(const PollParameters& params, Callbacks cb) {
  // The struct goes to the client whole, because pollBody needs the full poll to build the JSON,
  // and the ids for the path come from the same object.
  return api.createPoll(params, std::move(cb));
}

} // namespace web
} // namespace tvrq
