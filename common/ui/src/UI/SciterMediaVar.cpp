/*
 * Builds the map from fixed switches, the saved preferences, the system language and the command
 * line. Calling it has a side effect: the preferences are written each time, so it is more than a
 * getter.
 */
#include "UI/SciterMediaVar.h"

#include "Log/Log.h"
#include "Mootline/Mootline.h"
#include "Mootline/ScriptTables.h"
#include "UIValue/TextConvert.h"
#include "Util/Singleton.h"
#include "preferences.h"

sciter::value SciterMediaVar::initialize() {
  sciter::value vars = sciter::value::make_map();
  vars.set_item("brand", sciter::value(u"qzv"));
  vars.set_item("production", sciter::value(true));
  vars.set_item("ga-account", json::to_val(VX_ANALYTICS_TRACKING_ID));
  vars.set_item("beta", sciter::value(false));
  vars.set_item("global", sciter::value(false));
  vars.set_item("debug", sciter::value(false));
  vars.set_item("720p", sciter::value(true));
  VXLOGS(Log::INF, "NO_SCITER_RELOAD");
  vars.set_item("no_sciter_reload", sciter::value(true));
  vars.set_item("has_transparent_widgets", sciter::value(false));
  vars.set_item("osx_has_accelerated_rendering", sciter::value(false));

  const sciter::value commandLine = os::get_parsed_command_line();

  // A language chosen in the preferences dialog waits in requested_lang
  // until the next window opens.
  AppPreferences& prefs = Util::Singleton<AppPreferences>::instance();
  // This must come before lang_id is read below. With "de" requested and "en" saved, general.lang
  // becomes "de" and lang_id already carries "de" in this same call. An empty request leaves
  // general.lang as it was.
  const std::u16string requested =
      prefs.getProperty(u"general.requested_lang").to_string(sciter::ConvertSimple);
  if (!requested.empty()) {
    prefs.setProperty(u"general.requested_lang", sciter::value(u""));
    prefs.setProperty(u"general.lang", sciter::value(requested));
  }
  // Runs whether or not a request was pending.
  prefs.save();

  vars.set_item("lang_id", prefs.getProperty(u"general.lang"));
  vars.set_item("os_lang_id", sciter::value(os::osLanguage().to_string(sciter::ConvertSimple)));
  vars.set_item("os_user_locale",
                sciter::value(os::osUserLocale().to_string(sciter::ConvertSimple)));
  // The command-line values go in as parsed, without the text conversion applied to the two system
  // values above.
  vars.set_item("cmdline_lang_id", commandLine.get_item("locale"));
  vars.set_item("cmdline_user_locale", commandLine.get_item("user_locale"));
  vars.set_item("BRIDGE_V4", sciter::value(true));
  vars.set_item("env_64bit", sciter::value(true));
  return vars;
}
