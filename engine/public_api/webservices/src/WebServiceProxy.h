#pragma once

// The web-services facade: the SDK module "webservices" that owns the
// version strategy, and the per-call wrappers that look at an answer before
// the caller does: UpdateAccessToken renews an expired access token and
// sends the call once more, UpdateTimeCorrection corrects the clock after a
// too-old rejection and sends it once more, UpdateCache keeps the tokens of
// an authorization answer.

#include "ServicesAPI.h"
#include "Utils/ThreadAnnotations.h"
#include "WebAPICommon.h"

#include "InitAPI.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace tvrq {
namespace web {

// Whether a strategy may still be called from an answer handler. release()
// ends it and waits for the handlers inside, so that no handler calls into a
// strategy being destroyed on another thread.
class StrategyUse {
public:
  bool enter();
  void leave();
  // After it returns, enter() fails and nobody is inside.
  void end();
  bool alive();

  // enter() for a scope.
  class Scope {
  public:
    explicit Scope(const std::shared_ptr<StrategyUse>& u) : use(u), in(!u || u->enter()) {}
    ~Scope() {
      if (use && in) use->leave();
    }
    explicit operator bool() const { return in; }

  private:
    std::shared_ptr<StrategyUse> use;
    bool in;
  };

private:
  Utils::Mutex m_mutex;
  Utils::ConditionVariable m_cond;
  bool m_alive VX_GUARDED_BY(m_mutex) = true;
  int m_inside VX_GUARDED_BY(m_mutex) = 0;
};

namespace wrappers {
// What the wrappers read of an answer (kept out of the templates).
bool isUnauthorized(const string_entity& answer);
// Both members when each is a non-empty JSON string.
bool renewedTokens(const string_entity& answer, std::string& access, std::string& refresh);
// 200, retcode 12, "request_is_too_old" and a server time in "_t".
bool tooOldWithTime(const string_entity& answer, uint32_t& serverTime);
// A JSON object body: both members (empty when absent or not strings).
bool authorizationTokens(const string_entity& answer, std::string& access, std::string& refresh);
void logLine(const char* text);
void logCorrection(int64_t seconds);
void deliver(const Callbacks& callbacks, const boost::shared_ptr<string_entity>& answer);
} // namespace wrappers

class ResponsePostHandler {
public:
  virtual ~ResponsePostHandler();
  virtual bool run() = 0;
};

// What the three wrappers share: the copied call, the strategy and the
// caller's pair; a restart that cannot be sent answers with the answer in
// hand instead of leaving the caller without one.
template <class P, class F> class WrapperBase : public ResponsePostHandler {
public:
  WrapperBase(ServicesAPI_Private* s, F c, const P& p, Callbacks cb, std::shared_ptr<StrategyUse> u)
      : params(p), call(std::move(c)), services(s), callbacks(std::move(cb)), use(std::move(u)) {}

protected:
  bool alive() const { return !use || use->alive(); }

  // Sends the call once more, straight to the caller.
  void restart(const P& with, const boost::shared_ptr<string_entity>& inHand) {
    bool started = false;
    {
      StrategyUse::Scope scope(use);
      if (!scope) return;
      try {
        started = call(with, callbacks);
      } catch (const std::exception&) {
        started = false;
      }
    }
    if (!started && alive()) wrappers::deliver(callbacks, inHand);
  }

  const P params;
  const F call;
  ServicesAPI_Private* const services;
  const Callbacks callbacks;
  const std::shared_ptr<StrategyUse> use;
};

template <class P, class F = boost::function<bool(const P&, Callbacks)>>
class UpdateAccessToken : public WrapperBase<P, F>,
                          public boost::enable_shared_from_this<UpdateAccessToken<P, F>> {
  typedef WrapperBase<P, F> Base;

public:
  UpdateAccessToken(ServicesAPI_Private* s, F c, const P& p, Callbacks cb,
                    std::shared_ptr<StrategyUse> u = nullptr)
      : Base(s, std::move(c), p, std::move(cb), std::move(u)) {}

  bool run() override {
    boost::shared_ptr<UpdateAccessToken> self = this->shared_from_this();
    wrappers::logLine("[tvrq][webapi] Start request");
    Callbacks own;
    own.onResult = [self](boost::shared_ptr<string_entity> answer) {
      self->onOriginalResult(answer);
    };
    return this->call(this->params, own);
  }

private:
  void onOriginalResult(const boost::shared_ptr<string_entity>& answer) {
    if (answer && wrappers::isUnauthorized(*answer)) {
      renewAccessToken(answer);
      return;
    }
    if (this->alive()) wrappers::deliver(this->callbacks, answer);
  }

  void renewAccessToken(const boost::shared_ptr<string_entity>& first) {
    wrappers::logLine("[tvrq][webapi] Unauthorized: try to update the access_token");
    boost::shared_ptr<UpdateAccessToken> self = this->shared_from_this();
    Callbacks own;
    own.onResult = [self](boost::shared_ptr<string_entity> answer) {
      self->onRenewalResult(answer);
    };
    bool started = false;
    {
      StrategyUse::Scope scope(this->use);
      if (!scope) return;
      try {
        if (!this->services->getCache().get("refresh_token").empty())
          started = this->services->authorize(AuthorizationParameters(), own);
        else
          started = this->services->upgrade(AccessTokenUpgradeParameters(), own);
      } catch (const std::exception&) {
        started = false;
      }
    }
    // No renewal was sent: the first answer is all there is.
    if (!started && this->alive()) wrappers::deliver(this->callbacks, first);
  }

  void onRenewalResult(const boost::shared_ptr<string_entity>& answer) {
    if (!answer || answer->code != 200) {
      wrappers::logLine("[tvrq][webapi] Error: can't renew the access_token");
      if (this->alive()) wrappers::deliver(this->callbacks, answer);
      return;
    }
    std::string access, refresh;
    if (!wrappers::renewedTokens(*answer, access, refresh)) {
      wrappers::logLine("[tvrq][webapi] Error: invalid response format");
      if (this->alive()) wrappers::deliver(this->callbacks, answer);
      return;
    }
    wrappers::logLine("[tvrq][webapi] Success: received new access_token");
    {
      StrategyUse::Scope scope(this->use);
      if (!scope) return;
      this->services->getCache().set({{"access_token", access}, {"refresh_token", refresh}});
    }
    P renewed(this->params);
    renewed.access_token = access;
    renewed.refresh_token = refresh;
    if (this->callbacks.onTokenChanged && this->alive())
      this->callbacks.onTokenChanged(access, refresh);
    wrappers::logLine("[tvrq][webapi] Restart an original request");
    this->restart(renewed, answer);
  }
};

template <class P, class F = boost::function<bool(const P&, Callbacks)>>
class UpdateTimeCorrection : public WrapperBase<P, F>,
                             public boost::enable_shared_from_this<UpdateTimeCorrection<P, F>> {
  typedef WrapperBase<P, F> Base;

public:
  UpdateTimeCorrection(ServicesAPI_Private* s, F c, const P& p, Callbacks cb,
                       std::shared_ptr<StrategyUse> u = nullptr)
      : Base(s, std::move(c), p, std::move(cb), std::move(u)) {}

  bool run() override {
    boost::shared_ptr<UpdateTimeCorrection> self = this->shared_from_this();
    Callbacks own;
    own.onResult = [self](boost::shared_ptr<string_entity> answer) {
      self->onOriginalResult(answer);
    };
    return this->call(this->params, own);
  }

private:
  void onOriginalResult(const boost::shared_ptr<string_entity>& answer) {
    uint32_t serverTime = 0;
    if (!answer || !wrappers::tooOldWithTime(*answer, serverTime)) {
      if (this->alive()) wrappers::deliver(this->callbacks, answer);
      return;
    }
    const int64_t correction = static_cast<int64_t>(serverTime) - rest::localTime();
    {
      StrategyUse::Scope scope(this->use);
      if (!scope) return;
      this->services->getTimeFactory().set(correction);
    }
    wrappers::logCorrection(correction);
    this->restart(this->params, answer);
  }
};

template <class P, class F = boost::function<bool(const P&, Callbacks)>>
class UpdateCache : public WrapperBase<P, F>,
                    public boost::enable_shared_from_this<UpdateCache<P, F>> {
  typedef WrapperBase<P, F> Base;

public:
  UpdateCache(ServicesAPI_Private* s, F c, const P& p, Callbacks cb,
              std::shared_ptr<StrategyUse> u = nullptr)
      : Base(s, std::move(c), p, std::move(cb), std::move(u)) {}

  bool run() override {
    boost::shared_ptr<UpdateCache> self = this->shared_from_this();
    wrappers::logLine("[tvrq][webapi] Start request");
    Callbacks own;
    own.onResult = [self](boost::shared_ptr<string_entity> answer) {
      self->onAuthorizeResult(answer);
    };
    return this->call(this->params, own);
  }

private:
  void onAuthorizeResult(const boost::shared_ptr<string_entity>& answer) {
    std::string access, refresh;
    if (answer && wrappers::authorizationTokens(*answer, access, refresh)) {
      StrategyUse::Scope scope(this->use);
      if (!scope) return;
      this->services->getCache().set({{"access_token", access}, {"refresh_token", refresh}});
    }
    if (this->alive()) wrappers::deliver(this->callbacks, answer);
  }
};

class ServicesProxy : public ServicesAPI, public SdkModule {
public:
  explicit ServicesProxy(boost::asio::io_context& io);
  ~ServicesProxy() override;

  // Reports through `report` whether the strategy's existence matches
  // `expected`; returns whether a strategy exists.
  bool valid(const boost::function<void(bool)>& report, bool expected) const;

  bool init(const Configuration& configuration) override;
  void release() override;
  void setProxyAddress(const std::string& address) override;
  Cache& getCache() override;

  bool upgrade(const AccessTokenUpgradeParameters&, Callbacks) override;
  bool authorize(const AuthorizationParameters&, Callbacks) override;
  bool updateSubscription(const UpdateSubscriptionParameters&, Callbacks) override;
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

  const char* moduleName() const override { return "webservices"; }
  void onSdkTerminate() override;
  void onDeclare(ModuleVersion* version) override;

  // The strategy (null before init); for tests and diagnostics.
  ServicesAPI_Private* currentStrategy() const { return strategy.get(); }

private:
  bool ready() const;
  template <template <class, class> class W, class P, class M>
  bool wrapped(M method, const P& params, Callbacks cb);

  std::unique_ptr<ServicesAPI_Private> strategy;
  std::shared_ptr<StrategyUse> use;
  boost::asio::io_context& ioContext;
};

// The process's one web-services facade (after InitAPI).
boost::shared_ptr<ServicesAPI> getServices();

} // namespace web
} // namespace tvrq
