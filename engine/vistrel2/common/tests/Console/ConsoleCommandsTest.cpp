/*
 * Drives the debug console through real client sockets and compares its answers, mostly byte for
 * byte up to and including the prompt. Tests that need a plug-in create it before connecting, and
 * those that touch the server's own objects do so through onLoop. Session and buffer counts are
 * static counters, so tests wait for them to settle after a client goes.
 */
#include "ConsoleFixture.h"

#include "Log/Levels.h"

#include <gtest/gtest.h>

using namespace ConsoleTest;

namespace {

class ConsoleCommands : public ConsoleFixture {
protected:
  void configure(Protocols::AppDebug::Options& o) override {
    // With this unit "repeat 2" runs every 40 ms, which keeps the repeat tests short.
    o.repeatUnitMs = 20; // one repeat "second"
  }
};

// Joins the shared help table in its own order, so the help tests check order as well as text.
std::string builtinHelp() {
  std::string s = "Supported commands: \r\n";
  for (size_t i = 0; i < kHelpLineCount; ++i)
    s += kHelpLines[i];
  return s;
}

struct AnswerCase {
  const char* line;
  const char* answer; // prompt excluded
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// AnswerCase. Failures then name the console line instead of dumping the raw struct.
void PrintTo(const AnswerCase& c, std::ostream* os) {
  *os << '"' << c.line << '"';
}

class ConsoleAnswers : public ConsoleCommands, public ::testing::WithParamInterface<AnswerCase> {};

} // namespace

TEST_F(ConsoleCommands, GreetsWithThePromptOnlyAndAnswersAnEmptyLineWithIt) {
  PeerSocket peer = connectClient(); // exactly "cmd> "
  EXPECT_EQ("cmd> ", command(peer, ""));
  // A line of blanks counts as empty: a prompt and no "unknown command" error.
  EXPECT_EQ("cmd> ", command(peer, "   "));
}

TEST_P(ConsoleAnswers, AnswersThenPrompts) {
  PeerSocket peer = connectClient();
  EXPECT_EQ(std::string(GetParam().answer) + "cmd> ", command(peer, GetParam().line));
}

// Covers answers that need no plug-in. Command names are case-sensitive, so "HELP" is unknown, and
// the error quotes only the first word of the line. Both zero and negative seconds are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleAnswers,
    ::testing::Values(
        AnswerCase{"selftest", "SUCCESS\r\n"},
        AnswerCase{"frobnicate a b", "ERROR: Unknown command 'frobnicate'. Try 'help'\r\n"},
        AnswerCase{"HELP", "ERROR: Unknown command 'HELP'. Try 'help'\r\n"},
        AnswerCase{"stop", "ERROR: repeat command not found.\r\n"},
        AnswerCase{"repeat", "ERROR: too few arguments for 'repeat' command. Use: repeat "
                             "<seconds> <command>\r\n"},
        AnswerCase{"repeat 2", "ERROR: too few arguments for 'repeat' command. Use: repeat "
                               "<seconds> <command>\r\n"},
        AnswerCase{"repeat 0 help", "ERROR: Seconds must be more then zero.\r\n"},
        AnswerCase{"repeat -3 help", "ERROR: Seconds must be more then zero.\r\n"},
        AnswerCase{"repeat 2 repeat x", "ERROR: You can't use 'repeat' into 'repeat'.\r\n"},
        AnswerCase{"mtrace", "ERROR: Requested vector element 0 but size is 0\r\n"},
        AnswerCase{"mtrace OFF", "Malloc Trace is OFF\r\n"},
        AnswerCase{"mtrace on", "Malloc Trace is OFF\r\n"}));

TEST_F(ConsoleCommands, HelpListsBuiltinsInOrderThenPlugins) {
  TestPlugin plugin;
  PeerSocket peer = connectClient();
  const std::string answer = command(peer, "help");
  const std::string head = builtinHelp();
  // Must stop the test here on a short answer, because substr below throws when its start lies
  // past the end.
  ASSERT_GE(answer.size(), head.size());
  EXPECT_EQ(head, answer.substr(0, head.size()));
  // The plug-ins follow, in registration order (the logger's may be first).
  const std::string tail = answer.substr(head.size());
  // Finding the prompt straight after this line shows that the test plug-in's help comes last.
  EXPECT_NE(std::string::npos, tail.find("  later - answers later\r\ncmd> "));
}

TEST_F(ConsoleCommands, MemstatShowsTheCountersThenThePlugins) {
  TestPlugin plugin;
  PeerSocket peer = connectClient();
  PeerSocket second = connectClient();
  const std::string answer = command(peer, "memstat");
  const char* const prefixes[] = {
      "  ASIO::TCPAcceptor in use: ", "  ASIO::Connections in use: ",
      "  Utils::IBuffers   in use: ", "  Utils::Buffers used size: ",
      "  AppDebug sessions in use: ",
  };
  // pos walks the answer line by line. For "  AppDebug sessions in use: 2" it skips the prefix,
  // reads 2 and moves past the line end. Comparing at pos, rather than searching, also proves that
  // the counters come in this order with nothing between them.
  size_t pos = 0;
  std::vector<long> values;
  for (const char* prefix : prefixes) {
    ASSERT_EQ(0u, answer.compare(pos, strlen(prefix), prefix)) << answer;
    pos += strlen(prefix);
    size_t eol = answer.find("\r\n", pos);
    ASSERT_NE(std::string::npos, eol);
    values.push_back(std::stol(answer.substr(pos, eol - pos)));
    pos = eol + 2;
  }
  // Lower bounds suffice for listeners and connections, as others may exist in the process; the
  // console sessions are known exactly.
  EXPECT_GE(values[0], 1); // our listener
  EXPECT_GE(values[1], 2); // two console connections
  EXPECT_EQ(2, values[4]); // two console sessions in this process
  EXPECT_NE(std::string::npos, answer.find("  TestPlugin objects: 7\r\n", pos));

  // Closing one client must bring the session count down from 2 to 1, which happens some time
  // after the close, hence the wait.
  second.close();
  ASSERT_TRUE(waitFor([] { return Protocols::AppDebug::s_sessionsCount.load() == 1; }));
}

TEST_F(ConsoleCommands, QuitSaysByeAndCloses) {
  // Capturing starts before the connection exists, so the whole session is covered.
  LogCapture log(Log::FLT);
  PeerSocket peer = connectClient();
  ASSERT_TRUE(peer.send("quit\r\n"));
  bool closed = false;
  EXPECT_EQ("BYE!\r\n", peer.recvUntilClosed(10s, &closed));
  EXPECT_TRUE(closed);
  // The client may see the close before the server has dropped its session. Waiting for zero also
  // puts the log check below after the session's end.
  EXPECT_TRUE(waitFor([] { return Protocols::AppDebug::s_sessionsCount.load() == 0; }));
  EXPECT_EQ(0u, log.count("AppDebug")) << "the close after quit is not reported";
}

TEST_F(ConsoleCommands, SetApiModeReplacesThePrompt) {
  PeerSocket peer = connectClient();
  // The answer to the switch already ends with the new prompt, so command is told to wait for that
  // one. The leading line break belongs to this answer alone: the empty line below gets the bare
  // prompt.
  EXPECT_EQ("\r\nCOMMAND_COMPLETED\r\n", command(peer, "set_api_mode", "COMMAND_COMPLETED\r\n"));
  EXPECT_EQ("SUCCESS\r\nCOMMAND_COMPLETED\r\n", command(peer, "selftest", "COMMAND_COMPLETED\r\n"));
  EXPECT_EQ("COMMAND_COMPLETED\r\n", command(peer, "", "COMMAND_COMPLETED\r\n"));
}

TEST_F(ConsoleCommands, RepeatRunsAtOnceThenEachPeriodUntilStop) {
  PeerSocket peer = connectClient();
  // The immediate run answers like a plain command. Only the later, timed runs carry the "Repeat"
  // heading, and two of them are read to show that it goes on.
  EXPECT_EQ("SUCCESS\r\ncmd> ", command(peer, "repeat 2 selftest"));
  const std::string run = "Repeat 'selftest' ...\r\nSUCCESS\r\ncmd> ";
  EXPECT_EQ(run, peer.recv(run.size()));
  EXPECT_EQ(run, peer.recv(run.size()));
  // A repeat run may come before the answer to stop, none after it.
  EXPECT_NE(std::string::npos, command(peer, "stop", "Repeat command stoped.\r\ncmd> ")
                                   .find("Repeat command stoped.\r\ncmd> "));
  // An exact match here would fail if another repeat run slipped in after the stop.
  EXPECT_EQ("SUCCESS\r\ncmd> ", command(peer, "selftest"));
  EXPECT_EQ("ERROR: repeat command not found.\r\ncmd> ", command(peer, "stop"));
}

TEST_F(ConsoleCommands, AnotherCommandEndsTheRepeatAtItsNextPeriod) {
  LogCapture log(Log::DBG);
  PeerSocket peer = connectClient();
  const std::string help = builtinHelp();
  std::string first = command(peer, "repeat 1 help");
  // A result of 0 from find means the text starts with the help, so the first run has no heading.
  EXPECT_EQ(0u, first.find(help));
  const std::string repeated = peer.recvUntil("cmd> ");
  EXPECT_EQ(0u, repeated.find("Repeat 'help' ...\r\n" + help)) << repeated;
  // Any typed line replaces the tokens the repeat runs again.
  // Repeat runs may still come before its answer (right after their prompt).
  ASSERT_TRUE(peer.send("selftest\r\n"));
  const std::string answer = peer.recvUntil("SUCCESS\r\ncmd> ", 10s, true);
  // The first match must also be at the very end, so the typed command answered exactly once. The
  // searched text is 14 characters long: in an answer of 100 it must be found at 86.
  EXPECT_EQ(answer.size() - strlen("SUCCESS\r\ncmd> "), answer.find("SUCCESS\r\ncmd> ")) << answer;
  // The repeat is cancelled only when its next period comes round, not when the line is typed.
  // After this message the exact comparisons below cannot be disturbed by a late run.
  ASSERT_TRUE(log.waitFor("Cancel repeat command ..."));
  EXPECT_EQ("SUCCESS\r\ncmd> ", command(peer, "selftest"));
  EXPECT_EQ("ERROR: repeat command not found.\r\ncmd> ", command(peer, "stop"));
}

TEST_F(ConsoleCommands, QuotedArgumentsReachThePlugin) {
  TestPlugin plugin;
  PeerSocket peer = connectClient();
  // The quotes keep "b c" together as one argument and are removed from it.
  EXPECT_EQ("[a][b c][d]\r\ncmd> ", command(peer, "echo a \"b c\" d"));
}

TEST_F(ConsoleCommands, PluginCanReplaceABuiltinCommand) {
  TestPlugin plugin;
  plugin.takeMemstat = true;
  PeerSocket peer = connectClient();
  // The exact match shows that none of the built-in counters are printed once the plug-in takes
  // the command.
  EXPECT_EQ("plugin memstat\r\ncmd> ", command(peer, "memstat"));
}

TEST_F(ConsoleCommands, PluginsHearOfClientsComingAndGoing) {
  TestPlugin plugin;
  {
    PeerSocket peer = connectClient();
    // Told right after the prompt has been sent.
    EXPECT_TRUE(waitFor([&] { return plugin.newClients() == 1; }));
    EXPECT_EQ(0, plugin.leftClients());
  }
  EXPECT_TRUE(waitFor([&] { return plugin.leftClients() == 1; }));
}

TEST_F(ConsoleCommands, PendingCommandQueuesLinesUntilItsResult) {
  TestPlugin plugin;
  PeerSocket peer = connectClient();
  ASSERT_TRUE(peer.send("later\r\n"));
  // The command must be pending before more lines are sent, otherwise they would not all queue
  // behind it.
  ASSERT_TRUE(waitFor([&] { return plugin.pendingStream() != nullptr; }));
  ASIO::IOStream* s = plugin.pendingStream();
  ASSERT_TRUE(peer.send("selftest\r\nlater\r\nstop\r\n"));
  // The queue is read on the loop thread, so the count is not taken while that thread is changing
  // it.
  auto queued = [&] {
    return onLoop(loop, [&] {
      return static_cast<Protocols::CmdlProtocol*>(s->getProtocol())->queuedLines();
    });
  };
  ASSERT_TRUE(waitFor([&] { return queued() == 3; }));

  // From another thread, as a plug-in's worker would.
  Protocols::AppDebug::IPlugin::onDbgCmdResult(s, "first result\r\n");
  // The result, the queued selftest, then the second "later" is pending again:
  // no prompt and "stop" stays queued.
  const std::string expected = "first result\r\nSUCCESS\r\n";
  EXPECT_EQ(expected, peer.recv(expected.size()));
  ASSERT_TRUE(waitFor([&] { return queued() == 1; }));

  Protocols::AppDebug::IPlugin::onDbgCmdResult(s, "second result\r\n");
  // The second result releases the queued "stop", which fails because nothing repeats. One prompt
  // follows, now that no line is left waiting.
  const std::string rest = "second result\r\nERROR: repeat command not found.\r\ncmd> ";
  EXPECT_EQ(rest, peer.recv(rest.size()));
  EXPECT_EQ("SUCCESS\r\ncmd> ", command(peer, "selftest"));
}

TEST_F(ConsoleCommands, ResultForAClosedConsoleIsDropped) {
  TestPlugin plugin;
  PeerSocket peer = connectClient();
  ASSERT_TRUE(peer.send("later\r\n"));
  ASSERT_TRUE(waitFor([&] { return plugin.pendingStream() != nullptr; }));
  // Keep the stream object alive across its close, as a plug-in would.
  boost::shared_ptr<ASIO::IOStream> s =
      onLoop(loop, [&] { return plugin.pendingStream()->selfPtr(); });
  // The baseline is taken before the close. The count may fall as the connection frees its
  // buffers, so the check is "not more": a late result that was kept would raise it.
  const int buffers = Utils::IBuffer::s_iBuffersCount.load();
  peer.close();
  ASSERT_TRUE(waitFor([&] { return plugin.leftClients() == 1; }));
  Protocols::AppDebug::IPlugin::onDbgCmdResult(s.get(), "late\r\n");
  onLoop(loop, [] { return 0; }); // the posted handler has run
  EXPECT_LE(Utils::IBuffer::s_iBuffersCount.load(), buffers);
  // Drops the test's reference on the loop thread, so if it is the last one the stream is
  // destroyed there.
  onLoop(loop, [&] {
    s.reset();
    return 0;
  });
}

TEST_F(ConsoleCommands, LineLongerThanTheBufferEndsTheConnection) {
  PeerSocket peer = connectClient();
  // Ten bytes more than the line buffer holds and no line end, so no complete line can ever be
  // formed. The console closes without sending an answer or a prompt.
  ASSERT_TRUE(peer.send(std::string(Protocols::AppDebugServer::LINE_BUFFER_SIZE + 10, 'a')));
  bool closed = false;
  EXPECT_EQ("", peer.recvUntilClosed(10s, &closed));
  EXPECT_TRUE(closed);
  // The listener goes on serving.
  PeerSocket next = connectClient();
  EXPECT_EQ("SUCCESS\r\ncmd> ", command(next, "selftest"));
}
