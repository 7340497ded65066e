/*
 * Supplies the argument records of the web calls and the wrapper that lets a broadcast filter be
 * left out. opt_unset picks a marker by type, and opt_value keeps that marker beside its value;
 * comparing the two tells whether the caller gave anything. Plain fields cannot express that
 * difference: an empty string or a 0 there looks the same as an untouched field. Code that reads
 * an optional filter has to ask is_set before it uses get.
 */
#pragma once

// The parameter records of the web calls: plain copyable values. Records
// that carry the user's tokens derive from AccessTokenCache.

#include "Cache.h"

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace tvrq {

namespace toolkit {

// The marker that means "not given" for each value type.
template <class T> struct opt_unset {
  // Serves the enums below: their fixed int32_t type can hold -1, and no enumerator has that
  // value. For an unsigned T the marker would be the type's largest value.
  static T value() { return static_cast<T>(-1); }
};
template <> struct opt_unset<int> {
  // INT_MIN instead of -1 keeps 0 and -1 usable as given integers; only INT_MIN itself cannot be
  // given.
  static int value() { return INT_MIN; }
};
// With this marker an empty string still counts as given: its length is 0, the marker's is 1.
template <> struct opt_unset<std::string> {
  // A lone NUL: no text a caller means to send.
  static std::string value() { return std::string(1, '\0'); }
};

// An optional value: the unset marker, then the value; given only when the
// value differs from the marker.
template <class T> class opt_value {
public:
  // The value starts as a copy of the marker, so a default-constructed filter reports not given.
  opt_value() : unset(opt_unset<T>::value()), value(unset) {}
  // Not explicit, so a plain T converts to an optional value where one is expected.
  opt_value(const T& v) : unset(opt_unset<T>::value()), value(v) {}
  // Assigning the marker value itself turns the filter back to not given.
  opt_value& operator=(const T& v) {
    value = v;
    return *this;
  }
  // For an int, assigning 0 gives 0 against INT_MIN, so true; an untouched one compares INT_MIN
  // with INT_MIN, so false.
  bool is_set() const { return !(value == unset); }
  // Does not check: an unset int returns INT_MIN and an unset string the lone NUL, which would end
  // up in a request if is_set were skipped.
  const T& get() const { return value; }

private:
  // Must stay declared before value: members are initialised in declaration order, and the default
  // constructor copies this one into value.
  T unset;
  T value;
};

} // namespace toolkit

namespace web {

// Broadcast-resource filters; request keys "type", "order_by", "order".
enum BroadcastResourceType : int32_t {
  // Zero is a real choice here: an opt_value assigned AllResources reports set, unlike one left
  // alone.
  AllResources = 0,
  ConferenceResources = 1,
  UploadResources = 2
};
enum BroadcastResourceOrderByType : int32_t { OrderByStartTime = 0, OrderByDuration = 1 };
enum BroadcastResourceOrderType : int32_t { OrderDescending = 0, OrderAscending = 1 };

// The request texts; a value outside a table gives its first text.
const char* requestText(BroadcastResourceType v);
const char* requestText(BroadcastResourceOrderByType v);
const char* requestText(BroadcastResourceOrderType v);

struct ContactPhoneNumber {
  std::string contact_id;
  int32_t phone_number_id = 0;
  bool primary = false;
};

struct AccessTokenUpgradeParameters : AccessTokenCache {};

// Has room for both a code with its redirect_uri and a login with its password; the record does
// not check which are filled.
struct AuthorizationParameters : AccessTokenCache {
  std::string code;
  std::string redirect_uri;
  std::string login;
  std::string password;
};

struct UpdateSubscriptionParameters : AccessTokenCache {
  std::string subscription_id;
  std::string body;
};

struct SubscriptionParameters : AccessTokenCache {
  std::string meeting_id;
  std::string subscription_id;
  std::string dialin_number;
  std::string access_code;
  std::string login;
  std::string password;
};

struct ConferenceParameters : AccessTokenCache {
  std::string subscription_id;
  std::string conference_id;
};

struct EquipmentParameters : AccessTokenCache {
  std::string dial_in_number;
  std::string number_id;
};

struct SharedConfigParameters : AccessTokenCache {
  std::string token;
  bool check = false;
};

struct RecordingParameters : AccessTokenCache {
  std::string reference_id;
  std::string subscription_id;
};

struct ShortUrlParameters : AccessTokenCache {
  std::string subscription_id;
  std::string full_url;
};

struct WallParameters : AccessTokenCache {
  std::string subscription_id;
  std::string meeting_url;
  std::string restriction;
};

struct CustomerServiceParameters : AccessTokenCache {
  std::string subscription_id;
};

struct UserParameters : AccessTokenCache {};

struct InvitationParameters : AccessTokenCache {
  std::string subscription_id;
  std::string meeting_url;
  std::string locale;
  std::string password;
};

struct BroadcastParameters : AccessTokenCache {
  std::string subscription_id;
  // From here on each field is optional and starts unset, while subscription_id above is a plain
  // string with no such state.
  toolkit::opt_value<int> limit;
  toolkit::opt_value<int> offset;
  toolkit::opt_value<std::string> description;
  toolkit::opt_value<int> start_time;
  toolkit::opt_value<int> end_time;
  toolkit::opt_value<BroadcastResourceType> type;
  toolkit::opt_value<BroadcastResourceOrderByType> order_by;
  toolkit::opt_value<BroadcastResourceOrderType> order;
};

struct VotingParameters : AccessTokenCache {
  // No marker here: an untouched record holds 0, the same as a score of 0 set on purpose.
  uint32_t score = 0;
};

struct PhoneNumberBindingParameters : AccessTokenCache {
  int32_t ttl = 0;
  std::string guid;
  std::string subscription_id;
  std::string npa;
};

struct SendInvitationParameters : AccessTokenCache {
  // The call authenticates with this token, not with the base's.
  std::string access_token;
  std::string subscription_id;
  std::string emails;
  std::string subject;
  std::string notes;
  uint32_t duration = 0;
  uint32_t date_time_utc = 0;
  uint32_t timezoneid = 0;
  int32_t ics = 0;
};

struct SearchPhoneNumberParameters : AccessTokenCache {
  std::string phone_number;
  std::string subscription_id;
};

struct UpdateWallParameters : AccessTokenCache {
  std::string subscription_id;
  std::string restriction;
  std::string body;
  std::string image;
  std::string image_path;
};

struct VerifyMeetingPassword : AccessTokenCache {
  std::string meeting_url;
  std::string resource;
  std::string password;
};

struct CountriesParameters : AccessTokenCache {
  std::string subscription_id;
};

struct ContactsParameters : AccessTokenCache {
  std::string subscription_id;
};

struct BlockContactParameters : AccessTokenCache {
  std::string subscription_id;
  bool blocked = false;
  std::string contact_id;
};

struct BlockNumberParameters : AccessTokenCache {
  std::string subscription_id;
  std::string phone_number;
};

struct ContactPhoneNumberParameters : AccessTokenCache {
  std::string subscription_id;
  // Held by value, so copying the parameters copies the whole phone entry with its contact_id.
  ContactPhoneNumber phone;
};

struct RatesParameters : AccessTokenCache {};

struct GetAdHocSubscriptionParameters : AccessTokenCache {
  std::string subscription_id;
};

struct GetAdHocRefParameters : AccessTokenCache {};

struct GenerateAdHocRefParameters : AccessTokenCache {};

// Records without tokens.

struct LookupPhoneNumberParameters {
  std::string phone_number;
  std::string access_code;
  std::string country_id;
  std::vector<std::string> exclude_fields;
};

// A default-constructed record already reads as thumbs up with no issues, so a negative answer
// must set thumb explicitly.
struct PollParameters {
  std::string conference_id;
  std::string call_id;
  // 0 thumbs up, otherwise thumbs down.
  int32_t thumb = 0;
  bool issue_audio_not_hear_me = false;
  bool issue_audio_not_hear_others = false;
  bool issue_audio_poor_quality = false;
  bool issue_video_not_see_me = false;
  bool issue_video_not_see_others = false;
  bool issue_video_poor_quality = false;
  std::string missing_features;
  std::string additional_comments;
};

struct TimeZoneParameters {
  // 0: the whole list.
  uint32_t zone_id = 0;
};

struct SendCredentialsParameters {
  std::string email;
};

// Two independent lists: nothing here ties their lengths or pairs their entries by index.
struct SubscriptionsAvatarParameters {
  std::vector<std::string> subscription_ids;
  std::vector<std::string> meeting_urls;
};

} // namespace web
} // namespace tvrq
