#pragma once

// The web-services interface: the configuration, the 37 web calls and the
// poll call, the strategy interface behind them with its token cache and
// server-time correction, and the result builder the API wrappers use.

#include "Cache.h"
#include "Parameters.h"
#include "ResultBuilder.h"
#include "WebEntities.h"

#include "Utils/Version.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace tvrq {
namespace web {

typedef Entity<string_entity>::Callbacks Callbacks;

struct Configuration {
  // 0: REST API version 3, 1: version 4.
  int32_t version = 0;
  // Ends with a slash; call paths are appended to it.
  std::string baseUrl;
  std::string clientId;
  // Signs requests; never logged.
  std::string clientSecret;
};

// Server time minus local time, in seconds; read and set from any thread.
class CurrentTime {
public:
  int64_t get() const { return m_offset.load(); }
  void set(int64_t seconds) { m_offset.store(seconds); }

private:
  std::atomic<int64_t> m_offset{0};
};

class ServiceMethods {
public:
  virtual ~ServiceMethods();
  virtual bool upgrade(const AccessTokenUpgradeParameters&, Callbacks) = 0;
  virtual bool authorize(const AuthorizationParameters&, Callbacks) = 0;
  virtual bool updateSubscription(const UpdateSubscriptionParameters&, Callbacks) = 0;
  virtual bool getSubscription(const SubscriptionParameters&, Callbacks) = 0;
  virtual bool getConference(const ConferenceParameters&, Callbacks) = 0;
  virtual bool getCountryCode(Callbacks) = 0;
  virtual bool getEquipment(const EquipmentParameters&, Callbacks) = 0;
  virtual bool getSharedConfig(const SharedConfigParameters&, Callbacks) = 0;
  virtual bool getRecording(const RecordingParameters&, Callbacks) = 0;
  virtual bool getShortUrl(const ShortUrlParameters&, Callbacks) = 0;
  virtual bool getWall(const WallParameters&, Callbacks) = 0;
  virtual bool getCustomerService(const CustomerServiceParameters&, Callbacks) = 0;
  virtual bool getUser(const UserParameters&, Callbacks) = 0;
  virtual bool getInvitationText(const InvitationParameters&, Callbacks) = 0;
  virtual bool getSubscriptionsAvatar(const SubscriptionsAvatarParameters&, Callbacks) = 0;
  virtual bool getBroadcastResources(const BroadcastParameters&, Callbacks) = 0;
  virtual bool sendUserVote(const VotingParameters&, Callbacks) = 0;
  virtual bool bindPhoneNumber(const PhoneNumberBindingParameters&, Callbacks) = 0;
  virtual bool sendInvitation(const SendInvitationParameters&, Callbacks) = 0;
  virtual bool getTimeZones(const TimeZoneParameters&, Callbacks) = 0;
  virtual bool sendCredentials(const SendCredentialsParameters&, Callbacks) = 0;
  virtual bool searchPhoneNumber(const SearchPhoneNumberParameters&, Callbacks) = 0;
  virtual bool updateWall(const UpdateWallParameters&, Callbacks) = 0;
  virtual bool checkMeetingPassword(const VerifyMeetingPassword&, Callbacks) = 0;
  virtual bool lookupPhoneNumber(const LookupPhoneNumberParameters&, Callbacks) = 0;
  virtual bool getSoftphoneCountries(const CountriesParameters&, Callbacks) = 0;
  virtual bool getContacts(const ContactsParameters&, Callbacks) = 0;
  virtual bool getContactsVersion(const ContactsParameters&, Callbacks) = 0;
  virtual bool getBlockedContacts(const ContactsParameters&, Callbacks) = 0;
  virtual bool blockContact(const BlockContactParameters&, Callbacks) = 0;
  virtual bool blockNumber(const BlockNumberParameters&, Callbacks) = 0;
  virtual bool updateContactPhoneNumber(const ContactPhoneNumberParameters&, Callbacks) = 0;
  virtual bool getAvailableRates(const RatesParameters&, Callbacks) = 0;
  virtual bool getEnabledRates(const RatesParameters&, Callbacks) = 0;
  virtual bool getAdHocSubscription(const GetAdHocSubscriptionParameters&, Callbacks) = 0;
  virtual bool getAdHocReferences(const GetAdHocRefParameters&, Callbacks) = 0;
  virtual bool generateAdHocReferences(const GenerateAdHocRefParameters&, Callbacks) = 0;
};

class PrivateServiceMethods {
public:
  virtual ~PrivateServiceMethods();
  virtual bool createPoll(const PollParameters&, Callbacks) = 0;
};

class ServicesAPI : public ServiceMethods, public PrivateServiceMethods {
public:
  virtual bool init(const Configuration& configuration) = 0;
  virtual void release() = 0;
  virtual void setProxyAddress(const std::string& address) = 0;
  virtual Cache& getCache() = 0;
};

class ServicesAPI_Private : public ServiceMethods, public PrivateServiceMethods {
public:
  // A version 3 adapter for version 0, a version 4 adapter for 1, null
  // otherwise; the caller owns it.
  static ServicesAPI_Private* create(const Configuration& configuration,
                                     boost::asio::io_context& io);
  virtual Utils::Version version() const = 0;
  virtual Cache& getCache() = 0;
  virtual CurrentTime& getTimeFactory() = 0;
};

// A version strategy's own state: its version, token cache and time
// correction.
class ServicesStrategyImpl : public ServicesAPI_Private {
public:
  explicit ServicesStrategyImpl(const Utils::Version& v) : m_version(v) {}
  Utils::Version version() const override { return m_version; }
  Cache& getCache() override { return cache; }
  CurrentTime& getTimeFactory() override { return time; }

protected:
  Utils::Version m_version;
  Cache cache;
  CurrentTime time;
};

// The API wrappers' base: the configuration and the strategy's time.
class ResultBuilder : public ResultBuilderGeneric<Callbacks> {
public:
  ResultBuilder(const Configuration& configuration, boost::asio::io_context& io, CurrentTime& t)
      : ResultBuilderGeneric<Callbacks>(io), version(configuration.version),
        baseUrl(configuration.baseUrl), clientId(configuration.clientId),
        clientSecret(configuration.clientSecret), time(t) {}

  // Starts the request and ties it to the pair: false (and no callback
  // ever) when it could not start.
  bool send(const HTTPRequest::RequestParams& params, Callbacks callbacks);

  const int32_t version;
  const std::string baseUrl;
  const std::string clientId;
  const std::string clientSecret;
  CurrentTime& time;
};

} // namespace web
} // namespace tvrq
