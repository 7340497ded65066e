/*
 * Puts one command on the debug console: the object signs itself into the registry for as long as
 * it lives and answers kvxdct_stat with the capture thread's statistics text.
 */
#include "KVXDCTDbgPlugin.h"

#include "KVXDesktopCaptureThread.h"

KVXDCT_DbgPlugin* KVXDCT_DbgPlugin::s_instance = nullptr;

KVXDCT_DbgPlugin::KVXDCT_DbgPlugin() {
  Protocols::AppDebugRegistry::addPlugin(this);
}

KVXDCT_DbgPlugin::~KVXDCT_DbgPlugin() {
  Protocols::AppDebugRegistry::removePlugin(this);
}

void KVXDCT_DbgPlugin::appDbgShowSupportedCommands(ASIO::IOStream* stream) {
  sendText(stream, "  --- Vistrel Capture Thread plugin commands ---\r\n"
                   "  kvxdct_stat - Show Vistrel Capture Thread statistic\r\n");
}

bool KVXDCT_DbgPlugin::appDbgRunCommand(ASIO::IOStream* stream, const Utils::EString& command,
                                        const Utils::EVector<Utils::EString>&) {
  // False tells the caller that the command is not ours; nothing has been written to the stream.
  if (!(command == "kvxdct_stat")) return false;
  sendText(stream, KVXDesktopCaptureThread::statsText());
  return true;
}
