#pragma once

// Where the program keeps its per-user state: the home folder, the per-user
// folder ".qzv" (created owner-only), the preferences file "QZV.json" (the
// older "QZV.xml" on request) and the log file "QZV.log". The preferences
// file is read and written here as text; what it means belongs to the
// preferences store. Nothing is cached: each call looks again.

#include <string>
#include <utility>

namespace os {

// The value of the variable "Home" (exactly that name), else the password
// file's home of the real user; empty (with a warning) when neither exists.
std::string getHomePath();

// True when something exists at `path` afterwards. A folder created here
// (with any missing parents) loses every group and other permission.
bool mkpath(std::string path);

// The per-user folder and "QZV.log". Creates nothing.
std::pair<std::string, std::string> getLogFileDirAndName();

// Creates the per-user folder when missing; on success sets `path` to the
// preferences file ("QZV.json" when `json`, else "QZV.xml").
bool ensurePreferencesFileLocation(std::string& path, bool json);

// The preferences file as UTF-16, up to its first NUL; empty when missing or
// unreadable.
std::u16string loadPreferences();

// Replaces the preferences file with the UTF-8 form of `text` (up to its
// first NUL) as a whole: a temporary file beside it is written, flushed to
// disk and renamed over it, so a failure or a crash leaves the old file as
// it was. A new file is owner-only (it holds the proxy password); an existing
// file keeps its permissions. False when any step fails.
bool savePreferences(const std::u16string& text);

} // namespace os
