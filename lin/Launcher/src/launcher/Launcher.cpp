/*
 * Starts the platform under the product name, asks it for another instance, and either passes the
 * command line to that one or calls the main function.
 */
#include "launcher/Launcher.h"

#include "CommandLine/CommandLine.h"
#include "Log/Log.h"
#include "Mootline/Utils/LinPlatform.h"
#include "UIValue/TextConvert.h"

#include <cstdlib>
#include <string>

namespace kvx {

namespace {

const char16_t* const kProductName = u"Quorivox";

} // namespace

class Launcher::Impl {
public:
  bool hasAppInstanceRunning();
};

bool Launcher::Impl::hasAppInstanceRunning() {
  const std::string name = aux::w2utf(kProductName);
  LinPlatform* platform = Singleton<LinPlatform>::inst(false);
  // This comes first, since the question about another instance goes to the started platform.
  platform->start(name);
  if (!platform->isAlreadyRunned()) return false;
  // Only the variable's presence counts, not its value. The platform stays started on this path,
  // as the main function runs next.
  if (std::getenv("QZV_MULTIPLE_INSTANCES")) return false;
  VXLOG(Log::INF, "Another instance is already running. Exit.");
  const std::string commandLine = Singleton<CommandLine>::inst(false)->command_line;
  platform->invoke(commandLine);
  // The process ends next: its D-Bus thread must not run on into the exit.
  platform->stop();
  return true;
}

Launcher::Launcher() : _impl(new Impl) {}

Launcher::~Launcher() {
  delete _impl;
}

int Launcher::run(std::function<int()> mainFunction) {
  std::function<int()> main = mainFunction;
  if (_impl->hasAppInstanceRunning()) return -1;
  return main();
}

} // namespace kvx
