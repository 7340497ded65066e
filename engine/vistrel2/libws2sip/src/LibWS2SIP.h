#pragma once

// The WebSocket / XFL library's version and its entry in the application's
// module list.

#include "Utils/Version.h"

extern const Utils::Version LibWS2SIPVersion;

// Declares the common library, then "Lib ws2sip", in app's module list.
void LibWS2SIP_DeclareModule(Utils::AppVersion* app);
