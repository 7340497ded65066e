#pragma once

// The script API's text, time and platform utilities: local date and time
// formats, phone numbers, random ids, the processor, JSON items of the UI
// archive, repeated characters, keyboard shortcuts, permission questions and
// the platform's small questions and commands. GTK main thread.

#include "UIValue/Value.h"

#include <string>
#include <string_view>

sciter::value sapi_formatDateLocal(sciter::value date, sciter::value locale);
sciter::value sapi_formatTimeLocal(sciter::value date, sciter::value locale);
// The number is read in place for the call (a script string is not copied).
sciter::value sapi_formatPhoneNumber(std::u16string_view number, bool flag);
sciter::value sapi_generateUUID();
sciter::value sapi_getCpuInfo();
sciter::value sapi_getJSONFromResources(sciter::value path);
sciter::value sapi_removeDuplicates(std::u16string text, sciter::value characters);

sciter::value sapi_startKeyEventsTracking();
sciter::value sapi_registerKeyboardShortcut(sciter::value name, sciter::value keyCode,
                                            sciter::value keyChar, sciter::value modifiers,
                                            sciter::value identifier, sciter::value global);
sciter::value sapi_isSafeKeyboardShortcut(sciter::value keyCode, sciter::value modifiers);
sciter::value sapi_removeKeyboardShortcutWithId(sciter::value identifier, sciter::value global);
sciter::value sapi_setShortcutsConfigurationInProgress(sciter::value flag);
// The stored shortcuts name their keys by universal key code (the remote
// control's table): the key pressed (an X keysym) as that code, and a code
// as the keysym the hot keys watch (0 for a code without a key).
sciter::value sapi_universalKeyCode(sciter::value keysym);
sciter::value sapi_platformKeyCode(sciter::value universalCode);

sciter::value sapi_setCursorLocation(int x, int y);
sciter::value sapi_modifiersState();
sciter::value sapi_osLanguage();
sciter::value sapi_osUserLocale();
sciter::value sapi_isStandalone();
sciter::value sapi_isApplicationActive();
sciter::value sapi_setApplicationIcon(sciter::value badge);
sciter::value sapi_notifyUserLoggedIn(bool loggedIn);
sciter::value sapi_notifyPhoneCall(bool inCall);
sciter::value sapi_setNativeUIEnabled(sciter::value flag);
sciter::value sapi_dnsQuery(sciter::value a, sciter::value b);

sciter::value sapi_hasAccessabilityPermissionAndShowDialogIfNot();
sciter::value sapi_hasMicrophonePermissionGranted();
sciter::value sapi_hasMicrophonePermissionDenied();
sciter::value sapi_tryShowMicrophonePermissionRequest();
sciter::value sapi_hasCameraPermissionGranted();
sciter::value sapi_hasCameraPermissionDenied();
sciter::value sapi_tryShowCameraPermissionRequest();
sciter::value sapi_hasScreenRecordingPermissionAndShowDialogIfNot();
sciter::value sapi_openSystemPreferences(sciter::value pane);

namespace scriptapi {
// Where random ids come from first ("/dev/urandom"); tests name a missing
// file to reach the fallback.
void setRandomSource(const std::string& path);
} // namespace scriptapi
