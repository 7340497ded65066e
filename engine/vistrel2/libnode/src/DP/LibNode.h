#pragma once

// The node library's version and its entry in the application's module list.

#include "Utils/Version.h"

// 0.99.102
extern const Utils::Version LibNodeVersion;

// Declares the packet library (and through it the common library), then
// "Lib node", in the application's module list.
void LibNode_DeclareModule(Utils::AppVersion* app);
