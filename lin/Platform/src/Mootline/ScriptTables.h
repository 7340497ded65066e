#pragma once

// The two objects the UI scripts receive as the parameters of their main:
// the fixed configuration table and what the program was started with.

#include "UIValue/Value.h"

#include <string>

namespace os {

// Service addresses, per-user folders, log file, product names and version,
// web-API version and client credentials; built anew on every call.
sciter::value get_config_parameters();

// The version cut before its first "-" (the whole text without one).
std::string version_short(const std::string& version);

// The launch request and further start values of the command-line parser,
// as a script map. Does not change the parser.
sciter::value get_parsed_command_line();

// Resets the parser, so that a reload of the UI does not act on the start
// command line again.
void clean_command_line();

} // namespace os
