#pragma once

// The text form of a version record in the start-up log lines:
// { root: "App v1.2.3"}, modules: { "Lib Sciter v4.3.0", ...  }

#include <ostream>

namespace tvrq {

class ModuleVersion;

std::ostream& operator<<(std::ostream& os, const ModuleVersion& version);

} // namespace tvrq
