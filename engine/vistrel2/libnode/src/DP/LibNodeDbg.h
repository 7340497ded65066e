#pragma once

// The session's commands on the debug console: nodes, conferences and
// streams of the session, a test message to a node, a seeder fix-up with
// full tracing, closing a direct link, leaving and joining conferences, and
// the layer's object counts in memstat. Joins the console's plug-in list on
// construction and leaves it on destruction. Commands run on the console
// connection's thread; the lookups take counted references.

#include "Protocols/AppDebugPlugin.h"

namespace DP {

class SessionImpl;

class LibNodeDbg : public Protocols::AppDebugRegistry::IPlugin {
public:
  explicit LibNodeDbg(SessionImpl* session);
  ~LibNodeDbg() override;
  LibNodeDbg(const LibNodeDbg&) = delete;
  LibNodeDbg& operator=(const LibNodeDbg&) = delete;

  void appDbgOnMemStat(ASIO::IOStream* stream, const Utils::EVector<Utils::EString>& args) override;
  void appDbgShowSupportedCommands(ASIO::IOStream* stream) override;
  bool appDbgRunCommand(ASIO::IOStream* stream, const Utils::EString& command,
                        const Utils::EVector<Utils::EString>& args) override;

  // The help block.
  static const char* const HELP_TEXT;

private:
  SessionImpl* m_session;
};

} // namespace DP
