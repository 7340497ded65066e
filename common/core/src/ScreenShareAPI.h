#pragma once

// The script functions of the screen-share namespace: which monitor, the
// desktop, which windows and whether new windows are shared, read from and
// written to the screen capture's selections. GTK main thread.

#include "UIValue/Value.h"

#include <string>

sciter::value sapi_getWindowsToShare();
sciter::value sapi_setWindowsToShare(sciter::value mode, sciter::value settings);
sciter::value sapi_setScreenToShare(sciter::value index);
sciter::value sapi_getSharedArea();

// A whole decimal text as a 32-bit integer; `value` is written when the
// leading number fits even if text follows it (then false).
bool String2Int(const std::string& text, int& value);
