#pragma once

// The one rule by which a saved audio device name picks a device of a list,
// shared by the application's device session and the voice engine's device
// selection, so that both always agree on the device a name stands for.
//
// Names are compared with their leading and trailing white space removed. A
// listed name equal to the wanted name wins; otherwise the longest listed
// name that the wanted name begins with (a saved "USB Audio Device" picks
// "USB Audio" when no "USB Audio Device" is listed). Among equal candidates
// the first listed wins. A listed name that is blank never matches, and a
// blank wanted name matches nothing: a missing device or a missing choice
// then falls back to the caller's default instead of the first blank entry.

#include <string>
#include <vector>

namespace Utils {

// Leading and trailing white space removed.
std::string trimDeviceName(const std::string& name);

// The index of the listed name the wanted name stands for, or -1. With
// `lastWins`, the last of equal candidates instead of the first (how the
// voice engine picks among devices that fit its fallback name alike).
int matchDeviceName(const std::vector<std::string>& names, const std::string& wanted,
                    bool lastWins = false);

} // namespace Utils
