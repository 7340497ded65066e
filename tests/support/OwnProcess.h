#pragma once

// Runs the current test case again, alone, in a child process of the test
// program, for cases that need a process of their own (a library that
// initialises once per process, a runtime option read at start only).
//
//   TEST_F(Core, StartsTheSdk) {
//     if (!testsupport::runsInOwnProcess()) return; // ran in a child
//     ...

#include <string>
#include <vector>

namespace testsupport {

// True in the child. In the parent it runs the current case in a child
// process, records the child's failure as this case's, and returns false.
bool runsInOwnProcess();

// True in such a child (for a fixture that prepares only there).
bool isOwnProcessChild();

// The parent's side of it: runs the current case in a child whose
// environment adds `env` ("NAME=value" entries); `why` goes into the
// failure message. Records the child's outcome as the case's.
void runCurrentCaseInChild(const std::vector<std::string>& env, const std::string& why);

} // namespace testsupport
