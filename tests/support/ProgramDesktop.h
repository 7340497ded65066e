#pragma once

// One private X server and private buses for a whole test program, for
// suites whose libraries keep process-wide state on them once opened (GTK
// its display, GDBus its session connection), so that repeated runs of a
// suite share them. Started on the first call; DISPLAY, NO_AT_BRIDGE and the
// bus addresses name them for the rest of the program; stopped by their
// process ids when the program ends.

#include "support/PrivateBuses.h"
#include "support/Xvfb.h"

#include <string>

namespace testsupport {

class ProgramDesktop {
public:
  // Null when the machine lacks the tools (missingTools() names them).
  // Throws std::runtime_error when they do not come up.
  static ProgramDesktop* instance();
  // "" when all are there.
  static std::string missingTools();

  Xvfb& xvfb() { return m_xvfb; }
  PrivateBuses& buses() { return m_buses; }

private:
  ProgramDesktop() = default;

  Xvfb m_xvfb;
  PrivateBuses m_buses;
};

} // namespace testsupport
