#pragma once

// The logger's debug-console commands: "log_list" shows the handlers and
// "log_setmask <id> <mask>" changes a handler's mask at run time.

#include "Protocols/AppDebug.h"

#include <string>

namespace Log {

class DbgPlugin : public Protocols::AppDebug::IPlugin {
public:
  void appDbgShowSupportedCommands(ASIO::IOStream* stream) override;
  bool appDbgRunCommand(ASIO::IOStream* stream, const Utils::EString& command,
                        const Utils::EVector<Utils::EString>& args) override;

  // The commands without a console: appends the answer to `reply` and
  // returns true for the logger's commands, false for any other. Throws
  // Exception for missing arguments or when there is no logger.
  static bool runCommand(const Utils::EString& command, const Utils::EVector<Utils::EString>& args,
                         std::string& reply);

  static const char* const HelpText;
};

} // namespace Log
