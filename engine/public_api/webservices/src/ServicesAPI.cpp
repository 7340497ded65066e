/*
 * Starts a request and registers its callbacks in one step.
 */
#include "ServicesAPI.h"

#include <boost/asio/io_context.hpp>

namespace tvrq {
namespace web {

ServiceMethods::~ServiceMethods() = default;
PrivateServiceMethods::~PrivateServiceMethods() = default;

bool ResultBuilder::send(const HTTPRequest::RequestParams& params, Callbacks callbacks) {
  // This reference keeps the request's address valid until addToQuery has looked it up.
  const RefObj::Ptr<HTTPRequest> started = request(params);
  return addToQuery(started.get(), std::move(callbacks));
}

} // namespace web
} // namespace tvrq
