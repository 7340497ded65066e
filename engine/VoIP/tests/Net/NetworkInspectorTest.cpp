/*
 * Checks the TCP reachability test of NetworkInspector: connect to an address, optionally wait for
 * a byte, and report success or failure to an agent. Calls to the inspector go through onService,
 * while the test body plays the remote host with local listeners. Failures are told apart by the
 * log text captured alongside the report, since the report itself carries only the address and a
 * flag. The last two tests destroy agents or the inspector while a connection is still pending.
 */
#include "NetworkInspector.h"

#include "CallTestFixture.h"
#include "Log/LogCapture.h"
#include "NetworkInspectorImpl.h"
#include "VoIPService.h"

#include <sys/socket.h>

using kvx::NetworkInspector;

namespace nettest {
namespace {

using Report = TcpReport;

// Steps that must succeed keep their full 5 s (a loaded machine may take a
// while to resolve and connect); only the ones meant to run out are shortened.
const unsigned kShortStepMs = 1500;

class NetworkInspectorTest : public InspectorFixture {
protected:
  void run(const std::string& address, bool read) {
    onService([&] {
      inspector->testTcpConnection(agent.get(), address, read);
      return 0;
    });
  }
  // Waits for the one report and for the test to be released.
  Report result() {
    // The count must be exactly one, so an agent that already holds a report has to be renewed
    // before the next run.
    EXPECT_TRUE(waitFor([&] { return agent->tcp().size() == 1; }));
    EXPECT_TRUE(waitFor([&] { return runningTests() == 0; }));
    std::vector<Report> r = agent->tcp();
    // A missing report has already failed the wait above without stopping the test. Returning
    // success with an empty address avoids reading past the end and can't pass for the failure
    // that most callers expect.
    return r.empty() ? Report{"", true} : r[0];
  }
};

TEST_F(NetworkInspectorTest, ANullAgentOrAStoppedServiceIsRefusedAtOnce) {
  onService([&] {
    try {
      inspector->testTcpConnection(nullptr, "127.0.0.1:1", false);
      ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
      EXPECT_STREQ("NetworkInspector's agent is NULL", e.what());
    }
    // The service is taken away and put back within a single onService call, so other work run
    // there doesn't find it missing.
    kvx::VoIPService::install(nullptr);
    try {
      inspector->testTcpConnection(agent.get(), "127.0.0.1:1", false);
      ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
      EXPECT_STREQ("VoIPService isn't running", e.what());
    }
    kvx::VoIPService::install(&service);
    return 0;
  });
  // Both refusals come as exceptions, and the agent gets no report in addition.
  EXPECT_TRUE(agent->tcp().empty());
}

TEST_F(NetworkInspectorTest, AReachableHostSucceedsOnceConnected) {
  // The connection is never accepted by the test; the system completes the handshake for a
  // listening socket, and that is enough when no read is asked for.
  testsupport::RawListener listener;
  std::string address = "127.0.0.1:" + std::to_string(listener.port());
  run(address, false);
  Report r = result();
  EXPECT_EQ(address, r.address);
  EXPECT_TRUE(r.success);
}

TEST_F(NetworkInspectorTest, ReadingSucceedsOnlyWhenBytesArrive) {
  testsupport::RawListener listener;
  std::string address = "127.0.0.1:" + std::to_string(listener.port());
  {
    run(address, true);
    testsupport::RawSocket s = listener.accept();
    ASSERT_TRUE(s.send("x"));
    Report r = result();
    EXPECT_TRUE(r.success);
  }
  LogTest::ScopedCapture capture(Log::FLT);
  // The first half left one report with the old agent, and result() waits for a total of exactly
  // one.
  renewAgent();
  settings->tcpTestStepMs = kShortStepMs;
  run(address, true);
  // The socket stays in scope until the end of the test. Closing it early would end the read with
  // end of file instead of letting the step run out.
  testsupport::RawSocket silent = listener.accept();
  Report r = result();
  EXPECT_EQ(address, r.address);
  EXPECT_FALSE(r.success);
  std::vector<std::string> texts = capture->texts();
  EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(), "Reading should be interrupted"));
}

TEST_F(NetworkInspectorTest, AClosedConnectionBeforeAnyByteFailsTheRead) {
  testsupport::RawListener listener;
  std::string address = "127.0.0.1:" + std::to_string(listener.port());
  LogTest::ScopedCapture capture(Log::FLT);
  // The accepted socket lives only inside the braces that follow, so it closes without sending
  // anything and the read meets end of file.
  run(address, true);
  { testsupport::RawSocket s = listener.accept(); }
  EXPECT_FALSE(result().success);
  std::vector<std::string> texts = capture->texts();
  EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(), " Read failed: End of file"));
}

TEST_F(NetworkInspectorTest, ARefusedConnectionFails) {
  testsupport::RawListener l;
  unsigned port = l.port();
  // Opening and closing a listener yields a port number on which nothing listens any more, so the
  // connect is refused rather than left waiting.
  l.close();
  LogTest::ScopedCapture capture(Log::FLT);
  run("127.0.0.1:" + std::to_string(port), false);
  EXPECT_FALSE(result().success);
  std::vector<std::string> texts = capture->texts();
  EXPECT_NE(texts.end(),
            std::find(texts.begin(), texts.end(), " Connect failed: Connection refused"));
}

TEST_F(NetworkInspectorTest, AnUnresolvableHostFailsOnPortEighty) {
  LogTest::ScopedCapture capture(Log::FLT | Log::EVT);
  settings->tcpTestStepMs = kShortStepMs;
  // The .invalid domain is reserved and never resolves. The address has no port, and the report
  // must give it back just as it was passed in.
  run("vx-network-test.invalid", false);
  Report r = result();
  EXPECT_EQ("vx-network-test.invalid", r.address);
  EXPECT_FALSE(r.success);
  // Two outcomes count: the resolver may answer with an error, or it may still be busy when the
  // 1500 ms step ends. The error's wording varies by system, so only its prefix is compared.
  bool resolveFailed = false;
  for (const auto& t : capture->texts())
    resolveFailed = resolveFailed || t.rfind(" Resolve failed: ", 0) == 0 ||
                    t == "Resolving should be interrupted";
  EXPECT_TRUE(resolveFailed);
}

TEST_F(NetworkInspectorTest, BadPortsFailAtOnce) {
  // Covers a service name, an empty port, both numbers just outside the range 1 to 65535, a
  // negative number and a second colon.
  for (const char* address : {"127.0.0.1:http", "127.0.0.1:", "127.0.0.1:0", "127.0.0.1:65536",
                              "127.0.0.1:-80", "127.0.0.1:80:80"}) {
    SCOPED_TRACE(address);
    renewAgent();
    // Reported inside the call.
    std::vector<Report> during = onService([&] {
      inspector->testTcpConnection(agent.get(), address, false);
      return agent->tcp();
    });
    ASSERT_EQ(1u, during.size());
    EXPECT_EQ(address, during[0].address);
    EXPECT_FALSE(during[0].success);
    EXPECT_EQ(0u, runningTests());
  }
}

TEST_F(NetworkInspectorTest, AnUnansweredConnectIsInterrupted) {
  // Connects to this listener stay unanswered, so the step can end only by its time limit.
  FullListener full;
  LogTest::ScopedCapture capture(Log::FLT);
  settings->tcpTestStepMs = kShortStepMs;
  run("127.0.0.1:" + std::to_string(full.port()), false);
  EXPECT_FALSE(result().success);
  std::vector<std::string> texts = capture->texts();
  EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(), "Connecting should be interrupted"));
}

TEST_F(NetworkInspectorTest, AnAgentDestroyedMidTestGetsNoReportAndTheTestIsReleased) {
  // A 60 second step keeps the time limit from ending the first test before its agent is
  // destroyed.
  settings->tcpTestStepMs = 60000;
  FullListener full;
  run("127.0.0.1:" + std::to_string(full.port()), false);
  EXPECT_EQ(1u, runningTests());
  auto other = std::make_unique<ReportingAgent>();
  testsupport::RawListener ok;
  onService([&] {
    inspector->testTcpConnection(other.get(), "127.0.0.1:" + std::to_string(ok.port()), false);
    return 0;
  });
  ASSERT_TRUE(waitFor([&] { return other->tcp().size() == 1; }));
  // The second agent has its report while the first is still connecting, so exactly one agent is
  // idle at this point.
  size_t idle = onService([&] { return inspector->implementation()->idleAgents.size(); });
  EXPECT_EQ(1u, idle);
  onService([&] {
    agent.reset();
    other.reset();
    return 0;
  });
  // Read without waiting: resetting the agent must itself release the pending test, not leave that
  // to a later timeout.
  EXPECT_EQ(0u, runningTests());
  EXPECT_EQ(0u, onService([&] { return inspector->implementation()->idleAgents.size(); }));
}

TEST_F(NetworkInspectorTest, AnInspectorDestroyedMidTestReportsNothing) {
  settings->tcpTestStepMs = 60000;
  FullListener full;
  auto second = std::make_unique<ReportingAgent>();
  run("127.0.0.1:" + std::to_string(full.port()), false);
  onService([&] {
    // Two tests are now pending, one connect-only and one with reading, each owned by a different
    // agent.
    inspector->testTcpConnection(second.get(), "127.0.0.1:" + std::to_string(full.port()), true);
    // The second agent goes first, then the inspector.
    second.reset();
    inspector.reset();
    return 0;
  });
  // The remaining agent no longer points at the dead inspector.
  EXPECT_EQ(nullptr, onService([&] { return agent->inspector; }));
  // A missing report can't be waited for, so a short pause gives a late one the chance to show up
  // before the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(agent->tcp().empty());
}

} // namespace
} // namespace nettest
