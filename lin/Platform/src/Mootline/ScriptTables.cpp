/*
 * Builds the two tables the scripts read: the configuration parameters and the parsed command
 * line. The first merges build-time defaults with the deployment settings and adds folders derived
 * from the home path. The second translates the CommandLine singleton into a map whose keys depend
 * on the action and on which options were given. Both are built afresh on each call, so a later
 * call sees a reloaded deployment or a newly parsed command line.
 */
#include "Mootline/ScriptTables.h"

#include "CommandLine/CommandLine.h"
#include "Log/Log.h"
#include "Mootline/Deployment.h"
#include "Mootline/UserFiles.h"

#include <boost/filesystem.hpp>

#include <map>
#include <string>

namespace os {

namespace {

// The system temporary folder; a variable naming no folder must not take the
// whole table down, so /tmp stands in for it.
std::string tempDirectory() {
  try {
    // Boost takes the folder from environment variables such as TMPDIR and throws when the result
    // is not a directory.
    return boost::filesystem::temp_directory_path().string();
  } catch (const boost::filesystem::filesystem_error& e) {
    VXLOGS(Log::WRN, "Temporary folder unusable (" << e.what() << "), using /tmp");
    return "/tmp";
  }
}

// A missing key gives an empty string, the same as a key with an empty value.
std::string identityValue(const std::map<std::string, std::string>& identity, const char* key) {
  auto it = identity.find(key);
  return it == identity.end() ? std::string() : it->second;
}

// An address the scripts join paths to ends with one "/".
std::string withSlash(std::string address) {
  if (address.empty() || address.back() != '/') address += '/';
  return address;
}

// Leaves the key out altogether for empty text. An empty "report_collector" in the deployment file
// therefore yields no CRASH_COLLECTOR, since the fallback to "crash_collector" applies only when
// the key is missing.
void setIfNotEmpty(sciter::value& object, const char* key, const std::string& text) {
  if (!text.empty()) object.set_item(key, sciter::value(text));
}

} // namespace

// Cuts at the first hyphen: "1.2.3-45" gives "1.2.3". Without a hyphen, find returns npos and
// substr keeps the whole text.
std::string version_short(const std::string& version) {
  return version.substr(0, version.find('-'));
}

sciter::value get_config_parameters() {
  const std::string version = VX_APP_VERSION;
  const std::string home = getHomePath();
  const std::string userFolder = home + "/" + ".qzv";
  const std::pair<std::string, std::string> log = getLogFileDirAndName();

  // The installation's deployment file decides the service it talks to; the
  // build's host names are the defaults.
  const Deployment deployed = deployment();
  sciter::value url = sciter::value::make_map();
  // The two configuration addresses are passed on as given, without the closing slash that the
  // web, site and join addresses receive.
  url.set_item("CONFIG_URL_HTTPS", sciter::value(deployed.get(
                                       "config_server", std::string("https://") + VX_CONFIG_HOST)));
  url.set_item(
      "CONFIG_URL_HTTP",
      sciter::value(deployed.get("config_server_http", std::string("http://") + VX_CONFIG_HOST)));
  // The default already ends with a slash; withSlash matters for an address from the deployment
  // file.
  const std::string webApp =
      withSlash(deployed.get("web_api", std::string("https://") + VX_WEBAPP_HOST + "/"));
  url.set_item("BASE_SERVER", sciter::value(webApp));
  url.set_item("BASE", sciter::value(webApp));
  const std::string site =
      withSlash(deployed.get("site", std::string("https://") + VX_SITE_HOST + "/"));
  url.set_item("SIGNUP_BASE_URL", sciter::value(site));
  url.set_item("JOIN", sciter::value(withSlash(
                           deployed.get("join", std::string("https://") + VX_JOIN_HOST + "/"))));
  url.set_item("WEB_SITE_URL", sciter::value(site));
  // Problem reports go to the crash collector unless the deployment names
  // a collector of their own; single sign-on is offered only where the
  // deployment names its identity provider's page.
  setIfNotEmpty(url, "CRASH_COLLECTOR",
                deployed.get("report_collector", deployed.get("crash_collector", std::string())));
  setIfNotEmpty(url, "SSO", deployed.get("sso", std::string()));
  url.set_item("TEMP_DIR", sciter::value(tempDirectory() + "/"));
  // These four keys name the same folder, ".qzv" under the home path, without a closing slash,
  // unlike TEMP_DIR.
  for (const char* key : {"LOCAL_DIR", "CHANGELOG_DIR", "PRESENCE_DIR", "APP_DATA_DIR"})
    url.set_item(key, sciter::value(userFolder));
  url.set_item("LOG_FILE", sciter::value(log.first + "/" + log.second));
  url.set_item("RESOURCES_DIR", sciter::value(home + "/" + "QZV" + "/resources"));
  url.set_item("EXTERNAL_RESOURCES_DIR", sciter::value(userFolder + "/resources"));

  sciter::value keys = sciter::value::make_map();
  keys.set_item("client_app_id", sciter::value(deployed.get("client_app_id", VX_CLIENT_APP_ID)));
  // The names differ on purpose of lookup: the deployment file's "client_secret" reaches the
  // scripts as "secret_key". The table thus carries a credential, and logging it whole would write
  // that out.
  keys.set_item("secret_key", sciter::value(deployed.get("client_secret", VX_CLIENT_SECRET)));

  sciter::value table = sciter::value::make_map();
  table.set_item("VERSION", sciter::value(version));
  table.set_item("VERSION_SHORT", sciter::value(version_short(version)));
  table.set_item("APP_NAME", sciter::value("Quorivox"));
  table.set_item("APP_NAME_SHORT", sciter::value("QZV"));
  table.set_item("URL", url);
  table.set_item("WEB_API_VERSION", sciter::value("4"));
  table.set_item("KEYS", keys);
  return table;
}

// The first part reports at most one of join, host, shared configuration token or leave; the
// options after it are added independently of that choice. Options that were not given are mostly
// left out, so a reader has to treat a missing key as unset.
sciter::value get_parsed_command_line() {
  const CommandLine& cl = *Singleton<CommandLine>::inst(false);
  sciter::value object = sciter::value::make_map();

  if (cl.action == CommandLine::ActionJoin) {
    object.set_item("join", sciter::value(true));
    sciter::value credentials = sciter::value::make_map();
    credentials.set_item("meetingId", sciter::value(cl.meeting_id));
    credentials.set_item("name", sciter::value(cl.name));
    credentials.set_item("email", sciter::value(cl.email));
    credentials.set_item("join_password", sciter::value(cl.join_password));
    object.set_item("credentials", credentials);
  } else if (cl.action == CommandLine::ActionHost) {
    object.set_item("host", sciter::value(true));
    // Present for both ways of hosting, as false when the kind is not studio.
    object.set_item("studio", sciter::value(cl.host_kind == CommandLine::KindStudio));
    sciter::value credentials = sciter::value::make_map();
    // The login is handed over under the key "email", as the join branch does with its own
    // address.
    credentials.set_item("email", sciter::value(cl.login));
    credentials.set_item("password", sciter::value(cl.password));
    credentials.set_item("name", sciter::value(cl.name));
    object.set_item("credentials", credentials);
  } else if (cl.action == CommandLine::ActionHostToken) {
    object.set_item("host", sciter::value(true));
    object.set_item("studio", sciter::value(cl.host_kind == CommandLine::KindStudio));
    sciter::value identity = sciter::value::make_map();
    const std::string version = identityValue(cl.identity, "version");
    // The identity version selects the second credential: "3" takes subscription_id and "4" takes
    // refresh_token. Any other version, or none, gives null.
    const char* second = version == "3"   ? "subscription_id"
                         : version == "4" ? "refresh_token"
                                          : nullptr;
    if (second) {
      identity.set_item("access_token", sciter::value(identityValue(cl.identity, "access_token")));
      identity.set_item(second, sciter::value(identityValue(cl.identity, second)));
    }
    // Set even when the version was not recognised; the scripts then receive an empty map. For a
    // known version, a token missing from the command line arrives as an empty string.
    object.set_item("identity", identity);
  } else if (!cl.shared_config_token.empty()) {
    // Tested before leave, so a command line with both reports only the token. With a join or host
    // action the token is not reported at all.
    object.set_item("shared_config_token", sciter::value(cl.shared_config_token));
  } else if (cl.action == CommandLine::ActionLeave) {
    object.set_item("leave", sciter::value(true));
  }

  // The pair is useful only together: if either number is zero, neither is reported. Both are
  // passed as decimal text, not as numbers.
  if (cl.session_id != 0 && cl.session_key != 0) {
    object.set_item("session_id", sciter::value(std::to_string(cl.session_id)));
    object.set_item("session_key", sciter::value(std::to_string(cl.session_key)));
  }
  setIfNotEmpty(object, "phone", cl.phone);
  if (cl.remember) object.set_item("remember", sciter::value(true));
  setIfNotEmpty(object, "sbc_url", cl.sbc_url);
  if (cl.updated) object.set_item("updated", sciter::value(true));
  // Added unconditionally, unlike its neighbours, so the returned map is never empty.
  object.set_item("updateCode", sciter::value(static_cast<int>(cl.update_code)));
  if (cl.broadcast) object.set_item("broadcast", sciter::value(true));
  setIfNotEmpty(object, "ui", cl.ui);
  setIfNotEmpty(object, "locale", cl.locale);
  setIfNotEmpty(object, "user_locale", cl.user_locale);
  setIfNotEmpty(object, "spc_call_to", cl.spc_call_to);
  setIfNotEmpty(object, "tel", cl.tel);
  return object;
}

void clean_command_line() {
  // Parses an empty line into the same singleton that get_parsed_command_line reads, so its next
  // call reports the outcome of this parse.
  Singleton<CommandLine>::inst(false)->parse_cmdline("");
}

} // namespace os
