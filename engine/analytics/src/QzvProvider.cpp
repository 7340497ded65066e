/*
 * Turns one event into a JSON object for a POST to the collector. The constructor fills the rename
 * table and the list of names that may be sent; generate_request_params passes each context and
 * event name through selected(), which uses both, and writes what is left as string members.
 * Context members come first, then the event's own, each group in the key order of its map.
 */
#include "QzvProvider.h"

#include "WebAPICommon.h"

#include "Log/Log.h"

namespace tvrq {
namespace Analytics {

QzvProvider::QzvProvider(boost::asio::io_context& io) : ProviderWithRestrictions(io) {
  renames = {{"name", "action"},
             {"description", "short_message"},
             {"appName", "service"},
             {"appVersion", "app_version"}};
  // Names are checked after renaming, so this list holds "service" and not "appName".
  allowedNames = {
      "category", "action",     "label",           "value",       "short_message", "service",
      "client",   "session_id", "subscription_id", "os_platform", "os_version",    "app_version",
      "cpu",      "gfx"};
}

QzvProvider::~QzvProvider() {
  // Stops requests while this class's overrides still exist; the base destructor runs after they
  // are gone.
  shutdown();
}

std::string QzvProvider::getAttribute(EventType type) {
  // Indexed by EventType, so the order must follow the enum: Gfx is 12 and gives "gfx".
  static const char* const names[] = {
      "category",    "action",       "label",           "value",
      "service",     "client",       "subscription_id", "session_id",
      "os_platform", "os_version",   "app_version",     "cpu",
      "gfx",         "short_message"};
  if (type < 0 || type > ShortMessage) return std::string();
  return names[type];
}

HTTPRequest::RequestParams QzvProvider::generate_request_params(const Event& e) const {
  std::string body = "{";
  auto member = [&](const std::string& name, const std::string& value) {
    // A size above 1 means a member already follows the brace.
    if (body.size() > 1) body += ',';
    body += web::rest::jsonString(name);
    body += ": ";
    body += web::rest::jsonString(value);
  };
  // Without "session_gen" the event does not carry the session's own
  // identity: those context members are left out.
  const bool wholeContext = e.attributes.count("session_gen") != 0;
  // Compared with the renamed key: a context "appName" is held back as "service".
  static const std::set<std::string> sessionOnly = {"session_id", "subscription_id", "client",
                                                    "service", "short_message"};
  for (const auto& c : context) {
    const std::string name = selected(c.first);
    if (name.empty() || c.second.empty()) continue;
    if (!wholeContext && sessionOnly.count(name)) continue;
    member(name, c.second);
  }
  for (const auto& a : e.attributes) {
    const std::string name = selected(a.first);
    if (name.empty() || a.second.empty()) continue;
    member(name, a.second);
  }
  body += "}";
  VXLOG(Log::INF, "[analytics][qzv] serialized event: %s", body.c_str());
  HTTPRequest::RequestParams p;
  p.url = endpoint + "/gelf";
  p.method = "post";
  p.headers["Content-Type"] = "application/json";
  p.body = body;
  return p;
}

} // namespace Analytics
} // namespace tvrq
