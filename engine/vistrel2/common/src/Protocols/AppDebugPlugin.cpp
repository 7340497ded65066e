#include "Protocols/AppDebugPlugin.h"

#include <algorithm>

namespace Protocols {

// Constant-initialised members first: plug-ins may register from static
// initialisers of other units.
Utils::Mutex AppDebugRegistry::s_mutex;
std::atomic<int32_t> AppDebugRegistry::s_sessionsCount{0};

// Never destroyed: plug-ins also leave from destructors of statics (the
// logger's shutdown at exit), which may run after a function-local vector
// made later than they were would be gone.
std::vector<AppDebugRegistry::IPlugin*>& AppDebugRegistry::s_plugins() {
  static auto* plugins = new std::vector<IPlugin*>;
  return *plugins;
}

AppDebugRegistry::IPlugin::~IPlugin() = default;
void AppDebugRegistry::IPlugin::appDbgOnNewClient(ASIO::IOStream*) {}
void AppDebugRegistry::IPlugin::appDbgOnClientLeave(ASIO::IOStream*) {}
void AppDebugRegistry::IPlugin::appDbgOnMemStat(ASIO::IOStream*,
                                                const Utils::EVector<Utils::EString>&) {}
void AppDebugRegistry::IPlugin::appDbgShowSupportedCommands(ASIO::IOStream*) {}

void AppDebugRegistry::addPlugin(IPlugin* plugin) {
  Utils::LockGuard<Utils::Mutex> lock(s_mutex);
  s_plugins().push_back(plugin);
}

void AppDebugRegistry::removePlugin(IPlugin* plugin) {
  Utils::LockGuard<Utils::Mutex> lock(s_mutex);
  auto it = std::find(s_plugins().begin(), s_plugins().end(), plugin);
  if (it != s_plugins().end()) s_plugins().erase(it);
}

} // namespace Protocols
