#pragma once

// The program's arguments as the start-up log line shows them: every value
// that can carry a credential is replaced by a fixed mask, in each spelling
// the command-line parser accepts, and a launch link keeps only its scheme.

#include <string>
#include <vector>

namespace os {

extern const char* const kCommandLineMask;

// The arguments after the program path, masked, each followed by one blank.
std::string masked_command_line(const std::vector<std::string>& arguments);

} // namespace os
