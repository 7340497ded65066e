/*
 * Connects script calls to the application's services: preferences, analytics, sign-on, locale
 * resources, files, notifications, logging and crash reports. Each function converts its script
 * values to native ones, calls the service and converts the answer back, all inside guarded(), so
 * an exception becomes a log entry and a fixed failure value. Where that value is also an ordinary
 * answer, as with false, 0 or an empty text, a script cannot tell the two apart. The services are
 * shared instances, so a change made through one window's script holds for the others.
 */
#include "script-api-impl/Services.h"

#include "Analytics.h"
#include "CrashReporter.h"
#include "LocaleResources.h"
#include "Log/Log.h"
#include "Mootline/Mootline.h"
#include "NotificationCenter/KVXNotificationCenter.h"
#include "SDK/SdkAPI.h"
#include "SSO.h"
#include "UI/IAppUI.h"
#include "UIValue/TextConvert.h"
#include "Util/Singleton.h"
#include "ZipLib.h"
#include "preferences.h"
#include "script-api-impl/Guard.h"

#include <boost/filesystem.hpp>

#include <algorithm>
#include <cstdint>

#include <sys/stat.h>

using sciter::value;
using scriptapi::guarded;

namespace {

// Keys and values both become text, so a number arrives as its digits. If two keys convert to the
// same text, the later one replaces the earlier.
std::map<std::string, std::string> attributesOf(const value& map) {
  std::map<std::string, std::string> out;
  map.each([&out](const value& k, const value& v) {
    out[json::to_string(k)] = json::to_string(v);
    // True asks each() to go on to the next member; false would end the walk early.
    return true;
  });
  return out;
}

tvrq::Analytics::ProviderType providerOf(const value& provider) {
  const std::string name = json::to_string(provider);
  if (name == "qzv") return tvrq::Analytics::Qzv;
  if (name == "ga") return tvrq::Analytics::Ga;
  // Everything but the exact lowercase names goes to all providers, so a missing or misspelled
  // provider widens the delivery instead of stopping it.
  return tvrq::Analytics::AllProviders;
}

unsigned levelOf(const std::string& name) {
  if (name == "event") return Log::EVT;
  if (name == "info") return Log::INF;
  if (name == "warning") return Log::WRN;
  if (name == "error") return Log::FLT;
  // Unknown and missing names count as debug messages, as does "debug" itself.
  return Log::DBG;
}

} // namespace

value sapi_getProperty(std::u16string path) {
  return guarded("getProperty",
                 [&] { return Util::Singleton<AppPreferences>::instance().getProperty(path); });
}

value sapi_setProperty(std::u16string path, value v) {
  return guarded("setProperty", [&] {
    // Kept past the document that made it.
    Util::Singleton<AppPreferences>::instance().setPropertySafe(path, v.isolate());
    return value();
  });
}

value sapi_savePreferences() {
  // False stands both for a save that reported failure and for one that threw; only the second
  // leaves a log entry from guarded().
  return guarded("savePreferences", value(false),
                 [] { return value(Util::Singleton<AppPreferences>::instance().save()); });
}

value sapi_loadPreferences() {
  return guarded("loadPreferences", value(false),
                 [] { return value(Util::Singleton<AppPreferences>::instance().load()); });
}

value sapi_trackEvent(value immediate, value provider, value attributes) {
  return guarded("trackEvent", [&] {
    tvrq::Analytics::Event event;
    event.attributes = attributesOf(attributes);
    tvrq::Analytics::Dispatcher& dispatcher = SdkAPI::instance()->dispatcher();
    // A missing or non-boolean flag reads as false, so events are posted unless the script asks
    // for an immediate send. No callbacks are attached, and the script never learns the outcome.
    if (immediate.get(false))
      dispatcher.send(providerOf(provider), event, tvrq::Analytics::Callbacks());
    else
      dispatcher.post(providerOf(provider), event, tvrq::Analytics::Callbacks());
    return value();
  });
}

value sapi_trackSetEventContext(value attributes) {
  return guarded("trackSetEventContext", [&] {
    SdkAPI::instance()->dispatcher().setContext(attributesOf(attributes));
    return value();
  });
}

// Returns nothing in either case: a login that throws shows up in the log only.
value sapi_SSOLogin(value params) {
  return guarded("ssoLogin", [&] {
    Util::Singleton<SSO::Controller>::instance().login(
        json::to_string(params.get_item("auth_token")),
        json::to_string(params.get_item("login_token")));
    return value();
  });
}

value sapi_SSOAccessToken() {
  return guarded("ssoAccessToken", value(u""), [] {
    return json::to_val(Util::Singleton<SSO::Controller>::instance().get_access_token());
  });
}

value sapi_localeResources_extractPackage(std::u16string file, std::u16string folder) {
  return guarded("extractPackage", value(false), [&] {
    return value(LocaleResources::extractPackage(aux::w2utf(file), aux::w2utf(folder)));
  });
}

value sapi_localeResources_checkResourceFile(std::u16string path, bool flag) {
  return guarded("checkResourceFile", value(false),
                 [&] { return value(LocaleResources::checkResourceFile(aux::w2utf(path), flag)); });
}

value sapi_localeResources_setResourcesPath(std::u16string folder) {
  return guarded("setResourcesPath", [&] {
    LocaleResources::setResourcesPath(aux::w2utf(folder));
    return value();
  });
}

value sapi_zipFile(value source, value archive) {
  return guarded("zipFile", value(false), [&] {
    return value(ZipLib::zipFile(json::to_string(source), json::to_string(archive)));
  });
}

value sapi_getFileIcon(value path) {
  return guarded("getFileIcon", [&] {
    std::vector<uint8_t> png;
    // No icon gives undefined instead of a map with an empty image, so scripts can test the result
    // itself.
    if (!os::getFileIcon(json::to_string(path), png)) return value();
    value map = value::make_map();
    map.set_item("image", value::bytes(png.data(), png.size()));
    return map;
  });
}

// Removes a folder with all its contents and answers the number of entries removed, the folder
// included: one holding three files gives 4. A path that does not exist gives 0, and so does any
// error, even if part of the tree is already gone.
value sapi_removePath(value path) {
  return guarded("removePath", value(0), [&] {
    boost::system::error_code error;
    const uintmax_t removed = boost::filesystem::remove_all(json::to_string(path), error);
    // The call with an error code does not throw for file system errors; it reports them through
    // the code and a count of -1, which must not reach the script as a huge number.
    if (error || removed == static_cast<uintmax_t>(-1)) return value(0);
    // Capped at 2147483647 so that the cast to int cannot turn negative.
    return value(static_cast<int>(std::min<uintmax_t>(removed, INT32_MAX)));
  });
}

value sapi_fileSize(value path) {
  return guarded("fileSize", value(-1), [&] {
    struct stat st {};
    // Folders, devices and missing files all give -1, while an empty file gives 0. Links are
    // followed, so the size is that of the target.
    if (::stat(json::to_string(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return value(-1);
    // Sizes beyond 32 bits go as a script number: -1 would read as missing.
    if (st.st_size > INT32_MAX) return value(static_cast<double>(st.st_size));
    return value(static_cast<int>(st.st_size));
  });
}

value sapi_postNotification(value n) {
  return guarded("postNotification", [&] {
    const bool sound = n.get_item("enable_sound").get(false);
    const std::u16string params = n.get_item("params").to_string(sciter::ConvertSimple);
    const std::u16string action = n.get_item("action").to_string(sciter::ConvertSimple);
    const std::u16string title = n.get_item("title").to_string(sciter::ConvertSimple);
    const std::u16string text = n.get_item("text").to_string(sciter::ConvertSimple);
    const int type = n.get_item("type").get(0);
    // The text comes before the title in this call. Both are strings, so swapping them would
    // compile without a warning.
    os::showNotification(type, text, title, action, params, sound);
    return value();
  });
}

value sapi_log_message(value message) {
  return guarded("logger.push", [&] {
    const unsigned level = levelOf(json::to_string(message.get_item("level")));
    // Tested before the file and text are converted, so messages of a disabled level cost little.
    if (!Log::Logger::isEnabled(level)) return value();
    const std::string file = json::to_string(message.get_item("file"));
    Log::Logger::sPrint(level, file.c_str(), message.get_item("line").get(0),
                        "Sciter script: " + json::to_string(message.get_item("text")));
    return value();
  });
}

value sapi_getMostRecentCrashReportFilePath() {
  return guarded("getMostRecentCrashReportFilePath", value(u""),
                 [] { return json::to_val(crash_reporter::GetMostRecentCrashReportFilePath()); });
}

// The answer says only whether the submission started. Whether the report was sent follows in the
// event crash.report.sent, which carries the path so that scripts can match it to their request.
value sapi_sendCrashReport(value path) {
  return guarded("sendCrashReport", value(false), [&] {
    const std::string report = json::to_string(path);
    if (report.empty()) return value(false);
    // The callback holds its own copy of the path, because it may run after this function has
    // returned and its locals are gone.
    const bool started = crash_reporter::SubmitReport(report, [report](bool sent) {
      VXLOG(sent ? Log::EVT : Log::WRN, "crash report %s", sent ? "sent" : "not sent");
      value data = value::make_map();
      data.set_item("path", json::to_val(report));
      data.set_item("sent", value(sent));
      IAppUI::instance()->sendEvent(u"crash.report.sent", data);
    });
    if (!started) VXLOG(Log::WRN, "crash report: the handler did not start");
    return value(started);
  });
}

value sapi_setCrashReportUploads(value enabled) {
  return guarded("setCrashReportUploads", value(false), [&] {
    // Only a real boolean true switches uploads on. Other values, such as 1 or the text "true",
    // switch them off, so a conversion can never count as consent. The result tells whether the
    // setting was applied, not what it now is.
    return value(crash_reporter::SetUploadsEnabled(enabled.is_bool() && enabled.get(false)));
  });
}
