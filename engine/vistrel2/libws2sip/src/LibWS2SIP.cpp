/*
 * Registers this library and its version in an application's module list.
 */
#include "LibWS2SIP.h"

const Utils::Version LibWS2SIPVersion(2, 10, 0);

void LibWS2SIP_DeclareModule(Utils::AppVersion* app) {
  CommonLib_DeclareModule(app);
  app->addModule("Lib ws2sip", LibWS2SIPVersion);
}
