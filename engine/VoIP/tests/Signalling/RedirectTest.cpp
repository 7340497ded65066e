// Redirects of the upgrade and from the controller, and the base URL of the
// welcome: where the channel goes next, and where it refuses to go.

#include "Log/LogCapture.h"
#include "SignallingFixture.h"

#include <gtest/gtest.h>

namespace sigtest {
namespace {

class RedirectTest : public SignallingTest {
protected:
  std::string url(const Controller& c, const std::string& path) {
    return "ws://127.0.0.1:" + std::to_string(c.port()) + path;
  }
};

TEST_F(RedirectTest, ToAnotherController) {
  Controller other;
  ASSERT_EQ("", sbc.start());
  ASSERT_EQ("", other.start());
  sbc.command("answer 302 " + url(other, "/b/"));
  notify(startNotice(base()));
  ASSERT_TRUE(other.waitLine("upgrade /b/ws2sip.new ")) << other.output();
  ASSERT_TRUE(other.waitLine("recv 1 0 <hello")) << other.output();
  other.command("send <response status=\"200\">" + answerSDP(false) + "</response>");
  ASSERT_TRUE(sessionSaid("state 4 55"));
  // The first controller's report may come after the session's state.
  EXPECT_TRUE(sbc.waitLine("answered 302"));
  EXPECT_EQ(1u, sbc.count("answered 302"));
  EXPECT_EQ(0u, sbc.count("connected"));
}

TEST_F(RedirectTest, ToTheSameURLEndsTheChannel) {
  ASSERT_EQ("", sbc.start());
  LogTest::ScopedCapture cap(Log::FLT);
  sbc.command("answer 302 " + base());
  notify(startNotice(base()));
  ASSERT_TRUE(sessionSaid("state 7 0"));
  EXPECT_TRUE(logged(cap, "Bad HTTP Response from WS2SIP Server Try redirect to same URL"));
  // The controller's report may come a little after the session's.
  EXPECT_TRUE(sbc.waitLine("answered 302"));
  EXPECT_EQ(1u, sbc.count("upgrade /"));
  EXPECT_EQ(0u, channelCount());
}

// Redirects that go round: five in a row are followed, the sixth ends the
// channel.
TEST_F(RedirectTest, LoopEndsAfterTheBound) {
  ASSERT_EQ("", sbc.start());
  LogTest::ScopedCapture cap(Log::FLT);
  for (int i = 0; i < 8; ++i)
    sbc.command("answer 302 " + url(sbc, i % 2 ? "/a/" : "/b/"));
  notify(startNotice(url(sbc, "/a/")));
  ASSERT_TRUE(sessionSaid("state 7 0"));
  EXPECT_TRUE(logged(cap, "Too many redirects in a row"));
  EXPECT_TRUE(sbc.waitCount("answered 302", 6));
  EXPECT_EQ(6u, sbc.count("upgrade /"));
}

TEST_F(RedirectTest, UnsupportedSchemeEndsTheChannel) {
  ASSERT_EQ("", sbc.start());
  LogTest::ScopedCapture cap(Log::FLT);
  sbc.command("answer 302 ftp://127.0.0.1/x/");
  notify(startNotice(base()));
  ASSERT_TRUE(sessionSaid("state 7 0"));
  EXPECT_TRUE(logged(cap, "Redirect refused (unsupported scheme)"));
}

TEST_F(RedirectTest, SecureToPlainIsRefused) {
  TrustedController tls;
  ASSERT_EQ("", sbc.start(tls.args()));
  LogTest::ScopedCapture cap(Log::FLT | Log::WRN);
  sbc.command("answer 302 " + url(sbc, "/plain/"));
  notify(startNotice(base("wss", "localhost")));
  ASSERT_TRUE(sessionSaid("state 7 0"));
  EXPECT_TRUE(logged(cap, "Redirect refused (secure to plain)"));
  EXPECT_TRUE(sbc.waitLine("answered 302"));
  EXPECT_EQ(1u, sbc.count("upgrade /"));
}

// The welcome's base URL is used by later reconnects; one the channel may
// not move to is ignored with a WRN line.
TEST_F(RedirectTest, WelcomeBaseURL) {
  ASSERT_EQ("", sbc.start());
  LogTest::ScopedCapture cap(Log::WRN | Log::INF);
  notify(startNotice(base()));
  ASSERT_TRUE(sbc.waitLine("recv 1 0 "));
  // The older form: mySBCURL and gwDirectURL.
  sbc.command("send <welcome sid=\"77\" key=\"88\" version=\"65542\" mySBCURL=\"" +
              url(sbc, "/moved/") + "\" gwDirectURL=\"wss://gw.old/\"/>");
  sbc.command("send <response status=\"200\">" + answerSDP(false) + "</response>");
  ASSERT_TRUE(sessionSaid("state 4 55"));
  EXPECT_EQ("wss://gw.old/", session->sbcInfo()->gwURL());
  sbc.command("drop");
  ASSERT_TRUE(sbc.waitLine("upgrade /moved/ws2sip.77?key=88 ")) << sbc.output();

  sbc.command("send <welcome sid=\"77\" key=\"88\" version=\"65545\" sbcURL=\"ftp://x/\"/>");
  ASSERT_TRUE(logged(cap, "ignore base URL 'ftp://x/' (unsupported scheme)"));
  sbc.command("drop");
  ASSERT_TRUE(sbc.waitCount("upgrade /moved/ws2sip.77?key=88 ", 2)) << sbc.output();
}

// A redirect the controller sends on an open link moves the session.
TEST_F(RedirectTest, RedirectCommandOnAnOpenLink) {
  Controller other;
  ASSERT_EQ("", sbc.start());
  ASSERT_EQ("", other.start());
  connectCall(base());
  sbc.command("top <redirect url=\"" + url(other, "/r/") + "\"/>");
  ASSERT_TRUE(other.waitLine("upgrade /r/ws2sip.77?key=88 ")) << other.output();
  EXPECT_TRUE(sbc.waitLine("closed "));
}

} // namespace
} // namespace sigtest
