#pragma once

#include "support/Xvfb.h"

namespace testsupport {

// One X server with a window manager for the whole test process (GTK binds
// to one display for the life of the process), started by the first call
// and stopped at exit. Sets DISPLAY (and NO_AT_BRIDGE) for it. Null when the
// machine lacks the tools (Xvfb::missingTools(true) says which).
Xvfb* processXvfb();

} // namespace testsupport
