#include "UIDoubles.h"

#include "CrashLayer/Submit.h"
#include "CrashReporter.h"
#include "Mootline/Mootline.h"
#include "UI/handlers/UIUtil.h"
#include "UIValue/TextConvert.h"

#include <cstdint>

namespace uidoubles {

namespace {

// Registers itself with the registry on construction and writes into a list it does not own, so
// that list must outlive it.
struct WindowCallRecorder : AppWindows::WindowEventListener {
  explicit WindowCallRecorder(std::vector<std::string>& calls) : calls(calls) {
    Util::Singleton<AppWindows>::instance().addWindowListener(this);
  }
  void onWindowOpened(GtkWidget*, const char* name) override {
    calls.push_back(std::string("opened ") + name);
  }
  void onWindowClosed(GtkWidget*, const char* name) override {
    calls.push_back(std::string("closed ") + name);
  }
  std::vector<std::string>& calls;
};

} // namespace

std::vector<std::string>& windowCalls() {
  // Declared before the recorder, which keeps a reference to it: statics are destroyed in reverse
  // order, so the list goes last.
  static std::vector<std::string> calls;
  // Listens to the registry from the first call on; made after the
  // registry, so it outlives it.
  static WindowCallRecorder recorder(calls);
  return calls;
}

std::vector<std::string>& platformCalls() {
  static std::vector<std::string> calls;
  return calls;
}

PlatformAnswers& platformAnswers() {
  static PlatformAnswers a;
  return a;
}

// Empties the call list and puts the answers back to their defaults, active hot keys included. The
// list behind windowCalls is not touched.
void resetPlatform() {
  platformCalls().clear();
  platformAnswers() = PlatformAnswers();
}

} // namespace uidoubles

namespace {
void record(const std::string& call) {
  uidoubles::platformCalls().push_back(call);
}
} // namespace

namespace os {

sciter::value osLanguage() {
  return sciter::value(u"en");
}

sciter::value osUserLocale() {
  return sciter::value(u"en");
}

int registerHotKey(const std::string& name, unsigned keyCode, const std::string& keyCharacter,
                   const std::string& modifiers, int id, bool isGlobal) {
  record("registerHotKey " + name + " " + std::to_string(keyCode) + " " + keyCharacter + " " +
         modifiers + " " + std::to_string(id) + " " + (isGlobal ? "1" : "0"));
  // Global keys are recorded but not remembered as active, so isHotKeyActive does not see them.
  if (!isGlobal) uidoubles::platformAnswers().activeHotKeys.insert(id);
  return 0;
}

int removeHotKey(int id, bool isGlobal) {
  record("removeHotKey " + std::to_string(id) + " " + (isGlobal ? "1" : "0"));
  // Answers 1 when the id was active and 0 otherwise. After registering id 7 as not global, the
  // first removal gives 1 and a second gives 0. The isGlobal flag affects the recorded text alone.
  return uidoubles::platformAnswers().activeHotKeys.erase(id) ? 1 : 0;
}

bool isSafeHotKey(unsigned keyCode, const std::string& modifiers) {
  record("isSafeHotKey " + std::to_string(keyCode) + " " + modifiers);
  return false;
}

bool isHotKeyActive(int id) {
  return uidoubles::platformAnswers().activeHotKeys.count(id) != 0;
}

void startKeyEventsTracking() {
  record("startKeyEventsTracking");
}

void setShortcutsConfigurationInProgress(bool inProgress) {
  record(std::string("setShortcutsConfigurationInProgress ") + (inProgress ? "1" : "0"));
}

void setNativeUIEnabled(bool enabled) {
  record(std::string("setNativeUIEnabled ") + (enabled ? "1" : "0"));
}

int LoadMixerState() {
  record("LoadMixerState");
  return uidoubles::platformAnswers().mixerState;
}

bool cancelPopup() {
  record("cancelPopup");
  return true;
}

void setClickThruOnOff(bool on, const std::u16string& tag) {
  // Each UTF-16 unit is narrowed to one char, so the recorded tag is exact for ASCII text.
  record(std::string("setClickThruOnOff ") + (on ? "1 " : "0 ") +
         std::string(tag.begin(), tag.end()));
}

void setCursorLocation(int x, int y) {
  record("setCursorLocation " + std::to_string(x) + " " + std::to_string(y));
}

int modifiersState() {
  return uidoubles::platformAnswers().modifiers;
}

bool isApplicationActive() {
  return true;
}

void setTrayIcon(IconMode mode) {
  record("setTrayIcon " + std::to_string(static_cast<int>(mode)));
}

void setApplicationIcon(const sciter::value& badge) {
  // A badge without a numeric counter is recorded as 0.
  record("setApplicationIcon " + std::to_string(badge.get_item("counter").get(0)));
}

void notifyUserLoggedIn(bool loggedIn) {
  record(std::string("notifyUserLoggedIn ") + (loggedIn ? "1" : "0"));
}

void notifyPhoneCall(bool inCall) {
  record(std::string("notifyPhoneCall ") + (inCall ? "1" : "0"));
}

bool getFileIcon(const std::string& path, std::vector<uint8_t>& png) {
  record("getFileIcon " + path);
  // With no icon set, the caller's buffer is left as it was.
  if (uidoubles::platformAnswers().icon.empty()) return false;
  png = uidoubles::platformAnswers().icon;
  return true;
}

} // namespace os

sciter::value sapi_activateApplication() {
  record("activateApplication");
  return sciter::value();
}

sciter::value sapi_showDrawingTools(sciter::value) {
  record("showDrawingTools");
  return sciter::value();
}

sciter::value sapi_launchUpdate(sciter::value params) {
  record("launchUpdate " + json::to_string(params.get_item("installer_path")));
  return sciter::value(-1);
}

sciter::value sapi_appBusy(sciter::value params) {
  record(std::string("appBusy ") + (params.get_item("isBusy").get(false) ? "1" : "0"));
  return sciter::value();
}

sciter::value sapi_restartApp(sciter::value) {
  record("restartApp");
  return sciter::value();
}

namespace crash_reporter {

std::string GetMostRecentCrashReportFilePath() {
  return uidoubles::platformAnswers().crashReport;
}

bool SubmitReport(const std::string& report, std::function<void(bool)> done) {
  const uidoubles::PlatformAnswers& a = uidoubles::platformAnswers();
  // Recorded before the handler is looked at, so a refused report shows up in the list too.
  record("SubmitReport " + report);
  // No handler named: nothing is sent, and done is dropped without being called.
  if (a.crashHandler.empty()) return false;
  return crashlayer::SubmitRecordedReport(a.crashHandler, a.crashDatabase, a.crashUrl,
                                          a.crashAnnotations, report, std::move(done));
}

bool SetUploadsEnabled(bool enabled) {
  record(std::string("SetUploadsEnabled ") + (enabled ? "1" : "0"));
  // Kept as well as recorded, so a test can check the last setting without searching the call
  // list.
  uidoubles::platformAnswers().crashUploads = enabled;
  return true;
}

} // namespace crash_reporter
