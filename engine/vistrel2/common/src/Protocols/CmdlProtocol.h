#pragma once

// A line-oriented command console: each received line is split into a
// command word and its arguments (quoting as Utils::parseCommandLine), run,
// and answered in plain text followed by the prompt. A command may finish
// later (pending): until its result arrives no prompt is sent and typed lines
// wait in a queue.

#include "Protocols/TxtProtocol.h"
#include "Utils/EString.h"
#include "Utils/Vector.h"

#include <list>
#include <string>
#include <vector>

namespace Protocols {

class CmdlProtocol : public TxtProtocol {
public:
  explicit CmdlProtocol(unsigned lineBufferSize);
  ~CmdlProtocol() override;

  bool applyLine(char* line, int length) override;
  virtual void runCommand(const Utils::EString& command,
                          const Utils::EVector<Utils::EString>& args);
  virtual void parseAndRunCommand(char* line, int length);
  virtual void showSupportedCommands();

  void onConnected(ASIO::IOStream* stream) override;
  void onError(ASIO::IOStream* stream, unsigned op, const ASIO::Error& error) override;

  void onHelp(Utils::EVector<Utils::EString> args);
  void onPendingCmdStarted();
  void onPendingCmdFinished();
  // Any thread: posts the text and the end of the pending command to the
  // stream's event loop (the stream is kept alive until then).
  static void onCmdResult(ASIO::IOStream* stream, const std::string& text);

  // Sends the prompt when there is one and no command is pending.
  void sendPrompt();

  const std::string& getPrompt() const { return prompt; }
  void setPrompt(const std::string& p) { prompt = p; }
  bool isPending() const { return pending; }
  bool isQuitting() const { return quitting; }
  // Lines waiting for a pending command.
  size_t queuedLines() const { return queue.size(); }
  // The line being run, as received (before quoting and splitting), for
  // commands that take the rest of their line verbatim.
  const std::string& rawLine() const { return lastCommand; }

protected:
  // The last command line as received (for the failure log).
  std::string lastCommand;
  std::string prompt;
  // Tokens of the last parsed line. They point into argLine, a private copy
  // of that line, so they stay valid while new input reuses the line buffer
  // (a running repeat reads them again later).
  Utils::Vector<Utils::EString, 1u, true> args;
  bool quitting;
  bool pending;
  std::list<std::string> queue;

private:
  std::vector<char> argLine;
};

} // namespace Protocols
