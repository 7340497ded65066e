#pragma once

// The capture thread's commands on the debug console.

#include "Protocols/AppDebugPlugin.h"

class KVXDCT_DbgPlugin : public Protocols::AppDebugRegistry::IPlugin {
public:
  KVXDCT_DbgPlugin();
  ~KVXDCT_DbgPlugin() override;
  void appDbgShowSupportedCommands(ASIO::IOStream* stream) override;
  bool appDbgRunCommand(ASIO::IOStream* stream, const Utils::EString& command,
                        const Utils::EVector<Utils::EString>& args) override;

  // Made and deleted by the static-object manager.
  static KVXDCT_DbgPlugin* s_instance;
};
