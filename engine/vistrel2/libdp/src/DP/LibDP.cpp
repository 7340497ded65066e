#include "DP/LibDP.h"

const Utils::Version LibDPVersion(0, 99, 102);

void LibDP_DeclareModule(Utils::AppVersion* app) {
  if (!app) return;
  CommonLib_DeclareModule(app);
  // Not LibDPVersion itself: this may run from another unit's static
  // initialiser, before LibDPVersion is constructed.
  app->addModule("Lib dp", Utils::Version(0, 99, 102));
}
