// The script API's namespaces read back from a script in a real document:
// every member in order, each call of a native function converting its
// arguments by the one rule (missing, extra, wrong kind), a new object per
// request, and `native` answered only without arguments.

#include "UIFixture.h"

#include "UIDoubles.h"
#include "UIValue/TextConvert.h"
#include "script-api-impl/ScriptAPI.h"

#include <gtest/gtest.h>

#include <cstring>

using sciter::value;

namespace {

// The window's handler: `native`, `shortcuts` and `devicesCheck` with no
// arguments, as the host windows answer them.
struct NativeHost : sciter::event_handler {
  // A false return leaves the name unhandled, so the script's call throws. That is how
  // nativeWithArgument() in the document comes to answer 'refused'.
  bool on_script_call(HELEMENT, const char* name, unsigned argc, const value*,
                      value& result) override {
    // The argument count is tested before the names, so view.native(1) is turned away although the
    // name itself is known.
    if (argc != 0) return false;
    // The comma expression stores the object in result first and then returns true. script_api()
    // runs again for each request, which is what twoObjects() depends on.
    if (std::strcmp(name, "native") == 0) return result = script_api(), true;
    if (std::strcmp(name, "shortcuts") == 0) return result = shortcuts_api(), true;
    if (std::strcmp(name, "devicesCheck") == 0) return result = devicesCheck_api(), true;
    return false;
  }
};

const char* kDocument = R"(<html><head><script>
function keysOf(o) { var k = []; for (var n in o) k.push(n); return k.join(','); }
function members(path) {
  var o = path.split('.')[0] === 'shortcuts' ? view.shortcuts() :
          path.split('.')[0] === 'devicesCheck' ? view.devicesCheck() : view.native();
  var parts = path.split('.');
  for (var i = 1; i < parts.length; ++i) o = o[parts[i]];
  return keysOf(o);
}
function twoObjects() { var a = view.native(), b = view.native(); return a !== b && a.util !== b.util; }
function nativeWithArgument() { try { view.native(1); return 'answered'; } catch (e) { return 'refused'; } }
function call(name) {
  var u = view.native().util;
  switch (name) {
    case 'cursorNone': return u.setCursorLocation();
    case 'cursorThree': return u.setCursorLocation(5, 6, 7);
    case 'cursorText': return u.setCursorLocation('12', true);
    case 'loggedTrue': return u.notifyUserLoggedIn(true);
    case 'loggedZero': return u.notifyUserLoggedIn(0);
    case 'loggedNone': return u.notifyUserLoggedIn();
    case 'phoneCall': return u.notifyPhoneCall(true);
    case 'sizeNone': return u.fileSize();
    case 'phoneNumber': return u.formatPhoneNumber(12345, 'x', 'extra');
    case 'uuidExtra': return u.generate_uuid(1, 2, 3).length;
    case 'os': return u.osLanguage();
  }
}
var ready = true;
</script></head><body></body></html>)";

class ScriptNamespaces : public uifix::UITest {
protected:
  // Registered once for the whole suite and before the first SetUp, which opens the document by
  // this same name.
  static void SetUpTestSuite() { uifix::addDocument("namespaces.html", kDocument); }
  void SetUp() override {
    uifix::UITest::SetUp();
    // A skip in the base SetUp only returns from that function, so it has to be asked for here;
    // m_window then stays null.
    if (IsSkipped()) return;
    m_window = open("namespaces.html");
    // Attached only after the document is open, since the handler needs the window's handle. An
    // ASSERT, because without the handler every view call of the script would fail.
    ASSERT_TRUE(sciter::attach_window_handler(m_window->get_hwnd(), &m_host));
    // Drops platform calls recorded by earlier tests, so that a test sees just its own.
    uidoubles::resetPlatform();
  }
  // TearDown also runs after a skip or a failed SetUp, hence the check for a null window and a
  // null handle. The handler is detached before the base class takes its turn and while m_host, a
  // member of this fixture, still exists.
  void TearDown() override {
    if (m_window && m_window->get_hwnd())
      sciter::detach_window_handler(m_window->get_hwnd(), &m_host);
    uifix::UITest::TearDown();
  }
  std::string members(const char* path) {
    return aux::w2utf(m_window->call("members", value(aux::utf2w(path))).to_string());
  }
  // Hands back the raw value rather than text, so the tests can tell undefined, numbers and
  // strings apart.
  value call(const char* name) { return m_window->call("call", value(aux::utf2w(name))); }

  NativeHost m_host;
  uifix::Window* m_window = nullptr;
};

TEST_F(ScriptNamespaces, EveryNamespaceListsItsMembersInOrder) {
  struct Row {
    const char* path;
    const char* members;
  };
  const Row rows[] = {
      {"native",
       "linux_util,activateApplication,showDrawingTools,screenShare,startMeetingSession,"
       "stopMeetingSession,stopConference,getClientId,preferences,util,localeResources,privacy,"
       "strings,logger,analytics"},
      {"native.linux_util", "launchUpdate,appBusy,restartApp"},
      {"native.screenShare", "getWindowsToShare,setWindowsToShare,setScreenToShare,getSharedArea"},
      {"native.preferences", "getProperty,setProperty,save,load"},
      {"native.util",
       "formatPhoneNumber,setCursorLocation,modifiersState,osLanguage,osUserLocale,isStandalone,"
       "postNotification,setApplicationIcon,setConferenceMode,getConferenceMode,"
       "setNumberOfReceiveStreams,conferenceMode,getVideoStatistics,forceCaptureOveruse,"
       "allowRenderOveruse,getVideoSource,setVideoLayout,getVideoLayout,enableSelfView,"
       "enableSelfMirroring,setViewLayoutFormat,setViewLayoutFlags,dnsQuery,ssoLogin,"
       "ssoAccessToken,playNewMessageSound,playConferenceStartedSound,stopConferenceStartedSound,"
       "playDialPadKeySound,formatDateLocal,formatTimeLocal,rewindSidebar,presentersStack,"
       "getFileIcon,requestReload,getJSONFromResources,setFinalizing,removePath,fileSize,zipFile,"
       "getMostRecentCrashReportFilePath,sendCrashReport,setCrashReportUploads,setNativeUIEnabled,"
       "generate_uuid,isApplicationActive,"
       "notifyUserLoggedIn,notifyPhoneCall,getCpuInfo,isAddonIdle"},
      {"native.localeResources", "extractPackage,checkResourceFile,setResourcesPath"},
      {"native.privacy",
       "hasAccessabilityPermissionAndShowDialogIfNot,hasMicrophonePermissionGranted,"
       "hasMicrophonePermissionDenied,tryShowMicrophonePermissionRequest,"
       "hasCameraPermissionGranted,hasCameraPermissionDenied,tryShowCameraPermissionRequest,"
       "hasScreenRecordingPermissionAndShowDialogIfNot,openSystemPreferences"},
      {"native.strings", "removeDuplicates"},
      {"native.logger", "push"},
      {"native.analytics", "trackSetEventContext,trackEvent"},
      {"shortcuts", "startKeyEventsTracking,registerKeyboardShortcut,isSafeKeyboardShortcut,"
                    "removeKeyboardShortcutWithId,setShortcutsConfigurationInProgress,"
                    "universalKeyCode,platformKeyCode"},
      {"devicesCheck",
       "checkPlayoutDevice,checkPlayoutDeviceByName,checkRecordDevice,checkRecordDeviceByName,"
       "stopDevicesCheck"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(members(row.path), row.members) << row.path;
  // 50 members of util.
  EXPECT_EQ(util_api().length(), 50u);
  EXPECT_TRUE(bender_api().is_undefined());
}

TEST_F(ScriptNamespaces, ArgumentsConvertByOneRule) {
  struct Row {
    const char* call;
    value result;
    const char* platformCall; // what reached the platform, or null
  };
  const std::vector<Row> rows = {
      {"cursorNone", value(), "setCursorLocation 0 0"},
      {"cursorThree", value(), "setCursorLocation 5 6"},
      {"cursorText", value(), "setCursorLocation 0 1"},
      {"loggedTrue", value(), "notifyUserLoggedIn 1"},
      {"loggedZero", value(), "notifyUserLoggedIn 0"},
      {"loggedNone", value(), "notifyUserLoggedIn 0"},
      {"phoneCall", value(), "notifyPhoneCall 1"},
      {"sizeNone", value(-1), nullptr},
      {"uuidExtra", value(36), nullptr},
      {"os", value(u"en"), nullptr},
  };
  for (const Row& row : rows) {
    uidoubles::resetPlatform();
    EXPECT_EQ(uifix::json(call(row.call)), uifix::json(row.result)) << row.call;
    if (row.platformCall)
      EXPECT_EQ(uidoubles::platformCalls(), std::vector<std::string>{row.platformCall}) << row.call;
  }
}

TEST_F(ScriptNamespaces, EachRequestBuildsANewObjectAndNativeTakesNoArguments) {
  // The script compares by identity, for the root object and for the nested util object, so a
  // cached namespace inside a new root would fail too.
  EXPECT_EQ(m_window->call("twoObjects"), value(true));
  EXPECT_EQ(m_window->call("nativeWithArgument"), value(u"refused"));
}

} // namespace
