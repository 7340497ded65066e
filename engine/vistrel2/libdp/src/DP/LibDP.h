#pragma once

// The data-distribution library's version and its entry in the
// application's module list.

#include "Utils/Version.h"

// 0.99.102
extern const Utils::Version LibDPVersion;

// Declares the common library, then "Lib dp", in app's module list.
void LibDP_DeclareModule(Utils::AppVersion* app);
