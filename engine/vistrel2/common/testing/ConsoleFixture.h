#pragma once

// A debug-console listener on a free loopback port and a blocking client of
// the test talking to it.

#include "Protocols/AppDebug.h"
#include "Protocols/AppDebugServer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ConsoleTest {

using namespace AsioTest;

// The built-in help lines, in order.
extern const char* const kHelpLines[];
extern const size_t kHelpLineCount;

class ConsoleFixture : public LoopTest {
protected:
  void SetUp() override;
  void TearDown() override;
  // Called before the listener opens.
  virtual void configure(Protocols::AppDebug::Options&) {}

  // Connects a client and reads the greeting (the prompt).
  PeerSocket connectClient();
  // Sends a line and reads the answer up to and including the prompt.
  std::string command(PeerSocket& peer, const std::string& line,
                      const std::string& prompt = "cmd> ");

  std::unique_ptr<Protocols::AppDebugServer> server;
  unsigned port = 0;
};

// A plug-in registered for the life of the object; records what the console
// tells it and answers the commands it is given.
class TestPlugin : public Protocols::AppDebug::IPlugin {
public:
  TestPlugin();
  ~TestPlugin() override;

  void appDbgOnNewClient(ASIO::IOStream* stream) override;
  void appDbgOnClientLeave(ASIO::IOStream* stream) override;
  void appDbgOnMemStat(ASIO::IOStream* stream, const Utils::EVector<Utils::EString>& args) override;
  void appDbgShowSupportedCommands(ASIO::IOStream* stream) override;
  bool appDbgRunCommand(ASIO::IOStream* stream, const Utils::EString& command,
                        const Utils::EVector<Utils::EString>& args) override;

  int newClients() const;
  int leftClients() const;
  ASIO::IOStream* pendingStream() const;

  // "later": answered through onDbgCmdResult; "plugmemstat" replaces memstat
  // when takeMemstat is set.
  bool takeMemstat = false;

private:
  mutable std::mutex m_mutex;
  int m_new = 0;
  int m_left = 0;
  ASIO::IOStream* m_pending = nullptr;
};

} // namespace ConsoleTest
