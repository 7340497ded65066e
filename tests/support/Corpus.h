#pragma once

// The seed corpus of a fuzz target, for the suites that replay it.

#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// Every file of fuzz/corpus/<name> in the source tree: (file name, bytes),
// in name order.
std::vector<std::pair<std::string, std::string>> fuzzCorpus(const std::string& name);

} // namespace testsupport
