#pragma once

// The signalling commands of the engine's debug console: lists the live
// WebSocket signalling channels and injects an RT text into one as if the
// bridge had sent it. Made and destroyed by the static-object manager;
// channels register themselves.

#include "Protocols/AppDebugPlugin.h"
#include "Utils/ThreadAnnotations.h"

#include <boost/thread/mutex.hpp>

#include <set>

namespace kvx {

class WSChannel;

class WSCDebugPlugin : public Protocols::AppDebugRegistry::IPlugin {
public:
  WSCDebugPlugin();
  ~WSCDebugPlugin() override;

  void appDbgShowSupportedCommands(ASIO::IOStream* stream) override;
  bool appDbgRunCommand(ASIO::IOStream* stream, const Utils::EString& command,
                        const Utils::EVector<Utils::EString>& args) override;

  // Any thread.
  void addChannel(WSChannel* channel);
  void delChannel(WSChannel* channel);

  void wscList(ASIO::IOStream* stream, const Utils::EVector<Utils::EString>& args);
  // offset: the length of the command word in the console's raw line.
  void wscRT(ASIO::IOStream* stream, unsigned offset);

  static WSCDebugPlugin* s_instance;

private:
  // The channel with the lowest address; raises "WS Channel not found".
  WSChannel* locked_getChannel() VX_REQUIRES(m_mutex);

  std::set<WSChannel*> m_channels VX_GUARDED_BY(m_mutex);
  Utils::Mutex m_mutex;
};

} // namespace kvx
