#pragma once

// The screen codec's commands on the debug console: the block compare mode
// and a one-shot fill of every decoder's screen.

#include "Protocols/AppDebugPlugin.h"

class KVXCAppDbgPlugin : public Protocols::AppDebugRegistry::IPlugin {
public:
  static constexpr unsigned kPriority = 99;

  // Adds itself to the console's plug-ins; VX_KVX_BLOCK_CMP_MODE, when set,
  // chooses the compare mode.
  KVXCAppDbgPlugin();
  ~KVXCAppDbgPlugin() override;

  void appDbgShowSupportedCommands(ASIO::IOStream* stream) override;
  bool appDbgRunCommand(ASIO::IOStream* stream, const Utils::EString& command,
                        const Utils::EVector<Utils::EString>& args) override;

  // Made and deleted by the static-object manager.
  static KVXCAppDbgPlugin* s_instance;
};
