// Keys and tokens of the signalling stay out of the log: the WS2SIP key in
// the address, the key of the WS_SID/WS_KEY variables, the user's token of
// the call information.

#include "Log/LogCapture.h"
#include "SignallingFixture.h"
#include "support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <thread>

namespace sigtest {
namespace {

// Each case starts a call against the scripted controller with a capture open, checks on the
// controller's side that the real key went out, and then searches the joined log text for it. The
// last test needs no controller: it races two threads for the engine instance.
class SecretsTest : public SignallingTest {
protected:
  // Joins the captured lines with a newline after each, so one search covers the whole log and a
  // failure can print it.
  static std::string all(LogTest::ScopedCapture& cap) {
    std::string out;
    for (const auto& t : cap->texts())
      out += t + "\n";
    return out;
  }
};

TEST_F(SecretsTest, KeysAndTokensAreMasked) {
  ASSERT_EQ("", sbc.start());
  // All mask bits are set, so a key written at any level is caught.
  LogTest::ScopedCapture cap(0xFFFFFFFFu);
  notify(startNotice(base(), false, 9, 987654321));
  // The controller must see the real key; otherwise its absence from the log would prove nothing.
  ASSERT_TRUE(sbc.waitLine("upgrade /ws2sip.9?key=987654321&mode=replace ")) << sbc.output();
  ASSERT_TRUE(sbc.waitLine("recv 1 0 "));
  // The welcome sends the same key back, so text received is covered as well as text sent.
  sbc.command("send <welcome sid=\"9\" key=\"987654321\" version=\"65545\"/>");
  sbc.command("send <response status=\"200\">" + answerSDP(false) + "</response>");
  ASSERT_TRUE(sessionSaid("state 4 55"));
  notify(notice(kvx::SIPNotice::TypeStop));
  ASSERT_TRUE(sessionSaid("state 7 55"));
  const std::string text = all(cap);
  // The masked line must be present, since the searches for absent text below would also pass on
  // an empty log.
  EXPECT_NE(std::string::npos,
            text.find("Try call to [" + base() + "ws2sip.9?key=***&mode=replace]"))
      << text;
  EXPECT_EQ(std::string::npos, text.find("987654321")) << text;
  EXPECT_EQ(std::string::npos, text.find("tok-SECRET")) << text;
  EXPECT_EQ(std::string::npos, text.find("\"UserToken\"")) << text;
}

TEST_F(SecretsTest, SessionFromTheEnvironment) {
  ASSERT_EQ("", sbc.start());
  // Both variables must be set before the start notice, which itself carries no session id or key.
  testsupport::ScopedEnv sid("WS_SID", "5");
  testsupport::ScopedEnv key("WS_KEY", "6543210");
  LogTest::ScopedCapture cap(0xFFFFFFFFu);
  notify(startNotice(base()));
  ASSERT_TRUE(sbc.waitLine("upgrade /ws2sip.5?key=6543210&mode=replace ")) << sbc.output();
  ASSERT_TRUE(sbc.waitLine("recv 1 0 "));
  EXPECT_NE(std::string::npos, framesOf(sbc).at(0).body.find("<message>REFRESH 0</message>"));
  const std::string text = all(cap);
  EXPECT_NE(std::string::npos, text.find("Use WS_SID=[5] and WS_KEY=[***] env vars")) << text;
  EXPECT_EQ(std::string::npos, text.find("6543210")) << text;
}

// Only one of the two variables: both are ignored.
TEST_F(SecretsTest, OneVariableAloneIsIgnored) {
  ASSERT_EQ("", sbc.start());
  testsupport::ScopedEnv sid("WS_SID", "5");
  notify(startNotice(base()));
  // With WS_SID alone the address asks for a new session, not session 5.
  ASSERT_TRUE(sbc.waitLine("upgrade /ws2sip.new ")) << sbc.output();
}

// Two threads that call instance() first get the same engine.
TEST(SIPEngineInstance, TwoFirstCallers) {
  // Drops an engine left by earlier tests, so that the first round also races to create one.
  kvx::SIPEngine::release();
  for (int round = 0; round < 20; ++round) {
    // Each thread writes only its own slot, and both are joined before the read, so no lock is
    // needed.
    kvx::SIPEngine* seen[2] = {nullptr, nullptr};
    std::thread a([&] { seen[0] = kvx::SIPEngine::instance(); });
    std::thread b([&] { seen[1] = kvx::SIPEngine::instance(); });
    a.join();
    b.join();
    ASSERT_EQ(seen[0], seen[1]);
    ASSERT_EQ(seen[0], kvx::SIPEngine::instance());
    kvx::SIPEngine::release();
  }
}

} // namespace
} // namespace sigtest
