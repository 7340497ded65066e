/*
 * Declares a client whose public calls take plain arguments plus a Callbacks, and an adapter that
 * offers the same operations through parameter structs. The adapter owns one client by value and
 * overrides the virtual interface inherited from ServicesStrategyImpl, so callers can work against
 * that interface without naming the client. Inside the client, private helpers create a request
 * description and amend it in place with credentials, a body or a signature. Each operation
 * returns a bool from the call itself and takes the Callbacks as its last argument.
 */
#pragma once

// REST API version 4: the client that turns each web call into one request
// (bearer tokens, resource signatures, signed phone-number calls), and the
// adapter that puts the web-services interface onto it.

#include "ServicesAPI.h"

#include <string>
#include <vector>

namespace tvrq {
namespace web {

// Inheritance is private, so outside code cannot treat the client as a ResultBuilder or reach that
// base's members. The two using-declarations are the exception and re-export just the request
// bookkeeping; another base member needed by callers has to be added there.
class APIv4Wrapper : private ResultBuilder {
public:
  // The io_context and the clock are non-const references, so temporaries cannot be passed for
  // them. The clock is supplied by the creator instead of being made here, which lets the creator
  // decide which time source the client works with.
  APIv4Wrapper(const Configuration& configuration, boost::asio::io_context& io, CurrentTime& t);
  ~APIv4Wrapper() override;

  using ResultBuilder::registeredRequests;
  using ResultBuilder::runningRequests;

  // Token grants.
  bool authorizeByPassword(const std::string& username, const std::string& password, Callbacks cb);
  bool authorizeByCodeScheme(const std::string& redirect_uri, const std::string& code,
                             Callbacks cb);
  // Expects the refresh token, not the access token. Both are plain strings, so the compiler
  // cannot tell them apart.
  bool refreshAccessToken(const std::string& refresh_token, Callbacks cb);
  bool upgradeAccessToken(const std::string& token_v3, Callbacks cb);

  // Reference data.
  bool getCountryCode(Callbacks cb);
  bool getCustomerService(Callbacks cb);
  // zone_id is unsigned, so a negative value wraps instead of being rejected: -1 arrives as
  // 4294967295 where unsigned has 32 bits.
  bool getTimeZones(unsigned zone_id, Callbacks cb);
  bool getSharedConfig(const std::string& token, bool check, Callbacks cb);
  bool getEquipment(Callbacks cb);
  bool getEquipmentById(const std::string& equipment_id, Callbacks cb);
  bool getEquipmentByPhoneNumber(const std::string& phone_number, Callbacks cb);

  // Subscription and account.
  bool getSubscription(const std::string& access_token, Callbacks cb);
  // Identified by the meeting URL alone; unlike the neighbouring lookups it has no access token
  // parameter.
  bool getSubscriptionByMeetingUrl(const std::string& meeting_url, Callbacks cb);
  bool getSubscriptionByDialinNumber(const std::string& access_token,
                                     const std::string& dialin_number,
                                     const std::string& access_code, Callbacks cb);
  bool updateSubscription(const std::string& access_token, const std::string& body, Callbacks cb);
  bool getAvailableRates(const std::string& access_token, Callbacks cb);
  bool getEnabledRates(const std::string& access_token, Callbacks cb);
  bool getAdHocSubscription(const std::string& access_token, const std::string& subscription_id,
                            Callbacks cb);
  bool getAdHocReferences(const std::string& access_token, Callbacks cb);
  bool generateAdHocReferences(const std::string& access_token, Callbacks cb);
  bool sendCredentials(const std::string& email, Callbacks cb);
  // Both lists have the same type, so swapping them still compiles: meeting URLs go first,
  // subscription ids second.
  bool getSubscriptionsAvatar(const std::vector<std::string>& meeting_urls,
                              const std::vector<std::string>& subscription_ids, Callbacks cb);
  bool getUser(const std::string& access_token, Callbacks cb);

  // Meetings, conferences, recordings and broadcasts.
  bool getConference(const std::string& access_token, const std::string& conference_id,
                     Callbacks cb);
  // The offset comes before the limit: the arguments 40, 20 mean offset 40 and limit 20.
  // getBroadcastResources takes the two in the opposite order.
  bool getConferenceList(const std::string& access_token, unsigned offset, unsigned limit,
                         Callbacks cb);
  bool getRecording(const std::string& access_token, const std::string& reference_id, Callbacks cb);
  // Each filter is an optional value, so "not given" stays distinct from a real zero such as
  // offset 0. The limit precedes the offset here, the reverse of getConferenceList, and both share
  // one type, so a mix-up compiles silently.
  bool getBroadcastResources(const std::string& access_token, toolkit::opt_value<int> limit,
                             toolkit::opt_value<int> offset,
                             toolkit::opt_value<BroadcastResourceType> type,
                             toolkit::opt_value<BroadcastResourceOrderByType> order_by,
                             toolkit::opt_value<BroadcastResourceOrderType> order,
                             toolkit::opt_value<std::string> description,
                             toolkit::opt_value<int> start_time, toolkit::opt_value<int> end_time,
                             Callbacks cb);
  // Has no separate access token parameter; whatever the call needs from its caller has to travel
  // in PollParameters, the same struct the adapter's createPoll receives.
  bool createPoll(const PollParameters& poll, Callbacks cb);
  // Apart from the score, the arguments before the callbacks are strings, so only their position
  // tells them apart. Check the order at the call site whenever one is added or moved.
  bool sendUserVote(const std::string& access_token, unsigned score, const std::string& poll_type,
                    const std::string& role, const std::string& email,
                    const std::string& conference_id, const std::string& os,
                    const std::string& browser_type, const std::string& audio_type,
                    const std::string& app_version, const std::string& user_action,
                    const std::string& comment, Callbacks cb);

  // Walls and meeting passwords.
  bool getWall(const std::string& access_token, const std::string& password, Callbacks cb);
  bool getWallByMeetingUrl(const std::string& meeting_url, const std::string& password,
                           Callbacks cb);
  bool getWallBySubscriptionId(const std::string& subscription_id, const std::string& password,
                               Callbacks cb);
  bool updateWall(const std::string& access_token, const std::string& body, Callbacks cb);
  bool checkResourcePassword(const std::string& access_token, const std::string& meeting_url,
                             const std::string& resource, const std::string& password,
                             Callbacks cb);

  // Invitations and short links.
  bool getShortUrl(const std::string& url, const std::string& access_token, Callbacks cb);
  bool getInvitationText(const std::string& access_token, const std::string& locale, Callbacks cb);
  bool getInvitationTextByMeetingUrl(const std::string& access_token,
                                     const std::string& meeting_url, const std::string& locale,
                                     const std::string& password, Callbacks cb);
  // Duration, start time and zone id are adjacent unsigned values, and ics is a bool that an
  // integer converts to implicitly, so a shifted argument is not caught by the compiler.
  bool sendInvitation(const std::string& access_token, const std::string& subject,
                      const std::string& emails, const std::string& notes, unsigned duration,
                      unsigned start_time, unsigned time_zone_id, bool ics, Callbacks cb);

  // Contacts and phone numbers.
  bool getSoftphoneCountries(const std::string& access_token, Callbacks cb);
  bool getContacts(const std::string& access_token, const std::string& subscription_id,
                   Callbacks cb);
  bool getContactsVersion(const std::string& access_token, const std::string& subscription_id,
                          Callbacks cb);
  bool getBlockedContacts(const std::string& access_token, const std::string& subscription_id,
                          Callbacks cb);
  // The blocked flag carries the wanted state, so one method covers both directions. blockNumber
  // has no such flag.
  bool blockContact(const std::string& access_token, const std::string& subscription_id,
                    const std::string& contact_id, bool blocked, Callbacks cb);
  bool blockNumber(const std::string& access_token, const std::string& subscription_id,
                   const std::string& phone_number, Callbacks cb);
  bool updateContactPhoneNumber(const std::string& access_token, const std::string& subscription_id,
                                const ContactPhoneNumber& number, Callbacks cb);
  bool bindPhoneNumber(int maximum_ttl, const std::string& guid, Callbacks cb);
  bool bindPhoneNumberForSubscription(const std::string& access_token,
                                      const std::string& subscription_id, const std::string& npa,
                                      int maximum_ttl, const std::string& guid, Callbacks cb);
  // The token is the last string here, after the phone number and subscription id.
  bool searchPhoneNumber(const std::string& phone_number, const std::string& subscription_id,
                         const std::string& access_token, Callbacks cb);
  bool lookupPhoneNumber(const std::string& access_code, const std::string& country_id,
                         const std::string& phone_number,
                         const std::vector<std::string>& exclude_fields, Callbacks cb);

private:
  typedef HTTPRequest::RequestParams Params;
  // Returns a new Params by value, which the helpers below then modify by reference, so it has to
  // run before them. Leaving out the method passes null, meaning the caller names no HTTP method.
  Params make(const std::string& path, const char* method = nullptr) const;
  // Static, like json: it depends only on its arguments and cannot read the client's state.
  static void bearer(Params& p, const std::string& access_token);
  // Takes the body by value, so a caller can move a freshly built string in without a copy.
  static void json(Params& p, std::string body);
  // Unlike the static helpers it can read the client's members, while const stops it from changing
  // them; its output goes into p.
  void grant(Params& p) const;
  // client_id, _t and sig over the given prefix and suffix of the signed text.
  void sign(Params& p, const std::string& prefix, const std::string& suffix) const;
};

// Each operation is marked override, so a changed signature in the base interface breaks the build
// here instead of leaving a method that is never called. Packing arguments into structs also
// spares callers the positional strings of the client.
class Servicesv4Adapter : public ServicesStrategyImpl {
public:
  // Receives no clock, although the client's constructor requires one, so the constructor has to
  // obtain it elsewhere. Base classes are initialised before the api member, and api is destroyed
  // before them.
  Servicesv4Adapter(const Configuration& configuration, boost::asio::io_context& io);
  ~Servicesv4Adapter() override;

  bool upgrade(const AccessTokenUpgradeParameters&, Callbacks) override;
  bool authorize(const AuthorizationParameters&, Callbacks) override;
  bool updateSubscription(const UpdateSubscriptionParameters&, Callbacks) override;
  bool getSubscription(const SubscriptionParameters&, Callbacks) override;
  bool getConference(const ConferenceParameters&, Callbacks) override;
  bool getCountryCode(Callbacks) override;
  // One entry point here, against three equipment lookups in the client: unfiltered, by id and by
  // phone number.
  bool getEquipment(const EquipmentParameters&, Callbacks) override;
  bool getSharedConfig(const SharedConfigParameters&, Callbacks) override;
  bool getRecording(const RecordingParameters&, Callbacks) override;
  bool getShortUrl(const ShortUrlParameters&, Callbacks) override;
  bool getWall(const WallParameters&, Callbacks) override;
  bool getCustomerService(const CustomerServiceParameters&, Callbacks) override;
  bool getUser(const UserParameters&, Callbacks) override;
  bool getInvitationText(const InvitationParameters&, Callbacks) override;
  bool getSubscriptionsAvatar(const SubscriptionsAvatarParameters&, Callbacks) override;
  bool getBroadcastResources(const BroadcastParameters&, Callbacks) override;
  bool sendUserVote(const VotingParameters&, Callbacks) override;
  bool bindPhoneNumber(const PhoneNumberBindingParameters&, Callbacks) override;
  bool sendInvitation(const SendInvitationParameters&, Callbacks) override;
  bool getTimeZones(const TimeZoneParameters&, Callbacks) override;
  bool sendCredentials(const SendCredentialsParameters&, Callbacks) override;
  bool searchPhoneNumber(const SearchPhoneNumberParameters&, Callbacks) override;
  bool updateWall(const UpdateWallParameters&, Callbacks) override;
  // Named for meetings, whereas the client's checkResourcePassword takes the resource as an
  // argument.
  bool checkMeetingPassword(const VerifyMeetingPassword&, Callbacks) override;
  bool lookupPhoneNumber(const LookupPhoneNumberParameters&, Callbacks) override;
  bool getSoftphoneCountries(const CountriesParameters&, Callbacks) override;
  // This and the next two queries share ContactsParameters, so a field added for one becomes
  // visible to the others.
  bool getContacts(const ContactsParameters&, Callbacks) override;
  bool getContactsVersion(const ContactsParameters&, Callbacks) override;
  bool getBlockedContacts(const ContactsParameters&, Callbacks) override;
  bool blockContact(const BlockContactParameters&, Callbacks) override;
  bool blockNumber(const BlockNumberParameters&, Callbacks) override;
  bool updateContactPhoneNumber(const ContactPhoneNumberParameters&, Callbacks) override;
  bool getAvailableRates(const RatesParameters&, Callbacks) override;
  bool getEnabledRates(const RatesParameters&, Callbacks) override;
  bool getAdHocSubscription(const GetAdHocSubscriptionParameters&, Callbacks) override;
  bool getAdHocReferences(const GetAdHocRefParameters&, Callbacks) override;
  bool generateAdHocReferences(const GenerateAdHocRefParameters&, Callbacks) override;
  bool createPoll(const PollParameters&, Callbacks) override;

  // Gives direct access to client calls that the interface does not offer in the same form. The
  // reference is valid only while this adapter exists.
  APIv4Wrapper& client() { return api; }

private:
  // Held by value, which requires APIv4Wrapper to be fully defined above this class and ties the
  // client's lifetime to the adapter's.
  APIv4Wrapper api;
};

} // namespace web
} // namespace tvrq
