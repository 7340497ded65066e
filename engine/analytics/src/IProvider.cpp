#include "IProvider.h"

#include "Log/Log.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <ostream>
#include <sstream>

namespace tvrq {
namespace Analytics {

void Event::printOn(std::ostream& os) const {
  for (const auto& a : attributes)
    os << a.first << ":'" << a.second << "', ";
}

ProviderBase::ProviderBase(boost::asio::io_context& io) : ResultBuilderGeneric<Callbacks>(io) {}

ProviderBase::~ProviderBase() {
  // No request may call into this provider while its destruction goes on.
  shutdown();
}

bool ProviderBase::configure(const ConfigParameters& p) {
  if (!validConfiguration(p)) return false;
  endpoint = p.endpoint;
  trackingId = p.trackingId;
  extra = p.extra;
  return true;
}

void ProviderBase::start(HTTPRequest::RequestParams params, Callbacks callbacks) {
  params.ioTimeout = requestTimeout;
  const RefObj::Ptr<HTTPRequest> started = request(params);
  if (addToQuery(started.get(), callbacks)) return;
  // Not started (the container said why): the event still hears of it, on
  // the I/O thread as every outcome.
  if (!callbacks.onResult) return;
  boost::shared_ptr<web::string_entity> failed = web::errorEntity(600);
  boost::asio::post(ioContext, [callbacks, failed] { callbacks.onResult(failed); });
}

void ProviderBase::post(const Event& e, Callbacks callbacks) {
  if (Log::Logger::isEnabled(Log::INF)) {
    std::ostringstream os;
    e.printOn(os);
    VXLOG(Log::INF, "[analytics] post event: {%s}", os.str().c_str());
  }
  start(generate_request_params(e), std::move(callbacks));
}

void ProviderBase::postBatch(const EventList& events) {
  VXLOG(Log::INF, "[analytics] post batch event: %u", static_cast<unsigned>(events.size()));
  Callbacks batch;
  // The batch's one outcome reaches every event, in list order.
  batch.onResult = [events](boost::shared_ptr<web::string_entity> result) {
    for (const auto& e : events) {
      if (!e.second.onResult) continue;
      try {
        e.second.onResult(result);
      } catch (const std::exception& x) {
        web::logResultCallbackFailure(x.what()); // the other events still hear it
      }
    }
  };
  start(generate_batch_request_params(events), std::move(batch));
}

HTTPRequest::RequestParams ProviderBase::generate_batch_request_params(const EventList&) const {
  return HTTPRequest::RequestParams();
}

std::string ProviderWithRestrictions::mapEventToRequest(const std::string& name) const {
  const auto it = renames.find(name);
  return it == renames.end() ? name : it->second;
}

std::string ProviderWithRestrictions::selected(const std::string& name) const {
  const std::string mapped = mapEventToRequest(name);
  return allowedNames.count(mapped) ? mapped : std::string();
}

} // namespace Analytics
} // namespace tvrq
