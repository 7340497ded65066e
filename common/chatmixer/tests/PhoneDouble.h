#pragma once

// What the soft-phone double records: each completed look-up as
// "requested resolved status", in order (read on the test's thread).

#include <string>
#include <vector>

namespace phonedouble {
extern std::vector<std::string> lookups;
}
