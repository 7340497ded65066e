#pragma once

// The debug console. Its plug-in interface and process-wide plug-in list
// live in AppDebugPlugin.h; the console protocol itself extends this class.

#include "Protocols/AppDebugPlugin.h"

namespace Protocols {

class AppDebug : public AppDebugRegistry {};

} // namespace Protocols
