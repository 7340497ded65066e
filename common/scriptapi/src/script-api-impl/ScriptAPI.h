#pragma once

// The objects through which the UI scripts reach native code: script maps
// whose members are native functions (or nested maps), built anew on every
// request, in a fixed order. Every function converts its arguments by one
// rule (missing ones take their kind's default, extra ones are ignored,
// unreadable ones convert to defaults) and never raises a script error.

#include "UIValue/Value.h"

// The script API object (the window's `native` call).
sciter::value script_api();
sciter::value linux_api();
sciter::value si2s_api();
sciter::value preferences_api();
sciter::value util_api();
sciter::value localeResources_api();
sciter::value privacy_api();
sciter::value strings_api();
sciter::value logger_api();
sciter::value analytics_api();
// The tray window's `shortcuts` call.
sciter::value shortcuts_api();
// The `devicesCheck` call of the meeting, preferences and devices-check
// windows.
sciter::value devicesCheck_api();
// The screen-sharing handler's `bender` call: nothing.
sciter::value bender_api();
