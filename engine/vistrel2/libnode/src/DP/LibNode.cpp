#include "DP/LibNode.h"

#include "DP/LibDP.h"

const Utils::Version LibNodeVersion(0, 99, 102);

void LibNode_DeclareModule(Utils::AppVersion* app) {
  if (!app) return;
  LibDP_DeclareModule(app);
  // Not LibNodeVersion itself: this may run from another unit's static
  // initialiser, before LibNodeVersion is constructed.
  app->addModule("Lib node", Utils::Version(0, 99, 102));
}
