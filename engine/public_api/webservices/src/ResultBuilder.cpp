/*
 * Builds the result entities for finished requests and logs result handlers that threw; the HTTP
 * status or error code is kept in the entity either way.
 */
#include "ResultBuilder.h"

#include "Log/Log.h"

namespace tvrq {
namespace web {

boost::shared_ptr<string_entity> successEntity(HTTPRequest& request) {
  boost::shared_ptr<data_entity> e(new data_entity());
  const boost::shared_ptr<HTTPRequest::Response> r =
      request.getResponse(HTTPRequest::Response::Text);
  e->code = r->status;
  if (r->kind == HTTPRequest::Response::Error) {
    e->kind = string_entity::HttpFailure;
  } else {
    e->kind = string_entity::Answered;
    e->body = r->text;
  }
  return e;
}

boost::shared_ptr<string_entity> errorEntity(unsigned code) {
  boost::shared_ptr<data_entity> e(new data_entity());
  e->code = static_cast<int32_t>(code);
  // The range alone decides: 404 becomes HttpFailure, while 600 and above becomes
  // TransportFailure.
  e->kind = code < 600 ? string_entity::HttpFailure : string_entity::TransportFailure;
  return e;
}

void logResultCallbackFailure(const char* what) {
  VXLOG(Log::WRN, "Web call result handler failed: %s", what);
}

} // namespace web
} // namespace tvrq
