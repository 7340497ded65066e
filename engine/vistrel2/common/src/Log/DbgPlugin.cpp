/*
 * Answers the two logger commands of the debug console. The console entry point passes the command
 * to runCommand, which builds the reply as text without needing a stream, and sends that text only
 * if the command was one of the logger's. Handlers and masks are read and changed under the
 * logger's lock.
 */
#include "Log/DbgPlugin.h"

#include "Exception/Exception.h"
#include "Log/Handler.h"
#include "Log/Logger.h"
#include "Utils/strutils.h"

namespace Log {

const char* const DbgPlugin::HelpText =
    "  log_list - show log handlers\r\n"
    "  log_setmask <id> <mask> - set mask for specific log handler\r\n";

void DbgPlugin::appDbgShowSupportedCommands(ASIO::IOStream* stream) {
  sendText(stream, HelpText);
}

bool DbgPlugin::appDbgRunCommand(ASIO::IOStream* stream, const Utils::EString& command,
                                 const Utils::EVector<Utils::EString>& args) {
  std::string reply;
  if (!runCommand(command, args, reply)) return false;
  sendString(stream, reply);
  return true;
}

bool DbgPlugin::runCommand(const Utils::EString& command,
                           const Utils::EVector<Utils::EString>& args, std::string& reply) {
  const bool list = command == "log_list";
  const bool setMask = !list && command == "log_setmask";
  if (!list && !setMask) return false;

  Logger* logger = Logger::instance();
  if (!logger) Exception::raise("Logger is not exists");

  if (list) {
    Utils::LockGuard<Utils::Mutex> lock(logger->lock());
    logger->forEachHandler([&](Handler* h) {
      Utils::strcatf(reply, "Log handler %u mask %08X [%s]\r\n", static_cast<unsigned>(h->id()),
                     h->mask(), h->name().c_str());
    });
    Utils::strcatf(reply, "Total mask %08X\r\n", logger->totalMask());
    return true;
  }

  // Both arguments are read before the lock is taken, so a missing one throws with the masks
  // unchanged.
  const unsigned id = args[0].toUnsigned();
  // The mask is hexadecimal: 9 selects PNC (0x1) and INF (0x8), 10009 adds DBG (0x10000).
  const unsigned mask = args[1].parseHex();
  unsigned before, after;
  {
    Utils::LockGuard<Utils::Mutex> lock(logger->lock());
    before = logger->totalMask();
    logger->forEachHandler([&](Handler* h) {
      if (static_cast<unsigned>(h->id()) == id) h->setMask(mask);
    });
    // Has to follow setMask() under the same lock, so that the total matches the handlers' masks
    // when it is read.
    logger->updateMask();
    after = logger->totalMask();
  }
  Utils::strcatf(reply, "Total mask changed from %08X to %08X\r\n", before, after);
  return true;
}

} // namespace Log
