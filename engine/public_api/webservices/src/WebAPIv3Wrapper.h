/*
 * Declares a client whose request methods take plain strings, numbers and a few small types, and
 * an adapter that owns one such client and overrides the generic service interface, where most
 * calls carry one parameter struct. Control enters through an adapter override and reaches the
 * network through the client it holds by value, so both live and die together. Each request method
 * takes a Callbacks argument and returns a bool, which keeps the immediate answer apart from the
 * later one. The client's signature methods write into a request that is still being built, so
 * they belong between filling in its parameters and sending it.
 */
#pragma once

// REST API version 3: the client that turns each web call into one request
// signed with MD5 over sorted values, and the adapter that puts the
// web-services interface onto it.

#include "ServicesAPI.h"

#include <string>
#include <vector>

namespace tvrq {
namespace web {

// The inheritance is private, so outside code cannot treat the client as a ResultBuilder; it sees
// only what this class declares and the two names republished by the using declarations below. Any
// other base member a caller needs has to be republished the same way.
class APIv3Wrapper : private ResultBuilder {
public:
  // Public because the signature methods below take a pointer to this type, so a caller has to be
  // able to name it.
  typedef HTTPRequest::RequestParams RequestParams;

  // The parameter that receives a computed signature.
  struct TargetParamsStruct {
    // A default-constructed target puts the signature under "sig". Set another name before the
    // call when one request has to carry the signature in a different parameter.
    std::string name = "sig";
  };

  // The clock object comes in by non-const reference, so the creator owns it and has to have built
  // it before the client.
  APIv3Wrapper(const Configuration& configuration, boost::asio::io_context& io, CurrentTime& t);
  ~APIv3Wrapper() override;

  using ResultBuilder::registeredRequests;
  using ResultBuilder::runningRequests;

  // Signatures.
  void generateSIG(const std::string& first, const std::string& second, const std::string& key,
                   const std::string& extra, const TargetParamsStruct& target,
                   RequestParams* params) const;
  // All the signature methods are const and return nothing: the result comes back only through
  // params. Their leading arguments are strings of one type, so swapping two of them still
  // compiles and changes the value that is signed; check the order at each call.
  void createRequestSig(const std::string& first, const std::string& second, RequestParams* params,
                        const TargetParamsStruct& target) const;
  // This one takes a password where createPhoneSig takes an extra value in the same position. Both
  // are plain strings, so the compiler will not notice if the wrong method of the two is chosen.
  void createResourceSig(const std::string& first, const std::string& second,
                         const std::string& password, RequestParams* params,
                         const TargetParamsStruct& target) const;
  void createPhoneSig(const std::string& first, const std::string& second, const std::string& extra,
                      RequestParams* params, const TargetParamsStruct& target) const;

  // Authorization and subscriptions.
  bool getAccessToken(const std::string& code, const std::string& redirect_uri, Callbacks cb);
  bool refreshAccessToken(const std::string& refresh_token, Callbacks cb);
  bool getSubscriptionByEmailPassword(const std::string& email, const std::string& password,
                                      Callbacks cb);
  bool getSubscriptionByMeetingId(const std::string& meeting_id, Callbacks cb);
  bool getSubscriptionByAccessToken(const std::string& access_token, Callbacks cb);
  bool getSubscriptionBySocialToken(const std::string& token, Callbacks cb);
  bool getSubscriptionByDialinNumber(const std::string& dialin_number,
                                     const std::string& access_code, Callbacks cb);
  // The id comes first and the token second here, while updateSubscription below takes the token
  // first. The types are the same, so a call copied from one to the other compiles with its values
  // swapped.
  bool getSubscriptionBySubscriptionId(const std::string& subscription_id,
                                       const std::string& access_token, Callbacks cb);
  bool updateSubscription(const std::string& access_token, const std::string& subscription_id,
                          const std::string& body, Callbacks cb);
  bool getUser(const std::string& access_token, Callbacks cb);
  bool sendCredentials(const std::string& email, Callbacks cb);
  bool getSubscriptionsAvatar(const std::vector<std::string>& subscription_ids, Callbacks cb);

  // Conferences, recordings, broadcasts, invitations.
  bool getConference(const std::string& conference_id, const std::string& subscription_id,
                     const std::string& access_token, Callbacks cb);
  // Token first, then subscription id: the reverse of the last two strings of getConference above.
  bool getConferenceList(const std::string& access_token, const std::string& subscription_id,
                         Callbacks cb);
  bool getRecording(const std::string& access_token, const std::string& subscription_id,
                    const std::string& reference_id, Callbacks cb);
  // The filters are opt_value objects so that an absent filter differs from one set to zero: an
  // offset set to 0 is a given value, while an unset one is no value at all. Plain ints could not
  // express that.
  bool getBroadcastResources(const std::string& access_token, const std::string& subscription_id,
                             toolkit::opt_value<int> limit, toolkit::opt_value<int> offset,
                             toolkit::opt_value<BroadcastResourceType> type,
                             toolkit::opt_value<BroadcastResourceOrderByType> order_by,
                             toolkit::opt_value<BroadcastResourceOrderType> order,
                             toolkit::opt_value<std::string> description,
                             toolkit::opt_value<int> start_time, toolkit::opt_value<int> end_time,
                             Callbacks cb);
  bool getShortURL(const std::string& full_url, const std::string& access_token,
                   const std::string& subscription_id, Callbacks cb);
  bool getInvitationText(const std::string& access_token, const std::string& subscription_id,
                         const std::string& locale, Callbacks cb);
  bool getInvitationTextByMeetingUrl(const std::string& access_token,
                                     const std::string& meeting_url, const std::string& locale,
                                     Callbacks cb);
  bool getInvitationTextByMeetingUrlAndPassword(const std::string& password,
                                                const std::string& meeting_url,
                                                const std::string& locale, Callbacks cb);
  // Duration, start time and zone are three adjacent unsigned values, so the compiler accepts them
  // in any order; keep to the order given here.
  bool sendInvitation(const std::string& access_token, const std::string& subscription_id,
                      const std::string& subject, const std::string& emails,
                      const std::string& notes, unsigned duration, unsigned date_time_utc,
                      unsigned timezoneid, bool ics, Callbacks cb);
  bool createPoll(const PollParameters& poll, Callbacks cb);
  bool postVote(unsigned score, const std::string& subscription_id, const std::string& unused,
                Callbacks cb);

  // Walls and meeting passwords.
  bool getWall(const std::string& access_token, const std::string& subscription_id,
               const std::string& wall_password, Callbacks cb);
  // The subscription id leads in both update methods, while getWall takes the token first.
  bool updateWall(const std::string& subscription_id, const std::string& access_token,
                  const std::string& wall_password, const std::string& body, Callbacks cb);
  bool updateWallImage(const std::string& subscription_id, const std::string& access_token,
                       const std::string& wall_password, const std::string& file_path,
                       Callbacks cb);
  bool checkMeetingPassword(const std::string& meeting_url, const std::string& password,
                            Callbacks cb);

  // Phone numbers.
  bool bindPhoneNumber(unsigned ttl, const std::string& guid, const std::string& subscription_id,
                       const std::string& access_token, Callbacks cb);
  bool lookupPhoneNumber(const std::string& access_code, const std::string& country_id,
                         const std::string& phone_number,
                         const std::vector<std::string>& exclude_fields, Callbacks cb);
  bool searchPhoneNumber(const std::string& phone_number, const std::string& subscription_id,
                         const std::string& access_token, Callbacks cb);
  bool getSoftphoneCountries(const std::string& access_token, const std::string& subscription_id,
                             Callbacks cb);

  // Reference data.
  bool getCountryCode(Callbacks cb);
  bool getTimeZones(unsigned zone_id, Callbacks cb);
  bool getCustomerService(Callbacks cb);
  bool getEquipment(const std::string& phone_number_id, const std::string& equipment_id,
                    Callbacks cb);
  bool getSharedConfig(const std::string& token, bool keep, Callbacks cb);

  // Not offered by version 3: sends nothing.
  bool sendUserVote(unsigned score, const std::string&, const std::string&, const std::string&,
                    const std::string&, const std::string&, const std::string&, const std::string&,
                    const std::string&, const std::string&, const std::string&, Callbacks cb);
  // Not offered by version 3: throw std::runtime_error("not implemented").
  bool getContacts(const std::string&, const std::string&, Callbacks);
  bool getContactsVersion(const std::string&, const std::string&, Callbacks);
  bool getBlockedContacts(const std::string&, const std::string&, Callbacks);
  bool blockContact(const std::string&, const std::string&, const std::string&, Callbacks);
  bool blockNumber(const std::string&, const std::string&, const std::string&, Callbacks);
  bool updateContactPhoneNumber(const std::string&, const std::string&, const ContactPhoneNumber&,
                                Callbacks);
  bool getAvailableRates(const std::string&, Callbacks);
  bool getEnabledRates(const std::string&, Callbacks);
  bool getAdHocSubscription(const std::string&, const std::string&, Callbacks);
  bool getAdHocReferences(const std::string&, Callbacks);
  bool generateAdHocReferences(const std::string&, Callbacks);

  // Largest wall image sent; a bigger file sends nothing (a setting).
  void setMaxWallImageBytes(uint64_t bytes) { maxWallImageBytes = bytes; }

private:
  // Returns a fresh object by value and is const, so each call edits its own request and leaves
  // nothing behind in the client for the next one.
  RequestParams make(const std::string& path, const char* method = nullptr) const;
  // Static because it edits only the request passed in and needs no state of the client.
  static void json(RequestParams& p);
  // The shift multiplies by 1048576, so the default is 20 * 1048576 = 20971520 bytes, or 20 MiB.
  // The setter above replaces it for the whole client, not for a single upload.
  uint64_t maxWallImageBytes = 20u << 20;
};

// Each operation is marked override, so a changed signature in ServicesStrategyImpl breaks the
// build here instead of quietly leaving the base behaviour in place. A new operation therefore
// needs a matching declaration in the base first, then here, and usually a method on the client
// that does the work.
class Servicesv3Adapter : public ServicesStrategyImpl {
public:
  // Unlike the client's constructor, this one takes no CurrentTime, so the adapter has to find the
  // clock for its client itself.
  Servicesv3Adapter(const Configuration& configuration, boost::asio::io_context& io);
  ~Servicesv3Adapter() override;

  bool upgrade(const AccessTokenUpgradeParameters&, Callbacks) override;
  bool authorize(const AuthorizationParameters&, Callbacks) override;
  bool updateSubscription(const UpdateSubscriptionParameters&, Callbacks) override;
  // One entry point stands in front of several client lookups, by email, meeting id, token, social
  // token, dial-in number or subscription id. Callers show which they want by the contents of the
  // struct, not by the method they call.
  bool getSubscription(const SubscriptionParameters&, Callbacks) override;
  bool getConference(const ConferenceParameters&, Callbacks) override;
  bool getCountryCode(Callbacks) override;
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
  bool checkMeetingPassword(const VerifyMeetingPassword&, Callbacks) override;
  bool lookupPhoneNumber(const LookupPhoneNumberParameters&, Callbacks) override;
  bool getSoftphoneCountries(const CountriesParameters&, Callbacks) override;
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

  // Hands out the live client, not a copy, and keeps ownership. The reference is valid only as
  // long as the adapter, and changes made through it, such as setMaxWallImageBytes, affect the
  // adapter's own later calls.
  APIv3Wrapper& client() { return api; }

private:
  // Held by value: it is built after the ServicesStrategyImpl base and destroyed before it, so it
  // may use what the base owns throughout its life.
  APIv3Wrapper api;
};

} // namespace web
} // namespace tvrq
