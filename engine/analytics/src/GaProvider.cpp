/*
 * Turns events into HTTP posts: a single event becomes the parameters of a /collect request,
 * several become the lines of one /batch body. Attribute names go through selected, which gives
 * the name to send, or an empty string for an attribute to leave out. configure must succeed
 * first, because it supplies the tracking id that every hit carries.
 */
#include "GaProvider.h"

#include "UrlEncode.h"

#include "Log/Log.h"

namespace tvrq {
namespace Analytics {

GaProvider::GaProvider(boost::asio::io_context& io) : ProviderWithRestrictions(io) {
  fixedParameters = {{"v", "1"}};
  renames = {{"category", "ec"},   {"name", "ea"},       {"value", "el"},
             {"type", "t"},        {"version", "v"},     {"userAgent", "ua"},
             {"appVersion", "av"}, {"appName", "an"},    {"screenResolution", "sr"},
             {"cpu", "cd4"},       {"session_id", "cid"}};
  // Holds names as they are after renaming: "ec" is listed, "category" is not.
  allowedNames = {"ec",  "ea",  "el",  "t",   "v",   "ua",  "av", "an", "sr",
                  "tid", "cid", "cd1", "cd2", "cd3", "cd4", "dp", "dt"};
}

GaProvider::~GaProvider() {
  // Called while the object is still a GaProvider; after this destructor virtual calls no longer
  // reach this class's overrides.
  shutdown();
}

bool GaProvider::validConfiguration(const ConfigParameters& p) const {
  return !p.endpoint.empty() && !p.trackingId.empty();
}

bool GaProvider::configure(const ConfigParameters& p) {
  if (!ProviderWithRestrictions::configure(p)) {
    VXLOG(Log::FLT, "[analytics][ga] incorrect configuration parameters were provided");
    return false;
  }
  // Set after the base class has accepted the configuration, so a refused one leaves the fixed
  // values alone.
  fixedParameters["tid"] = trackingId;
  fixedParameters["t"] = "event";
  return true;
}

// Answers with the names used in the request, matching the rename table: Category gives "ec", as
// "category" does there. Other types give an empty string.
std::string GaProvider::getAttribute(EventType type) {
  switch (type) {
  case Category:
    return "ec";
  case Action:
    return "ea";
  case Value:
    return "el";
  case Service:
    return "an";
  case SessionId:
    return "cid";
  case AppVersion:
    return "av";
  default:
    return std::string();
  }
}

HTTPRequest::RequestParams GaProvider::generate_request_params(const Event& e) const {
  HTTPRequest::RequestParams p;
  p.url = endpoint + "/collect";
  p.method = "post";
  // The parameters go as the form body, which carries the form type itself.
  // Later sources win: the event, then the fixed values, then the context.
  for (const auto& a : e.attributes) {
    const std::string name = selected(a.first);
    if (!name.empty()) p.parameters[name] = a.second;
  }
  // An event's own "type" is renamed to "t" and replaced here by the fixed "event".
  for (const auto& f : fixedParameters)
    p.parameters[f.first] = f.second;
  for (const auto& c : context) {
    const std::string name = selected(c.first);
    if (!name.empty()) p.parameters[name] = c.second;
  }
  VXLOG(Log::INF, "[analytics][ga] serialized event");
  return p;
}

HTTPRequest::RequestParams
GaProvider::generate_batch_request_params(const EventList& events) const {
  HTTPRequest::RequestParams p;
  p.url = endpoint + "/batch";
  p.method = "post";
  // The body is built by hand here, so its type has to be stated.
  p.headers["Content-Type"] = "application/x-www-form-urlencoded";
  // Names and values are escaped as in a single hit: a value holding "&",
  // "=" or a line break can add no parameter and no hit.
  auto add = [&](const std::string& own, const std::string& value) {
    // The fixed names pass through here too; "v", "tid" and "t" are on the allowed list and
    // survive.
    const std::string name = selected(own);
    if (name.empty()) {
      VXLOG(Log::WRN, "[analytics][ga] ignored event attribute '%s'", own.c_str());
      return;
    }
    // A category of "a&b" is written as "ec=a%26b&".
    p.body += url_encode(name);
    p.body += '=';
    p.body += url_encode(value);
    p.body += '&';
  };
  for (const auto& e : events) {
    for (const auto& a : e.first.attributes)
      add(a.first, a.second);
    // Repeated for each event, as each line must be a complete hit by itself.
    for (const auto& f : fixedParameters)
      add(f.first, f.second);
    for (const auto& c : context)
      add(c.first, c.second);
    p.body += '\n';
  }
  VXLOG(Log::INF, "[analytics][ga] serialized batch event: %s", p.body.c_str());
  return p;
}

} // namespace Analytics
} // namespace tvrq
