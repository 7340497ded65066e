#include "script-api-impl/ScriptAPI.h"

#include "Mootline/Mootline.h"
#include "ScreenShareAPI.h"
#include "UIValue/NativeFunction.h"
#include "script-api-impl/Devices.h"
#include "script-api-impl/Services.h"
#include "script-api-impl/Session.h"
#include "script-api-impl/Utilities.h"
#include "script-api-impl/Video.h"

using sciter::value;
using sciter::vfunc;

namespace {

// Members are set as symbols, so that scripts reach them as properties.
void put(value& map, const char16_t* name, const value& member) {
  map.set_item(value::symbol(name), member);
}

} // namespace

// Reached by scripts as linux_util, the key script_api() gives it, not under the name of this
// builder.
value linux_api() {
  value m = value::make_map();
  put(m, u"launchUpdate", vfunc(sapi_launchUpdate));
  put(m, u"appBusy", vfunc(sapi_appBusy));
  put(m, u"restartApp", vfunc(sapi_restartApp));
  return m;
}

// Appears to scripts as screenShare. The functions choose what is shared, windows or a screen, and
// report the shared area.
value si2s_api() {
  value m = value::make_map();
  put(m, u"getWindowsToShare", vfunc(sapi_getWindowsToShare));
  put(m, u"setWindowsToShare", vfunc(sapi_setWindowsToShare));
  put(m, u"setScreenToShare", vfunc(sapi_setScreenToShare));
  put(m, u"getSharedArea", vfunc(sapi_getSharedArea));
  return m;
}

// The keys save and load are shorter than the native names behind them. Both answer true or false,
// while setProperty gives no result, so a script learns about a failed write only from save.
value preferences_api() {
  value m = value::make_map();
  put(m, u"getProperty", vfunc(sapi_getProperty));
  put(m, u"setProperty", vfunc(sapi_setProperty));
  put(m, u"save", vfunc(sapi_savePreferences));
  put(m, u"load", vfunc(sapi_loadPreferences));
  return m;
}

value util_api() {
  value m = value::make_map();
  put(m, u"formatPhoneNumber", vfunc(sapi_formatPhoneNumber));
  put(m, u"setCursorLocation", vfunc(sapi_setCursorLocation));
  put(m, u"modifiersState", vfunc(sapi_modifiersState));
  put(m, u"osLanguage", vfunc(sapi_osLanguage));
  put(m, u"osUserLocale", vfunc(sapi_osUserLocale));
  put(m, u"isStandalone", vfunc(sapi_isStandalone));
  put(m, u"postNotification", vfunc(sapi_postNotification));
  put(m, u"setApplicationIcon", vfunc(sapi_setApplicationIcon));
  put(m, u"setConferenceMode", vfunc(sapi_setConferenceMode));
  put(m, u"getConferenceMode", vfunc(sapi_getConferenceMode2));
  put(m, u"setNumberOfReceiveStreams", vfunc(sapi_setNumberOfReceiveStreams));
  put(m, u"conferenceMode", vfunc(sapi_getConferenceMode));
  put(m, u"getVideoStatistics", vfunc(sapi_getVideoStatistics));
  put(m, u"forceCaptureOveruse", vfunc(sapi_forceCaptureOveruse));
  put(m, u"allowRenderOveruse", vfunc(sapi_allowRenderOveruse));
  put(m, u"getVideoSource", vfunc(sapi_getVideoSource));
  put(m, u"setVideoLayout", vfunc(sapi_setVideoLayout));
  put(m, u"getVideoLayout", vfunc(sapi_getVideoLayout));
  put(m, u"enableSelfView", vfunc(sapi_enableSelfView));
  put(m, u"enableSelfMirroring", vfunc(sapi_enableSelfMirroring));
  put(m, u"setViewLayoutFormat", vfunc(sapi_setViewLayoutFormat));
  put(m, u"setViewLayoutFlags", vfunc(sapi_setViewLayoutFlags));
  put(m, u"dnsQuery", vfunc(sapi_dnsQuery));
  put(m, u"ssoLogin", vfunc(sapi_SSOLogin));
  put(m, u"ssoAccessToken", vfunc(sapi_SSOAccessToken));
  put(m, u"playNewMessageSound", vfunc(sapi_playNewMessageSound));
  put(m, u"playConferenceStartedSound", vfunc(sapi_playConferenceStartedSound));
  put(m, u"stopConferenceStartedSound", vfunc(sapi_stopConferenceStartedSound));
  put(m, u"playDialPadKeySound", vfunc(sapi_playDialPadKeySound));
  put(m, u"formatDateLocal", vfunc(sapi_formatDateLocal));
  put(m, u"formatTimeLocal", vfunc(sapi_formatTimeLocal));
  put(m, u"rewindSidebar", vfunc(sapi_rewindSidebar));
  put(m, u"presentersStack", vfunc(sapi_presentersStack));
  put(m, u"getFileIcon", vfunc(sapi_getFileIcon));
  put(m, u"requestReload", vfunc(sapi_requestReload));
  put(m, u"getJSONFromResources", vfunc(sapi_getJSONFromResources));
  put(m, u"setFinalizing", vfunc(sapi_setFinalizing));
  put(m, u"removePath", vfunc(sapi_removePath));
  put(m, u"fileSize", vfunc(sapi_fileSize));
  put(m, u"zipFile", vfunc(sapi_zipFile));
  put(m, u"getMostRecentCrashReportFilePath", vfunc(sapi_getMostRecentCrashReportFilePath));
  put(m, u"sendCrashReport", vfunc(sapi_sendCrashReport));
  put(m, u"setCrashReportUploads", vfunc(sapi_setCrashReportUploads));
  put(m, u"setNativeUIEnabled", vfunc(sapi_setNativeUIEnabled));
  put(m, u"generate_uuid", vfunc(sapi_generateUUID));
  put(m, u"isApplicationActive", vfunc(sapi_isApplicationActive));
  put(m, u"notifyUserLoggedIn", vfunc(sapi_notifyUserLoggedIn));
  put(m, u"notifyPhoneCall", vfunc(sapi_notifyPhoneCall));
  put(m, u"getCpuInfo", vfunc(sapi_getCpuInfo));
  put(m, u"isAddonIdle", vfunc(sapi_isAddonIdle));
  return m;
}

// All three work on files named by the script: the first unpacks a package into a folder, the
// second checks one file, and the third sets the folder for resources.
value localeResources_api() {
  value m = value::make_map();
  put(m, u"extractPackage", vfunc(sapi_localeResources_extractPackage));
  put(m, u"checkResourceFile", vfunc(sapi_localeResources_checkResourceFile));
  put(m, u"setResourcesPath", vfunc(sapi_localeResources_setResourcesPath));
  return m;
}

value privacy_api() {
  value m = value::make_map();
  // The spelling of this key is part of the interface and has to match the scripts letter for
  // letter.
  put(m, u"hasAccessabilityPermissionAndShowDialogIfNot",
      vfunc(sapi_hasAccessabilityPermissionAndShowDialogIfNot));
  put(m, u"hasMicrophonePermissionGranted", vfunc(sapi_hasMicrophonePermissionGranted));
  put(m, u"hasMicrophonePermissionDenied", vfunc(sapi_hasMicrophonePermissionDenied));
  put(m, u"tryShowMicrophonePermissionRequest", vfunc(sapi_tryShowMicrophonePermissionRequest));
  put(m, u"hasCameraPermissionGranted", vfunc(sapi_hasCameraPermissionGranted));
  put(m, u"hasCameraPermissionDenied", vfunc(sapi_hasCameraPermissionDenied));
  put(m, u"tryShowCameraPermissionRequest", vfunc(sapi_tryShowCameraPermissionRequest));
  put(m, u"hasScreenRecordingPermissionAndShowDialogIfNot",
      vfunc(sapi_hasScreenRecordingPermissionAndShowDialogIfNot));
  put(m, u"openSystemPreferences", vfunc(sapi_openSystemPreferences));
  return m;
}

// Stays a map in spite of its single member, because scripts reach the function through the
// strings object.
value strings_api() {
  value m = value::make_map();
  put(m, u"removeDuplicates", vfunc(sapi_removeDuplicates));
  return m;
}

value logger_api() {
  value m = value::make_map();
  // Takes one object with the fields level, file, line and text, not separate arguments.
  put(m, u"push", vfunc(sapi_log_message));
  return m;
}

value analytics_api() {
  value m = value::make_map();
  put(m, u"trackSetEventContext", vfunc(sapi_trackSetEventContext));
  put(m, u"trackEvent", vfunc(sapi_trackEvent));
  return m;
}

// Nested builders run on the spot, so each call returns a complete tree that shares no map with an
// earlier one. A member that a script adds or replaces in its copy is not seen in the next.
value script_api() {
  value m = value::make_map();
  put(m, u"linux_util", linux_api());
  put(m, u"activateApplication", vfunc(sapi_activateApplication));
  put(m, u"showDrawingTools", vfunc(sapi_showDrawingTools));
  // A nested map adds one step to the path: getSharedArea is reached through screenShare, whereas
  // activateApplication sits directly on this object.
  put(m, u"screenShare", si2s_api());
  put(m, u"startMeetingSession", vfunc(sapi_startMeetingSession));
  put(m, u"stopMeetingSession", vfunc(sapi_stopMeetingSession));
  put(m, u"stopConference", vfunc(sapi_stopConference));
  put(m, u"getClientId", vfunc(sapi_getClientId));
  put(m, u"preferences", preferences_api());
  put(m, u"util", util_api());
  put(m, u"localeResources", localeResources_api());
  put(m, u"privacy", privacy_api());
  put(m, u"strings", strings_api());
  put(m, u"logger", logger_api());
  put(m, u"analytics", analytics_api());
  return m;
}

// Not part of script_api(), so a window that has only that object cannot reach these functions.
value shortcuts_api() {
  value m = value::make_map();
  put(m, u"startKeyEventsTracking", vfunc(sapi_startKeyEventsTracking));
  put(m, u"registerKeyboardShortcut", vfunc(sapi_registerKeyboardShortcut));
  put(m, u"isSafeKeyboardShortcut", vfunc(sapi_isSafeKeyboardShortcut));
  put(m, u"removeKeyboardShortcutWithId", vfunc(sapi_removeKeyboardShortcutWithId));
  put(m, u"setShortcutsConfigurationInProgress", vfunc(sapi_setShortcutsConfigurationInProgress));
  put(m, u"universalKeyCode", vfunc(sapi_universalKeyCode));
  put(m, u"platformKeyCode", vfunc(sapi_platformKeyCode));
  return m;
}

// Each direction can be tested by number or by name, and one stop function serves all four tests.
value devicesCheck_api() {
  value m = value::make_map();
  put(m, u"checkPlayoutDevice", vfunc(sapi_devicesCheck_checkPlayoutDevice));
  put(m, u"checkPlayoutDeviceByName", vfunc(sapi_devicesCheck_checkPlayoutDeviceByName));
  put(m, u"checkRecordDevice", vfunc(sapi_devicesCheck_checkRecordDevice));
  put(m, u"checkRecordDeviceByName", vfunc(sapi_devicesCheck_checkRecordDeviceByName));
  put(m, u"stopDevicesCheck", vfunc(sapi_devicesCheck_stopDevicesCheck));
  return m;
}

value bender_api() {
  // An undefined value, not an empty map, so scripts have to test it before looking for members.
  return value();
}
