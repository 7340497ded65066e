// Commands of the controller that end the call or are only logged, the
// voice-quality report, and the spacing of reconnect attempts as a setting.

#include "Log/LogCapture.h"
#include "SignallingFixture.h"
#include "Utils/HRClock.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <mutex>

namespace sigtest {
namespace {

class BridgeCommandsTest : public SignallingTest {};

// "stoped" and "replaced" end the call: state 6, the channel's own stop,
// state 7.
TEST_F(BridgeCommandsTest, StopedAndReplacedEndTheCall) {
  const struct {
    const char* command;
    const char* logged;
  } cases[] = {{"send <stoped reason=\"kicked\"/>", "Receive STOPED with reason 'kicked'"},
               {"top <replaced/>", "Receive REPLACED "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Controller controller;
    ASSERT_EQ("", controller.start());
    session->log.clear();
    notify(startNotice("ws://127.0.0.1:" + std::to_string(controller.port()) + "/"));
    ASSERT_TRUE(controller.waitLine("recv 1 0 "));
    controller.command("send <response status=\"200\">" + answerSDP(false) + "</response>");
    ASSERT_TRUE(sessionSaid("state 4 55"));
    LogTest::ScopedCapture cap(Log::INF);
    controller.command(c.command);
    ASSERT_TRUE(sessionSaid("state 7 55"));
    EXPECT_TRUE(logged(cap, c.logged));
    EXPECT_TRUE(controller.waitLine("recv 2 ")) << controller.output();
    EXPECT_NE(std::string::npos,
              controller.linesWith("recv 2 ").at(0).find("<stoped reason=\"bye\" />"));
    EXPECT_EQ(0u, channelCount());
  }
}

// What the bridge should not send is logged and changes nothing; a report
// goes out as a "vqr" command; type 12 reaches the channel, which logs it.
TEST_F(BridgeCommandsTest, LoggedCommandsAndTheReport) {
  ASSERT_EQ("", sbc.start());
  connectCall(base());
  LogTest::ScopedCapture cap(Log::PNC);
  sbc.command("send <dtmf event=\"5\"/>");
  EXPECT_TRUE(logged(cap, "Bridge send DTMF [5]"));
  sbc.command("top <asn mode=\"on\"/>");
  EXPECT_TRUE(logged(cap, "Bridge send ASN mode"));
  sbc.command("send <hello version=\"65543\" to=\"x\" fromName=\"y\" fromNumber=\"z\"/>");
  EXPECT_TRUE(logged(cap, "Server sent HELLO ??? [y, z, x]"));
  notify(notice(static_cast<kvx::SIPNotice::Type>(12)));
  EXPECT_TRUE(logged(cap, "unknown notify 12"));

  kvx::SIPNotice vqr = notice(kvx::SIPNotice::TypeVQR);
  vqr.setAttribute("report", "{\"mos\":4.1,\"x\":\"<&>\"}");
  notify(vqr);
  EXPECT_TRUE(sbc.waitLine("recv 2 ")) << sbc.output();
  EXPECT_NE(std::string::npos,
            sbc.linesWith("recv 2 ").at(0).find("<vqr>{\"mos\":4.1,\"x\":\"&lt;&amp;&gt;\"}</vqr>"))
      << sbc.output();
  EXPECT_EQ(1u, channelCount());
  EXPECT_EQ(1u, session->log.count("state 4 55"));
}

// A link cut before the spacing has passed since its attempt began waits out
// the rest; one cut after it is made again at once.
TEST_F(BridgeCommandsTest, ReconnectSpacing) {
  const struct {
    unsigned spacingMs;
    size_t waits;
  } cases[] = {{800, 1}, {1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spacingMs);
    kvx::SignallingSettings s = kvx::SignallingSettings::current();
    s.reconnectSpacingMs = c.spacingMs;
    applySettings(s);
    Controller controller;
    ASSERT_EQ("", controller.start());
    std::mutex m;
    std::vector<uint64_t> attempts;
    size_t waits = 0;
    LogTest::ScopedCapture cap(Log::INF);
    cap->setHook([&](const LogTest::Entry& e) {
      std::lock_guard<std::mutex> lock(m);
      if (e.text.compare(0, 12, "Try call to ") == 0) attempts.push_back(Utils::HRClock::msec64());
      if (e.text.compare(0, 17, "Try reconnect in ") == 0) ++waits;
    });
    notify(startNotice("ws://127.0.0.1:" + std::to_string(controller.port()) + "/"));
    ASSERT_TRUE(controller.waitLine("recv 1 0 "));
    controller.command("drop");
    ASSERT_TRUE(controller.waitCount("upgrade /", 2, 10s)) << controller.output();
    {
      std::lock_guard<std::mutex> lock(m);
      ASSERT_EQ(2u, attempts.size());
      EXPECT_GE(attempts[1] - attempts[0], c.spacingMs);
      EXPECT_EQ(c.waits, waits);
    }
    notify(notice(kvx::SIPNotice::TypeStop));
    ASSERT_TRUE(session->log.waitFor("state 7 0"));
    cap->setHook(nullptr);
    session->log.clear();
  }
}

} // namespace
} // namespace sigtest
