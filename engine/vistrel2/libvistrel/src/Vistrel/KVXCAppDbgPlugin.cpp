/*
 * Lets the debug console steer the screen codec through its global atomics, which hold the block
 * compare mode and a pending screen fill. The constructor registers the object with the console's
 * registry and the destructor takes it out again. A command is claimed by its name alone, and its
 * text argument is turned into a number before being stored.
 */
#include "Vistrel/KVXCAppDbgPlugin.h"

#include "CodecGlobals.h"

#include <cstdlib>
#include <string>

KVXCAppDbgPlugin* KVXCAppDbgPlugin::s_instance = nullptr;

namespace {

// Leading decimal digits; 0 without any.
unsigned parseUnsigned(const std::string& text) {
  return static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 10));
}

} // namespace

KVXCAppDbgPlugin::KVXCAppDbgPlugin() {
  Protocols::AppDebugRegistry::addPlugin(this);
  // Read once, at construction; a later kvxcSetCmpBlock replaces the value.
  if (const char* mode = std::getenv("VX_KVX_BLOCK_CMP_MODE"))
    kvx::KVXC_IsBlockChangedV.store(parseUnsigned(mode), std::memory_order_relaxed);
}

KVXCAppDbgPlugin::~KVXCAppDbgPlugin() {
  Protocols::AppDebugRegistry::removePlugin(this);
}

void KVXCAppDbgPlugin::appDbgShowSupportedCommands(ASIO::IOStream* stream) {
  sendText(stream, "  --- Vistrel Codec plugin commands ---\r\n"
                   "  kvxcSetCmpBlock <1|2|3|4|5|6> - chage implementation of isBlockChanged\r\n"
                   "     1 - original\t\n"
                   "     2 - distance mask (DM) 0xE0, 3 - DM 0xF0, 4 - DM 0xF8\r\n"
                   "     5 - compare encoded bits ((p0 ^ p1) & 0x00F8F8F8)\r\n"
                   "     6 - dynamic\r\n"
                   "  kvxcShowCmpBlock - show active implementation of isBlockChanged\r\n"
                   "  kvxcClearScreen 0xAARRGGBB - clear current scrren buffer with AARRGGBB "
                   "color\r\n");
}

bool KVXCAppDbgPlugin::appDbgRunCommand(ASIO::IOStream* stream, const Utils::EString& command,
                                        const Utils::EVector<Utils::EString>& args) {
  if (command == "kvxcSetCmpBlock") {
    // A missing argument still returns true: the name was recognised, so the usage text is the
    // whole answer.
    if (args.size() == 0) {
      sendText(stream, "ERROR: please use kvxcSetCmpBlock <1|2>\r\n");
      return true;
    }
    const unsigned mode = parseUnsigned(args[0].str());
    kvx::KVXC_IsBlockChangedV.store(mode, std::memory_order_relaxed);
    sendTextf(stream, "isBlockChanged use V%i implemeation\r\n", static_cast<int>(mode));
    return true;
  }
  if (command == "kvxcShowCmpBlock") {
    // The three values are loaded one after another, so a change made meanwhile can show in one
    // and not in another.
    sendTextf(stream, "isBlockChanged use V%i implemeation (BWBalance=%i, Dynamic type: %i)\r\n",
              static_cast<int>(kvx::KVXC_IsBlockChangedV.load(std::memory_order_relaxed)),
              static_cast<int>(kvx::KVXC_BWBalance.load(std::memory_order_relaxed)),
              kvx::KVXC_BCMType.load(std::memory_order_relaxed));
    return true;
  }
  if (command == "kvxcClearScreen") {
    if (args.size() == 0) {
      sendText(stream, "ERROR: please use kvxcClearScreen 0xAARRGGBB\r\n");
      return true;
    }
    // Base 16 takes the number with or without its prefix: 0xFF102030 and FF102030 both give
    // 0xFF102030. Text without hex digits gives 0.
    const uint32_t colour = static_cast<uint32_t>(std::strtoul(args[0].str().c_str(), nullptr, 16));
    kvx::KVXC_ClearScreenBufferVal.store(colour, std::memory_order_relaxed);
    kvx::KVXC_ClearScreenBuffer.store(true, std::memory_order_relaxed);
    // Unlike the other two commands, this one sends no reply on success.
    return true;
  }
  return false;
}
