/*
 * Gives the scripts a picture of what can be shared and writes their choice back to the capture
 * configurations. sapi_getWindowsToShare builds one array of entries per monitor, and
 * sapi_setWindowsToShare reads the same shape, where an array's position is the monitor's number,
 * so the order must survive the round trip. The mode "global" changes the SDK's main
 * configuration, while any other mode changes the per-monitor ones that the application core
 * keeps. The remaining calls select a screen and report the shared area.
 */
#include "ScreenShareAPI.h"

#include "KVXApplication.h"
#include "MonitorsList.h"
#include "SILConfig.h"
#include "SharedItemsList.h"
#include "Singleton.h"
#include "UIValue/TextConvert.h"
#include "Util/Singleton.h"
#include "VideoLib/ScreenSharingObserver.h"
#include "preferences.h"
#include "proxies/ScreenCaptureProxy.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <list>
#include <mutex>
#include <set>

namespace {

// Window ids reach the scripts as integers and the desktop's id as a string. Both become text
// here, 42 as "42", so that they can be compared in one set.
std::string utf8(const sciter::value& v) {
  if (v.is_int()) return std::to_string(v.get(0));
  return aux::w2utf(v.to_string());
}

// An int, or a bool read as 0 or 1; false for anything else.
bool intOrBool(const sciter::value& v, int& out) {
  if (!v.is_int() && !v.is_bool()) return false;
  out = v.get(0);
  return true;
}

} // namespace

bool String2Int(const std::string& text, int& value) {
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if ((v == LONG_MIN || v == LONG_MAX) && errno == ERANGE) return false;
  // long can be wider than int, so a value may pass the ERANGE test and still not fit.
  if (v < INT32_MIN || v > INT32_MAX) return false;
  // The value is stored before the tail is checked: "12ab" returns false but leaves 12 behind, so
  // callers must go by the result. Empty text gives 0 and true.
  value = static_cast<int>(v);
  return end == text.c_str() + text.size();
}

sciter::value sapi_getWindowsToShare() {
  sciter::value result = sciter::value::make_map();
  boost::shared_ptr<tvrq::capture::ScreenCapture> capture = SdkAPI::instance()->screenCapture();
  // Without a capture the map has no keys at all, not empty arrays.
  if (!capture) return result;
  capture->refresh();
  SharedItemsList* items = capture->sharedItems();
  MonitorsList* monitorsList = capture->monitors();
  SILConfig* main = capture->mainConfig();
  const std::vector<MonitorInfo> monitors =
      monitorsList ? monitorsList->monitors : std::vector<MonitorInfo>();
  result.set_item("shareNew", sciter::value(static_cast<bool>(main->shareNew)));
  result.set_item("sharedMonitor", sciter::value(static_cast<int>(capture->selectedMonitorIdx())));
  sciter::value all = sciter::value::make_array();
  sciter::value names = sciter::value::make_array();
  for (size_t i = 0; i < monitors.size(); ++i) {
    std::list<SharedItemInfo*> windows;
    if (items) items->getWindowsOnMonitor(windows, &monitors[i]);
    names.append(json::to_val(monitors[i].name));
    sciter::value entries = sciter::value::make_array();
    // Each monitor's list opens with a desktop entry. Its shared flag comes from the one main
    // configuration and is therefore the same on every monitor.
    sciter::value desktop = sciter::value::make_map();
    desktop.set_item("id", sciter::value("desktop"));
    desktop.set_item("name", sciter::value("Desktop"));
    desktop.set_item("filename", sciter::value(""));
    desktop.set_item("shared", sciter::value(static_cast<bool>(main->shareDesktop)));
    desktop.set_item("type", sciter::value("desktop"));
    entries.append(desktop);
    for (const SharedItemInfo* w : windows) {
      const bool ours = w->pid == SharedItemsList::s_ourPID;
      sciter::value e = sciter::value::make_map();
      e.set_item("id", sciter::value(static_cast<int>(w->id)));
      // One of our own windows goes by its parent's name when it has a parent.
      e.set_item("name", json::to_val(ours && w->parent ? w->parent->name : w->name));
      e.set_item("filename", json::to_val(w->path));
      // The main configuration describes the selected monitor, so windows listed on the others are
      // reported as not shared.
      const bool onShared = static_cast<int>(i) == static_cast<int>(capture->selectedMonitorIdx());
      e.set_item("shared",
                 sciter::value(onShared && main->getItemState(w->id) == SharedItemCfg::SHARED));
      e.set_item("type", sciter::value(ours ? "ourself" : "app"));
      entries.append(e);
    }
    all.append(entries);
  }
  result.set_item("monitors", all);
  result.set_item("monitor_names", names);
  return result;
}

sciter::value sapi_setWindowsToShare(sciter::value modeValue, sciter::value settings) {
  const std::string mode = utf8(modeValue);
  boost::shared_ptr<tvrq::capture::ScreenCapture> capture = SdkAPI::instance()->screenCapture();
  if (!capture) return sciter::value(false);
  kvx::KVXApplication* core = kvx::KVXApplicationManager::instance()->application();
  const sciter::value sharedMonitor = settings.get_item("sharedMonitor");
  // -1 stands for a missing or non-integer monitor and is refused further down.
  const int S = sharedMonitor.is_int() ? sharedMonitor.get(0) : -1;
  const bool global = mode == "global";
  const sciter::value monitors = settings.get_item("monitors");
  const int monitorCount = monitors.is_array() ? static_cast<int>(monitors.length()) : 0;
  SILConfig* C = nullptr;
  if (global) {
    C = core->getCaptureConfig(true, 0);
  } else {
    C = core->getCaptureConfig(false, S);
    SILConfig* T = core->getCaptureConfig(false, -1);
    for (int i = 0; i < monitorCount; ++i) {
      // The chosen monitor keeps its configuration, since the entries below are applied to it; the
      // others go back to the template.
      if (i == S) continue;
      SILConfig* other = core->getCaptureConfig(false, i);
      if (!other || !T) continue;
      other->il_loadFrom(*T); // takes the configurations' lock itself
      // This has to follow the load, so that the configuration ends up on monitor i whatever the
      // load brought along.
      other->selectMonitor(static_cast<uint32_t>(i));
    }
    capture->refresh();
  }
  // With S at -1 the non-global branch has fetched the template itself; stopping here keeps the
  // choice from being written into it.
  if (S < 0 || !C) return sciter::value(false);
  int shareNewValue = 0;
  const bool N = intOrBool(settings.get_item("shareNew"), shareNewValue) && shareNewValue != 0;
  C->shareNew = N;
  C->selectMonitor(static_cast<uint32_t>(S));
  // Only the global choice is remembered in the preferences.
  if (global) {
    AppPreferences& preferences = Util::Singleton<AppPreferences>::instance();
    preferences.setProperty(u"screen_sharing.selected_monitor", sciter::value(S));
    preferences.save();
  } else {
    capture->refresh();
  }
  if (SharedItemsList* items = capture->sharedItems()) items->inheritProcessState = true;
  // Holds the ids listed on the shared monitor, whose entry wins when an item is listed on
  // several. For a monitor before S the item is written first and overwritten when S comes; after
  // S it is skipped.
  std::set<std::string> onShared;
  for (int m = 0; m < monitorCount; ++m) {
    const sciter::value entries = monitors.get_item(m);
    const size_t n = entries.is_array() ? entries.length() : 0;
    for (size_t k = 0; k < n; ++k) {
      const sciter::value entry = entries.get_item(k);
      const std::string id = utf8(entry.get_item("id"));
      if (m == S)
        onShared.insert(id);
      else if (onShared.count(id))
        continue;
      int sharedValue = 0;
      const bool readable = intOrBool(entry.get_item("shared"), sharedValue);
      const bool own = readable && sharedValue != 0;
      bool V = readable ? own : (m == S ? false : N);
      // Off the shared monitor an item is selected if it was marked or if new windows are shared:
      // a mark of 0 with shareNew on gives true. On the shared monitor the mark alone counts, and
      // an unreadable one is false.
      if (readable && m != S && !V) V = N;
      const std::string type = utf8(entry.get_item("type"));
      if (type == "desktop") {
        // The desktop takes the plain mark and not V, so shareNew does not turn desktop sharing
        // on.
        C->shareDesktop = own;
        if (m == S && global) {
          boost::shared_ptr<tvrq::meeting::MeetingSession> session = SdkAPI::session();
          // A running meeting is told at once, but only for the shared monitor in global mode,
          // where V equals the mark.
          if (session && session->isActive()) session->screen()->setDesktopSharingEnabled(V);
        }
      } else if (type == "ourself") {
        // Our own windows are selected together by one flag, not by id.
        C->setOurAppSelected(own);
      } else {
        int item = 0;
        // An id that is not a whole number in int range is passed over.
        if (String2Int(id, item)) C->selectItem(static_cast<uint32_t>(item), V);
      }
    }
  }
  capture->refresh();
  return sciter::value(true);
}

sciter::value sapi_setScreenToShare(sciter::value index) {
  // Anything but an integer counts as 0, the first monitor; a negative integer is refused.
  const int i = index.is_int() ? index.get(0) : 0;
  if (index.is_int() && i < 0) return sciter::value(false);
  // An index beyond the monitors, or no session: nothing changes.
  return sciter::value(
      kvx::KVXApplicationManager::instance()->application()->selectScreenIfValid(i));
}

sciter::value sapi_getSharedArea() {
  const std::array<int32_t, 4> a =
      tvrq::Singleton<ScreenSharingObserver>::instance()->getSharedArea();
  sciter::value r = sciter::value::make_map();
  r.set_item("x", sciter::value(a[0]));
  r.set_item("y", sciter::value(a[1]));
  // The observer gives edges, the scripts want sizes: {100, 50, 900, 650} becomes x 100, y 50,
  // width 800, height 600.
  r.set_item("width", sciter::value(a[2] - a[0]));
  r.set_item("height", sciter::value(a[3] - a[1]));
  return r;
}
