/*
 * Turns version 3 web API calls into HTTP requests and offers them through the services interface.
 * The adapter chooses a call by which parameters are filled in, often after passing them through a
 * cache guard, and forwards it to the wrapper it owns. The wrapper builds URL, parameters and
 * body, signs the request where the call needs it, and hands it with the callbacks to send.
 * Signatures are written into the request being built, so two of them in one request share its
 * random value. Calls refused for their input return false before send is reached.
 */
#include "WebAPIv3Wrapper.h"

#include "WebAPICommon.h"

#include "Log/Log.h"
#include "NCrypt/Hash.h"
#include "Utils/Random.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace tvrq {
namespace web {

using namespace rest;

namespace {

// Joined directly between baseUrl and the path, so the slash in front of "api" has to come from
// baseUrl, and paths given to make start without one.
const char* const V3 = "api/v3/";

// Lets a log line show whether a secret was given without showing its text or length: an empty one
// prints as nothing, any other as three stars.
const char* masked(const std::string& secret) {
  return secret.empty() ? "" : "***";
}

// Being noreturn, it lets the bool methods that consist of this one call go without a return
// statement.
[[noreturn]] void notImplemented() {
  throw std::runtime_error("not implemented");
}

// The whole file, when it is a readable regular file of at most `cap` bytes.
bool readWallImage(const std::string& path, uint64_t cap, std::string& out) {
  // stat follows symbolic links, so a link to a regular file is accepted and judged by its target.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    VXLOG(Log::WRN, "[webapi] Wall image cannot be read: %s", strerror(errno));
    return false;
  }
  // Checked before the file is opened, because opening a FIFO for reading can block until a writer
  // appears.
  if (!S_ISREG(st.st_mode)) {
    VXLOG(Log::WRN, "[webapi] Wall image is not a regular file");
    return false;
  }
  // The limit is inclusive: a file of exactly cap bytes passes. Testing the size first keeps an
  // oversized file from being loaded into memory just to be refused.
  if (static_cast<uint64_t>(st.st_size) > cap) {
    VXLOG(Log::WRN, "[webapi] Wall image of %lld bytes is over the limit of %llu",
          static_cast<long long>(st.st_size), static_cast<unsigned long long>(cap));
    return false;
  }
  // Binary mode keeps the image bytes as they are on platforms that translate line ends in text
  // mode.
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    VXLOG(Log::WRN, "[webapi] Wall image cannot be opened");
    return false;
  }
  // Replaces whatever out held. The check below may still fail after this, so callers may use out
  // only when the result is true.
  out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  // Read what stat promised, no more (the file may grow meanwhile).
  if (f.bad() || out.size() > cap) {
    VXLOG(Log::WRN, "[webapi] Wall image cannot be read whole");
    return false;
  }
  return true;
}

} // namespace

// io and t are passed on by reference, so both have to stay alive for as long as this object uses
// them.
APIv3Wrapper::APIv3Wrapper(const Configuration& configuration, boost::asio::io_context& io,
                           CurrentTime& t)
    : ResultBuilder(configuration, io, t) {}

APIv3Wrapper::~APIv3Wrapper() {
  // Before this object's destruction reaches its bases: no request may
  // call into it meanwhile.
  shutdown();
}

// Starts every request of this class. The path is appended as it stands, so callers encode
// variable parts with pathSegment first, or check them when they are meant to span several
// segments.
APIv3Wrapper::RequestParams APIv3Wrapper::make(const std::string& path, const char* method) const {
  RequestParams p;
  p.url = baseUrl + V3 + path;
  // A null method leaves the one that RequestParams has by default.
  if (method) p.method = method;
  return p;
}

// For requests whose body is JSON text. Calls that send their fields through parameters must not
// use it, or the declared type would not fit what is sent.
void APIv3Wrapper::json(RequestParams& p) {
  p.headers["Content-Type"] = "application/json";
}

// ---- signatures ----

void APIv3Wrapper::generateSIG(const std::string& first, const std::string& second,
                               const std::string& key, const std::string& extra,
                               const TargetParamsStruct& target, RequestParams* params) const {
  // A rand already in the request is taken over. This matters when a request gets two signatures:
  // a new value for the second would overwrite the parameter, and the first signature would no
  // longer match the rand that is sent.
  std::string rand;
  const auto given = params->parameters.find("rand");
  if (given != params->parameters.end()) rand = given->second;
  // The remainder keeps the number below 1000. It is signed and sent as the same decimal text.
  if (rand.empty()) rand = std::to_string(Utils::Random::threadLocal().next() % 1000);

  // Sorting makes the signed text independent of the argument order. With first "42", second and
  // extra empty, clientId "app" and rand "7", the order is "", "", "42", "7", "app", and the
  // joined text is "427app". Empty values add nothing to it. The order is by bytes, not by number,
  // so "10" comes before "9".
  std::string values[5] = {first, second, clientId, extra, rand};
  std::sort(values, values + 5);
  std::string text;
  for (const std::string& v : values)
    text += v;
  // The key is added after the sort, so it always stands last, whatever its value.
  text += key;

  NCrypt::MD5Hash md5;
  md5.update(text.data(), static_cast<int>(text.size()));
  unsigned char digest[NCrypt::MD5Hash::DigestLength];
  md5.final(digest);
  static const char hex[] = "0123456789abcdef";
  // Two lower-case digits per digest byte, high half first: 0x0A becomes "0a". The leading zero is
  // kept, so the length is always twice DigestLength.
  std::string sig;
  for (unsigned char b : digest) {
    sig += hex[b >> 4];
    sig += hex[b & 15];
  }
  // The signed text holds the secret: it is wiped, never logged.
  std::fill(text.begin(), text.end(), '\0');

  // An empty token is left out here, but a value the caller stored under this key earlier stays in
  // place.
  if (!second.empty()) params->parameters["access_token"] = second;
  // client_app_id and rand travel in the clear because they are part of the signed text: a
  // receiver needs the same values to compute the signature again.
  params->parameters["client_app_id"] = clientId;
  params->parameters["rand"] = rand;
  // With an empty target name no signature is stored, though client_app_id and rand have been set
  // by then.
  if (!target.name.empty()) params->parameters[target.name] = sig;
}

// Signs with the application's secret as key. The signature covers first, second, clientId and
// rand, but no other parameters and not the body, so those may be set before or after this call.
// The exception is rand, which has to be there before if it is to be used.
void APIv3Wrapper::createRequestSig(const std::string& first, const std::string& second,
                                    RequestParams* params, const TargetParamsStruct& target) const {
  generateSIG(first, second, clientSecret, std::string(), target, params);
}

// Signs with the password as key in place of the application's secret. The password itself is not
// stored in the request, only the digest made with it.
void APIv3Wrapper::createResourceSig(const std::string& first, const std::string& second,
                                     const std::string& password, RequestParams* params,
                                     const TargetParamsStruct& target) const {
  generateSIG(first, second, password, std::string(), target, params);
}

// Like the request signature, but with one more value among the sorted ones. The caller has to
// send that value in the request as well, as searchPhoneNumber does with the phone number.
void APIv3Wrapper::createPhoneSig(const std::string& first, const std::string& second,
                                  const std::string& extra, RequestParams* params,
                                  const TargetParamsStruct& target) const {
  generateSIG(first, second, clientSecret, extra, target, params);
}

namespace {
// Leaves the parameter name at the default of the struct.
APIv3Wrapper::TargetParamsStruct sigTarget() {
  return APIv3Wrapper::TargetParamsStruct();
}
// Uses a name of its own, so that a password signature can stand beside a request signature in the
// same parameters, as getWall needs.
APIv3Wrapper::TargetParamsStruct restrictionTarget() {
  APIv3Wrapper::TargetParamsStruct t;
  t.name = "restriction_sig";
  return t;
}
} // namespace

// ---- authorization and subscriptions ----

bool APIv3Wrapper::getAccessToken(const std::string& code, const std::string& redirect_uri,
                                  Callbacks cb) {
  VXLOG(Log::INF, "[webapi] getAccessToken with code=***, redirect_uri=%s", redirect_uri.c_str());
  // Token requests are not signed: the client id and secret go along as parameters. That is why
  // the log line above prints a fixed mask for the code and does not mention the secret.
  RequestParams p = make("token", "post");
  p.parameters["client_id"] = clientId;
  p.parameters["client_secret"] = clientSecret;
  p.parameters["grant_type"] = "authorization_code";
  p.parameters["redirect_uri"] = redirect_uri;
  p.parameters["code"] = code;
  return send(p, std::move(cb));
}

bool APIv3Wrapper::refreshAccessToken(const std::string& refresh_token, Callbacks cb) {
  VXLOG(Log::INF, "[webapi] refreshAccessToken with refresh_token=***");
  // Same endpoint as getAccessToken; grant_type tells the two apart, and no redirect_uri is sent.
  RequestParams p = make("token", "post");
  p.parameters["client_id"] = clientId;
  p.parameters["client_secret"] = clientSecret;
  p.parameters["grant_type"] = "refresh_token";
  p.parameters["refresh_token"] = refresh_token;
  return send(p, std::move(cb));
}

bool APIv3Wrapper::getSubscriptionByEmailPassword(const std::string& email,
                                                  const std::string& password, Callbacks cb) {
  VXLOG(Log::INF, "[webapi] getSubscriptionByEmailPassword with email=%s, password=***",
        email.c_str());
  // Email and password identify the account here, so no signature or token is added.
  RequestParams p = make("subscriptions/get_access_token");
  p.parameters["email"] = email;
  p.parameters["password"] = password;
  return send(p, std::move(cb));
}

bool APIv3Wrapper::getSubscriptionByMeetingId(const std::string& meeting_id, Callbacks cb) {
  VXLOG(Log::INF, "[webapi] getSubscriptionByMeetingId with meeting_id=%s", meeting_id.c_str());
  RequestParams p = make("subscriptions/by_meeting_id");
  // Sent as a parameter rather than as part of the path, so pathSegment is not applied to it.
  p.parameters["id"] = meeting_id;
  return send(p, std::move(cb));
}

bool APIv3Wrapper::getSubscriptionByAccessToken(const std::string& access_token, Callbacks cb) {
  VXLOG(Log::INF, "[webapi] getSubscriptionByAccessToken with access_token=***");
  RequestParams p = make("subscriptions/current");
  // Set by hand because this call is not signed; in signed calls generateSIG adds the token.
  p.parameters["access_token"] = access_token;
  return send(p, std::move(cb));
}

bool APIv3Wrapper::getSubscriptionBySocialToken(const std::string& token, Callbacks cb) {
  VXLOG(Log::INF, "[webapi] getSubscriptionBySocialToken with token=***");
  RequestParams p = make("subscriptions/by_social_token", "post");
  p.parameters["token"] = token;
  return send(p, std::move(cb));
}

bool APIv3Wrapper::getSubscriptionByDialinNumber(const std::string& dialin_number,
                                                 const std::string& access_code, Callbacks cb) {
  VXLOG(Log::INF, "[webapi] getSubscriptionByDialinNumber with dial_in_number=%s, access_code=***",
        dialin_number.c_str());
  // The number alone is not masked in the log; the access code is, and both go out as plain
  // parameters without a signature.
  RequestParams p = make("subscriptions/by_dial_in_number");
  p.parameters["dial_in_number"] = dialin_number;
  p.parameters["access_code"] = access_code;
  return send(p, std::move(cb));
}

bool APIv3Wrapper::getSubscriptionBySubscriptionId(const std::string& subscription_id,
                                                   const std::string& access_token, Callbacks cb) {
  VXLOG(Log::INF,
        "[webapi] getSubscriptionBySubscriptionId with subscription_id=%s, "
        "access_token=%s",
        subscription_id.c_str(), masked(access_token));
  // Encoding keeps the id in one segment: "a/b" becomes "a%2Fb" and cannot add a path level.
  RequestParams p = make("subscriptions/" + pathSegment(subscription_id));
  // The signature takes the id as given, not its encoded form from the path. For "a b" the path
  // holds "a%20b" while "a b" is signed.
  createRequestSig(subscription_id, access_token, &p, sigTarget());
  return send(p, std::move(cb));
}

bool APIv3Wrapper::updateSubscription(const std::string& access_token,
                                      const std::string& subscription_id, const std::string& body,
                                      Callbacks cb) {
  VXLOG(Log::INF, "[webapi] updateSubscription with access_token=%s, subscription_id=%s",
        masked(access_token), subscription_id.c_str());
  RequestParams p = make("subscriptions/" + pathSegment(subscription_id), "patch");
  json(p);
  // Sent unchanged, so the caller has to supply finished JSON. The signature does not cover it.
  p.body = body;
  createRequestSig(subscription_id, access_token, &p, sigTarget());
  return send(p, std::move(cb));
}

bool APIv3Wrapper::getUser(const std::string& access_token, Callbacks cb) {
  VXLOG(Log::INF, "[webapi] getUser with access_token=%s", masked(access_token));
  RequestParams p = make("user");
  // Carries the token alone: no client_app_id, rand or signature is added.
  p.parameters["access_token"] = access_token;
  return send(p, std::move(cb));
}

bool APIv3Wrapper::sendCredentials(const std::string& email, Callbacks cb) {
  // Refused without a log line; the callbacks are not called, so the caller learns of it only from
  // the result.
  if (email.empty()) return false;
  RequestParams p = make("subscriptions/send_credentials", "post");
  p.parameters["email"] = email;
  return send(p, std::move(cb));
}

bool APIv3Wrapper::getSubscriptionsAvatar(const std::vector<std::string>& subscription_ids,
                                          Callbacks cb) {
  // The list is written into the path because the parameters hold one value per key, and this key
  // repeats. The ids "a b" and "7" give "subscription_ids[]=a%20b&subscription_ids[]=7" after the
  // question mark. With an empty list the path ends in the question mark.
  std::string path = "subscriptions/avatars?";
  for (size_t i = 0; i < subscription_ids.size(); ++i) {
    if (i) path += '&';
    path += "subscription_ids[]=" + pathSegment(subscription_ids[i]);
  }
  return send(make(path), std::move(cb));
}

// ---- conferences, recordings, broadcasts, invitations ----

bool APIv3Wrapper::getConference(const std::string& conference_id,
                                 const std::string& subscription_id,
                                 const std::string& access_token, Callbacks cb) {
  VXLOG(Log::INF,
        "[webapi] getConference with conference_id=%s, subscription_id=%s, "
        "access_token=%s",
        conference_id.c_str(), subscription_id.c_str(), masked(access_token));
  // Both ids are encoded separately, so the slashes written here are the only separators in the
  // path.
  RequestParams p = make("subscriptions/" + pathSegment(subscription_id) + "/conferences/" +
                         pathSegment(conference_id));
  // Covers the subscription id but not the conference id.
  createRequestSig(subscription_id, access_token, &p, sigTarget());
  return send(p, std::move(cb));
}

bool APIv3Wrapper::getConferenceList(const std::string& access_token,
                                     const std::string& subscription_id, Callbacks cb) {
  VXLOG(Log::INF, "[webapi] getConferenceList with access_token=%s, subscription_id=%s",
        masked(access_token), subscription_id.c_str());
  // The path of getConference without its last id; the closing slash is part of the address of the
  // list.
  RequestParams p = make("subscriptions/" + pathSegment(subscription_id) + "/conferences/");
  createRequestSig(subscription_id, access_token, &p, sigTarget());
  return send(p, std::move(cb));
}

bool APIv3Wrapper::getRecording(const std::string& access_token, const std::string& subscription_id,
                                const std::string& reference_id, Callbacks cb) {
  VXLOG(Log::INF,
        "[webapi] getRecording with access_token=%s, subscription_id=%s, "
        "reference_id=%s",
        masked(access_token), subscription_id.c_str(), reference_id.c_str());
  // An empty id would leave an empty path segment, as in "subscriptions//recordings/", and an
  // empty token would drop access_token from the request. All three are therefore required before
  // anything is built.
  if (access_token.empty() || subscription_id.empty() || reference_id.empty()) {
    VXLOG(Log::INF, "[webapi] invalid input");
    return false;
  }
  RequestParams p = make("subscriptions/" + pathSegment(subscription_id) + "/recordings/" +
                         pathSegment(reference_id));
  createRequestSig(subscription_id, access_token, &p, sigTarget());
  return send(p, std::move(cb));
}

bool APIv3Wrapper::getBroadcastResources(const std::string& access_token,
                                         const std::string& subscription_id,
                                         toolkit::opt_value<int> limit,
                                         toolkit::opt_value<int> offset,
                                         toolkit::opt_value<BroadcastResourceType> type,
                                         toolkit::opt_value<BroadcastResourceOrderByType> order_by,
                                         toolkit::opt_value<BroadcastResourceOrderType> order,
                                         toolkit::opt_value<std::string> description,
                                         toolkit::opt_value<int> start_time,
                                         toolkit::opt_value<int> end_time, Callbacks cb) {
  VXLOG(Log::INF, "[webapi] getBroadcastResources with access_token=%s, subscription_id=%s",
        masked(access_token), subscription_id.c_str());
  RequestParams p = make("subscriptions/" + pathSegment(subscription_id) + "/broadcast_resources");
  // is_set decides, not the value: an offset set to 0 is sent as "0", while an unset one is left
  // out. The enum values go through requestText to become the words used in the request.
  auto& m = p.parameters;
  if (limit.is_set()) m["limit"] = std::to_string(limit.get());
  if (offset.is_set()) m["offset"] = std::to_string(offset.get());
  if (type.is_set()) m["type"] = requestText(type.get());
  if (order_by.is_set()) m["order_by"] = requestText(order_by.get());
  if (order.is_set()) m["order"] = requestText(order.get());
  if (description.is_set()) m["description"] = description.get();
  if (start_time.is_set()) m["start_time"] = std::to_string(start_time.get());
  if (end_time.is_set()) m["end_time"] = std::to_string(end_time.get());
  // The filters set above are not part of the signed text, so adding another filter needs no
  // change to the signing.
  createRequestSig(subscription_id, access_token, &p, sigTarget());
  return send(p, std::move(cb));
}

bool APIv3Wrapper::getShortURL(const std::string& full_url, const std::string& access_token,
                               const std::string& subscription_id, Callbacks cb) {
  VXLOG(Log::INF, "[webapi] getShortURL with url=%s, access_token=%s, subscription_id=%s",
        full_url.c_str(), masked(access_token), subscription_id.c_str());
  RequestParams p = make("short_url", "post");
  p.parameters["url"] = full_url;
  // The path has no place for the subscription id, so it goes as a parameter, and the signature
  // below covers the same value.
  p.parameters["subscription_id"] = subscription_id;
  createRequestSig(subscription_id, access_token, &p, sigTarget());
  return send(p, std::move(cb));
}

bool APIv3Wrapper::getInvitationText(const std::string& access_token,
                                     const std::string& subscription_id, const std::string& locale,
                                     Callbacks cb) {
  VXLOG(Log::INF,
        "[webapi] getInvitationText with access_token=%s, subscription_id=%s, "
        "locale=%s",
        masked(access_token), subscription_id.c_str(), locale.c_str());
  RequestParams p =
      make("subscriptions/" + pathSegment(subscription_id) + "/invites/email_template");
  // Stored even when the token is empty, whereas generateSIG would add the key only for a token
  // that is not empty. For a filled token it writes the same value again.
  p.parameters["access_token"] = access_token;
  p.parameters["locale"] = locale;
  createRequestSig(subscription_id, access_token, &p, sigTarget());
  return send(p, std::move(cb));
}

bool APIv3Wrapper::getInvitationTextByMeetingUrl(const std::string& access_token,
                                                 const std::string& meeting_url,
                                                 const std::string& locale, Callbacks cb) {
  VXLOG(Log::INF,
        "[webapi] getInvitationTextByMeetingUrl with access_token=%s, "
        "meeting_url=%s, locale=%s",
        masked(access_token), meeting_url.c_str(), locale.c_str());
  // The URL goes into the path without encoding, so that its slashes stay separators: "team/room"
  // gives "subscriptions/by_meeting_url/team/room/invites/email_template". The check therefore has
  // to come before make. A refused URL is logged with the same text as a missing parameter.
  if (!isSafeMeetingUrl(meeting_url)) {
    warnRequired("meeting_url");
    return false;
  }
  RequestParams p = make("subscriptions/by_meeting_url/" + meeting_url + "/invites/email_template");
  p.parameters["locale"] = locale;
  return send(p, std::move(cb));
}

bool APIv3Wrapper::getInvitationTextByMeetingUrlAndPassword(const std::string& password,
                                                            const std::string& meeting_url,
                                                            const std::string& locale,
                                                            Callbacks cb) {
  VXLOG(Log::INF,
        "[webapi] getInvitationTextByMeetingUrlAndPassword with password=***, "
        "meeting_url=%s, locale=%s",
        meeting_url.c_str(), locale.c_str());
  // The same check as in getInvitationTextByMeetingUrl, needed because this path takes the URL
  // unencoded too.
  if (!isSafeMeetingUrl(meeting_url)) {
    warnRequired("meeting_url");
    return false;
  }
  RequestParams p = make("subscriptions/by_meeting_url/" + meeting_url + "/invites/email_template");
  p.parameters["locale"] = locale;
  // No subscription id or token is known here, so only clientId and rand are signed, with the
  // password as key. With clientId "app" and rand "7" the hashed text is "7app" followed by the
  // password. An empty password adds no signature, and then no client_app_id or rand either.
  if (!password.empty())
    createResourceSig(std::string(), std::string(), password, &p, restrictionTarget());
  return send(p, std::move(cb));
}

bool APIv3Wrapper::sendInvitation(const std::string& access_token,
                                  const std::string& subscription_id, const std::string& subject,
                                  const std::string& emails, const std::string& notes,
                                  unsigned duration, unsigned date_time_utc, unsigned timezoneid,
                                  bool ics, Callbacks cb) {
  // The fields travel as a form: the request carries the form type only.
  RequestParams p = make("subscriptions/" + pathSegment(subscription_id) + "/invites", "post");
  // May stand before the form fields are filled in, because the signature does not cover them.
  createRequestSig(subscription_id, access_token, &p, sigTarget());
  auto& m = p.parameters;
  // The one field that is always sent, even when empty.
  m["emails"] = emails;
  // Empty texts and zero numbers count as not given and are left out, so a caller cannot send an
  // explicit 0 for duration, date or time zone. A false ics is left out as well, not sent as
  // "false".
  if (!subject.empty()) m["subject"] = subject;
  if (!notes.empty()) m["notes"] = notes;
  if (duration) m["duration"] = std::to_string(duration);
  if (date_time_utc) m["date_time_utc"] = std::to_string(date_time_utc);
  if (timezoneid) m["timezoneid"] = std::to_string(timezoneid);
  if (ics) m["ics"] = "true";
  return send(p, std::move(cb));
}

bool APIv3Wrapper::createPoll(const PollParameters& poll, Callbacks cb) {
  VXLOG(Log::INF, "[webapi] createPoll with conference_id=%s, call_id=%s",
        poll.conference_id.c_str(), poll.call_id.c_str());
  // Conference and call are named only in the path; pollBody does not repeat them in the JSON.
  RequestParams p = make("conferences/" + pathSegment(poll.conference_id) + "/calls/" +
                             pathSegment(poll.call_id) + "/user_polls",
                         "post");
  json(p);
  p.body = pollBody(poll);
  // Sent without token or signature.
  return send(p, std::move(cb));
}

bool APIv3Wrapper::postVote(unsigned score, const std::string& subscription_id, const std::string&,
                            Callbacks cb) {
  // Only client_app_id goes with the score. There is no rand and no signature, so the request does
  // not prove knowledge of the application's secret.
  RequestParams p = make("subscriptions/" + pathSegment(subscription_id) + "/vote", "post");
  p.parameters["score"] = std::to_string(score);
  p.parameters["client_app_id"] = clientId;
  return send(p, std::move(cb));
}

// ---- walls and meeting passwords ----

bool APIv3Wrapper::getWall(const std::string& access_token, const std::string& subscription_id,
                           const std::string& wall_password, Callbacks cb) {
  VXLOG(Log::INF, "[webapi] getWall with access_token=%s, subscription_id=%s, wall_password=%s",
        masked(access_token), subscription_id.c_str(), masked(wall_password));
  RequestParams p = make("walls/" + pathSegment(subscription_id));
  // Signed only when there is a token; a wall can also be asked for with its password alone, or
  // with neither.
  if (!access_token.empty()) createRequestSig(subscription_id, access_token, &p, sigTarget());
  // Comes second and reuses the rand of the request signature if there is one; otherwise it makes
  // its own. The two signatures lie under different names, so neither replaces the other. The
  // access token is part of this signed text too.
  if (!wall_password.empty())
    createResourceSig(subscription_id, access_token, wall_password, &p, restrictionTarget());
  return send(p, std::move(cb));
}

bool APIv3Wrapper::updateWall(const std::string& subscription_id, const std::string& access_token,
                              const std::string& wall_password, const std::string& body,
                              Callbacks cb) {
  VXLOG(Log::INF,
        "[webapi] updateWall with subscription_id=%s, access_token=%s, "
        "wall_password=%s",
        subscription_id.c_str(), masked(access_token), masked(wall_password));
  RequestParams p = make("walls/" + pathSegment(subscription_id), "patch");
  // The body is JSON prepared by the caller, whereas updateWallImage sends raw bytes and leaves
  // the content type alone.
  json(p);
  // generateSIG below sets the same value again for a filled token; an empty one leaves the key
  // out.
  if (!access_token.empty()) p.parameters["access_token"] = access_token;
  p.body = body;
  if (!wall_password.empty())
    createResourceSig(subscription_id, access_token, wall_password, &p, restrictionTarget());
  // Unlike getWall, this signs without a token too; the empty token then adds nothing to the
  // signed text. When a password signature was made above, its rand is used again here.
  createRequestSig(subscription_id, access_token, &p, sigTarget());
  return send(p, std::move(cb));
}

bool APIv3Wrapper::updateWallImage(const std::string& subscription_id,
                                   const std::string& access_token,
                                   const std::string& wall_password, const std::string& file_path,
                                   Callbacks cb) {
  VXLOG(Log::INF,
        "[webapi] updateWall with subscription_id=%s, access_token=%s, "
        "wall_password=%s",
        subscription_id.c_str(), masked(access_token), masked(wall_password));
  // The file is read before the request is built, so a failure returns false with nothing to undo
  // and the callbacks not called.
  std::string image;
  // A file that cannot be sent whole sends nothing: an empty or cut image
  // would replace the wall's picture.
  if (!readWallImage(file_path, maxWallImageBytes, image)) return false;
  RequestParams p = make("walls/" + pathSegment(subscription_id) + "/update_image", "patch");
  if (!access_token.empty()) p.parameters["access_token"] = access_token;
  // Moved rather than copied, since the image may be as large as the limit allows. The variable
  // must not be read after this.
  p.body = std::move(image);
  // Password first, then the application's secret, as in updateWall. Either order works, because
  // the second signature takes the rand of the first.
  if (!wall_password.empty())
    createResourceSig(subscription_id, access_token, wall_password, &p, restrictionTarget());
  createRequestSig(subscription_id, access_token, &p, sigTarget());
  return send(p, std::move(cb));
}

bool APIv3Wrapper::checkMeetingPassword(const std::string& meeting_url, const std::string& password,
                                        Callbacks cb) {
  VXLOG(Log::INF, "[webapi] checkMeetingPassword with meeting_url=%s, password=***",
        meeting_url.c_str());
  // Same rule as for the invitation texts: the URL enters the path as it is, so it is checked
  // first.
  if (!isSafeMeetingUrl(meeting_url)) {
    warnRequired("meeting_url");
    return false;
  }
  RequestParams p = make("subscriptions/by_meeting_url/" + meeting_url + "/check_password", "post");
  // The password is not sent; the request carries a digest keyed with it. An empty password sends
  // the request without a signature.
  if (!password.empty())
    createResourceSig(std::string(), std::string(), password, &p, restrictionTarget());
  return send(p, std::move(cb));
}

// ---- phone numbers ----

bool APIv3Wrapper::bindPhoneNumber(unsigned ttl, const std::string& guid,
                                   const std::string& subscription_id,
                                   const std::string& access_token, Callbacks cb) {
  VXLOG(Log::INF,
        "[webapi] bindPhoneNumber with ttl=%u, guid=%s, subscription_id=%s, "
        "access_token=%s",
        ttl, guid.c_str(), subscription_id.c_str(), masked(access_token));
  RequestParams p = make("phonenumbers/binding", "post");
  json(p);
  // Made once, as both forms of the body end with it.
  const std::string t = std::to_string(ttl);
  if (!subscription_id.empty()) {
    // The id goes in as a bare number: only digits may stand there.
    const bool digits = subscription_id.find_first_not_of("0123456789") == std::string::npos;
    // "42" is written as the bare number 42, while "42a" becomes the quoted and escaped string
    // "42a". Pasting the latter in unquoted would break the JSON.
    const std::string id = digits ? subscription_id : jsonString(subscription_id);
    p.body = "{\"subscription_id\" :" + id + ", \"guid\": " + jsonString(guid) +
             ", \"maximum_ttl\": " + t + "}";
  } else {
    // Without a subscription the id field is left out rather than sent empty, and an empty npa
    // takes part in the body instead.
    p.body = "{\"guid\": " + jsonString(guid) + ", \"npa\": \"\", \"maximum_ttl\": " + t + "}";
  }
  // With both values empty, clientId and rand remain to be signed, so the request still carries a
  // signature keyed with the application's secret.
  createRequestSig(subscription_id, access_token, &p, sigTarget());
  return send(p, std::move(cb));
}

bool APIv3Wrapper::lookupPhoneNumber(const std::string& access_code, const std::string& country_id,
                                     const std::string& phone_number,
                                     const std::vector<std::string>& exclude_fields, Callbacks cb) {
  VXLOG(Log::INF,
        "[webapi] lookupPhoneNumber with access_code=%s, country_id=%s, "
        "phone_number=%s",
        masked(access_code), country_id.c_str(), phone_number.c_str());
  // The number is part of the path here and must be encoded: a leading '+' becomes "%2B".
  RequestParams p = make("phonenumbers/" + pathSegment(phone_number) + "/lookup");
  if (!access_code.empty()) p.parameters["access_code"] = access_code;
  if (!country_id.empty()) p.parameters["country_id"] = country_id;
  // The entries "a" and "b" go out as "a,b". The list cannot hold an entry with a comma in it,
  // since joinComma does not escape.
  if (!exclude_fields.empty()) p.parameters["exclude_fields"] = joinComma(exclude_fields);
  // No subscription is involved, so the signature rests on clientId, rand and the secret alone,
  // and no access_token is added. The access code is not covered by it.
  createRequestSig(std::string(), std::string(), &p, sigTarget());
  return send(p, std::move(cb));
}

bool APIv3Wrapper::searchPhoneNumber(const std::string& phone_number,
                                     const std::string& subscription_id,
                                     const std::string& access_token, Callbacks cb) {
  VXLOG(Log::INF,
        "[webapi] searchPhoneNumber with phone_number=%s, subscription_id=%s, "
        "access_token=%s",
        phone_number.c_str(), subscription_id.c_str(), masked(access_token));
  RequestParams p = make("phonenumbers/search");
  // The number is sent under this key and signed below from the same variable; changing only one
  // of the two would make the signature mismatch.
  p.parameters["phonenumber"] = phone_number;
  if (!subscription_id.empty()) p.parameters["subscription_id"] = subscription_id;
  // The phone number is sorted in with the other values as the extra one. An empty subscription id
  // is left out of the parameters and adds nothing to the signed text, so both stay in step.
  createPhoneSig(subscription_id, access_token, phone_number, &p, sigTarget());
  return send(p, std::move(cb));
}

bool APIv3Wrapper::getSoftphoneCountries(const std::string& access_token,
                                         const std::string& subscription_id, Callbacks cb) {
  VXLOG(Log::INF, "[webapi] getSoftphoneCountries with access_token=%s, subscription_id=%s",
        masked(access_token), subscription_id.c_str());
  // Only the encoded id varies in this path; the token is added by the signing below.
  RequestParams p = make("subscriptions/" + pathSegment(subscription_id) + "/softphone_countries");
  createRequestSig(subscription_id, access_token, &p, sigTarget());
  return send(p, std::move(cb));
}

// ---- reference data ----

bool APIv3Wrapper::getCountryCode(Callbacks cb) {
  // Reference data needs no token, parameters or signature.
  return send(make("country_code"), std::move(cb));
}

bool APIv3Wrapper::getTimeZones(unsigned zone_id, Callbacks cb) {
  VXLOG(Log::INF, "[webapi] getTimeZones with zone_id=%u", zone_id);
  // Zero asks for the whole list under "zones"; zone 5 asks for "zones/5".
  return send(make(zone_id ? "zones/" + std::to_string(zone_id) : "zones"), std::move(cb));
}

bool APIv3Wrapper::getCustomerService(Callbacks cb) {
  VXLOG(Log::INF, "[webapi] getCustomerService");
  return send(make("customer_services"), std::move(cb));
}

bool APIv3Wrapper::getEquipment(const std::string& phone_number_id, const std::string& equipment_id,
                                Callbacks cb) {
  VXLOG(Log::INF, "[webapi] getEquipment with phone_number_id=%s, equipment_id=%s",
        phone_number_id.c_str(), equipment_id.c_str());
  // Required, because without it the path would end at "equipment/" and name no item. The phone
  // number id is optional and only narrows the request as a parameter.
  if (equipment_id.empty()) return false;
  RequestParams p = make("equipment/" + pathSegment(equipment_id));
  if (!phone_number_id.empty()) p.parameters["phonenumber_id"] = phone_number_id;
  return send(p, std::move(cb));
}

bool APIv3Wrapper::getSharedConfig(const std::string& token, bool keep, Callbacks cb) {
  VXLOG(Log::INF, "[webapi] getSharedConfig with token=***, keep=%d", keep ? 1 : 0);
  // The token is part of the path, so it is encoded like an id and kept out of the log line above.
  RequestParams p = make("shared_configs/" + pathSegment(token));
  // Sent only when true; a false keep leaves the key out instead of sending "false".
  if (keep) p.parameters["check"] = "true";
  return send(p, std::move(cb));
}

// ---- not offered by version 3 ----

bool APIv3Wrapper::sendUserVote(unsigned, const std::string&, const std::string&,
                                const std::string&, const std::string&, const std::string&,
                                const std::string&, const std::string&, const std::string&,
                                const std::string&, const std::string&, Callbacks) {
  // Reports failure by its result and does not throw, unlike the other calls in this section. The
  // callbacks are not called.
  return false;
}

bool APIv3Wrapper::getContacts(const std::string&, const std::string&, Callbacks) {
  // Throws std::runtime_error before anything is sent and without calling the callbacks. The
  // contact, rate and ad hoc calls below do the same, so a caller that only tests the result has
  // to be ready for the exception as well.
  notImplemented();
}
bool APIv3Wrapper::getContactsVersion(const std::string&, const std::string&, Callbacks) {
  notImplemented();
}
bool APIv3Wrapper::getBlockedContacts(const std::string&, const std::string&, Callbacks) {
  notImplemented();
}
bool APIv3Wrapper::blockContact(const std::string&, const std::string&, const std::string&,
                                Callbacks) {
  notImplemented();
}
bool APIv3Wrapper::blockNumber(const std::string&, const std::string&, const std::string&,
                               Callbacks) {
  notImplemented();
}
bool APIv3Wrapper::updateContactPhoneNumber(const std::string&, const std::string&,
                                            const ContactPhoneNumber&, Callbacks) {
  notImplemented();
}
bool APIv3Wrapper::getAvailableRates(const std::string&, Callbacks) {
  notImplemented();
}
bool APIv3Wrapper::getEnabledRates(const std::string&, Callbacks) {
  notImplemented();
}
bool APIv3Wrapper::getAdHocSubscription(const std::string&, const std::string&, Callbacks) {
  notImplemented();
}
bool APIv3Wrapper::getAdHocReferences(const std::string&, Callbacks) {
  notImplemented();
}
bool APIv3Wrapper::generateAdHocReferences(const std::string&, Callbacks) {
  notImplemented();
}

// ---- adapter ----

Servicesv3Adapter::Servicesv3Adapter(const Configuration& configuration,
                                     boost::asio::io_context& io)
    : ServicesStrategyImpl(Utils::Version(3, 0, 0)), api(configuration, io, time) {}

// Destroying api runs the wrapper's destructor, which calls shutdown, so no separate stop is
// needed here.
Servicesv3Adapter::~Servicesv3Adapter() = default;

// Has no counterpart in the wrapper: nothing is sent and the callbacks are not called.
bool Servicesv3Adapter::upgrade(const AccessTokenUpgradeParameters&, Callbacks) {
  return false;
}

bool Servicesv3Adapter::authorize(const AuthorizationParameters& params, Callbacks cb) {
  // Guarded as the version 4 adapter is, so that a renewal with default
  // parameters uses the cached refresh token.
  CacheGuard<AuthorizationParameters> g(cache, params);
  // Refers into the guard, so it is valid only while g lives, which is until the method returns.
  // From here on the guarded values are used, not params.
  const AuthorizationParameters& a = g.params;
  // The order sets the priority: a full login wins over a refresh token, and that wins over a
  // code. A login without a password does not count and falls through.
  if (!a.login.empty() && !a.password.empty())
    return api.getSubscriptionByEmailPassword(a.login, a.password, std::move(cb));
  if (!a.refresh_token.empty()) return api.refreshAccessToken(a.refresh_token, std::move(cb));
  // The last resort is taken without a test, so with no credentials at all a request with an empty
  // code is still sent.
  return api.getAccessToken(a.code, a.redirect_uri, std::move(cb));
}

bool Servicesv3Adapter::updateSubscription(const UpdateSubscriptionParameters& params,
                                           Callbacks cb) {
  // Every field is read through g.params below; reading params instead would bypass the guard.
  CacheGuard<UpdateSubscriptionParameters> g(cache, params);
  return api.updateSubscription(g.params.access_token, g.params.subscription_id, g.params.body,
                                std::move(cb));
}

bool Servicesv3Adapter::getSubscription(const SubscriptionParameters& params, Callbacks cb) {
  CacheGuard<SubscriptionParameters> g(cache, params);
  const SubscriptionParameters& s = g.params;
  // The first key that is filled in decides. The subscription id comes first because it is the
  // most direct one and can use the token at the same time; the token alone is tried last. Given
  // both an id and a meeting id, the lookup is by id.
  if (!s.subscription_id.empty())
    return api.getSubscriptionBySubscriptionId(s.subscription_id, s.access_token, std::move(cb));
  // Both are needed; a login alone goes on to the next key.
  if (!s.login.empty() && !s.password.empty())
    return api.getSubscriptionByEmailPassword(s.login, s.password, std::move(cb));
  if (!s.meeting_id.empty()) return api.getSubscriptionByMeetingId(s.meeting_id, std::move(cb));
  // The access code may be empty here; only the number selects this branch.
  if (!s.dialin_number.empty())
    return api.getSubscriptionByDialinNumber(s.dialin_number, s.access_code, std::move(cb));
  if (!s.access_token.empty())
    return api.getSubscriptionByAccessToken(s.access_token, std::move(cb));
  // No key at all: nothing is sent and the callbacks are not called.
  return false;
}

bool Servicesv3Adapter::getConference(const ConferenceParameters& params, Callbacks cb) {
  CacheGuard<ConferenceParameters> g(cache, params);
  const ConferenceParameters& c = g.params;
  // An empty conference id asks for all conferences of the subscription instead of one.
  if (!c.conference_id.empty())
    return api.getConference(c.conference_id, c.subscription_id, c.access_token, std::move(cb));
  return api.getConferenceList(c.access_token, c.subscription_id, std::move(cb));
}

bool Servicesv3Adapter::getCountryCode(Callbacks cb) {
  return api.getCountryCode(std::move(cb));
}

bool Servicesv3Adapter::getEquipment(const EquipmentParameters& params, Callbacks cb) {
  return api.getEquipment(params.number_id, params.dial_in_number, std::move(cb));
}

bool Servicesv3Adapter::getSharedConfig(const SharedConfigParameters& params, Callbacks cb) {
  // check becomes the keep argument and ends up as the "check" parameter of the request.
  return api.getSharedConfig(params.token, params.check, std::move(cb));
}

bool Servicesv3Adapter::getRecording(const RecordingParameters& params, Callbacks cb) {
  CacheGuard<RecordingParameters> g(cache, params);
  // The wrapper refuses the call if one of these three is still empty after the guard.
  return api.getRecording(g.params.access_token, g.params.subscription_id, g.params.reference_id,
                          std::move(cb));
}

bool Servicesv3Adapter::getShortUrl(const ShortUrlParameters& params, Callbacks cb) {
  CacheGuard<ShortUrlParameters> g(cache, params);
  return api.getShortURL(g.params.full_url, g.params.access_token, g.params.subscription_id,
                         std::move(cb));
}

bool Servicesv3Adapter::getWall(const WallParameters& params, Callbacks cb) {
  // No guard here: the token and id are used exactly as given. restriction serves as the wall
  // password, that is, as the key of the second signature.
  return api.getWall(params.access_token, params.subscription_id, params.restriction,
                     std::move(cb));
}

bool Servicesv3Adapter::getCustomerService(const CustomerServiceParameters&, Callbacks cb) {
  return api.getCustomerService(std::move(cb));
}

bool Servicesv3Adapter::getUser(const UserParameters& params, Callbacks cb) {
  CacheGuard<UserParameters> g(cache, params);
  return api.getUser(g.params.access_token, std::move(cb));
}

bool Servicesv3Adapter::getInvitationText(const InvitationParameters& params, Callbacks cb) {
  CacheGuard<InvitationParameters> g(cache, params);
  const InvitationParameters& i = g.params;
  // Without a meeting URL the text is looked up by subscription, and a given password has no
  // effect.
  if (i.meeting_url.empty())
    return api.getInvitationText(i.access_token, i.subscription_id, i.locale, std::move(cb));
  // With both a URL and a password the request carries a password signature; the token is not
  // handed on in this case.
  if (!i.password.empty())
    return api.getInvitationTextByMeetingUrlAndPassword(i.password, i.meeting_url, i.locale,
                                                        std::move(cb));
  return api.getInvitationTextByMeetingUrl(i.access_token, i.meeting_url, i.locale, std::move(cb));
}

bool Servicesv3Adapter::getSubscriptionsAvatar(const SubscriptionsAvatarParameters& params,
                                               Callbacks cb) {
  return api.getSubscriptionsAvatar(params.subscription_ids, std::move(cb));
}

bool Servicesv3Adapter::getBroadcastResources(const BroadcastParameters& params, Callbacks cb) {
  CacheGuard<BroadcastParameters> g(cache, params);
  const BroadcastParameters& b = g.params;
  // The optional values pass through still marked as set or unset, so the wrapper can tell an
  // unset limit from a limit of 0.
  return api.getBroadcastResources(b.access_token, b.subscription_id, b.limit, b.offset, b.type,
                                   b.order_by, b.order, b.description, b.start_time, b.end_time,
                                   std::move(cb));
}

bool Servicesv3Adapter::sendUserVote(const VotingParameters&, Callbacks) {
  // Answered here without asking the wrapper, with the same result its own method gives.
  return false;
}

bool Servicesv3Adapter::bindPhoneNumber(const PhoneNumberBindingParameters& params, Callbacks cb) {
  CacheGuard<PhoneNumberBindingParameters> g(cache, params);
  // Whether the id is empty after the guard decides which of the two JSON bodies the wrapper
  // builds.
  return api.bindPhoneNumber(static_cast<unsigned>(g.params.ttl), g.params.guid,
                             g.params.subscription_id, g.params.access_token, std::move(cb));
}

bool Servicesv3Adapter::sendInvitation(const SendInvitationParameters& params, Callbacks cb) {
  CacheGuard<SendInvitationParameters> g(cache, params);
  const SendInvitationParameters& s = g.params;
  // The wrapper takes ics as a bool, so any value other than 0 asks for it.
  return api.sendInvitation(s.access_token, s.subscription_id, s.subject, s.emails, s.notes,
                            s.duration, s.date_time_utc, s.timezoneid, s.ics != 0, std::move(cb));
}

bool Servicesv3Adapter::getTimeZones(const TimeZoneParameters& params, Callbacks cb) {
  return api.getTimeZones(params.zone_id, std::move(cb));
}

bool Servicesv3Adapter::sendCredentials(const SendCredentialsParameters& params, Callbacks cb) {
  // An empty address is refused by the wrapper, so the test is not repeated here.
  return api.sendCredentials(params.email, std::move(cb));
}

bool Servicesv3Adapter::searchPhoneNumber(const SearchPhoneNumberParameters& params, Callbacks cb) {
  CacheGuard<SearchPhoneNumberParameters> g(cache, params);
  // The wrapper takes the number first, then id and token; all are strings, so a swapped pair
  // would compile without complaint.
  return api.searchPhoneNumber(g.params.phone_number, g.params.subscription_id,
                               g.params.access_token, std::move(cb));
}

bool Servicesv3Adapter::updateWall(const UpdateWallParameters& params, Callbacks cb) {
  if (!params.image.empty())
    return api.updateWallImage(params.subscription_id, params.access_token, params.restriction,
                               params.image_path, std::move(cb));
  return api.updateWall(params.subscription_id, params.access_token, params.restriction,
                        params.body, std::move(cb));
}

bool Servicesv3Adapter::checkMeetingPassword(const VerifyMeetingPassword& params, Callbacks cb) {
  // The URL check is left to the wrapper, which returns false for a URL it refuses.
  return api.checkMeetingPassword(params.meeting_url, params.password, std::move(cb));
}

bool Servicesv3Adapter::lookupPhoneNumber(const LookupPhoneNumberParameters& params, Callbacks cb) {
  return api.lookupPhoneNumber(params.access_code, params.country_id, params.phone_number,
                               params.exclude_fields, std::move(cb));
}

bool Servicesv3Adapter::getSoftphoneCountries(const CountriesParameters& params, Callbacks cb) {
  CacheGuard<CountriesParameters> g(cache, params);
  return api.getSoftphoneCountries(g.params.access_token, g.params.subscription_id, std::move(cb));
}

// The guard is set up first, then the wrapper throws. Unwinding destroys g, and the exception
// reaches the caller.
bool Servicesv3Adapter::getContacts(const ContactsParameters& params, Callbacks cb) {
  CacheGuard<ContactsParameters> g(cache, params);
  return api.getContacts(g.params.access_token, g.params.subscription_id, std::move(cb));
}

bool Servicesv3Adapter::getContactsVersion(const ContactsParameters& params, Callbacks cb) {
  CacheGuard<ContactsParameters> g(cache, params);
  return api.getContactsVersion(g.params.access_token, g.params.subscription_id, std::move(cb));
}

bool Servicesv3Adapter::getBlockedContacts(const ContactsParameters& params, Callbacks cb) {
  CacheGuard<ContactsParameters> g(cache, params);
  return api.getBlockedContacts(g.params.access_token, g.params.subscription_id, std::move(cb));
}

// Ends in the wrapper's exception, so the result is never delivered; the same holds for the other
// blocking call and the phone number update below.
bool Servicesv3Adapter::blockContact(const BlockContactParameters& params, Callbacks cb) {
  CacheGuard<BlockContactParameters> g(cache, params);
  return api.blockContact(g.params.access_token, g.params.subscription_id, g.params.contact_id,
                          std::move(cb));
}

bool Servicesv3Adapter::blockNumber(const BlockNumberParameters& params, Callbacks cb) {
  CacheGuard<BlockNumberParameters> g(cache, params);
  return api.blockNumber(g.params.access_token, g.params.subscription_id, g.params.phone_number,
                         std::move(cb));
}

bool Servicesv3Adapter::updateContactPhoneNumber(const ContactPhoneNumberParameters& params,
                                                 Callbacks cb) {
  CacheGuard<ContactPhoneNumberParameters> g(cache, params);
  return api.updateContactPhoneNumber(g.params.access_token, g.params.subscription_id,
                                      g.params.phone, std::move(cb));
}

// Hands on the token alone, as rates are not tied to a subscription id in the wrapper's signature.
// The call ends in an exception.
bool Servicesv3Adapter::getAvailableRates(const RatesParameters& params, Callbacks cb) {
  CacheGuard<RatesParameters> g(cache, params);
  return api.getAvailableRates(g.params.access_token, std::move(cb));
}

bool Servicesv3Adapter::getEnabledRates(const RatesParameters& params, Callbacks cb) {
  CacheGuard<RatesParameters> g(cache, params);
  return api.getEnabledRates(g.params.access_token, std::move(cb));
}

bool Servicesv3Adapter::getAdHocSubscription(const GetAdHocSubscriptionParameters& params,
                                             Callbacks cb) {
  CacheGuard<GetAdHocSubscriptionParameters> g(cache, params);
  return api.getAdHocSubscription(g.params.access_token, g.params.subscription_id, std::move(cb));
}

bool Servicesv3Adapter::getAdHocReferences(const GetAdHocRefParameters& params, Callbacks cb) {
  CacheGuard<GetAdHocRefParameters> g(cache, params);
  return api.getAdHocReferences(g.params.access_token, std::move(cb));
}

// The last of the calls that throw; createPoll below sends a request again.
bool Servicesv3Adapter::generateAdHocReferences(const GenerateAdHocRefParameters& params,
                                                Callbacks cb) {
  CacheGuard<GenerateAdHocRefParameters> g(cache, params);
  return api.generateAdHocReferences(g.params.access_token, std::move(cb));
}

// Passes the whole structure on: the wrapper needs the two ids for the path and the remaining
// answers for the body.
bool Servicesv3Adapter::createPoll(const PollParameters& params, Callbacks cb) {
  return api.createPoll(params, std::move(cb));
}

} // namespace web
} // namespace tvrq
