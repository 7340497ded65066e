#pragma once

// The debug console's process-wide plug-in list. Subsystems add commands to
// the console through Protocols::AppDebug::IPlugin: the owner appends its
// plug-in under s_mutex and removes it under the same lock before destroying
// it. The console calls plug-ins with the lock held, so a callback must not
// add or remove plug-ins.
//
// Where the members are defined:
//   AppDebugPlugin.cpp      the plug-in list and the plug-ins' default callbacks
//   AppDebugPluginSend.cpp  the plug-ins' send helpers
//   AppDebug.cpp            the helpers that need the console (command started, result)

#include "Utils/EString.h"
#include "Utils/ThreadAnnotations.h"
#include "Utils/Vector.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace ASIO {
class IOStream;
}

namespace Protocols {

// The state that Protocols::AppDebug (the console protocol) shares with its
// plug-ins; AppDebug derives from it, so the names read AppDebug::IPlugin,
// AppDebug::s_plugins(), AppDebug::s_mutex.
class AppDebugRegistry {
public:
  class IPlugin {
  public:
    virtual ~IPlugin();
    // After a connection has been greeted with the prompt.
    virtual void appDbgOnNewClient(ASIO::IOStream* stream);
    // When a connection closes.
    virtual void appDbgOnClientLeave(ASIO::IOStream* stream);
    // After the built-in memstat lines.
    virtual void appDbgOnMemStat(ASIO::IOStream* stream,
                                 const Utils::EVector<Utils::EString>& args);
    // After the built-in help lines.
    virtual void appDbgShowSupportedCommands(ASIO::IOStream* stream);
    // Every command, before the built-in ones; true when handled.
    virtual bool appDbgRunCommand(ASIO::IOStream* stream, const Utils::EString& command,
                                  const Utils::EVector<Utils::EString>& args) = 0;

    // The stream's sendRaw of strlen(text) bytes, flags 0.
    static void sendText(ASIO::IOStream* stream, const char* text);
    // A copy of text in a new Utils::StrBuffer, through sendBuffer.
    static void sendText(ASIO::IOStream* stream, const std::string& text);
    // Moves text into a new Utils::StrBuffer and sends it (text is left
    // empty); an empty text sends nothing.
    static void sendString(ASIO::IOStream* stream, std::string& text);
    static void sendTextf(ASIO::IOStream* stream, const char* fmt, ...)
        __attribute__((format(printf, 2, 3)));
    // From appDbgRunCommand, when the answer comes later: the console stops
    // prompting and queues typed lines (nothing when the stream's protocol
    // is not a console).
    static void onDbgCmdStarted(ASIO::IOStream* stream);
    // Finishes such a command; any thread (posted to the stream's loop).
    static void onDbgCmdResult(ASIO::IOStream* stream, const std::string& text);
  };

  // Registration in order; plug-ins are not owned. Made on first use and
  // never destroyed: a plug-in may register from a static initialiser of
  // another unit (before a vector at namespace scope would be made, and
  // emptied) and leave from a static's destructor at exit.
  static Utils::Mutex s_mutex;
  static std::vector<IPlugin*>& s_plugins() VX_REQUIRES(s_mutex);
  // Open console connections.
  static std::atomic<int32_t> s_sessionsCount;

  // Append or remove a plug-in under s_mutex.
  static void addPlugin(IPlugin* plugin) VX_EXCLUDES(s_mutex);
  static void removePlugin(IPlugin* plugin) VX_EXCLUDES(s_mutex);
};

} // namespace Protocols
