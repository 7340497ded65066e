/*
 * Turns received lines into commands: applyLine() splits a line, runs it through the virtual
 * runCommand() and sends the prompt. While a command's answer is outstanding, pending holds the
 * prompt back and further lines wait in queue. onCmdResult() brings the answer to the stream's
 * loop, where onPendingCmdFinished() works off the queue.
 */
#include "Protocols/CmdlProtocol.h"

#include "ASIO/IOStream.h"
#include "Log/Log.h"
#include "Utils/Buffer.h"
#include "Utils/CommandLine.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <exception>
#include <memory>

namespace Protocols {

CmdlProtocol::CmdlProtocol(unsigned lineBufferSize)
    : TxtProtocol(lineBufferSize), prompt("cmd> "), quitting(false), pending(false) {
  args.reserve(16);
}

CmdlProtocol::~CmdlProtocol() = default;

void CmdlProtocol::onConnected(ASIO::IOStream* s) {
  TxtProtocol::onConnected(s);
  if (!prompt.empty()) sendText(prompt);
}

void CmdlProtocol::onError(ASIO::IOStream* s, unsigned op, const ASIO::Error& error) {
  // After quit the connection is closing behind its farewell; whatever the
  // close stirs up is not worth a report.
  if (quitting) return;
  TxtProtocol::onError(s, op, error);
}

void CmdlProtocol::sendPrompt() {
  if (!prompt.empty() && !pending && !quitting) sendText(prompt);
}

bool CmdlProtocol::applyLine(char* line, int length) {
  if (pending) {
    // Stored as a copy, because the line has to outlast this call.
    queue.emplace_back(line, static_cast<size_t>(length));
    return true;
  }
  VXLOG(Log::DG2, "TxtProtocol::applyLine('%s', %i)", line, length);
  parseAndRunCommand(line, length);
  sendPrompt();
  return true;
}

void CmdlProtocol::parseAndRunCommand(char* line, int length) {
  if (length < 0) length = 0;
  lastCommand.assign(line, static_cast<size_t>(length));
  // The parser gets a zero-terminated copy of its own. args is a member and keeps the words after
  // the command has run; AppDebug::onRepeatCommand() reads them at later ticks.
  argLine.assign(line, line + length);
  argLine.push_back(0);
  Utils::parseCommandLine(argLine.data(), args);
  if (args.size() == 0) return;
  try {
    VXLOG(Log::DG2, "Run command '%.*s' +%i arguments ...", static_cast<int>(args[0].length()),
          args[0].data(), static_cast<int>(args.size() - 1));
    runCommand(args[0], Utils::EVector<Utils::EString>(args.data() + 1, args.size() - 1));
  } catch (const std::exception& e) {
    VXLOG(Log::FLT, "Command [%s] failed: %s", lastCommand.c_str(), e.what());
    sendTextf("ERROR: %s\r\n", e.what());
  }
}

void CmdlProtocol::runCommand(const Utils::EString& command,
                              const Utils::EVector<Utils::EString>& a) {
  if (command == "help") {
    onHelp(a);
    return;
  }
  if (command == "quit") {
    // Set before the farewell is sent, so that no prompt follows it. The buffer's flag closes the
    // connection once the text is out.
    quitting = true;
    if (!stream) return;
    Utils::StrBuffer* bye = new Utils::StrBuffer("BYE!\r\n");
    bye->setBufferFlags(Utils::IBuffer::CloseAfterSend);
    stream->sendBuffer(bye);
    return;
  }
  sendTextf("ERROR: Unknown command '%.*s'. Try 'help'\r\n", static_cast<int>(command.length()),
            command.data());
}

void CmdlProtocol::showSupportedCommands() {
  sendText("  help - show this message.\r\n");
  sendText("  quit - close connection.\r\n");
}

void CmdlProtocol::onHelp(Utils::EVector<Utils::EString>) {
  sendText("Supported commands: \r\n");
  showSupportedCommands();
}

void CmdlProtocol::onPendingCmdStarted() {
  pending = true;
}

void CmdlProtocol::onPendingCmdFinished() {
  pending = false;
  // Stops early when a queued command itself becomes pending. Of three waiting lines, if the
  // second does so, the third stays for the next finish and no prompt is sent yet.
  while (!queue.empty() && !pending) {
    // Taken off the queue before it runs, so the queue is consistent whatever the command does.
    std::string line = std::move(queue.front());
    queue.pop_front();
    parseAndRunCommand(&line[0], static_cast<int>(line.size()));
  }
  // Queued lines bypass applyLine(), so the whole batch gets a single prompt.
  if (queue.empty()) sendPrompt();
}

namespace {
struct BufferRelease {
  void operator()(Utils::IBuffer* b) const {
    if (b) b->destroyBuffer();
  }
};
} // namespace

void CmdlProtocol::onCmdResult(ASIO::IOStream* s, const std::string& text) {
  if (!s) return;
  boost::shared_ptr<ASIO::IOStream> self = s->selfPtr();
  if (!self) return; // being destroyed: nobody is left to answer
  // Owned by the handler until sent, so a loop that never runs it frees it.
  std::unique_ptr<Utils::IBuffer, BufferRelease> buffer(text.empty() ? nullptr
                                                                     : new Utils::StrBuffer(text));
  // self keeps the stream alive until the handler has run. An empty text sends nothing but still
  // finishes the command.
  boost::asio::post(s->ioService(), [self, b = std::move(buffer)]() mutable {
    const ASIO::IOStream::State state = self->getState();
    if (state != ASIO::IOStream::Connected && state != ASIO::IOStream::Flushing) return;
    // The answer goes out before the command is finished, so it precedes the prompt and the output
    // of queued lines. release() hands the buffer to the stream; on the early return above, the
    // handler frees it.
    if (b) self->sendBuffer(b.release());
    if (auto* console = dynamic_cast<CmdlProtocol*>(self->getProtocol()))
      console->onPendingCmdFinished();
  });
}

} // namespace Protocols
