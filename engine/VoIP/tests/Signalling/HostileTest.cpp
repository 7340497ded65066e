// A hostile or broken border controller: each bad input is a logged error,
// the channel either ignores it or drops the link and reconnects, and the
// engine still ends cleanly (under AddressSanitizer and ThreadSanitizer).

#include "Log/LogCapture.h"
#include "SignallingFixture.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

namespace sigtest {
namespace {

struct HostileCase {
  const char* name;
  const char* command; // sent to the controller once the call is connected
  const char* logged;  // part of the error line
  bool reconnects;     // the link is dropped and made again
};

class HostileTest : public SignallingTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileTest, LoggedAndSurvived) {
  const HostileCase& c = GetParam();
  kvx::SignallingSettings s = kvx::SignallingSettings::current();
  // Silence is noticed after two idle reports of a second each.
  s.ioTimeoutSec = 2;
  s.ioTimeoutSteps = 2;
  applySettings(s);
  ASSERT_EQ("", sbc.start());
  connectCall(base());
  LogTest::ScopedCapture cap(Log::PNC | Log::FLT | Log::WRN);
  if (*c.command) sbc.command(c.command);
  EXPECT_TRUE(logged(cap, c.logged, 10s)) << c.name << ":\n"
                                          << [&] {
                                               std::string all;
                                               for (const auto& t : cap->texts())
                                                 all += t + "\n";
                                               return all;
                                             }();
  if (c.reconnects) {
    ASSERT_TRUE(sbc.waitCount("upgrade /ws2sip.77?key=88 ", 1, 10s)) << sbc.output();
  }
  // The session's values stay as the first welcome set them.
  EXPECT_EQ(77u, session->sbcInfo()->sid());
  EXPECT_EQ(88u, session->sbcInfo()->key());
  // The call is still there and ends normally.
  EXPECT_EQ(1u, channelCount());
  notify(notice(kvx::SIPNotice::TypeStop));
  ASSERT_TRUE(sessionSaid("state 7 55"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileTest,
    ::testing::Values(
        HostileCase{"MalformedXML", "top <frame id=\"9\" ack=\"0\"><message>x</frame>",
                    "XMLException in ClientConnection::onDataReceived", true},
        HostileCase{"UnknownElement", "send <bogus a=\"1\"><deep/></bogus>",
                    "XFL::FrameParser skip tag [bogus]", false},
        HostileCase{"UnknownTopLevel", "top <nonsense/>", "skip tag [nonsense]", false},
        HostileCase{"WelcomeChangesSid", "send <welcome sid=\"78\" key=\"88\"/>",
                    "try set 78 but current id is 77", true},
        HostileCase{"WelcomeChangesKey", "send <welcome sid=\"77\" key=\"89\"/>",
                    "try set 89 but current key is 88", true},
        HostileCase{"OversizedMessage", "big 1100000", "but max allowed", true},
        HostileCase{"NonNumericStatus", "send <response status=\"abc\"></response>", "abc", true},
        HostileCase{"UnsolicitedAnswer",
                    "send <response status=\"200\">i=connectionId:1\\n</response>",
                    "without an invite in progress", false},
        HostileCase{"Silence", "", "IO Timeout", true}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

} // namespace
} // namespace sigtest
