#pragma once

// Analytics events and the providers that turn them into requests for one
// collector: the common base (a request container that ties each request to
// its callback pair) and the base of providers that rename attributes and
// send only the names on their list.

#include "ResultBuilder.h"
#include "ServicesAPI.h"

#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace tvrq {
namespace Analytics {

typedef web::Callbacks Callbacks;

class Event : public Printable {
public:
  // name:'value', for each attribute in name order.
  void printOn(std::ostream& os) const override;
  std::map<std::string, std::string> attributes;
};

typedef std::map<std::string, std::string> EventContext;

enum EventType : int32_t {
  Category = 0,
  Action = 1,
  Label = 2,
  Value = 3,
  Service = 4,
  Client = 5,
  SubscriptionId = 6,
  SessionId = 7,
  OsPlatform = 8,
  OsVersion = 9,
  AppVersion = 10,
  Cpu = 11,
  Gfx = 12,
  ShortMessage = 13,
};

// One event of a batch with the pair that hears its outcome.
typedef std::list<std::pair<Event, Callbacks>> EventList;

class ProviderBase : public web::ResultBuilderGeneric<Callbacks> {
public:
  struct ConfigParameters {
    // The collector's base address, without a trailing path.
    std::string endpoint;
    std::string trackingId;
    std::string extra;
  };

  explicit ProviderBase(boost::asio::io_context& io);
  ~ProviderBase() override;

  virtual bool configure(const ConfigParameters& p);
  virtual bool supportBatch() const { return false; }
  virtual void postBatch(const EventList& events);
  virtual std::string getAttribute(EventType type) = 0;
  virtual std::string mapEventToRequest(const std::string& name) const { return name; }
  virtual HTTPRequest::RequestParams generate_request_params(const Event& e) const = 0;
  virtual HTTPRequest::RequestParams generate_batch_request_params(const EventList& events) const;
  virtual bool validConfiguration(const ConfigParameters& p) const { return !p.endpoint.empty(); }

  // One event, one request; the outcome reaches the pair's onResult.
  void post(const Event& e, Callbacks callbacks);
  void setContext(const EventContext& c) { context = c; }

  // Seconds without progress before a request fails (a setting).
  void setRequestTimeout(int seconds) { requestTimeout = seconds; }

protected:
  // Starts the request and ties it to the pair; a request that cannot start
  // is reported to the pair as a failure instead of vanishing.
  void start(HTTPRequest::RequestParams params, Callbacks callbacks);

  EventContext context;
  std::string endpoint;
  std::string trackingId;
  std::string extra;
  int requestTimeout = 80;
};

class ProviderWithRestrictions : public ProviderBase {
public:
  using ProviderBase::ProviderBase;
  std::string mapEventToRequest(const std::string& name) const override;

protected:
  // The collector name of an attribute when it may be sent, else "".
  std::string selected(const std::string& name) const;

  std::map<std::string, std::string> fixedParameters;
  std::map<std::string, std::string> renames;
  std::set<std::string> allowedNames;
};

} // namespace Analytics
} // namespace tvrq
