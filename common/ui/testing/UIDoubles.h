#pragma once

// Stand-ins for what later parts of the application define: the registry of
// open windows (recording every call, keeping the entries) and the system
// languages of the platform layer.

#include <string>
#include <vector>

namespace uidoubles {

// "opened NAME", "closed NAME" in call order.
std::vector<std::string>& windowCalls();

} // namespace uidoubles
